// The scanner model's uneven sensor: every column of every channel has a
// gain of its own (0.75 to 1) and a dark level of its own, as a real
// sensor's elements do. The model answers the plain family's calibration
// reads from it (the format page, dark and white lines with a little noise
// and one dusty line) and keeps the gains the driver uploads
// (ScannerSettings::shading).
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

// What the sensor makes of a sheet's 16-bit level at x (1/1200 inch from
// the sensor's start) in channel 0 to 2 (grey: 0) while scanning: the raw
// response, evened out by the gains the driver uploaded as a plain-family
// device does it (the gain, 16384 for 1, applied above the column's dark
// level).
class SensorResponse
{
public:
    SensorResponse(const DeviceProfile& profile, const ScannerSettings& settings);
    std::uint16_t operator()(double x, int channel, std::uint16_t level) const;

private:
    int gain(int column, int channel) const;

    int opticalDpi = 0;
    bool darkBits = false;  // the gains' low six bits carry the dark level
    // The uploaded gains of each channel by column; empty: uncalibrated.
    std::vector<int> gains[3];
};

// The calibration pages by data type, for the READ(10) and SEND(10)
// tables of FamilyAnswers.cpp.
using PageReader = std::function<ScsiReply(const Bytes& cdb)>;
using PageWriter = std::function<ScsiReply(const Bytes& cdb, const Bytes& data)>;
void installSensorAnswers(ScsiTarget& target, const DeviceProfile& profile, std::map<std::uint8_t, PageReader>& reads,
                          std::map<std::uint8_t, PageWriter>& sends);

}  // namespace scannersim

#endif
