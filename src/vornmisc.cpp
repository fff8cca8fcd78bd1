// vornmisc: program-wide helpers that every platform shares.
#include "awk.h"

const char *vorn_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void *xmalloc(size_t bytes)
{
    // malloc(0) may return NULL; callers are promised a pointer.
    void *p = malloc(bytes != 0 ? bytes : 1);
    if (p == nullptr)
        fatal_nomem("xmalloc", "p", bytes);
    return p;
}
