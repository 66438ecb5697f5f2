// Binding layer between native code and Lua: native functions, classes and
// values exported to scripts, and typed calls from native code into scripts.
//
// Exported functions and methods convert their Lua arguments from the last
// to the first (constructors from the first to the last) and raise
// "cannot convert argument #N from T to E (current stackframe: 'F' )" at the
// first mismatch. A bound object is a full userdata holding one pointer to
// the native object, which the userdata owns; a null pointer marks an object
// already deleted. A std::exception thrown by a native target becomes a Lua
// error carrying its message; a BadArgument becomes Lua's standard
// "bad argument #N to 'f' (...)" error.
//
// Temporaries a wrapper makes for its arguments (copies behind
// `const std::string&` parameters) are released when that wrapper returns or
// is left by an error, so a wrapped function may call back into Lua. The list
// of pending temporaries lives in the allocator user-data slot of the state:
// every state used with this layer is created by luaL_newstate or with an
// allocator that ignores its user data.
//
// Registry references are owned by their handles (LuaTable, LuaFunction):
// copies take references of their own and destruction releases them, so a
// handle must not outlive its state. Calls into Lua leave the stack as they
// found it and report a Lua error as std::runtime_error with its message.

#ifndef ONDREL_SCRIPTING_LUA_WRAPPER_HPP
#define ONDREL_SCRIPTING_LUA_WRAPPER_HPP

#include "lauxlib.h"
#include "lua.h"

#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace LuaWrapper {

// One record per bound class; its name keys the class metatable in the
// registry and names the class in argument errors.
struct LuaClassData {
    const char* name;
    // True when the value at `index` has a metatable raw-equal to
    // registry[name].
    bool isCompatible(lua_State* L, int index) const;
};

template <typename T>
struct LuaClass {
    static inline LuaClassData record{nullptr};
    static inline LuaClassData* data = nullptr;
    // Names the class; the first name given stays.
    static LuaClassData& declare(const char* name)
    {
        if (!data) {
            record.name = name;
            data = &record;
        }
        return *data;
    }
};

// Raises the argument error for argument `narg`; never returns.
[[noreturn]] void argError(lua_State* L, int narg, const char* expected);

// Thrown by a native target whose argument has the right type but a value it
// cannot take (a size, a position). `position` counts the Lua arguments after
// self from 1; the wrapper raises Lua's standard argument error with `what`.
class BadArgument : public std::invalid_argument
{
public:
    BadArgument(int position, const std::string& what) : std::invalid_argument(what), position(position) {}
    int position;
};

// A temporary destroyed when the wrapped call that made it ends.
class AutoReleaseItem
{
public:
    // Links the item at the head of the state's pending list.
    explicit AutoReleaseItem(lua_State* L);
    virtual ~AutoReleaseItem() = default;
    AutoReleaseItem(const AutoReleaseItem&) = delete;
    AutoReleaseItem& operator=(const AutoReleaseItem&) = delete;

    AutoReleaseItem* next;
};

template <typename T>
class EncapsulatedReleaseItem : public AutoReleaseItem
{
public:
    EncapsulatedReleaseItem(lua_State* L, T&& held) : AutoReleaseItem(L), value(std::move(held)) {}
    T value;
};

// Destroys every pending item of the state, newest first.
void runAutoRelease(lua_State* L);
// Destroys the items made after `head` was the newest.
void runAutoRelease(lua_State* L, AutoReleaseItem* head);
AutoReleaseItem* pendingHead(lua_State* L);

// Releases on scope exit (return or Lua error) what the scope made.
class AutoReleaseScope
{
public:
    explicit AutoReleaseScope(lua_State* L) : L(L), head(pendingHead(L)) {}
    ~AutoReleaseScope() { runAutoRelease(L, head); }
    AutoReleaseScope(const AutoReleaseScope&) = delete;
    AutoReleaseScope& operator=(const AutoReleaseScope&) = delete;

private:
    lua_State* L;
    AutoReleaseItem* head;
};

