// The scanner model's buttons and operator panel.

#include "PanelAnswers.hpp"

#include "DeviceProfiles.hpp"
#include "IdentityPages.hpp"
#include "UsbScanner.hpp"

namespace scannersim {

namespace {

// Queued button events wait in the target's settings, first in first out, until a read or an
// acknowledgement takes them. Rows with the interrupt bit bypass that queue, and their events go
// straight to the endpoint.
constexpr std::uint32_t kButtonsOnInterrupt = 1u << 7;
constexpr std::uint8_t kInterruptEndpoint = 0x83;

}  // namespace

Bytes buttonEvent(ScsiTarget& target, std::size_t length, bool take)
{
    Bytes event;
    target.change([&](ScannerSettings& kept) {
        if (kept.buttons.empty())
            return;
        event = kept.buttons.front();
        if (take)
            kept.buttons.pop_front();
    });
    // Also covers the empty queue: the event is then still empty and becomes all zeros.
    event.resize(length, 0);
    return event;
}

ScsiReply acknowledgeButton(ScsiTarget& target)
{
    target.change([](ScannerSettings& kept) {
        // An acknowledgement with nothing waiting changes nothing and still succeeds.
        if (!kept.buttons.empty())
            kept.buttons.pop_front();
    });
    return good();
}

ScsiReply keepPanelUpload(ScsiTarget& target, const Bytes& cdb, const Bytes& data)
{
    target.change([&](ScannerSettings& kept) { kept.panelUploads.emplace_back(cdb, data); });
    return good();
}

ScsiReply profileFormat(ScsiTarget& target)
{
    const ScannerSettings kept = target.settings();
    // Three four-byte fields fill the page exactly.
    Bytes page(12, 0);
    putBigEndian(page, 0, kept.profileHeader, 4);
    putBigEndian(page, 4, kept.profileSlot, 4);
    putBigEndian(page, 8, kept.profileSlots, 4);
    return good(std::move(page));
}

void queueButton(UsbScanner& scanner, const Bytes& event)
{
    // An event sent by interrupt is never queued, so buttonEvent() will not find it.
    if (scanner.profile().word1 & kButtonsOnInterrupt)
        scanner.send(kInterruptEndpoint, event);
    else
        scanner.target().change([&](ScannerSettings& kept) { kept.buttons.push_back(event); });
}

}  // namespace scannersim
