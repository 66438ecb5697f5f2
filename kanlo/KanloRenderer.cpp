// The run-loop functions of the script module and the renderer's calls back
// into scripts.
//
// A callback id belongs to the state that registered it: "removeCallback"
// takes away only the calling state's own callback, so that one state never
// frees another state's function (which may live on another thread), and
// "addCallback" with an id the state already uses replaces its callback.

#include "kanlo/KanloRenderer.hpp"

#include "kanlo/KanloContext.hpp"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

// The start directory of "finit": nothing records one, so it stays empty and
// "finit" leaves the working directory as it is.
constexpr char cwd[] = "";

KanloContext& contextOf(lua_State* L)
{
    KanloContext* context = KanloContext::of(L);
    if (!context)
        throw std::logic_error("the state has not opened Kanlo");
    return *context;
}

// The function argument `index` as the registration's own reference, on the
// state's callback thread.
std::unique_ptr<LuaWrapper::LuaFunction> registeredFunction(lua_State* L, int index)
{
    return std::make_unique<LuaWrapper::LuaFunction>(KanloContext::callbackFunction(L, index));
}

void finitKanlo()
{
    [[maybe_unused]] const int failed = chdir(cwd);
}

void runKanlo()
{
    if (Renderer* renderer = parent_renderer.load())
        renderer->run();
}

void runKanloLoop(double seconds)
{
    if (Renderer* renderer = parent_renderer.load())
        renderer->runLoop(seconds);
}

void quitKanlo(int code)
{
    if (Renderer* renderer = parent_renderer.load())
        renderer->quit(code);
}

int addKanloTimer(lua_State* L, const LuaWrapper::LuaFunction&, double seconds)
{
    Renderer* renderer = parent_renderer.load();
    if (!renderer)
        return 0;
    auto registered = registeredFunction(L, 1);
    RendererRegistrations& own = contextOf(L).rendererRegistrations();
    own.addTimer(renderer, registered.get());
    try {
        renderer->addTimer(timerWrapper, registered.get(), seconds);
    } catch (...) {
        own.forgetTimer(registered.get());
        throw;
    }
    registered.release();
    return 0;
}

// Ends the state's callback `id`; false when it has none.
bool removeOwnCallback(RendererRegistrations& own, int id)
{
    const RendererRegistrations::Callback taken = own.takeCallback(id);
    if (!taken.function)
        return false;
    taken.renderer->removeCallback(id);
    delete taken.function;
    return true;
}

int addKanloCallback(lua_State* L, int id, const LuaWrapper::LuaFunction&)
{
    Renderer* renderer = parent_renderer.load();
    if (!renderer)
        return 0;
    RendererRegistrations& own = contextOf(L).rendererRegistrations();
    removeOwnCallback(own, id);
    auto registered = registeredFunction(L, 2);
    own.addCallback(id, {renderer, registered.get()});
    try {
        renderer->addCallback(id, callbackWrapper, registered.get());
    } catch (...) {
        own.takeCallback(id);
        throw;
    }
    registered.release();
    return 0;
}

int removeKanloCallback(lua_State* L, int id)
{
    if (parent_renderer.load() && !removeOwnCallback(contextOf(L).rendererRegistrations(), id))
        std::cerr << "No callback for: " << id << '\n';
    return 0;
}

}  // namespace

int timerWrapper(void* data)
{
    auto* function = static_cast<LuaWrapper::LuaFunction*>(data);
    lua_State* L = function->state();
    bool again = false;
    try {
        again = LuaWrapper::Call_1_0<bool>(L, *function);
    } catch (const std::exception& e) {
        std::cerr << "timerWrapper: " << e.what() << '\n';
    }
    if (again)
        return 1;
    if (KanloContext* context = L ? KanloContext::of(L) : nullptr)
        context->rendererRegistrations().forgetTimer(function);
    delete function;
    return 0;
}

void callbackWrapper(int id, void* data)
{
    auto* function = static_cast<LuaWrapper::LuaFunction*>(data);
    LuaWrapper::Call_0_1(function->state(), *function, id);
}

RendererRegistrations::~RendererRegistrations()
{
    for (auto& [function, renderer] : timers) {
        renderer->removeTimer(function);
        delete function;
    }
    for (auto& [id, callback] : callbacks) {
        callback.renderer->removeCallback(id);
        delete callback.function;
    }
}

void RendererRegistrations::addTimer(Renderer* renderer, LuaWrapper::LuaFunction* function)
{
    timers[function] = renderer;
}

void RendererRegistrations::forgetTimer(LuaWrapper::LuaFunction* function)
{
    timers.erase(function);
}

void RendererRegistrations::addCallback(int id, Callback callback)
{
    callbacks[id] = callback;
}

RendererRegistrations::Callback RendererRegistrations::takeCallback(int id)
{
    const auto found = callbacks.find(id);
    if (found == callbacks.end())
        return {};
    const Callback taken = found->second;
    callbacks.erase(found);
    return taken;
}

void exportKanloRenderer(lua_State* L)
{
    using namespace LuaWrapper;
    ExportToLua<FunctionWrapper_0_0<&finitKanlo>>(L, "Kanlo", "finit");
    ExportToLua<FunctionWrapper_0_0<&runKanlo>>(L, "Kanlo", "run");
    ExportToLua<FunctionWrapper_0_1<&runKanloLoop>>(L, "Kanlo", "runLoop");
    ExportToLua<FunctionWrapper_0_1<&quitKanlo>>(L, "Kanlo", "exit");
    ExportToLua<FunctionWrapper_N_2<&addKanloTimer>>(L, "Kanlo", "addTimer");
    ExportToLua<FunctionWrapper_N_2<&addKanloCallback>>(L, "Kanlo", "addCallback");
    ExportToLua<FunctionWrapper_N_1<&removeKanloCallback>>(L, "Kanlo", "removeCallback");
}