// A handle on a Lua table through a registry reference it owns. The empty
// handle has reference 0 and no state.
class LuaTable
{
public:
    LuaTable() = default;
    // A new reference to the table at `index` (the empty handle when the
    // value there is not a table).
    LuaTable(lua_State* L, int index);
    LuaTable(const LuaTable& other);
    LuaTable(LuaTable&& other) noexcept;
    LuaTable& operator=(LuaTable other) noexcept;
    ~LuaTable();

    bool empty() const { return ref == 0; }
    int reference() const { return ref; }
    lua_State* state() const { return L; }
    // Pushes the table onto `to` (a thread of the same state), nil when empty.
    void push(lua_State* to) const;

    // table[key] = value with ordinary assignment (metamethods apply, and
    // an error they raise propagates as a Lua error).
    template <typename K, typename V>
    void set(const K& key, const V& value);
    // table[key] with ordinary indexing, converted as a call result.
    template <typename T, typename K>
    T getD(const K& key) const;

private:
    int ref = 0;
    lua_State* L = nullptr;
};

// ---- conversions ---------------------------------------------------------

template <typename T>
struct Convert;

#define LUAWRAPPER_CONVERT(T, NAME)                                                                    \
    template <>                                                                                     \
    struct Convert<T> {                                                                             \
        using Held = T;                                                                             \
        static const char* name(lua_State*) { return NAME; }                                        \
        static bool get(lua_State* L, int index, Held& out);                                        \
        static T pass(Held& held) { return held; }                                                  \
    };
LUAWRAPPER_CONVERT(int, "int")
LUAWRAPPER_CONVERT(unsigned int, "unsigned int")
LUAWRAPPER_CONVERT(double, "double")
LUAWRAPPER_CONVERT(bool, "bool")
LUAWRAPPER_CONVERT(const char*, "const char*")
LUAWRAPPER_CONVERT(std::string, "std::string")
LUAWRAPPER_CONVERT(LuaTable, "LuaWrapper::LuaTable")
#undef LUAWRAPPER_CONVERT

// A copy of the string kept on the pending list until the wrapper returns.
template <>
struct Convert<const std::string&> {
    using Held = const std::string*;
    static const char* name(lua_State*) { return "std::string"; }
    static bool get(lua_State* L, int index, Held& out);
    static const std::string& pass(Held& held) { return *held; }
};

// The bytes of a string argument without a copy: valid while the wrapper
// runs (the argument stays on the stack), so large data is not duplicated.
// Errors name it as std::string, the type it stands in for.
template <>
struct Convert<std::string_view> {
    using Held = std::string_view;
    static const char* name(lua_State*) { return "std::string"; }
    static bool get(lua_State* L, int index, Held& out);
    static std::string_view pass(Held& held) { return held; }
};

// The record of a bound class; a Lua error when the class was never named.
template <typename T>
const LuaClassData& classData(lua_State* L)
{
    if (!LuaClass<T>::data)
        luaL_error(L, "a bound class was used before LuaClass::declare named it");
    return *LuaClass<T>::data;
}

// Pointer to the object of a bound class at `index`, null when the value is
// not a live object of that class.
template <typename T>
T* boundObject(lua_State* L, int index)
{
    if (!LuaClass<T>::data || !LuaClass<T>::data->isCompatible(L, index))
        return nullptr;
    return *static_cast<T**>(lua_touserdata(L, index));
}

template <typename T>
struct Convert<T*> {
    static_assert(std::is_class_v<T>, "only bound classes are passed by pointer");
    using Held = T*;
    static const char* name(lua_State* L) { return classData<T>(L).name; }
    static bool get(lua_State* L, int index, Held& out) { return (out = boundObject<T>(L, index)) != nullptr; }
    static T* pass(Held& held) { return held; }
};

