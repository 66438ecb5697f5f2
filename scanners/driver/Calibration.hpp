// Calibration before a scan: the shading calibration of the plain family
// (the device measures its sensor's dark and white levels, the driver
// uploads per-sample gains), the Canon DR family's gain and offset search
// and shading tables, and the background lines sheet-feeders scan ahead of
// the paper.
//
// Every routine answers a SANE_Status: the first failed command's, 10 when
// memory runs out (having freed what it allocated). A device that asks for
// no calibration, or whose format answer is short, is not calibrated and
// that is not an error.

#ifndef ONDREL_SCANNERS_DRIVER_CALIBRATION_HPP
#define ONDREL_SCANNERS_DRIVER_CALIBRATION_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// The plain family's calibration format (32 bytes; the control-request
// family's answer has the same fields four bytes later).
struct calibration_format {
    int pixels = 0;            // P, per line
    int bytes_per_sample = 0;  // b: 1 or 2
    int lines = 0;             // N, per channel once the channels are known
    int channels = 1;          // C
    bool calibrate = false;
    std::uint8_t abilities = 0;
    std::uint16_t white_target[3] = {};
    std::uint16_t dark_target[3] = {};
};

// Calibration ability bits.
constexpr std::uint8_t kCalibPerChannelUpload = 0x01;
constexpr std::uint8_t kCalibDark = 0x04;
constexpr std::uint8_t kCalibThreeChannels = 0x08;

// Reads `size` bytes of calibration data of `data_type` (READ(10) with the
// device's qualifier) in pieces: the whole first, each later one at most what
// the previous one brought. A device that brings nothing is an error (9).
SANE_Status get_calib_data(driver_handle* handle, std::uint8_t data_type, std::uint8_t* buffer, std::size_t size);

// P × C averages of N samples each (sample l of value i at byte i × b +
// l × P × C × b; one byte × 257, or 16 bits little-endian): the integer mean
// of all but the N / 3 smallest samples, 0 for N = 0. Empty when out of
// memory.
std::vector<std::uint16_t> sort_and_average(const calibration_format& format, const std::uint8_t* data);

// The plain family's shading calibration: reads the format, the dark and
// white data, and uploads one gain per sample.
SANE_Status normal_calibration(driver_handle* handle);

// Reads the background lines ("background-lines", twice for an interlaced
// duplex) into handle->background_raster and brings them to the page's
// resolution, window and line layout. A short read keeps the lines read;
// 4 before any read for a sensor line past what a scanner sends, the
// handle's fault naming its width.
SANE_Status get_background_raster(driver_handle* handle);

// The Canon DR family's gain and offset block (vendor command E1): gains g
// and offsets o of 8 bits, per-channel gains a and b of 16 bits, for the
// front and the rear, in the layout feature_word3 bits 4 and 6 choose.
SANE_Status set_calibration(driver_handle* handle, int g1, int o1, int a1, int a2, int a3, int g2, int o2, int b1,
                            int b2, int b3);

// Scans `size` bytes of calibration lines with the window id (255 dark,
// 254 white, 243 the device's own shading) into `buffer`, then unloads.
SANE_Status canondr_read_calibration(driver_handle* handle, int window_id, std::size_t size, std::uint8_t* buffer);

// The Canon DR calibration at its own geometry (restored on return): the
// device's dark and white lines (feature_word3 bit 3), or a search of gain
// and offset followed by the device's shading, uploaded shading tables or
// shading in software (dark and white arrays left in the handle).
SANE_Status canondr_calibration(driver_handle* handle);

#endif
