// Fuzz target: record input and field splitting.
//
// Input: an option byte (locale C or C.UTF-8, traditional or POSIX mode,
// IGNORECASE, and which of FS, FIELDWIDTHS and FPAT is assigned last),
// length-prefixed values of RS and of that separator variable, then the
// bytes to read.  The bytes are read through an injected reader with the
// records scanned by get_a_record, under several read sizes (one byte per
// read up to everything at once) and buffer sizes (a one-byte buffer up
// to a large one).  Every way must give the same records, the same
// terminators (RT) and the same fields: the reference splits each record
// whole at once (as reading NF does), the others ask for one field after
// the other (as $1, $2, ... do).
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int OPT_UTF8 = 0x01;
constexpr int OPT_TRADITIONAL = 0x02;
constexpr int OPT_POSIX = 0x04;
constexpr int OPT_IGNORECASE = 0x08;
constexpr int OPT_SEPARATOR_SHIFT = 4;       // two bits: FS, FIELDWIDTHS, FPAT
constexpr size_t INPUT_LIMIT = 8192;

// How the input arrives: at most `chunk` bytes per read into a buffer of
// `bufsize` bytes (0: the size the input code chooses).
struct Reading {
    size_t chunk;
    size_t bufsize;
};

constexpr Reading reference_reading = { SIZE_MAX, 0 };
constexpr Reading other_readings[] = {
    { 1, 1 }, { 1, 0 }, { 5, 3 }, { SIZE_MAX, 2 }, { 7, 17 }, { 64, 64 },
};

struct Feed {
    const std::string *bytes = nullptr;
    size_t pos = 0;
    size_t chunk = 1;
};
Feed feed;

ssize_t feed_read(int, void *buf, size_t count)
{
    const size_t left = feed.bytes->size() - feed.pos;
    const size_t n = std::min({ count, feed.chunk, left });
    memcpy(buf, feed.bytes->data() + feed.pos, n);
    feed.pos += n;
    return static_cast<ssize_t>(n);
}

struct Record {
    std::string text;
    std::string rt;
    std::vector<std::string> fields;
    bool operator==(const Record &) const = default;
};

std::string show(const std::vector<Record> &records)
{
    std::string out;
    for (const Record &r : records) {
        out += "  record " + quoted(r.text) + " RT " + quoted(r.rt) + " fields";
        for (const std::string &f : r.fields)
            out += " " + quoted(f);
        out += "\n";
    }
    return out;
}

// An input buffer over the null device, read through `feed`; a chosen
// buffer size replaces the one the input code picked.
IOBUF *open_feed(const Reading &how)
{
    const int fd = open("/dev/null", O_RDONLY);
    IOBUF *iop = iop_finish(iop_alloc(fd, "fuzz", 0));
    iop->read_func = feed_read;
    if (how.bufsize != 0) {
        free(iop->buf);
        iop->readsize = how.bufsize;
        iop->size = how.bufsize + 2;
        iop->buf = static_cast<char *>(emalloc(iop->size, "open_feed", "buf"));
        iop->off = iop->buf;
        iop->end = iop->buf + iop->size;
        iop->dataend = nullptr;
    }
    return iop;
}

std::vector<std::string> fields_whole()
{
    (void) get_field(UNLIMITED - 1, nullptr);
    std::vector<std::string> fields;
    for (long i = 1; i <= NF; i++)
        fields.push_back(text_of(*get_field(i, nullptr)));
    return fields;
}

std::vector<std::string> fields_one_by_one(size_t record_len)
{
    std::vector<std::string> fields;
    for (long i = 1;; i++) {
        // A field past the last one is the shared empty field.
        NODE *f = *get_field(i, nullptr);
        if (f == Null_field)
            break;
        // No splitter makes more fields than a byte each and one more, or
        // than the widths of FIELDWIDTHS (a short value has few).
        if (static_cast<size_t>(i) > record_len + 1 + sizeof(long) * 8)
            fuzz_fail("fields go on past the end of the record", std::to_string(i) + " fields");
        fields.push_back(text_of(f));
    }
    // The count as reading NF learns it.
    (void) get_field(UNLIMITED - 1, nullptr);
    if (NF != static_cast<long>(fields.size()))
        fuzz_fail("NF is not the number of fields found one by one",
                  "NF " + std::to_string(NF) + ", found " + std::to_string(fields.size()));
    return fields;
}

