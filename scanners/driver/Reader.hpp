// The reader of one page: it builds the filter chain that turns the device's
// raw lines into the lines the caller asked for, reads the device in blocks
// and feeds them in, and writes the finished lines into the page's pipe.
// The rear side of an interlaced duplex sheet goes into the handle's rear
// file; the next page's reader replays that file instead of the device.
//
// The reader runs on its own thread (ReaderThread.hpp) and stops when asked
// to (its thread told to stop, or the handle's cancel raised): between
// transfers, in its pauses, and while it waits for room in a full pipe. It
// owns the pipe's write end and closes it when the page ends, whatever ended
// it, so the pipe's reader always sees the end. A page it stopped leaves
// its sheet's release to the cancel (release_page).

#ifndef ONDREL_SCANNERS_DRIVER_READER_HPP
#define ONDREL_SCANNERS_DRIVER_READER_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// Runs one page on the handle `scanner` (a driver_handle): 5 (eof) after a
// whole page, else the status that ended it (2 when stopped).
SANE_Status reader_thread_entry(void* scanner);
SANE_Status reader_process(driver_handle* handle);

// The end of a page the device scanned, for the batch that does not keep
// its sheet: RELEASE UNIT (1 after a page that failed with 2, 6 or 7),
// and a film holder's return. `status`, or the first failure of these when
// it was 0.
SANE_Status release_page(driver_handle* handle, SANE_Status status);

// One read of image data of the side `qualifier`; `length` holds the bytes
// asked for and receives those that came.
SANE_Status read_image_data(driver_handle* handle, std::uint8_t* buffer, std::size_t* length,
                            std::uint16_t qualifier);

// Keeps in the handle's fault why `what` ("page 2 ended") failed with
// `status`: `why`, or, when that is empty, the last command's fault; and
// says it on standard error.
void note_fault(driver_handle* handle, SANE_Status status, const std::string& what, const std::string& why = {});

// How long the reader keeps asking a busy device again before it gives up
// with 3 (busy); milliseconds. Tests shorten it.
extern int reader_busy_limit_ms;

#endif
