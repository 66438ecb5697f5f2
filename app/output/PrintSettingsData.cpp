// The print settings to and from the bytes a profile keeps.

#include "app/output/PrintSettingsData.hpp"

#include <iostream>
#include <string_view>

// Turns print options into the bytes of an XML property list and back. Writing copies each option
// into a dictionary of strings before it is serialised. Reading parses the bytes, then checks for
// a dictionary and for text in each value. Both directions return nothing on failure, so a caller
// never receives part of the settings.
std::optional<platform::PlistData> printSettingsData(const platform::PrintSettings& settings)
{
    platform::PlistDictionary dictionary;
    for (const auto& [name, value] : settings)
        dictionary.emplace(name, value);
    const auto xml = platform::plistXml(std::move(dictionary));  // reports its failure itself
    if (!xml)
        return std::nullopt;
    return platform::PlistData(xml->begin(), xml->end());
}

std::optional<platform::PrintSettings> printSettingsFromData(const platform::PlistData& data)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    const auto list = platform::parsePlist(bytes, "printInfo");
    if (!list)
        return std::nullopt;
    const platform::PlistDictionary* dictionary = list->asDictionary();
    if (!dictionary) {
        std::cerr << "printInfo: not a dictionary of print options" << std::endl;
        return std::nullopt;
    }
    platform::PrintSettings settings;
    for (const auto& [name, value] : *dictionary) {
        // One value that is not text refuses the whole set, including options already copied.
        const std::string* text = value.asString();
        if (!text) {
            std::cerr << "printInfo: the print option \"" << name << "\" is not text" << std::endl;
            return std::nullopt;
        }
        settings.emplace(name, *text);
    }
    return settings;
}