// An optional trailing argument: absent or nil gives no value, anything else
// converts as T (and fails with T's name).
template <typename T>
struct Convert<std::optional<T>> {
    using Held = std::optional<T>;
    static const char* name(lua_State* L) { return Convert<T>::name(L); }
    static bool get(lua_State* L, int index, Held& out)
    {
        if (lua_isnoneornil(L, index)) {
            out.reset();
            return true;
        }
        typename Convert<T>::Held held{};
        if (!Convert<T>::get(L, index, held))
            return false;
        out = Convert<T>::pass(held);
        return true;
    }
    static std::optional<T> pass(Held& held) { return held; }
};

template <typename T>
struct Convert<T&> {
    static_assert(std::is_class_v<T>, "only bound classes are passed by reference");
    using Held = T*;
    static const char* name(lua_State* L) { return classData<T>(L).name; }
    static bool get(lua_State* L, int index, Held& out) { return (out = boundObject<T>(L, index)) != nullptr; }
    static T& pass(Held& held) { return *held; }
};

// A bound object lent read-only: the same record and test as T&.
template <typename T>
struct Convert<const T&> : Convert<T&> {
    static const T& pass(typename Convert<T&>::Held& held) { return *held; }
};

// Failure policies: raise the argument error, or yield the value-initialised
// type.
template <typename T>
struct TypeError {
    [[noreturn]] static typename Convert<T>::Held fail(lua_State* L, int index)
    {
        argError(L, index, Convert<T>::name(L));
    }
};

template <typename T, bool = false>
struct DefaultInitializer {
    static typename Convert<T>::Held fail(lua_State*, int) { return typename Convert<T>::Held{}; }
};

template <typename T, typename Policy>
typename Convert<T>::Held getDefault(lua_State* L, int index)
{
    return Policy::fail(L, index);
}

template <typename T, typename Policy>
struct Unpack {
    static typename Convert<T>::Held convert(lua_State* L, int index)
    {
        typename Convert<T>::Held held{};
        if (Convert<T>::get(L, index, held))
            return held;
        return getDefault<T, Policy>(L, index);
    }
};

// ---- results ---------------------------------------------------------------

void push(lua_State* L, int value);
void push(lua_State* L, unsigned int value);
void push(lua_State* L, double value);
void push(lua_State* L, bool value);
void push(lua_State* L, const char* value);
void push(lua_State* L, const std::string& value);
void push(lua_State* L, const LuaTable& value);

// A new bound object owning `object` (null is wrapped too).
template <typename T>
void push(lua_State* L, T* object)
{
    const LuaClassData& data = classData<T>(L);
    *static_cast<T**>(lua_newuserdata(L, sizeof(T*))) = object;
    luaL_getmetatable(L, data.name);
    lua_setmetatable(L, -2);
}

// ---- generated wrappers ------------------------------------------------------

enum class Results { none, one, own };
enum class Target { function, method, constructor };

namespace detail {

template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const> {
    using Result = R;
    using Args = std::tuple<A...>;
};

template <typename Tuple>
struct DropState;
template <typename... A>
struct DropState<std::tuple<lua_State*, A...>> {
    using Args = std::tuple<A...>;
};

// The arguments that come from Lua: all of them, or all after the leading
// lua_State* in the forms that push their own results.
template <Results K, typename Args>
struct LuaArgs {
    using type = Args;
};
template <typename Args>
struct LuaArgs<Results::own, Args> {
    using type = typename DropState<Args>::Args;
};

template <typename Args>
struct Converted;
template <typename... A>
struct Converted<std::tuple<A...>> {
    using Held = std::tuple<typename Convert<A>::Held...>;

