// symbol: the symbol tables.
//
// Every name is a symbol cell kept as the element value of one of four
// string-keyed arrays: the parameters of the function being compiled, the
// special arrays FUNCTAB and SYMTAB, the functions (FUNCTAB) and everything
// else (SYMTAB).  The element's value is the symbol cell itself, not a
// counted value, so the tables own their symbols.
#include "awk.h"

#include <initializer_list>

NODE *func_table = nullptr;
NODE *symbol_table = nullptr;

namespace {

NODE *param_table = nullptr;
NODE *global_table = nullptr;

// Set only while FUNCTAB and SYMTAB are installed, so they land in
// global_table.
bool installing_specials = false;

// Both only grow; they size the listing vectors.
int func_count = 0;
int var_count = 0;

// A counted string holding `name`, for use as a subscript; the caller
// releases it.
NODE *name_node(const char *name)
{
    return make_string(name, strlen(name));
}

NODE *make_symbol(char *name, NODETYPE type)
{
    NODE *r = getblock<NODE>(BLOCK_NODE);
    memset(r, 0, sizeof(NODE));
    if (type == Node_var_array)
        null_array(r);
    else if (type == Node_var)
        r->var_value = dupnode(Nnull_string);
    r->vname = name;
    r->type = type;
    return r;
}

NODE *table_for(NODETYPE type)
{
    if (type == Node_param_list)
        return param_table;
    if (type == Node_func || type == Node_ext_func)
        return func_table;
    return installing_specials ? global_table : symbol_table;
}

int comp_symbol(const void *v1, const void *v2)
{
    const NODE *a = *static_cast<NODE *const *>(v1);
    const NODE *b = *static_cast<NODE *const *>(v2);
    return strcmp(a->vname, b->vname);
}

NODE **get_symbols(int what, bool sort)
{
    NODE *the_table;
    size_t max;
    if (what == FUNCTION) {
        the_table = func_table;
        max = static_cast<size_t>(func_count);
    } else {
        update_global_values();
        the_table = symbol_table;
        max = static_cast<size_t>(var_count);
    }
    // The counters only grow, so they cover every symbol; the element count
    // is taken as well, so that the vector can never be too short.
    size_t num_elems = assoc_length(the_table);
    if (num_elems > max)
        max = num_elems;

    auto table = static_cast<NODE **>(emalloc((max + 1) * sizeof(NODE *), "get_symbols", "table"));
    size_t count = 0;
    if (NODE **list = assoc_list(the_table, "@unsorted", SORT_ASORT); list != nullptr) {
        for (size_t i = 0; i < 2 * num_elems; i += 2) {
            NODE *r = list[i + 1];
            unref(list[i]);
            bool wanted = what == FUNCTION ? r->type != Node_ext_func : r->type != Node_val;
            if (wanted)
                table[count++] = r;
        }
        free(list);
    }
    table[count] = nullptr;
    if (sort && count > 1)
        qsort(table, count, sizeof(NODE *), comp_symbol);
    return table;
}

// The PROCINFO["identifiers"] text for a symbol, or NULL for one left out.
NODE *identifier_kind(const NODE *r, NODE *const kinds[5])
{
    switch (r->type) {
    case Node_func: return kinds[0];
    case Node_ext_func: return kinds[1];
    case Node_var: return kinds[2];
    case Node_var_array: return kinds[3];
    case Node_var_new: return kinds[4];
    default: return nullptr;
    }
}

} // namespace

void init_symbol_table()
{
    global_table = make_array();
    param_table = make_array();

    installing_specials = true;
    func_table = install_symbol(estrdup("FUNCTAB", 7), Node_var_array);
    symbol_table = install_symbol(estrdup("SYMTAB", 6), Node_var_array);
    installing_specials = false;
}

NODE *install_symbol(char *name, NODETYPE type)
{
    return install(name, nullptr, type);
}

NODE *install(char *name, NODE *symbol, NODETYPE type)
{
    NODE *table = table_for(type);
    if (symbol == nullptr) {
        symbol = make_symbol(name, type);
        if (type == Node_func)
            func_count++;
        if (type != Node_ext_func && table != global_table)
            var_count++;
    }

    NODE *key = name_node(name);
    NODE *first = type == Node_param_list ? in_array(table, key) : nullptr;
    if (first != nullptr) {
        // A repeated parameter name: chain the cell behind the first one.
        symbol->dup_next = first->dup_next;
        first->dup_next = symbol;
    } else {
        NODE **aptr = assoc_lookup(table, key);
        // Only a counted placeholder is released; a displaced symbol is
        // owned elsewhere.
        if ((*aptr)->type == Node_val)
            unref(*aptr);
        *aptr = symbol;
    }
    unref(key);

    if (install_func != nullptr)
        install_func(symbol);
    return symbol;
}

NODE *lookup(const char *name)
{
    // Searched in this order; the special arrays are ordinary names in
    // POSIX and traditional mode.
    NODE *const tables[] = {
        param_table,
        (do_posix() || do_traditional()) ? nullptr : global_table,
        func_table,
        symbol_table,
    };

    NODE *key = name_node(name);
    NODE *n = nullptr;
    for (NODE *table : tables) {
        if (table == nullptr || assoc_empty(table))
            continue;
        if ((n = in_array(table, key)) != nullptr)
            break;
    }
    unref(key);
    return n;
}

