// debug_watch.cpp: watch and display items.
//
// An item names a variable, an array element or a field.  A display item
// is shown at every stop; a watch item stops the program when its value
// changes: before each instruction that may stop, its stored value is
// compared with the value now (arrays by their element count).  Items
// bound to a function parameter end with their frame.
#include "debug.h"

#include <algorithm>
#include <string>

namespace {

std::string subscript_text(NODE *sub)
{
    NODE *s = force_string(sub);
    return std::string(s->stptr, s->stlen);
}

// The node holds a double; the result is the whole number that get_field and print_field take.
long field_number(NODE *n)
{
    return static_cast<long>(double_to_int(force_number(n)->numval));
}

bool is_param_item(const ITEM *d)
{
    return (d->flags & ITEM_PARAM) != 0;
}

// A parameter item belongs to one frame depth; it is looked at only while
// that frame is the selected one.
bool in_its_frame(const ITEM *d)
{
    // Subtracting the selected frame from the call depth gives that frame's own depth: at depth 5
    // with frame 2 selected it is 3, so an item recorded there with fcall_count 3 matches again
    // whenever the frame at depth 3 is selected.
    return !is_param_item(d) || d->fcall_count == fcall_count - cur_frame;
}

// The element an element item names.  0 with the element (NULL when a
// subscript is missing), or -1 when a scalar stands before the last
// subscript.  An untyped variable has no elements yet.
int find_subscript(ITEM *item, NODE **elem)
{
    *elem = nullptr;
    NODE *r = item->symbol;
    // All but the last subscript must lead to a subarray. For a["x"]["y"] the first pass moves r
    // from a to a["x"], and the second returns whatever element "y" is, value or array.
    for (int i = 0; i < item->num_subs; i++) {
        // Tested before the array check, since an untyped variable would otherwise be reported as
        // a scalar.
        if (r->type == Node_var_new)
            return 0;
        if (r->type != Node_var_array)
            return -1;
        NODE *e = in_array(r, item->subs[i]);
        if (e == nullptr)
            return 0;
        if (i == item->num_subs - 1) {
            *elem = e;
            return 0;
        }
        r = e;
    }
    // Reached only when the item has no subscripts; *elem is still NULL.
    return 0;
}

void release_values(ITEM *w)
{
    // The item holds a reference only for plain values; for an array just the count is kept. Both
    // pointers are cleared below, so a second call does nothing.
    if ((w->flags & ITEM_CUR_ARRAY) == 0 && w->cur_value != nullptr)
        unref(w->cur_value);
    if ((w->flags & ITEM_OLD_ARRAY) == 0 && w->old_value != nullptr)
        unref(w->old_value);
    w->cur_value = w->old_value = nullptr;
}

// Stores `v` (a plain value, an array or NULL) as the current value.
void store_current(ITEM *w, NODE *v)
{
    if (v != nullptr && v->type == Node_var_array) {
        w->flags |= ITEM_CUR_ARRAY;
        w->cur_value = nullptr;
        w->cur_size = static_cast<long>(assoc_length(v));
    } else {
        w->flags &= ~ITEM_CUR_ARRAY;
        // The item takes its own hold on the value. The pointer it had before is overwritten
        // without an unref, so a caller must first have moved it elsewhere, as
        // watchpoint_triggered does, or know that it is NULL.
        w->cur_value = v != nullptr ? dupnode(v) : nullptr;
        w->cur_size = 0;
    }
}

// The value an item names now: a plain value, an array, or NULL for none.
NODE *value_now(ITEM *w)
{
    if ((w->flags & ITEM_ELEMENT) != 0) {
        // The return code can be ignored: a scalar in the middle of the path leaves e NULL, so it
        // counts as a missing element. The node returned is borrowed; a caller that keeps it goes
        // through store_current.
        NODE *e = nullptr;
        (void) find_subscript(w, &e);
        return e;
    }
    if ((w->flags & ITEM_FIELD) != 0)
        return *get_field(field_number(w->symbol), nullptr);
    NODE *symbol = w->symbol;
    switch (symbol->type) {
    case Node_var:
        return symbol->var_value;
    case Node_var_array:
        return symbol;
    case Node_var_new:
        return nullptr;
    default:
        r_fatal(_("internal error line %d, file: %s"), __LINE__, __FILE__);
    }
}

// Whether the stored value `t1` (or count) and `t2` are the same.
bool same_value(const ITEM *w, NODE *t1, NODE *t2)
{
    // The flag tells what was stored, so a change of kind counts as a change too: an array that
    // became a plain value, or the reverse. NULL against a value is also a change, which is how a
    // created or deleted element is noticed.
    if ((w->flags & ITEM_CUR_ARRAY) == 0) {
        if (t1 == nullptr && t2 == nullptr)
            return true;
        // The type test on t2 keeps arrays away from cmp_nodes.
        if (t1 != nullptr && t2 != nullptr && t2->type != Node_var_array)
            return cmp_nodes(t1, t2) == 0;
        return false;
    }
    // Only the counts are compared: deleting one element of five and adding another leaves 5
    // against 5, which is no change, and neither is a new value in an existing element.
    return t2 != nullptr && t2->type == Node_var_array && static_cast<long>(assoc_length(t2)) == w->cur_size;
}

// The name of an item as its messages show it, without a newline.
void print_item_name(ITEM *d, FILE *fp)
{
    if ((d->flags & ITEM_ELEMENT) != 0) {
        fprintf(fp, "%s", d->sname);
        for (int i = 0; i < d->num_subs; i++)
            fprintf(fp, "[\"%s\"]", subscript_text(d->subs[i]).c_str());
    } else if ((d->flags & ITEM_FIELD) != 0) {
        fprintf(fp, "$%ld", field_number(d->symbol));
    } else {
        fprintf(fp, "%s", d->sname);
    }
}

void print_stored(ITEM *w, NODE *value, long count, bool is_array)
{
    // Value, count and kind are passed separately so that the same code prints the old and the new
    // side of an item.
    if (is_array)
        fprintf(out_fp, "array, %ld elements\n", count);
    else if (value != nullptr)
        valinfo(value, fprintf, out_fp);
    else if ((w->flags & ITEM_ELEMENT) != 0)
        fprintf(out_fp, "%s", _("element not in array\n"));
    else
        fprintf(out_fp, "%s", _("untyped variable\n"));
}

void display(ITEM *d)
{
    if (!in_its_frame(d))
        return;
    if ((d->flags & ITEM_ELEMENT) != 0) {
        // The path is walked here instead of through find_subscript because the messages need the
        // subscript and the name of the array at the level where the lookup ended.
        NODE *r = d->symbol;
        const char *name = d->sname;
        for (int i = 0; i < d->num_subs; i++) {
            const std::string sub = subscript_text(d->subs[i]);
            NODE *e = r->type == Node_var_array ? in_array(r, d->subs[i]) : nullptr;
            if (e == nullptr) {
                fprintf(out_fp, _("%d: [\"%s\"] not in array `%s'\n"), d->number, sub.c_str(), name);
                return;
            }
            if (i == d->num_subs - 1) {
                if (e->type == Node_var_array) {
                    fprintf(out_fp, "%d: %s = ", d->number, e->vname);
                    fprintf(out_fp, "array, %ld elements\n", static_cast<long>(assoc_length(e)));
                } else {
                    fprintf(out_fp, "%d: %s[\"%s\"] = ", d->number, name, sub.c_str());
                    valinfo(e, fprintf, out_fp);
                }
                return;
            }
            if (e->type != Node_var_array)
                return;         // a scalar in the middle shows nothing
            r = e;
            // From here on messages name the subarray just entered, not the variable.
            name = e->vname;
        }
        return;
    }
    if ((d->flags & ITEM_FIELD) != 0) {
        fprintf(out_fp, "%d: ", d->number);
        print_field(field_number(d->symbol));
        return;
    }
    fprintf(out_fp, "%d: %s = ", d->number, d->sname);
    print_symbol(d->symbol, is_param_item(d));
}

// The item an argument names, linked into `list`; NULL after a reported
// problem.
ITEM *do_add_item(ITEM *list, CMDARG *arg)
{
    ITEM *item = nullptr;
    // For an element this moves past the subscripts below, so that it ends at the argument where a
    // condition may stand.
    CMDARG *after = arg->next;
    switch (arg->type) {
    case ARG_NAME:
    case ARG_ELEMENT: {
        char *pname = nullptr;
        NODE *symbol = find_symbol(arg->a_string, &pname);
        if (symbol == nullptr)
            return nullptr;
        if (symbol->type == Node_func || symbol->type == Node_ext_func || symbol->type == Node_old_ext_func) {
            d_error(_("`%s' is a function"), arg->a_string);
            return nullptr;
        }
        // An untyped variable is refused here as well, so an element item starts out with a real
        // array as its symbol.
        if (arg->type == ARG_ELEMENT && symbol->type != Node_var_array) {
            d_error(_("`%s' is not an array\n"), arg->a_string);
            return nullptr;
        }
        item = add_item(list, arg->type, symbol, pname);
        if (arg->type == ARG_ELEMENT) {
            const int count = arg->a_count;
            item->subs = static_cast<NODE **>(emalloc(static_cast<size_t>(count) * sizeof(NODE *), "do_add_item",
                                                      "subs"));
            CMDARG *a = arg->next;
            for (int i = 0; i < count; i++, a = a->next) {
                NODE *s = force_string(a->a_node);
                // Each subscript becomes a node of the item's own, independent of the argument
                // list; delete_item drops them.
                item->subs[i] = make_string(s->stptr, s->stlen);
            }
            item->num_subs = count;
            after = a;
        }
        break;
    }
    case ARG_FIELD:
        // A field item owns its symbol, a number node made here, while the symbol of a variable
        // item belongs to the program. That is why delete_item unrefs the symbol only for fields.
        item = add_item(list, ARG_FIELD, make_number(arg->a_node->numval), nullptr);
        break;
    default:
        return nullptr;
    }

    // Only watch items take a condition. When it does not parse, the item stays and is watched
    // without one.
    if (list == &watch_list && after != nullptr && after->type == ARG_STRING) {
        if (parse_condition(D_watch, item->number, after->a_string) != 0) {
            fprintf(out_fp, _("watchpoint %d is unconditional\n"), item->number);
        } else {
            after->a_string = nullptr;       // the text now belongs to the item
            after->type = ARG_INT;
        }
    }
    return item;
}

void do_delete_item(ITEM *list, CMDARG *args)
{
    if (args == nullptr) {
        while (list->next != list)
            delete_item(list->next);
        return;
    }
    for (CMDARG *a = args; a != nullptr; a = a->next) {
        // A range takes up two arguments, its first and its last number. The last is cut to the
        // highest number given out: with five items made, 2-1000 looks at 2 to 5. Missing numbers
        // inside a range are passed silently, while a single missing number is an error.
        if (a->type == ARG_RANGE) {
            const long first = a->a_int;
            a = a->next;
            const long last = std::min(a->a_int, static_cast<long>(list->number));
            for (long n = first; n <= last; n++)
                if (ITEM *d = find_item(list, n); d != nullptr)
                    delete_item(d);
        } else if (a->type == ARG_INT) {
            ITEM *d = find_item(list, a->a_int);
            if (d != nullptr)
                delete_item(d);
            else if (list == &display_list)
                d_error(_("No display item numbered %ld"), a->a_int);
            else
                d_error(_("No watch item numbered %ld"), a->a_int);
        }
    }
}

} // namespace

