// Device services: paper, feeder flush and device information.
//
// Texts are built with bounded formatting into the caller's buffer: what
// does not fit is cut, nothing is written past it.

#include "scanners/driver/DeviceServices.hpp"

#include "scanners/driver/Attach.hpp"
#include "scanners/driver/BigEndian.hpp"
#include "scanners/driver/Commands.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/driver/Window.hpp"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The control-request family's device-memory read: 261 bytes, the record
// from byte 4.
constexpr std::uint8_t kControlNvramRead[12] = {0xA8, 0xB6, 0xEA, 0x00, 0x69, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00};
// Has to agree with bytes 9 and 10 of the block above, where 0x01 0x05 is 261.
constexpr std::size_t kControlNvramAnswer = 261;
// This offset plus kNvramLength must not exceed the 261 bytes, or the copy in get_nvram_data would
// run past the answer.
constexpr std::size_t kControlNvramAt = 4;
constexpr std::uint8_t kNvramDataType = 0x69;
constexpr std::uint8_t kSendDiagnostic = 0x1D;
constexpr std::uint8_t kReceiveDiagnostic = 0x1C;

// Byte 8 asks for 0x0C, the 12 bytes of the answer array in fujitsu_media_check; change them
// together.
constexpr std::uint8_t kFujitsuHardwareStatus[10] = {0xC2, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0};
// Byte 10 is the answer length, 5, matching the array in control_request_media_check.
constexpr std::uint8_t kControlMediaCheck[12] = {0xE8, 0xB6, 0xEA, 0, 0, 0, 0, 0, 0, 0, 0x05, 0};
constexpr std::uint8_t kPlainMediaCheck[6] = {0x08, 0, 0, 0, 0x01, 0};
constexpr std::uint8_t kCanonDrPaperDataType = 0x8B;
constexpr std::uint8_t kPanasonicPaperDataType = 0x81;
constexpr std::uint8_t kCanonDrCountersDataType = 0x8C;
constexpr std::uint8_t kNetworkDataType = 0xA7;
// Reaches past the last field build_info_text takes from the answer, the firmware in bytes 32 to
// 35.
constexpr std::size_t kInfoInquiryLength = 48;

// Appends formatted text to the NUL-terminated text in `buffer`.
void append(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The text must already be terminated, since its length is measured anew on each call. With a size
// of 20 and 12 characters used, vsnprintf gets 8 bytes and writes at most 7 characters and the
// NUL; once the buffer is full, later calls add nothing.
void append(char* buffer, std::size_t size, const char* format, ...)
{
    const std::size_t used = std::strlen(buffer);
    if (used + 1 >= size)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer + used, size - used, format, arguments);
    va_end(arguments);
}

// A value of 0x80000000 or more comes out negative, which the callers' tests for counts above 0
// then drop.
int be32(const std::uint8_t* bytes)
{
    return static_cast<int>(big_endian(bytes, 4));
}

int be16(const std::uint8_t* bytes)
{
    return static_cast<int>(big_endian(bytes, 2));
}

// A command whose answer is `length` bytes: its status, and in `length`
// what arrived.
SANE_Status ask(driver_handle* handle, const std::uint8_t* block, std::size_t block_length, std::uint8_t* answer,
                std::size_t* length)
{
    return scsi_cmd(&handle->connection, block, block_length, nullptr, 0, answer, length);
}

SANE_Status fujitsu_media_check(driver_handle* handle)
{
    std::uint8_t answer[12] = {};
    std::size_t length = sizeof answer;
    const SANE_Status status = ask(handle, kFujitsuHardwareStatus, sizeof kFujitsuHardwareStatus, answer, &length);
    if (status != SANE_STATUS_GOOD)
        return status;
    // The bit works the other way round from the other families: set means that there is no paper.
    // Byte 3 is judged only if it arrived.
    return length > 3 && (answer[3] & 0x80) ? SANE_STATUS_NO_DOCS : SANE_STATUS_GOOD;
}