    // Converts Lua arguments first .. first + n - 1 into `held`, from the
    // last to the first or from the first to the last.
    template <bool lastFirst, size_t... I>
    static void fill([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, [[maybe_unused]] Held& held,
                     std::index_sequence<I...>)
    {
        constexpr size_t n = sizeof...(A);
        if constexpr (lastFirst)
            ((std::get<n - 1 - I>(held) =
                  Unpack<std::tuple_element_t<n - 1 - I, std::tuple<A...>>,
                         TypeError<std::tuple_element_t<n - 1 - I, std::tuple<A...>>>>::convert(
                      L, first + int(n - 1 - I))),
             ...);
        else
            ((std::get<I>(held) = Unpack<A, TypeError<A>>::convert(L, first + int(I))), ...);
    }

    template <bool lastFirst>
    static Held read(lua_State* L, int first)
    {
        Held held{};
        fill<lastFirst>(L, first, held, std::index_sequence_for<A...>{});
        return held;
    }

    // Calls `f` with the converted arguments, after any leading ones.
    template <typename F, typename... Lead>
    static decltype(auto) apply(F&& f, Held& held, Lead&&... lead)
    {
        return std::apply(
            [&](auto&... h) -> decltype(auto) {
                return f(std::forward<Lead>(lead)..., Convert<A>::pass(h)...);
            },
            held);
    }
};

template <typename Tuple>
struct DropFirst;
template <typename S, typename... A>
struct DropFirst<std::tuple<S, A...>> {
    using First = S;
    using Args = std::tuple<A...>;
};

// What a method wrapper calls: a member function of the bound class (or of a
// base), or a free function that takes the object first, after the
// lua_State* in the forms that push their own results. Free functions let a
// class declared below the binding keep its script methods in the library
// that binds it.
template <typename T, Results K, auto M, bool member = std::is_member_function_pointer_v<decltype(M)>>
struct MethodTarget {
    using Args = typename LuaArgs<K, typename Signature<decltype(M)>::Args>::type;

    template <typename... A>
    static decltype(auto) call(T* self, A&&... a)
    {
        return (self->*M)(std::forward<A>(a)...);
    }
};

template <typename T, Results K, auto M>
struct MethodTarget<T, K, M, false> {
    using WithSelf = typename LuaArgs<K, typename Signature<decltype(M)>::Args>::type;
    static_assert(std::is_same_v<typename DropFirst<WithSelf>::First, T&>, "a free method takes the object first");
    using Args = typename DropFirst<WithSelf>::Args;

    template <typename... A>
    static decltype(auto) call(T* self, A&&... a)
    {
        if constexpr (K == Results::own)
            return callWithState(self, std::forward<A>(a)...);
        else
            return M(*self, std::forward<A>(a)...);
    }
    template <typename... A>
    static decltype(auto) callWithState(T* self, lua_State* L, A&&... a)
    {
        return M(L, *self, std::forward<A>(a)...);
    }
};

[[noreturn]] void raiseNative(lua_State* L, const char* message);
[[noreturn]] void raiseBadArgument(lua_State* L, int narg, const char* message);

// Runs a native target; a std::exception it throws becomes a Lua error, a
// BadArgument the argument error for Lua argument `position + self` (self is
// 1 for methods). Lua's own errors (not std::exception) pass through
// untouched. The error is raised after the handler, so the exception object
// is gone before Lua unwinds.
template <typename F>
decltype(auto) guarded(lua_State* L, F&& f, int self = 0)
{
    std::string message;
    int narg = 0;
    try {
        return f();
    } catch (const BadArgument& e) {
        message = e.what();
        narg = e.position + self;
    } catch (const std::exception& e) {
        message = e.what();
    }
    if (narg > 0)
        raiseBadArgument(L, narg, message.c_str());
    raiseNative(L, message.c_str());
}

template <Results K, typename R, typename F>
int finish(lua_State* L, F&& f, int self = 0)
{
    if constexpr (K == Results::own) {
        return guarded(L, f, self);
    } else if constexpr (K == Results::one) {
        push(L, guarded(L, f, self));
        return 1;
    } else {
        guarded(L, f, self);
        return 0;
    }
}

}  // namespace detail

template <Results K, auto F, int A = -1>
struct FunctionWrapper {
    static constexpr Target target = Target::function;
    using Sig = detail::Signature<decltype(F)>;
    using Args = typename detail::LuaArgs<K, typename Sig::Args>::type;
    static_assert(A < 0 || std::tuple_size_v<Args> == size_t(A), "argument count differs from the family");
    static_assert((K == Results::none) == std::is_void_v<typename Sig::Result>, "result differs from the family");

