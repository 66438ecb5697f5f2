// The hOCR reader, its layout analysis, character references and the shared
// UTF-8 decoder.

#include "pdf/HOCR.hpp"

#include "pdf/UTF8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// Runs the reader over one string and keeps what it built and what it wrote to stderr, so a case
// can check both. googletest allows one stderr capture at a time, so a Page must not be built
// while a test holds its own capture open.
struct Page {
    TextlineSet lines;
    std::string warnings;

    explicit Page(const std::string& hocr)
    {
        std::istringstream in(hocr);
        testing::internal::CaptureStderr();
        readHOCR(in, lines);
        warnings = testing::internal::GetCapturedStderr();
    }

    // The texts of the lines' spans, line by line in set order, empty lines
    // left out; spans joined with '|'.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Textline* line : lines.lines()) {
            if (line->spans.empty())
                continue;
            // The separator depends on text being non-empty, not on the span's position: spans "ab
            // " and "cd" give "ab |cd", while a first span with empty text would leave no '|'
            // behind.
            std::string text;
            for (const Span& span : line->spans)
                text += (text.empty() ? "" : "|") + span.text;
            out.push_back(text);
        }
        return out;
    }
};

// The quote applies to the title alone; the class keeps its single quotes. The text goes in raw,
// so markup characters in it would reach the reader as markup. Box "1 2 31 40", text "a" and a
// single quote give <span class='ocrx_word' title='bbox 1 2 31 40; x_wconf 93'>a</span>.
std::string wordSpan(const std::string& box, const std::string& text, char quote = '"')
{
    return std::string("<span class='ocrx_word' title=") + quote + "bbox " + box + "; x_wconf 93" + quote + ">" +
           text + "</span>";
}

TEST(HOCRReader, ReadsLinesSpansAndBoxes)
{
    {
        Page page("");
        EXPECT_EQ(page.lines.lines().size(), 1u);  // one empty line
        EXPECT_TRUE(page.texts().empty());
        EXPECT_EQ(page.warnings, "");
    }
    {
        Page page("<p title=\"bbox 10 20 300 40\">Hello world</p>");
        ASSERT_EQ(page.texts(), std::vector<std::string>{"Hello world"});
        const Textline* line = *std::next(page.lines.lines().begin());  // after the empty line that follows </p>
        const BBox& box = line->spans[0].bbox;
        EXPECT_EQ(box.x1, 10);
        EXPECT_EQ(box.y1, 20);
        EXPECT_EQ(box.x2, 300);
        EXPECT_EQ(box.y2, 40);
    }
    // The blank between two words stays with the first one.
    EXPECT_EQ(Page(wordSpan("10 10 50 30", "ab") + " " + wordSpan("60 10 90 30", "cd")).texts(),
              std::vector<std::string>{"ab |cd"});
    // A word left of the previous one starts the next line of a paragraph.
    EXPECT_EQ(Page(wordSpan("100 10 150 30", "end") + " " + wordSpan("10 40 50 60", "next")).texts(),
              (std::vector<std::string>{"end ", "next"}));
}