SANE_Status canon_dr_media_check(driver_handle* handle)
{
    // Without the sensor bit in the row, the status of object_position stands as the answer to
    // whether there is paper.
    if (!(handle->dev->table_row->feature_word3 & kWord3PaperSensor))
        return object_position(handle, 1);
    std::uint8_t answer[1] = {};
    std::size_t length = sizeof answer;
    const SANE_Status status = read_data(&handle->connection, kCanonDrPaperDataType,
                                         handle->dev->data_type_qualifier, answer, &length);
    if (status != SANE_STATUS_GOOD || length != sizeof answer)
        return status;
    // One byte serves two purposes: 0x08 means paper with media_flag set, 0x01 paper with it
    // cleared, and 0 no paper with it cleared. The flag keeps its old value when the read fails or
    // comes back short.
    handle->media_flag = answer[0] & 0x08;
    return answer[0] == 0 ? SANE_STATUS_NO_DOCS : SANE_STATUS_GOOD;
}

SANE_Status panasonic_media_check(driver_handle* handle)
{
    std::uint8_t answer[6] = {};
    std::size_t length = sizeof answer;
    // The qualifier is a fixed 0 here, while the Canon DR reads take it from the device record.
    const SANE_Status status = read_data(&handle->connection, kPanasonicPaperDataType, 0, answer, &length);
    if (status != SANE_STATUS_GOOD || length != sizeof answer)
        return status;
    return (answer[0] & 0x20) ? SANE_STATUS_GOOD : SANE_STATUS_NO_DOCS;
}

SANE_Status control_request_media_check(driver_handle* handle)
{
    std::uint8_t answer[5] = {};
    std::size_t length = sizeof answer;
    const SANE_Status status = ask(handle, kControlMediaCheck, sizeof kControlMediaCheck, answer, &length);
    if (status != SANE_STATUS_GOOD || length != sizeof answer)
        return status;
    // Paper is bit 0 of the last of the five bytes, so the answer has to be complete before it is
    // tested.
    return (answer[4] & 0x01) ? SANE_STATUS_GOOD : SANE_STATUS_NO_DOCS;
}

SANE_Status plain_media_check(driver_handle* handle)
{
    // Some devices answer the first question with the state before the last
    // sheet moved: they are asked twice.
    const int times = (handle->dev->table_row && (handle->dev->table_row->feature_word2 & kWord2MediaCheckTwice)) ? 2 : 1;
    std::uint8_t answer[1] = {};
    std::size_t length = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    // Only the last round counts: its status and byte replace those of the first, even if the
    // first one failed.
    for (int time = 0; time < times; ++time) {
        // The command overwrites the length with what arrived, so it has to be set again before
        // each round.
        length = sizeof answer;
        answer[0] = 0;
        status = ask(handle, kPlainMediaCheck, sizeof kPlainMediaCheck, answer, &length);
    }
    if (status != SANE_STATUS_GOOD || length != sizeof answer)
        return status;
    return (answer[0] & 0x01) ? SANE_STATUS_GOOD : SANE_STATUS_NO_DOCS;
}

