// The binding library: a test class and functions of every wrapper family
// exported to Lua and checked from scripts (conversions, argument errors and
// their order, object lifetime, exceptions, callbacks), and calls from native
// code into Lua (defaults, stack balance, errors, registry references).

#include "scripting/LuaWrapper.hpp"

#include "lualib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace LuaWrapper;

namespace {

// Drives the binding from both sides with small native targets whose results reveal each
// conversion. A Lua fixture registers them in its own state; script tests pass chunks to run and
// compare the error text, while the LuaWrapperCall tests call script functions from native code.
// Two values live outside the state, Counter::alive and stored, so effects can be checked from C++
// even after a state is closed. Many tests also compare the stack height, because a value left
// behind would not show in a result.
struct Counter {
    // Constructions minus destructions. The implicit copy constructor does not increment it, so
    // Counters must be handled by pointer or reference for the count to hold.
    static inline int alive = 0;

    Counter(int start, const std::string& label) : value(start), name(label) { ++alive; }
    ~Counter() { --alive; }

    // Returns the new total, which lets scripts read the value with add(0).
    int add(int n) { return value += n; }
    void reset() { value = 0; }
    std::string label() const { return name; }
    // Pushes 1 .. n and returns the count.
    int count(lua_State* L, int n)
    {
        for (int i = 1; i <= n; ++i)
            lua_pushinteger(L, i);
        // The returned number tells the N wrapper how many of the pushed values are results, so it
        // must match the pushes above.
        return n;
    }
    // The object is argument #1 in conversion errors, which makes c argument #4.
    bool pick(bool a, int b, const char* c) { return a && b && c; }
    int step(int by)
    {
        // The 1 names `by`, not the object: c:step(0) is expected to report bad argument #1,
        // whereas conversion errors count the object as #1.
        if (by <= 0)
            throw BadArgument(1, "step must be positive");
        return value += by;
    }

