// Binding layer between native code and Lua: the argument error, the
// conversions and pushes the templates share, pending temporaries, the
// registry-reference handles, registration and the call targets.

#include "scripting/LuaWrapper.hpp"

#include <cstring>
#include <string>

namespace LuaWrapper {

// Carries values, calls and errors across the border between Lua and native code. For calls from
// scripts, the header's wrappers read arguments through Convert::get, which returns false on a
// mismatch so that the wrapper can raise argError, and hand results back through push. For calls
// into scripts, Call lets a target's prepareStack push the function and has cleanStack tidy up
// after the result is popped. Temporaries sit on a linked list per state, unwound by
// AutoReleaseScope. declareClass must come before exportToClass, which looks up the metatable it
// made.
bool LuaClassData::isCompatible(lua_State* L, int index) const
{
    // Light userdata is refused because it holds a bare pointer, not the block with a T* inside
    // that boundObject reads. When lua_getmetatable fails it pushes nothing, so returning here
    // leaves the stack level.
    if (!lua_isuserdata(L, index) || lua_islightuserdata(L, index) || !lua_getmetatable(L, index))
        return false;
    luaL_getmetatable(L, name);
    const bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same;
}

void argError(lua_State* L, int narg, const char* expected)
{
    lua_Debug ar;
    // Kept when Lua knows no name for the running function, as when native code called it
    // directly.
    const char* frame = "?";
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name)
        frame = ar.name;
    lua_pushfstring(L, "cannot convert argument #%d from %s to %s (current stackframe: '%s' )", narg,
                    luaL_typename(L, narg), expected, frame);
    lua_error(L);
    throw std::logic_error("lua_error returned");  // unreachable: Lua errors unwind as exceptions
}

// ---- pending temporaries -------------------------------------------------------

// The head of a state's pending list is kept in its allocator user-data slot,
// which the allocator of luaL_newstate ignores.
AutoReleaseItem* pendingHead(lua_State* L)
{
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<AutoReleaseItem*>(ud);
}

namespace {

// Reads the allocator first so that it can be set back unchanged and only the user data is
// replaced. The slot belongs to the global state, so all coroutines of a state share one list.
void setPendingHead(lua_State* L, AutoReleaseItem* head)
{
    void* ud = nullptr;
    const lua_Alloc alloc = lua_getallocf(L, &ud);
    lua_setallocf(L, alloc, head);
}

}  // namespace

// next takes the old head before the body makes this item the new one; the other order would link
// the item to itself.
AutoReleaseItem::AutoReleaseItem(lua_State* L) : next(pendingHead(L))
{
    setPendingHead(L, this);
}

// Stops at head, so a nested wrapper leaves the outer one's items alone: with C, B, A pending and
// head at A, C and B are deleted and A stays. A null head empties the list.
void runAutoRelease(lua_State* L, AutoReleaseItem* head)
{
    // Each item leaves the list before it is destroyed, so a destructor that
    // reaches the state sees a consistent list.
    for (AutoReleaseItem* item = pendingHead(L); item && item != head; item = pendingHead(L)) {
        setPendingHead(L, item->next);
        delete item;
    }
}

void runAutoRelease(lua_State* L)
{
    runAutoRelease(L, nullptr);
}

// ---- conversions -----------------------------------------------------------------

namespace {

// Numbers and numeric strings: a non-zero value, or anything lua_isnumber
// accepts (so 0 and "0" pass, nil and "x" fail).
bool numeric(lua_State* L, int index, lua_Integer& out)
{
    out = lua_tointeger(L, index);
    return out != 0 || lua_isnumber(L, index);
}

bool textual(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER;
}

}  // namespace

bool Convert<int>::get(lua_State* L, int index, int& out)
{
    lua_Integer value;
    if (!numeric(L, index, value))
        return false;
    // Where lua_Integer has 64 bits, 4294967295 becomes -1 and 4294967298 becomes 2; out-of-range
    // values wrap and raise no error.
    out = int(static_cast<unsigned int>(value));  // the low 32 bits
    return true;
}

bool Convert<unsigned int>::get(lua_State* L, int index, unsigned int& out)
{
    lua_Integer value;
    if (!numeric(L, index, value))
        return false;
    out = static_cast<unsigned int>(value);
    return true;
}

bool Convert<double>::get(lua_State* L, int index, double& out)
{
    out = lua_tonumber(L, index);
    return out != 0 || lua_isnumber(L, index);
}

bool Convert<bool>::get(lua_State* L, int index, bool& out)
{
    // Strict on purpose of type: nil, 0 and 1 are refused here and not read by Lua's truth rules.
    if (!lua_isboolean(L, index))
        return false;
    out = lua_toboolean(L, index);
    return true;
}

