// Formatted texts: the conversions localised formats use.

#include "platform/foundation/StringFormat.hpp"

#include <vector>

namespace platform {

namespace {

// An integer prints in decimal here, while integerOf() does not convert the other way. The variant
// holds only these two types, so std::get cannot throw.
std::string textOf(const FormatArgument& argument)
{
    if (const auto* text = std::get_if<std::string>(&argument))
        return *text;
    return std::to_string(std::get<std::int64_t>(argument));
}

std::string integerOf(const FormatArgument& argument)
{
    if (const auto* number = std::get_if<std::int64_t>(&argument))
        return std::to_string(*number);
    return {};
}

}  // namespace

std::string stringWithFormat(std::string_view format, std::initializer_list<FormatArgument> arguments)
{
    const std::vector<FormatArgument> args(arguments);
    std::string out;
    std::size_t next = 0;  // the argument the next plain conversion takes
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        // A "%" that ends the format starts no conversion and is copied.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j + 1;
            continue;
        }
        // An optional position: digits and "$".
        std::size_t position = 0;
        std::size_t k = j;
        while (k < format.size() && format[k] >= '0' && format[k] <= '9')
            position = position * 10 + std::size_t(format[k++] - '0');
        // Without the "$" the digits are no position and j stays on them, so "%2d" fails the kind
        // test below and comes out unchanged, as does "%0$d", since positions count from 1.
        const bool positional = k > j && k < format.size() && format[k] == '$' && position > 0;
        if (positional)
            j = k + 1;
        if (j < format.size() && format[j] == 'l')
            ++j;
        const char kind = j < format.size() ? format[j] : '\0';
        const bool isText = kind == '@' || kind == 's';
        const bool isInteger = kind == 'd' || kind == 'i' || kind == 'u';
        if (!isText && !isInteger) {
            out += c;  // not a conversion: copied as it stands
            // Steps past the "%" alone, so what follows is scanned again: in "%5%d" the "%5" is
            // copied and "%d" still converts.
            ++i;
            continue;
        }
        // A positional conversion leaves next alone: "%2$@ %@" with "a" and "b" gives "b a". A
        // plain one advances it even when its argument is missing or of the wrong kind.
        const std::size_t index = positional ? position - 1 : next++;
        if (index < args.size())
            out += isText ? textOf(args[index]) : integerOf(args[index]);
        i = j + 1;
    }
    return out;
}

}  // namespace platform
