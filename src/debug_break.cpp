// debug_break.cpp: breakpoints and command lists.
//
// A breakpoint is an Op_breakpoint marker linked into the program before
// the instruction where it stops, with a BREAKPOINT record holding its
// number, state, counts, condition and command list.  Deleting one turns
// its marker into an inert Op_no_op, so instruction lists never shrink.
#include "debug.h"

#include <algorithm>
#include <vector>

// Head of a circular list: pointing at itself means empty, and linking or unlinking a record needs
// no null checks. Its own command list is still unlinked here and is set up by ListHeads.
BREAKPOINT breakpoints = { &breakpoints, &breakpoints, 0, 0, 0, nullptr, nullptr,
                           {}, false, {}, 0 };
// Both item heads begin with null links and cannot be walked until the ListHeads constructor has
// run.
ITEM display_list;
ITEM watch_list;

namespace {

// The owner of the command list being typed.
COMMANDS_ITEM *cur_commands = nullptr;
// At most one of these two is set, telling whether the list being typed belongs to a breakpoint or
// to a watch item. Deleting that owner has to clear it together with cur_commands.
BREAKPOINT *cur_commands_bp = nullptr;
ITEM *cur_commands_item = nullptr;

// While a command list runs, its owner is not freed: deleting it waits.
const void *running_owner = nullptr;
// Records whose deletion was asked for while their own command list ran; flush_deferred_deletions
// empties both queues.
std::vector<BREAKPOINT *> deferred;
std::vector<ITEM *> deferred_items;

// The single static object of this type exists for its constructor, which closes the list heads
// into empty rings during static initialisation. Code in other files' static constructors cannot
// count on that having happened yet.
struct ListHeads {
    ListHeads()
    {
        init_commands_list(&breakpoints.commands);
        for (ITEM *list : { &display_list, &watch_list }) {
            list->next = list->prev = list;
            init_commands_list(&list->commands);
        }
    }
} list_heads;

// New records go in right behind the head, so the first one has the highest number. Null means
// there are no breakpoints.
BREAKPOINT *newest_breakpoint()
{
    return breakpoints.next != &breakpoints ? breakpoints.next : nullptr;
}

ITEM *newest_item(ITEM *list)
{
    return list->next != list ? list->next : nullptr;
}

// Creates the marker and its record, joined both ways and numbered, but does not put the marker
// into the program; add_breakpoint does that.
INSTRUCTION *mk_breakpoint(const char *src, int srcline)
{
    INSTRUCTION *bp = bcalloc(Op_breakpoint, 1, srcline);
    auto *b = static_cast<BREAKPOINT *>(ezalloc(sizeof(BREAKPOINT), "mk_breakpoint", "b"));
    init_commands_list(&b->commands);
    // The counter in watch_list's head is shared with watchpoints, so one number never means both.
    // Numbers start at 1 and are not reused after a deletion.
    b->number = ++watch_list.number;
    b->src = src;
    b->bpi = bp;
    b->flags = BP_ENABLED;
    // The record leads to its marker through bpi for deletion, and the marker leads back through
    // break_pt for do_clear and add_breakpoint.
    break_pt(bp) = b;
    // The old first record's prev must be changed before breakpoints.next is overwritten, since
    // that pointer is the way to reach it.
    b->next = breakpoints.next;
    b->prev = &breakpoints;
    breakpoints.next->prev = b;
    breakpoints.next = b;
    return bp;
}

// Instructions whose target_jmp operand is a jump into the same code.
bool jumps_within_rule(const INSTRUCTION *p)
{
    // An opcode that gains a jump within its rule must be added here, or that jump would pass over
    // markers. Op_K_next also has a target_jmp but is left out, so its target is not altered.
    switch (p->opcode) {
    case Op_jmp:
    case Op_jmp_true:
    case Op_jmp_false:
    case Op_and:
    case Op_or:
    case Op_K_break:
    case Op_K_continue:
    case Op_K_case:
    case Op_arrayfor_init:
    case Op_arrayfor_incr:
        return true;
    default:
        return false;
    }
}

// A marker linked in before `ip` must also be reached by the jumps that
// lead to `ip` (an else branch, a case body), or it would never stop.
void redirect_jumps(INSTRUCTION *rp, INSTRUCTION *ip, INSTRUCTION *marker)
{
    // The marker's next is already `ip`, so a jump turned to the marker falls through to its old
    // target. The end test comes after the rewrite, so the last instruction's jump is covered too.
    INSTRUCTION *end = action_end(rp);
    for (INSTRUCTION *p = rp->next; p != nullptr; p = p->next) {
        if (p != marker && jumps_within_rule(p) && target_jmp(p) == ip)
            target_jmp(p) = marker;
        if (p == end)
            break;
    }
}

// Links a new marker directly before the real instruction at `ip` and returns its record. `prevp`
// must be the predecessor of `ip`, as the list has no back links. `silent` holds back the
// messages, not the breakpoint.
BREAKPOINT *add_breakpoint(INSTRUCTION *rp, INSTRUCTION *prevp, INSTRUCTION *ip, const char *src, bool silent)
{
    // Markers already at this place are stepped over, so with 1 and 2 there the order becomes 1,
    // 2, 3, instruction. Jumps redirected to marker 1 earlier then pass through all three.
    while (ip->opcode == Op_breakpoint) {
        auto *b = static_cast<BREAKPOINT *>(break_pt(ip));
        if (!silent) {
            const bool enabled = (b->flags & BP_ENABLED) != 0;
            if ((b->flags & BP_IGNORING) != 0)
                fprintf(out_fp,
                        enabled ? _("Note: breakpoint %d (enabled, ignore next %ld hits), also set at %s:%d")
                                : _("Note: breakpoint %d (disabled, ignore next %ld hits), also set at %s:%d"),
                        b->number, b->ignore_count, b->src, ip->source_line);
            else
                fprintf(out_fp,
                        enabled ? _("Note: breakpoint %d (enabled), also set at %s:%d")
                                : _("Note: breakpoint %d (disabled), also set at %s:%d"),
                        b->number, b->src, ip->source_line);
        }
        prevp = ip;
        ip = ip->next;
    }
    // The marker copies the line of the instruction it precedes, which is the line do_clear later
    // looks for.
    INSTRUCTION *bp = mk_breakpoint(src, ip->source_line);
    prevp->next = bp;
    bp->next = ip;
    redirect_jumps(rp, ip, bp);
    auto *b = static_cast<BREAKPOINT *>(break_pt(bp));
    if (!silent)
        fprintf(out_fp, _("Breakpoint %d set at file `%s', line %d\n"), b->number, src, ip->source_line);
    return b;
}

} // namespace

