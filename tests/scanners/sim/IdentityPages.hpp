// The pages in which a simulated scanner tells what it is, in its family's
// layout, built from its profile's traits. Big-endian fields; sizes in
// device units (pixels at the stated resolution).

#ifndef ONDREL_TESTS_SCANNERS_SIM_IDENTITY_PAGES_HPP
#define ONDREL_TESTS_SCANNERS_SIM_IDENTITY_PAGES_HPP

#include "DeviceProfiles.hpp"
#include "PacketLog.hpp"

#include <string_view>

namespace scannersim {

// The standard INQUIRY answer with the plain family's capability bytes; the
// other families read only its first part.
Bytes standardInquiry(const DeviceProfile& profile);
// Vital product data page 0xF0 of the Fujitsu (104 bytes) and Canon DR (30)
// families.
Bytes fujitsuIdentityPage(const DeviceProfile& profile);
Bytes canonDrIdentityPage(const DeviceProfile& profile);
// The Panasonic information page, data type 0x93 (32 bytes).
Bytes panasonicInformation(const DeviceProfile& profile);
// The control-request family's vendor inquiry (512 bytes); its first five
// bytes are the header that announces its length.
Bytes vendorInquiry(const DeviceProfile& profile);
// The 128-byte device memory the scanner starts with.
Bytes deviceMemory(const DeviceProfile& profile);
// Where the device memory keeps the power-save time (two bytes, big-endian),
// and the time a scanner leaves the factory with.
constexpr std::size_t kPowerSaveAt = 70;
constexpr std::uint32_t kFactoryPowerSaveTime = 15;
// The accessories answer, data type 0x64 (8 bytes).
Bytes accessories(const DeviceProfile& profile);
// The pixels across the scan area at the optical resolution, or the
// sensor line the scanner is made to announce: the line width the Fujitsu
// and Canon DR pages report.
std::uint32_t linePixels(const ScannerTraits& traits);

// Offsets the vendor inquiry's texts start at.
constexpr std::size_t kVendorTextAt = 200;
constexpr std::size_t kProductTextAt = 240;
constexpr std::size_t kFirmwareTextAt = 280;

void putBigEndian(Bytes& to, std::size_t at, std::uint32_t value, int width);
void putText(Bytes& to, std::size_t at, std::size_t width, std::string_view text, char pad);

}  // namespace scannersim

#endif
