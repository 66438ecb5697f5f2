// Text forms of property-list numbers and dates, shared by the XML reader
// and writer and by the user defaults; data is base64 (common/Base64.hpp).
// Private to platform/foundation.
//
// Numbers are read and written without the C locale functions, so their text
// is the same whatever the environment's locale.

#ifndef ONDREL_PLATFORM_FOUNDATION_PLIST_TEXT_HPP
#define ONDREL_PLATFORM_FOUNDATION_PLIST_TEXT_HPP

#include "platform/foundation/PropertyList.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string formatPlistInteger(std::int64_t v);
// The shortest text that reads back as the same double; "nan", "+infinity"
// and "-infinity" for the values without digits.
std::string formatPlistReal(double v);
// The whole text, blanks around it allowed, must be the number.
std::optional<std::int64_t> parsePlistInteger(std::string_view text);
std::optional<double> parsePlistReal(std::string_view text);

// ISO 8601 in UTC, "2024-02-29T12:34:56Z"; years 0 to 9999 only.
std::optional<std::string> formatPlistDate(PlistDate date);
// Also takes a fraction of a second, which is dropped.
std::optional<PlistDate> parsePlistDate(std::string_view text);

}  // namespace platform

#endif
