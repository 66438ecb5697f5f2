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

#endif