TEST(HOCRReader, TitlesInEitherQuoteAndCase)
{
    struct Case {
        const char* why;
        std::string hocr;
        // 0 marks a title that yields no box. The readable titles each use a different value, 30
        // to 34, so a failure can't be hidden by another case's number.
        float x2;  // of the one span's box
    };
    const Case cases[] = {
        {"double quotes", wordSpan("1 2 30 40", "a"), 30},
        {"single quotes, as tesseract writes them", wordSpan("1 2 31 40", "a", '\''), 31},
        {"upper-case attribute and value", "<SPAN TITLE=\"BBOX 1 2 32 40\">a</SPAN>", 32},
        {"the word after the first is not a number", "<div title=\"image page.png; bbox 0 0 100 200\">a</div>", 0},
        {"no closing quote", "<span title=\"bbox 1 2 33 40>a</span>", 0},
        {"a value past any page", wordSpan("1 2 1e9 40", "a"), 0},
        {"a line feed between name and attributes", "<span\ntitle='bbox 1 2 34 40'>a</span>", 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Page page(c.hocr);
        // Holds for the unreadable titles too: losing the box must not lose the text.
        ASSERT_EQ(page.texts().size(), 1u);
        for (const Textline* line : page.lines.lines()) {
            // The set also holds empty lines, and spans[0] on one of those would read past the
            // end.
            if (!line->spans.empty()) {
                EXPECT_EQ(line->spans[0].bbox.x2, c.x2);
            }
        }
    }
    // Numbers found before the title runs out are kept and the others stay 0, so a short box is
    // half filled instead of being dropped.
    const BBox partial = parseBBox("title=\"bbox 1 2\"");
    EXPECT_EQ(partial.x1, 1);
    EXPECT_EQ(partial.y1, 2);
    EXPECT_EQ(partial.x2, 0);
    // The semicolon directly after the last number must end it and not spoil it: "40;" reads as
    // 40.
    const BBox semicolon = parseBBox("title='bbox 10 20 300 40; x_wconf 93'");
    EXPECT_EQ(semicolon.y2, 40);
}

TEST(HOCRReader, BreaksAndStyles)
{
    struct Case {
        const char* why;
        std::string hocr;
        std::vector<std::string> texts;
        // Empty means the reader must write nothing at all; otherwise this is a part of the
        // expected output.
        const char* warning;
    };
    const Case cases[] = {
        {"br start tag", "a<br>b", {"a", "b"}, ""},
        {"self-closing br", "a<br/>b", {"a", "b"}, ""},
        {"self-closing br with a blank", "a<br />b", {"a", "b"}, ""},
        {"br with an attribute", "a<br class=x>b", {"ab"}, ""},
        {"closing br", "a</br>b", {"a", "b"}, "no matching tag found to close: 'br'"},
        {"xml and doctype declarations", "<?xml version=\"1.0\"?><!DOCTYPE html>a", {"a"}, "unclosed tag: '?xml'"},
        {"a '>' outside a tag is skipped", "a>b", {"ab"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Page page(c.hocr);
        EXPECT_EQ(page.texts(), c.texts);
        // An empty string is a substring of everything, so silence needs an exact comparison.
        if (*c.warning) {
            EXPECT_THAT(page.warnings, HasSubstr(c.warning));
        } else {
            EXPECT_EQ(page.warnings, "");
        }
    }

    // Nested b: inside the inner one bold; after its end plain (flags do not
    // nest); the outer closing tag still finds its entry.
    const Page nested("<span title='bbox 0 0 10 10'><b>x<b>y</b>z</b></span>");
    EXPECT_EQ(nested.warnings, "");
    std::vector<int> styles;
    std::string text;
    for (const Textline* line : nested.lines.lines())
        for (const Span& span : line->spans) {
            styles.push_back(span.style.flags);
            text += span.text;
        }
    EXPECT_EQ(text, "xyz");
    // Exactly two entries also shows that the inner <b> opens no new span, since bold was already
    // set when y arrived.
    EXPECT_THAT(styles, ElementsAre(Style::Bold, 0));  // "xy" bold, "z" plain
    std::ostringstream name;
    // Flags combine as bits. Bold and italic print joined together, and underline follows after a
    // comma.
    name << Style{Style::Bold | Style::Italic | Style::Underline};
    EXPECT_EQ(name.str(), "BoldItalic,Underlined");
}

TEST(HOCRReader, HostileMarkupIsBounded)
{
    // 100,000 tags that stay open, then as many closing tags that match none of them. Searching
    // all open tags for each closing one would take 10^10 steps. The 30,000 breaks then push the
    // page past its line limit.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "<a>";
    for (int i = 0; i < 100000; ++i)
        many += "</b>";
    for (int i = 0; i < 30000; ++i)
        many += "x<br>";
    const Page page(many);
    EXPECT_LE(page.lines.lines().size(), TextlineSet::kMaxLines);
    EXPECT_THAT(page.warnings, HasSubstr("further hOCR warnings of this page suppressed"));
    // Must appear along with the message above: reaching the line limit is reported even though
    // other warnings are cut off.
    EXPECT_THAT(page.warnings, HasSubstr("lines; the rest is left out"));
    // Empty lines count here too: the order has as many entries as the set has lines.
    EXPECT_EQ(readingOrder(page.lines).size(), page.lines.lines().size());
}

TEST(HOCRLayout, ColumnsReadLeftToRightAndParagraphsContinue)
{
    // The right column comes first in the markup; the heading spans both.
    std::string hocr = "<p>" + wordSpan("100 10 700 40", "Heading") + "</p>";
    const char* right[] = {"R1", "R2", "R3"};
    const char* left[] = {"L1", "L2", "L3"};
    // Rows are 18 high and 30 apart: i = 1 gives "420 130 700 148". The left column below uses the
    // same heights and ends at 380, which leaves a gap of 40 between the columns.
    for (int i = 0; i < 3; ++i)
        hocr += "<p>" + wordSpan("420 " + std::to_string(100 + 30 * i) + " 700 " + std::to_string(118 + 30 * i), right[i]) + "</p>";
    for (int i = 0; i < 3; ++i)
        hocr += "<p>" + wordSpan("100 " + std::to_string(100 + 30 * i) + " 380 " + std::to_string(118 + 30 * i), left[i]) + "</p>";
    const Page page(hocr);
    std::vector<std::string> order;
    std::vector<bool> continues;
    // Both lists grow in the same step, so equal positions mean the same line: the fourth flag,
    // false, belongs to L3.
    for (const LineToDraw& entry : readingOrder(page.lines)) {
        if (entry.line->spans.empty())
            continue;
        order.push_back(entry.line->spans[0].text);
        continues.push_back(entry.continues);
    }
    EXPECT_THAT(order, ElementsAre("Heading", "L1", "L2", "L3", "R1", "R2", "R3"));
    // The last line of a cluster never continues; L1, within two heading
    // heights below the heading and not aligned with it, does not either.
    EXPECT_THAT(continues, ElementsAre(false, false, true, false, true, true, false));
}

TEST(HOCRText, EntitiesDecodeInOnePass)
{
    // A reference that names no valid character stays exactly as written: zero, a surrogate, a
    // value above 0x10FFFF, or no digits. The twenty nines exceed 64 bits, so the number must not
    // wrap round into a valid one.
    const std::pair<std::string, std::string> cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;", "&amp;"},
        {"&#39;", "'"},
        {"&apos;&quot;&lt;&gt;", "'\"<>"},
        {"&#233;&#xE9;&#XE9;", "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"a & b", "a & b"},
        {"&nosuch;", "&nosuch;"},
        {"&#0;&#xD800;&#x110000;&#;&#x;", "&#0;&#xD800;&#x110000;&#;&#x;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&amp", "&amp"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(htmlDecode(in), out);
    }
    // A megabyte of '&' without ';' is text, each looked at once (looking
    // ahead to the text's end for each took minutes).
    const std::string ampersands(1u << 20, '&');
    // Compared inside EXPECT_TRUE so that a failure doesn't print two strings of a megabyte each.
    EXPECT_TRUE(htmlDecode(ampersands + "&lt;") == ampersands + "<");
}

TEST(UTF8, MalformedInputBecomesReplacementCharacters)
{
    constexpr unsigned R = kReplacementCharacter;
    struct Case {
        const char* why;
        // The literal holding E2 82 and 'A' is split because \x82A would be read as a single hex
        // escape.
        std::string bytes;
        std::vector<unsigned> points;
    };
    // A sequence that starts well and then breaks off gives one replacement for all its bytes: E2
    // 82 before 'A' is one. After E0 the byte 80 is already not allowed, so E0 80 AF gives three.
    const Case cases[] = {
        {"two bytes", "\xC3\xA9", {0xE9}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"stray continuation byte", "\xA9", {R}},
        {"five-byte form", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
        {"overlong slash", "\xC0\xAF", {R, R}},
        {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
        {"surrogate", "\xED\xA0\x80", {R, R, R}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"broken by an ASCII byte", "\xE2\x82" "A", {R, 'A'}},
        {"cut off by the end", "a\xE2\x82", {'a', R}},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THAT(DecodeUtf8(c.bytes), ElementsAreArray(c.points));
    }
    // Never past the length given, even when the bytes after it would
    // complete the sequence.
    EXPECT_THAT(DecodeUtf8("\xC3\xA9", 1), ElementsAre(R));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_THAT(messages, HasSubstr("invalid utf-8 count: 1"));
    EXPECT_THAT(messages, HasSubstr("incorrect utf-8 multi-byte mark: "));

    // EncodeUtf8 appends, so the four results run together, one for each length from one to four
    // bytes.
    std::string encoded;
    for (const unsigned cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u})
        EXPECT_TRUE(EncodeUtf8(cp, encoded));
    EXPECT_EQ(encoded, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Four bytes carry at most 21 bits, up to 0x1FFFFF. The refused value must also leave the
    // string as it was, which the decoding below confirms.
    EXPECT_FALSE(EncodeUtf8(0x200000, encoded));
    EXPECT_THAT(DecodeUtf8(encoded), ElementsAre(0x41, 0xE9, 0x20AC, 0x1F600));
}

}  // namespace
