// What a simulated scanner answers beyond the common commands: its family's
// identity pages, its device memory, diagnostics and the pages the driver
// reads and writes while it attaches and opens a device.
//
// Each scanner keeps its own state (device memory, first-use date, pages
// written to it), shared by the handlers registered for it. READ(10) and
// SEND(10) are dispatched by data type (byte 2) through one table each: a
// new page is one more entry.

#include "DeviceProfiles.hpp"

#include "IdentityPages.hpp"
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

ScsiReply illegalRequest()
{
    return checkCondition(0x05, 0x24);  // ILLEGAL REQUEST, invalid field in the command block
}

// The control-request family's sense: E3 B6 EA, 44 bytes, the fixed-format
// fields moved to its own places (error code 4, key 5, additional length 6,
// ASC 7, ASCQ 8).
ScsiReply controlFamilySense(const Bytes& fixed)
{
    Bytes answer(44, 0);
    if (fixed.size() >= 14) {
        answer[4] = fixed[0];
        answer[5] = fixed[2];
        answer[6] = fixed[7];
        answer[7] = fixed[12];
        answer[8] = fixed[13];
    }
    return good(std::move(answer));
}

bool isFamily(const DeviceProfile& profile, Framing first, Framing last)
{
    return profile.framing >= first && profile.framing <= last;
}

// One scanner's state behind its handlers.
struct ScannerState {
    explicit ScannerState(const DeviceProfile& profile) : profile(profile), memory(deviceMemory(profile))
    {
        firstDate = profile.traits.everUsed ? Bytes{0, 20, 5, 20} : Bytes(4, 0);
    }

    using Reader = std::function<ScsiReply(const Bytes& cdb)>;
    using Writer = std::function<ScsiReply(const Bytes& cdb, const Bytes& data)>;

    const DeviceProfile& profile;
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
        if (!(cdb[1] & 0x01))
            page = standardInquiry(profile);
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
        state.reads[0x8C] = [&state](const Bytes&) { return good(state.longPaper); };
        state.sends[0x8C] = [&state](const Bytes&, const Bytes& data) {
            state.longPaper = data;
            return good();
        };
    }
    if (isFamily(profile, Framing::Panasonic, Framing::Mfpp))
        state.reads[0x93] = [&state](const Bytes&) { return good(panasonicInformation(state.profile)); };
}

void installIdentity(ScsiTarget& target, const std::shared_ptr<ScannerState>& state)
{
    registerPages(*state);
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
    target.answer(kVendorMemoryRead, [state](const Bytes&, const Bytes&) {
        if (!state->profile.traits.nvram)
            return illegalRequest();
        Bytes answer(kVendorMemoryAnswer, 0);
        std::copy(state->memory.begin(), state->memory.end(), answer.begin() + kVendorMemoryAt);
        return good(std::move(answer));
    });
    target.answer(kVendorWrite, [state](const Bytes& cdb, const Bytes& data) {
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
        installIdentity(target, std::make_shared<ScannerState>(profile));
}

}  // namespace scannersim
