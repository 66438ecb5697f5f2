// What a simulated scanner answers beyond the common commands: its family's
// identity pages, its device memory, diagnostics and the pages the driver
// reads and writes while it attaches and opens a device; the windows, mode
// pages, gamma tables and frame settings it is programmed with (kept in the
// target's ScannerSettings); its paper sensor, film holder, network items
// and counters.
//
// Each scanner keeps its own state (device memory, first-use date, pages
// written to it), shared by the handlers registered for it. READ(10) and
// SEND(10) are dispatched by data type (byte 2) through one table each: a
// new page is one more entry.

#include "DeviceProfiles.hpp"

#include "IdentityPages.hpp"
#include "PanelAnswers.hpp"
#include "ScanEngine.hpp"
#include "Sensor.hpp"
#include "ScsiTarget.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace scannersim {

namespace {

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kReceiveDiagnostic = 0x1C;
constexpr std::uint8_t kSendDiagnostic = 0x1D;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kSend10 = 0x2A;
constexpr std::uint8_t kVendorMemoryRead = 0xA8;
constexpr std::uint8_t kVendorWrite = 0xAA;
constexpr std::uint8_t kVendorInquiry = 0xE2;
constexpr std::uint8_t kVendorSense = 0xE3;
constexpr std::size_t kDiagnosticText = 16;
constexpr std::size_t kVendorMemoryAnswer = 261;
constexpr std::size_t kVendorMemoryAt = 4;
constexpr std::size_t kVendorMemoryWrittenAt = 7;
constexpr std::uint8_t kReadPaper = 0x08;
constexpr std::uint8_t kReserveUnit = 0x16;
constexpr std::uint8_t kReleaseUnit = 0x17;
constexpr std::uint8_t kSetWindow = 0x24;
constexpr std::uint8_t kScan = 0x1B;
constexpr std::uint8_t kObjectPosition = 0x31;
constexpr std::uint8_t kFujitsuHardwareStatus = 0xC2;
constexpr std::uint8_t kScannerControl = 0xF1;
constexpr std::uint8_t kModePage = 0xD6;
constexpr std::uint8_t kPanasonicRead = 0xE0;
constexpr std::uint8_t kPanasonicWrite = 0xE1;
constexpr std::uint8_t kControlWindow = 0xE4;
constexpr std::uint8_t kModePage2 = 0xE5;
constexpr std::uint8_t kControlReserve = 0xE6;
constexpr std::uint8_t kControlRelease = 0xE7;
constexpr std::uint8_t kControlPaper = 0xE8;
constexpr std::size_t kWindowHeader = 8;
constexpr std::size_t kModePageAt = 4;
constexpr std::size_t kModePageLength = 16;
constexpr std::size_t kGammaHeader = 10;   // Fujitsu and Panasonic tables
constexpr std::size_t kControlGammaHeader = 8;
constexpr std::uint8_t kNvramDataType = 0x69;
constexpr std::uint8_t kStartSettings = 0x98;  // the control-request family's settings before a batch
constexpr std::uint8_t kBufferStatus = 0x34;
constexpr std::size_t kMustCalibrateAt = 50;  // the plain INQUIRY's byte and bit
constexpr std::uint8_t kMustCalibrate = 0x10;

ScsiReply illegalRequest()
{
    return checkCondition(0x05, 0x24);  // ILLEGAL REQUEST, invalid field in the command block
}

// The control-request family's sense: E3 B6 EA, 44 bytes, the fixed-format
// fields moved to its own places (error code 4, key 5, additional length 6,
// ASC 7, ASCQ 8); the lines and bytes of a finished compressed block stay
// at 23 to 30.
ScsiReply controlFamilySense(const Bytes& fixed)
{
    constexpr std::size_t kBlockFieldsAt = 23, kBlockFieldsEnd = 31;
    Bytes answer(44, 0);
    if (fixed.size() >= 14) {
        answer[4] = fixed[0];
        answer[5] = fixed[2];
        answer[6] = fixed[7];
        answer[7] = fixed[12];
        answer[8] = fixed[13];
    }
    if (fixed.size() >= kBlockFieldsEnd)
        std::copy(fixed.begin() + kBlockFieldsAt, fixed.begin() + kBlockFieldsEnd, answer.begin() + kBlockFieldsAt);
    return good(std::move(answer));
}

bool isFamily(const DeviceProfile& profile, Framing first, Framing last)
{
    return profile.framing >= first && profile.framing <= last;
}

// One scanner's state behind its handlers.
struct ScannerState {
    ScannerState(const DeviceProfile& profile, ScsiTarget& target)
        : profile(profile), target(target), memory(deviceMemory(profile))
    {
        firstDate = profile.traits.everUsed ? Bytes{0, 20, 5, 20} : Bytes(4, 0);
    }

