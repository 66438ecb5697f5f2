// The driver script's process-wide state: its one Lua state, the recursive
// lock L_mutex that guards that state and all scan state of the script's
// functions, the delegate that receives the page events and the pages still
// expected. There is one scripted driver per process.
//
// Everything that touches the Lua state or the scan state holds L_mutex
// through a ScriptLock; the lock is recursive, so functions the script calls
// may take it again. The page thread holds it while a page's events go out.
// A main-thread caller that has to wait for it keeps serving the main run
// loop's posted calls (performOnMainThread) in the meantime, so an event that
// waits for the main thread cannot deadlock with a main-thread request
// waiting for the lock.

#ifndef ONDREL_SCANNERS_SCRIPTED_SCRIPT_STATE_HPP
#define ONDREL_SCANNERS_SCRIPTED_SCRIPT_STATE_HPP

#include "backend/ScannerManager.hpp"

#include "lua.h"

#include <mutex>
#include <string_view>

struct DriverScriptState {
    // The driver script's Lua state; null when none could be made.
    lua_State* L = nullptr;
    // Receives the page events of the running scan (set by startScan).
    ScanEventDelegate* delegate = nullptr;
    // Pages still expected; -1 (feeder) counts until the script reports the end.
    int expected_pages = 0;
    // Pages the running scan began (page-start events sent), backs included.
    int pages_begun = 0;
};

// The lock and the state; use the state only while holding a ScriptLock.
std::recursive_mutex& scriptMutex();
DriverScriptState& driverScript();

// The run-loop mode in which a main-thread caller waiting for the lock serves
// the main loop: one of its common modes, so it serves the posted calls and
// the common-mode sources and nothing of the default mode.
constexpr std::string_view kScriptLockWaitMode = "ondrel.scripted-driver-lock";

// Holds L_mutex for its lifetime.
class ScriptLock
{
public:
    ScriptLock();
    ~ScriptLock();
    ScriptLock(const ScriptLock&) = delete;
    ScriptLock& operator=(const ScriptLock&) = delete;
};

#endif
