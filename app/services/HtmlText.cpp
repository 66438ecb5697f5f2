// HTML to rich-text runs, for change notes.

#include "app/services/HtmlText.hpp"

#include <cctype>
#include <charconv>
#include <string>

namespace {

// Changes bytes one for one, so an offset found in the lowered copy also holds in the original;
// the search for the end of a script relies on this. The cast is needed because tolower is
// undefined for negative char values.
std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The tag's name in lower case, "/" first for an end tag.
std::string tagName(std::string_view tag)
{
    // Stops at the first character that is neither letter nor digit: "BR/" gives "br", "/P" gives
    // "/p", and a comment's "!--" gives an empty name, which matches no known tag.
    std::size_t end = 0;
    if (end < tag.size() && tag[end] == '/')
        ++end;
    while (end < tag.size() && std::isalnum(static_cast<unsigned char>(tag[end])))
        ++end;
    return lowered(tag.substr(0, end));
}

void appendUtf8(std::string& out, unsigned long code)
{
    // Zero, surrogates and values past the end of Unicode have no valid encoding here and become
    // the replacement character U+FFFD.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // The euro sign, 0x20AC, takes this branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give the
        // bytes E2 82 AC.
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Decodes the reference at `html[at]` ('&') into `out`; answers the length
// it took, or 0 when it is no reference we know (the '&' then stands as it is).
std::size_t decodeReference(std::string_view html, std::size_t at, std::string& out)
{
    const std::size_t semicolon = html.find(';', at);
    // The limit keeps a plain "&" from pairing with a semicolon far along in the text. The longest
    // valid hex form without leading zeros, "&#x10FFFF;", has a distance of 9 and fits.
    if (semicolon == std::string_view::npos || semicolon - at > 10)
        return 0;
    const std::string_view name = html.substr(at + 1, semicolon - at - 1);
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00A0"}};
    for (const auto& [key, text] : kNamed)
        if (name == key) {
            out += text;
            // The 2 stands for the "&" and the ";": "&lt;" takes 2 + 2 = 4 characters.
            return name.size() + 2;
        }
    if (name.size() < 2 || name[0] != '#')
        return 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    unsigned long code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    // The whole of the digits must be used up, so "&#12a;" is refused. For "&#65;" the digits are
    // "65", "A" is appended and 5 is returned.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return 0;
    appendUtf8(out, code);
    return name.size() + 2;
}

// Gathers characters into runs and opens a new run only when a character arrives whose weight
// differs from the last run's. White space is held back as a pending flag until the next visible
// character shows whether it is wanted.
class RunBuilder
{
public:
    explicit RunBuilder(const platform::FontSpec& font) : font(font) {}

    void setBold(int depth) { bold = depth > 0; }
    void text(char c)
    {
        // However many white-space characters follow one another, they set one flag and so yield
        // at most one space.
        if (std::isspace(static_cast<unsigned char>(c))) {
            pendingSpace = true;
            return;
        }
        flushSpace();
        current() += c;
    }
    // Decoded references skip the white-space test, so "&nbsp;" or "&#32;" is kept even at the
    // start of a line, where a typed space would vanish.
    void literal(const std::string& text)
    {
        flushSpace();
        current() += text;
    }
    void lineBreak()
    {
        pendingSpace = false;
        // current() clears `atLineStart`, so the flag must be set after this line, not before.
        current() += '\n';
        atLineStart = true;
    }
    // A block starts or ends: a new line unless one was just begun.
    void blockBreak()
    {
        // `atLineStart` begins as true, so a leading block adds no empty line: "<p>a</p><p>b</p>"
        // becomes "a\nb\n".
        if (!atLineStart)
            lineBreak();
    }
    // Moves the texts out, so the builder is spent afterwards. A space still pending is never
    // written, which trims the end.
    std::vector<platform::TextRun> finish()
    {
        std::vector<platform::TextRun> done;
        for (auto& run : runs)
            if (!run.text.empty())
                done.push_back(std::move(run));
        return done;
    }

private:
    std::string& current()
    {
        platform::FontSpec wanted = font;
        // Overrides the weight of the given font too: text outside bold tags is not bold even if
        // `font` is.
        wanted.bold = bold;
        if (runs.empty() || runs.back().font != wanted)
            runs.push_back({"", wanted});
        atLineStart = false;
        return runs.back().text;
    }
    void flushSpace()
    {
        // The space joins the run of the character after it: "a <b>b</b>" gives "a" and a bold "
        // b".
        if (pendingSpace && !atLineStart) {
            pendingSpace = false;
            current() += ' ';
        }
        pendingSpace = false;
    }

    const platform::FontSpec font;
    std::vector<platform::TextRun> runs;
    bool bold = false;
    bool pendingSpace = false;
    bool atLineStart = true;
};

}  // namespace

std::vector<platform::TextRun> htmlToTextRuns(std::string_view html, const platform::FontSpec& font)
{
    RunBuilder out(font);
    // A depth rather than a flag, so that in "<b><strong>x</strong>y</b>" the "y" is still bold.
    // An end tag without a start is ignored and cannot push the depth below zero.
    int boldDepth = 0;
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            const std::size_t close = html.find('>', i);
            if (close == std::string_view::npos)
                break;  // an unfinished tag ends the text
            const std::string name = tagName(html.substr(i + 1, close - i - 1));
            i = close + 1;
            if (name == "b" || name == "strong") {
                out.setBold(++boldDepth);
            } else if ((name == "/b" || name == "/strong") && boldDepth > 0) {
                out.setBold(--boldDepth);
            } else if (name == "br") {
                out.lineBreak();
            } else if (name == "div" || name == "/div" || name == "p" || name == "/p" || name == "li" ||
                       name == "/li") {
                out.blockBreak();
            } else if (name == "script" || name == "style") {
                // Leaves `i` at the end tag, which the next pass drops as an unknown tag. Without
                // an end tag, all the remaining text is skipped.
                const std::size_t end = lowered(html.substr(i)).find("</" + name);
                i = end == std::string::npos ? html.size() : i + end;
            }
            continue;
        }
        if (c == '&') {
            std::string decoded;
            // A result of 0 falls through, and the "&" is added below as an ordinary character.
            if (const std::size_t taken = decodeReference(html, i, decoded)) {
                out.literal(decoded);
                i += taken;
                continue;
            }
        }
        out.text(c);
        ++i;
    }
    return out.finish();
}