    using Reader = std::function<ScsiReply(const Bytes& cdb)>;
    using Writer = std::function<ScsiReply(const Bytes& cdb, const Bytes& data)>;

    const DeviceProfile& profile;
    ScsiTarget& target;
    Bytes memory;
    Bytes firstDate;  // 0, year - 2000, month, day; zeros until first used
    Bytes longPaper = Bytes(128, 0);
    std::string diagnostic;  // the last diagnostic command text
    std::map<std::uint8_t, Reader> reads;   // READ(10) by data type
    std::map<std::uint8_t, Writer> sends;   // SEND(10) by data type

    // An INQUIRY answer fills the whole allocation, zeros past the page: the
    // plain framings read until all they asked for has come.
    ScsiReply inquiry(const Bytes& cdb) const
    {
        Bytes page;
        if (!(cdb[1] & 0x01)) {
            page = standardInquiry(profile);
            // An uneven sensor needs calibrating before it scans.
            if (target.settings().unevenSensor)
                page[kMustCalibrateAt] |= kMustCalibrate;
        }
        else if (cdb[2] == 0xF0 && profile.framing == Framing::Fujitsu)
            page = fujitsuIdentityPage(profile);
        else if (cdb[2] == 0xF0 && isFamily(profile, Framing::CanonDr, Framing::CanonDrCounted))
            page = canonDrIdentityPage(profile);
        else
            return illegalRequest();
        page.resize(std::max(page.size(), ScsiTarget::dataInLength(cdb)), 0);
        return good(std::move(page));
    }

    ScsiReply diagnosticResults() const
    {
        if (diagnostic == "GET FIRST DATE  ")
            return good(firstDate);
        if (diagnostic == "GET DEVICE ID   ")
            return good(Bytes{0, 0x01, 0xE2, 0x40, 2, 0, 0, 0, 0, 0, 0, 0});  // serial 123456, region 2
        if (diagnostic == "READ COUNT      ")
            return good(Bytes{3, 0, 1, 0, 2, 4, 0, 1, 0, 0});
        return illegalRequest();
    }

    ScsiReply sendDiagnostic(const Bytes& data)
    {
        diagnostic.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kDiagnosticText)));
        if (diagnostic == "FIRST READ DATE " && data.size() >= kDiagnosticText + 4)
            firstDate.assign(data.begin() + kDiagnosticText, data.begin() + kDiagnosticText + 4);
        return good();
    }
};

// The counters page of the Canon DR family (data type 0x8C, qualifier 0):
// the serial number at 108, ADF scans at 4, roller scans at 28, the ADF
// count at the last roller change at 68.
Bytes canonDrCounters()
{
    Bytes page(128, 0);
    putBigEndian(page, 4, 5000, 4);
    putBigEndian(page, 68, 1200, 4);
    putText(page, 108, 8, "DRSIM042", '\0');
    return page;
}