// Asks three independent questions; one that fails leaves out its own lines and the next is still
// asked. Each question is a text padded with blanks to exactly 16 characters, the length passed
// along with it.
void fujitsu_information(driver_handle* handle, char* text, std::size_t size)
{
    device_link* link = &handle->connection;
    std::uint8_t r[12] = {};
    // The year is counted from 2000 in byte 1: 21, 3, 9 in bytes 1 to 3 prints 2021-03-09.
    if (get_diagnostic(link, "GET FIRST DATE  ", 16, r, 4) == SANE_STATUS_GOOD)
        append(text, size, "\nFirst scan date: %d-%02d-%02d", r[1] + 2000, r[2], r[3]);
    // Cleared between questions so that no byte of the previous answer can show up in the next
    // one.
    std::memset(r, 0, sizeof r);
    if (get_diagnostic(link, "GET DEVICE ID   ", 16, r, 12) == SANE_STATUS_GOOD) {
        append(text, size, "\nSerial number: %d", be32(r));
        append(text, size, "\nRegion code: %d", r[4]);
    }
    std::memset(r, 0, sizeof r);
    if (get_diagnostic(link, "READ COUNT      ", 16, r, 10) == SANE_STATUS_GOOD) {
        // The first index names the high byte, and the pair counts in steps of 500; a further byte
        // adds steps of 10. With r[7] = 1, r[6] = 2 and r[5] = 7 the flatbed line shows 258 * 500
        // + 70 = 129,070.
        const auto count = [&r](int i, int j) { return (r[i] * 256 + r[j]) * 500; };
        const struct {
            const char* format;
            int value;
        } lines[] = {
            {"\nFlatbed scans: %d", count(7, 6) + r[5] * 10},
            {"\nADF scans: %d", count(4, 3) + r[0] * 10},
            {"\nRoller scans: %d", count(2, 1) + r[0] * 10},
            {"\nPad scans: %d", count(9, 8) + r[0] * 10},
        };
        // A count of zero gets no line at all.
        for (const auto& line : lines) {
            if (line.value > 0)
                append(text, size, line.format, line.value);
        }
    }
}

void canon_dr_information(driver_handle* handle, char* text, std::size_t size)
{
    std::uint8_t r[128] = {};
    std::size_t length = sizeof r;
    const SANE_Status status = read_data(&handle->connection, kCanonDrCountersDataType,
                                         handle->dev->data_type_qualifier, r, &length);
    // The fields are spread up to byte 115, so a partial block is not used for any line.
    if (status != SANE_STATUS_GOOD || length != sizeof r)
        return;
    // A zero first byte means no serial number; otherwise the precision of 8 bounds the text,
    // which need not be terminated in the block.
    if (r[108])
        append(text, size, "\nSerial number: %.8s", reinterpret_cast<const char*>(r + 108));
    const int adf = be32(r + 4);
    if (adf > 0)
        append(text, size, "\nADF scans: %d", adf);
    const int roller = be32(r + 28);
    const int replaced_at = be32(r + 68);
    // The device's own roller count wins. Without one, the count is derived from the feeder total
    // at the last replacement: 5,000 feeder scans with a replacement at 3,200 give 1,800.
    if (roller > 0)
        append(text, size, "\nRoller scans: %d", roller);
    else if (replaced_at > 0)
        append(text, size, "\nRoller scans: %d", adf - replaced_at);
}

// The length is sent in a single byte, so it must not exceed 255. It is passed by value: the
// caller learns the status but not how many bytes came, and therefore clears its buffer
// beforehand.
SANE_Status panasonic_read(driver_handle* handle, std::uint8_t item, std::uint8_t* answer, std::size_t length)
{
    const std::uint8_t block[10] = {0xE0, 0, item, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(length), 0};
    return ask(handle, block, sizeof block, answer, &length);
}

// Reads three items in turn and stops at the first failure; the lines appended before it stay in
// the text.
void panasonic_information(driver_handle* handle, char* text, std::size_t size)
{
    std::uint8_t r[25] = {};  // one more than the longest answer: texts stay terminated
    if (panasonic_read(handle, 0x92, r, 16) != SANE_STATUS_GOOD)
        return;
    append(text, size, "\nSerial number: %.16s", reinterpret_cast<const char*>(r));
    std::memset(r, 0, sizeof r);
    if (panasonic_read(handle, 0x86, r, 14) != SANE_STATUS_GOOD)
        return;
    append(text, size, "\nADF scans: %d", be32(r));
    const std::uint32_t word3 = handle->dev->table_row->feature_word3;
    // The answer length depends on the model. The paper-sensor bit is tested first, so it decides
    // when both bits are set; the count is in bytes 4 to 7 in all three cases.
    const std::size_t length = (word3 & kWord3PaperSensor) ? 16 : (word3 & kWord3RollerCount18) ? 18 : 24;
    std::memset(r, 0, sizeof r);
    if (panasonic_read(handle, 0x9C, r, length) != SANE_STATUS_GOOD)
        return;
    append(text, size, "\nRoller scans: %d", be32(r + 4));
}