    static int Wrapper(lua_State* L)
    {
        AutoReleaseScope scope(L);
        using C = detail::Converted<Args>;
        auto held = C::template read<true>(L, 1);
        return detail::finish<K, typename Sig::Result>(L, [&]() -> decltype(auto) {
            if constexpr (K == Results::own)
                return C::apply(F, held, L);
            else
                return C::apply(F, held);
        });
    }
};

template <typename T, Results K, auto M, int A = -1>
struct MethodWrapper {
    static constexpr Target target = Target::method;
    using Class = T;
    using Sig = detail::Signature<decltype(M)>;
    using Callee = detail::MethodTarget<T, K, M>;
    using Args = typename Callee::Args;
    static_assert(A < 0 || std::tuple_size_v<Args> == size_t(A), "argument count differs from the family");
    static_assert((K == Results::none) == std::is_void_v<typename Sig::Result>, "result differs from the family");

    static int Wrapper(lua_State* L)
    {
        AutoReleaseScope scope(L);
        T* self = boundObject<T>(L, 1);
        if (!self)
            argError(L, 1, classData<T>(L).name);
        using C = detail::Converted<Args>;
        auto held = C::template read<true>(L, 2);
        auto call = [self](auto&&... a) -> decltype(auto) {
            return Callee::call(self, std::forward<decltype(a)>(a)...);
        };
        return detail::finish<K, typename Sig::Result>(
            L,
            [&]() -> decltype(auto) {
                if constexpr (K == Results::own)
                    return C::apply(call, held, L);
                else
                    return C::apply(call, held);
            },
            1);
    }
};

// Constructors convert from the first argument to the last; the state forms
// pass the lua_State* to the constructor first.
template <typename T, bool passState, typename... A>
struct CtorWrapper {
    static constexpr Target target = Target::constructor;
    using Class = T;

    static int Wrapper(lua_State* L)
    {
        AutoReleaseScope scope(L);
        using C = detail::Converted<std::tuple<A...>>;
        auto held = C::template read<false>(L, 1);
        push<T>(L, nullptr);  // the userdata first, so a failed allocation leaks nothing
        const int slot = lua_gettop(L);
        T* object = detail::guarded(L, [&] {
            if constexpr (passState)
                return C::apply([](auto&&... a) { return new T(std::forward<decltype(a)>(a)...); }, held, L);
            else
                return C::apply([](auto&&... a) { return new T(std::forward<decltype(a)>(a)...); }, held);
        });
        *static_cast<T**>(lua_touserdata(L, slot)) = object;
        lua_settop(L, slot);
        return 1;
    }
};

// Deletes a live object of the class and marks it deleted; anything else
// (already deleted, another class) is left alone.
template <typename T>
struct DtorWrapper {
    static constexpr Target target = Target::method;
    using Class = T;

    static int Wrapper(lua_State* L)
    {
        if (T* object = boundObject<T>(L, 1)) {
            *static_cast<T**>(lua_touserdata(L, 1)) = nullptr;
            delete object;
        }
        return 0;
    }
};

// The families by result form (0, 1, N) and Lua argument count.
#define LUAWRAPPER_FAMILIES(A)                                                                         \
    template <auto F>                                                                               \
    struct FunctionWrapper_0_##A : FunctionWrapper<Results::none, F, A> {};                         \
    template <auto F>                                                                               \
    struct FunctionWrapper_1_##A : FunctionWrapper<Results::one, F, A> {};                          \
    template <auto F>                                                                               \
    struct FunctionWrapper_N_##A : FunctionWrapper<Results::own, F, A> {};                          \
    template <typename T, auto M>                                                                   \
    struct MethodWrapper_0_##A : MethodWrapper<T, Results::none, M, A> {};                          \
    template <typename T, auto M>                                                                   \
    struct MethodWrapper_1_##A : MethodWrapper<T, Results::one, M, A> {};                           \
    template <typename T, auto M>                                                                   \
    struct MethodWrapper_N_##A : MethodWrapper<T, Results::own, M, A> {};                           \
    template <typename T, typename... Args>                                                         \
    struct CtorWrapper_##A : CtorWrapper<T, false, Args...> {                                       \
        static_assert(sizeof...(Args) == A, "argument count differs from the family");             \
    };                                                                                              \
    template <typename T, typename... Args>                                                         \
    struct CtorWrapper_N_##A : CtorWrapper<T, true, Args...> {                                      \
        static_assert(sizeof...(Args) == A, "argument count differs from the family");             \
    };
