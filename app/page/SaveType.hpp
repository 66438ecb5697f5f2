// The output formats: the tags of the format menu, their file extensions,
// and what each format can do.
//
// A tag outside 0 to 11 (which the menu never produces) has no extension of
// its own and goes to the platform image writer.

#ifndef ONDREL_APP_PAGE_SAVE_TYPE_HPP
#define ONDREL_APP_PAGE_SAVE_TYPE_HPP

#include <set>
#include <string>

// The format pop-up's item tags.
enum save_type : int {
    SavePDF = 0,
    SaveCompressedPDF = 1,
    SaveJPEG = 2,
    SaveJPEG2000 = 3,
    SaveTIFF = 4,
    SavePNG = 5,
    SaveBMP = 6,
    SavePNM = 7,
    SaveRTF = 8,
    SaveHTML = 9,
    SavePlainText = 10,
    SaveHighlyCompressedPDF = 11,
};

// The extensions by tag; entry kTemporaryFileType is ".part", the suffix of
// a document that is still being written.
inline constexpr int kTemporaryFileType = 12;
extern const char* const outputFileType[13];

// The file extension of a format: empty for a tag outside 0 to 11.
const char* formatExtension(int format);
// The extensions of every format, without the temporary suffix.
std::set<std::string> ourDocumentExtensions();

// The quality slider applies: compressed and highly compressed PDF, JPEG,
// JPEG 2000, TIFF and PNG.
bool formatHasQuality(int format);

// PDF, compressed PDF, TIFF, RTF, HTML, plain text and highly compressed PDF
// collect the pages of a document in one file.
bool formatHasMultifile(int format);

// The formats the PDF and text writer writes (0, 1, 8, 9, 10, 11), and those
// the bitmap writer writes (2 to 7).
bool formatUsesPdfWriter(int format);
bool formatUsesBitmapWriter(int format);

// The PDF formats proper (0, 1, 11): pages can be added to an existing file.
bool formatIsPdf(int format);

#endif
