// Decoding fixed-format sense data: the sense key and code table, the
// incorrect-length and end-of-medium bits per family, and the end-of-image
// fields of compressed transfers.

#include "scanners/driver/Transport.hpp"
#include "sim/PacketLog.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using scannersim::Bytes;
using scannersim::unhex;

namespace {

// Fixed-format sense, 44 bytes: valid and current, `flags` (EOM 0x40,
// ILI 0x20, key), information 00 00 01 2C, ASC and ASCQ.
Bytes sense(std::uint8_t flags, std::uint8_t asc = 0, std::uint8_t ascq = 0)
{
    Bytes bytes(kSenseBufferLength, 0);
    bytes[0] = 0xF0;
    bytes[2] = flags;
    bytes[5] = 0x01;
    bytes[6] = 0x2C;  // information 300
    bytes[7] = 0x0A;
    bytes[12] = asc;
    bytes[13] = ascq;
    return bytes;
}

struct Scanner {
    device_table_row row{};
    device_record record;
    driver_handle handle;

    explicit Scanner(std::uint32_t word1)
    {
        row.feature_word1 = word1;
        record.table_row = &row;
        handle.dev = &record;
    }
};

TEST(SenseHandler, DecodesKeysAndCodes)
{
    const struct {
        const char* why;
        Bytes sense;
        SANE_Status status;
    } cases[] = {
        {"no valid bit", unhex("70 00 03 00000000 0A 00000000 3A00"), SANE_STATUS_IO_ERROR},
        {"no sense", sense(0x00), SANE_STATUS_GOOD},
        {"not ready alone", sense(0x02), SANE_STATUS_IO_ERROR},
        {"medium error: jammed", sense(0x03), SANE_STATUS_JAMMED},
        {"illegal request", sense(0x05), SANE_STATUS_INVALID},
        {"aborted command", sense(0x0B), SANE_STATUS_CANCELLED},
        {"unit attention leaves io_error", sense(0x06), SANE_STATUS_IO_ERROR},
        {"medium not present", sense(0x02, 0x3A, 0x00), SANE_STATUS_NO_DOCS},
        {"power on", sense(0x06, 0x29, 0x00), SANE_STATUS_GOOD},
        {"vendor paper jam", sense(0x02, 0x80, 0x01), SANE_STATUS_JAMMED},
        {"vendor cover open", sense(0x02, 0x81, 0x00), SANE_STATUS_COVER_OPEN},
        {"vendor double feed", sense(0x02, 0x81, 0x04), SANE_STATUS_MULTI_FEED},
        {"parameter list length", sense(0x05, 0x1A, 0x00), SANE_STATUS_EOF},
        {"vendor 80 13, not Fujitsu", sense(0x03, 0x80, 0x13), SANE_STATUS_EOF},
        {"vendor busy", sense(0x02, 0x90, 0x00), SANE_STATUS_DEVICE_BUSY},
        {"unknown code keeps the key's", sense(0x03, 0x44, 0x00), SANE_STATUS_JAMMED},
        {"end of medium", sense(0x40), SANE_STATUS_EOF},
        {"incorrect length, no scanner", sense(0x20), SANE_STATUS_EOF},
        // Sense that names nothing the table knows is no good news: bytes
        // of no meaning would otherwise end a page as complete.
        {"no sense with a code the table does not name", sense(0x00, 0x47, 0x11), SANE_STATUS_IO_ERROR},
        {"end of medium with an unnamed code", sense(0x40, 0x12, 0x34), SANE_STATUS_IO_ERROR},
        {"incorrect length with a key no scanner sends", sense(0x2E), SANE_STATUS_IO_ERROR},
        {"end of medium of a recovered error", sense(0x41), SANE_STATUS_IO_ERROR},
        {"power on with a key no scanner sends", sense(0x0D, 0x29, 0x00), SANE_STATUS_IO_ERROR},
        {"parameter list length with a key no scanner sends", sense(0x0F, 0x1A, 0x00), SANE_STATUS_IO_ERROR},
        {"medium not present with a key no scanner sends", sense(0x0F, 0x3A, 0x00), SANE_STATUS_NO_DOCS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(sense_handler(-1, c.sense.data(), nullptr), c.status);
    }
}

// Incorrect length: Fujitsu and Panasonic take the information field as the
// residue and go on; Canon DR keeps it and ends the image; others just end.
TEST(SenseHandler, ReadsIncorrectLengthPerFamily)
{
    const struct {
        const char* why;
        std::uint32_t word1;
        SANE_Status status;
        int senseInfo;
    } cases[] = {
        {"plain", 0, SANE_STATUS_EOF, 0},
        {"Fujitsu", kWord1Fujitsu, SANE_STATUS_GOOD, 300},
        {"Panasonic", kWord1Panasonic, SANE_STATUS_GOOD, 300},
        {"Canon DR", kWord1CanonDr, SANE_STATUS_EOF, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Scanner scanner(c.word1);
        const Bytes bytes = sense(0x20);
        EXPECT_EQ(sense_handler(-1, bytes.data(), &scanner.handle), c.status);
        EXPECT_EQ(scanner.handle.sense_info, c.senseInfo);
    }
    // A residue with a code the table does not name is no short read.
    Scanner garbled(kWord1Fujitsu);
    const Bytes unnamed = sense(0x20, 0x66, 0x01);
    EXPECT_EQ(sense_handler(-1, unnamed.data(), &garbled.handle), SANE_STATUS_IO_ERROR);
    // Fujitsu's 80 13 with a medium error is busy.
    Scanner fujitsu(kWord1Fujitsu);
    const Bytes bytes = sense(0x03, 0x80, 0x13);
    EXPECT_EQ(sense_handler(-1, bytes.data(), &fujitsu.handle), SANE_STATUS_DEVICE_BUSY);
}

// A compressed transfer's end: the lines of the image behind the standard
// fields, where the family keeps them.
TEST(SenseHandler, TakesTheImageLinesOfACompressedTransfer)
{
    Bytes bytes = sense(0x00);
    for (int i = 23; i <= 31; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

    Scanner plain(0);
    plain.handle.jpeg_transfer = true;
    EXPECT_EQ(sense_handler(-1, bytes.data(), &plain.handle), SANE_STATUS_GOOD);
    EXPECT_EQ(plain.handle.eos_lines, 0x19'1A'1B);           // bytes 25 to 27
    EXPECT_EQ(plain.handle.sense_info, 0x1C'1D'1E'1F);      // bytes 28 to 31

    Scanner control(kWord1ControlRequest);
    control.handle.jpeg_transfer = true;
    sense_handler(-1, bytes.data(), &control.handle);
    EXPECT_EQ(control.handle.eos_lines, 0x17'18'19'1A);     // bytes 23 to 26
    EXPECT_EQ(control.handle.sense_info, 0x1B'1C'1D'1E);    // bytes 27 to 30

    Scanner fujitsu(kWord1Fujitsu);
    fujitsu.handle.jpeg_transfer = true;
    sense_handler(-1, bytes.data(), &fujitsu.handle);
    EXPECT_EQ(fujitsu.handle.eos_lines, 0);

    Scanner uncompressed(0);
    sense_handler(-1, bytes.data(), &uncompressed.handle);
    EXPECT_EQ(uncompressed.handle.eos_lines, 0);
}

}  // namespace
