// io_ext: input parsers, output wrappers and two-way processors.
//
// Extensions register them through the interface record; every new input,
// output file and coprocess is offered to them here.  Two registrants that
// both claim the same one stop the run; one that claims it and then fails
// to take it over only warns, and the caller goes on as if none had.  The
// default output functions a wrapper may replace are the redirection
// code's (init_output_wrapper).
#include "awk.h"

namespace {

// One registry: the extension's records, linked in registration order.
template <typename Record>
struct Registry {
    Record *head = nullptr;
    Record *tail = nullptr;

    void append(Record *r)
    {
        r->next = nullptr;
        if (head == nullptr)
            head = r;
        else
            tail->next = r;
        tail = r;
    }

    // The one record that claims the object, or NULL; a second claimant is
    // fatal with `conflict`, naming the later one first.
    template <typename Claims>
    Record *taker(Claims claims, const char *conflict) const
    {
        Record *found = nullptr;
        for (Record *r = head; r != nullptr; r = r->next) {
            if (!claims(r))
                continue;
            if (found != nullptr)
                r_fatal(conflict, r->name, found->name);
            found = r;
        }
        return found;
    }
};

Registry<api_input_parser> input_parsers;
Registry<api_output_wrapper> output_wrappers;
Registry<api_two_way_processor> two_way_processors;

// Used when a taken-over input has no descriptor whose size could be asked.
constexpr size_t taken_input_bufsize = 8192;

// An input that an extension took over is valid.  When the extension left
// the reading to the built-in scanners on an input that never got a read
// buffer (it could not be opened, or was a directory), the buffer is
// made now.
void complete_takeover(IOBUF *iop)
{
    iop->valid = true;
    iop->errcode = 0;
    if (iop->get_record != nullptr || iop->buf != nullptr)
        return;
    iop->readsize = iop->fd != -1 ? optimal_bufsize(iop->fd, &iop->stat_buf) : taken_input_bufsize;
    iop->size = iop->readsize + 2;
    iop->buf = static_cast<char *>(emalloc(iop->size, "iop_finish", "iop->buf"));
    iop->off = iop->buf;
    iop->dataend = nullptr;
    iop->end = iop->buf + iop->size;
    iop->scanoff = 0;
    iop->flag |= IOP_AT_START;
}

} // namespace

void register_input_parser(api_input_parser *input_parser)
{
    input_parsers.append(input_parser);
}

void register_output_wrapper(api_output_wrapper *output_wrapper)
{
    output_wrappers.append(output_wrapper);
}

void register_two_way_processor(api_two_way_processor *two_way_processor)
{
    two_way_processors.append(two_way_processor);
}

void find_input_parser(IOBUF *iop)
{
    if (iop->get_record != nullptr)
        return;
    api_input_buf *buf = as_api_input(iop);
    api_input_parser *ip = input_parsers.taker(
        [buf](api_input_parser *p) { return p->can_take_file(buf) != 0; },
        _("input parser `%s' conflicts with previously installed input parser `%s'"));
    if (ip == nullptr)
        return;
    if (ip->take_control_of(buf) == 0) {
        warning(_("input parser `%s' failed to open `%s'"), ip->name, iop->name);
        return;
    }
    complete_takeover(iop);
}

bool find_output_wrapper(api_output_buf *outbuf)
{
    if (outbuf->redirected != 0)
        return false;
    api_output_wrapper *op = output_wrappers.taker(
        [outbuf](api_output_wrapper *w) { return w->can_take_file(outbuf) != 0; },
        _("output wrapper `%s' conflicts with previously installed output wrapper `%s'"));
    if (op == nullptr)
        return false;
    if (op->take_control_of(outbuf) != 0)
        return true;
    warning(_("output wrapper `%s' failed to open `%s'"), op->name, outbuf->name);
    return false;
}

bool find_two_way_processor(const char *name, REDIRECT *rp)
{
    if ((rp->iop != nullptr && rp->iop->fd != -1) || rp->output.fp != nullptr)
        return false;
    api_two_way_processor *tw = two_way_processors.taker(
        [name](api_two_way_processor *p) { return p->can_take_two_way(name) != 0; },
        _("two-way processor `%s' conflicts with previously installed two-way processor `%s'"));
    if (tw == nullptr)
        return false;

    const bool new_input = rp->iop == nullptr;
    if (new_input)
        rp->iop = iop_alloc(-1, name, 0);
    if (tw->take_control_of(name, as_api_input(rp->iop), &rp->output) == 0) {
        warning(_("two way processor `%s' failed to open `%s'"), tw->name, name);
        // The coprocess falls back to a command, which makes its own input.
        if (new_input) {
            (void) iop_close(rp->iop);
            rp->iop = nullptr;
        }
        return false;
    }
    IOBUF *iop = iop_finish(rp->iop);
    // A read side without a descriptor is the processor's own.
    if (!iop->valid && iop->fd == -1 && iop->errcode == 0)
        complete_takeover(iop);
    return true;
}