bool Convert<const char*>::get(lua_State* L, int index, const char*& out)
{
    if (!textual(L, index))
        return false;
    // Converts a number to a string in its own stack slot. The pointer therefore stays good only
    // while that slot holds the value.
    out = lua_tostring(L, index);
    return out != nullptr;
}

bool Convert<std::string>::get(lua_State* L, int index, std::string& out)
{
    size_t size = 0;
    const char* text = textual(L, index) ? lua_tolstring(L, index, &size) : nullptr;
    if (!text)
        return false;
    // Copies by length, so zero bytes inside the string survive.
    out.assign(text, size);
    return true;
}

bool Convert<std::string_view>::get(lua_State* L, int index, std::string_view& out)
{
    size_t size = 0;
    const char* text = textual(L, index) ? lua_tolstring(L, index, &size) : nullptr;
    if (!text)
        return false;
    out = std::string_view(text, size);
    return true;
}

bool Convert<const std::string&>::get(lua_State* L, int index, const std::string*& out)
{
    // Converted into a local first, so a mismatch adds nothing to the pending list. On success the
    // list owns the new item, and the pointer handed out lasts until the wrapper's
    // AutoReleaseScope ends.
    std::string copy;
    if (!Convert<std::string>::get(L, index, copy))
        return false;
    out = &(new EncapsulatedReleaseItem<std::string>(L, std::move(copy)))->value;
    return true;
}

bool Convert<LuaTable>::get(lua_State* L, int index, LuaTable& out)
{
    if (!lua_istable(L, index))
        return false;
    out = LuaTable(L, index);
    return true;
}

bool Convert<LuaFunction>::get(lua_State* L, int index, LuaFunction& out)
{
    if (!lua_isfunction(L, index))
        return false;
    out = LuaFunction(L, index);
    return true;
}

void push(lua_State* L, int value)
{
    lua_pushinteger(L, value);
}

void push(lua_State* L, unsigned int value)
{
    lua_pushinteger(L, lua_Integer(value));
}

void push(lua_State* L, double value)
{
    lua_pushnumber(L, value);
}

void push(lua_State* L, bool value)
{
    lua_pushboolean(L, value);
}

void push(lua_State* L, const char* value)
{
    // Lua pushes nil for a null pointer.
    lua_pushstring(L, value);
}

void push(lua_State* L, const std::string& value)
{
    lua_pushlstring(L, value.data(), value.size());
}

void push(lua_State* L, const LuaTable& value)
{
    value.push(L);
}

namespace detail {

void raiseNative(lua_State* L, const char* message)
{
    // The message goes in as an argument, not as the format, so percent signs in it are harmless.
    // luaL_error puts the caller's source position in front when Lua knows it.
    luaL_error(L, "%s", message);
    throw std::logic_error("lua_error returned");  // unreachable: Lua errors unwind as exceptions
}

void raiseBadArgument(lua_State* L, int narg, const char* message)
{
    // For a call written obj:f(x), Lua leaves self out of the count: BadArgument position 1
    // arrives here as narg 2 and is reported as #1.
    luaL_argerror(L, narg, message);
    throw std::logic_error("lua_error returned");  // unreachable: Lua errors unwind as exceptions
}

void throwCallError(lua_State* L, LuaFunctionBase& target)
{
    // Only strings and numbers carry a message; anything else is named.
    const char* text = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
    // The text is copied before the pop, since the Lua string may be collected once it is off the
    // stack. The error value has to go before cleanStack, because a Method's table lies beneath
    // it. An error value of 42 gives "42", and a table gives "error object is a table value".
    std::string message = text ? text : std::string("error object is a ") + luaL_typename(L, -1) + " value";
    lua_pop(L, 1);
    target.cleanStack(L);
    throw std::runtime_error(message);
}

}  // namespace detail

// ---- registry handles ----------------------------------------------------------------

