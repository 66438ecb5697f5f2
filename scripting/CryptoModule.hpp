// Crypto: message digests and ciphers over byte strings, a built-in script
// module ("Crypto") whose opening function also declares the global class
// ArithmeticDecoder.
//
// Every function takes and returns raw bytes (never hexadecimal text), of any
// length and with any byte values; scripts' strings are read in place, not
// copied. The work is OpenSSL's, through its EVP
// interface. Sizes a cipher cannot take throw LuaWrapper::BadArgument naming
// the argument (from scripts: "bad argument #N to 'f' (...)"); nothing is
// enciphered then.

#ifndef ONDREL_SCRIPTING_CRYPTO_MODULE_HPP
#define ONDREL_SCRIPTING_CRYPTO_MODULE_HPP

#include "lua.h"

#include <string>
#include <string_view>

// Digests of all bytes of `data`: 16, 32, 48 and 64 bytes.
std::string md5(std::string_view data);
std::string sha256(std::string_view data);
std::string sha384(std::string_view data);
std::string sha512(std::string_view data);

// RC4 over `data` with the keystream from its first byte; encryption and
// decryption are one call. The key must not be empty.
std::string arc4(std::string_view key, std::string_view data);

// AES on one block: the key (16, 24 or 32 bytes) selects AES-128, -192 or
// -256; `block` has at least 16 bytes. The result has the block argument's
// length: its first 16 bytes enciphered (deciphered), the rest zero bytes.
std::string aes_encrypt(std::string_view key, std::string_view block);
std::string aes_decrypt(std::string_view key, std::string_view block);

// AES in CBC mode without padding, from the first 16 bytes of `iv` (at least
// 16). Data whose length is not a multiple of 16 gives that many zero bytes.
std::string aes_encrypt_cbc(std::string_view key, std::string_view data, std::string_view iv);
std::string aes_decrypt_cbc(std::string_view key, std::string_view data, std::string_view iv);

// Fills the module table Crypto and declares ArithmeticDecoder in the
// globals; returns no results (require then yields package.loaded.Crypto).
int luaopen_crypto(lua_State* L);

// Registers "Crypto" with the built-in modules; later calls do nothing.
void registerCryptoModule();

#endif
