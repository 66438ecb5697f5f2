// The scanner model's uneven sensor: every column of every channel has a
// gain of its own (0.75 to 1) and a dark level of its own, as a real
// sensor's elements do. A scanner with it asks to be calibrated: the plain
// family by INQUIRY byte 50 bit 4, the control-request family by its
// calibration format's flag. The model answers the calibration reads from
// it (the format page, in the control-request family from byte 4, dark
// and white lines with a little noise and one dusty line) and keeps the
// gains the driver uploads (ScannerSettings::shading). Each element of a
// mirroring sensor reads the sheet at the far end of its line.
//
// sensorGain and sensorDark are the model's truth, which tests compare the
// driver's uploads with.

#ifndef ONDREL_TESTS_SCANNERS_SIM_SENSOR_HPP
#define ONDREL_TESTS_SCANNERS_SIM_SENSOR_HPP

#include "ScsiTarget.hpp"

#include <functional>
#include <map>
#include <vector>

namespace scannersim {

struct DeviceProfile;

// The column's gain and dark level (16-bit units) of channel 0 to 2.
double sensorGain(int column, int channel);
int sensorDark(int column, int channel);
// The raw 16-bit value the sensor gives for a 16-bit level.
int sensorRaw(int column, int channel, int level);

bool isCanonDr(const DeviceProfile& profile);

// What the sensor makes of a sheet's 16-bit level at x (1/1200 inch from
// the sensor's start) in channel 0 to 2 (-1 for grey) while scanning.
// A plain-family device sends the raw response, evened out by the gains
// the driver uploaded (the gain, 16384 for 1, applied above the column's
// dark level). A Canon DR device leaves the shading to the driver: it sends
// the raw response, whose dark level and calibration plate
// (canonDrCalibrationByte) the driver measures; one that measures its own
// lines (feature_word3 bit 3) takes off the dark level itself and sends the
// level at the scale of its white line: L × q / 56540, q being three
// quarters of the column's white-line byte. One that shades itself does so
// after its shading scan (ScannerSettings::deviceShading), turning its plate
// into the plate's level: from the plate as it measured it at 16 bits
// (feature_word3 bit 6), or from the tables the driver uploaded (bit 4):
// dark byte D and white value W = 25600 / white byte, so
// out = (raw − 256 D) × W × plate / (256 × (25600 − D × W)). A device whose
// row has its host calibrate it by none of feature_word3 bits 2 to 4 is
// never calibrated: it shades itself by its own plate from the start.
class SensorResponse
{
public:
    SensorResponse(const DeviceProfile& profile, const ScannerSettings& settings);
    std::uint16_t operator()(double x, int channel, std::uint16_t level) const;

private:
    int gain(int column, int channel) const;
    std::uint16_t shadedByTables(double x, int channel, int raw) const;

    int opticalDpi = 0;
    bool canonDr = false;
    bool ownLines = false;  // Canon DR: measures its own dark and white lines
    bool ownPlate = false;  // Canon DR: shades by its own plate
    bool tables = false;    // Canon DR: shades by the uploaded tables
    ScannerSettings::DeviceShading shading;
    std::map<int, Bytes> shadingTables;  // by side + 4 × channel + 64 × kind (white 0, dark 1)
    bool darkBits = false;  // the gains' low six bits carry the dark level
    // The uploaded gains of each channel by column; empty: uncalibrated.
    std::vector<int> gains[3];
};

// A Canon DR calibration scan's byte at x in channel 0 to 2: the column's
// dark level, or its response to the calibration plate, a light grey of
// 0xDC00, which the driver's software shading turns into that level. An
// even sensor (not `uneven`) sees no dark level and the plate as it is, as
// it sees the sheets.
std::uint8_t canonDrCalibrationByte(const DeviceProfile& profile, double x, int channel, bool dark, bool uneven);

// The calibration pages by data type, for the READ(10) and SEND(10)
// tables of FamilyAnswers.cpp.
using PageReader = std::function<ScsiReply(const Bytes& cdb)>;
using PageWriter = std::function<ScsiReply(const Bytes& cdb, const Bytes& data)>;
void installSensorAnswers(ScsiTarget& target, const DeviceProfile& profile, std::map<std::uint8_t, PageReader>& reads,
                          std::map<std::uint8_t, PageWriter>& sends);

}  // namespace scannersim

#endif
