// Base64 decoding for the signature check: openssl's encoding of random
// bytes decodes to them, and the layout rules of the lenient reader.

#include "common/Base64.hpp"

#include "ModuleState.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace {

std::string decoded(const std::string& text)
{
    std::string out;
    DecodeBase64(out, text.data(), text.size());
    return out;
}

}  // namespace

TEST(Base64, DecodesWhatOpensslEncodes)
{
    testsupport::TempDir dir;
    for (size_t size : {0u, 1u, 2u, 3u, 100u, 1001u}) {
        SCOPED_TRACE(size);
        const std::string bytes = randomBytes(size, unsigned(size));
        testsupport::writeFile(dir.file("bytes"), bytes);
        const auto encoded = testsupport::run("openssl base64 -in " + testsupport::quoted(dir.file("bytes")));
        ASSERT_EQ(encoded.status, 0);
        EXPECT_EQ(decoded(encoded.output), bytes);  // lines of 64 characters
    }
}

TEST(Base64, SkipsLayoutAndReadsPaddingAtTheEndOnly)
{
    const std::pair<const char*, std::string> cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {" Q U\r\nJ\tD\n", "ABC"},
        {"QQ==\n", "A"},
        {"QQ= =", "A"},
        {"QQ", std::string("A\0\0", 3)},    // a group cut short still gives three bytes
        {"Q=UJD", std::string("AB\x43", 3)},  // "=" before alphabet characters is not padding
        {"!!", ""},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hex(decoded(text)), hex(bytes));
    }
}