LUAWRAPPER_FAMILIES(0)
LUAWRAPPER_FAMILIES(1)
LUAWRAPPER_FAMILIES(2)
LUAWRAPPER_FAMILIES(3)
LUAWRAPPER_FAMILIES(4)
LUAWRAPPER_FAMILIES(5)
LUAWRAPPER_FAMILIES(6)
LUAWRAPPER_FAMILIES(7)
LUAWRAPPER_FAMILIES(8)
#undef LUAWRAPPER_FAMILIES

// ---- registration ------------------------------------------------------------

// Creates (or reuses) the class metatable registry[class name] with a new
// empty __index table, and publishes it in the module table (a dotted path
// under the globals; "_G" makes it a global) unless `module` is null.
void declareClass(lua_State* L, const LuaClassData& data, const char* module);

template <typename T>
void DeclareToLua(lua_State* L, const char* module)
{
    declareClass(L, classData<T>(L), module);
}

void exportFunction(lua_State* L, const char* module, const char* name, lua_CFunction f);
void exportToClass(lua_State* L, const LuaClassData& data, const char* name, lua_CFunction f, bool constructor);

// Registers Wrapper::Wrapper under `name`: a function into the module table,
// a constructor into the class metatable, a method into its __index table
// (names beginning with "__" into the metatable itself).
template <typename W>
class ExportToLua
{
public:
    ExportToLua(lua_State* L, const char* module, const char* name)
    {
        if constexpr (W::target == Target::function)
            exportFunction(L, module, name, &W::Wrapper);
        else
            exportToClass(L, classData<typename W::Class>(L), name, &W::Wrapper,
                          W::target == Target::constructor);
    }
};

// Sets path.field (a dotted path under the globals, created as needed) to an
// integer value. Nothing is set when a part of the path is not a table.
void registerInteger(lua_State* L, const char* path, const char* field, lua_Integer value);

template <typename T>
void RegisterValue(lua_State* L, const char* path, const char* field, T value)
{
    registerInteger(L, path, field, static_cast<lua_Integer>(value));
}

// ---- calls from native code into Lua ---------------------------------------

class LuaFunctionBase
{
public:
    virtual ~LuaFunctionBase() = default;
    // Pushes the function and the leading arguments; false (and the stack
    // as it was) when there is nothing to call.
    virtual bool prepareStack(lua_State* L) = 0;
    // Removes what prepareStack left below the function.
    virtual void cleanStack(lua_State* L) = 0;

    int leading = 0;
};

// A global function, by name.
class Global : public LuaFunctionBase
{
public:
    explicit Global(const char* name) : name(name) {}
    bool prepareStack(lua_State* L) override;
    void cleanStack(lua_State*) override {}

    const char* name;
};

// A method of a Lua table, called with the table as self.
class Method : public LuaFunctionBase
{
public:
    Method(const char* name, LuaTable object) : name(name), object(std::move(object)) { leading = 1; }
    bool prepareStack(lua_State* L) override;
    void cleanStack(lua_State* L) override;

    const char* name;
    LuaTable object;
};

// A function held through a registry reference it owns.
class LuaFunction : public LuaFunctionBase
{
public:
    LuaFunction() = default;
    // A new reference to the function at `index` (none when it is not one).
    LuaFunction(lua_State* L, int index);
    LuaFunction(const LuaFunction& other);
    LuaFunction(LuaFunction&& other) noexcept;
    LuaFunction& operator=(LuaFunction other) noexcept;
    ~LuaFunction() override;
    bool prepareStack(lua_State* L) override;
    void cleanStack(lua_State*) override {}

