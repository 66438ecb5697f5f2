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

namespace scannersim {

struct DeviceProfile;

// The column's gain and dark level (16-bit units) of channel 0 to 2.
double sensorGain(int column, int channel);
int sensorDark(int column, int channel);
// The raw 16-bit value the sensor gives for a 16-bit level.
int sensorRaw(int column, int channel, int level);

// The calibration pages by data type, for the READ(10) and SEND(10)
// tables of FamilyAnswers.cpp.
using PageReader = std::function<ScsiReply(const Bytes& cdb)>;
using PageWriter = std::function<ScsiReply(const Bytes& cdb, const Bytes& data)>;
void installSensorAnswers(ScsiTarget& target, const DeviceProfile& profile, std::map<std::uint8_t, PageReader>& reads,
                          std::map<std::uint8_t, PageWriter>& sends);

}  // namespace scannersim

#endif