    int value;
    std::string name;
};

// A second bound class, so that a class in a nested table is covered too.
struct Other {
};

// Methods written as free functions that take the object first.
int scaled(Counter& c, int by) { return c.value * by; }
// Takes the state, the object and an optional count. Without the count one copy is pushed, so
// c:values() is a single 3 for a Counter of 3 and c:values(4) gives four of them.
int values(lua_State* L, Counter& c, std::optional<int> times)
{
    for (int i = 0; i < times.value_or(1); ++i)
        lua_pushinteger(L, c.value);
    return times.value_or(1);
}

int twice(int n) { return 2 * n; }
// Returns its argument untouched, so the result shows the conversion itself: -1 from Lua comes
// back as 4294967295.
unsigned int low(unsigned int n) { return n; }
double half(double d) { return d / 2; }
bool negate(bool b) { return !b; }
std::string echo(const std::string& s) { return s; }
// Same result as echo, but by value instead of by reference: both parameter forms have to keep
// embedded zero bytes.
std::string copyOf(std::string s) { return s; }
// Stops at the first zero byte, so the three-byte Lua string 'a\0b' has length 1 here.
int length(const char* s) { return int(std::strlen(s)); }
int three(int a, bool b, const char* c) { return a + b + int(std::strlen(c)); }
// store returns nothing to the script, so its effect is observed through this variable.
int stored = 0;
void store(int n) { stored = n; }
int spread(lua_State* L, int n)
{
    for (int i = 0; i < n; ++i)
        lua_pushinteger(L, n);
    return n;
}
void fail(const std::string& why) { throw std::runtime_error(why); }
// Lua takes over the new object: the lifetime test expects it to be destroyed when the state
// closes.
Counter* makeCounter(int start) { return new Counter(start, "made"); }
// Reads the field n rather than counting elements; an absent n gives 0.
int sizeOf(LuaTable t) { return t.getD<int>("n"); }
// The bytes of `s` from 1-based `from` (1 when absent or nil).
std::string tail(std::string_view s, std::optional<int> from)
{
    const int start = from.value_or(1);
    // The sign is tested first so that the cast never sees a negative number. One past the end is
    // allowed and gives an empty tail: tail('', 1) is '', while 5 for 'abc' exceeds 4 and throws.
    if (start < 1 || size_t(start) > s.size() + 1)
        throw BadArgument(2, "start outside the string");
    return std::string(s.substr(size_t(start) - 1));
}

// Calls back into Lua with a string of its own while holding `outer`, a
// temporary of this very call.
std::string callback(const std::string& outer, const LuaFunction& f)
{
    LuaFunction target = f;
    // The script function may enter other wrappers, even this one, before it returns. `outer` is
    // read again afterwards, so the temporary behind it must survive those nested calls.
    const std::string inner = Call<std::string>(target.state(), target, outer + "!");
    return outer + "|" + inner;
}

// Owns one state with everything above registered. Each test builds its own, so globals set by one
// test are not seen by the next; copying is deleted because the destructor closes the state.
class Lua
{
public:
    Lua() : L(luaL_newstate())
    {
        luaL_openlibs(L);
        LuaClass<Counter>::declare("Counter");
        LuaClass<Other>::declare("Other");
        DeclareToLua<Counter>(L, "_G");
        DeclareToLua<Other>(L, "Test.Classes");
        // For the class wrappers "_G" is the table that holds the class, not the one that receives
        // the name: scripts write Counter.new and c:add. The digits in wrapper names give results,
        // then arguments, leaving out the object and the lua_State; a constructor has the argument
        // count alone.
        ExportToLua<CtorWrapper_2<Counter, int, const std::string&>>(L, "_G", "new");
        ExportToLua<DtorWrapper<Counter>>(L, "_G", "delete");
        // The same wrapper serves scripts as delete and the collector as __gc. An object deleted
        // by hand is still collected later, so running it twice must do nothing the second time.
        ExportToLua<DtorWrapper<Counter>>(L, "_G", "__gc");
        ExportToLua<MethodWrapper_1_1<Counter, &Counter::add>>(L, "_G", "add");
        ExportToLua<MethodWrapper_0_0<Counter, &Counter::reset>>(L, "_G", "reset");
        ExportToLua<MethodWrapper_1_0<Counter, &Counter::label>>(L, "_G", "label");
        ExportToLua<MethodWrapper_N_1<Counter, &Counter::count>>(L, "_G", "count");
        ExportToLua<MethodWrapper_1_3<Counter, &Counter::pick>>(L, "_G", "pick");
        ExportToLua<MethodWrapper_1_1<Counter, &Counter::step>>(L, "_G", "step");
        // From here two free functions go through the method family; scripts call them with the
        // colon like member functions.
        ExportToLua<MethodWrapper_1_1<Counter, &scaled>>(L, "_G", "scaled");
        ExportToLua<MethodWrapper_N_1<Counter, &values>>(L, "_G", "values");
        ExportToLua<FunctionWrapper_1_2<&tail>>(L, "_G", "tail");
        ExportToLua<FunctionWrapper_1_1<&twice>>(L, "_G", "twice");
        ExportToLua<FunctionWrapper_1_1<&low>>(L, "_G", "low");
        ExportToLua<FunctionWrapper_1_1<&half>>(L, "_G", "half");
        ExportToLua<FunctionWrapper_1_1<&negate>>(L, "_G", "negate");
        ExportToLua<FunctionWrapper_1_1<&echo>>(L, "_G", "echo");
        ExportToLua<FunctionWrapper_1_1<&copyOf>>(L, "_G", "copyOf");
        ExportToLua<FunctionWrapper_1_1<&length>>(L, "_G", "length");
        ExportToLua<FunctionWrapper_1_3<&three>>(L, "_G", "three");
        // Exported into a table other than _G, so the script calls it as Test.store.
        ExportToLua<FunctionWrapper_0_1<&store>>(L, "Test", "store");
        ExportToLua<FunctionWrapper_N_1<&spread>>(L, "_G", "spread");
        ExportToLua<FunctionWrapper_0_1<&fail>>(L, "_G", "fail");
        ExportToLua<FunctionWrapper_1_1<&makeCounter>>(L, "_G", "makeCounter");
        ExportToLua<FunctionWrapper_1_1<&sizeOf>>(L, "_G", "sizeOf");
        ExportToLua<FunctionWrapper_1_2<&callback>>(L, "_G", "callback");
        RegisterValue<int>(L, "Test.Values", "answer", 42);
    }
    // Closing the state finalises the userdata still alive, which brings Counter::alive back down.
    ~Lua() { lua_close(L); }
    Lua(const Lua&) = delete;
    Lua& operator=(const Lua&) = delete;

