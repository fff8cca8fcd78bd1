// ext: loading extension libraries.
//
// A new-style library (-l, @load) is opened with the dynamic loader and its
// dl_load entry gets the interface record; it defines functions through
// make_builtin.  An old-style library (the extension() built-in) gets its
// initialisation entry called with its name and the loader's handle and
// defines functions with make_old_builtin; its unload entry runs when the
// extensions are closed.  While an extension function runs, its call
// instruction sits in a code marker on top of the stack, above the
// arguments; get_argument reads them from there.
#include "awk.h"
#include "awkgram.h"

#include <dlfcn.h>

namespace {

bool is_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_identifier_char(unsigned char c)
{
    return is_letter(c) || (c >= '0' && c <= '9');
}

// The loader's last error text, never NULL.
const char *loader_error()
{
    const char *text = dlerror();
    return text != nullptr ? text : "";
}

// The extension call in progress: the instruction in the code marker on
// top of the stack, or NULL when no extension function is running.
INSTRUCTION *current_extension_call()
{
    if (stack_bottom == nullptr || stack_ptr < stack_bottom)
        return nullptr;
    NODE *top = TOP();
    if (is_slot_entry(top) || top->type != Node_instruction)
        return nullptr;
    INSTRUCTION *pc = top->code_ptr;
    if (pc == nullptr || (pc->opcode != Op_ext_builtin && pc->opcode != Op_old_ext_builtin))
        return nullptr;
    return pc;
}

// The symbol's code: an Op_symbol holding the native function and the most
// arguments it reads.
NODE *install_extension_function(const char *name, builtin_t func, long count, NODETYPE type)
{
    INSTRUCTION *b = bcalloc(Op_symbol, 1, 0);
    builtin_func(b) = func;
    arg_limit(b) = count;
    NODE *symbol = install_symbol(estrdup(name, strlen(name)), type);
    symbol->code_ptr = b;
    return symbol;
}

using old_init_t = NODE *(*)(NODE *libname, void *handle);

NODE *load_old_ext(SRCFILE *s, const char *init_func, const char *fini_func, NODE *obj)
{
    if (init_func == nullptr || *init_func == '\0')
        init_func = "dlload";
    if (fini_func == nullptr || *fini_func == '\0')
        fini_func = "dlunload";

    if ((do_flags & DO_SANDBOX) != 0)
        r_fatal(_("extensions are not allowed in sandbox mode"));
    if (do_traditional() || do_posix())
        r_fatal(_("`extension' is a vorn extension"));
    if (s->fullpath == nullptr)
        r_fatal(_("load_ext: received NULL lib_name"));

    void *dl = dlopen(s->fullpath, RTLD_LAZY);
    if (dl == nullptr)
        r_fatal(_("extension: cannot open library `%s' (%s)"), s->fullpath, loader_error());

    (void) dlerror();
    void *entry = dlsym(dl, init_func);
    if (entry == nullptr)
        r_fatal(_("extension: library `%s': cannot call function `%s' (%s)"), s->fullpath,
                init_func, loader_error());
    auto init = reinterpret_cast<old_init_t>(entry);
    NODE *result = init(obj, dl);

    s->unload_func = reinterpret_cast<void (*)()>(dlsym(dl, fini_func));
    return result;
}

} // namespace

void load_ext(const char *lib_name)
{
    if ((do_flags & DO_SANDBOX) != 0)
        r_fatal(_("extensions are not allowed in sandbox mode"));
    if (do_traditional() || do_posix())
        r_fatal(_("-l / @load are vorn extensions"));
    if (lib_name == nullptr)
        r_fatal(_("load_ext: received NULL lib_name"));

    void *dl = dlopen(lib_name, RTLD_LAZY);
    if (dl == nullptr)
        r_fatal(_("load_ext: cannot open library `%s' (%s)\n"), lib_name, loader_error());

    (void) dlerror();
    void *entry = dlsym(dl, "dl_load");
    if (entry == nullptr)
        r_fatal(_("load_ext: library `%s': cannot call function `%s' (%s)\n"), lib_name,
                "dl_load", loader_error());

    // The handle stays open for the rest of the run.
    auto install = reinterpret_cast<int (*)(const api_record *, api_ext_id)>(entry);
    if (install(ext_api_record(), nullptr) == 0)
        warning(_("load_ext: library `%s' initialization routine `%s' failed\n"), lib_name,
                "dl_load");
}

NODE *do_ext(int nargs)
{
    NODE *fini = nargs >= 3 ? force_string(POP_SCALAR()) : nullptr;
    NODE *init = nargs >= 2 ? force_string(POP_SCALAR()) : nullptr;
    NODE *obj = force_string(POP_SCALAR());

    NODE *result = nullptr;
    SRCFILE *s = add_srcfile(SOURCE_EXTLIB, obj->stptr, srcfiles, nullptr, nullptr);
    if (s != nullptr)
        result = load_old_ext(s, init != nullptr ? init->stptr : nullptr,
                              fini != nullptr ? fini->stptr : nullptr, obj);

    DEREF(obj);
    DEREF(init);
    DEREF(fini);
    return result != nullptr ? result : dupnode(Nnull_string);
}