// Before the first instruction of the rule or function at `rp` whose line
// is at or above `lineno`.  A case's statements are searched at the case.
BREAKPOINT *set_breakpoint_at(INSTRUCTION *rp, int lineno, bool silent)
{
    INSTRUCTION *end = action_end(rp);
    INSTRUCTION *prevp = rp;
    for (INSTRUCTION *ip = rp->next; ip != nullptr; prevp = ip, ip = ip->next) {
        if (ip->opcode == Op_K_case) {
            INSTRUCTION *i2 = target_jmp(ip);
            for (INSTRUCTION *i1 = i2->next; i1 != nullptr && i2 != case_end(ip); i2 = i1, i1 = i1->next) {
                if (i1->source_line >= lineno)
                    return add_breakpoint(rp, i2, i1, source_file(rp), silent);
            }
        }
        // The case instruction's own line is tested after its body, so a request for the line of
        // the label stops at the first body statement that has a line.
        if (ip->source_line >= lineno)
            return add_breakpoint(rp, prevp, ip, source_file(rp), silent);
        if (ip == end)
            break;
    }
    // No instruction lies at or after `lineno`; the message is left to the caller.
    return nullptr;
}

namespace {

// Before the first instruction with a line after `ip`, within the rule.
BREAKPOINT *set_breakpoint_next(INSTRUCTION *rp, INSTRUCTION *ip)
{
    // Nothing follows the last instruction within the rule, so there is no place left for a
    // marker.
    INSTRUCTION *end = action_end(rp);
    if (ip == end)
        return nullptr;
    INSTRUCTION *prevp;
    if (ip->opcode == Op_breakpoint) {
        // Markers are walked by add_breakpoint; start at this one.
        prevp = nullptr;
        // With no back links, the marker's predecessor is found by walking from the head of the
        // rule. It stays null when `ip` is the head itself.
        for (INSTRUCTION *p = rp; p != nullptr && p != ip; p = p->next)
            prevp = p;
        if (prevp == nullptr)
            return nullptr;
    } else {
        prevp = ip;
        ip = ip->next;
    }
    // A live marker has a line of its own, so when starting on one this matches at once and
    // add_breakpoint walks on to the instruction behind it.
    for (; ip != nullptr; prevp = ip, ip = ip->next) {
        if (ip->source_line > 0)
            return add_breakpoint(rp, prevp, ip, source_file(rp), false);
        if (ip == end)
            break;
    }
    return nullptr;
}

// Handles three forms: no argument for the current position, a function, or a line with an
// optional condition. Each path returns 0, which execute_commands reads as not having resumed the
// program.
int set_breakpoint(CMDARG *args, bool temporary)
{
    if (args == nullptr) {
        if (!prog_running) {
            d_error(_("program not running."));
            return 0;
        }
        const char *src;
        INSTRUCTION *ip;
        // Frame 0 is at cur_pc. For an outer frame the source is saved in that frame, but the call
        // instruction is saved in the next inner one: with cur_frame 2, the source comes from
        // frame 2 and call_pc from frame 1.
        if (cur_frame == 0) {
            src = source;
            ip = cur_pc;
        } else {
            NODE *f = find_frame(cur_frame);
            src = f->saved_source;
            ip = find_frame(cur_frame - 1)->call_pc;
        }
        INSTRUCTION *rp = find_rule(src, ip->source_line);
        BREAKPOINT *b = rp != nullptr ? set_breakpoint_next(rp, ip) : nullptr;
        if (b == nullptr) {
            fprintf(out_fp, _("Can't set breakpoint in file `%s'\n"), src);
            return 0;
        }
        // In frame 0 the marker sits just ahead of where the program stands, so its first crossing
        // is ignored. With a count of 1, that crossing clears BP_IGNORING and the one after it can
        // stop.
        if (cur_frame == 0) {
            b->flags |= BP_IGNORING;
            b->ignore_count = 1;
        }
        if (temporary)
            b->flags |= BP_DELETE_AFTER_HIT;
        return 0;
    }

    // The selected source file is the default, and a leading file argument replaces it. A failed
    // lookup has already been reported, so it returns without a message.
    SRCFILE *s = cur_srcfile;
    CMDARG *arg = args;
    if (!take_file_argument(&arg, &s))
        return 0;
    BREAKPOINT *b = nullptr;
    if (arg->type == ARG_FUNCTION) {
        NODE *func = arg->a_node;
        INSTRUCTION *fp = func->code_ptr;
        // The line of the function's first instruction is the lower bound, so the marker goes
        // before the first body instruction with that line or a later one.
        b = set_breakpoint_at(fp, fp->source_line, false);
        if (b == nullptr) {
            fprintf(out_fp, _("Can't set breakpoint in function `%s'\n"), func->vname);
            return 0;
        }
    } else {
        if (s == nullptr) {
            d_error(_("no current source file."));
            return 0;
        }
        const int lineno = static_cast<int>(arg->a_int);
        // A line can pass this range check and still lie outside every rule, for instance in a
        // comment between two functions; find_rule then returns null.
        if (lineno < 1 || lineno > source_lines(s)) {
            d_error(_("line number %d in file `%s' out of range"), lineno, s->src);
            return 0;
        }
        INSTRUCTION *rp = find_rule(s->src, lineno);
        if (rp == nullptr)
            fprintf(out_fp, "%s", _("Can't find rule!!!\n"));
        // The search runs only when a rule was found, and `b` is set inside the test, so past this
        // block it is not null.
        if (rp == nullptr || (b = set_breakpoint_at(rp, lineno, false)) == nullptr) {
            fprintf(out_fp, _("Can't set breakpoint at `%s':%d\n"), s->src, lineno);
            return 0;
        }
        if (arg->next != nullptr && arg->next->type == ARG_STRING) {
            char *expr = arg->next->a_string;
            // The condition is parsed after the breakpoint exists because it is attached by
            // number. If parsing fails the breakpoint stays, without a condition.
            if (parse_condition(D_break, b->number, expr) != 0) {
                fprintf(out_fp, _("breakpoint %d set at file `%s', line %d is unconditional\n"), b->number,
                        s->src, lineno);
            } else {
                // Clearing the pointer and the string type keeps the later release of the
                // arguments from freeing text the condition still uses.
                arg->next->a_string = nullptr;
                arg->next->type = ARG_INT;  // the text now belongs to the breakpoint
            }
        }
    }
    if (temporary)
        b->flags |= BP_DELETE_AFTER_HIT;
    return 0;
}

void enable_breakpoint(BREAKPOINT *b, int disp)
{
    // Old one-time settings go first, so a plain enable with disp 0 turns a temporary breakpoint
    // into a lasting one. The ignore state is kept.
    b->flags &= ~(BP_DISABLE_AFTER_HIT | BP_DELETE_AFTER_HIT);
    b->flags |= BP_ENABLED | disp;
}

void disable_breakpoint(BREAKPOINT *b, int)
{
    // The marker stays in the program, and breakpoint_triggered turns it down by this flag.
    // Counts, condition and commands survive for a later enable.
    b->flags &= ~BP_ENABLED;
}

void delete_one(BREAKPOINT *b, int)
{
    delete_breakpoint(b);
}

// Applies `action` to every breakpoint named by the number list `args`.
void for_each_listed(CMDARG *args, void (*action)(BREAKPOINT *b, int disp), int disp)
{
    for (CMDARG *a = args; a != nullptr; a = a->next) {
        // A range takes up two records, the first number in this one and the last in the next, so
        // `a` moves on an extra step.
        if (a->type == ARG_RANGE) {
            long first = a->a_int;
            a = a->next;
            // The upper end is cut to the highest number given out: with 5 issued, 3-1000 tries 3,
            // 4 and 5. Numbers missing inside a range are skipped silently, while a missing single
            // number is reported.
            long last = std::min(a->a_int, static_cast<long>(watch_list.number));
            for (long n = first; n <= last; n++)
                if (BREAKPOINT *b = find_breakpoint(n); b != nullptr)
                    action(b, disp);
        } else if (a->type == ARG_INT) {
            BREAKPOINT *b = find_breakpoint(a->a_int);
            if (b == nullptr)
                d_error(_("invalid breakpoint number"));
            else
                action(b, disp);
        }
    }
}

void for_each_breakpoint(void (*action)(BREAKPOINT *b, int disp), int disp)
{
    // Walks from the oldest to the newest. `prev` is read before the action because delete_one may
    // free `b`.
    for (BREAKPOINT *b = breakpoints.prev, *prev; b != &breakpoints; b = prev) {
        prev = b->prev;
        action(b, disp);
    }
}

} // namespace