    // Runs a chunk; returns "" or the error message.
    std::string run(const std::string& code)
    {
        // Nonzero for a syntax error as well as a runtime one, with the message on the top. Chunks
        // passed here return nothing, since their results would stay on the stack.
        if (luaL_dostring(L, code.c_str()) == 0)
            return "";
        // Copied before the pop, because the characters belong to the Lua string being removed.
        std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        return message;
    }

    lua_State* const L;
};

}  // namespace

// Runs every case in one state, so the chunks keep to locals and cannot disturb each other through
// globals.
TEST(LuaWrapper, ConvertsArgumentsAndRaisesTheArgumentError)
{
    struct Case {
        const char* code;
        const char* error;  // "" when the chunk runs
    };
    // Numbers are cut toward zero: 2.9 becomes 2 and doubles to 4, -2.9 gives -4. Numeric strings
    // count as numbers and numbers as strings, so length(3.5) measures "3.5"; bool accepts
    // neither. The function name in a message is the one the caller used: 'f' through a local
    // alias, '?' through pcall. For methods the object is #1, so a wrong first argument of
    // c:scaled is #2.
    const Case cases[] = {
        {"assert(twice(0) == 0 and twice('0') == 0 and twice('0.0') == 0 and twice(' 21 ') == 42)", ""},
        {"assert(twice(2.9) == 4 and twice(-2.9) == -4 and low(-1) == 4294967295)", ""},
        {"assert(half('3') == 1.5 and half(0) == 0 and negate(false) == true)", ""},
        {"assert(echo('a\\0b') == 'a\\0b' and copyOf('x\\0y\\0') == 'x\\0y\\0' and length('a\\0b') == 1)", ""},
        {"assert(echo(12) == '12' and length(3.5) == 3)", ""},
        {"twice(nil)", "cannot convert argument #1 from nil to int (current stackframe: 'twice' )"},
        {"twice(true)", "cannot convert argument #1 from boolean to int (current stackframe: 'twice' )"},
        {"twice('x')", "cannot convert argument #1 from string to int (current stackframe: 'twice' )"},
        {"twice()", "cannot convert argument #1 from no value to int (current stackframe: 'twice' )"},
        {"low({})", "cannot convert argument #1 from table to unsigned int (current stackframe: 'low' )"},
        {"half('1,5')", "cannot convert argument #1 from string to double (current stackframe: 'half' )"},
        {"negate(nil)", "cannot convert argument #1 from nil to bool (current stackframe: 'negate' )"},
        {"negate(1)", "cannot convert argument #1 from number to bool (current stackframe: 'negate' )"},
        {"echo({})", "cannot convert argument #1 from table to std::string (current stackframe: 'echo' )"},
        {"length(false)", "cannot convert argument #1 from boolean to const char* (current stackframe: 'length' )"},
        {"sizeOf(1)", "cannot convert argument #1 from number to LuaWrapper::LuaTable (current stackframe: 'sizeOf' )"},
        {"callback('a', 1)",
         "cannot convert argument #2 from number to LuaWrapper::LuaFunction (current stackframe: 'callback' )"},
        {"local f = twice; f(nil)", "cannot convert argument #1 from nil to int (current stackframe: 'f' )"},
        {"pcall(twice, nil) assert(select(2, pcall(twice, nil)):find(\"stackframe: '?' \", 1, true))", ""},
        // Functions and methods report the last wrong argument, constructors the first.
        {"three(nil, nil, nil)", "cannot convert argument #3 from nil to const char* (current stackframe: 'three' )"},
        {"three(nil, nil, 'x')", "cannot convert argument #2 from nil to bool (current stackframe: 'three' )"},
        {"local c = Counter.new(3, '') assert(c:scaled(2) == 6 and select('#', c:values(4)) == 4 and c:values() == 3)",
         ""},
        {"Counter.new(3, ''):scaled(nil)", "cannot convert argument #2 from nil to int (current stackframe: 'scaled' )"},
        {"local scaled = Counter.new(3, '').scaled scaled(1, nil)",
         "cannot convert argument #1 from number to Counter (current stackframe: 'scaled' )"},
        {"local c = Counter.new(3, '') c:delete() c:values()",
         "cannot convert argument #1 from userdata to Counter (current stackframe: 'values' )"},
        {"Counter.new(1, 2):pick(nil, nil, {})",
         "cannot convert argument #4 from table to const char* (current stackframe: 'pick' )"},
        {"Counter.new(nil, {})", "cannot convert argument #1 from nil to int (current stackframe: 'new' )"},
        {"Counter.new(1, {})", "cannot convert argument #2 from table to std::string (current stackframe: 'new' )"},
        {"assert(sizeOf({n = 7}) == 7 and sizeOf({}) == 0)", ""},
        {"Test.store(9) assert(Test.Values.answer == 42 and Test.Classes.Other ~= nil)", ""},
        {"assert(select('#', spread(3)) == 3 and spread(0) == nil)", ""},
        // Optional trailing arguments, strings read in place, and values a
        // target refuses as Lua's standard argument error.
        {"assert(tail('a\\0bc') == 'a\\0bc' and tail('abc', nil) == 'abc' and tail('abc', 3) == 'c')", ""},
        {"assert(tail(12, 2) == '2' and tail('', 1) == '')", ""},
        {"tail({}, 'x')", "cannot convert argument #2 from string to int (current stackframe: 'tail' )"},
        {"tail({})", "cannot convert argument #1 from table to std::string (current stackframe: 'tail' )"},
        {"tail('abc', 5)", "[string \"tail('abc', 5)\"]:1: bad argument #2 to 'tail' (start outside the string)"},
        {"Counter.new(1, 'c'):step(0)",
         "[string \"Counter.new(1, 'c'):step(0)\"]:1: bad argument #1 to 'step' (step must be positive)"},
    };
    Lua lua;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(lua.run(c.code), c.error);
        // Failed conversions must clean up as thoroughly as successful calls.
        EXPECT_EQ(lua_gettop(lua.L), 0);
    }
    // Proves that Test.store reached native code, which the script alone cannot show.
    EXPECT_EQ(stored, 9);
}

