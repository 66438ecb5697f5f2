// The Crypto script module: digests and ciphers on OpenSSL's EVP interface.
//
// RC4 lives in OpenSSL's legacy provider. It is loaded into a library
// context of this module's own: loading it into the default context would
// stop OpenSSL from loading its default provider on demand for the rest of
// the process.

#include "scripting/CryptoModule.hpp"

#include "scripting/ArithmeticDecoder.hpp"
#include "scripting/BuiltinModules.hpp"
#include "scripting/LuaWrapper.hpp"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// Gives scripts digests, RC4 and AES over byte strings. The public functions are thin: digests go
// through digest(), while arc4, aesBlock and aesCbc check their sizes, allocate a zero-filled
// result and let runCipher write into it. Bad sizes leave as BadArgument and OpenSSL failures as
// runtime_error, which the wrappers turn into Lua errors. registerCryptoModule has to run before a
// script can require the module; luaopen_crypto then fills the table in that script's state.
constexpr size_t kAesBlock = 16;

std::string digest(const EVP_MD* md, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest reports the real length in size, so the result is cut to it: MD5 fills 16 bytes
    // of the buffer and SHA-256 fills 32.
    if (!md || EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1)
        throw std::runtime_error("the digest cannot be computed");
    return std::string(reinterpret_cast<const char*>(out), size);
}

const EVP_CIPHER* rc4Cipher()
{
    // The lambda runs once, even with several threads calling, because it initialises a
    // function-local static. A failure is remembered as well: the pointer stays null and each
    // later call throws without trying to load the provider again. The library context stays alive
    // along with the cipher fetched from it.
    static const EVP_CIPHER* const cipher = []() -> const EVP_CIPHER* {
        OSSL_LIB_CTX* library = OSSL_LIB_CTX_new();
        if (!library || !OSSL_PROVIDER_load(library, "legacy"))
            return nullptr;
        return EVP_CIPHER_fetch(library, "RC4", nullptr);
    }();
    if (!cipher)
        throw std::runtime_error("RC4 is not available: OpenSSL's legacy provider cannot be loaded");
    return cipher;
}

const EVP_CIPHER* aesCipher(std::string_view key, bool cbc)
{
    // The key length alone picks the variant, so 24 bytes give AES-192. A length such as 20
    // matches no case and falls through to the throw, which names argument 1.
    switch (key.size()) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
    throw LuaWrapper::BadArgument(1, "key must be 16, 24 or 32 bytes, got " + std::to_string(key.size()));
}

