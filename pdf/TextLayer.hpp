// The invisible text layer over a scanned page, and the page's text export.
//
// overtext reads a page's hOCR, lays its lines out in reading order and
// draws each as invisible text (render mode 3) at its place on the current
// page of a PDF document, so the page becomes searchable and selectable
// where the words are; and/or writes the same text as plain UTF-8 text, HTML
// or RTF body text. Nothing lasts beyond one call.

#ifndef ONDREL_PDF_TEXT_LAYER_HPP
#define ONDREL_PDF_TEXT_LAYER_HPP

#include <iosfwd>
#include <string>

class PDFCodec;

// Draws the hOCR `hocr` of one page onto the current page of `pdf` (may be
// null) and writes its text to `txt` (may be null) as "txt", "html" or "rtf"
// (nothing when the format is empty). xres and yres are the page image's
// dots per inch; 0 counts as 1. `page` counts from 1 (an RTF page break goes
// before every page but the first); header and footer, when not empty, are
// one line of text written before and after the page's text. Problems are
// reported on standard error and skipped; the result is always true.
bool overtext(std::istream& hocr, PDFCodec* pdf, unsigned xres, unsigned yres, std::ostream* txt,
              std::string txt_format, int page, std::string header, std::string footer);

#endif
