// regexec.cpp: the matcher's search (being written).
#include "regex_internal.h"

int re_search(regex_t *, const char *, int32_t, int32_t, int32_t, match_registers *) { return -1; }