bool make_builtin(const api_ext_func *func)
{
    const char *name = func->name;
    if (name == nullptr || *name == '\0')
        r_fatal(_("make_builtin: missing function name"));
    if (!is_letter(static_cast<unsigned char>(*name)))
        return false;
    for (const char *sp = name + 1; *sp != '\0'; sp++) {
        if (!is_identifier_char(static_cast<unsigned char>(*sp)))
            return false;
    }

    if (NODE *f = lookup(name); f != nullptr) {
        if (f->type == Node_func)
            r_fatal(_("make_builtin: can't redefine function `%s'"), name);
        if (f->type == Node_ext_func) {
            if (do_lint())
                lintfunc(_("make_builtin: function `%s' already defined"), name);
            return false;
        }
        r_fatal(_("make_builtin: function name `%s' previously defined"), name);
    } else if (check_special(name) >= 0) {
        r_fatal(_("make_builtin: can't use vorn built-in `%s' as function name"), name);
    }

    const auto count = static_cast<int32_t>(func->num_expected_args);
    if (count < 0)
        r_fatal(_("make_builtin: negative argument count for function `%s'"), name);

    // The interpreter calls every native function through one operand type.
    auto native = reinterpret_cast<builtin_t>(reinterpret_cast<Func_ptr>(func->function));
    (void) install_extension_function(name, native, count, Node_ext_func);
    track_ext_func(name);
    return true;
}

void make_old_builtin(const char *name, NODE *(*func)(int nargs), int count)
{
    if (name == nullptr || *name == '\0')
        r_fatal(_("extension: missing function name"));
    const auto first = static_cast<unsigned char>(*name);
    if (first != '_' && isalpha(first) == 0)
        r_fatal(_("extension: illegal character `%c' in function name `%s'"), *name, name);
    for (const char *sp = name + 1; *sp != '\0'; sp++) {
        if (!is_identifier_char(static_cast<unsigned char>(*sp)))
            r_fatal(_("extension: illegal character `%c' in function name `%s'"), *sp, name);
    }

    if (NODE *f = lookup(name); f != nullptr) {
        if (f->type == Node_func)
            r_fatal(_("extension: can't redefine function `%s'"), name);
        if (f->type == Node_ext_func) {
            if (do_lint())
                lintfunc(_("extension: function `%s' already defined"), name);
            return;
        }
        r_fatal(_("extension: function name `%s' previously defined"), name);
    } else if (check_special(name) >= 0) {
        r_fatal(_("extension: can't use vorn built-in `%s' as function name"), name);
    }

    if (count < 0)
        r_fatal(_("make_builtin: negative argument count for function `%s'"), name);
    (void) install_extension_function(name, func, count, Node_old_ext_func);
}

NODE *get_argument(int i)
{
    INSTRUCTION *pc = current_extension_call();
    if (pc == nullptr || i < 0)
        return nullptr;
    const long pcount = arg_count(pc);
    if (i >= pcount || i >= arg_limit(pc))
        return nullptr;

    // The arguments lie below the marker in source order, the last one
    // directly below it.
    NODE *t = stack_ptr[i - pcount];
    if (is_slot_entry(t))
        return nullptr;
    if (t->type == Node_param_list)
        t = frame_ptr->stack[t->param_index];

    switch (t->type) {
    case Node_array_ref:
        if (t->ref_target->type == Node_var) {
            // What it referred to became a scalar: so does the local.
            t->type = Node_var;
            t->var_value = dupnode(Nnull_string);
            return Nnull_string;
        }
        return t->ref_target;
    case Node_var:
        return Nnull_string;
    default:
        return t;
    }
}

NODE *get_actual_argument(int i, bool optional, bool want_array)
{
    INSTRUCTION *pc = current_extension_call();
    if (pc == nullptr)
        return nullptr;
    const char *fname = func_name(pc);
    const long pcount = arg_limit(pc);

    NODE *t = get_argument(i);
    if (t == nullptr) {
        if (i >= pcount)
            r_fatal(_("function `%s' defined to take no more than %d argument(s)"), fname,
                    static_cast<int>(pcount));
        if (!optional)
            r_fatal(_("function `%s': missing argument #%d"), fname, i + 1);
        return nullptr;
    }

    if (t->type == Node_var_new) {
        if (want_array)
            return force_array(t, false);
        t->type = Node_var;
        t->var_value = dupnode(Nnull_string);
        return t->var_value;
    }

    if (want_array) {
        if (t->type != Node_var_array)
            r_fatal(_("function `%s': argument #%d: attempt to use scalar as an array"), fname,
                    i + 1);
    } else if (t->type != Node_val) {
        r_fatal(_("function `%s': argument #%d: attempt to use array as a scalar"), fname, i + 1);
    }
    return t;
}

NODE *old_ext_make_number(double number)
{
    return make_number(number);
}

NODE *old_ext_make_string(const char *text, size_t len)
{
    return make_string(text != nullptr ? text : "", text != nullptr ? len : 0);
}

double old_ext_number(NODE *value)
{
    if (value == nullptr || value->type != Node_val)
        return 0;
    return force_number(value)->numval;
}

const char *old_ext_string(NODE *value, size_t *len)
{
    if (value == nullptr || value->type != Node_val) {
        if (len != nullptr)
            *len = 0;
        return "";
    }
    value = force_string(value);
    if (len != nullptr)
        *len = value->stlen;
    return value->stptr;
}

void close_extensions()
{
    if (srcfiles == nullptr)
        return;
    for (SRCFILE *s = srcfiles->next; s != srcfiles; s = s->next) {
        if (s->stype != SOURCE_EXTLIB || s->unload_func == nullptr)
            continue;
        // Cleared first: the entry runs once, even when it ends the run.
        void (*unload)() = s->unload_func;
        s->unload_func = nullptr;
        unload();
    }
}
