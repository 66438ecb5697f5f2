// The kinds of back-end a scan can come from. The scan-settings model
// compensates the gamma of those that deliver gamma-encoded pages.

#ifndef ONDREL_APP_SCAN_BACK_END_KIND_HPP
#define ONDREL_APP_SCAN_BACK_END_KIND_HPP

enum class BackEnd {
    VH,     // the built-in SCSI/USB driver
    VH2,    // the scripted driver
    TWAIN,  // TWAIN data sources
    ICA,    // Image Capture devices
};

#endif
