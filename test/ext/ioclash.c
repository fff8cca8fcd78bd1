/* ioclash: two input parsers that both take every input. */
#include "vornapi.h"

/* Registers two input parsers that share both callbacks, so each claims any input offered and only
   their names tell them apart. */
static int take_all(const api_input_buf *iobuf)
{
    (void) iobuf;
    return 1;
}

static int take_control(api_input_buf *iobuf)
{
    (void) iobuf;
    return 1;
}

/* Static because registration receives this address. */
static api_input_parser first = { "first", take_all, take_control, NULL };
static api_input_parser second = { "second", take_all, take_control, NULL };

int dl_load(const api_record *api, api_ext_id id)
{
    (void) id;
    api->api_register_input_parser(NULL, &first);
    api->api_register_input_parser(NULL, &second);
    return 1;
}