void init_commands_list(COMMANDS_ITEM *head)
{
    // A head linked to itself is an empty list, which is what the loops comparing against the head
    // rely on. Entries already in the list are not freed here.
    head->next = head->prev = head;
    head->type = 0;
    head->cmd = nullptr;
    head->args = nullptr;
}

BREAKPOINT *find_breakpoint(long num)
{
    // Numbers start at 1, so zero and negative input can be refused without a search.
    if (num <= 0)
        return nullptr;
    for (BREAKPOINT *b = breakpoints.next; b != &breakpoints; b = b->next)
        if (b->number == num)
            return b;
    return nullptr;
}

ITEM *find_item(ITEM *list, long num)
{
    if (num <= 0)
        return nullptr;
    for (ITEM *d = list->next; d != list; d = d->next)
        if (d->number == num)
            return d;
    return nullptr;
}

// Finds the rule or function whose lines include `lineno`, both ends counted: one spanning 3 to 7
// matches 3 and 7. It searches the main program's rules even when the debugger has pushed a
// context of its own.
INSTRUCTION *find_rule(const char *src, long lineno)
{
    if (src == nullptr || main_rule_list == nullptr)
        return nullptr;
    for (INSTRUCTION *r = main_rule_list->next; r != nullptr; r = r->next) {
        // The list entry is the slot right after the rule's first instruction in the same block of
        // memory, so stepping back one gives the instruction that callers walk from.
        INSTRUCTION *rp = r - 1;
        const char *file = source_file(rp);
        // Equal pointers settle the name test cheaply; strcmp catches the same name stored
        // elsewhere. Rules without a source name never match.
        if (file != nullptr && (file == src || strcmp(file, src) == 0) && first_line(rp) <= lineno
            && lineno <= last_line(rp))
            return rp;
        if (r == last(main_rule_list))
            break;
    }
    return nullptr;
}