// Follows Counter::alive through deletion, collection and closing. The inner scope ends the state
// before the last check.
TEST(LuaWrapper, BoundObjectsLiveUntilDeleteOrCollection)
{
    {
        Lua lua;
        EXPECT_EQ(lua.run("c = Counter.new(5, 'five') assert(c:add(2) == 7 and c:add('3') == 10)"), "");
        EXPECT_EQ(lua.run("assert(c:label() == 'five') c:reset() assert(c:add(0) == 0)"), "");
        EXPECT_EQ(lua.run("local a, b, n = c:count(2) assert(a == 1 and b == 2 and n == nil)"), "");
        EXPECT_EQ(Counter::alive, 1);
        EXPECT_EQ(lua.run("c:delete() c:delete()"), "");  // the second delete does nothing
        EXPECT_EQ(Counter::alive, 0);
        // The userdata outlives the object it held, so the error still says userdata; the
        // conversion has to notice that the object is gone.
        EXPECT_EQ(lua.run("c:add(1)"), "cannot convert argument #1 from userdata to Counter (current stackframe: 'add' )");
        EXPECT_EQ(lua.run("Counter.__index.add({}, 1)"), "cannot convert argument #1 from table to Counter (current stackframe: 'add' )");
        // newproxy gives a userdata that holds no bound object, so testing for the userdata type
        // alone would not be enough.
        EXPECT_EQ(lua.run("local o = setmetatable({}, Test.Classes.Other) Counter.__index.label(newproxy())"),
                  "cannot convert argument #1 from userdata to Counter (current stackframe: 'label' )");
        // An object returned by native code must get the same metatable as one from Counter.new,
        // or its methods would not be found.
        EXPECT_EQ(lua.run("made = makeCounter(3) assert(made:add(1) == 4) assert(getmetatable(made) == Counter)"), "");
        EXPECT_EQ(lua.run("Counter.new(1, 'dropped') collectgarbage() collectgarbage()"), "");
        // c was deleted and 'dropped' was collected, which leaves the global `made` as the one
        // live Counter.
        EXPECT_EQ(Counter::alive, 1);
    }
    EXPECT_EQ(Counter::alive, 0);  // collected with the state
}

