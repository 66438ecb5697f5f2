// The entries of the pop-up menus whose entries carry meaning, in their
// order and with their tags, keyed by their English texts.
//
// The order and the tags are part of the profile format: a profile stores
// the format and the OCR language by tag and the others by index (a
// separator counting as one index), so loading a profile selects these
// entries by tag or index. Entries used by index carry their index as tag.
// The localisation pass fills the pop-ups from these tables
// (InterfaceTexts::fill); nothing else adds or reorders their entries.
// Within a table the keys are distinct: a pop-up drops an older item of the
// same title, which would shift every later entry (the shipped catalogues
// keep their translations distinct as well).

#ifndef ONDREL_APP_INTERFACE_POP_UP_ENTRIES_HPP
#define ONDREL_APP_INTERFACE_POP_UP_ENTRIES_HPP

#include "app/page/SaveType.hpp"

#include <span>

// One entry: its English key and its tag; a null key is a separator.
struct PopUpEntry {
    const char* key;
    int tag;

    bool isSeparator() const { return key == nullptr; }
};

inline constexpr PopUpEntry kPopUpSeparator{nullptr, 0};

// --- The settings window -----------------------------------------------------

// Output format (prefFormat): tag = save_type.
inline constexpr PopUpEntry kFormatEntries[] = {
    {"PDF", SavePDF},
    {"Compressed PDF", SaveCompressedPDF},
    {"Highly Compressed PDF", SaveHighlyCompressedPDF},
    {"JPEG", SaveJPEG},
    {"JPEG-2000", SaveJPEG2000},
    {"TIFF", SaveTIFF},
    {"PNG", SavePNG},
    {"Microsoft BMP", SaveBMP},
    {"PNM", SavePNM},
    kPopUpSeparator,
    {"RTF", SaveRTF},
    {"HTML", SaveHTML},
    {"Plain Text (UTF-8)", SavePlainText},
};

// On existing files (prefOnExistingFiles), by index.
inline constexpr PopUpEntry kExistingFilesEntries[] = {
    {"Ask user", 0}, {"Increase sequence number", 1}, {"Silently overwrite", 2}, {"Append to file", 3},
    {"Prepend to file", 4},
};

// The OCR language number of "Automatic": the language is detected.
inline constexpr int kOcrLanguageAutomatic = -1;

// OCR language (prefOCRLanguage): tag = the OCR language number. Alphabetical
// in English except "Norwegian", which came later and follows "Ukrainian".
inline constexpr PopUpEntry kOcrLanguageEntries[] = {
    {"Bulgarian", 13},  {"Croatian", 17},  {"Czech", 14},      {"Danish", 8},     {"Dutch", 25},
    {"English", 1},     {"Estonian", 15},  {"Finnish", 24},    {"French", 2},     {"German", 3},
    {"Hungarian", 16},  {"Italian", 4},    {"Latvian", 18},    {"Lithuanian", 19}, {"Polish", 10},
    {"Portuguese", 5},  {"Rumanian", 20},  {"Russian", 11},    {"Serbian", 23},   {"Slovenian", 21},
    {"Spanish", 6},     {"Swedish", 7},    {"Turkish", 12},    {"Ukrainian", 22}, {"Norwegian", 9},
    {"Numbers", 26},    {"Numbers+", 27},  {"Automatic", kOcrLanguageAutomatic},
};

// OCR mode (prefOCRMode), by index.
inline constexpr PopUpEntry kOcrModeEntries[] = {{"Generic", 0}, {"Dot Matrix", 1}, {"Fax", 2}};

// Barcode split type (prefBarcodeSplitType), by index; the separator is
// index 6, so the two-dimensional types keep indexes 7 to 10.
inline constexpr PopUpEntry kBarcodeSplitTypeEntries[] = {
    {"UPC", 0},         {"EAN", 1},     {"CODE25", 2},        {"CODE39", 3},   {"CODE128", 4}, {"PATCHCODE", 5},
    kPopUpSeparator,    {"Data Matrix", 7}, {"QR Code", 8}, {"Micro QR Code", 9}, {"PDF 417", 10},
};

// Imprint style (prefImprinterStyle) and units (prefImprinterSizeUnit,
// prefImprinterStrokeWidthUnit), by index (ImprintStyle, ImprintUnit).
inline constexpr PopUpEntry kImprintStyleEntries[] = {{"Filled", 0}, {"Outline", 1}};
inline constexpr PopUpEntry kImprintSizeUnitEntries[] = {
    {"Pixel", 0}, {"Point", 1}, {"mm", 2}, {"Inch", 3}, {"Percent", 4},
};
inline constexpr PopUpEntry kImprintStrokeWidthUnitEntries[] = {{"Pixel", 0}, {"Point", 1}, {"mm", 2}, {"Inch", 3}};

// --- The scan-settings panel -------------------------------------------------

// Page rotation (prefRotate, the profile's "rotate"), by index (PageRotation).
// The last entry's key is a format: "%@ (individual)" with "Automatic".
inline constexpr PopUpEntry kRotationEntries[] = {
    {"-90° (CW)", 0}, {"0°", 1}, {"90° (CCW)", 2}, {"180°", 3}, {"Automatic", 4}, {"%@ (individual)", 5},
};

// Crop and de-skew, by index: none, on, on with the back side's own
// results ("%@ (individual)" with "Auto crop and de-skew").
inline constexpr PopUpEntry kCropDeskewEntries[] = {
    {"None", 0}, {"Auto crop and de-skew", 1}, {"%@ (individual)", 2},
};

// Blank pages, by index (BlankPageMode).
inline constexpr PopUpEntry kBlankPageEntries[] = {
    {"Off", 0}, {"Delete blank page", 1}, {"Placeholder", 2}, {"Split document", 3},
};

// Colour dropout of either side, by index: the channel dropped.
inline constexpr PopUpEntry kDropoutEntries[] = {{"None", 0}, {"Red", 1}, {"Green", 2}, {"Blue", 3}};

// The key filled into an "%@ (individual)" entry: the entry before it.
inline constexpr const char* kIndividualFormat = "%@ (individual)";

#endif