void registerPages(ScannerState& state)
{
    const DeviceProfile& profile = state.profile;
    state.reads[0x64] = [&state](const Bytes&) { return good(accessories(state.profile)); };
    state.reads[0x90] = [](const Bytes&) { return good(Bytes(8, 0)); };   // firmware status
    state.reads[0x6A] = [](const Bytes&) { return good(Bytes(40, 0)); };  // flash information
    if (profile.traits.nvram)
        state.reads[0x69] = [&state](const Bytes&) { return good(state.memory); };
    state.sends[0x85] = [&state](const Bytes&, const Bytes& data) {
        if (!state.profile.traits.nvram || data.size() < state.memory.size())
            return illegalRequest();
        state.memory.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(state.memory.size()));
        return good();
    };
    if (isFamily(profile, Framing::CanonDr, Framing::CanonDrCounted)) {
        // Qualifier 1 is the long-paper setting, else the counters.
        state.reads[0x8C] = [&state](const Bytes& cdb) {
            return good(cdb[5] == 1 ? state.longPaper : canonDrCounters());
        };
        state.sends[0x8C] = [&state](const Bytes&, const Bytes& data) {
            state.longPaper = data;
            return good();
        };
    }
    if (isFamily(profile, Framing::Panasonic, Framing::Mfpp))
        state.reads[0x93] = [&state](const Bytes&) { return good(panasonicInformation(state.profile)); };
}

// Paper in the feeder, or a sheet the device turned for its back's pass.
bool hasPaper(ScsiTarget& target)
{
    bool paper = false;
    target.change([&paper](ScannerSettings& kept) {
        ++kept.mediaChecks;
        paper = kept.sheets != 0;
    });
    return paper || target.scanning().holdsTurnedSheet();
}

ScsiReply ejectSheet(ScsiTarget& target)
{
    if (target.scanning().eject())
        return good();  // the scanned sheet leaves the paper path
    target.change([](ScannerSettings& kept) {
        if (kept.sheets > 0)
            --kept.sheets;
    });
    return good();
}

// SET WINDOW: a header whose bytes 6-7 give the descriptor length, then the
// descriptors; each is kept under its window id (byte 0). A command whose
// first window is window 0 starts the windows afresh (the rear window of a
// duplex scan follows it, in the same command or the next). A command
// without data (the Panasonic family's reset) clears them.
ScsiReply setWindow(ScsiTarget& target, const Bytes& data)
{
    if (data.empty()) {
        target.change([](ScannerSettings& kept) { kept.windows.clear(); });
        return good();
    }
    if (data.size() < kWindowHeader)
        return illegalRequest();
    const std::size_t length = std::size_t{data[6]} << 8 | data[7];
    if (length == 0 || (data.size() - kWindowHeader) % length != 0)
        return illegalRequest();
    target.change([&](ScannerSettings& kept) {
        kept.windowParameterLength = data.size();
        kept.windowsInLastCommand = static_cast<int>((data.size() - kWindowHeader) / length);
        ++kept.windowCommands;
        if (data[kWindowHeader] == 0)
            kept.windows.clear();
        for (std::size_t at = kWindowHeader; at < data.size(); at += length)
            kept.windows[data[at]] = Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                           data.begin() + static_cast<std::ptrdiff_t>(at + length));
    });
    return good();
}

void keepGamma(ScsiTarget& target, int dataType, int channel, const Bytes& data, std::size_t header)
{
    if (data.size() < header)
        return;
    target.change([&](ScannerSettings& kept) {
        kept.gamma[{dataType, channel}] = Bytes(data.begin() + static_cast<std::ptrdiff_t>(header), data.end());
        kept.gammaOrder.emplace_back(dataType, channel);
    });
}

// The Panasonic family's counters and serial number (E0 items).
ScsiReply panasonicItem(const Bytes& cdb)
{
    const std::size_t length = ScsiTarget::dataInLength(cdb);
    Bytes answer(length, 0);
    switch (cdb[2]) {
    case 0x92: putText(answer, 0, std::min<std::size_t>(length, 16), "KVSIM0000001", '\0'); break;
    case 0x86:
        if (length >= 4)
            putBigEndian(answer, 0, 7300, 4);
        break;
    case 0x9C:
        if (length >= 8)
            putBigEndian(answer, 4, 2100, 4);
        break;
    case 0xB2: break;
    default: return illegalRequest();
    }
    return good(std::move(answer));
}

