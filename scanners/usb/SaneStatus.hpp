// The status code of the built-in driver, the USB access layer and the driver
// scripts' USB module. Its words, lower-cased, are the keys of the script
// table "velt.usb.status".

#ifndef ONDREL_SCANNERS_USB_SANE_STATUS_HPP
#define ONDREL_SCANNERS_USB_SANE_STATUS_HPP

enum SANE_Status : int {
    SANE_STATUS_GOOD = 0,
    SANE_STATUS_UNSUPPORTED = 1,
    SANE_STATUS_CANCELLED = 2,
    SANE_STATUS_DEVICE_BUSY = 3,
    SANE_STATUS_INVALID = 4,
    SANE_STATUS_EOF = 5,
    SANE_STATUS_JAMMED = 6,
    SANE_STATUS_NO_DOCS = 7,
    SANE_STATUS_COVER_OPEN = 8,
    SANE_STATUS_IO_ERROR = 9,
    SANE_STATUS_NO_MEM = 10,
    SANE_STATUS_ACCESS_DENIED = 11,
    SANE_STATUS_LAMP_WARMING = 12,
    SANE_STATUS_MULTI_FEED = 13,
};

// The status in words, for reports: "I/O error", "paper jam" ...
constexpr const char* sane_status_text(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_GOOD: return "good";
    case SANE_STATUS_UNSUPPORTED: return "unsupported";
    case SANE_STATUS_CANCELLED: return "cancelled";
    case SANE_STATUS_DEVICE_BUSY: return "device busy";
    case SANE_STATUS_INVALID: return "invalid";
    case SANE_STATUS_EOF: return "end of data";
    case SANE_STATUS_JAMMED: return "paper jam";
    case SANE_STATUS_NO_DOCS: return "no documents";
    case SANE_STATUS_COVER_OPEN: return "cover open";
    case SANE_STATUS_IO_ERROR: return "I/O error";
    case SANE_STATUS_NO_MEM: return "out of memory";
    case SANE_STATUS_ACCESS_DENIED: return "access denied";
    case SANE_STATUS_LAMP_WARMING: return "lamp warming up";
    case SANE_STATUS_MULTI_FEED: return "multi-feed";
    }
    return "unknown status";
}

#endif
