// The Lua state the page script "PDF.vxr" runs in, shared by page import and
// by appending to an existing file.

#ifndef ONDREL_PDF_PAGE_SCRIPT_HPP
#define ONDREL_PDF_PAGE_SCRIPT_HPP

#include "lua.h"

#include <memory>

struct StateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};
using ScriptState = std::unique_ptr<lua_State, StateCloser>;

// A state with the standard libraries, the built-in modules found first by
// require, the page script and the class "istream". A script that fails to
// load is reported on stderr; its functions are then missing.
ScriptState openPageScript();

#endif