// `c` must be an entry and not the list head, since it is freed along with its text and arguments.
// A caller walking the list has to fetch the next entry beforehand.
void delete_commands_item(COMMANDS_ITEM *c)
{
    free(c->cmd);
    free_cmdarg(c->args);
    c->next->prev = c->prev;
    c->prev->next = c->next;
    free(c);
}

void delete_breakpoint(BREAKPOINT *b)
{
    // execute_commands is still walking this record's command list, so freeing it now would pull
    // the list from under the loop. It is queued once, however often the deletion is requested.
    if (b == running_owner) {
        if (std::find(deferred.begin(), deferred.end(), b) == deferred.end())
            deferred.push_back(b);
        return;
    }
    // The record may have been queued earlier; leaving it there would have the flush delete freed
    // memory.
    deferred.erase(std::remove(deferred.begin(), deferred.end(), b), deferred.end());
    // With cur_commands null, do_commands discards the rest of the commands being typed.
    if (b == cur_commands_bp) {
        cur_commands = nullptr;
        cur_commands_bp = nullptr;
    }
    INSTRUCTION *pc = b->bpi;
    pc->opcode = Op_no_op;
    pc->source_line = 0;
    break_pt(pc) = nullptr;
    while (b->commands.next != &b->commands)
        delete_commands_item(b->commands.next);
    free_condition(&b->cndn);
    b->prev->next = b->next;
    b->next->prev = b->prev;
    free(b);
}

