// vornmisc: program-wide helpers that every platform shares.
#include "awk.h"

const char *vorn_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void *xmalloc(size_t bytes)
{
    // Never a null pointer, not even for 0 bytes.
    return emalloc(bytes, "xmalloc", "p");
}