TEST(LuaWrapper, NativeExceptionsBecomeLuaErrors)
{
    Lua lua;
    // The text 'disk on fire' has 12 characters, so comparing the last 12 ignores any position put
    // before it.
    EXPECT_EQ(lua.run("local ok, message = pcall(fail, 'disk on fire') assert(not ok) "
                      "assert(message:sub(-12) == 'disk on fire', message)"),
              "");
    // luaL_dostring uses the code itself as the chunk name, which is why the source appears in the
    // prefix.
    EXPECT_EQ(lua.run("fail('boom')"), "[string \"fail('boom')\"]:1: boom");  // where the script called it
    EXPECT_EQ(lua_gettop(lua.L), 0);
}

// Strings converted for a wrapper must stay valid while that wrapper runs Lua code that enters
// further wrappers.
TEST(LuaWrapper, CallbacksKeepTheOuterCallsTemporaries)
{
    Lua lua;
    // The function receives 'outer!', appends echo('?') and returns 'outer!?', which callback
    // joins to its own 'outer'.
    EXPECT_EQ(lua.run("local r = callback('outer', function(s) return echo(s .. echo('?')) end) "
                      "assert(r == 'outer|outer!?', r)"),
              "");
    // Two levels deep: the inner callback gets 'a!', passes on 'a!!' and returns 'a!|a!!', to
    // which the outer one prepends 'a|'.
    EXPECT_EQ(lua.run("local r = callback('a', function(s) return callback(s, function(t) return echo(t) end) end) "
                      "assert(r == 'a|a!|a!!', r)"),
              "");
    // With no wrapper running, no temporaries may be pending for this state.
    EXPECT_EQ(pendingHead(lua.L), nullptr);
    // A wrapper left by an error releases its temporaries too.
    EXPECT_NE(lua.run("callback('x', function() error('inner') end)"), "");
    EXPECT_EQ(pendingHead(lua.L), nullptr);
}

