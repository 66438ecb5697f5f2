// Fixed-format sense data as a driver status.
//
// Sense bytes: 0 error code (bit 7: the information field is valid), 2 flags
// (bit 6 end of medium, bit 5 incorrect length) and sense key, 3 to 6 the
// information field, 12 and 13 the additional sense code and qualifier.
// Compressed transfers of the plain and control-request families carry the
// lines of the finished image behind the standard fields.

#include "scanners/driver/Transport.hpp"

#include "scanners/driver/BigEndian.hpp"

namespace {

int as_int(std::uint32_t value)
{
    return static_cast<int>(value);  // the device's 32 bits, kept as they are
}

// The sense keys the table gives a meaning: no sense, not ready, medium
// error, hardware error, illegal request, unit attention, vendor specific
// and aborted command.
bool named_key(int key)
{
    switch (key) {
    case 0x0:
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x9:
    case 0xB: return true;
    default: return false;
    }
}

// The additional sense codes and qualifiers (ASC × 256 + ASCQ) that may go
// with a good result or the end of the data: none, and those of the table
// below.
bool named_code(int code)
{
    switch (code) {
    case 0x0000:
    case 0x2900:
    case 0x8022:
    case 0x1A00:
    case 0x8004:
    case 0x8013: return true;
    default: return false;
    }
}

}  // namespace

SANE_Status sense_handler(int, const std::uint8_t* sense, void* scanner_handle)
{
    if (!(sense[0] & 0x80))
        return SANE_STATUS_IO_ERROR;
    auto* handle = static_cast<driver_handle*>(scanner_handle);
    const std::uint32_t word1 =
        handle && handle->dev && handle->dev->table_row ? handle->dev->table_row->feature_word1 : 0;
    const std::uint8_t flags = sense[2];
    const std::uint8_t key = flags & 0x0F;

    SANE_Status result = SANE_STATUS_IO_ERROR;
    if (flags & 0x20) {  // incorrect length
        result = SANE_STATUS_EOF;
        if (handle && (word1 & (kWord1Fujitsu | kWord1Panasonic))) {
            handle->sense_info = as_int(big_endian(sense + 3, 4));
            result = SANE_STATUS_GOOD;
        } else if (handle && (word1 & kWord1CanonDr)) {
            handle->sense_info = as_int(big_endian(sense + 3, 4));
        }
    }
    if (flags & 0x40)  // end of medium
        result = SANE_STATUS_EOF;

    switch (key) {
    case 0x0:
        if (result == SANE_STATUS_IO_ERROR)
            result = SANE_STATUS_GOOD;
        break;
    case 0x3: result = SANE_STATUS_JAMMED; break;
    case 0x5: result = SANE_STATUS_INVALID; break;
    case 0xB: result = SANE_STATUS_CANCELLED; break;
    default: break;
    }

    const int code = sense[12] << 8 | sense[13];
    switch (code) {
    case 0x2900:
    case 0x8022: result = SANE_STATUS_GOOD; break;
    case 0x3A00:
    case 0x8003:
    case 0x8102: result = SANE_STATUS_NO_DOCS; break;
    case 0x8001:
    case 0x8101:
    case 0x811D: result = SANE_STATUS_JAMMED; break;
    case 0x8002:
    case 0x8100: result = SANE_STATUS_COVER_OPEN; break;
    case 0x8005:
    case 0x8007:
    case 0x800D:
    case 0x8104: result = SANE_STATUS_MULTI_FEED; break;
    case 0x1A00:
    case 0x8004: result = SANE_STATUS_EOF; break;
    case 0x8013: result = (word1 & kWord1Fujitsu) && key == 0x3 ? SANE_STATUS_DEVICE_BUSY : SANE_STATUS_EOF; break;
    case 0x9000: result = SANE_STATUS_DEVICE_BUSY; break;
    default: break;
    }

    // A good result, or the end of the data, stands only on a sense this
    // table knows: bytes of no meaning (a key no scanner sends, a code the
    // table does not name) would otherwise end a page as complete.
    if ((result == SANE_STATUS_GOOD || result == SANE_STATUS_EOF) && !(named_key(key) && named_code(code)))
        result = SANE_STATUS_IO_ERROR;

    if (handle && handle->jpeg_transfer && !(word1 & (kWord1Fujitsu | kWord1CanonDr | kWord1Panasonic))) {
        if (word1 & kWord1ControlRequest) {
            handle->eos_lines = as_int(big_endian(sense + 23, 4));
            handle->sense_info = as_int(big_endian(sense + 27, 4));
        } else {
            handle->eos_lines = as_int(big_endian(sense + 25, 3));
            handle->sense_info = as_int(big_endian(sense + 28, 4));
        }
    }
    return result;
}

std::string hex_byte(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

std::string command_name(std::uint8_t operation)
{
    const char* name = nullptr;
    switch (operation) {
    case 0x00: name = "test unit ready"; break;
    case 0x03: name = "request sense"; break;
    case 0x12: name = "inquiry"; break;
    case 0x1B: name = "scan"; break;
    case 0x24: name = "set window"; break;
    case 0x28: name = "read"; break;
    case 0x2A: name = "send"; break;
    default: break;
    }
    return hex_byte(operation) + (name ? std::string(" (") + name + ")" : std::string());
}

std::string describe_sense(const std::uint8_t* sense)
{
    if (!(sense[0] & 0x80))
        return "sense data without their valid bit";
    static const char* const keys[16] = {"no sense",       "recovered error", "not ready",       "medium error",
                                          "hardware error", "illegal request", "unit attention",  nullptr,
                                          nullptr,          "vendor specific", nullptr,           "aborted command",
                                          nullptr,          nullptr,           nullptr,           nullptr};
    const int key = sense[2] & 0x0F;
    std::string text = "sense key " + std::to_string(key);
    text += keys[key] ? std::string(" (") + keys[key] + ")" : std::string(" (none a scanner sends)");
    text += ", code " + hex_byte(sense[12]) + "/" + hex_byte(sense[13]);
    if (sense[2] & 0x40)
        text += ", end of medium";
    if (sense[2] & 0x20)
        text += ", incorrect length";
    return text;
}