namespace {

// A new reference to the value at `index`.
int newReference(lua_State* L, int index)
{
    // luaL_ref pops what it stores, so it gets a duplicate and the caller's value stays in place.
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int copyReference(lua_State* L, int ref)
{
    // 0 can mark an empty handle because luaL_ref does not return it for a stored value.
    if (ref == 0)
        return 0;
    // The copy gets a slot of its own for the same value, so each handle can release its reference
    // independently.
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

}  // namespace

LuaTable::LuaTable(lua_State* L, int index)
{
    if (lua_istable(L, index)) {
        ref = newReference(L, index);
        this->L = L;
    }
}

LuaTable::LuaTable(const LuaTable& other) : ref(other.L ? copyReference(other.L, other.ref) : 0), L(other.L) {}

LuaTable::LuaTable(LuaTable&& other) noexcept : ref(other.ref), L(other.L)
{
    // Emptied so that its destructor skips luaL_unref. Releasing the slot twice could free a
    // reference that another handle has since been given.
    other.ref = 0;
    other.L = nullptr;
}

// Taking the argument by value serves both copy and move assignment. After the swap it holds the
// old reference and releases it on destruction.
LuaTable& LuaTable::operator=(LuaTable other) noexcept
{
    std::swap(ref, other.ref);
    std::swap(L, other.L);
    return *this;
}

LuaTable::~LuaTable()
{
    if (ref != 0)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void LuaTable::push(lua_State* to) const
{
    if (ref == 0)
        lua_pushnil(to);
    else
        lua_rawgeti(to, LUA_REGISTRYINDEX, ref);
}

LuaFunction::LuaFunction(lua_State* L, int index)
{
    if (lua_isfunction(L, index)) {
        ref = newReference(L, index);
        this->L = L;
    }
}

LuaFunction::LuaFunction(const LuaFunction& other)
    : LuaFunctionBase(other), ref(other.L ? copyReference(other.L, other.ref) : 0), L(other.L)
{
}

LuaFunction::LuaFunction(LuaFunction&& other) noexcept : LuaFunctionBase(other), ref(other.ref), L(other.L)
{
    other.ref = 0;
    other.L = nullptr;
}

LuaFunction& LuaFunction::operator=(LuaFunction other) noexcept
{
    std::swap(ref, other.ref);
    std::swap(L, other.L);
    return *this;
}

LuaFunction::~LuaFunction()
{
    if (ref != 0)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

bool LuaFunction::prepareStack(lua_State* L)
{
    // The state must be the very one the handle was made with. Another coroutine of the same state
    // counts as nothing to call, and Call then returns its value-initialised result.
    if (ref == 0 || L != this->L)
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    return true;
}

bool Global::prepareStack(lua_State* L)
{
    // Looked up by name on each call, so a script that redefines the global is followed.
    lua_getglobal(L, name);
    if (lua_isfunction(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

bool Method::prepareStack(lua_State* L)
{
    if (object.empty() || L != object.state())
        return false;
    // On success the stack holds the object, the function and the object again as self. lua_pcall
    // consumes the upper two, as leading is 1 for a Method, and the lower object remains until
    // cleanStack.
    object.push(L);
    lua_getfield(L, -1, name);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return false;
    }
    lua_pushvalue(L, -2);  // self
    return true;
}

void Method::cleanStack(lua_State* L)
{
    // Removes the object left by prepareStack. The result or error above it must be gone already,
    // or that would be popped instead.
    lua_pop(L, 1);
}

// ---- registration ------------------------------------------------------------------------

namespace {

// Pushes the table at the dotted path under the globals, created as needed;
// false (nothing pushed) when a part of the path is not a table.
bool findTable(lua_State* L, const char* path)
{
    // luaL_findtable returns null on success, and otherwise the part of the path that is in the
    // way.
    return luaL_findtable(L, LUA_GLOBALSINDEX, path, 1) == nullptr;
}

}  // namespace

void declareClass(lua_State* L, const LuaClassData& data, const char* module)
{
    // Pushes the existing metatable when the name is already registered, so either way the
    // metatable is on top.
    luaL_newmetatable(L, data.name);
    if (module && findTable(L, module)) {
        // With the module table on top, -2 is the metatable; a copy of it becomes the class value
        // that scripts see.
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, data.name);
        lua_pop(L, 1);
    }
    // A repeated declaration replaces __index with an empty table, dropping methods exported
    // before it.
    lua_newtable(L);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

void exportFunction(lua_State* L, const char* module, const char* name, lua_CFunction f)
{
    const luaL_Reg entries[] = {{name, f}, {nullptr, nullptr}};
    // Adds to the module table if it exists and creates it otherwise, so repeated exports build up
    // one table. It leaves that table on the stack, hence the pop.
    luaL_register(L, module, entries);
    lua_pop(L, 1);
}

void exportToClass(lua_State* L, const LuaClassData& data, const char* name, lua_CFunction f, bool constructor)
{
    luaL_getmetatable(L, data.name);
    if (!lua_istable(L, -1))
        luaL_error(L, "class %s is exported to before DeclareToLua", data.name);
    // Constructors go into the metatable because that is the table published in the module. Names
    // such as "__gc" go there because Lua looks for metamethods there; an ordinary method goes one
    // level down into __index, which is then a second value to pop.
    const bool intoMetatable = constructor || std::strncmp(name, "__", 2) == 0;
    if (!intoMetatable)
        lua_getfield(L, -1, "__index");
    lua_pushcfunction(L, f);
    lua_setfield(L, -2, name);
    lua_pop(L, intoMetatable ? 1 : 2);
}

void registerInteger(lua_State* L, const char* path, const char* field, lua_Integer value)
{
    // findTable pushes nothing on failure, so there is nothing to pop here.
    if (!findTable(L, path))
        return;
    lua_pushinteger(L, value);
    lua_setfield(L, -2, field);
    lua_pop(L, 1);
}

}  // namespace LuaWrapper