void append_date(char* text, std::size_t size, const char* label, const std::uint8_t* m, int month_at, int day_at,
                 int year_at)
{
    // The year range filters out dates that were never set: 0 and 0xFFFF (65,535) give no line,
    // while 0x07E5 prints as 2021. Month and day are 16-bit fields as well and are not checked.
    const int year = be16(m + year_at);
    if (year >= 1 && year <= 2999)
        append(text, size, "\n%s: %d-%02d-%02d", label, year, be16(m + month_at), be16(m + day_at));
}

// Also serves the control-request family, whose different memory read is hidden in get_nvram_data.
// The ASIC line appears in any case; everything after it needs a complete device memory.
void plain_information(driver_handle* handle, char* text, std::size_t size)
{
    const device_record* dev = handle->dev;
    append(text, size, "\nASIC: %d", dev->asic_code);
    std::uint8_t m[kNvramLength + 1] = {};  // a terminated serial number whatever the memory holds
    if (!dev->has_nvram || get_nvram_data(&handle->connection, dev, m) != SANE_STATUS_GOOD)
        return;
    if (m[46])
        append(text, size, "\nSerial number: %.24s", reinterpret_cast<const char*>(m + 46));
    append_date(text, size, "Manufacturing date", m, 28, 30, 32);
    append_date(text, size, "First scan date", m, 34, 36, 38);
    // Offsets into the device memory. Those from 73 on are not multiples of four, which is no
    // matter because be32 puts the value together byte by byte. The last counter takes bytes 81 to
    // 84.
    const struct {
        const char* format;
        int at;
    } counters[] = {
        {"\nFlatbed scans: %d", 12},     {"\nPad scans: %d", 0},          {"\nADF simplex scans: %d", 4},
        {"\nADF duplex scans: %d", 8},   {"\nRoller scans: %d", 73},      {"\nMulti feeds: %d", 77},
        {"\nPaper jams: %d", 81},
    };
    for (const auto& counter : counters) {
        const int value = be32(m + counter.at);
        if (value > 0)
            append(text, size, counter.format, value);
    }
    // Comes last and its status is dropped: a network read that fails only shortens the text.
    if (dev->has_network)
        get_network_info(handle, text, size);
}

}  // namespace

// Fills `out` with the device memory by the family's command. The buffer is cleared first, but
// after a failure it may hold a partial record, so callers must go by the status.
SANE_Status get_nvram_data(device_link* connection, const device_record* dev, std::uint8_t out[kNvramLength])
{
    std::memset(out, 0, kNvramLength);
    if (family_of(dev->table_row) == FAMILY_CONTROL_REQUEST) {
        // The record lies behind 4 leading bytes, so the answer goes through a buffer of its own
        // instead of straight into `out`.
        std::vector<std::uint8_t> answer(kControlNvramAnswer, 0);
        std::size_t length = answer.size();
        const SANE_Status status =
            scsi_cmd(connection, kControlNvramRead, sizeof kControlNvramRead, nullptr, 0, answer.data(), &length);
        if (length == kControlNvramAnswer)
            std::memcpy(out, answer.data() + kControlNvramAt, kNvramLength);
        // A good status with a short answer becomes an I/O error; a failure status of the command
        // is passed on as it is.
        return status == SANE_STATUS_GOOD && length < kControlNvramAnswer ? SANE_STATUS_IO_ERROR : status;
    }
    std::size_t length = kNvramLength;
    const SANE_Status status = read_data(connection, kNvramDataType, dev->data_type_qualifier, out, &length);
    // Only a whole memory is one: the bytes that never came would go back
    // to the device as zeros.
    return status == SANE_STATUS_GOOD && length < kNvramLength ? SANE_STATUS_IO_ERROR : status;
}

