// version: the banner that --version prints.
#include "awk.h"

const char *version_string = "Qel Awk " VORN_VERSION;