// The network items: 1 MAC, 2 DHCP, 3 three 16-byte addresses, 4 a name.
ScsiReply networkItem(const Bytes& cdb)
{
    Bytes answer;
    switch (cdb[5]) {
    case 1: answer = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}; break;
    case 2: answer = {1}; break;
    case 3:
        answer.assign(48, 0);
        putText(answer, 0, 16, "192.168.1.40", '\0');
        putText(answer, 16, 16, "255.255.255.0", '\0');
        putText(answer, 32, 16, "192.168.1.1", '\0');
        break;
    case 4:
        answer.assign(14, 0);
        putText(answer, 0, 14, "SIMSCAN-0001", '\0');
        break;
    default: return illegalRequest();
    }
    return good(std::move(answer));
}

// Settings the driver sends and reads around a scan.
void registerScanPages(ScannerState& state)
{
    ScsiTarget& target = state.target;
    const DeviceProfile& profile = state.profile;
    state.reads[0x87] = [&target](const Bytes&) {
        const ScannerSettings kept = target.settings();
        Bytes answer(8, 0);
        answer[0] = static_cast<std::uint8_t>(kept.holder);
        answer[1] = static_cast<std::uint8_t>(kept.frame);
        answer[2] = static_cast<std::uint8_t>(kept.frames);
        return good(std::move(answer));
    };
    state.sends[0x87] = [&target](const Bytes&, const Bytes& data) {
        if (data.size() < 2)
            return illegalRequest();
        bool valid = false;
        target.change([&](ScannerSettings& kept) {
            valid = kept.holder != 255 && data[0] == kept.holder && data[1] >= 1 && data[1] <= kept.frames;
            if (valid)
                kept.frame = data[1];
        });
        return valid ? good() : illegalRequest();
    };
    // The power-save time; a scanner with a device memory keeps it there too
    // (kPowerSaveAt), where the driver reads it back.
    state.sends[0xA2] = [&state](const Bytes&, const Bytes& data) {
        if (data.size() < 2)
            return illegalRequest();
        state.target.change([&](ScannerSettings& kept) { kept.powerSaveTime = data[0] << 8 | data[1]; });
        if (state.profile.traits.nvram)
            std::copy_n(data.begin(), 2, state.memory.begin() + kPowerSaveAt);
        return good();
    };
    for (const std::uint8_t dataType : {0x81, 0x83, 0x03, 0x05}) {
        state.sends[dataType] = [&target, dataType](const Bytes& cdb, const Bytes& data) {
            const std::size_t header = dataType == 0x81 ? 0 : kGammaHeader;
            keepGamma(target, dataType, cdb[4] << 8 | cdb[5], data, header);
            return good();
        };
    }
    state.reads[0xA7] = [](const Bytes& cdb) { return networkItem(cdb); };
    installSensorAnswers(target, profile, state.reads, state.sends);
    // Buttons and the operator panel (PanelAnswers.hpp).
    state.reads[0xA1] = [&target](const Bytes& cdb) {
        return good(buttonEvent(target, ScsiTarget::dataInLength(cdb), false));
    };
    state.sends[0xA1] = [&target](const Bytes&, const Bytes&) { return acknowledgeButton(target); };
    state.reads[0x84] = [&target](const Bytes& cdb) {
        return good(buttonEvent(target, ScsiTarget::dataInLength(cdb), true));
    };
    state.reads[0xA6] = [&target](const Bytes&) { return profileFormat(target); };
    for (const std::uint8_t dataType : {0x84, 0xA0, 0xA6}) {
        state.sends[dataType] = [&target](const Bytes& cdb, const Bytes& data) {
            return keepPanelUpload(target, cdb, data);
        };
    }
    state.reads[0x00] = [&target](const Bytes& cdb) { return target.scanning().readImage(cdb); };
    state.reads[0xA0] = [&target](const Bytes&) { return good(Bytes{target.scanning().lamp()}); };
    state.reads[0x80] = [](const Bytes& cdb) {  // picture elements: 0, 1, 2, ...
        Bytes block(ScsiTarget::dataInLength(cdb));
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::uint8_t>(i);
        return good(std::move(block));
    };
    state.reads[0x8B] = [&target](const Bytes&) {
        return good(Bytes{static_cast<std::uint8_t>(hasPaper(target) ? 0x01 : 0x00)});
    };
    if (isFamily(profile, Framing::Panasonic, Framing::Mfpp)) {
        state.reads[0x81] = [&target](const Bytes&) {
            Bytes answer(6, 0);
            answer[0] = hasPaper(target) ? 0x20 : 0x00;
            return good(std::move(answer));
        };
    }
}

