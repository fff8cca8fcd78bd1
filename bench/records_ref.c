/* records_ref: the record-loop benchmarks done by hand in C, the yardstick
 * bench/records.sh times vorn against.
 *
 *   records_ref gen N          writes N lines of generated input
 *   records_ref sum3  < input  the sum of the third fields    { s += $3 } END { print s }
 *   records_ref print12 < in   the first two fields           { print $1, $2 }
 *   records_ref print < input  every line                     { print }
 *   records_ref wc < input     lines, words, characters       { w += NF; c += length($0) + 1 }
 *                                                             END { print NR, w, c }
 *
 * Input is read with fread into a 64 KiB buffer and cut into lines and
 * blank-separated fields by hand, in the C locale, as a careful C
 * programmer would write each task; output goes through stdio's default
 * buffering, as vorn's does.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { BUFSIZE = 64 * 1024 };

typedef void (*line_fn)(const char *line, size_t len);

static int is_sep(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

/* Calls `fn` for every line of standard input, without its newline. */
static void for_each_line(line_fn fn)
{
    static char buf[BUFSIZE];
    char *carry = NULL;         /* a line that crossed a buffer boundary */
    size_t carry_len = 0;
    size_t carry_cap = 0;
    size_t n;

    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) {
        const char *p = buf;
        const char *end = buf + n;
        const char *nl;
        while ((nl = memchr(p, '\n', (size_t) (end - p))) != NULL) {
            if (carry_len > 0) {
                size_t piece = (size_t) (nl - p);
                if (carry_len + piece > carry_cap) {
                    carry_cap = (carry_len + piece) * 2;
                    carry = realloc(carry, carry_cap);
                }
                memcpy(carry + carry_len, p, piece);
                fn(carry, carry_len + piece);
                carry_len = 0;
            } else {
                fn(p, (size_t) (nl - p));
            }
            p = nl + 1;
        }
        if (p < end) {
            size_t piece = (size_t) (end - p);
            if (carry_len + piece > carry_cap) {
                carry_cap = (carry_len + piece) * 2;
                carry = realloc(carry, carry_cap);
            }
            memcpy(carry + carry_len, p, piece);
            carry_len += piece;
        }
    }
    if (carry_len > 0)
        fn(carry, carry_len);
    free(carry);
}

/* The start and length of field `want` (from 1), or 0 when there is none. */
static int field(const char *line, size_t len, int want, const char **start, size_t *flen)
{
    const char *p = line;
    const char *end = line + len;
    int nf = 0;
    while (p < end) {
        while (p < end && is_sep(*p))
            p++;
        if (p == end)
            break;
        const char *f = p;
        while (p < end && !is_sep(*p))
            p++;
        if (++nf == want) {
            *start = f;
            *flen = (size_t) (p - f);
            return 1;
        }
    }
    return 0;
}

static double sum;
static long long lines, words, chars;

static void sum3(const char *line, size_t len)
{
    const char *f;
    size_t flen;
    char num[64];
    if (!field(line, len, 3, &f, &flen))
        return;
    if (flen >= sizeof num)
        flen = sizeof num - 1;
    memcpy(num, f, flen);
    num[flen] = '\0';
    sum += strtod(num, NULL);
}

static void print12(const char *line, size_t len)
{
    const char *f1 = "", *f2 = "";
    size_t l1 = 0, l2 = 0;
    (void) field(line, len, 1, &f1, &l1);
    (void) field(line, len, 2, &f2, &l2);
    fwrite(f1, 1, l1, stdout);
    putchar(' ');
    fwrite(f2, 1, l2, stdout);
    putchar('\n');
}

static void print_line(const char *line, size_t len)
{
    fwrite(line, 1, len, stdout);
    putchar('\n');
}

static void count(const char *line, size_t len)
{
    const char *p = line;
    const char *end = line + len;
    lines++;
    chars += (long long) len + 1;
    while (p < end) {
        while (p < end && is_sep(*p))
            p++;
        if (p == end)
            break;
        words++;
        while (p < end && !is_sep(*p))
            p++;
    }
}

static void generate(long n)
{
    static const char *const words_list[] = { "alpha", "beta", "gamma", "delta", "epsilon" };
    for (long i = 0; i < n; i++) {
        printf("%s%ld %s %ld %ld.%02ld", words_list[i % 5], i, words_list[(i / 5) % 5], i % 1000,
               i % 97, i % 100);
        for (long w = 0; w < i % 7; w++)
            printf(" %s", words_list[(i + w) % 5]);
        putchar('\n');
    }
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "gen") == 0) {
        generate(atol(argv[2]));
    } else if (argc == 2 && strcmp(argv[1], "sum3") == 0) {
        for_each_line(sum3);
        printf("%.0f\n", sum);
    } else if (argc == 2 && strcmp(argv[1], "print12") == 0) {
        for_each_line(print12);
    } else if (argc == 2 && strcmp(argv[1], "print") == 0) {
        for_each_line(print_line);
    } else if (argc == 2 && strcmp(argv[1], "wc") == 0) {
        for_each_line(count);
        printf("%lld %lld %lld\n", lines, words, chars);
    } else {
        fprintf(stderr, "usage: records_ref gen N | sum3 | print12 | print | wc\n");
        return 2;
    }
    return 0;
}