void flush_deferred_deletions()
{
    // Called while a command list is still running, this does nothing, and the queues wait for a
    // later call.
    if (running_owner != nullptr)
        return;
    while (!deferred.empty()) {
        BREAKPOINT *b = deferred.back();
        // Taken off before the deletion, which edits the same vector; the loop rereads empty() and
        // back() each time for that reason.
        deferred.pop_back();
        delete_breakpoint(b);
    }
    while (!deferred_items.empty()) {
        ITEM *w = deferred_items.back();
        deferred_items.pop_back();
        delete_item(w);
    }
}

bool defer_item_deletion(ITEM *w)
{
    // The counterpart of the check in delete_breakpoint, split off because items are freed
    // elsewhere. After true the caller must leave the item alone; after false it is in no queue
    // and can be freed.
    if (w == running_owner) {
        if (std::find(deferred_items.begin(), deferred_items.end(), w) == deferred_items.end())
            deferred_items.push_back(w);
        return true;
    }
    deferred_items.erase(std::remove(deferred_items.begin(), deferred_items.end(), w), deferred_items.end());
    return false;
}

void forget_commands_owner(const ITEM *w)
{
    // The item is only compared by address, never read.
    if (w == cur_commands_item) {
        cur_commands = nullptr;
        cur_commands_item = nullptr;
    }
}

