// The Crypto module's SHA-256 over 64 MB, called from Lua, timed beside
// `openssl dgst -sha256` on a file of the same bytes.
//
// Ours hashes a Lua string in memory (the binding copies it once on the way
// in); the peer runs as a program, so its time includes starting and reading
// the file from the page cache. A baseline run of the peer on an empty file
// measures its start-up, and the ratio is printed with and without it.

#include "scripting/BuiltinModules.hpp"
#include "scripting/CryptoModule.hpp"

#include "support/PeerBench.hpp"

#include "lauxlib.h"
#include "lualib.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr size_t kBytes = size_t(64) << 20;

bool writeBytes(const std::string& path, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    uint32_t seed = 1;
    for (size_t done = 0; done < size; done += block.size()) {
        for (char& c : block)
            c = char(nextNoise(seed) >> 24);
        out.write(block.data(), std::streamsize(std::min(block.size(), size - done)));
    }
    return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const ScratchDir scratch;
    const std::string data = scratch.file("data"), empty = scratch.file("empty");
    if (scratch.path().empty() || !writeBytes(data, kBytes) || !writeBytes(empty, 0)) {
        std::fprintf(stderr, "cannot make the test data\n");
        return 1;
    }

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    registerCryptoModule();
    installBuiltinLoader(L);
    lua_pushstring(L, data.c_str());
    lua_setglobal(L, "path");
    if (luaL_dostring(L, "Crypto = require 'Crypto'\n"
                         "local file = assert(io.open(path, 'rb')) bytes = file:read('*a') file:close()") != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }

    timeMs("ours/Crypto.sha256", [&](benchmark::State& s) {
        for (auto _ : s)
            if (luaL_dostring(L, "assert(#Crypto.sha256(bytes) == 32)") != 0)
                s.SkipWithError(lua_tostring(L, -1));
    });
    timeMs("peer/openssl dgst -sha256", [&](benchmark::State& s) {
        runCommand(s, "openssl dgst -sha256 '" + data + "' >/dev/null");
    });
    timeMs("peer/openssl dgst -sha256 (start-up, empty file)", [&](benchmark::State& s) {
        runCommand(s, "openssl dgst -sha256 '" + empty + "' >/dev/null");
    });

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    lua_close(L);

    std::printf("\nSHA-256 of 64 MB, ours / peer:\n");
    printRatio(collector, "Crypto.sha256 vs openssl dgst -sha256", "ours/Crypto.sha256", "peer/openssl dgst -sha256",
               "peer/openssl dgst -sha256 (start-up, empty file)");
    return 0;
}
