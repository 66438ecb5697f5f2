// The command transport: the families' USB framings, their data and status
// phases, and the sense request after a check condition.
//
// Wire layouts (multi-byte fields big-endian):
// - plain Avision: the command block, padded with zeros to 10 bytes;
// - control request: vendor request 4 (type 0x40) whose data is the block;
// - Fujitsu: 31 bytes, 0x43 then 18 zeros, the block at 19;
// - Canon DR and Panasonic: 24 bytes, header length at 3 (20, or 24 for
//   Panasonic), 0x01 0x90 at 5 (a command), the block at 12; data-out behind
//   a 12-byte header whose length at 2 is the total less 4 (Canon DR) or the
//   total (Panasonic), with 0x02 0xB0 at 5 (data); data-in of the sized and
//   Panasonic types behind a 12-byte header whose length at 0 counts 8 or 12
//   bytes more than the data;
// - MFPP: the Panasonic packet behind 28 bytes: "MFPP0300", "HS01", the
//   sequence number, 0x32, the operation (0x01 a command), 0x00, 0x20.

#include "scanners/driver/Transport.hpp"

#include "scanners/driver/BigEndian.hpp"
#include "scanners/driver/SaneiScsi.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPacketTimeoutMs = 30000;  // command packets and data-out
constexpr int kScsiTimeoutMs = sane_scsicmd_timeout * 1000;
constexpr int kSendCheckTimeoutMs = 500;
constexpr std::size_t kAvisionPacket = 10;
constexpr std::size_t kFujitsuPacket = 31;
constexpr std::size_t kFujitsuCdbAt = 19;
constexpr std::size_t kCanonDrPacket = 24;
constexpr std::size_t kPacketCdbRoom = 12;
constexpr std::size_t kMfppPrefix = 28;
constexpr std::size_t kDataHeader = 12;
constexpr std::size_t kCountAnswer = 8;
constexpr std::size_t kFujitsuStatusAt = 9;  // in its 13-byte status block
constexpr std::size_t kCountedStatusAt = 3;  // in the counted Canon DR's 8-byte block
constexpr int kCountQueriesOut = 4;
constexpr int kCountQueriesIn = 6;
constexpr auto kCountQueryPause = std::chrono::milliseconds(10);
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kControlRead = 0xA8;  // the control family's 12-byte read
constexpr std::uint8_t kImageData = 0x00;    // the data type of image data
constexpr std::uint8_t kCheckConditionStatus = 0x02;
constexpr std::size_t kFujitsuStatus = 13;
// What a status read on the bulk pipe is offered: a whole high-speed packet.
constexpr std::size_t kStatusRoom = 512;

// The MFPP header both packets start with: magic, session, sequence number
// (bytes 12, 13), 0x32, the operation (15).
constexpr std::uint8_t kMfppHeader[16] = {'M', 'F', 'P', 'P', '0', '3', '0', '0', 'H', 'S', '0', '1', 0, 0, 0x32, 0};
// The application identifier of the control packet, and the four bytes that
// go with it: zeros, the same in every packet.
constexpr std::uint8_t kMfppApplication[12] = {'O', 'n', 'd', 'r', 'e', 'l', 'A', 'p', 0, 0, 0, 0};

std::atomic<std::uint16_t> ps2seq{0};

// What a transfer whose own time-out is `milliseconds` waits: that, or the
// configuration's limit below it.
int host_wait(int milliseconds)
{
    const int limit = max_usb_timeout.load();
    return limit > 0 ? std::min(milliseconds, limit) : milliseconds;
}

