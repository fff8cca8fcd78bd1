// random: the program's own pseudo-random generator.
//
// rand() must give the same sequence for the same seed on every platform, so
// the generator is carried here instead of taken from the C library: the
// additive-feedback generator of BSD random(3), seeded through the
// Park-Miller minimal-standard step.  The state is process-wide.
//
// A state array is a header word followed by the state words.  While an
// array is not current its header records how to resume it: 5 * rear index
// + type (just the type for type 0).
#include "awk.h"

namespace {

constexpr int MAX_TYPES = 5;

// Indexed by type: the number of state words used, and the distance from the
// rear to the front position.
constexpr int degrees[MAX_TYPES] = { 0, 7, 15, 31, 63 };
constexpr int separations[MAX_TYPES] = { 0, 3, 1, 3, 1 };

// The smallest state size, in bytes, of each type.
constexpr long type_breaks[MAX_TYPES] = { 8, 32, 64, 128, 256 };

// Values drawn and discarded after seeding a type-0 state.
constexpr int type0_shuffles = 50;

// The state in effect before any initstate: type 3, the published initial
// table.  Never drawn from by the program (rand and srand install their own
// state first), but kept so the generator is complete on its own.
uint32_t initial_table[degrees[3] + 1] = {
    3,
    0x991539b1, 0x16a5bce3, 0x6774a4cd, 0x3e01511e, 0x4e508aaa, 0x61048c05,
    0xf5500617, 0x846b7115, 0x6a19892c, 0x896a97af, 0xdb48f936, 0x14898454,
    0x37ffd106, 0xb58bff9c, 0x59e17104, 0xcf918a49, 0x09378c83, 0x52c7a471,
    0x8d293ea9, 0x1f4fc301, 0xc3db71be, 0x39b44e1c, 0xf8a44ef9, 0x4c8b80b1,
    0x19edc328, 0x87bf4bdd, 0xc9b240e5, 0xe9ee4b1b, 0x4382aee7, 0x535b6b41,
    0xf3bec5da,
};

struct Generator {
    uint32_t *state;             // the state words; state[-1] is the header
    int type;
    int degree;
    int separation;
    int front;                   // indexes into state
    int rear;
    int end;                     // one past the last word used
};

Generator gen = { initial_table + 1, 3, degrees[3], separations[3], separations[3], 0, degrees[3] };

// What the current array's header must hold while another array is current.
uint32_t resume_word()
{
    if (gen.type == 0)
        return 0;
    return static_cast<uint32_t>(MAX_TYPES * gen.rear + gen.type);
}

void select_type(int type)
{
    gen.type = type;
    gen.degree = degrees[type];
    gen.separation = separations[type];
}

} // namespace

int32_t good_rand(int32_t x)
{
    // Schrage's method keeps 16807 * x mod (2^31 - 1) within 32 bits.
    if (x == 0)
        x = 123459876;
    const int32_t hi = x / 127773;
    const int32_t lo = x % 127773;
    int32_t next = 16807 * lo - 2836 * hi;
    if (next < 0)
        next += 0x7fffffff;
    return next;
}

uint32_t vorn_random()
{
    if (gen.type == 0) {
        uint32_t r = static_cast<uint32_t>(good_rand(static_cast<int32_t>(gen.state[0]))) & 0x7fffffff;
        gen.state[0] = r;
        return r;
    }

    gen.state[gen.front] += gen.state[gen.rear];     // wraps modulo 2^32
    const uint32_t r = gen.state[gen.front] >> 1;
    if (++gen.front >= gen.end) {
        gen.front = 0;
        ++gen.rear;
    } else if (++gen.rear >= gen.end) {
        gen.rear = 0;
    }
    return r;
}

void vorn_srandom(uint32_t seed)
{
    gen.state[0] = seed;
    int discard = type0_shuffles;
    if (gen.type != 0) {
        for (int i = 1; i < gen.degree; i++)
            gen.state[i] = static_cast<uint32_t>(good_rand(static_cast<int32_t>(gen.state[i - 1])));
        gen.front = gen.separation;
        gen.rear = 0;
        discard = 10 * gen.degree;
    }
    for (int i = 0; i < discard; i++)
        (void)vorn_random();
}

uint32_t *vorn_initstate(uint32_t seed, uint32_t *array, long size)
{
    uint32_t *previous = gen.state - 1;
    *previous = resume_word();

    if (size < type_breaks[0]) {
        fprintf(stderr, "random: not enough state (%ld bytes); ignored.\n", size);
        return nullptr;
    }
    int type = MAX_TYPES - 1;
    while (size < type_breaks[type])
        type--;
    select_type(type);

    gen.state = array + 1;
    gen.end = gen.degree;
    vorn_srandom(seed);
    array[0] = resume_word();
    return previous;
}

uint32_t *vorn_setstate(uint32_t *array)
{
    uint32_t *previous = gen.state - 1;
    *previous = resume_word();

    // The modulo keeps the type in range, so a corrupted header cannot name
    // a type that does not exist.
    select_type(static_cast<int>(array[0] % MAX_TYPES));
    const uint32_t rear = array[0] / MAX_TYPES;
    gen.state = array + 1;
    if (gen.type != 0) {
        gen.rear = static_cast<int>(rear % static_cast<uint32_t>(gen.degree));
        gen.front = (gen.rear + gen.separation) % gen.degree;
    }
    gen.end = gen.degree;
    return previous;
}