NODE *make_params(char **pnames, int pcount)
{
    if (pcount <= 0 || pnames == nullptr)
        return nullptr;
    auto parms = static_cast<NODE *>(ezalloc(pcount * sizeof(NODE), "make_params", "parms"));
    for (int i = 0; i < pcount; i++) {
        parms[i].type = Node_param_list;
        parms[i].param_index = i;
        parms[i].vname = pnames[i];
    }
    return parms;
}

NODE *install_params(NODE *func)
{
    if (func == nullptr || func->param_cnt <= 0 || func->params == nullptr)
        return func;
    for (long i = 0; i < func->param_cnt; i++)
        (void) install(func->params[i].vname, &func->params[i], Node_param_list);
    return func;
}

NODE *remove_params(NODE *func)
{
    if (func == nullptr || func->param_cnt <= 0 || func->params == nullptr)
        return func;
    for (long i = func->param_cnt - 1; i >= 0; i--) {
        NODE *key = name_node(func->params[i].vname);
        NODE *first = in_array(param_table, key);
        if (first != nullptr && first->dup_next != nullptr)
            first->dup_next = first->dup_next->dup_next;
        else if (first != nullptr)
            (void) assoc_remove(param_table, key);
        unref(key);
    }
    assoc_clear(param_table);
    return func;
}

NODE *remove_symbol(NODE *r)
{
    NODE *table = (r->type == Node_func || r->type == Node_ext_func) ? func_table : symbol_table;
    NODE *key = name_node(r->vname);
    NODE *n = in_array(table, key);
    // The element may hold another symbol of the same name (a displaced
    // one, or a global beside a parameter): that one stays.
    if (n == r)
        (void) assoc_remove(table, key);
    else
        n = nullptr;
    unref(key);
    return n;
}

void destroy_symbol(NODE *r)
{
    if (remove_symbol(r) == nullptr)
        return;

    switch (r->type) {
    case Node_func:
        for (long i = 0; i < r->param_cnt; i++)
            free(r->params[i].vname);
        if (r->param_cnt > 0)
            free(r->params);
        break;
    case Node_ext_func:
        bcfree(r->code_ptr);
        break;
    case Node_var_array:
        assoc_clear(r);
        break;
    case Node_var:
        unref(r->var_value);
        break;
    case Node_var_new:
        // An untyped name owns only its name.
        break;
    default:
        // Not a symbol this table owns the storage of.
        return;
    }
    free(r->vname);
    freeblock(r, BLOCK_NODE);
}

void release_symbols(NODE *symlist, bool keep_globals)
{
    NODE *next;
    for (NODE *p = symlist->list_next; p != nullptr; p = next) {
        if (!keep_globals)
            destroy_symbol(p->list_item);
        next = p->list_next;
        freeblock(p, BLOCK_NODE);
    }
    symlist->list_next = nullptr;
}

void append_symbol(NODE *r)
{
    NODE *p = getblock<NODE>(BLOCK_NODE);
    memset(p, 0, sizeof(NODE));
    p->list_item = r;
    p->list_next = symbol_list->list_next;
    symbol_list->list_next = p;
}

NODE **variable_list()
{
    return get_symbols(VARIABLE, true);
}

NODE **function_list(bool sort)
{
    return get_symbols(FUNCTION, sort);
}

void print_vars(NODE **table, int (*print_func)(FILE *, const char *, ...), FILE *fp)
{
    for (NODE **p = table; *p != nullptr; p++) {
        NODE *r = *p;
        if (r->type == Node_func || r->type == Node_ext_func || r->type == Node_old_ext_func)
            continue;
        print_func(fp, "%s: ", r->vname);
        if (r->type == Node_var_array)
            print_func(fp, "array, %ld elements\n", static_cast<long>(assoc_length(r)));
        else if (r->type == Node_var_new)
            print_func(fp, "untyped variable\n");
        else if (r->type == Node_var)
            valinfo(r->var_value, print_func, fp);
    }
}

int foreach_func(NODE **table, int (*pfunc)(INSTRUCTION *, void *), void *data)
{
    if (table == nullptr)
        return 0;
    for (NODE **p = table; *p != nullptr; p++) {
        if (int ret = pfunc((*p)->code_ptr, data); ret != 0)
            return ret;
    }
    return 0;
}

void release_all_vars()
{
    assoc_clear(symbol_table);
    assoc_clear(func_table);
    assoc_clear(global_table);
}

void load_symbols()
{
    if (PROCINFO_node == nullptr)
        return;

    NODE *key = name_node("identifiers");
    NODE **aptr = assoc_lookup(PROCINFO_node, key);
    unref(key);
    NODE *sym_array = make_array();
    sym_array->vname = estrdup("identifiers", 11);
    sym_array->parent = PROCINFO_node;
    release_element(*aptr);
    *aptr = sym_array;

    NODE *const kinds[5] = {
        make_string("user", 4), make_string("extension", 9), make_string("scalar", 6),
        make_string("array", 5), make_string("untyped", 7),
    };

    for (NODE *table : {func_table, symbol_table, global_table}) {
        size_t num_elems = assoc_length(table);
        NODE **list = assoc_list(table, "@unsorted", SORT_ASORT);
        if (list == nullptr)
            continue;
        for (size_t i = 0; i < 2 * num_elems; i += 2) {
            const NODE *r = list[i + 1];
            unref(list[i]);
            NODE *kind = identifier_kind(r, kinds);
            if (kind == nullptr)
                continue;
            NODE *name = name_node(r->vname);
            NODE **slot = assoc_lookup(sym_array, name);
            unref(*slot);
            *slot = dupnode(kind);
            unref(name);
        }
        free(list);
    }

    for (NODE *kind : kinds)
        unref(kind);
}
