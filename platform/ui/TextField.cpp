// Text fields and the leading-number parse.

#include "platform/ui/TextField.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// Text sits this far inside the field's frame on each side.
constexpr double kFieldInset = 2;
// More fraction digits than a double holds would only write noise.
constexpr int kMaximumFractionDigits = 17;

// Where the number starts: after leading white space and a '+', which
// std::from_chars does not take.
const char* numberStart(const std::string& text)
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    if (*p == '+' && p[1] != '-')
        ++p;
    return p;
}

}  // namespace

int leadingInteger(const std::string& text)
{
    const char* start = numberStart(text);
    const char* end = text.c_str() + text.size();
    long long value = 0;
    const auto [stop, error] = std::from_chars(start, end, value);
    if (error == std::errc::result_out_of_range)
        return *start == '-' ? INT_MIN : INT_MAX;
    if (error != std::errc())
        return 0;
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

double leadingDouble(const std::string& text)
{
    const char* start = numberStart(text);
    double value = 0;
    const auto [stop, error] = std::from_chars(start, text.c_str() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

int TextField::intValue() const
{
    return leadingInteger(stringValue());
}

double TextField::doubleValue() const
{
    return leadingDouble(stringValue());
}

void TextField::setIntValue(int value)
{
    setDoubleValue(value);
}

void TextField::setDoubleValue(double value)
{
    const std::optional<NumberFormat> f = numberFormat();
    char buffer[64];
    std::string written;
    if (f) {
        const int most = std::clamp(f->maximumFractionDigits, 0, kMaximumFractionDigits);
        const int least = std::clamp(f->minimumFractionDigits, 0, most);
        // "%.*f" uses the C locale's point and no grouping: the text reads back.
        std::snprintf(buffer, sizeof buffer, "%.*f", most, value);
        written = buffer;
        if (most > 0) {
            const std::size_t point = written.find('.');
            std::size_t keep = written.size();
            while (keep > point + 1 + least && written[keep - 1] == '0')
                --keep;
            if (keep == point + 1)
                --keep;  // no fraction digits left: no point either
            written.resize(keep);
        }
    } else {
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
        written.assign(buffer, error == std::errc() ? end : buffer);
    }
    if (written == "-0")
        written = "0";
    setStringValue(std::move(written));
}

void TextField::typeText(std::string value)
{
    requireMainThread("typing into a field");
    if (!isEnabled() || !isEditable())
        return;
    setStringValue(std::move(value));
    sendAction();
}

void TextField::sizeToFit()
{
    const Size size = measure(stringValue());
    setFrameSize({size.width + 2 * kFieldInset, size.height + 2 * kFieldInset});
}

}  // namespace platform
