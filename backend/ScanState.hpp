// The page-event record of the back-end interface and the codes it carries:
// ScanResult (why a start, a search, a calibration, a page or a scan ended as
// it did) and MediaStatus (what the feeder holds).
//
// Ownership: a back-end makes one ScanState per page, used for that page's
// start, data and end events, and one for the event that ends the scan. The
// page's Image is made by the back-end at the page's start with its final
// geometry and pixel format (the height may shrink at the end to the rows
// received) and belongs to the record until the receiver of the page-end
// event moves it out; the back-end does not touch the image after that event.
// The record itself is shared: the back-end and the scan interface each let
// go of it when done.

#ifndef ONDREL_BACKEND_SCAN_STATE_HPP
#define ONDREL_BACKEND_SCAN_STATE_HPP

#include "image/Image.hpp"

#include <cstdint>
#include <memory>
#include <string>

// Result of startScan, scanForScanner and calibrate, and the `cancelled` field
// of a ScanState.
enum ScanResult : int {
    ScanResultOK = 0,               // started, done or found
    ScanResultLampWarmingUp = 1,    // the caller tries again later
    ScanResultNoDocuments = 2,      // no paper in the feeder
    ScanResultCoverOpen = 3,
    ScanResultPaperJam = 4,
    ScanResultMultiFeed = 5,        // several sheets were fed at once
    ScanResultDeviceBusy = 6,       // in use by another application, a network client or a printer
    ScanResultError = 7,            // any other failure
};

// Result of checkMedia.
enum MediaStatus : int {
    MediaStatusEmpty = 0,    // no paper in the feeder, or no feeder
    MediaStatusLoaded = 1,   // paper in the feeder
    MediaStatusUnknown = 2,  // the state cannot be read: device error
};

// One page event; data only.
struct ScanState {
    // The page being filled; null in the event that ends a scan.
    std::unique_ptr<Image> image;
    // A ScanResult: 0 while the page is good, else why the page or scan ended.
    // A page that ends with ScanResultNoDocuments before any of its data
    // found no sheet: the feeder ran empty, no page was lost.
    int cancelled = ScanResultOK;
    // Bytes at the start of the image buffer that already hold scanned data.
    std::uint32_t valid_data = 0;
    // Why the page or the scan ended as it did, in the back-end's words
    // ("I/O error: command 28 (read): a read of 12288 bytes brought
    // nothing"); empty after a normal end, or when the code says all the
    // back-end knows.
    std::string reason;
    // The page or scan ended because someone asked it to stop: the
    // application's cancelScan, or a Cancel on the device or in its own
    // interface. No fault of the device, whatever the code.
    bool stopped = false;
};

#endif
