// Formatted texts in the platform's format language, as localised formats
// use it: "%@" for a text, "%d" for an integer.
//
// Conversions: %@ and %s take a text, %d, %i, %ld, %li, %u and %lu an
// integer, %% is a percent sign; "%2$@" takes the second argument, so that a
// translation may reorder them. A conversion whose argument is missing or of
// the other kind becomes empty text (integers given for %@ print as numbers);
// anything else after "%" is copied as it stands. Pure functions: any thread.

#ifndef ONDREL_PLATFORM_FOUNDATION_STRING_FORMAT_HPP
#define ONDREL_PLATFORM_FOUNDATION_STRING_FORMAT_HPP

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

using FormatArgument = std::variant<std::int64_t, std::string>;

std::string stringWithFormat(std::string_view format, std::initializer_list<FormatArgument> arguments);

}  // namespace platform

#endif
