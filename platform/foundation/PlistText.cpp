// Text forms of property-list numbers and dates.

#include "platform/foundation/PlistText.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// Turns property-list integers, reals and dates into text and back. Each parser trims blanks, then
// accepts the text only when all of it forms a valid value, and answers nothing otherwise. Numbers
// go through to_chars and from_chars; dates are read from fixed columns and checked against the
// calendar.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Empty text passes too, so a caller that needs at least one digit checks the length itself.
bool allDigits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The number written with `count` (at most four) decimal digits at `at`, or -1.
int digitsAt(std::string_view text, size_t at, size_t count)
{
    // Signs are refused along with other non-digits, so -1 can only mean failure.
    if (at + count > text.size() || !allDigits(text.substr(at, count)))
        return -1;
    int v = 0;
    for (size_t i = at; i < at + count; ++i)
        v = v * 10 + (text[i] - '0');
    return v;
}

}  // namespace

std::string formatPlistInteger(std::int64_t v)
{
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    std::array<char, 24> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v).ptr;
    return std::string(buffer.data(), end);
}

std::string formatPlistReal(double v)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "+infinity" : "-infinity";
    std::array<char, 32> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v).ptr;
    return std::string(buffer.data(), end);
}

std::optional<std::int64_t> parsePlistInteger(std::string_view text)
{
    text = trimmed(text);
    // from_chars takes no leading plus, so "+5" is read as "5". In "+-5" the plus stays and the
    // text is refused.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    std::int64_t v;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A number followed by anything else, such as "12x", stops short of the end and is refused, as
    // is one out of range.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<double> parsePlistReal(std::string_view text)
{
    text = trimmed(text);
    // Also lets "+infinity", as formatPlistReal writes it, read back: from_chars accepts
    // "infinity".
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    double v;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<std::string> formatPlistDate(PlistDate date)
{
    using namespace std::chrono;
    // Rounds down, not towards zero, so times before 1970 work: -1 second gives the day 1969-12-31
    // and 23:59:59, where truncation would give 1970-01-01 and a negative time.
    const auto day = floor<days>(date);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{date - day};
    const int y = int(ymd.year());
    if (y < 0 || y > 9999)
        return std::nullopt;
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", y, unsigned(ymd.month()), unsigned(ymd.day()),
                  int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count()));
    return std::string(text);
}

std::optional<PlistDate> parsePlistDate(std::string_view text)
{
    using namespace std::chrono;
    text = trimmed(text);
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    constexpr size_t kFixed = 19;
    // The length is tested first, which keeps the fixed column reads within the text.
    if (text.size() < kFixed + 1 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text.back() != 'Z')
        return std::nullopt;
    const int y = digitsAt(text, 0, 4), mo = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
    const int h = digitsAt(text, 11, 2), mi = digitsAt(text, 14, 2), s = digitsAt(text, 17, 2);
    // Month and day are only checked for being digits here; ok() below settles their ranges, leap
    // years included, so 2023-02-29 is refused there.
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return std::nullopt;
    // What lies between the seconds and the final Z: empty, or a dot with at least one digit, as
    // ".78".
    const std::string_view fraction = text.substr(kFixed, text.size() - kFixed - 1);
    if (!fraction.empty() &&
        (fraction.size() < 2 || fraction[0] != '.' || !allDigits(fraction.substr(1))))
        return std::nullopt;
    const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
    if (!ymd.ok())
        return std::nullopt;
    return sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace platform
