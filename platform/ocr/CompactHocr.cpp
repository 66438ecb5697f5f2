// The OCR program's results, made from tesseract's TSV output.
//
// A TSV row: level, page, block, paragraph, line, word, left, top, width,
// height, confidence, text. Rows come in document order: the page, then per
// block, paragraph and line its own row followed by its words.

#include "platform/ocr/CompactHocr.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace platform {

namespace {

// Turns recognised page rows into hOCR markup or plain text. Both public functions run parseRows
// first, which drops unusable rows and keeps the order of the rest, then make one pass that
// remembers only whether a line is open and already has words. The output depends on that order: a
// line row starts a line, and the word rows after it belong to it. Coordinates matter to the
// markup only, block and paragraph numbers to the plain text only.
enum Level { PageLevel = 1, LineLevel = 4, WordLevel = 5 };

struct Row {
    int level = 0;
    int block = 0;
    int paragraph = 0;
    long left = 0, top = 0, width = 0, height = 0;
    std::string text;
};

// The whole field must be a decimal integer: "12" passes, while "12.5", "12 " and an empty field
// fail. This is also what drops the header row.
bool number(const std::string& field, long& value)
{
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value);
    return error == std::errc() && stop == end;
}

// The rows we use; the header and anything malformed are left out.
std::vector<Row> parseRows(const std::string& tsv)
{
    std::vector<Row> rows;
    size_t at = 0;
    while (at < tsv.size()) {
        size_t end = tsv.find('\n', at);
        if (end == std::string::npos)
            end = tsv.size();
        std::vector<std::string> fields;
        // The test is <= so that a tab at the very end still yields a last, empty field.
        for (size_t field = at; field <= end;) {
            const size_t tab = std::min(tsv.find('\t', field), end);
            fields.push_back(tsv.substr(field, tab - field));
            field = tab + 1;
        }
        at = end + 1;
        // Eleven fields suffice because the text column may be absent; it is read only when a
        // twelfth is there.
        if (fields.size() < 11)
            continue;
        Row row;
        long level = 0, block = 0, paragraph = 0;
        if (!number(fields[0], level) || !number(fields[2], block) || !number(fields[3], paragraph) ||
            !number(fields[6], row.left) || !number(fields[7], row.top) || !number(fields[8], row.width) ||
            !number(fields[9], row.height))
            continue;
        if (level != PageLevel && level != LineLevel && level != WordLevel)
            continue;
        row.level = int(level);
        row.block = int(block);
        row.paragraph = int(paragraph);
        if (fields.size() > 11)
            row.text = fields[11];
        // Removes the carriage return of CRLF input and trailing blanks, so a word of blanks alone
        // becomes empty and is dropped below.
        while (!row.text.empty() && (row.text.back() == '\r' || row.text.back() == ' '))
            row.text.pop_back();
        if (row.level == WordLevel && row.text.empty())
            continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Converts width and height to right and bottom edges: left 201, top 264, width 84, height 37
// gives "bbox 201 264 285 301".
std::string bbox(const Row& row)
{
    return "bbox " + std::to_string(row.left) + " " + std::to_string(row.top) + " " +
           std::to_string(row.left + row.width) + " " + std::to_string(row.top + row.height);
}

std::string escaped(const std::string& text)
{
    std::string out;
    // Works byte by byte, which leaves UTF-8 intact because the bytes of multibyte characters are
    // all above the ASCII range.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string compactHocr(const std::string& tsv)
{
    std::string out;
    bool inLine = false, lineHasWords = false;
    const auto endLine = [&] {
        if (inLine)
            out += "</p>\n";
        inLine = lineHasWords = false;
    };
    for (const Row& row : parseRows(tsv)) {
        if (row.level == PageLevel) {
            // An open line must be closed before its page. Output already present means an earlier
            // page element is closed here too.
            endLine();
            if (!out.empty())
                out += "</div>\n";
            out += "<div class=\"ocr_page\" title=\"" + bbox(row) + "\">\n";
        } else if (row.level == LineLevel) {
            endLine();
            out += "<p title=\"" + bbox(row) + "\">";
            // Words are written only while a line is open, so those between a page row and its
            // first line row are left out.
            inLine = true;
        } else if (inLine) {
            if (lineHasWords)
                out += ' ';
            out += "<span title=\"" + bbox(row) + "\">" + escaped(row.text) + "</span>";
            lineHasWords = true;
        }
    }
    endLine();
    // Closes the last page, or supplies an empty one without a box when no row produced output.
    out += out.empty() ? "<div class=\"ocr_page\">\n</div>\n" : "</div>\n";
    return out;
}

std::string plainText(const std::string& tsv)
{
    std::string out;
    int block = -1, paragraph = -1;
    bool lineHasWords = false;
    for (const Row& row : parseRows(tsv)) {
        if (row.level == LineLevel) {
            // A line's feed is written when the next line row arrives, or after the loop for the
            // last one, and only if the line had words.
            if (lineHasWords)
                out += '\n';
            // A change of block counts as well, since paragraph numbers can repeat across blocks.
            // Lines "a b" and "c" in different paragraphs give "a b", a line feed, an empty line,
            // then "c".
            if (!out.empty() && (row.block != block || row.paragraph != paragraph))
                out += '\n';
            block = row.block;
            paragraph = row.paragraph;
            lineHasWords = false;
        } else if (row.level == WordLevel) {
            if (lineHasWords)
                out += ' ';
            out += row.text;
            lineHasWords = true;
        }
    }
    if (lineHasWords)
        out += '\n';
    return out + '\f';
}

}  // namespace platform
