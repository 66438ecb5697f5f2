// The debug name table "DSDebug" of the bridge's bundle: TWAIN codes by
// section ("DataGroup", "Attribute", "Messages", "Capabilities", "Result",
// "Condition") with their names, so the bridge's trace names what the host
// sent. The trace is a developer's note: it shows only in a verbose run of a
// host built on our foundation (platform/foundation/Verbosity.hpp).
//
// Threads: loaded once by the bridge's constructor; read under its lock.

#ifndef ONDREL_BRIDGE_DEBUG_NAMES_HPP
#define ONDREL_BRIDGE_DEBUG_NAMES_HPP

#include "platform/twain/Twain.hpp"

#include <string>

void loadDebugNames(const std::string& plistPath);

// The triplet of a call, and the result and condition of a failed one.
void traceTriplet(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG);
void traceFailure(TW_UINT16 result, TW_UINT16 condition);
// A capability code a handler met.
void traceCapability(TW_UINT16 cap);

#endif
