// Virtual scanners: the devices the framework serves to tests.
//
// ONDREL_IMAGECAPTURE_DEVICES names a file with one scanner per line (blank
// lines and lines starting with '#' are skipped), words separated by spaces,
// a value in double quotes may hold spaces:
//
//   name=N units=flatbed,feeder resolutions=150,300,600 size=WxH pages=DIR
//          [duplex] [verbatim]
//          [error=empty|jam@K|corrupt@K|unplug@K|stall@K|fail@K|session] [delay=S]
//
// size is the units' physical size in inches; pages=DIR holds the pages the
// scanner serves, PNM or TIFF files taken in the order of their names
// (everything in DIR but its folders is a page): the flatbed scans the first
// one every time, the feeder holds them all and feeds each once. A page is
// served as the file holds it, whatever area, resolution or pixel type was
// asked for, and written into the downloads folder as TIFF, stamped with the
// unit's resolution. A page the scanner cannot read (no image, or not a
// regular file, such as a named pipe) ends its scan with the device's error,
// whose failure reason names the page and says why, in the codecs' words
// when they had any. With `verbatim` the page's file is written into the
// downloads folder as it is, unread, whatever it holds (a named pipe among
// the pages is served as a named pipe). `duplex` makes the
// feeder offer duplex scanning. Errors: `empty` the feeder reports itself
// empty, `jam@K` a paper jam instead of the K-th page of a scan, `corrupt@K`
// the K-th page's file holds no image, `unplug@K` the scanner goes away
// where the K-th page would start (its scan ends without an end: the device
// and the browsers tell of its removal), `stall@K` the scanner hangs half
// way through the K-th page (no page, no end, and a cancel is not
// answered), `fail@K` the scan ends with the device's error where the K-th
// page would start, told by the scan's end alone (no error message comes
// before it), `session` no session opens. Every answer comes `delay` seconds
// (default 0) after its request; a page takes 1.2 s of scanning, its
// percentage done passing 50 after 0.3 s.
//
// A line that cannot be read is reported on standard error with its number
// and skipped.

#ifndef ONDREL_PLATFORM_IMAGECAPTURE_VIRTUAL_SCANNER_HPP
#define ONDREL_PLATFORM_IMAGECAPTURE_VIRTUAL_SCANNER_HPP

#include "platform/imagecapture/ImageCapture.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kVirtualDevicesVariable = "ONDREL_IMAGECAPTURE_DEVICES";

struct VirtualScannerSpec {
    enum class Error { None, FeederEmpty, Jam, Corrupt, Unplug, Stall, Fail, Session };

    std::string name;
    std::vector<ICScannerFunctionalUnitType> units;
    std::vector<int> resolutions;  // ascending
    ICSize size;                   // inches
    std::string pages;
    bool duplex = false;
    bool verbatim = false;
    Error error = Error::None;
    int errorPage = 0;  // jam, corrupt, unplug, stall and fail: the page of a scan it hits
    double delay = 0;   // seconds
};

// The scanner a line describes; nothing, with `problem` set, for a line
// that is not one.
std::optional<VirtualScannerSpec> parseVirtualScanner(const std::string& line, std::string& problem);

// The scanners of the file named by ONDREL_IMAGECAPTURE_DEVICES, made anew;
// none when the variable is unset or the file cannot be read (said on
// standard error).
std::vector<std::shared_ptr<ICScannerDevice>> virtualScanners();

// Tells every browser that found `device` that it went away (Framework.cpp).
void removeFromBrowsers(const std::shared_ptr<ICDevice>& device);

}  // namespace platform

#endif
