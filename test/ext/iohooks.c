/* iohooks: a test extension that takes over I/O.
 *
 * - input parser "semicolon": files named *.rec are read whole and split
 *   at ';' (RT is ";", the last record has none); a directory operand
 *   gives one record naming it; *.bad files are claimed but not taken.
 * - output wrapper "upper": output files named *.up are written in upper
 *   case; *.nope files are claimed but not taken.
 * - two-way processor "rev": coprocesses named rev:* answer each line
 *   written to them with the line reversed; a name holding "#rev-fail" is
 *   claimed but not taken.
 */
#include "vornapi.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Gives the interpreter three sets of I/O callbacks, which dl_load registers. A can-take function
   claims an input or output by its name or file status; the matching take function then either
   refuses with 0 or fills the buffer record with its own functions and state. State travels in the
   opaque pointer: the whole text for input, nothing for upper-case output, and one reverser shared
   by both directions of a coprocess, freed when the second side closes. */
static const api_record *api;

static int ends_with(const char *name, const char *suffix)
{
    size_t n = strlen(name), s = strlen(suffix);
    /* The length test comes first: without it, name + n - s would point before a name shorter than
       the suffix. */
    return n >= s && strcmp(name + n - s, suffix) == 0;
}

/* ---- input parser ---- */

struct records {
    char *data;
    size_t len;
    size_t pos;
};

/* Records point straight into r->data, with no copy. For "a;b" the first call returns length 1
   with RT at the semicolon and sets pos to 2; the second returns 1 with no RT and sets pos to 3;
   the third returns -1. Text ending in ';' yields no empty record after it. */
static int semicolon_get_record(char **out, api_input_buf *iobuf, int *errcode,
                                char **rt_start, size_t *rt_len)
{
    struct records *r = iobuf->opaque;
    char *start, *semi;
    (void) errcode;
    if (r->pos >= r->len)
        return -1;
    start = r->data + r->pos;
    semi = memchr(start, ';', r->len - r->pos);
    *out = start;
    if (semi == NULL) {
        r->pos = r->len;
        *rt_start = NULL;
        *rt_len = 0;
        return (int) (r->data + r->len - start);
    }
    r->pos = (size_t) (semi - r->data) + 1;
    *rt_start = semi;
    *rt_len = 1;
    return (int) (semi - start);
}

static void semicolon_close(api_input_buf *iobuf)
{
    struct records *r = iobuf->opaque;
    free(r->data);
    free(r);
    iobuf->opaque = NULL;
}

static int semicolon_can_take(const api_input_buf *iobuf)
{
    if (ends_with(iobuf->name, ".rec") || ends_with(iobuf->name, ".bad"))
        return 1;
    return iobuf->fd != -1 && S_ISDIR(iobuf->stat_buf.st_mode);
}

static int semicolon_take(api_input_buf *iobuf)
{
    struct records *r;
    if (ends_with(iobuf->name, ".bad"))
        return 0;
    r = calloc(1, sizeof *r);
    if (S_ISDIR(iobuf->stat_buf.st_mode)) {
        /* Four more bytes for "dir "; the terminating zero gets room in malloc but is not counted
           in len. */
        r->len = strlen(iobuf->name) + 4;
        r->data = malloc(r->len + 1);
        snprintf(r->data, r->len + 1, "dir %s", iobuf->name);
    } else {
        size_t cap = 64;
        ssize_t n;
        r->data = malloc(cap);
        /* The buffer doubles as soon as it is full (64, 128, ...), so read is never asked for 0
           bytes; that would return 0 and look like end of file. */
        while ((n = read(iobuf->fd, r->data + r->len, cap - r->len)) > 0) {
            r->len += (size_t) n;
            if (r->len == cap)
                r->data = realloc(r->data, cap *= 2);
        }
    }
    iobuf->opaque = r;
    iobuf->get_record = semicolon_get_record;
    iobuf->close_func = semicolon_close;
    return 1;
}

static api_input_parser semicolon = { "semicolon", semicolon_can_take, semicolon_take, NULL };

/* ---- output wrapper ---- */

static size_t upper_write(const void *buf, size_t size, size_t count, FILE *fp, void *opaque)
{
    const char *p = buf;
    size_t i, n = size * count;
    (void) opaque;
    for (i = 0; i < n; i++)
        putc(toupper((unsigned char) p[i]), fp);
    return count;
}

static int upper_can_take(const api_output_buf *outbuf)
{
    return ends_with(outbuf->name, ".up") || ends_with(outbuf->name, ".nope");
}

