// The image sink and the calibration filter of the driver script's chains.
//
// The calibration filter keeps, per 16-bit sample position, the 8 largest
// values seen in descending order and the 8 smallest in ascending order; the
// two ends of each list are dropped when the means are taken, so a few
// outliers (dust, a hot pixel) do not move the result.

#include "scanners/scripted/ScriptFilters.hpp"

#include "image/Image.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "scanners/filters/FilterSupport.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int kSinkGrowth = 16;  // rows added when the image is full
constexpr int kExtremes = 8;     // values kept per list
constexpr int kTrimmed = 2;      // entries left out at each end of a list

void filter_sink_lumiq_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<filter_sink_lumiq*>(self);
    Image& image = *f->image;
    if (f->rows >= image.h) {
        if (!pixelLimitMessage(uint64_t(image.w), uint64_t(image.h) + kSinkGrowth).empty()) {
            if (!f->overflowReported)
                std::fprintf(stderr, "filter_sink_lumiq_write: the page reached the pixel limit, later rows dropped\n");
            f->overflowReported = true;
            return;
        }
        image.resize(image.w, image.h + kSinkGrowth);
    }
    const size_t stride = image.stride();
    uint8_t* row = image.getRawData() + stride * size_t(f->rows);
    const size_t given = std::min(size_t(std::max(length, 0)), stride);
    std::memcpy(row, data, given);
    std::memset(row + given, 0, stride - given);
    ++f->rows;
}

void filter_sink_lumiq_finalize(filter* self, int)
{
    auto* f = static_cast<filter_sink_lumiq*>(self);
    if (f->rows < f->image->h)
        f->image->resize(f->image->w, f->rows);
    f->image->setRawData();
    delete f;
}

// A list of the most extreme values seen, most extreme first.
struct Extremes {
    std::array<uint16_t, kExtremes> values{};
    int count = 0;

    // `beyond(a, b)`: a is more extreme than b.
    template <class Beyond>
    void insert(uint16_t value, Beyond beyond)
    {
        int at = 0;
        while (at < count && !beyond(value, values[at]))
            ++at;
        if (at == kExtremes)
            return;
        const int kept = std::min(count, kExtremes - 1);
        std::copy_backward(values.begin() + at, values.begin() + kept, values.begin() + kept + 1);
        values[at] = value;
        count = std::min(count + 1, kExtremes);
    }

    // The mean of the third to the third-last entry; 0 for fewer than 5.
    int trimmedMean() const
    {
        if (count < 5)
            return 0;
        int sum = 0;
        for (int i = kTrimmed; i < count - kTrimmed; ++i)
            sum += values[i];
        return sum / (count - 2 * kTrimmed);
    }
};

struct calibration_filter : filter {
    int lineLength = 0;
    std::string key;
    int lines = 0;
    std::vector<Extremes> largest, smallest;  // per sample position, made on the first line
};

void filter_calibration_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<calibration_filter*>(self);
    const int positions = f->lineLength / 2;
    if (f->largest.empty()) {
        try {
            f->largest.resize(size_t(positions));
            f->smallest.resize(size_t(positions));
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "filter_calibration_write: out of memory, line not measured\n");
            return;
        }
    }
    for (int i = 0; i < positions; ++i) {
        uint16_t value;
        std::memcpy(&value, data + 2 * i, sizeof value);
        f->largest[size_t(i)].insert(value, [](uint16_t a, uint16_t b) { return a > b; });
        f->smallest[size_t(i)].insert(value, [](uint16_t a, uint16_t b) { return a < b; });
    }
    if (f->lines++ == 0)
        f->next->write(f->next, data, length);
}

void filter_calibration_finalize(filter* self, int status)
{
    auto* f = static_cast<calibration_filter*>(self);
    // Only a complete calibration replaces the stored one: a cancelled or
    // empty scan would otherwise leave zeros that black out every later page.
    if (status != 0 && f->lines > 0) {
        platform::PlistArray pairs;
        pairs.reserve(f->largest.size() * 2);
        for (size_t i = 0; i < f->largest.size(); ++i) {
            pairs.push_back(platform::PlistValue::integer(f->smallest[i].trimmedMean()));
            pairs.push_back(platform::PlistValue::integer(f->largest[i].trimmedMean()));
        }
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        defaults.setObject(f->key, std::move(pairs));
        defaults.synchronize();
    }
    filter_pass_on_finalize(self, status);
}

}  // namespace

filter_sink_lumiq* filter_sink_lumiq_init(Image* image)
{
    auto* f = newFilter<filter_sink_lumiq>(nullptr, filter_sink_lumiq_write, filter_sink_lumiq_finalize);
    if (f)
        f->image = image;
    return f;
}

filter* filter_calibration_init(filter* next, int lineLength, const std::string& key)
{
    auto* f = newFilter<calibration_filter>(next, filter_calibration_write, filter_calibration_finalize);
    if (!f)
        return nullptr;
    f->lineLength = std::max(lineLength, 0);
    try {
        f->key = key;
    } catch (const std::bad_alloc&) {
        return madeIf(f, false);
    }
    return f;
}