// Decides whether a crossing stops the program, returning the breakpoint's number or 0. The order
// counts: disabled first, then the ignore count, then the condition, and only then is it a hit.
int breakpoint_triggered(BREAKPOINT *b)
{
    if ((b->flags & BP_ENABLED) == 0)
        return 0;
    if ((b->flags & BP_IGNORING) != 0) {
        // An ignored crossing neither evaluates the condition nor counts as a hit. From 2, the
        // first crossing leaves 1 and the second clears the flag, so the third is the first that
        // can stop.
        if (b->ignore_count-- <= 1)
            b->flags &= ~BP_IGNORING;
        return 0;
    }
    // A false condition leaves hit_count and the one-time flags alone, so a breakpoint enabled
    // once waits for a crossing that really stops.
    if (!condition_triggered(&b->cndn))
        return 0;
    b->hit_count++;
    if ((b->flags & BP_DISABLE_AFTER_HIT) != 0)
        b->flags &= ~(BP_DISABLE_AFTER_HIT | BP_ENABLED);
    return b->number;
}

// With `any` set, *pnum is output and receives the newest number; otherwise it is input and names
// the one to look up. The result is D_break, D_watch or 0, and on 0 *pnum is unchanged.
int has_break_or_watch_point(int *pnum, bool any)
{
    if (any) {
        BREAKPOINT *b = newest_breakpoint();
        ITEM *w = newest_item(&watch_list);
        if (b == nullptr && w == nullptr)
            return 0;
        // Both kinds draw on one counter, so the larger number is the more recent: breakpoint 4
        // and watchpoint 5 give D_watch with 5.
        if (w == nullptr || (b != nullptr && b->number > w->number)) {
            *pnum = b->number;
            return D_break;
        }
        *pnum = w->number;
        return D_watch;
    }
    if (find_breakpoint(*pnum) != nullptr)
        return D_break;
    if (find_item(&watch_list, *pnum) != nullptr)
        return D_watch;
    return 0;
}

// Runs a command list in order and returns true once a command resumes the program. Deletions put
// off meanwhile are not carried out here; they wait for flush_deferred_deletions.
bool execute_commands(COMMANDS_ITEM *commands)
{
    // Saved and put back at the end so that a nested run does not lift the protection of the outer
    // list's owner.
    const void *saved_owner = running_owner;
    // The list is owned by a breakpoint or a watch item; either way it may
    // not be freed while it runs.
    running_owner = nullptr;
    for (BREAKPOINT *b = breakpoints.next; b != &breakpoints; b = b->next)
        if (&b->commands == commands)
            running_owner = b;
    for (ITEM *w = watch_list.next; w != &watch_list; w = w->next)
        if (&w->commands == commands)
            running_owner = w;
    bool resumed = false;
    // The next link is read after the handler has returned, which works only because deleting the
    // owner is put off while it runs.
    for (COMMANDS_ITEM *c = commands->next; c != commands; c = c->next) {
        // do_commands already noted this on the owner, so there is nothing to run.
        if (c->type == D_silent)
            continue;
        cmd_handler handler = get_command(c->type);
        const int saved_exit_val = exit_val;
        int ret = 0;
        // A fatal error ends just the command that raised it: `ret` is still 0, so the list goes
        // on, and exit_val is put back so the failure does not alter the program's exit status.
        try {
            FatalGuard guard;
            ret = handler(c->args, c->type);
        } catch (const FatalError &) {
            exit_val = saved_exit_val;
        }
        if (ret != 0) {
            resumed = true;
            break;
        }
    }
    running_owner = saved_owner;
    return resumed;
}

int do_breakpoint(CMDARG *args, int)
{
    return set_breakpoint(args, false);
}

int do_tmp_breakpoint(CMDARG *args, int)
{
    return set_breakpoint(args, true);
}