ITEM *add_item(ITEM *list, int type, NODE *symbol, const char *pname)
{
    auto *d = static_cast<ITEM *>(ezalloc(sizeof(ITEM), "add_item", "d"));
    init_commands_list(&d->commands);
    d->number = ++list->number;
    d->symbol = symbol;
    if (type == ARG_FIELD) {
        d->flags |= ITEM_FIELD;
    } else {
        d->sname = symbol->vname;
        if (type == ARG_ELEMENT)
            d->flags |= ITEM_ELEMENT;
    }
    // A parameter name marks the item as bound to a frame, and the depth of the selected frame is
    // recorded with it for in_its_frame and drop_param_items.
    if (pname != nullptr) {
        d->sname = pname;
        d->flags |= ITEM_PARAM;
        d->fcall_count = fcall_count - cur_frame;
    }
    // New items go in right after the list head, so walking from list->prev along prev visits them
    // oldest first. The loops over the lists rely on this.
    d->next = list->next;
    d->prev = list;
    list->next->prev = d;
    list->next = d;
    return d;
}

void delete_item(ITEM *d)
{
    // When the deletion is deferred nothing may be touched: the item stays linked and whole.
    if (defer_item_deletion(d))
        return;
    forget_commands_owner(d);
    if ((d->flags & ITEM_ELEMENT) != 0) {
        for (int i = 0; i < d->num_subs; i++)
            unref(d->subs[i]);
        free(d->subs);
    } else if ((d->flags & ITEM_FIELD) != 0) {
        unref(d->symbol);
    }
    release_values(d);
    // The command list is circular with its head inside the item, so it is empty once the head
    // points to itself.
    while (d->commands.next != &d->commands)
        delete_commands_item(d->commands.next);
    free_condition(&d->cndn);
    d->prev->next = d->next;
    d->next->prev = d->prev;
    free(d);
}

