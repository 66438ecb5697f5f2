// The scanner's buttons and panel events as the text of option "message".
//
// Each family reports its buttons its own way (the Fujitsu hardware status,
// Canon DR and plain READ(10) pages, the Panasonic E0 item, or the plain
// family's interrupt pipe); all of them become words such as "scan",
// "1:config" or "13:ok", joined by colons and preceded by the profile
// number the panel chose. Reading an event consumes it: the plain family
// acknowledges what it read, the others clear it themselves.

#include "scanners/driver/OperatorPanel.hpp"

#include "scanners/driver/Commands.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Turns a device's button answer into the text of the message option. get_button_status wraps the
// option's string in a message_text, which empties it, and passes that to the reader of the
// device's family; the reader fetches one answer and appends a number and words to it. An answer
// too short for its reader, or one that reports nothing, leaves the text empty with a good status,
// so the status alone does not tell whether a button was pressed. SANE_STATUS_CANCELLED out of the
// decoding means that a button asks for the scan to stop.
constexpr std::uint8_t kFujitsuHardwareStatus[10] = {0xC2, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0};
constexpr std::uint8_t kCanonDrButtonDataType = 0x84;
constexpr std::uint8_t kPlainButtonDataType = 0xA1;
constexpr std::size_t kPlainButtonAnswer = 16;
// The top bit of the first byte marks an event; the low seven bits count the button codes behind
// it.
constexpr std::uint8_t kEventPending = 0x80;
// Codes sit in bytes 1 to 5 and byte 6 holds a number, so a larger count must not carry the
// decoding past byte 5.
constexpr std::size_t kMostButtonCodes = 5;
constexpr int kInterruptTimeoutMs = 100;
constexpr std::size_t kInterruptEvent = 8;

// The message text, never longer than the option holds.
class message_text
{
public:
    // Keeps a reference, so the option's string must outlive this object. Clearing it here means
    // that a failed read cannot leave the words of an earlier event behind.
    explicit message_text(std::string& text) : text(text) { text.clear(); }

    bool empty() const { return text.empty(); }
    // Adds no colon of its own, so a number has to come before the words: 13 and then ok give
    // 13:ok, the reverse would give ok13.
    void number(int n) { add(std::to_string(n)); }
    // A word, after a colon when text comes before it.
    void word(const char* w) { add(std::string(text.empty() ? "" : ":") + w); }

private:
    // Cuts after appending, so the limit holds after each call; a text that is too long loses its
    // end, even in the middle of a word.
    void add(const std::string& more)
    {
        text += more;
        if (text.size() > kMessageTextLength)
            text.resize(kMessageTextLength);
    }
    std::string& text;
};

SANE_Status fujitsu_buttons(driver_handle* handle, message_text& text)
{
    std::uint8_t answer[12] = {};
    std::size_t length = sizeof answer;
    const SANE_Status status = scsi_cmd(&handle->connection, kFujitsuHardwareStatus, sizeof kFujitsuHardwareStatus,
                                        nullptr, 0, answer, &length);
    if (status != SANE_STATUS_GOOD || length < 6)
        return status;
    const bool word_alone = handle->dev->table_row->feature_word3 & kWord3PlainButtons;
    // Config wins when both bits are set: hex 05 in byte 4 and 13 in byte 5 give 3:config, as only
    // the low half of byte 5 is the number.
    const char* word = (answer[4] & 0x01) ? "config" : (answer[4] & 0x04) ? "scan" : nullptr;
    if (!word)
        return SANE_STATUS_GOOD;
    if (word_alone) {
        text.word("scan");
    } else {
        text.number(answer[5] & 0x0F);
        text.word(word);
    }
    return SANE_STATUS_GOOD;
}

SANE_Status canon_dr_buttons(driver_handle* handle, message_text& text)
{
    std::uint8_t answer[8] = {};
    std::size_t length = sizeof answer;
    const SANE_Status status = read_data(&handle->connection, kCanonDrButtonDataType,
                                         handle->dev->data_type_qualifier, answer, &length);
    if (status != SANE_STATUS_GOOD || length < sizeof answer)
        return status;
    const std::uint8_t flags = answer[0];
    if (handle->dev->table_row->feature_word3 & kWord3PlainButtons) {
        // The first set bit in this order wins, so one read reports one button: flags 44 hex are
        // button 2, not 3.
        const int button = (flags & 0x80) ? 1 : (flags & 0x40) ? 2 : (flags & 0x04) ? 3 : 0;
        if (button) {
            text.number(button);
            text.word("scan");
        }
        return SANE_STATUS_GOOD;
    }
    if (flags & 0x80) {
        text.number(answer[3] ? answer[3] : 1);
        text.word("scan");
    }
    // The cancel bit does not erase the words already added: flags C0 hex with byte 3 zero leave
    // 1:scan in the text and still return SANE_STATUS_CANCELLED.
    return (flags & 0x40) ? SANE_STATUS_CANCELLED : SANE_STATUS_GOOD;
}

