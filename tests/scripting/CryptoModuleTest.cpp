// The Crypto module judged by OpenSSL's command-line tool and python3's
// hashlib: digests through ondrel-lua on files, ciphers against openssl enc
// and the FIPS-197 example vectors, and the sizes the ciphers refuse.

#include "ModuleState.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

using testsupport::quoted;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The first word of a tool's output: the digest of `openssl dgst -r` and
// of python's hexdigest, the hex dump of xxd -p.
std::string firstWord(const std::string& output)
{
    // Output with neither space nor newline comes back whole, since find_first_of then gives npos
    // and substr takes everything; empty output gives an empty string. From `openssl dgst -r`,
    // "ab12 *data" becomes "ab12".
    return output.substr(0, output.find_first_of(" \n"));
}

// What `openssl enc` makes of `data` with the cipher, key and vector (both
// in hexadecimal; the vector may be empty).
std::string opensslEnc(const TempDir& dir, const std::string& cipher, const std::string& data,
                       const std::string& key, const std::string& iv = "", bool decrypt = false)
{
    // The two names are fixed, so each call in the same scratch folder overwrites the files of the
    // call before; the result is read back before the next call can replace it.
    const std::string in = dir.file("enc.in"), out = dir.file("enc.out");
    writeFile(in, data);
    // Without -nopad openssl would add a padding block (16 bytes in, 32 out) and, on decryption,
    // reject random data whose last block holds no valid padding. In return, data for the block
    // ciphers has to be whole 16-byte blocks.
    std::string command = "openssl enc -" + cipher + (decrypt ? " -d" : "") + " -nopad -K " + key +
                          (iv.empty() ? "" : " -iv " + iv) + " -in " + quoted(in) + " -out " + quoted(out);
    // rfind with position 0 tests for a prefix, so both "rc4" and "rc4-40" match. OpenSSL 3 keeps
    // RC4 in its legacy provider, and naming one provider stops the default one from loading by
    // itself, hence both.
    if (cipher.rfind("rc4", 0) == 0)
        command += " -provider legacy -provider default";
    const auto result = run(command, true);
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
    // void.
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return testsupport::readFile(out);
}

}  // namespace

// Each input is written to a file that all three programs read, so zero bytes and newlines never
// have to pass through a command line.
TEST(CryptoModule, DigestsThroughOndrelLuaEqualOpensslAndHashlib)
{
    TempDir dir;
    const std::string script = dir.file("digests.lua");
    // The script hexes the raw digest byte by byte and prints one "name<TAB>hex" line per
    // algorithm. The parentheses around gsub drop its second result, the count of replacements,
    // which print would otherwise add to the line.
    writeFile(script, R"(
local Crypto = require "Crypto"
local file = assert(io.open(arg[1], "rb"))
local data = file:read("*a")
file:close()
for _, name in ipairs { "md5", "sha256", "sha384", "sha512" } do
  local digest = Crypto[name](data)
  print(name, (digest:gsub(".", function(c) return string.format("%02x", c:byte()) end)))
end
)");
    // The empty input leaves the digests nothing but their padding to work on, "abc" fits in one
    // block, and 1 << 20 is 1048576 bytes, which takes many blocks.
    const std::pair<const char*, std::string> inputs[] = {
        {"empty", ""}, {"abc", "abc"}, {"1 MB of random bytes", randomBytes(1 << 20, 1)}};
    for (const auto& [why, data] : inputs) {
        SCOPED_TRACE(why);
        const std::string file = dir.file("data");
        writeFile(file, data);
        const auto ours = run(quoted(programFromEnvironment("ONDREL_LUA")) + " " + quoted(script) + " " +
                                  quoted(file),
                              true);
        ASSERT_EQ(ours.status, 0) << ours.output;
        for (const char* name : {"md5", "sha256", "sha384", "sha512"}) {
            SCOPED_TRACE(name);
            // The tab that print puts between its arguments belongs to the search text, so the
            // digest starts right behind the match: 4 characters on for "md5", 7 for "sha256".
            const std::string line = std::string(name) + "\t";
            const size_t at = ours.output.find(line);
            // Fatal, because the next line adds to `at`: npos + 4 would wrap round to 3 and take
            // some unrelated text for the digest.
            ASSERT_NE(at, std::string::npos) << ours.output;
            const std::string digest = firstWord(ours.output.substr(at + line.size()));
            EXPECT_EQ(digest, firstWord(run("openssl dgst -" + std::string(name) + " -r " + quoted(file)).output));
            // The Python program is in single quotes for the shell and uses double quotes inside;
            // the algorithm and the file reach it as sys.argv[1] and sys.argv[2].
            EXPECT_EQ(digest, firstWord(run("python3 -c 'import hashlib, sys; print(hashlib.new(sys.argv[1], "
                                            "open(sys.argv[2], \"rb\").read()).hexdigest())' " +
                                            std::string(name) + " " + quoted(file))
                                            .output));
        }
    }
}

