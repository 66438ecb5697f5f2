// The built-in modules and codecs of the standalone interpreter.

#include "kanlo/StandaloneHost.hpp"

#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"
#include "processing/CodecSteps.hpp"
#include "scripting/BuiltinModules.hpp"
#include "scripting/CryptoModule.hpp"
#include "scripting/PosixModule.hpp"

void lua_openhost(lua_State* L)
{
    registerAllCodecs();
    installCodecPixelSteps();
    // In the program's order of the built-in modules.
    registerKanloModule();
    registerCryptoModule();
    registerPosixModule();
    installBuiltinLoader(L);
}
