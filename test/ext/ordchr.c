/* ordchr: ord(s), the code of the first character of s, and chr(n), the
 * one-character string of code n.  Build it with
 *     cc -shared -fPIC -I<prefix>/include ordchr.c -o ordchr.so
 * and put ordchr.so in a directory of AWKLIBPATH. */
#include <stdlib.h>
#include <vornapi.h>

static const api_record *api;

static api_value *do_ord(int nargs, api_value *result)
{
    api_value s;
    (void) nargs;
    result->val_type = API_NUMBER;
    result->u.number_value = -1;
    if (api->api_get_argument(NULL, 0, API_STRING, &s) && s.u.string_value.len > 0)
        result->u.number_value = (unsigned char) s.u.string_value.str[0];
    return result;
}

static api_value *do_chr(int nargs, api_value *result)
{
    api_value n;
    char *text = malloc(2);
    (void) nargs;
    text[0] = '\0';
    if (api->api_get_argument(NULL, 0, API_NUMBER, &n))
        text[0] = (char) (int) n.u.number_value;
    text[1] = '\0';
    result->val_type = API_STRING;
    result->u.string_value.str = text;
    result->u.string_value.len = text[0] != '\0' ? 1 : 0;
    return result;
}

int dl_load(const api_record *api_p, api_ext_id id)
{
    static const api_ext_func functions[] = { { "ord", do_ord, 1 }, { "chr", do_chr, 1 } };
    (void) id;
    api = api_p;
    return api->api_add_ext_func(NULL, "", &functions[0])
        && api->api_add_ext_func(NULL, "", &functions[1]);
}