void installScanCommands(ScsiTarget& target, const DeviceProfile& profile)
{
    target.answer(kSetWindow, [&target](const Bytes&, const Bytes& data) { return setWindow(target, data); });
    target.answer(kScan,
                  [&target](const Bytes& cdb, const Bytes& ids) { return target.scanning().startScan(cdb, ids); });
    target.answer(kBufferStatus, [&target](const Bytes& cdb, const Bytes&) { return target.scanning().bufferStatus(cdb); });
    target.answer(kModePage, [&target](const Bytes&, const Bytes& data) {
        if (data.size() < kModePageAt + kModePageLength)
            return illegalRequest();
        target.change([&](ScannerSettings& kept) {
            kept.modePages.emplace_back(data.begin() + kModePageAt, data.begin() + kModePageAt + kModePageLength);
        });
        return good();
    });
    target.answer(kModePage2, [&target](const Bytes& cdb, const Bytes& data) {
        const std::pair<int, int> page{cdb[2], cdb[4] << 8 | cdb[5]};
        target.change([&](ScannerSettings& kept) {
            kept.modePages2.push_back(page);
            kept.modePage2Data[page] = data;
        });
        return good();
    });
    target.answer(kControlWindow, [&target](const Bytes&, const Bytes& data) {
        target.change([&](ScannerSettings& kept) {
            kept.controlWindow = data;
            ++kept.windowCommands;
        });
        return good();
    });
    // Paper: each family's sensor; a release ejects a sheet.
    target.answer(kReadPaper, [&target](const Bytes&, const Bytes&) {
        return good(Bytes{static_cast<std::uint8_t>(hasPaper(target) ? 0x01 : 0x00)});
    });
    target.answer(kFujitsuHardwareStatus, [&target](const Bytes&, const Bytes&) {
        Bytes answer = buttonEvent(target, 12, true);
        answer[3] = hasPaper(target) ? 0x00 : 0x80;
        return good(std::move(answer));
    });
    target.answer(kControlPaper, [&target](const Bytes&, const Bytes&) {
        Bytes answer(5, 0);
        answer[4] = hasPaper(target) ? 0x01 : 0x00;
        return good(std::move(answer));
    });
    target.answer(kObjectPosition, [&target](const Bytes& cdb, const Bytes&) {
        if (cdb[1] == 1 && !hasPaper(target))
            return checkCondition(0x02, 0x3A);  // NOT READY, medium not present
        return good();
    });
    target.answer(kPanasonicRead, [&target](const Bytes& cdb, const Bytes&) {
        if (cdb[2] == 0xAB)
            return good(buttonEvent(target, ScsiTarget::dataInLength(cdb), true));
        return panasonicItem(cdb);
    });
    // E1 sets the Canon DR family's gains and offsets; the Panasonic
    // family writes its panel with it.
    const bool canonDr = isFamily(profile, Framing::CanonDr, Framing::CanonDrCounted);
    target.answer(kPanasonicWrite, [&target, canonDr](const Bytes& cdb, const Bytes& data) {
        return canonDr ? good() : keepPanelUpload(target, cdb, data);
    });
    for (const std::uint8_t opcode : {kReserveUnit, kControlReserve, kScannerControl})
        target.answer(opcode, [](const Bytes&, const Bytes&) { return good(); });
    for (const std::uint8_t opcode : {kReleaseUnit, kControlRelease})
        target.answer(opcode, [&target](const Bytes&, const Bytes&) { return ejectSheet(target); });
}