// A question in two commands: SEND DIAGNOSTIC carries the text, then RECEIVE DIAGNOSTIC fetches
// the reply to it, so the second goes out only if the first succeeded. Both lengths travel in one
// byte and must not exceed 255.
SANE_Status get_diagnostic(device_link* connection, const char* text, std::size_t text_length, std::uint8_t* out,
                           std::size_t out_length)
{
    const std::uint8_t send[6] = {kSendDiagnostic, 0, 0, 0, static_cast<std::uint8_t>(text_length), 0};
    SANE_Status status = scsi_cmd(connection, send, sizeof send, reinterpret_cast<const std::uint8_t*>(text),
                                  text_length, nullptr, nullptr);
    if (status != SANE_STATUS_GOOD)
        return status;
    const std::uint8_t receive[6] = {kReceiveDiagnostic, 0, 0, 0, static_cast<std::uint8_t>(out_length), 0};
    std::size_t length = out_length;
    status = scsi_cmd(connection, receive, sizeof receive, nullptr, 0, out, &length);
    // An answer cut short is no answer: its missing bytes would read as zeros.
    return status == SANE_STATUS_GOOD && length < out_length ? SANE_STATUS_IO_ERROR : status;
}

// Good means that there is paper and SANE_STATUS_NO_DOCS that there is none; other statuses are
// failures of the question itself. flush_media relies on this and goes on only while the answer is
// good.
SANE_Status media_check(driver_handle* handle)
{
    switch (family_of(handle->dev->table_row)) {
    case FAMILY_FUJITSU: return fujitsu_media_check(handle);
    case FAMILY_CANON_DR: return canon_dr_media_check(handle);
    case FAMILY_PANASONIC: return panasonic_media_check(handle);
    case FAMILY_CONTROL_REQUEST: return control_request_media_check(handle);
    default: return plain_media_check(handle);
    }
}

SANE_Status sane_scsiscan_media_check(driver_handle* handle)
{
    const device_table_row* row = handle->dev->table_row;
    // Only this entry point honours the row's no-media-check bit; flush_media calls media_check
    // directly and is not held back by it.
    if (family_of(row) == FAMILY_CANON_DR && (row->feature_word3 & kWord3NoMediaCheck))
        return SANE_STATUS_UNSUPPORTED;
    return media_check(handle);
}