// A target that is absent or not callable is not an error: each call gives the default of its
// result type.
TEST(LuaWrapperCall, MissingTargetsGiveDefaultsAndLeaveTheStack)
{
    Lua lua;
    lua_pushinteger(lua.L, 99);  // something of the caller's on the stack
    // Global is built from a name without a state, so the name can only be looked up when a call
    // supplies one.
    Global missing("nothingHere");
    EXPECT_EQ(Call_1_0<int>(lua.L, missing), 0);
    EXPECT_EQ(Call_1_0<double>(lua.L, missing), 0.0);
    EXPECT_FALSE(Call_1_0<bool>(lua.L, missing));
    EXPECT_EQ(Call_1_0<const char*>(lua.L, missing), nullptr);
    // With arguments given as well, none of them may be left on the stack when there is nothing to
    // call.
    EXPECT_EQ(Call_1_1<std::string>(lua.L, missing, std::string("x")), "");
    EXPECT_TRUE(Call_1_0<LuaTable>(lua.L, missing).empty());
    EXPECT_EQ(Call_1_0<Counter*>(lua.L, missing), nullptr);
    Call_0_1(lua.L, missing, 5);
    ASSERT_EQ(lua.run("notAFunction = 3 t = {field = 1}"), "");
    // The name exists but holds the number 3, which is treated like a missing function; the same
    // goes for the field of t below.
    Global notFunction("notAFunction");
    EXPECT_EQ(Call_1_0<int>(lua.L, notFunction), 0);
    lua_getglobal(lua.L, "t");
    // The LuaTable keeps its own reference, so the stack slot can be popped straight away.
    Method noMethod("field", LuaTable(lua.L, -1));
    lua_pop(lua.L, 1);
    EXPECT_EQ(Call_1_0<int>(lua.L, noMethod), 0);
    // The new thread is pushed on the main stack, which keeps it from being collected until the
    // pop after the call.
    lua_State* thread = lua_newthread(lua.L);
    EXPECT_EQ(Call_1_0<int>(thread, noMethod), 0);  // another state: no call
    lua_pop(lua.L, 1);
    ASSERT_EQ(lua_gettop(lua.L), 1);
    // Together with the height check, this shows that the caller's value was neither removed nor
    // replaced.
    EXPECT_EQ(lua_tointeger(lua.L, 1), 99);
}

// The string pushed first stays at the bottom throughout and is compared at the end.
TEST(LuaWrapperCall, CallsConvertResultsAndKeepTheStackBalanced)
{
    Lua lua;
    ASSERT_EQ(lua.run("function add(a, b) return a + b end "
                      "function join(a, b) return a .. '/' .. b end "
                      "function isTable(t) return type(t) == 'table' end "
                      "function wrap(x) return {value = x, n = 2} end "
                      "function fresh(n) return Counter.new(n, 'from lua') end "
                      "function wrongType() return {} end "
                      "function seven(t, a, b, c, d, e, f) return (c and d and not e) and Counter.new(a + b + f, t.name) end "
                      "obj = {base = 10} function obj:plus(n) return self.base + n end "
                      "function nothing() end"),
              "");
    lua_pushstring(lua.L, "caller's");
    Global add("add"), join("join"), isTable("isTable"), wrap("wrap"), fresh("fresh"), wrongType("wrongType"),
        seven("seven"), nothing("nothing");
    EXPECT_EQ((Call_1_2<int>(lua.L, add, 2, 3)), 5);
    // Explicit lengths are needed because a literal would end at the embedded zero: three bytes go
    // in, and with the slash and c five come out.
    EXPECT_EQ((Call_1_2<std::string>(lua.L, join, std::string("a\0b", 3), "c")), std::string("a\0b/c", 5));
    EXPECT_EQ(Call_1_0<int>(lua.L, wrongType), 0);  // a result of the wrong type gives the default
    EXPECT_EQ(Call_1_0<std::string>(lua.L, nothing), "");
    Call_0_0(lua.L, nothing);

    LuaTable table = Call_1_1<LuaTable>(lua.L, wrap, 8);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.getD<int>("value"), 8);
    // Replaces a number by a string under the same key; the next line uses an integer key, so both
    // key kinds are written and read back.
    table.set("value", std::string("changed"));
    table.set(1, true);
    EXPECT_EQ(table.getD<std::string>("value"), "changed");
    EXPECT_TRUE(table.getD<bool>(1));
    EXPECT_TRUE(Call_1_1<bool>(lua.L, isTable, table));

    // Lua's userdata owns the Counter, not this pointer, so the value is read at once, before more
    // Lua code runs that could collect it.
    Counter* made = Call_1_1<Counter*>(lua.L, fresh, 4);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->value, 4);
    lua_getglobal(lua.L, "obj");
    Method plus("plus", LuaTable(lua.L, -1));
    lua_pop(lua.L, 1);
    // The table is passed as self: 10 from base plus 5.
    EXPECT_EQ(Call_1_1<int>(lua.L, plus, 5), 15);
    table.set("name", "seventh");
    // The sum 1 + 2 + 4 and the name from the table show that all arguments arrive in order, since
    // the two true flags and the false one are also checked by the script.
    Counter* seventh = Call_1_7<Counter*>(lua.L, seven, table, 1, 2, true, true, false, 4);
    ASSERT_NE(seventh, nullptr);
    EXPECT_EQ(seventh->value, 7);
    EXPECT_EQ(seventh->name, "seventh");

    lua_getglobal(lua.L, "add");
    LuaFunction byReference(lua.L, -1);
    lua_pop(lua.L, 1);
    LuaFunction copy = byReference;
    // Called through the copy, which must refer to the same function as the original.
    EXPECT_EQ((Call_1_2<int>(lua.L, copy, 20, 22)), 42);

    ASSERT_EQ(lua_gettop(lua.L), 1);
    EXPECT_STREQ(lua_tostring(lua.L, 1), "caller's");
}