int initialize_watch_item(ITEM *w)
{
    if ((w->flags & ITEM_ELEMENT) != 0) {
        NODE *e = nullptr;
        if (find_subscript(w, &e) == -1) {
            d_error(_("attempt to use scalar value as array"));
            return -1;
        }
        // A missing element is no error: NULL is stored, and the watchpoint triggers once the
        // element appears.
        store_current(w, e);
    } else if ((w->flags & ITEM_FIELD) != 0) {
        store_current(w, *get_field(field_number(w->symbol), nullptr));
    } else {
        NODE *symbol = w->symbol;
        // An untyped variable stores nothing; its value stays NULL from allocation, so its first
        // assignment counts as a change.
        if (symbol->type == Node_var)
            store_current(w, symbol->var_value);
        else if (symbol->type == Node_var_array)
            store_current(w, symbol);
    }
    return 0;
}

int watchpoint_triggered(ITEM *w)
{
    if (is_param_item(w) && w->fcall_count != fcall_count - cur_frame)
        return 0;
    // The condition is tested before the comparison, and nothing is stored while it fails. If the
    // value goes from 1 to 2 meanwhile, the change is reported as 1 to 2 once the condition holds;
    // if it is back at 1 by then, nothing is.
    if (!condition_triggered(&w->cndn))
        return 0;
    NODE *t2 = value_now(w);
    if (same_value(w, w->cur_value, t2))
        return 0;

    if ((w->flags & ITEM_OLD_ARRAY) == 0 && w->old_value != nullptr)
        unref(w->old_value);
    // The reference moves from current to old without a new hold, so cur_value must not be
    // released here. The count and the array flag move with it, before store_current overwrites
    // all three.
    w->old_value = w->cur_value;
    w->old_size = w->cur_size;
    if ((w->flags & ITEM_CUR_ARRAY) != 0)
        w->flags |= ITEM_OLD_ARRAY;
    else
        w->flags &= ~ITEM_OLD_ARRAY;
    store_current(w, t2);
    return w->number;
}

