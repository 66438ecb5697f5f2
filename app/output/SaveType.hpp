// The output formats: the tags of the format menu, and which formats write
// several pages into one file.

#ifndef ONDREL_APP_OUTPUT_SAVE_TYPE_HPP
#define ONDREL_APP_OUTPUT_SAVE_TYPE_HPP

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

// The file extension of each format by tag; entry 12 is the suffix of the
// temporary file a document is written to until it is complete.
inline constexpr const char* outputFileType[13] = {"pdf", "pdf", "jpg", "jp2", "tif", "png", "bmp",
                                                   "pnm", "rtf", "html", "txt", "pdf", ".part"};
inline constexpr int kTemporarySuffix = 12;

// PDF, compressed PDF, TIFF, RTF, HTML, plain text and highly compressed PDF
// collect the pages of a document in one file.
bool formatHasMultifile(int format);

#endif
