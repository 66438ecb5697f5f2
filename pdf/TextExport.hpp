// The body text of a page as plain UTF-8 text, HTML or RTF.
//
// The text layer hands over runs of glyphs that share one standard font and
// one underline state; this writes each run with the markup of its format.
// The caller writes whatever opens and closes the document.

#ifndef ONDREL_PDF_TEXT_EXPORT_HPP
#define ONDREL_PDF_TEXT_EXPORT_HPP

#include <iosfwd>
#include <string>
#include <vector>

// The glyph a line-ending dash becomes: the text layer sets it, and a run that
// ends with it where the paragraph continues joins the hyphenated word.
constexpr unsigned kSoftHyphen = 0xAD;

// Appends the UTF-8 form of a glyph; a value above U+10FFFF is reported
// ("invalid glyph_code: ") and appends nothing.
void appendGlyph(unsigned cp, std::string& out);

struct TextRun {
    const std::vector<unsigned>& glyphs;
    const std::string& font;  // one of the eight standard font names
    bool underline;
    bool separate;   // a space goes before the run: it continues a line
    bool lineEnd;    // the line (or segment) ends with this run
    bool continues;  // the next line goes on with the same paragraph
};

// Writes one run as "txt", "html" or "rtf"; another format writes nothing
// and a diagnostic ("unknown txt fmt: "). At a line end that continues, a
// trailing soft hyphen is dropped and nothing separates the lines, so a word
// hyphenated across them comes out whole; otherwise one space separates them.
void writeTextRun(std::ostream& out, const std::string& format, const TextRun& run);

// What goes before the body of a page other than the first ("\page " in RTF).
void writePageBreak(std::ostream& out, const std::string& format, int page);

#endif