bool check_watchpoint()
{
    if (stop.command == D_return)
        return false;
    // The first item that triggers ends the walk. Those after it keep their stored values, so
    // their changes are still found at a later check.
    for (ITEM *w = watch_list.prev; w != &watch_list; w = w->prev) {
        const int num = watchpoint_triggered(w);
        if (num > 0) {
            stop.watch_point = num;
            stop.show_frame = true;
            return true;
        }
    }
    return false;
}

void print_watch_item(ITEM *w)
{
    print_item_name(w, out_fp);
    fprintf(out_fp, "\n");
    fprintf(out_fp, "  Old value: ");
    print_stored(w, w->old_value, w->old_size, (w->flags & ITEM_OLD_ARRAY) != 0);
    fprintf(out_fp, "  New value: ");
    print_stored(w, w->cur_value, w->cur_size, (w->flags & ITEM_CUR_ARRAY) != 0);
}

void display_all()
{
    for (ITEM *d = display_list.prev, *prev; d != &display_list; d = prev) {
        prev = d->prev;
        display(d);
    }
}

void drop_param_items(long depth)
{
    for (ITEM *list : { &watch_list, &display_list }) {
        for (ITEM *d = list->prev, *prev; d != list; d = prev) {
            // Fetched before the deletion below, which may free d.
            prev = d->prev;
            // Items of frames deeper than `depth` go: with depth 2, one recorded at 3 is deleted
            // and one at 2 stays.
            if (!is_param_item(d) || d->fcall_count <= depth)
                continue;
            fprintf(out_fp,
                    list == &watch_list ? _("Watchpoint %d deleted because parameter is out of scope.\n")
                                        : _("Display %d deleted because parameter is out of scope.\n"),
                    d->number);
            delete_item(d);
        }
    }
}

void frame_popped()
{
    drop_param_items(fcall_count);
}

int do_display(CMDARG *args, int)
{
    if (args == nullptr) {
        display_all();
        return 0;
    }
    if (ITEM *d = do_add_item(&display_list, args); d != nullptr)
        display(d);
    return 0;
}

int do_undisplay(CMDARG *args, int)
{
    do_delete_item(&display_list, args);
    return 0;
}

int do_watch(CMDARG *args, int)
{
    ITEM *w = do_add_item(&watch_list, args);
    if (w == nullptr)
        return 0;
    // Fails when a scalar stands inside the path, as for a[1][2] where a[1] is a number. The item
    // is already linked and numbered by then, so it has to be deleted again.
    if (initialize_watch_item(w) == -1) {
        delete_item(w);
        return 0;
    }
    fprintf(out_fp, "Watchpoint %d: ", w->number);
    print_item_name(w, out_fp);
    fprintf(out_fp, "\n");
    return 0;
}

int do_unwatch(CMDARG *args, int)
{
    do_delete_item(&watch_list, args);
    return 0;
}