int do_clear(CMDARG *args, int)
{
    int count = 0;
    // Prints before deleting, since the number is in the record. The first call starts the message
    // and later ones add to it, as in "Deleted breakpoint 3, 5"; the newline follows once the
    // search is over.
    auto report = [&count](BREAKPOINT *b) {
        fprintf(out_fp, count == 0 ? _("Deleted breakpoint %d") : ", %d", b->number);
        count++;
        delete_breakpoint(b);
    };

    if (args != nullptr && (args->type == ARG_FUNCTION || (args->next != nullptr && args->next->type == ARG_FUNCTION))) {
        NODE *func = args->type == ARG_FUNCTION ? args->a_node : args->next->a_node;
        INSTRUCTION *ip = func->code_ptr->next;
        // Entry to a function means the markers before its first instruction with a line, so
        // unnumbered instructions are skipped first. The next loop removes the unbroken run of
        // markers found there.
        while (ip != nullptr && ip->source_line <= 0 && ip->opcode != Op_breakpoint)
            ip = ip->next;
        while (ip != nullptr && ip->opcode == Op_breakpoint) {
            INSTRUCTION *next = ip->next;
            report(static_cast<BREAKPOINT *>(break_pt(ip)));
            ip = next;
        }
        if (count == 0)
            fprintf(out_fp, _("No breakpoint(s) at entry to function `%s'\n"), func->vname);
        else
            fprintf(out_fp, "\n");
        return 0;
    }

    SRCFILE *s = cur_srcfile;
    const char *src;
    int lineno;
    if (args == nullptr) {
        if (!prog_running) {
            d_error(_("program not running."));
            return 0;
        }
        if (cur_frame == 0) {
            src = source;
            lineno = sourceline;
        } else {
            // The same split as in set_breakpoint: the source from the selected frame, the calling
            // line from the frame inside it.
            src = find_frame(cur_frame)->saved_source;
            lineno = find_frame(cur_frame - 1)->call_pc->source_line;
        }
    } else {
        CMDARG *arg = args;
        if (!take_file_argument(&arg, &s))
            return 0;
        if (s == nullptr) {
            d_error(_("no current source file."));
            return 0;
        }
        lineno = static_cast<int>(arg->a_int);
        if (lineno < 1 || lineno > source_lines(s)) {
            d_error(_("line number %d in file `%s' out of range"), lineno, s->src);
            return 0;
        }
        src = s->src;
    }

    INSTRUCTION *rp = find_rule(src, lineno);
    if (rp != nullptr) {
        INSTRUCTION *end = action_end(rp);
        for (INSTRUCTION *ip = rp->next; ip != nullptr;) {
            INSTRUCTION *next = ip->next;
            // The marker's line is compared, not the line once typed: a breakpoint asked for at 10
            // that landed on 12 is cleared with 12.
            if (ip->opcode == Op_breakpoint && ip->source_line == lineno)
                report(static_cast<BREAKPOINT *>(break_pt(ip)));
            if (ip == end)
                break;
            ip = next;
        }
    }
    if (count == 0)
        fprintf(out_fp, _("No breakpoint at file `%s', line #%d\n"), src, lineno);
    else
        fprintf(out_fp, "\n");
    return 0;
}

int do_enable_breakpoint(CMDARG *args, int)
{
    int disp = 0;
    if (args != nullptr && args->type == ARG_KEYWORD) {
        // Any keyword but A_ONCE selects deletion after the hit, so the parser must let only those
        // two meanings through.
        disp = args->a_int == A_ONCE ? BP_DISABLE_AFTER_HIT : BP_DELETE_AFTER_HIT;
        args = args->next;
    }
    if (args == nullptr)
        for_each_breakpoint(enable_breakpoint, disp);
    else
        for_each_listed(args, enable_breakpoint, disp);
    return 0;
}

