// Text measurement for sizeToFit: how wide and high a line of text is in a
// font. Production measures with the font service (platform/fonts); tests
// install fixed metrics so that widths are exact numbers.
//
// The installed metrics are process-wide; install them before interface
// objects are measured (a test's fixture). Safe from any thread.

#ifndef ONDREL_PLATFORM_UI_TEXT_METRICS_HPP
#define ONDREL_PLATFORM_UI_TEXT_METRICS_HPP

#include "platform/ui/Geometry.hpp"

#include <memory>
#include <string>

namespace platform {

// A font as the interface names it: a family (empty for the system font), a
// size in points, and bold.
struct FontSpec {
    std::string name;
    double size = 13;
    bool bold = false;

    static FontSpec system(double size) { return {"", size, false}; }
    static FontSpec boldSystem(double size) { return {"", size, true}; }
    bool operator==(const FontSpec&) const = default;
};

class TextMetrics
{
public:
    virtual ~TextMetrics() = default;
    // The size of `text` (UTF-8, one line) set in `font`: the sum of the
    // advances, and the line height.
    virtual Size measure(const std::string& text, const FontSpec& font) const = 0;

    // The installed metrics: the font service's until a test installs others.
    static std::shared_ptr<const TextMetrics> installed();
    // Installs `metrics` (null restores the font service's) and answers what
    // was installed before, so a test can put it back.
    static std::shared_ptr<const TextMetrics> install(std::shared_ptr<const TextMetrics> metrics);
};

// Every character (code point) `advance` × the font size wide, lines
// `lineHeight` × the size high: widths a test can work out by hand.
class FixedTextMetrics : public TextMetrics
{
public:
    explicit FixedTextMetrics(double advance = 0.5, double lineHeight = 1.25) : advance(advance), lineHeight(lineHeight) {}
    Size measure(const std::string& text, const FontSpec& font) const override;

private:
    double advance;
    double lineHeight;
};

}  // namespace platform

#endif