// The position is the Lua argument number that the script's error will show. Longer values pass,
// and the callers use only the leading bytes.
void requireAtLeast(std::string_view value, size_t size, int position, const char* name)
{
    if (value.size() < size)
        throw LuaWrapper::BadArgument(position, std::string(name) + " must be at least " + std::to_string(size) +
                                                    " bytes, got " + std::to_string(value.size()));
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs `size` bytes of `in` through the cipher into `out`, without padding:
// the caller gives whole blocks to block ciphers.
void runCipher(const EVP_CIPHER* cipher, bool encrypt, std::string_view key, const unsigned char* iv,
               const unsigned char* in, size_t size, unsigned char* out)
{
    // Owned by a unique_ptr, so the throws below free it too. The first init call only selects the
    // cipher; the second passes a null cipher to keep that choice and adds the key and iv. The iv
    // is null for ECB and RC4, which take none.
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    // The key length is set before the key: RC4 takes keys of any length.
    if (!context || EVP_CipherInit_ex2(context.get(), cipher, nullptr, nullptr, encrypt, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(context.get(), int(key.size())) != 1 ||
        EVP_CipherInit_ex2(context.get(), nullptr, keyBytes, iv, encrypt, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        throw std::runtime_error("the cipher cannot be set up");
    // EVP counts bytes in int: slices of 1 GiB, a whole number of blocks.
    constexpr size_t kSlice = size_t(1) << 30;
    // One context serves all slices, so the CBC chaining value or the RC4 keystream position
    // carries over from slice to slice. 2.5 GiB go through as 1, 1 and 0.5 GiB, and a size of 0
    // skips the loop. No final call is needed, since without padding whole blocks leave nothing
    // buffered.
    for (size_t done = 0; done < size;) {
        const int n = int(std::min(kSlice, size - done));
        int written = 0;
        // A block cipher given a partial block holds the rest back and writes fewer than n bytes.
        // That counts as a failure here, because out and in advance by the same offset.
        if (EVP_CipherUpdate(context.get(), out + done, &written, in + done, n) != 1 || written != n)
            throw std::runtime_error("the cipher failed");
        done += size_t(n);
    }
}

std::string aesBlock(std::string_view key, std::string_view block, bool encrypt)
{
    // The key is checked before the block, so when both are bad the error names argument 1.
    const EVP_CIPHER* cipher = aesCipher(key, false);
    requireAtLeast(block, kAesBlock, 2, "block");
    // As long as the argument, though runCipher writes only kAesBlock bytes: a 20-byte block ends
    // in 4 zero bytes.
    std::string out(block.size(), '\0');
    runCipher(cipher, encrypt, key, nullptr, reinterpret_cast<const unsigned char*>(block.data()), kAesBlock,
              reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string aesCbc(std::string_view key, std::string_view data, std::string_view iv, bool encrypt)
{
    const EVP_CIPHER* cipher = aesCipher(key, true);
    requireAtLeast(iv, kAesBlock, 3, "iv");
    std::string out(data.size(), '\0');
    // Tested after the key and iv, so a bad key still throws when the data has, say, 20 bytes.
    // Empty data passes this test and gives an empty string.
    if (data.size() % kAesBlock != 0)
        return out;
    runCipher(cipher, encrypt, key, reinterpret_cast<const unsigned char*>(iv.data()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(),
              reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

}  // namespace

std::string md5(std::string_view data)
{
    return digest(EVP_md5(), data);
}

std::string sha256(std::string_view data)
{
    return digest(EVP_sha256(), data);
}

std::string sha384(std::string_view data)
{
    return digest(EVP_sha384(), data);
}

std::string sha512(std::string_view data)
{
    return digest(EVP_sha512(), data);
}

std::string arc4(std::string_view key, std::string_view data)
{
    // Checked before rc4Cipher() is reached, so an empty key is reported as a bad argument even
    // where the legacy provider is not available.
    if (key.empty())
        throw LuaWrapper::BadArgument(1, "key must not be empty");
    std::string out(data.size(), '\0');
    // The encrypt flag is true in both directions, because RC4 XORs the data with the same
    // keystream either way.
    runCipher(rc4Cipher(), true, key, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
              reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string aes_encrypt(std::string_view key, std::string_view block)
{
    return aesBlock(key, block, true);
}

std::string aes_decrypt(std::string_view key, std::string_view block)
{
    return aesBlock(key, block, false);
}

std::string aes_encrypt_cbc(std::string_view key, std::string_view data, std::string_view iv)
{
    return aesCbc(key, data, iv, true);
}

std::string aes_decrypt_cbc(std::string_view key, std::string_view data, std::string_view iv)
{
    return aesCbc(key, data, iv, false);
}

int luaopen_crypto(lua_State* L)
{
    using namespace LuaWrapper;
    // The digits in a wrapper's name are its result form and argument count, checked at compile
    // time: FunctionWrapper_1_3 accepts only a function with a result and three parameters. Each
    // export adds one entry to the same Crypto table.
    ExportToLua<FunctionWrapper_1_1<&md5>>(L, "Crypto", "md5");
    ExportToLua<FunctionWrapper_1_1<&sha256>>(L, "Crypto", "sha256");
    ExportToLua<FunctionWrapper_1_1<&sha384>>(L, "Crypto", "sha384");
    ExportToLua<FunctionWrapper_1_1<&sha512>>(L, "Crypto", "sha512");
    ExportToLua<FunctionWrapper_1_2<&arc4>>(L, "Crypto", "arc4");
    ExportToLua<FunctionWrapper_1_2<&aes_encrypt>>(L, "Crypto", "aes_encrypt");
    ExportToLua<FunctionWrapper_1_2<&aes_decrypt>>(L, "Crypto", "aes_decrypt");
    ExportToLua<FunctionWrapper_1_3<&aes_encrypt_cbc>>(L, "Crypto", "aes_encrypt_cbc");
    ExportToLua<FunctionWrapper_1_3<&aes_decrypt_cbc>>(L, "Crypto", "aes_decrypt_cbc");
    declareArithmeticDecoder(L);
    return 0;
}

void registerCryptoModule()
{
    // The static makes registration happen once, which matters because regmodule appends without
    // looking for duplicates. The class is named before the module is registered, as classData
    // raises a Lua error for a class that has no name yet.
    static const bool registered = [] {
        LuaWrapper::LuaClass<ArithmeticDecoder>::declare("ArithmeticDecoder");
        regmodule("Crypto", luaopen_crypto);
        return true;
    }();
    (void)registered;
}