std::vector<Record> read_all(const std::string &bytes, const Reading &how, bool whole)
{
    feed = Feed{ &bytes, 0, how.chunk };
    IOBUF *iop = open_feed(how);
    std::vector<Record> records;
    for (;;) {
        int err = 0;
        char *start = nullptr;
        const int len = get_a_record(&start, iop, &err, nullptr);
        if (len == -1)
            break;
        if (err != 0)
            fuzz_fail("an error came with a record", strerror(err));
        Record r{ std::string(start != nullptr ? start : "", static_cast<size_t>(len)),
                  text_of(RT_node->var_value), {} };
        set_record(start != nullptr ? start : "", len);
        r.fields = whole ? fields_whole() : fields_one_by_one(r.text.size());
        records.push_back(std::move(r));
        if (records.size() > bytes.size() + 1)
            fuzz_fail("more records than bytes", show(records));
    }
    (void) iop_close(iop);
    return records;
}

void assign(NODE *var, const std::string &text)
{
    unref(var->var_value);
    var->var_value = make_string(text.data(), text.size());
}

void assign_number(NODE *var, double value)
{
    unref(var->var_value);
    var->var_value = make_number(value);
}

// The settings a run starts with.
void restore_defaults()
{
    try {
        // An empty record first: each hook splits the rest of the current
        // one.  Then the values: each hook may run the others' (IGNORECASE's
        // runs RS's, which runs FS's).
        unref(fields_arr[0]);
        fields_arr[0] = dupnode(Nnull_string);
        reset_record();
        assign(FS_node, " ");
        assign(RS_node, "\n");
        assign(FPAT_node, "[^[:space:]]+");
        assign_number(IGNORECASE_node, 0);
        set_IGNORECASE();
        set_RS();
        // FPAT's splitter is installed once more with the default text,
        // then FS takes the splitting back.
        set_FPAT();
        set_FS();
    } catch (const FatalError &) {
        fuzz_fail("the default separators cannot be set again", "");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    FuzzReader in(data, size);
    const int options = in.byte();
    const std::string rs = in.piece(8);
    const std::string sep = in.piece(24);
    const std::string bytes = in.rest();
    if (bytes.size() > INPUT_LIMIT)
        return 0;

    int flags = 0;
    if ((options & OPT_TRADITIONAL) != 0)
        flags |= DO_TRADITIONAL;
    if ((options & OPT_POSIX) != 0)
        flags |= DO_POSIX | DO_TRADITIONAL;
    fuzz_set_flags(flags);
    fuzz_set_locale((options & OPT_UTF8) != 0 ? "C.UTF-8" : "C");

    bool usable = true;
    try {
        if ((options & OPT_IGNORECASE) != 0) {
            assign_number(IGNORECASE_node, 1);
            set_IGNORECASE();
        }
        assign(RS_node, rs);
        set_RS();
        switch ((options >> OPT_SEPARATOR_SHIFT) & 3) {
        case 1:
            assign(FIELDWIDTHS_node, sep);
            set_FIELDWIDTHS();
            break;
        case 2:
            assign(FPAT_node, sep);
            set_FPAT();
            break;
        default:
            assign(FS_node, sep);
            set_FS();
            break;
        }
    } catch (const FatalError &) {
        usable = false;         // a separator that does not compile
    }

    if (usable) {
        const std::vector<Record> expected = read_all(bytes, reference_reading, true);
        for (const Reading &how : other_readings) {
            const std::vector<Record> got = read_all(bytes, how, false);
            if (got != expected)
                fuzz_fail("the records depend on how the input is read",
                          "RS " + quoted(rs) + ", separator " + quoted(sep) + ", options "
                              + std::to_string(options) + ", " + std::to_string(how.chunk)
                              + " bytes per read, buffer " + std::to_string(how.bufsize)
                              + "\nread at once:\n" + show(expected) + "read otherwise:\n" + show(got));
        }
    }

    restore_defaults();
    fuzz_set_locale("C");
    fuzz_set_flags(0);
    return 0;
}
