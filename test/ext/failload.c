/* failload: dl_load defines one function, then reports failure. */
#include "vornapi.h"

static api_value *do_still_here(int nargs, api_value *result)
{
    (void) nargs;
    result->val_type = API_NUMBER;
    result->u.number_value = 7;
    return result;
}

int dl_load(const api_record *api, api_ext_id id)
{
    static const api_ext_func f = { "still_here", do_still_here, 0 };
    (void) id;
    api->api_add_ext_func(NULL, "", &f);
    return 0;
}