// Empties the feeder by reserving and releasing the unit until media_check stops reporting paper.
// It does nothing for other sources or for rows without one of the two flush bits, and its result
// is good in every case, so a caller cannot tell from it whether the feeder is empty.
SANE_Status flush_media(driver_handle* handle)
{
    const device_table_row* row = handle->dev->table_row;
    // A record may have no table row; it then has no flush bits and returns at the next test.
    const std::uint32_t word2 = row ? row->feature_word2 : 0;
    if (handle->source_dim != AREA_FEEDER || !(word2 & (kWord2FlushFeeder | kWord2FlushReleasesUnit1)))
        return SANE_STATUS_GOOD;
    // The question about paper would itself be a command to a device that has stopped answering,
    // so the flush ends before sending one.
    if (handle->connection.unanswered) {
        std::fprintf(stderr, "flush_media: the scanner left its last command unanswered; the feeder is not cleared\n");
        return SANE_STATUS_GOOD;
    }
    // A sensor that never clears would keep the cancel that flushes here
    // going for ever: the flush gives up after a bounded number of sheets.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFlushTimeLimitSeconds);
    // Only the release value varies with the row; the reserve always sends 0.
    const std::uint8_t release = (word2 & kWord2FlushReleasesUnit1) ? 1 : 0;
    int sheets = 0;
    // Any status but good ends the loop, an error as well as an empty feeder.
    while (media_check(handle) == SANE_STATUS_GOOD) {
        // Tested before a sheet is moved, so no more than kFlushSheetLimit are. The deadline is
        // looked at only between sheets: a command already running can go past it.
        if (sheets == kFlushSheetLimit || std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "flush_media: the feeder still reports paper after %d sheets; giving up\n", sheets);
            break;
        }
        // Both statuses are ignored, since the next media_check decides whether to go on; a failed
        // pair still counts as a sheet, which keeps the loop bounded.
        reserve_unit(handle, 0);
        release_unit(handle, release);
        ++sheets;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status sane_scsiscan_flush_media(driver_handle* handle)
{
    return flush_media(handle);
}

SANE_Status get_network_info(driver_handle* handle, char* buffer, std::size_t size)
{
    // Item number and answer length. The order here is the order of the lines in the text.
    static const struct {
        std::uint8_t item;
        std::uint8_t length;
    } items[] = {{1, 6}, {2, 1}, {3, 48}, {4, 14}};
    for (const auto& item : items) {
        std::uint8_t r[49] = {};  // one more than the longest item: texts stay terminated
        std::size_t length = item.length;
        // READ(10) with the item number in byte 5, the low byte of the qualifier that data_block
        // would fill.
        const std::uint8_t block[10] = {0x28, 0, kNetworkDataType, 0, 0, item.item, 0, 0, item.length, 0};
        const SANE_Status status = ask(handle, block, sizeof block, r, &length);
        // A failure is returned at once, but the lines of the earlier items stay in the buffer.
        if (status != SANE_STATUS_GOOD)
            return status;
        // An incomplete item ends the list without counting as an error; the items after it are
        // not asked for.
        if (length != item.length)
            return SANE_STATUS_GOOD;
        const char* text = reinterpret_cast<const char*>(r);
        switch (item.item) {
        case 1:
            append(buffer, size, "\nMAC: %02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
            break;
        case 2: append(buffer, size, "\nDHCP: %d", r[0]); break;
        case 3: {
            // Three texts of 16 bytes lie side by side without a sure terminator. The 17th byte of
            // each row stays zero and ends the copy.
            char field[3][17] = {};
            for (int f = 0; f < 3; ++f)
                std::memcpy(field[f], r + 16 * f, 16);
            append(buffer, size, "\nIP Address: %.16s", field[0]);
            append(buffer, size, "\nSubnet Mask: %.16s", field[1]);
            append(buffer, size, "\nGateway: %.16s", field[2]);
            break;
        }
        default: append(buffer, size, "\nDevice name: %.14s", text); break;
        }
    }
    return SANE_STATUS_GOOD;
}

// Puts the text together in a buffer of `size` bytes, so it holds at most size - 1 characters. If
// the inquiry fails, `text` keeps what it had.
void build_info_text(driver_handle* handle, std::string& text, std::size_t size)
{
    std::uint8_t identity[kInfoInquiryLength + 1] = {};
    if (inquiry(&handle->connection, identity, kInfoInquiryLength, 0, 0) != SANE_STATUS_GOOD)
        return;
    // Filled with zeros because append looks for the end of the text, which has to be at the start
    // for the first call.
    std::vector<char> buffer(size, '\0');
    char* out = buffer.data();
    char field[17] = {};
    std::memcpy(field, identity + 8, 8);
    append(out, size, "Vendor: %.8s", field);
    // Cleared before each field is copied, or the end of a longer one would remain behind a
    // shorter one: the 4 firmware bytes follow 16 of the model.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, identity + 16, 16);
    append(out, size, "\nModel: %.16s", field);
    std::memset(field, 0, sizeof field);
    std::memcpy(field, identity + 32, 4);
    append(out, size, "\nFirmware: %.4s", field);
    switch (family_of(handle->dev->table_row)) {
    case FAMILY_FUJITSU: fujitsu_information(handle, out, size); break;
    case FAMILY_CANON_DR: canon_dr_information(handle, out, size); break;
    case FAMILY_PANASONIC: panasonic_information(handle, out, size); break;
    default: plain_information(handle, out, size); break;
    }
    // Copies up to the first NUL, so the unused rest of the buffer does not reach the caller.
    text = out;
}