// The published examples fix the answers independently of any tool, and random keys and blocks are
// then compared with openssl for each of the three key lengths.
TEST(CryptoModule, AesBlockEqualsOpensslAndTheFips197Examples)
{
    ModuleState lua;
    TempDir dir;
    const std::string plain = unhex("00112233445566778899aabbccddeeff");
    // FIPS-197 Appendix C: key 00 01 02 ... of each length.
    const std::pair<int, const char*> examples[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                                                    {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                                                    {32, "8ea2b7ca516745bfeafc49904b496089"}};
    for (const auto& [size, cipher] : examples) {
        SCOPED_TRACE(size);
        std::string key;
        // Size 16 gives the bytes 00 to 0f, size 32 gives 00 to 1f. The first byte is zero, so a
        // key taken as a zero-terminated string would arrive empty.
        for (int i = 0; i < size; ++i)
            key += char(i);
        EXPECT_EQ(hex(lua.call("Crypto.aes_encrypt", {key, plain})), cipher);
        EXPECT_EQ(lua.call("Crypto.aes_decrypt", {key, unhex(cipher)}), plain);

        const std::string randomKey = randomBytes(size_t(size), unsigned(size));
        const std::string block = randomBytes(16, 7);
        // The size is in bytes and openssl's name in bits: 24 gives "aes-192-ecb". ECB on a single
        // block is the bare block cipher, which is why no vector is passed.
        const std::string name = "aes-" + std::to_string(size * 8) + "-ecb";
        EXPECT_EQ(lua.call("Crypto.aes_encrypt", {randomKey, block}), opensslEnc(dir, name, block, hex(randomKey)));
        // Any 16 bytes are a valid cipher block, so the random block is deciphered directly;
        // decryption is thus judged by openssl and not just as the inverse of our own encryption.
        EXPECT_EQ(lua.call("Crypto.aes_decrypt", {randomKey, block}),
                  opensslEnc(dir, name, block, hex(randomKey), "", true));
    }
    // A longer block argument: its first 16 bytes enciphered, the rest zeros.
    const std::string key(16, 'k');
    // 20 bytes go in and 20 come out: the enciphered block followed by 4 zeros in place of "tail".
    const std::string longer = lua.call("Crypto.aes_encrypt", {key, plain + "tail"});
    EXPECT_EQ(longer, lua.call("Crypto.aes_encrypt", {key, plain}) + std::string(4, '\0'));
    EXPECT_EQ(lua.call("Crypto.aes_decrypt", {key, longer}), plain + std::string(4, '\0'));
}

TEST(CryptoModule, AesCbcEqualsOpensslAndLeavesPartialBlocksZero)
{
    ModuleState lua;
    TempDir dir;
    // 32 bytes of data make two blocks, so the second depends on the chaining from the first and
    // not only on the vector. The 32-byte key is what selects AES-256.
    const std::string key = randomBytes(32, 3), iv = randomBytes(16, 4), data = randomBytes(32, 5);
    const std::string cipher = lua.call("Crypto.aes_encrypt_cbc", {key, data, iv});
    EXPECT_EQ(cipher, opensslEnc(dir, "aes-256-cbc", data, hex(key), hex(iv)));
    EXPECT_EQ(lua.call("Crypto.aes_decrypt_cbc", {key, cipher, iv}), data);
    // Only the vector's first 16 bytes count.
    EXPECT_EQ(lua.call("Crypto.aes_encrypt_cbc", {key, data, iv + "ignored"}), cipher);
    const std::string key128 = randomBytes(16, 6);
    // Here the 16-byte key selects AES-128, and the random data stands as cipher text, which
    // openssl accepts only because padding is off.
    EXPECT_EQ(lua.call("Crypto.aes_decrypt_cbc", {key128, data, iv}),
              opensslEnc(dir, "aes-128-cbc", data, hex(key128), hex(iv), true));

    // A length that is no multiple of 16 gives zeros of that same length and no error. With 17
    // bytes even the first, complete block comes out as zeros.
    EXPECT_EQ(lua.call("Crypto.aes_encrypt_cbc", {key, data.substr(0, 15), iv}), std::string(15, '\0'));
    EXPECT_EQ(lua.call("Crypto.aes_decrypt_cbc", {key, data.substr(0, 17), iv}), std::string(17, '\0'));
    // No data is zero whole blocks, so the result is empty.
    EXPECT_EQ(lua.call("Crypto.aes_encrypt_cbc", {key, "", iv}), "");
}

TEST(CryptoModule, Arc4EqualsOpensslAndUndoesItself)
{
    ModuleState lua;
    TempDir dir;
    const std::string data = randomBytes(1000, 8);
    // openssl's rc4 takes 16-byte keys and rc4-40 5-byte keys.
    const std::pair<const char*, size_t> ciphers[] = {{"rc4", 16}, {"rc4-40", 5}};
    for (const auto& [name, size] : ciphers) {
        SCOPED_TRACE(name);
        const std::string key = randomBytes(size, unsigned(size));
        const std::string cipher = lua.call("Crypto.arc4", {key, data});
        EXPECT_EQ(cipher, opensslEnc(dir, name, data, hex(key)));
        // The cipher XORs the data with a stream that depends on the key alone, so the same
        // function called again with the same key restores the data.
        EXPECT_EQ(lua.call("Crypto.arc4", {key, cipher}), data);
    }
    // Empty data is accepted, whereas an empty key raises an error, as the test of refused sizes
    // below shows.
    EXPECT_EQ(lua.call("Crypto.arc4", {"key", ""}), "");
    // A key of one byte and one longer than the 256 bytes of the key schedule.
    for (const std::string& key : {std::string("\x7f"), randomBytes(300, 9)})
        EXPECT_EQ(lua.call("Crypto.arc4", {key, lua.call("Crypto.arc4", {key, data})}), data);
}

TEST(CryptoModule, SizesTheCiphersCannotTakeRaiseErrorsNamingTheArgument)
{
    ModuleState lua;
    const std::string key16(16, 'k'), block(16, 'b'), iv(16, 'v');
    // The message serves both as the exact text expected and as the trace that tells which case
    // failed.
    struct Case {
        const char* function;
        std::vector<std::string> arguments;
        const char* message;
    };
    // Each case has one argument of a wrong size and valid ones before it, so the argument number
    // in the message is certain. The name is '?' because Lua finds no function name for a call
    // that does not come from Lua code.
    const Case cases[] = {
        {"aes_encrypt", {"", block}, "bad argument #1 to '?' (key must be 16, 24 or 32 bytes, got 0)"},
        {"aes_decrypt", {std::string(17, 'k'), block}, "bad argument #1 to '?' (key must be 16, 24 or 32 bytes, got 17)"},
        {"aes_encrypt", {key16, std::string(15, 'b')}, "bad argument #2 to '?' (block must be at least 16 bytes, got 15)"},
        {"aes_decrypt", {key16, ""}, "bad argument #2 to '?' (block must be at least 16 bytes, got 0)"},
        {"aes_encrypt_cbc", {std::string(31, 'k'), block, iv}, "bad argument #1 to '?' (key must be 16, 24 or 32 bytes, got 31)"},
        {"aes_decrypt_cbc", {key16, block, std::string(15, 'v')}, "bad argument #3 to '?' (iv must be at least 16 bytes, got 15)"},
        // Sizes are checked before a partial block gives zeros.
        {"aes_encrypt_cbc", {key16, "odd", ""}, "bad argument #3 to '?' (iv must be at least 16 bytes, got 0)"},
        {"arc4", {"", "data"}, "bad argument #1 to '?' (key must not be empty)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(lua.callError(std::string("Crypto.") + c.function, c.arguments), c.message);
    }
    // A script sees the function's name and its own line.
    lua.setGlobal("block", block);
    EXPECT_EQ(lua.run("Crypto.aes_encrypt('short', block)"),
              "[string \"Crypto.aes_encrypt('short', block)\"]:1: bad argument #1 to 'aes_encrypt' "
              "(key must be 16, 24 or 32 bytes, got 5)");
    // An argument of the wrong type fails in the conversion to std::string, with a message of
    // another form and no script position.
    EXPECT_EQ(lua.run("Crypto.md5({})"),
              "cannot convert argument #1 from table to std::string (current stackframe: 'md5' )");
}

TEST(CryptoModule, RequireGivesTheModuleAndDeclaresArithmeticDecoder)
{
    ModuleState lua;
    // The comparisons are of identity: require must return the very table held by the global and,
    // for Crypto, by package.loaded too. An object's metatable must be the class table itself.
    EXPECT_EQ(lua.run("assert(require('Crypto') == Crypto and package.loaded.Crypto == Crypto)\n"
                      "assert(require('Posix') == Posix)\n"
                      "assert(type(ArithmeticDecoder) == 'table' and type(ArithmeticDecoder.new) == 'function')\n"
                      "assert(getmetatable(ArithmeticDecoder.new('', 1, 0)) == ArithmeticDecoder)"),
              "");
    // Another state has the class only once it requires Crypto.
    EXPECT_EQ(run(quoted(programFromEnvironment("ONDREL_LUA")) +
                  " -e \"assert(ArithmeticDecoder == nil) require 'Crypto' assert(ArithmeticDecoder.new)\"")
                  .status,
              0);
}
