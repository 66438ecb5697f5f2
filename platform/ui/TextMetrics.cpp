// Text measurement: the font service's metrics, or fixed ones for tests.

#include "platform/ui/TextMetrics.hpp"

#include "platform/fonts/Fonts.hpp"

#include <map>
#include <mutex>
#include <tuple>

namespace platform {

namespace {

// The code points of UTF-8 text; a malformed byte stands for itself, so
// every byte of any input is measured as something.
std::u32string codePoints(const std::string& text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that can't start one,
        // such as a stray continuation byte.
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool ok = length > 0 && i + length <= text.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 << 6 | 0x29 gives
            // 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        // On failure only the lead byte is consumed, so the bytes after it are read afresh: C3 41
        // gives 0xC3, then 'A'.
        out.push_back(ok ? code : lead);
        i += ok ? length : 1;
    }
    return out;
}

// Measures with the font service, keeping each font it opened.
class FontServiceMetrics : public TextMetrics
{
public:
    Size measure(const std::string& text, const FontSpec& spec) const override
    {
        const std::shared_ptr<Font> font = fontFor(spec);
        if (!font)
            return FixedTextMetrics().measure(text, spec);  // no font at all: still a usable estimate
        double width = 0;
        for (char32_t c : codePoints(text))
            width += font->glyphAdvance(font->glyphForCharacter(c)).width;
        return {width, font->ascent() + font->descent()};
    }

private:
    std::shared_ptr<Font> fontFor(const FontSpec& spec) const
    {
        // The system font's name is resolved before the key is made, so an empty name and that
        // family's own name share one entry.
        const std::string family = spec.name.empty() ? systemFontName() : spec.name;
        const auto key = std::make_tuple(family, spec.bold, spec.size);
        // Held while the font is opened too, so two threads asking for the same one don't both
        // open it.
        std::lock_guard guard(lock);
        auto& font = fonts[key];
        // A font that could not be opened leaves a null entry, and the next call tries again.
        if (!font)
            font = Font::createWithName(spec.bold ? family + "-Bold" : family, spec.size);
        return font;
    }

    mutable std::mutex lock;
    mutable std::map<std::tuple<std::string, bool, double>, std::shared_ptr<Font>> fonts;
};

std::mutex installLock;

std::shared_ptr<const TextMetrics>& current()
{
    // Built on first use; both callers hold installLock, which also guards replacing the pointer.
    static std::shared_ptr<const TextMetrics> metrics = std::make_shared<FontServiceMetrics>();
    return metrics;
}

}  // namespace

std::shared_ptr<const TextMetrics> TextMetrics::installed()
{
    std::lock_guard guard(installLock);
    return current();
}

std::shared_ptr<const TextMetrics> TextMetrics::install(std::shared_ptr<const TextMetrics> metrics)
{
    std::lock_guard guard(installLock);
    auto previous = current();
    current() = metrics ? std::move(metrics) : std::make_shared<FontServiceMetrics>();
    return previous;
}

Size FixedTextMetrics::measure(const std::string& text, const FontSpec& font) const
{
    // With the default factors, "abc" at size 12 is 3 × 0.5 × 12 = 18 wide and 1.25 × 12 = 15
    // high.
    return {double(codePoints(text).size()) * advance * font.size, lineHeight * font.size};
}

}  // namespace platform
