// Scanning pages: starting one, reading its bytes, cancelling the batch.
//
// A batch is a run of pages of one start: the first sane_scsiscan_start only
// checks paper and lamp and marks the handle prepared; the second (and every
// later one) programs the device and starts the page's reader
// (Reader.hpp), which writes finished lines into a pipe that
// sane_scsiscan_read drains. The read that sees the end of the pipe answers
// the reader's status: 5 (eof) after a whole page. The batch ends with
// sane_scsiscan_cancel, or with do_cancel on any failure.
//
// Threads: the caller drives a handle from one thread, except that
// sane_scsiscan_cancel (and do_cancel) may come from any other thread at any
// time: while a start programs the device, while a read waits on the pipe or
// while the reader waits for the device or for room in the pipe. The cancel
// raises the handle's cancel (Cancel.hpp): the start's and the reader's
// commands fail at once and their waits end, the reader is joined, a start
// running meanwhile answers 2 (cancelled) and a read 2; then the cancel's
// own commands go out, bounded in time, and it returns within a second
// whatever the device does. A start while a cancel runs answers 2 at once.
// No lock is held while a thread waits for the device, the pipe or another
// thread. Commands never interleave (each holds the handle's command lock,
// DeviceRecords.hpp).

#ifndef ONDREL_SCANNERS_DRIVER_SCAN_HPP
#define ONDREL_SCANNERS_DRIVER_SCAN_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstdint>

// Starts the next page: 0 when started (or, on the batch's first call, when
// prepared), 3 while a page runs, 12 while the lamp warms up, 9 when no pipe
// can be made, else the failing step's status.
SANE_Status sane_scsiscan_start(driver_handle* handle);
// Fills `buffer` with up to `max_length` bytes of the page (fewer only at
// its end); `length` receives the count. 0 while data come, the reader's
// status at the end (5 after a whole page), 2 after a cancel, 9 on a pipe
// error, and 9 too at the end of a feeder page that brought no data at all
// (a device that does that would be asked for empty pages without end).
SANE_Status sane_scsiscan_read(driver_handle* handle, std::uint8_t* buffer, int max_length, int* length);
// Ends the batch: stops a running page (its sheet released where the family
// does that at a page's end), sends the family's cancel to the device and
// reads the buttons, which consumes the panel's pending events. 2 when a
// page was running, else what the button read answered (0 without buttons,
// 2 for a stop pressed on the panel).
SANE_Status sane_scsiscan_cancel(driver_handle* handle);
// Stops and joins the reader, resets the batch and pushes out what the
// feeder holds. Always 2.
SANE_Status do_cancel(driver_handle* handle);

// Called, when set, by sane_scsiscan_read between draining the pipe and
// taking the handle's state back: tests hold a read there to meet a cancel
// at that point.
extern void (*read_drained_hook)(driver_handle* handle);

// SCAN with the family's window list; a non-zero `id` replaces its ids.
SANE_Status start_scan(driver_handle* handle, std::uint8_t id);

// One table of the device's acceleration information, `count` entries long
// (before the final decrement of every entry), from the 24 bytes it reports.
// 4 for an inconsistent report.
struct acceleration_info {
    int total_steps, stable_steps;
    std::uint32_t table_units, base_units;
    int start_speed, target_speed, ability, table_count;
};
SANE_Status build_acceleration_table(const acceleration_info& info, std::uint8_t* table);

#endif