// The value in length on entry goes into bytes 6 to 8 of the block, high byte first, so the answer
// buffer must hold that many bytes.
SANE_Status panasonic_read(driver_handle* handle, std::uint8_t item, std::uint8_t* answer, std::size_t* length)
{
    const std::uint8_t block[10] = {0xE0, 0, item, 0, 0, 0, static_cast<std::uint8_t>(*length >> 16),
                                    static_cast<std::uint8_t>(*length >> 8), static_cast<std::uint8_t>(*length), 0};
    return scsi_cmd(&handle->connection, block, sizeof block, nullptr, 0, answer, length);
}

SANE_Status panasonic_buttons(driver_handle* handle, message_text& text)
{
    const unsigned panel = panel_code(handle->dev->table_row->feature_word3);
    if (panel == 6) {
        std::uint8_t answer[512] = {};
        std::size_t length = sizeof answer;
        return panasonic_read(handle, 0xB2, answer, &length);
    }
    std::uint8_t answer[6] = {};
    // Panel 0 is asked for four bytes, so answer[4] keeps its initial zero; group and job count
    // only for panels above 2.
    const std::size_t wanted = panel == 0 ? 4 : 6;
    std::size_t length = wanted;
    const SANE_Status status = panasonic_read(handle, 0xAB, answer, &length);
    if (status != SANE_STATUS_GOOD || length < wanted)
        return status;
    const std::uint8_t state = answer[1];
    // Panel 1 has three button bits of its own; with none of them set it goes on to the two low
    // bits.
    if (panel == 1) {
        const int button = (state & 0x04) ? 1 : (state & 0x08) ? 2 : (state & 0x10) ? 3 : 0;
        if (button) {
            text.number(button);
            text.word("scan");
            return SANE_STATUS_GOOD;
        }
    }
    if (!(state & 0x03))
        return SANE_STATUS_GOOD;
    const int group = answer[3];
    const int job = answer[4];
    // FF in either byte leaves the number out. Groups from 1 up count in tens: group 2 with job 3
    // is button 13, while groups 0 and 1 both give the job itself.
    if (panel > 2 && group != 0xFF && job != 0xFF) {
        const int button = group == 0 ? job : job + 10 * (group - 1);
        if (button == 0) {
            text.word("config");
            return SANE_STATUS_GOOD;
        }
        text.number(button);
    }
    text.word((state & 0x02) ? "ok" : "scan");
    return SANE_STATUS_GOOD;
}

// The plain family's event from the interrupt pipe, in the 16-byte layout
// of its READ(10) page. Sets `none` when nothing is pending.
SANE_Status interrupt_event(driver_handle* handle, std::uint8_t event[kPlainButtonAnswer], bool& none)
{
    set_usb_timeout(&handle->connection, kInterruptTimeoutMs);
    std::size_t count = kInterruptEvent;
    const SANE_Status status = velt_usb_read_int(handle->connection.usb_device, event, &count);
    // Set before the status is looked at, so every return but the last tells the caller that there
    // is no event. A cancelled or ended read counts as silence, not as an error.
    none = true;
    if (status == SANE_STATUS_CANCELLED || status == SANE_STATUS_EOF)
        return SANE_STATUS_GOOD;
    if (status != SANE_STATUS_GOOD || count == 0)
        return status;
    // A single byte is a bare button code. It moves to byte 1 behind 81 hex, a pending event with
    // one code, so that plain_buttons decodes both sources alike: 03 becomes 81 03.
    if (count == 1) {
        if (event[0] == 0)
            return SANE_STATUS_GOOD;
        event[1] = event[0];
        event[0] = 0x81;
    } else if (count >= kInterruptEvent && event[0] == 0) {
        event[0] = 0x81;
        event[1] = static_cast<std::uint8_t>(handle->dev->button_count);
    }
    none = false;
    return SANE_STATUS_GOOD;
}

