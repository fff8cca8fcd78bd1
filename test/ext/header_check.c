/* The extension header compiles as strict C99 with every warning on, and
 * its records keep their binary layout. */
#include "vornapi.h"

#include <stddef.h>

/* Checks at compile time that the extension header's records keep fixed sizes and member offsets.
   A true condition makes LAYOUT a harmless typedef of char[1]; a false one makes it char[-1],
   which stops the build, and the name in the typedef tells which record moved. */
#define LAYOUT(name, cond) typedef char layout_##name[(cond) ? 1 : -1]

LAYOUT(value, sizeof(api_value) == 24 && offsetof(api_value, u) == 8
       && offsetof(api_value, u.string_value.len) == 16);
LAYOUT(ext_func, sizeof(api_ext_func) == 24 && offsetof(api_ext_func, num_expected_args) == 16);
LAYOUT(element, sizeof(api_element) == 64 && offsetof(api_element, element_flags) == 8
       && offsetof(api_element, index) == 16 && offsetof(api_element, value) == 40);
LAYOUT(flat, offsetof(api_flat_array, count) == 16 && offsetof(api_flat_array, elements) == 24);
/* stat_buf ends the record, so the total is 48 bytes plus whatever the platform's struct stat
   takes. */
LAYOUT(input_buf, offsetof(api_input_buf, fd) == 8 && offsetof(api_input_buf, get_record) == 24
       && offsetof(api_input_buf, close_func) == 40 && offsetof(api_input_buf, stat_buf) == 48
       && sizeof(api_input_buf) == 48 + sizeof(struct stat));
LAYOUT(output_buf, sizeof(api_output_buf) == 72 && offsetof(api_output_buf, redirected) == 24
       && offsetof(api_output_buf, opaque) == 32 && offsetof(api_output_buf, close_func) == 64);
LAYOUT(registrations, sizeof(api_input_parser) == 32 && sizeof(api_output_wrapper) == 32
       && sizeof(api_two_way_processor) == 32 && offsetof(api_two_way_processor, next) == 24);
LAYOUT(record, sizeof(api_record) == 256 && offsetof(api_record, option_flags) == 8
       && offsetof(api_record, api_add_ext_func) == 32
       && offsetof(api_record, api_release_flattened_array) == 248);

/* A separate prototype keeps missing-prototype warnings away from this external function. */
int header_check(void);

int header_check(void)
{
    return API_MAJOR_VERSION;
}
