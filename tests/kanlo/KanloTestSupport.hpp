// What the script module's tests share: a Lua state with the codecs
// registered and Kanlo required as K, and the heap in use, to see that
// script objects give their memory back.

#ifndef ONDREL_TESTS_KANLO_KANLO_TEST_SUPPORT_HPP
#define ONDREL_TESTS_KANLO_KANLO_TEST_SUPPORT_HPP

#include "kanlo/Kanlo.hpp"

#include "LuaTestState.hpp"

#include "pdf/PDFCodec.hpp"
#include "platform/renderer/Renderer.hpp"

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
    static const bool registered = (registerAllCodecs(), registerKanloModule(), true);
    (void)registered;
}

// Script functions for pixels as bytes (0..1 scaled to 0..255 and
// rounded): pixelBytes(image), every sample of every pixel row by row, for
// judges to compare; is(image, x, y, ...), an error unless the pixel's
// samples are the bytes given.
inline const char* const kPixelBytes = R"LUA(
function is(i, x, y, ...)
  local want, got = {...}, {i:pixel(x, y)}
  for k = 1, #want do
    local v = got[k] and math.floor(got[k] * 255 + 0.5)
    if v ~= want[k] then
      error(string.format('pixel %d,%d sample %d: %s, want %d', x, y, k, tostring(v), want[k]), 2)
    end
  end
end
function pixelBytes(i)
  local out = {}
  for y = 0, i:height() - 1 do
    for x = 0, i:width() - 1 do
      for _, v in ipairs({i:pixel(x, y)}) do out[#out + 1] = string.char(math.floor(v * 255 + 0.5)) end
    end
  end
  return table.concat(out)
end
)LUA";

// The native object of the bound class T in the global `name`; null when it
// holds none.
template <typename T>
T* globalObject(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    T* object = LuaWrapper::boundObject<T>(L, -1);
    lua_pop(L, 1);
    return object;
}

// Installs a renderer as the root for its lifetime.
class InstalledRenderer
{
public:
    explicit InstalledRenderer(Renderer* renderer) { parent_renderer = renderer; }
    ~InstalledRenderer() { parent_renderer = nullptr; }
    InstalledRenderer(const InstalledRenderer&) = delete;
    InstalledRenderer& operator=(const InstalledRenderer&) = delete;
};

class KanloTest : public testing::Test
{
protected:
    void SetUp() override
    {
        registerEverything();
        ASSERT_EQ(lua.run("K = require 'Kanlo'"), "");
        ASSERT_EQ(lua.run(kPixelBytes), "");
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