// A script error during a native call is thrown as std::runtime_error, and the stack must still be
// restored.
TEST(LuaWrapperCall, LuaErrorsReachTheCallerAsExceptions)
{
    Lua lua;
    ASSERT_EQ(lua.run("function boom() error('boom') end "
                      "function object() error({}) end "
                      "obj = {} function obj:bad() error('in method') end"),
              "");
    lua_pushinteger(lua.L, 1);
    Global boom("boom"), object("object");
    try {
        Call_0_0(lua.L, boom);
        // Ends the test if the call returns normally, which would otherwise pass unnoticed.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.substr(what.size() - 4), "boom");
        EXPECT_NE(what.find(":1: "), std::string::npos) << what;  // the position prefix is kept
    }
    try {
        Call_1_0<int>(lua.L, object);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // A table has no text to report, so the message names its type instead.
        EXPECT_STREQ(e.what(), "error object is a table value");
    }
    lua_getglobal(lua.L, "obj");
    Method bad("bad", LuaTable(lua.L, -1));
    lua_pop(lua.L, 1);
    EXPECT_THROW(Call_0_0(lua.L, bad), std::runtime_error);
    // Only the integer pushed before the three failing calls is left.
    EXPECT_EQ(lua_gettop(lua.L), 1);
}

TEST(LuaWrapperCall, RegistryReferencesAreReleased)
{
    Lua lua;
    ASSERT_EQ(lua.run("function wrap(x) return {x} end function first(t) return t[1] end"), "");
    Global wrap("wrap"), first("first");
    // Released references stay in the registry's free list, so leaked ones
    // show as a growing array part.
    const size_t before = lua_objlen(lua.L, LUA_REGISTRYINDEX);
    // One reference leaked per round would add about 500 slots, far above the few allowed at the
    // end.
    for (int i = 0; i < 500; ++i) {
        LuaTable t = Call_1_1<LuaTable>(lua.L, wrap, i);
        LuaTable copy = t;
        // Both the moved-from copy and its successor are destroyed each round, so the reference
        // must be released once, not twice.
        LuaTable moved = std::move(copy);
        ASSERT_EQ(Call_1_1<int>(lua.L, first, moved), i);
        // Covers the other direction too: here the wrapper creates the LuaTable argument for a
        // call from a script.
        ASSERT_EQ(lua.run("assert(sizeOf({n = 1}) == 1)"), "");
    }
    // The small allowance is for slots first taken inside the loop and then reused by later
    // rounds.
    EXPECT_LE(lua_objlen(lua.L, LUA_REGISTRYINDEX), before + 4);
}
