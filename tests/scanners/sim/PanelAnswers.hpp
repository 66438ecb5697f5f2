// The scanner model's buttons and operator panel: button events a test or
// scanner-sim queues (ScannerSettings::buttons) come out of the family's
// button read, and what the driver sends to the panel is kept
// (ScannerSettings::panelUploads).
//
// An event is the family's own answer bytes: the plain family's 16-byte page
// (data type A1, acknowledged by a SEND of the same type, which takes the
// event away), the Fujitsu hardware status (its paper byte stays the
// sensor's), the Canon DR page of data type 84 and the Panasonic E0 item AB
// (taken away by the read). Rows whose events come on the interrupt pipe
// get them there instead (queueButton).

#ifndef ONDREL_TESTS_SCANNERS_SIM_PANEL_ANSWERS_HPP
#define ONDREL_TESTS_SCANNERS_SIM_PANEL_ANSWERS_HPP

#include "ScsiTarget.hpp"

namespace scannersim {

class UsbScanner;
struct DeviceProfile;

// The waiting event padded or cut to `length` bytes (zeros when none);
// `take` removes it.
Bytes buttonEvent(ScsiTarget& target, std::size_t length, bool take);
// Removes the waiting event (the plain family's acknowledgement).
ScsiReply acknowledgeButton(ScsiTarget& target);
// Keeps a panel upload and answers it.
ScsiReply keepPanelUpload(ScsiTarget& target, const Bytes& cdb, const Bytes& data);
// The plain family's profile-list format page (data type A6).
ScsiReply profileFormat(ScsiTarget& target);

// Queues a button event where the scanner's row reads it: its interrupt
// pipe (feature_word1 bit 7), else its button answers.
void queueButton(UsbScanner& scanner, const Bytes& event);

}  // namespace scannersim

#endif
