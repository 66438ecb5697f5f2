// The debug name table and the trace over it.

#include "bridge/DebugNames.hpp"

#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Verbosity.hpp"

#include <cstdio>
#include <optional>

namespace {

platform::PlistDictionary& debugDictionary()
{
    static auto* table = new platform::PlistDictionary;
    return *table;
}

// `DS_LogValue`: the name of `code` in `section`, the code itself when the
// table has none. Codes are keys written "%d", or "0x%04x" for the sections
// whose codes are hexadecimal by habit.
std::string logValue(const char* section, unsigned code, bool hexadecimal)
{
    char key[16];
    std::snprintf(key, sizeof key, hexadecimal ? "0x%04x" : "%d", code);
    const auto found = debugDictionary().find(section);
    if (found != debugDictionary().end()) {
        if (const platform::PlistDictionary* names = found->second.asDictionary()) {
            const auto name = names->find(key);
            if (name != names->end() && name->second.asString())
                return *name->second.asString();
        }
    }
    return key;
}

}  // namespace

void loadDebugNames(const std::string& plistPath)
{
    if (auto plist = platform::readPlistFile(plistPath)) {
        if (platform::PlistDictionary* table = plist->asDictionary())
            debugDictionary() = std::move(*table);
    }
}

void traceTriplet(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG)
{
    if (!platform::isVerbose())
        return;
    platform::developerNote("bridge: " + logValue("DataGroup", DG, false) + "/" + logValue("Attribute", DAT, true) +
                            "/" + logValue("Messages", MSG, true));
}

void traceFailure(TW_UINT16 result, TW_UINT16 condition)
{
    if (!platform::isVerbose())
        return;
    platform::developerNote("bridge: " + logValue("Result", result, false) + ", " +
                            logValue("Condition", condition, false));
}

void traceCapability(TW_UINT16 cap)
{
    if (platform::isVerbose())
        platform::developerNote("bridge: " + logValue("Capabilities", cap, true));
}
