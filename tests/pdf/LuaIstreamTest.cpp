// The script class "istream", driven from Lua: lines, counts and "*all",
// seeking and the error and end-of-file states, close and delete, and which
// streams an object frees (leaks and double frees show under the sanitizers).

#include "pdf/LuaIstream.hpp"

#include "LuaTestState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using testing::HasSubstr;

namespace {

// A stream that reports its own destruction.
class WatchedLuaStream : public std::istringstream
{
public:
    // The stream keeps a reference to the caller's flag and sets it only in its destructor. The
    // flag must therefore live at least as long as the stream.
    WatchedLuaStream(const std::string& bytes, bool& gone) : std::istringstream(bytes), gone(gone) {}
    ~WatchedLuaStream() override { gone = true; }

private:
    bool& gone;
};

// Googletest builds a new fixture for each test, so globals set by one test never reach the next
// one. The Lua state is a fixture member and outlives the locals of the test body.
class Istream : public testing::Test
{
protected:
    void SetUp() override { declareIstream(lua.L); }

    // Sets the global `name` to a new object over `stream`.
    LuaIstream* bind(const char* name, std::istream* stream, bool owned)
    {
        // lua_setglobal pops the value on top of the stack, so this relies on newIstream having
        // left the new object there.
        LuaIstream* object = newIstream(lua.L, stream, owned);
        lua_setglobal(lua.L, name);
        return object;
    }

    testsupport::LuaTestState lua;
};

}  // namespace

TEST_F(Istream, ReadsAndSeeksLikeTheScriptsExpect)
{
    // The offsets used below follow from the line lengths: "first line" with its line feed fills
    // bytes 0 to 10, "second" bytes 11 to 17, and the last 16 bytes start at 18, 34 in all.
    bind("f", new std::istringstream("first line\nsecond\nrest of the file"), true);
    // The steps share one object and build on its position, so their order matters. For example,
    // reading 4 bytes from 6 leaves the position at 10, and the relative seek by -4 then answers
    // 6.
    const struct {
        const char* why;
        const char* code;
    } steps[] = {
        {"a line without its line feed", "assert(f:read() == 'first line')"},
        {"nil reads a line too", "assert(f:read(nil) == 'second')"},
        {"zero bytes while the stream is good", "assert(f:read(0) == '')"},
        {"a count", "assert(f:read(4) == 'rest')"},
        {"a count beyond the end reads what is left", "assert(f:read(1e12) == ' of the file')"},
        {"after the end a count gives false", "assert(f:read(1) == false and f:read(0) == false)"},
        {"a line at the end is empty", "assert(f:read() == '')"},
        {"seek clears the state and tells the position", "assert(f:seek('set', 6) == 6 and f:read(4) == 'line')"},
        {"relative to the current position", "assert(f:seek('cur', -4) == 6)"},
        {"from the end: the file size", "assert(f:seek('end', 0) == 34)"},
        {"the rest as one string", "f:seek('set', 18) assert(f:read('*all') == 'rest of the file')"},
        {"an offset given as text", "assert(f:seek('set', '5') == 5)"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        EXPECT_EQ(lua.run(step.code), "");
    }
    testing::internal::CaptureStderr();
    // An unknown mode is no script error: the position stays at 3 and is returned, and the
    // complaint goes to standard error.
    EXPECT_EQ(lua.run("f:seek('set', 3) assert(f:seek('middle', 10) == 3)"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown seek mode: middle\n");
}

TEST_F(Istream, WrongArgumentsAndObjectsRaiseScriptErrors)
{
    bind("f", new std::istringstream("data"), true);
    // The colon call passes f as argument 1, so the mode is argument 2 and the offset argument 3.
    // The case that deletes f has to come last, because f no longer converts to a stream after it.
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"f:read('*line')", "unsupported read mode"},
        {"f:read({})", "unsupported read mode"},
        {"f:read(-1)", "negative byte count"},
        {"f:seek('set')", "cannot convert argument #3 from no value to int"},
        {"f:seek(nil, 0)", "cannot convert argument #2 from nil to const char*"},
        {"f:seek('set', 1e300)", "offset out of range"},
        {"f.read({}, 1)", "cannot convert argument #1 from table to istream"},
        {"f:delete() f:read(1)", "cannot convert argument #1 from userdata to istream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_THAT(lua.run(c.code), HasSubstr(c.message));
    }
    EXPECT_EQ(lua.run("f:delete() istream.__gc(f) istream.__gc(42)"), "") << "deleting again does nothing";
}

TEST_F(Istream, OwnedStreamsAreFreedOnceAndBorrowedOnesNever)
{
    bool closedGone = false, deletedGone = false, collectedGone = false, borrowedGone = false;
    bind("closed", new WatchedLuaStream("x", closedGone), true);
    bind("deleted", new WatchedLuaStream("x", deletedGone), true);
    bind("collected", new WatchedLuaStream("x", collectedGone), true);
    // This stream lives on the C++ stack, so the object must not delete it. It is declared after
    // its flag, so the flag still exists when the destructor sets it.
    WatchedLuaStream borrowedStream("borrowed", borrowedGone);
    bind("borrowed", &borrowedStream, false);

    EXPECT_EQ(lua.run("closed:close()"), "");
    EXPECT_TRUE(closedGone);
    // A closed object still converts to the class and reports its own error, unlike a deleted one,
    // which fails at the argument check.
    EXPECT_THAT(lua.run("closed:read(1)"), HasSubstr("closed stream")) << "nothing touches the freed stream";
    EXPECT_THAT(lua.run("closed:seek('set', 0)"), HasSubstr("closed stream"));
    EXPECT_EQ(lua.run("closed:close() closed:delete()"), "");

    EXPECT_EQ(lua.run("deleted:delete() deleted:delete()"), "");
    EXPECT_TRUE(deletedGone);

    // Dropping the last reference and forcing a full collection runs the finalizer at once, so the
    // flag can be checked on the next line.
    EXPECT_EQ(lua.run("collected = nil collectgarbage('collect')"), "");
    EXPECT_TRUE(collectedGone);

    EXPECT_EQ(lua.run("assert(borrowed:read(8) == 'borrowed') borrowed:close() borrowed = nil "
                      "collectgarbage('collect')"),
              "");
    // This must be checked inside the body, as leaving the scope destroys the stream and sets the
    // flag.
    EXPECT_FALSE(borrowedGone);
}
