// The built-in modules and codecs of the standalone interpreter.

#include "kanlo/StandaloneHost.hpp"

#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/renderer/OffscreenRenderer.hpp"
#include "scripting/BuiltinModules.hpp"
#include "scripting/CryptoModule.hpp"
#include "scripting/PosixModule.hpp"

void lua_openhost(lua_State* L)
{
    registerAllCodecs();
    // In the program's order of the built-in modules.
    registerKanloModule();
    registerCryptoModule();
    registerPosixModule();
    installBuiltinLoader(L);
    // Shell scripts get windows, timers and callbacks without a screen. The
    // renderer is never deleted: it must outlive every state that used it.
    static platform::OffscreenRenderer* const standIn = new platform::OffscreenRenderer;
    Renderer* none = nullptr;
    parent_renderer.compare_exchange_strong(none, standIn);
}
