// context: instruction cells, their pools, and the parse contexts that own
// them.
//
// Cells come from per-context pools in blocks.  Every block starts with a
// header slot the size of one cell: its `next` links the pool's blocks and
// its `operand1` holds the number of cells in the block.  Single cells come
// from blocks of 127 that feed the pool's free list; an instruction of two or
// more cells gets a block of its own.  A context's code is released by
// freeing its blocks, never cell by cell.
#include "awk.h"

#include <unistd.h>

PARSE_CONTEXT *curr_ctxt = nullptr;
INSTRUCTION_POOL *pool_list = nullptr;
NODE *symbol_list = nullptr;
SRCFILE *srcfiles = nullptr;
INSTRUCTION *rule_list = nullptr;
void (*install_func)(NODE *) = nullptr;
int ctxt_level = 0;

namespace {
constexpr long SINGLE_BLOCK_CELLS = 127;

long &block_count(INSTRUCTION *header) { return header->operand1.ldl; }

INSTRUCTION *new_block(INSTRUCTION_POOL *pool, long cells)
{
    auto *block = static_cast<INSTRUCTION *>(
        ezalloc((cells + 1) * sizeof(INSTRUCTION), "bcalloc", "cp"));
    block->next = pool->pool_blocks;
    block_count(block) = cells;
    pool->pool_blocks = block;
    return block;
}

// A fresh single-cell block: all its cells go on the free list, in address
// order, each marked free.
void refill_free_list(INSTRUCTION_POOL *pool)
{
    INSTRUCTION *cells = new_block(pool, SINGLE_BLOCK_CELLS) + 1;
    for (long i = 0; i < SINGLE_BLOCK_CELLS; i++) {
        cells[i].opcode = Op_illegal;
        cells[i].next = i + 1 < SINGLE_BLOCK_CELLS ? &cells[i + 1] : nullptr;
    }
    pool->pool_free = cells;
}

// Releases a regular-expression node with everything it owns.
void free_regex_node(NODE *m)
{
    if (m == nullptr)
        return;
    if (m->regex_compiled != nullptr)
        refree(m->regex_compiled);
    if (m->regex_exp != nullptr)
        unref(m->regex_exp);
    if (m->regex_text != nullptr)
        unref(m->regex_text);
    freeblock(m, BLOCK_NODE);
}

} // namespace

// Command-line text and standard input have no allocated path.  A source
// left open by an aborted parse still holds its buffer and descriptor.
void free_srcfiles(SRCFILE *head)
{
    SRCFILE *s = head->next;
    while (s != head) {
        SRCFILE *next = s->next;
        if (s->stype != SOURCE_CMDLINE && s->stype != SOURCE_STDIN)
            free(s->fullpath);
        if (s->fd > STDERR_FILENO)
            close(s->fd);
        free(s->buf);
        free(s->src);
        free(s);
        s = next;
    }
    head->next = head->prev = head;
}

INSTRUCTION *bcalloc(OPCODE op, int size, int srcline)
{
    INSTRUCTION_POOL *pool = pool_list;
    INSTRUCTION *cp;

    if (size >= 2) {
        cp = new_block(pool, size) + 1;
    } else {
        size = 1;
        if (pool->pool_free == nullptr)
            refill_free_list(pool);
        cp = pool->pool_free;
        pool->pool_free = cp->next;
    }
    memset(static_cast<void *>(cp), 0, size * sizeof(INSTRUCTION));
    cp->opcode = op;
    cp->source_line = srcline;
    return cp;
}

// The operands are not released: the cell goes back as it is.
void bcfree(INSTRUCTION *cp)
{
    cp->opcode = Op_illegal;
    cp->next = pool_list->pool_free;
    pool_list->pool_free = cp;
}

PARSE_CONTEXT *new_context()
{
    auto *ctxt = static_cast<PARSE_CONTEXT *>(ezalloc(sizeof(PARSE_CONTEXT), "new_context", "ctxt"));
    ctxt->ctxt_rule_list.opcode = Op_list;
    last(&ctxt->ctxt_rule_list) = &ctxt->ctxt_rule_list;
    ctxt->ctxt_srcfiles.next = ctxt->ctxt_srcfiles.prev = &ctxt->ctxt_srcfiles;
    return ctxt;
}

void set_context(PARSE_CONTEXT *ctxt)
{
    pool_list = &ctxt->ctxt_pool;
    symbol_list = &ctxt->ctxt_symbols;
    srcfiles = &ctxt->ctxt_srcfiles;
    rule_list = &ctxt->ctxt_rule_list;
    install_func = ctxt->ctxt_install_func;
    curr_ctxt = ctxt;
}

PARSE_CONTEXT *push_context(PARSE_CONTEXT *ctxt)
{
    ctxt->ctxt_prev = curr_ctxt;
    if (curr_ctxt != nullptr) {
        curr_ctxt->ctxt_sourceline = sourceline;
        curr_ctxt->ctxt_source = source;
    }
    sourceline = 0;
    source = nullptr;
    set_context(ctxt);
    ctxt_level++;
    return ctxt;
}

// The popped context is left to the caller, who frees it.
void pop_context()
{
    if (curr_ctxt == nullptr || curr_ctxt->ctxt_prev == nullptr)
        r_fatal(_("can not pop main context"));
    PARSE_CONTEXT *ctxt = curr_ctxt->ctxt_prev;
    sourceline = ctxt->ctxt_sourceline;
    source = ctxt->ctxt_source;
    set_context(ctxt);
    ctxt_level--;
}

bool in_main_context()
{
    return ctxt_level == 1;
}

void free_context(PARSE_CONTEXT *ctxt, bool keep_globals)
{
    if (ctxt == nullptr)
        return;
    free_bcpool(&ctxt->ctxt_pool);
    release_symbols(&ctxt->ctxt_symbols, keep_globals);
    free_srcfiles(&ctxt->ctxt_srcfiles);
    free(ctxt);
}

// A single-cell block may hold any mix of instructions and free cells; a run
// block holds one instruction, whose later cells own nothing.
void free_bcpool(INSTRUCTION_POOL *pool)
{
    INSTRUCTION *block = pool->pool_blocks;
    while (block != nullptr) {
        INSTRUCTION *next_block = block->next;
        const long visit = block_count(block) == SINGLE_BLOCK_CELLS ? SINGLE_BLOCK_CELLS : 1;
        for (INSTRUCTION *cp = block + 1; cp <= block + visit; cp++) {
            if (cp->opcode != Op_illegal)
                free_bc_internal(cp);
        }
        free(block);
        block = next_block;
    }
    pool->pool_blocks = nullptr;
    pool->pool_free = nullptr;
}

void free_bc_internal(INSTRUCTION *cp)
{
    switch (cp->opcode) {
    case Op_store_var:
        if (store_value(cp) != nullptr)
            unref(store_value(cp));
        break;
    case Op_match:
    case Op_match_rec:
    case Op_nomatch:
    case Op_push_re:
        free_regex_node(memory(cp));
        break;
    case Op_func_call:
    case Op_indirect_func_call:
        free(func_name(cp));
        break;
    case Op_token:
        free(token_text(cp));
        break;
    case Op_push_i:
    // The arithmetic forms with a constant right operand took over the
    // constant of the Op_push_i they replaced.
    case Op_times_i:
    case Op_quotient_i:
    case Op_mod_i:
    case Op_plus_i:
    case Op_minus_i:
    case Op_exp_i:
        unref(memory(cp));
        break;
    default:
        break;
    }
}
