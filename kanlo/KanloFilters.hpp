// The module's data filters: the stream decoders and row predictors of the
// imaging library on Lua strings ("zlibDecode", "zlibEncode", "ccittDecode",
// "lzwDecode", "predictPNG", "unpredictPNG").
//
// Each call takes strings and returns new ones; the input is never changed
// and nothing is kept between calls. A decoder that fails returns no values
// (or a short bitmap) and raises no script error; arguments of the wrong
// type raise the binding layer's argument error.

#ifndef ONDREL_KANLO_KANLO_FILTERS_HPP
#define ONDREL_KANLO_KANLO_FILTERS_HPP

#include "lua.h"

// Registers the six functions into the module table "Kanlo".
void exportKanloFilters(lua_State* L);

#endif