static int upper_take(api_output_buf *outbuf)
{
    if (ends_with(outbuf->name, ".nope") || outbuf->fp == NULL)
        return 0;
    outbuf->write_func = upper_write;
    outbuf->redirected = 1;
    return 1;
}

static api_output_wrapper upper = { "upper", upper_can_take, upper_take, NULL };

/* ---- two-way processor ---- */

struct reverser {
    char *pending;      /* written, not yet read back */
    size_t len;
    char *line;         /* the record handed out last */
    int open_sides;
};

/* Each side's close calls this once, in either order; open_sides goes from 2 to 1 to 0, and the
   second call frees everything. */
static void reverser_release(struct reverser *r)
{
    if (--r->open_sides > 0)
        return;
    free(r->pending);
    free(r->line);
    free(r);
}

static size_t rev_write(const void *buf, size_t size, size_t count, FILE *fp, void *opaque)
{
    struct reverser *r = opaque;
    size_t n = size * count;
    (void) fp;
    r->pending = realloc(r->pending, r->len + n);
    /* Bytes are appended, so a line written in pieces is joined again, provided no read falls in
       between. */
    memcpy(r->pending + r->len, buf, n);
    r->len += n;
    return count;
}

static int rev_flush(FILE *fp, void *opaque)
{
    (void) fp;
    (void) opaque;
    return 0;
}

static int rev_error(FILE *fp, void *opaque)
{
    (void) fp;
    (void) opaque;
    return 0;
}

static int rev_close(FILE *fp, void *opaque)
{
    reverser_release(opaque);
    return fclose(fp);
}

/* For pending "abc\n", n is 3 and line becomes "cba\n"; n then grows to 4 so that memmove also
   drops the newline. The length returned is 3 and RT is the newline in line. Without a newline,
   all that is pending makes one record with an empty RT. */
static int rev_get_record(char **out, api_input_buf *iobuf, int *errcode, char **rt_start,
                          size_t *rt_len)
{
    struct reverser *r = iobuf->opaque;
    char *nl;
    size_t n, i;
    (void) errcode;
    if (r->len == 0)
        return -1;
    nl = memchr(r->pending, '\n', r->len);
    n = nl != NULL ? (size_t) (nl - r->pending) : r->len;
    /* The previous record has to last until here, because the caller was given a pointer into it. */
    free(r->line);
    r->line = malloc(n + 2);
    for (i = 0; i < n; i++)
        r->line[i] = r->pending[n - 1 - i];
    r->line[n] = '\n';
    if (nl != NULL)
        n++;
    memmove(r->pending, r->pending + n, r->len - n);
    r->len -= n;
    *out = r->line;
    *rt_start = r->line + (nl != NULL ? n - 1 : n);
    *rt_len = nl != NULL ? 1 : 0;
    return (int) (nl != NULL ? n - 1 : n);
}

static void rev_close_input(api_input_buf *iobuf)
{
    reverser_release(iobuf->opaque);
    iobuf->opaque = NULL;
}

static int rev_can_take(const char *name)
{
    return strncmp(name, "rev:", 4) == 0 || strstr(name, "#rev-fail") != NULL;
}

static int rev_take(const char *name, api_input_buf *inbuf, api_output_buf *outbuf)
{
    struct reverser *r;
    if (strstr(name, "#rev-fail") != NULL)
        return 0;
    r = calloc(1, sizeof *r);
    r->open_sides = 2;
    /* Both buffers get the same reverser, so what rev_write queues is what rev_get_record takes. */
    inbuf->opaque = r;
    inbuf->get_record = rev_get_record;
    inbuf->close_func = rev_close_input;
    /* The stream is never written through stdio; it only has to exist. */
    outbuf->fp = fopen("/dev/null", "w");
    outbuf->opaque = r;
    outbuf->write_func = rev_write;
    outbuf->flush_func = rev_flush;
    outbuf->error_func = rev_error;
    outbuf->close_func = rev_close;
    outbuf->redirected = 1;
    return 1;
}

static api_two_way_processor rev = { "rev", rev_can_take, rev_take, NULL };

int dl_load(const api_record *api_p, api_ext_id id)
{
    (void) id;
    api = api_p;
    api->api_register_input_parser(NULL, &semicolon);
    api->api_register_output_wrapper(NULL, &upper);
    api->api_register_two_way_processor(NULL, &rev);
    return 1;
}