// A transfer's wait in words: "30 s", "1.5 s".
std::string wait_text(int milliseconds)
{
    std::string text = std::to_string(milliseconds / 1000);
    if (const int rest = milliseconds % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

struct command_timing {
    int attempts;
    int data_in_ms;
    int status_ms;
};

command_timing timing_for(std::uint8_t opcode)
{
    switch (opcode) {
    case 0x00: return {3, 15000, 15000};   // TEST UNIT READY
    case 0x12: return {2, 4000, 1000};     // INQUIRY
    case 0x17: return {3, 30000, 120000};
    case 0x1B: return {3, 30000, 30000};
    default: return {3, 30000, 10000};
    }
}

bool canon_dr_family(int type)
{
    return type >= CONN_USB_CANONDR && type <= CONN_USB_MFPP;
}

bool has_data_header(int type)
{
    return type == CONN_USB_CANONDR_SIZED || type == CONN_USB_PANASONIC || type == CONN_USB_MFPP;
}

// Starts an MFPP header with the next sequence number.
void mfpp_header(std::uint8_t* to, std::uint8_t operation)
{
    std::memcpy(to, kMfppHeader, sizeof kMfppHeader);
    put_big_endian(to + 12, ps2seq.fetch_add(1), 2);
    to[15] = operation;
}

// The command packet of the connection's family; empty when the command
// block does not fit the family's packet.
Bytes command_packet(int type, const std::uint8_t* cdb, std::size_t length)
{
    switch (type) {
    case CONN_USB_AVISION: {
        Bytes packet(cdb, cdb + length);
        if (packet.size() < kAvisionPacket)
            packet.resize(kAvisionPacket, 0);
        return packet;
    }
    case CONN_USB_CONTROL: return Bytes(cdb, cdb + length);
    case CONN_USB_FUJITSU: {
        if (length > kPacketCdbRoom)
            return {};
        Bytes packet(kFujitsuPacket, 0);
        packet[0] = 0x43;
        std::copy(cdb, cdb + length, packet.begin() + kFujitsuCdbAt);
        return packet;
    }
    default: {
        if (length > kPacketCdbRoom)
            return {};
        Bytes packet(kCanonDrPacket, 0);
        packet[3] = type >= CONN_USB_PANASONIC ? 24 : 20;
        packet[5] = 0x01;
        packet[6] = 0x90;
        std::copy(cdb, cdb + length, packet.begin() + 12);
        if (type != CONN_USB_MFPP)
            return packet;
        Bytes framed(kMfppPrefix, 0);
        mfpp_header(framed.data(), 0x01);
        framed[17] = 0x20;
        framed.insert(framed.end(), packet.begin(), packet.end());
        return framed;
    }
    }
}

// Steps of one USB command: what the next step is after a phase. Retry
// sends the command again; ReadOn reads on at the answer of the command
// already sent, which the device may still be sending.
struct Outcome {
    enum Kind { Next, Retry, ReadOn, Sense, End } kind = Next;
    SANE_Status status = SANE_STATUS_GOOD;
};

constexpr Outcome kNext{Outcome::Next};
constexpr Outcome kRetry{Outcome::Retry};
constexpr Outcome kReadOn{Outcome::ReadOn};
constexpr Outcome kSense{Outcome::Sense};
Outcome end_with(SANE_Status status)
{
    return {Outcome::End, status};
}

// Whether a command must stop: the handle's cancel refuses it, or the
// program asks the thread to stop waiting on devices.
bool refused(const device_link& link)
{
    return (link.cancel && link.cancel->refuses()) || velt_usb_waits_end();
}

// A count of bytes as a user reads it, its thousands apart: "79,872".
std::string byte_count(std::size_t count)
{
    const std::string digits = std::to_string(count);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// What the scanner sent of the bytes asked: "the scanner sent 3 of 79,872
// bytes".
std::string sent_of(std::size_t sent, std::size_t asked)
{
    if (sent == 0)
        return "the scanner sent none of the " + byte_count(asked) + " bytes asked";
    return "the scanner sent " + byte_count(sent) + " of " + byte_count(asked) + " bytes";
}

std::string more_than(std::size_t asked)
{
    return "the scanner sent more than the " + byte_count(asked) + " bytes asked";
}

// A READ of image data (READ(10) of data type 0, or the control family's
// 12-byte read of them): the device hands those data out once, each READ
// taking the next of them, so a READ sent again is never answered with what
// an earlier one lost.
bool reads_image_data(int type, const std::uint8_t* cdb, std::size_t length)
{
    if (cdb[0] == kRead10)
        return length >= 10 && cdb[2] == kImageData;
    return type == CONN_USB_CONTROL && cdb[0] == kControlRead && length >= 12 && cdb[4] == kImageData;
}

// The families whose device sends a data phase as one transfer, which its
// short packet ends. The plain family's may come in pieces, the header
// families' header before the data; Canon DR reads once anyway.
bool data_in_one_transfer(int type)
{
    return type == CONN_USB_CONTROL || type == CONN_USB_FUJITSU || type == CONN_USB_CANONDR_COUNTED;
}

// The Avision status block: 1 byte, 3 for the control-request family, the
// status last.
std::size_t avision_status_length(int type)
{
    return type == CONN_USB_CONTROL ? 3 : 1;
}

// One status block as a bulk or interrupt read brought it.
struct status_answer {
    SANE_Status read = SANE_STATUS_GOOD;  // the read's own status
    std::size_t got = 0;
    std::uint8_t status = 0;  // the block's status byte, when it came whole
    // More came than a block: bytes the device sent where its status was due.
    bool overlong = false;
};

// Reads one Avision status block (see scanner_usb_status). The bulk pipe,
// which also carries data, is offered a whole packet, so that data where the
// status is due come as what they are, not as a status byte or an overflow.
status_answer read_avision_status(device_link& link, int attempts, int timeout_ms)
{
    const std::size_t length = avision_status_length(link.type);
    std::uint8_t block[kStatusRoom] = {};
    set_usb_timeout(&link, timeout_ms);
    status_answer answer;
    if (link.status_path == STATUS_PATH_UNKNOWN || link.status_path == STATUS_PATH_BULK) {
        for (int i = 0; i < attempts && answer.got == 0; ++i) {
            answer.got = sizeof block;
            answer.read = velt_usb_read_bulk(link.usb_device, block, &answer.got);
            if (answer.got > 0)
                link.status_path = STATUS_PATH_BULK;
        }
    }
    if (answer.got == 0 && (link.status_path == STATUS_PATH_UNKNOWN || link.status_path == STATUS_PATH_INTERRUPT)) {
        for (int i = 0; i < attempts && answer.got == 0; ++i) {
            answer.got = length;
            answer.read = velt_usb_read_int(link.usb_device, block, &answer.got);
            if (answer.got > 0)
                link.status_path = STATUS_PATH_INTERRUPT;
        }
    }
    // An overrun of the block is more than a block too.
    answer.overlong = answer.got > length || (answer.read == SANE_STATUS_INVALID && answer.got > 0);
    if (answer.got == length)
        answer.status = block[length - 1];
    return answer;
}

// One USB command from its packet to its status (steps 2 to 9 of the
// transport), without the sense request.
class UsbExchange
{
public:
    UsbExchange(device_link& link, const std::uint8_t* cdb, std::size_t cdb_length, const std::uint8_t* data_out,
                std::size_t data_out_length, std::uint8_t* data_in, std::size_t* data_in_length)
        : link(link), type(link.type), cdb(cdb), cdb_length(cdb_length), data_out(data_out),
          data_out_length(data_out_length), data_in(data_in), data_in_length(data_in_length),
          wants_data(data_in && data_in_length && *data_in_length > 0),
          streamed(wants_data && reads_image_data(link.type, cdb, cdb_length))
    {
    }

    // The command's status, or Sense when the sense request comes next.
    Outcome run();
    // Why the command failed, in words: what its last attempt met.
    const std::string& fault() const { return why; }
    // An image READ whose data phase brought less than the device was to
    // send (the bytes asked, or what its header or count said).
    bool came_short() const { return streamed && data_phase_ended && delivered < expected; }
    std::size_t expected_bytes() const { return expected; }
    // What the data phase brought, in words, when it came short.
    std::string shortfall() const { return header_cut.empty() ? sent_words(delivered) : header_cut; }
    // After an image READ's data came whole: the byte a status read took
    // that is no check condition (2) though the transport takes it for
    // one: a byte of data past those asked, most likely. -1 when none.
    int stray_status() const { return stray; }

private:
    Outcome send_packet();
    Outcome send_data();
    Outcome start_data();
    Outcome receive_data();
    Outcome take(std::size_t got);
    Outcome failed_read(std::size_t arrived, bool header_whole);
    Outcome read_status();
    Outcome status_missing(const std::string& what, SANE_Status read);
    Outcome answered_in_full();
    bool one_pass() const { return split && link.read_source == 2; }
    std::string sent_words(std::size_t count) const;
    void clear_stalls() const { velt_usb_clear_halt(link.usb_device); }
    void wait_at_most(int milliseconds) const { set_usb_timeout(&link, milliseconds); }

    device_link& link;
    const int type;
    const std::uint8_t* cdb;
    const std::size_t cdb_length;
    const std::uint8_t* data_out;
    const std::size_t data_out_length;
    std::uint8_t* data_in;
    std::size_t* data_in_length;
    const bool wants_data;
    const bool streamed;
    Bytes packet;
    command_timing timing{};
    bool split = false;
    // The data phase of the command sent: where its bytes go, how many are
    // to come there and how many came (the header families' header first,
    // in `staging`).
    Bytes staging;
    bool in_header = false;
    std::uint8_t* target = nullptr;
    std::size_t total = 0;
    std::size_t received = 0;
    std::size_t expected = 0;  // data bytes the device is to send
    std::size_t delivered = 0;
    bool data_phase_ended = false;  // `delivered` holds what the data phase brought
    // A split read's one pass: each device's half, and what each still owes
    // of it (the main device's first), which a transfer the host's time-out
    // ended leaves to be read on; what the second device sent of its half.
    std::size_t half = 0;
    std::size_t half_due[2] = {0, 0};
    std::size_t second_sent = 0;
    bool second_asked = false;
    int stray = -1;
    std::string header_cut;  // the words for a header that came short
    std::string why;
};

Outcome UsbExchange::run()
{
    packet = command_packet(type, cdb, cdb_length);
    if (packet.empty()) {
        why = "a command block of " + std::to_string(cdb_length) + " bytes has no room in the framing";
        return end_with(SANE_STATUS_INVALID);
    }
    // The data-out header counts the transfer in 16 bits: a longer one cannot
    // be framed, and is refused before anything goes out.
    if (canon_dr_family(type) && data_out_length > 0 &&
        data_out_length + kDataHeader - (type >= CONN_USB_PANASONIC ? 0 : 4) > 0xFFFF) {
        why = std::to_string(data_out_length) + " bytes of data are more than the framing counts";
        return end_with(SANE_STATUS_INVALID);
    }
    timing = timing_for(cdb[0]);
    // Only the plain and control framings start their packet with the block
    // itself, so only they can split a READ(10) of image data.
    split = link.read_source != 0 && packet[0] == kRead10 && packet.size() > 8 && packet[2] == 0;
    if (split && link.read_source == 2) {
        put_big_endian(&packet[6], big_endian(&packet[6], 3) >> 1, 3);
    }
    bool reading_on = false;
    for (int attempt = 0; attempt < timing.attempts; ++attempt) {
        if (refused(link))
            return end_with(SANE_STATUS_CANCELLED);
        Outcome step = kNext;
        if (!reading_on) {
            data_phase_ended = false;
            step = send_packet();
            if (step.kind == Outcome::Next && data_out_length > 0)
                step = send_data();
            if (step.kind == Outcome::Next && wants_data)
                step = start_data();
        }
        reading_on = false;
        if (step.kind == Outcome::Next && wants_data && !data_phase_ended)
            step = receive_data();
        if (step.kind == Outcome::Next)
            step = read_status();
        if (step.kind == Outcome::Next && streamed)
            step = answered_in_full();
        if (step.kind == Outcome::Retry)
            continue;
        if (step.kind == Outcome::ReadOn) {
            reading_on = true;
            continue;
        }
        // A check condition after data still brought that data: the
        // length is what arrived, whatever the sense then says of it.
        if ((step.kind == Outcome::Next || step.kind == Outcome::Sense) && wants_data && data_phase_ended)
            *data_in_length = delivered;
        return step.kind == Outcome::Next ? end_with(SANE_STATUS_GOOD) : step;
    }
    why += " (" + std::to_string(timing.attempts) + " attempts)";
    return end_with(SANE_STATUS_IO_ERROR);
}

Outcome UsbExchange::send_packet()
{
    wait_at_most(kPacketTimeoutMs);
    SANE_Status sent;
    std::size_t taken = packet.size();
    if (type == CONN_USB_CONTROL)
        sent = velt_usb_control_msg(link.usb_device, 0x40, 4, 0, 0, static_cast<std::uint16_t>(packet.size()),
                                    packet.data());
    else
        sent = velt_usb_write_bulk(link.usb_device, packet.data(), &taken);
    if (sent != SANE_STATUS_GOOD) {
        why = "the scanner did not take the command";
        return scanner_usb_status(&link, 1, kSendCheckTimeoutMs) != SANE_STATUS_GOOD ? end_with(SANE_STATUS_IO_ERROR)
                                                                                    : kRetry;
    }
    if (taken < packet.size()) {
        why = "the scanner took " + std::to_string(taken) + " of the command's " + std::to_string(packet.size()) +
              " bytes";
        return kRetry;
    }
    return kNext;
}

Outcome UsbExchange::send_data()
{
    wait_at_most(kPacketTimeoutMs);
    if (type == CONN_USB_CANONDR_COUNTED) {
        for (int query = 0; query < kCountQueriesOut; ++query) {
            std::uint8_t answer[kCountAnswer] = {};
            std::size_t count = sizeof answer;
            if (velt_usb_read_bulk(link.usb_device, answer, &count) != SANE_STATUS_GOOD) {
                clear_stalls();
                why = "the scanner did not answer the count query";
                return end_with(SANE_STATUS_INVALID);
            }
            if (big_endian(answer + 4, 4) >= data_out_length)
                break;
        }
    }
    Bytes wrapped;
    const std::uint8_t* bytes = data_out;
    std::size_t total = data_out_length;
    if (canon_dr_family(type)) {
        total = data_out_length + kDataHeader;
        try {
            wrapped.assign(kDataHeader, 0);
        } catch (const std::bad_alloc&) {
            return end_with(SANE_STATUS_NO_MEM);
        }
        put_big_endian(&wrapped[2], static_cast<std::uint32_t>(type >= CONN_USB_PANASONIC ? total : total - 4), 2);
        wrapped[5] = 0x02;
        wrapped[6] = 0xB0;
        wrapped.insert(wrapped.end(), data_out, data_out + data_out_length);
        bytes = wrapped.data();
    }
    for (std::size_t written = 0; written < total;) {
        std::size_t taken = total - written;
        if (velt_usb_write_bulk(link.usb_device, bytes + written, &taken) != SANE_STATUS_GOOD || taken == 0) {
            why = "the scanner took " + std::to_string(written) + " of the command's " + std::to_string(total) +
                  " bytes of data";
            return kRetry;
        }
        written += taken;
    }
    return kNext;
}

// Readies the data phase of the command just sent: the count query of the
// counted framing, and where the bytes go.
Outcome UsbExchange::start_data()
{
    std::size_t wanted = *data_in_length;
    if (type == CONN_USB_CANONDR_COUNTED) {
        wait_at_most(timing.status_ms);
        for (int query = 0; query < kCountQueriesIn; ++query) {
            if (query > 0)
                std::this_thread::sleep_for(kCountQueryPause);
            std::uint8_t answer[kCountAnswer] = {};
            std::size_t count = sizeof answer;
            if (velt_usb_read_bulk(link.usb_device, answer, &count) != SANE_STATUS_GOOD) {
                clear_stalls();
                why = "the scanner did not answer the count query";
                return end_with(SANE_STATUS_INVALID);
            }
            if (answer[3] != 0)
                return kSense;
            const std::size_t ready = big_endian(answer + 4, 4);
            if (ready >= wanted)
                break;
            if (ready > 2) {
                wanted = ready;
                break;
            }
        }
    }
    // The header families read into a staging buffer until the header has
    // told the length, then straight into the caller's buffer.
    in_header = has_data_header(type);
    if (in_header) {
        try {
            staging.assign(wanted + kDataHeader, 0);
        } catch (const std::bad_alloc&) {
            return end_with(SANE_STATUS_NO_MEM);
        }
    }
    target = in_header ? staging.data() : data_in;
    total = in_header ? wanted + kDataHeader : wanted;
    expected = wanted;
    received = 0;
    if (one_pass()) {
        half = wanted / 2;
        expected = 2 * half;  // an odd length leaves its last byte unasked
        half_due[0] = half_due[1] = half;
        second_sent = 0;
        second_asked = false;
    }
    return kNext;
}

Outcome UsbExchange::receive_data()
{
    wait_at_most(timing.data_in_ms);
    const int second = link.usb_device2;
    while (received < total) {
        std::size_t asked = total - received;
        std::size_t got = asked;
        SANE_Status status = SANE_STATUS_GOOD;
        if (one_pass()) {
            // The second device's bytes go right behind what the main device
            // sent. A transfer the host's time-out ended is read on where it
            // stopped, on either device: the rest of its half may still come.
            asked = half_due[0] + half_due[1];
            got = 0;
            for (int leg = 0; leg < 2 && status == SANE_STATUS_GOOD; ++leg) {
                if (half_due[leg] == 0)
                    continue;
                std::size_t part = half_due[leg];
                status = velt_usb_read_bulk(leg == 0 ? link.usb_device : second, target + received + got, &part);
                got += part;
                half_due[leg] = status == SANE_STATUS_EOF ? half_due[leg] - part : 0;
                if (leg == 1) {
                    second_asked = true;
                    second_sent += part;
                }
            }
        } else {
            status = velt_usb_read_bulk(split && link.read_source == 1 ? second : link.usb_device, target + received,
                                        &got);
        }
        // An overrun (status 4 with the bytes that filled the buffer): the
        // device sent more than the command asked, so what comes next on the
        // pipe is out of step with the commands; no retry can mend that.
        if (status == SANE_STATUS_INVALID && got > 0) {
            clear_stalls();
            why = more_than(asked) + " (the bus reported an overrun)";
            return end_with(SANE_STATUS_IO_ERROR);
        }
        // The host's time-out ended the transfer, not the device: the rest
        // of its answer may still come, where a READ sent again would be
        // answered with the data after it.
        if (status == SANE_STATUS_EOF && streamed) {
            if (got > 0) {
                if (const Outcome taken = take(got); taken.kind != Outcome::Next)
                    return taken;
            }
            const std::string waited = wait_text(host_wait(timing.data_in_ms));
            why = received == 0 ? "nothing of the " + byte_count(expected) + " bytes asked came within " + waited
                                : sent_words(received) + " and then nothing more within " + waited;
            return kReadOn;
        }
        if (status != SANE_STATUS_GOOD || got == 0) {
            why = sent_words(in_header ? 0 : received + got);
            return failed_read(received + got, !in_header);
        }
        if (type == CONN_USB_AVISION && got == 1 && asked > 1) {
            // A status byte instead of data. After data it ends an answer
            // that came short, whose missing bytes the device counts sent.
            if (streamed && received > 0) {
                why = sent_words(received);
                return end_with(SANE_STATUS_IO_ERROR);
            }
            why = received == 0 ? "the scanner sent its status and none of the " + byte_count(asked) + " bytes asked"
                                : sent_words(received) + " and then its status";
            return kRetry;
        }
        if (const Outcome taken = take(got); taken.kind != Outcome::Next)
            return taken;
        // A data phase of one transfer ends with it (Canon DR reads once,
        // the others' short packet ends theirs), as does a split read's one
        // pass. Its length is what the device sent: a read it ended short
        // (the data of a page that broke off) leaves the rest of the buffer
        // as it was, and those bytes are no image data.
        if (one_pass() || type == CONN_USB_CANONDR || (got < asked && data_in_one_transfer(type)))
            break;
    }
    delivered = received;
    data_phase_ended = true;
    return kNext;
}

// Counts `got` more bytes of the answer. The first bytes of the header
// families hold the header, which tells the data's length.
Outcome UsbExchange::take(std::size_t got)
{
    received += got;
    if (!in_header)
        return kNext;
    in_header = false;
    if (received < kDataHeader) {
        header_cut = "the scanner sent " + byte_count(received) + " bytes of its " + std::to_string(kDataHeader) +
                     "-byte length header and none of the " + byte_count(expected) + " bytes asked";
        why = header_cut;
        return failed_read(received, false);
    }
    if (type == CONN_USB_PANASONIC && staging[5] == 0x03 && staging[6] == 0xA0) {
        // A status instead of data: nothing of the read arrived.
        delivered = expected = 0;
        data_phase_ended = true;
        return kSense;
    }
    const std::uint32_t said = big_endian(staging.data(), 4);
    const std::uint32_t extra = type == CONN_USB_CANONDR_SIZED ? 8 : 12;
    // The caller's buffer holds what it asked for: a header that announces
    // more is cut to that.
    const std::size_t wanted = std::min<std::size_t>(said > extra ? said - extra : 0, *data_in_length);
    const std::size_t kept = std::min(received - kDataHeader, wanted);
    std::memcpy(data_in, staging.data() + kDataHeader, kept);
    target = data_in;
    received = kept;
    total = expected = wanted;
    return kNext;
}

// A data read that failed or delivered nothing, with `arrived` bytes in all
// (the header among them until it came whole).
Outcome UsbExchange::failed_read(std::size_t arrived, bool header_whole)
{
    const std::size_t data = header_whole ? arrived : 0;
    switch (type) {
    case CONN_USB_AVISION:
        // Data came and then no more: the device counts the rest sent too,
        // and a READ sent again would take the data after it for it.
        if (streamed && data > 0)
            return end_with(SANE_STATUS_IO_ERROR);
        return kRetry;
    case CONN_USB_CONTROL:
    case CONN_USB_FUJITSU:
    case CONN_USB_CANONDR_COUNTED:
        // The status decides the command; its length is what arrived.
        delivered = data;
        data_phase_ended = true;
        return kNext;
    default:
        clear_stalls();
        *data_in_length = delivered = data;
        data_phase_ended = true;
        return kSense;
    }
}

// A status that did not come (a failed or empty read, or one cut short).
// Image data that came cannot be asked for again: the device may still be
// sending the status of a read that timed out; any other failure ends it.
Outcome UsbExchange::status_missing(const std::string& what, SANE_Status read)
{
    if (streamed && data_phase_ended && read == SANE_STATUS_EOF) {
        why = what + " within " + wait_text(host_wait(timing.status_ms));
        return kReadOn;
    }
    why = what;
    if (streamed && data_phase_ended && delivered > 0) {
        why = sent_words(delivered) + ", and then " + what;
        return end_with(SANE_STATUS_IO_ERROR);
    }
    return kRetry;
}

Outcome UsbExchange::read_status()
{
    const std::string none = "no status came after the command";
    const std::string past = wants_data ? more_than(expected) : "the scanner sent data where its status was due";
    if (type == CONN_USB_AVISION || type == CONN_USB_CONTROL) {
        const status_answer answer = read_avision_status(link, 1, timing.status_ms);
        if (answer.overlong) {
            why = past;
            return end_with(SANE_STATUS_IO_ERROR);
        }
        if (answer.read != SANE_STATUS_GOOD || answer.got == 0)
            return status_missing(none, answer.read);
        // A block cut short never carried its status byte (the zero in its
        // place would read as good).
        if (answer.got < avision_status_length(type))
            return status_missing(none, SANE_STATUS_IO_ERROR);
        switch (answer.status) {
        case 0: return kNext;
        case 8: return end_with(SANE_STATUS_DEVICE_BUSY);
        default:
            if (streamed && data_phase_ended && answer.status != kCheckConditionStatus)
                stray = answer.status;
            return kSense;
        }
    }
    wait_at_most(timing.status_ms);
    if (type == CONN_USB_FUJITSU) {
        std::uint8_t block[kStatusRoom] = {};
        std::size_t got = sizeof block;
        const SANE_Status status = velt_usb_read_bulk(link.usb_device, block, &got);
        if (status == SANE_STATUS_INVALID)
            return kSense;
        if (status == SANE_STATUS_DEVICE_BUSY)
            return end_with(status);
        if (got > kFujitsuStatus) {
            why = past;
            return end_with(SANE_STATUS_IO_ERROR);
        }
        // Nothing, or a block cut short before its status byte.
        if (status != SANE_STATUS_GOOD || got <= kFujitsuStatusAt)
            return status_missing(none, status);
        if (block[kFujitsuStatusAt] == 0)
            return kNext;
        return block[kFujitsuStatusAt] == 8 ? end_with(SANE_STATUS_DEVICE_BUSY) : kSense;
    }
    std::uint8_t block[kStatusRoom] = {};
    const std::size_t length = type == CONN_USB_CANONDR_COUNTED ? 8 : type == CONN_USB_MFPP ? 44 : 16;
    std::size_t got = sizeof block;
    const bool counted = type == CONN_USB_CANONDR_COUNTED;
    const SANE_Status status = velt_usb_read_bulk(link.usb_device, block, &got);
    if (status == SANE_STATUS_EOF && streamed && data_phase_ended)
        return status_missing(none, status);
    if (status == SANE_STATUS_GOOD && got > length) {
        why = past;
        return end_with(SANE_STATUS_IO_ERROR);
    }
    // The counted block's status is its fourth byte: one cut short before it
    // failed like an empty one.
    if (status != SANE_STATUS_GOOD || got == 0 || (counted && got <= kCountedStatusAt)) {
        clear_stalls();
        return kSense;
    }
    const std::uint8_t code = counted ? block[kCountedStatusAt] : block[got - 1];
    return code == 0 ? kNext : kSense;
}

// What came of the data asked, in words. A split read's one pass names
// the second device's share as well: it brings the rear, whose bytes a
// failure of that device alone leaves out.
std::string UsbExchange::sent_words(std::size_t count) const
{
    std::string words = sent_of(count, expected);
    if (second_asked)
        words += ", its second USB device " + (second_sent == 0 ? std::string("none") : byte_count(second_sent)) +
                 " of its " + byte_count(half);
    return words;
}

// An image READ whose status was good counts only when its data came
// whole: one whose device counts sent what never came would leave every
// later line of the page out of place.
Outcome UsbExchange::answered_in_full()
{
    if (!came_short())
        return kNext;
    why = shortfall();
    return end_with(SANE_STATUS_IO_ERROR);
}

// Whether sense data's residue (incorrect length, the information field)
// accounts for what a read's data came short of.
bool residue_covers(const std::uint8_t* sense, std::size_t delivered, std::size_t expected)
{
    return (sense[0] & 0x80) && (sense[2] & 0x20) && delivered + big_endian(sense + 3, 4) >= expected;
}

// Whether a USB device of the connection has left the bus.
bool usb_link_gone(const device_link& link)
{
    return velt_usb_gone(link.usb_device) || (link.usb_device2 >= 0 && velt_usb_gone(link.usb_device2));
}

// Whether the last transfer on a device the connection reads from ended
// without its answer.
bool usb_link_unanswered(const device_link& link)
{
    return velt_usb_unanswered(link.usb_device) ||
           (link.read_source != 0 && link.usb_device2 >= 0 && velt_usb_unanswered(link.usb_device2));
}

// Runs a command over USB and, on a check condition, the sense request.
SANE_Status usb_command(device_link& link, const std::uint8_t* cdb, std::size_t cdb_length,
                        const std::uint8_t* data_out, std::size_t data_out_length, std::uint8_t* data_in,
                        std::size_t* data_in_length)
{
    UsbExchange exchange(link, cdb, cdb_length, data_out, data_out_length, data_in, data_in_length);
    const Outcome outcome = exchange.run();
    if (outcome.kind != Outcome::Sense) {
        if (outcome.status != SANE_STATUS_GOOD)
            link.fault = exchange.fault();
        return outcome.status;
    }

    std::uint8_t sense[kSenseBufferLength] = {};
    std::size_t sense_length;
    Bytes request;
    if (link.type == CONN_USB_CONTROL) {
        request = {0xE3, 0xB6, 0xEA, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0};
        sense_length = kSenseBufferLength;
    } else {
        sense_length = canon_dr_family(link.type) ? 14 : 32;
        request = {0x03, 0, 0, 0, static_cast<std::uint8_t>(sense_length), 0};
    }
    if (refused(link))
        return SANE_STATUS_CANCELLED;
    UsbExchange request_sense(link, request.data(), request.size(), nullptr, 0, sense, &sense_length);
    const Outcome asked = request_sense.run();
    // A check condition on the sense request itself ends it like a failed one.
    const SANE_Status status = asked.kind == Outcome::Sense ? SANE_STATUS_INVALID : asked.status;
    if (status != SANE_STATUS_GOOD && status != SANE_STATUS_INVALID) {
        link.fault = "the scanner reported a check condition and then failed its sense request: " +
                     request_sense.fault();
        return status;
    }
    if (link.type == CONN_USB_CONTROL) {
        // The vendor answer keeps the fixed-format fields elsewhere.
        sense[0] = sense[4];
        sense[2] = sense[5];
        sense[12] = sense[7];
        sense[13] = sense[8];
        sense[7] = sense[6];
    }
    const SANE_Status decoded = sense_handler(-1, sense, link_scanner(link));
    const bool unexcused = exchange.came_short() && !residue_covers(sense, *data_in_length, exchange.expected_bytes());
    // A read the sense lets pass (or ends the page with) still cannot count
    // when the device sent less than it was to.
    if (unexcused && (decoded == SANE_STATUS_GOOD || decoded == SANE_STATUS_EOF)) {
        link.fault = exchange.shortfall();
        return SANE_STATUS_IO_ERROR;
    }
    if (decoded == SANE_STATUS_GOOD)
        return decoded;
    if (exchange.stray_status() >= 0 && !(sense[0] & 0x80)) {
        // The device told no error: the byte taken for its status was not one.
        link.fault = more_than(exchange.expected_bytes()) + " (a byte " + hex_byte(exchange.stray_status()) +
                     " came where its status was due)";
    } else {
        link.fault = unexcused ? exchange.shortfall() + ", and then " + describe_sense(sense) : describe_sense(sense);
    }
    return decoded;
}

}  // namespace

SANE_Status scsi_cmd(device_link* connection, const std::uint8_t* cdb, std::size_t cdb_length,
                     const std::uint8_t* data_out, std::size_t data_out_length, std::uint8_t* data_in,
                     std::size_t* data_in_length)
{
    if (!cdb || cdb_length == 0)
        return SANE_STATUS_INVALID;
    if (refused(*connection))
        return SANE_STATUS_CANCELLED;
    std::unique_lock<std::recursive_mutex> held;
    if (connection->command_lock)
        held = std::unique_lock(*connection->command_lock);
    connection->fault.clear();
    SANE_Status status;
    if (connection->type == CONN_SCSI) {
        const int wait = connection->cancel ? connection->cancel->bounded_wait(kScsiTimeoutMs) : kScsiTimeoutMs;
        if (wait == 0)
            return SANE_STATUS_CANCELLED;
        status = sanei_scsi_cmd2(static_cast<int>(connection->scsi_handle), cdb, cdb_length, data_out,
                                 data_out_length, data_in, data_in_length,
                                 connection->cancel ? connection->cancel->abandon_fd() : -1,
                                 static_cast<unsigned>(wait), &connection->fault);
    } else {
        status = usb_command(*connection, cdb, cdb_length, data_out, data_out_length, data_in, data_in_length);
        connection->unanswered = status != SANE_STATUS_GOOD && usb_link_unanswered(*connection);
        // Whatever the framing's steps made of the failure, the scanner
        // having left the bus is its cause, as over SCSI.
        if (status != SANE_STATUS_GOOD && status != SANE_STATUS_CANCELLED && usb_link_gone(*connection)) {
            connection->fault = kScannerGone;
            status = SANE_STATUS_IO_ERROR;
        }
        if (!connection->fault.empty())
            connection->fault = "command " + command_name(cdb[0]) + ": " + connection->fault;
    }
    // A command the cancel cut short says so, whatever its transfers made of
    // it: a stop asked for, no fault of the device.
    if (refused(*connection)) {
        connection->fault.clear();
        return SANE_STATUS_CANCELLED;
    }
    return status;
}

void abort_commands(device_link* connection)
{
    if (connection->cancel)
        connection->cancel->cut_off();  // a SCSI task's wait ends on it
    if (connection->type == CONN_SCSI)
        return;
    velt_usb_abort(connection->usb_device);
    if (connection->usb_device2 >= 0)
        velt_usb_abort(connection->usb_device2);
}

void resume_commands(device_link* connection)
{
    if (connection->type == CONN_SCSI)
        return;
    velt_usb_resume(connection->usb_device);
    if (connection->usb_device2 >= 0)
        velt_usb_resume(connection->usb_device2);
}

std::atomic<int> max_usb_timeout{0};

void set_usb_timeout(const device_link* connection, int milliseconds)
{
    milliseconds = host_wait(milliseconds);
    // 0 would mean no time-out at all: a refused command's transfer ends at once.
    velt_usb_set_timeout(connection->cancel ? std::max(connection->cancel->bounded_wait(milliseconds), 1)
                                            : milliseconds);
}

SANE_Status scanner_usb_status(device_link* connection, int attempts, int timeout_ms)
{
    const status_answer answer = read_avision_status(*connection, attempts, timeout_ms);
    if (answer.overlong)
        return SANE_STATUS_IO_ERROR;
    if (answer.read != SANE_STATUS_GOOD)
        return answer.read;
    // A block cut short never carried its status byte (the zero in its place
    // would read as good).
    if (answer.got < avision_status_length(connection->type))
        return SANE_STATUS_IO_ERROR;
    switch (answer.status) {
    case 0: return SANE_STATUS_GOOD;
    case 8: return SANE_STATUS_DEVICE_BUSY;
    default: return SANE_STATUS_INVALID;
    }
}

void mfpp_control_packet(std::uint8_t operation, std::uint8_t packet[kMfppControlLength])
{
    std::memset(packet, 0, kMfppControlLength);
    mfpp_header(packet, operation);
    packet[17] = 0x0C;
    std::memcpy(packet + 20, kMfppApplication, sizeof kMfppApplication);
}
