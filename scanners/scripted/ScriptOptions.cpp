// The scripted driver's options over the script's global tables.

#include "scanners/scripted/ScriptOptions.hpp"

#include "scanners/scripted/ScriptState.hpp"
#include "scripting/LuaWrapper.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <type_traits>

// Turns option operations into method calls on a global table of the driver script, which holds
// the values. The overrides mostly just name a method; callScript locks, looks up the table, calls
// it and converts the answer. The table is fetched anew for each call, so a global the script
// replaces is followed at once. Only title and representation are kept here, because callers
// receive pointers into them.
template <class R, class... A>
R ScannerOptionVH2::callScript(const char* method, const A&... arguments) const
{
    ScriptLock lock;
    lua_State* L = driverScript().L;
    if (!L) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R{};
    }
    lua_getglobal(L, optid.c_str());
    LuaWrapper::LuaTable table(L, -1);
    lua_pop(L, 1);
    LuaWrapper::Method target(method, std::move(table));
    try {
        return LuaWrapper::Call<R>(L, target, arguments...);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scripted driver: option %s, %s: %s\n", optid.c_str(), method, error.what());
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
}

template <class Base, class Value>
Value NumberOptionVH2<Base, Value>::GetMin()
{
    return callScript<Value>("getMin");
}

template <class Base, class Value>
Value NumberOptionVH2<Base, Value>::GetMax()
{
    return callScript<Value>("getMax");
}

template <class Base, class Value>
Value NumberOptionVH2<Base, Value>::GetQuant()
{
    return callScript<Value>("getQuant");
}

template <class Base, class Value>
Value NumberOptionVH2<Base, Value>::GetVal()
{
    return callScript<Value>("getValue");
}

template <class Base, class Value>
Value NumberOptionVH2<Base, Value>::GetDefault()
{
    return callScript<Value>("getDefault");
}

template <class Base, class Value>
void NumberOptionVH2<Base, Value>::SetValue(Value value)
{
    callScript<void>("setValue", value);
    // callScript has released its own lock by now, so the callback runs without it unless the
    // caller holds one.
    this->listenerCallBack();
}

template <class Base, class Value>
void NumberOptionVH2<Base, Value>::SetValueToDefault()
{
    callScript<void>("setValueToDefault");
}

// The member bodies stand in this file alone, so other files link against these two
// instantiations; another number type needs its own line here.
template class NumberOptionVH2<IntOption, int>;
template class NumberOptionVH2<FixpointOption, double>;

int MultipleChoiceOptionVH2::numberChoices()
{
    return callScript<int>("numberChoices");
}

const char* MultipleChoiceOptionVH2::titleOfChoice(int index)
{
    title = callScript<std::string>("titleOfChoice", index);
    return title.c_str();
}

int MultipleChoiceOptionVH2::choosen()
{
    return callScript<int>("choosen");
}

int MultipleChoiceOptionVH2::GetDefault()
{
    return callScript<int>("getDefault");
}

void MultipleChoiceOptionVH2::choose(int index)
{
    callScript<void>("choose", index);
}

int TableVH2::getLength()
{
    return callScript<int>("getLength");
}

int TableVH2::getMin()
{
    return callScript<int>("getMin");
}

int TableVH2::getMax()
{
    return callScript<int>("getMax");
}

int* TableVH2::getTable()
{
    // A negative length becomes 0; cast directly, -1 would ask for the largest size_t. Values
    // already filled in survive the resize, and added entries are 0.
    representation.resize(size_t(std::max(getLength(), 0)));
    return representation.data();
}

bool TableVH2::write()
{
    // Held across both script calls and the stack work below; callScript locks again inside it,
    // which the recursive mutex allows.
    ScriptLock lock;
    representation.resize(size_t(std::max(getLength(), 0)));
    LuaWrapper::LuaTable table = callScript<LuaWrapper::LuaTable>("getTable");
    if (table.empty())
        return true;
    lua_State* L = table.state();
    table.push(L);
    for (size_t i = 0; i < representation.size(); ++i) {
        lua_pushnumber(L, representation[i]);
        // lua_rawseti pops the number, leaving the table on top for the next turn. Lua counts from
        // 1, so values 7, 9 become [1] = 7, [2] = 9.
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_pop(L, 1);
    return true;
}
