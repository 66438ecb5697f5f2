// What the script module's tests share: a Lua state with the codecs
// registered and Kanlo required as K, and the heap in use, to see that
// script objects give their memory back.

#ifndef ONDREL_TESTS_KANLO_KANLO_TEST_SUPPORT_HPP
#define ONDREL_TESTS_KANLO_KANLO_TEST_SUPPORT_HPP

#include "kanlo/Kanlo.hpp"

#include "LuaTestState.hpp"

#include "pdf/PDFCodec.hpp"
#include "processing/CodecSteps.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kanlotest {

// Bytes allocated and not yet freed by the whole process.
inline size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

inline void registerEverything()
{
    static const bool registered = (registerAllCodecs(), installCodecPixelSteps(), registerKanloModule(), true);
    (void)registered;
}

class KanloTest : public testing::Test
{
protected:
    void SetUp() override
    {
        registerEverything();
        ASSERT_EQ(lua.run("K = require 'Kanlo'"), "");
    }

    // Runs each chunk of a table of cases in this state.
    struct Case {
        const char* why;
        const char* code;  // asserts what the module does
    };
    template <size_t N>
    void runAll(const Case (&cases)[N])
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.why);
            EXPECT_EQ(lua.run(c.code), "");
        }
    }

    testsupport::LuaTestState lua;
};

}  // namespace kanlotest

#endif