void installIdentity(ScsiTarget& target, const std::shared_ptr<ScannerState>& state)
{
    registerPages(*state);
    registerScanPages(*state);
    installScanCommands(target, state->profile);
    if (state->profile.traits.kind == ScannerTraits::Kind::Film) {
        target.change([](ScannerSettings& kept) {
            kept.holder = 1;  // a strip holder of six frames, the first in place
            kept.frame = 1;
            kept.frames = 6;
        });
    }
    target.answer(kInquiry, [state](const Bytes& cdb, const Bytes&) { return state->inquiry(cdb); });
    target.answer(kRead10, [state](const Bytes& cdb, const Bytes&) {
        auto page = state->reads.find(cdb[2]);
        return page == state->reads.end() ? illegalRequest() : page->second(cdb);
    });
    target.answer(kSend10, [state](const Bytes& cdb, const Bytes& data) {
        auto page = state->sends.find(cdb[2]);
        return page == state->sends.end() ? illegalRequest() : page->second(cdb, data);
    });
    target.answer(kSendDiagnostic, [state](const Bytes&, const Bytes& data) { return state->sendDiagnostic(data); });
    target.answer(kReceiveDiagnostic, [state](const Bytes&, const Bytes&) { return state->diagnosticResults(); });
    if (state->profile.framing != Framing::Control)
        return;
    // The control-request family: the vendor inquiry, whose first five bytes
    // are its header, and the device memory behind its own blocks.
    target.answer(kVendorInquiry, [state](const Bytes&, const Bytes&) { return good(vendorInquiry(state->profile)); });
    // Its 12-byte read names the data type in byte 4, as READ(10) does in
    // byte 2: the device memory behind its own header, else the page.
    target.answer(kVendorMemoryRead, [state](const Bytes& cdb, const Bytes&) {
        if (cdb.size() > 4 && cdb[4] != kNvramDataType) {
            auto page = state->reads.find(cdb[4]);
            return page == state->reads.end() ? illegalRequest() : page->second(cdb);
        }
        if (!state->profile.traits.nvram)
            return illegalRequest();
        Bytes answer(kVendorMemoryAnswer, 0);
        std::copy(state->memory.begin(), state->memory.end(), answer.begin() + kVendorMemoryAt);
        return good(std::move(answer));
    });
    target.answer(kVendorWrite, [state, &target](const Bytes& cdb, const Bytes& data) {
        if (cdb.size() >= 5 && cdb[4] == 0xE2)
            return keepPanelUpload(target, cdb, data);
        if (cdb.size() >= 5 && cdb[4] == kStartSettings)
            return good();
        if (cdb.size() >= 5 && cdb[4] == 0x81 && data.size() >= kControlGammaHeader) {
            keepGamma(target, 0x81, data[5] << 8 | data[6], data, kControlGammaHeader);
            return good();
        }
        if (cdb.size() < 5 || cdb[4] != 0x85 || data.size() < kVendorMemoryWrittenAt + state->memory.size())
            return illegalRequest();
        std::copy_n(data.begin() + kVendorMemoryWrittenAt, state->memory.size(), state->memory.begin());
        return good();
    });
}

}  // namespace

void installFamilyAnswers(ScsiTarget& target, const DeviceProfile& profile)
{
    if (profile.framing == Framing::Control) {
        target.answer(kVendorSense, [&target](const Bytes&, const Bytes&) {
            return controlFamilySense(target.takeSense());
        });
    }
    if (profile.identityPages)
        installIdentity(target, std::make_shared<ScannerState>(profile, target));
}

}  // namespace scannersim
