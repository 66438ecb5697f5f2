// The Crypto module's SHA-256 over 64 MB, called from Lua, beside
// `openssl dgst -sha256` on the same file.
//
// Both sides are programs reading the file: ours is the standalone Lua
// interpreter with the built-in modules, reading the file into a string and
// hashing it.

#include "support/PeerBench.hpp"

#include <algorithm>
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
    initBenchmarks(argc, argv);
    const ScratchDir scratch;
    const std::string data = scratch.file("data"), script = scratch.file("sha256.lua");
    {
        std::ofstream lua(script);
        lua << "local Crypto = require 'Crypto'\n"
               "local file = assert(io.open(arg[1], 'rb'))\n"
               "local bytes = file:read('*a')\n"
               "file:close()\n"
               "assert(#Crypto.sha256(bytes) == 32)\n";
    }
    if (scratch.path().empty() || !writeBytes(data, kBytes)) {
        std::fprintf(stderr, "cannot make the test data\n");
        return 1;
    }

    benchProgram("ours/Crypto.sha256", {luaInterpreter(), script, data});
    benchProgram("peer/openssl dgst -sha256", {"openssl", "dgst", "-sha256", data});

    Collector c;
    runBenchmarks(c);

    std::printf("\nSHA-256 of 64 MB, ours / peer:\n");
    printComparison(c, "Crypto.sha256 vs openssl dgst -sha256", "ours/Crypto.sha256", "peer/openssl dgst -sha256");
    return 0;
}