// The word of a plain-family button code (1 to 11), or null when the code
// stops the scan at once.
const char* plain_button_word(const driver_handle* handle, int code)
{
    const device_record* dev = handle->dev;
    const std::uint32_t word1 = dev->table_row ? dev->table_row->feature_word1 : 0;
    const std::uint32_t word2 = dev->table_row ? dev->table_row->feature_word2 : 0;
    const std::uint32_t word3 = dev->table_row ? dev->table_row->feature_word3 : 0;
    const auto model_begins = [dev](const char* prefix) { return dev->model.rfind(prefix, 0) == 0; };
    // The first match wins, so a device with one button says scan whatever its row's feature words
    // ask for.
    if (dev->button_count == 1)
        return "scan";
    if ((word3 & kWord3SimplexDuplexButtons) && (code == 2 || code == 3))
        return code == 2 ? "simplex" : "duplex";
    // These words bring their own number, which is why plain_buttons leaves out byte 6 for such
    // rows. The empty entry fills index 0, as codes start at 1; codes above 3 go on to the tests
    // below.
    if ((word2 & kWord2NumberedButtons) && code <= 3) {
        static const char* const words[] = {"", "1:email", "2:copy", "3:scan"};
        return words[code];
    }
    if (model_begins("ScanJet 53") && code <= 4) {
        static const char* const words[] = {"", "1:scan", "2:copy", "3:email", "4:fax"};
        return words[code];
    }
    if (model_begins("Scanjet 3000") && code == 4)
        return nullptr;
    if (model_begins("fi-5015C") && code == 2)
        return "sendto";
    if ((word1 & kWord1SecondButtonStops) && code == 2)
        return nullptr;
    return "scan";
}

SANE_Status plain_buttons(driver_handle* handle, message_text& text)
{
    const device_record* dev = handle->dev;
    const std::uint32_t word1 = dev->table_row ? dev->table_row->feature_word1 : 0;
    const std::uint32_t word2 = dev->table_row ? dev->table_row->feature_word2 : 0;
    const bool from_interrupt = word1 & kWord1ButtonsOnInterrupt;
    std::uint8_t event[kPlainButtonAnswer] = {};
    if (from_interrupt) {
        bool none = true;
        const SANE_Status status = interrupt_event(handle, event, none);
        if (status != SANE_STATUS_GOOD || none)
            return status;
    } else {
        std::size_t length = sizeof event;
        const SANE_Status status =
            read_data(&handle->connection, kPlainButtonDataType, dev->data_type_qualifier, event, &length);
        if (status != SANE_STATUS_GOOD || length < sizeof event)
            return status;
    }
    if (!(event[0] & kEventPending))
        return SANE_STATUS_GOOD;
    // The acknowledgement precedes the decoding, so if sending it fails the call ends with an
    // empty text.
    if (!from_interrupt) {
        // The acknowledgement is the byte 01 in a block of the 16 bytes its
        // length field announces, so the device gets all it waits for.
        std::uint8_t acknowledge[kPlainButtonAnswer] = {0x01};
        const SANE_Status status = send_data(&handle->connection, kPlainButtonDataType, dev->data_type_qualifier,
                                             acknowledge, sizeof acknowledge);
        if (status != SANE_STATUS_GOOD)
            return status;
    }
    if (event[6] != 0 && !(word2 & kWord2NumberedButtons))
        text.number(event[6]);
    const std::size_t codes = std::min<std::size_t>(event[0] & 0x7F, kMostButtonCodes);
    for (std::size_t i = 1; i <= codes; ++i) {
        const int code = event[i];
        if (code < 1 || code > 11)
            continue;
        const char* word = plain_button_word(handle, code);
        // Words of earlier codes in the same event stay in the text when a later code stops the
        // scan.
        if (!word)
            return SANE_STATUS_CANCELLED;
        text.word(word);
    }
    return SANE_STATUS_GOOD;
}

}  // namespace

SANE_Status get_button_status(driver_handle* handle)
{
    message_text text(handle->val[OPT_MESSAGE].s);
    switch (family_of(handle->dev->table_row)) {
    case FAMILY_FUJITSU: return fujitsu_buttons(handle, text);
    case FAMILY_CANON_DR: return canon_dr_buttons(handle, text);
    case FAMILY_PANASONIC: return panasonic_buttons(handle, text);
    default: return plain_buttons(handle, text);
    }
}