int do_disable_breakpoint(CMDARG *args, int)
{
    if (args == nullptr)
        for_each_breakpoint(disable_breakpoint, 0);
    else
        for_each_listed(args, disable_breakpoint, 0);
    return 0;
}

int do_delete_breakpoint(CMDARG *args, int)
{
    if (args == nullptr) {
        // Without breakpoints there is no question and no message. The yes letter comes from the
        // translation, to match the translated prompt.
        if (newest_breakpoint() != nullptr
            && prompt_yes_no(_("Delete all breakpoints? (y or n) "), _("y")[0], true, out_fp))
            for_each_breakpoint(delete_one, 0);
        return 0;
    }
    for_each_listed(args, delete_one, 0);
    return 0;
}

int do_ignore_breakpoint(CMDARG *args, int)
{
    // Needs two arguments, the number and then the count; neither is checked for null here.
    BREAKPOINT *b = find_breakpoint(args->a_int);
    if (b == nullptr) {
        d_error(_("invalid breakpoint number"));
        return 0;
    }
    b->ignore_count = args->next->a_int;
    if (b->ignore_count < 1) {
        b->flags &= ~BP_IGNORING;
        fprintf(out_fp, _("Will stop next time breakpoint %d is reached.\n"), b->number);
    } else {
        // Only the ignore state changes, so a disabled breakpoint stays disabled and its crossings
        // do not use up the count.
        b->flags |= BP_IGNORING;
        fprintf(out_fp, _("Will ignore next %ld crossing(s) of breakpoint %d.\n"), b->ignore_count, b->number);
    }
    return 0;
}

// Serves three stages of typing a list: D_commands picks the owner and empties its old list, D_end
// closes it, and any other type is stored as an entry. When storing, it takes over `args`, so the
// caller must not free them again.
int do_commands(CMDARG *args, int type)
{
    if (type == D_commands) {
        int num = 0;
        int kind;
        if (args == nullptr) {
            kind = has_break_or_watch_point(&num, true);
        } else {
            num = static_cast<int>(args->a_int);
            kind = has_break_or_watch_point(&num, false);
        }
        // Both owners are reset before one is chosen, so they are never set together.
        cur_commands_bp = nullptr;
        cur_commands_item = nullptr;
        if (kind == D_break) {
            cur_commands_bp = find_breakpoint(num);
            cur_commands = &cur_commands_bp->commands;
        } else if (kind == D_watch) {
            cur_commands_item = find_item(&watch_list, num);
            cur_commands = &cur_commands_item->commands;
        } else {
            // With no such number there is no list, and the commands that follow are dropped until
            // a new owner is picked.
            cur_commands = nullptr;
            return 0;
        }
        while (cur_commands->next != cur_commands)
            delete_commands_item(cur_commands->next);
        return 0;
    }
    if (type == D_end) {
        cur_commands = nullptr;
        cur_commands_bp = nullptr;
        cur_commands_item = nullptr;
        // A nonzero result is given only when the lines come from a saved string.
        return reading_commands_string() ? 1 : 0;
    }
    if (cur_commands == nullptr) {
        free_cmdarg(args);
        return 0;
    }
    if (type == D_silent) {
        if (cur_commands_bp != nullptr)
            cur_commands_bp->silent = true;
        else if (cur_commands_item != nullptr)
            cur_commands_item->silent = true;
    }
    auto *c = static_cast<COMMANDS_ITEM *>(ezalloc(sizeof(COMMANDS_ITEM), "do_commands", "c"));
    c->type = type;
    // The first argument holds the command's text and the rest are its own arguments. Both are
    // detached before free_cmdarg, so it frees just the leading record and the entry keeps the
    // rest.
    c->cmd = args->a_string;
    args->a_string = nullptr;
    c->args = args->next;
    args->next = nullptr;
    free_cmdarg(args);
    // Linking in before the head puts the entry at the tail, so commands run in the order they
    // were typed.
    c->next = cur_commands;
    c->prev = cur_commands->prev;
    cur_commands->prev->next = c;
    cur_commands->prev = c;
    return 0;
}