    bool empty() const { return ref == 0; }
    lua_State* state() const { return L; }

private:
    int ref = 0;
    lua_State* L = nullptr;
};

template <>
struct Convert<LuaFunction> {
    // Held by registry reference in a LuaFunction; copies take their own.
    using Held = LuaFunction;
    static const char* name(lua_State*) { return "LuaWrapper::LuaFunction"; }
    static bool get(lua_State* L, int index, Held& out);
    static const LuaFunction& pass(Held& held) { return held; }
};

// Handles are also taken by const reference.
template <>
struct Convert<const LuaTable&> : Convert<LuaTable> {
};
template <>
struct Convert<const LuaFunction&> : Convert<LuaFunction> {
};

namespace detail {

[[noreturn]] void throwCallError(lua_State* L, LuaFunctionBase& target);

// Converts the value on the top as a call result (DefaultInitializer) and
// pops it.
template <typename R>
R popResult(lua_State* L)
{
    using Plain = std::remove_cv_t<R>;
    Plain result{};
    if constexpr (std::is_same_v<Plain, bool>) {
        result = lua_isboolean(L, -1) && lua_toboolean(L, -1);
    } else {
        typename Convert<Plain>::Held held{};
        if (Convert<Plain>::get(L, -1, held))
            result = Convert<Plain>::pass(held);
    }
    lua_pop(L, 1);
    return result;
}

}  // namespace detail

// Calls the target with the arguments; R is void or the result type. A
// missing target gives the value-initialised result and touches nothing.
template <typename R, typename... A>
R Call(lua_State* L, LuaFunctionBase& target, const A&... args)
{
    if (!target.prepareStack(L)) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R{};
    }
    (push(L, args), ...);
    constexpr int results = std::is_void_v<R> ? 0 : 1;
    if (lua_pcall(L, target.leading + int(sizeof...(A)), results, 0) != 0)
        detail::throwCallError(L, target);
    if constexpr (std::is_void_v<R>) {
        target.cleanStack(L);
    } else {
        R result = detail::popResult<R>(L);
        target.cleanStack(L);
        return result;
    }
}

#define LUAWRAPPER_CALLS(A)                                                                            \
    template <typename... Args>                                                                     \
        requires(sizeof...(Args) == A)                                                              \
    void Call_0_##A(lua_State* L, LuaFunctionBase& target, const Args&... args)                     \
    {                                                                                               \
        Call<void>(L, target, args...);                                                             \
    }                                                                                               \
    template <typename R, typename... Args>                                                         \
        requires(sizeof...(Args) == A)                                                              \
    R Call_1_##A(lua_State* L, LuaFunctionBase& target, const Args&... args)                        \
    {                                                                                               \
        return Call<R>(L, target, args...);                                                         \
    }
LUAWRAPPER_CALLS(0)
LUAWRAPPER_CALLS(1)
LUAWRAPPER_CALLS(2)
LUAWRAPPER_CALLS(3)
LUAWRAPPER_CALLS(4)
LUAWRAPPER_CALLS(5)
LUAWRAPPER_CALLS(6)
LUAWRAPPER_CALLS(7)
LUAWRAPPER_CALLS(8)
#undef LUAWRAPPER_CALLS

template <typename K, typename V>
void LuaTable::set(const K& key, const V& value)
{
    if (empty())
        return;
    push(L);
    LuaWrapper::push(L, key);
    LuaWrapper::push(L, value);
    lua_settable(L, -3);
    lua_pop(L, 1);
}

template <typename T, typename K>
T LuaTable::getD(const K& key) const
{
    if (empty())
        return T{};
    push(L);
    LuaWrapper::push(L, key);
    lua_gettable(L, -2);
    T result = detail::popResult<T>(L);
    lua_pop(L, 1);
    return result;
}

}  // namespace LuaWrapper

#endif
