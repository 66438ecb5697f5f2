// The user's profile names on the scanner's operator panel.
//
// Five dialects: the control-request family sends one packet per name, the
// Canon DR family one 32-byte page per name, the Fujitsu family one packet
// of at most 512 bytes, the plain family slots of the size the device asks
// for, and the Panasonic family, by its panel code, UTF-16 names in groups,
// bitmap blocks drawn with the panel font for panels that cannot draw text,
// or only the table of panel lines. Names are cut in bytes, so a cut may
// leave a partial UTF-8 sequence, which the UTF-16 conversion drops.

#include "scanners/driver/OperatorPanel.hpp"

#include "scanners/driver/Commands.hpp"
#include "scanners/driver/Transport.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kProductName = "Ondrel";

// "%d:%s"-like texts and cuts, in bytes.
std::string cut(const std::string& text, std::size_t bytes)
{
    return text.size() > bytes ? text.substr(0, bytes) : text;
}

std::string numbered(int number, const std::string& name)
{
    return std::to_string(number) + ":" + name;
}

template <class... Values>
std::string format(const char* pattern, Values... values)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Control-request family: one vendor packet per name, none for no names.
constexpr std::uint8_t kControlProfileBlock[12] = {0xAA, 0xB6, 0xEA, 0x00, 0xE2, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09, 0x00};
constexpr std::size_t kControlProfileData = 265;
constexpr std::size_t kControlProfileText = 99;
constexpr std::size_t kControlProfileTextAt = 11;

SANE_Status control_request_list(driver_handle* handle, const std::vector<std::string>& names)
{
    // Zeroed once: a shorter text leaves the tail of a longer one behind it,
    // past the length the packet gives.
    std::uint8_t data[kControlProfileData] = {};
    const bool product_too = handle->dev->table_row->feature_word3 & kWord3SimplexDuplexButtons;
    const auto send = [&]() {
        return scsi_cmd(&handle->connection, kControlProfileBlock, sizeof kControlProfileBlock, data, sizeof data,
                        nullptr, nullptr);
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const std::string text = cut(numbered(number, names[i]), kControlProfileText);
        const std::uint8_t header[9] = {0xB6, 0xEA, 0x02, 0x01, 0x09, static_cast<std::uint8_t>((4000 + number) >> 8),
                                        static_cast<std::uint8_t>(4000 + number), 0x01, 0};
        std::memcpy(data, header, sizeof header);
        data[8] = static_cast<std::uint8_t>(utf8to16(data + kControlProfileTextAt, text.c_str(), 0));
        data[9] = data[10] = 0;
        if (const SANE_Status status = send(); status != SANE_STATUS_GOOD)
            return status;
        if (!product_too)
            continue;
        const std::uint8_t product[6] = {0x01, 0x09, static_cast<std::uint8_t>((4100 + number) >> 8),
                                         static_cast<std::uint8_t>(4100 + number), 0x01, 0};
        std::memcpy(data + 3, product, sizeof product);
        data[8] = static_cast<std::uint8_t>(utf8to16(data + kControlProfileTextAt, kProductName, 0));
        if (const SANE_Status status = send(); status != SANE_STATUS_GOOD)
            return status;
    }
    return SANE_STATUS_GOOD;
}

// Canon DR: a 32-byte page per name (at most 100), then the closing page.
constexpr std::uint8_t kCanonDrProfileDataType = 0x84;
constexpr std::size_t kCanonDrMostNames = 100;
constexpr std::size_t kCanonDrNameCut = 31;
constexpr std::size_t kCanonDrNameBytes = 28;

SANE_Status canon_dr_list(driver_handle* handle, const std::vector<std::string>& names)
{
    const std::size_t count = std::min(names.size(), kCanonDrMostNames);
    for (std::size_t l = 1; l <= count; ++l) {
        const std::string name = cut(names[l - 1], kCanonDrNameCut);
        std::fprintf(stderr, "%s\n", name.c_str());
        std::uint8_t page[32] = {};
        std::memcpy(page + 3, name.data(), std::min(name.size(), kCanonDrNameBytes));
        // The device keeps what it can; a refused name does not stop the list.
        send_data(&handle->connection, kCanonDrProfileDataType, static_cast<std::uint16_t>(l), page, sizeof page);
    }
    const std::uint8_t closing[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    return send_data(&handle->connection, kCanonDrProfileDataType, 0, closing, sizeof closing);
}

// Fujitsu: one packet of the product name and the names, 50 entries and 512
// bytes at most; an entry that does not fit whole ends the list.
constexpr std::uint8_t kFujitsuProfileDataType = 0xA0;
constexpr std::size_t kFujitsuPacket = 512;
constexpr std::size_t kFujitsuHeader = 8;
constexpr std::size_t kFujitsuEntryHeader = 8;
constexpr std::size_t kFujitsuMostEntries = 50;
constexpr std::size_t kFujitsuMostTextBytes = 255;  // the entry's length byte

SANE_Status fujitsu_list(driver_handle* handle, const std::vector<std::string>& names)
{
    std::uint8_t packet[kFujitsuPacket] = {};
    std::size_t length = kFujitsuHeader;
    std::size_t entries = 0;
    // An empty list sends the header alone, with no entries.
    const std::size_t wanted = names.empty() ? 0 : std::min(names.size() + 1, kFujitsuMostEntries);
    for (; entries < wanted; ++entries) {
        const std::string& text = entries == 0 ? std::string(kProductName) : names[entries - 1];
        // Two bytes per byte of UTF-8 at most: converted aside first, so
        // only a whole entry lands in the packet.
        std::vector<std::uint8_t> utf16(2 * text.size());
        const std::size_t bytes = utf8to16(utf16.data(), text.c_str(), 0);
        if (bytes > kFujitsuMostTextBytes || length + kFujitsuEntryHeader + bytes > kFujitsuPacket)
            break;
        std::uint8_t* entry = packet + length;
        entry[0] = static_cast<std::uint8_t>(entries);
        entry[2] = 4;
        entry[3] = 9;
        entry[7] = static_cast<std::uint8_t>(bytes);
        std::memcpy(entry + kFujitsuEntryHeader, utf16.data(), bytes);
        length += kFujitsuEntryHeader + bytes;
    }
    packet[7] = static_cast<std::uint8_t>(entries);
    return send_data(&handle->connection, kFujitsuProfileDataType, 0, packet, length);
}

// Panasonic: vendor writes E1 00 item sub index index L L L 00.
SANE_Status panasonic_write(driver_handle* handle, std::uint8_t item, std::uint8_t sub, std::uint16_t index,
                            const std::uint8_t* data, std::size_t length)
{
    const std::uint8_t block[10] = {0xE1,
                                    0,
                                    item,
                                    sub,
                                    static_cast<std::uint8_t>(index >> 8),
                                    static_cast<std::uint8_t>(index),
                                    static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length),
                                    0};
    return scsi_cmd(&handle->connection, block, sizeof block, data, length, nullptr, nullptr);
}

// The table of panel lines (n of them), then its commit.
SANE_Status panasonic_line_table(driver_handle* handle, int lines)
{
    std::uint8_t table[20] = {};
    for (int i = 0; i < lines; ++i) {
        table[2 * i] = lines == 1 ? 0x0D : 0x83;
        table[2 * i + 1] = 0xFF;
    }
    if (const SANE_Status status = panasonic_write(handle, 0xB9, 1, 0, table, sizeof table); status != SANE_STATUS_GOOD)
        return status;
    const std::uint8_t commit[2] = {0x01, 0x00};
    return panasonic_write(handle, 0xBB, 1, 0, commit, sizeof commit);
}

constexpr int kPanelGroups = 10;
constexpr int kPanelJobs = 10;

// Profile j (from 1) of group g (from 1): its name, or "Profile N" once the
// names have run out.
std::string panel_entry(const std::vector<std::string>& names, int number, std::size_t bytes)
{
    const auto index = static_cast<std::size_t>(number - 1);
    return index < names.size() ? cut(names[index], bytes) : format("Profile %d", number);
}

// P = 5: UTF-16 names in ten groups of ten, 64 bytes a slot.
SANE_Status panasonic_text_groups(driver_handle* handle, const std::vector<std::string>& names)
{
    constexpr std::size_t kSlot = 64;
    constexpr std::size_t kGroup = 11 * kSlot;
    std::vector<std::uint8_t> data(4 + kPanelGroups * kGroup, 0);
    for (int g = 1; g <= kPanelGroups; ++g) {
        std::uint8_t* group = data.data() + 4 + static_cast<std::size_t>(g - 1) * kGroup;
        utf8to16(group, format("Group %d", g).c_str(), 0);
        for (int j = 1; j <= kPanelJobs; ++j) {
            const std::string entry = panel_entry(names, 10 * (g - 1) + j, 15);
            utf8to16(group + static_cast<std::size_t>(j) * kSlot, entry.c_str(), 0);
        }
    }
    return panasonic_write(handle, 0xBA, 1, 0, data.data(), data.size());
}

// Bitmap blocks of one size, drawn one after another.
class block_list
{
public:
    block_list(int side, std::size_t blocks) : side(side), bitmap(blocks * static_cast<std::size_t>(side * side), 0) {}

    void text(const std::string& t)
    {
        if (at + static_cast<std::size_t>(side * side) <= bitmap.size())
            at += blitStr(bitmap.data() + at, t.c_str(), side, side);
    }
    void blank() { text(""); }
    std::vector<std::uint8_t>& bytes() { return bitmap; }

private:
    int side;
    std::vector<std::uint8_t> bitmap;
    std::size_t at = 0;
};

// Sends the bitmap in pieces of the given sizes, E1 00 B5 01 00 k for k = 1, 2, ….
SANE_Status send_pieces(driver_handle* handle, const std::vector<std::uint8_t>& bitmap, const std::size_t* sizes,
                        int pieces, std::size_t& sent)
{
    sent = 0;
    for (int k = 1; k <= pieces; ++k) {
        const std::size_t size = sizes[k - 1];
        if (const SANE_Status status = panasonic_write(handle, 0xB5, 1, static_cast<std::uint16_t>(k),
                                                       bitmap.data() + sent, size);
            status != SANE_STATUS_GOOD)
            return status;
        sent += size;
    }
    return SANE_STATUS_GOOD;
}

// P = 3: 273 blocks of 13 × 13.
SANE_Status panasonic_small_bitmaps(driver_handle* handle, const std::vector<std::string>& names)
{
    static const char* const fixed[] = {
        "Scanning", "glass needs", "cleaning.", "", "Scanning", "glass needs", "cleaning.", "", "The rollers", "need",
        "cleaning.", "", "The rollers", "need to be.", "replaced.", "", "Jam error", "", "", "Stuck paper", "error",
        "", "Double feed", "error", "", "Door open", "", "", "System error", "", "", "Scanning...", "", "", "",
        "Cleaning mode", "", "", "", "G:00", kProductName, "", ""};
    static const char* const closing[] = {"UFGJ", "0123456789", "Double feed", "detected...", "[SKIP]/[STOP]", "",
                                          "Dog-ear", "detected...", "[SKIP]/[STOP]", ""};
    block_list blocks(13, 273);
    for (const char* text : fixed)
        blocks.text(text);
    for (int g = 1; g <= kPanelGroups; ++g) {
        blocks.text(format("G:%02d %d-%d", g, 10 * (g - 1) + 1, 10 * g));
        blocks.blank();
        for (int j = 1; j <= kPanelJobs; ++j) {
            blocks.text(format("J:%02d", j));
            blocks.text(panel_entry(names, 10 * (g - 1) + j, 12));
        }
    }
    for (const char* text : closing)
        blocks.text(text);
    static const std::size_t sizes[] = {7267, 18590, 20280};
    std::size_t sent = 0;
    return send_pieces(handle, blocks.bytes(), sizes, 3, sent);
}

// P = 4: 134 blocks of 16 × 16.
SANE_Status panasonic_large_bitmaps(driver_handle* handle, const std::vector<std::string>& names)
{
    static const char* const fixed[] = {
        "Scanning glass", "needs cleaning.", "Scanning glass", "needs cleaning.", "The rollers", "need cleaning.",
        "The rollers need", "to be replaced.", "The ion outlets", "are dirty.", "Jam error", "Stuck paper",
        "Double feed", "Staple detect", "Cover open", "System error", "Scanning...", "G00", kProductName};
    static const char* const closing[] = {"UF0123456789", "Double feed", "[SKIP] / [STOP]", "Dog-ear",
                                          "[SKIP] / [STOP]"};
    block_list blocks(16, 134);
    for (const char* text : fixed)
        blocks.text(text);
    for (int g = 1; g <= kPanelGroups; ++g) {
        blocks.text(cut(format("G%02d %d - %d", g, 10 * (g - 1) + 1, 10 * g), 15));
        for (int j = 1; j <= kPanelJobs; ++j) {
            const int number = 10 * (g - 1) + j;
            const auto index = static_cast<std::size_t>(number - 1);
            const std::string entry = index < names.size() ? format("J%02d ", j) + names[index]
                                                           : format("J%02d Profile %d", j, number);
            blocks.text(cut(entry, 15));
        }
    }
    for (const char* text : closing)
        blocks.text(text);
    static const std::size_t sizes[] = {4864, 14080, 14336};
    std::size_t sent = 0;
    if (const SANE_Status status = send_pieces(handle, blocks.bytes(), sizes, 3, sent); status != SANE_STATUS_GOOD)
        return status;
    return panasonic_write(handle, 0xB0, 1, 0, blocks.bytes().data() + sent, blocks.bytes().size() - sent);
}

// P = 6: one list of ten bitmap entries, numbered from 0.
SANE_Status panasonic_bitmap_list(driver_handle* handle, const std::vector<std::string>& names)
{
    const std::uint8_t select[4] = {0xFF, 0xFF, 0x00, 0x1F};
    if (const SANE_Status status = panasonic_write(handle, 0xB4, 0, 0, select, sizeof select);
        status != SANE_STATUS_GOOD)
        return status;
    block_list blocks(16, 10);
    for (int j = 0; j < kPanelJobs; ++j) {
        const auto index = static_cast<std::size_t>(j);
        blocks.text(index < names.size() ? format("J%02d ", j) + names[index] : format("J%02d Profile %d", j, j));
    }
    if (const SANE_Status status = panasonic_write(handle, 0xB5, 0, 0, blocks.bytes().data(), blocks.bytes().size());
        status != SANE_STATUS_GOOD)
        return status;
    const std::uint8_t show[2] = {0x05, 0x00};
    return panasonic_write(handle, 0x45, 0, 0, show, sizeof show);
}

SANE_Status panasonic_list(driver_handle* handle, const std::vector<std::string>& names)
{
    SANE_Status status = SANE_STATUS_GOOD;
    switch (panel_code(handle->dev->table_row->feature_word3)) {
    case 0:
    case 1: return panasonic_line_table(handle, 1);
    case 3: status = panasonic_small_bitmaps(handle, names); break;
    case 4: status = panasonic_large_bitmaps(handle, names); break;
    case 5: status = panasonic_text_groups(handle, names); break;
    case 6: return panasonic_bitmap_list(handle, names);
    default: break;  // 2 and 7: the line table alone
    }
    return status == SANE_STATUS_GOOD ? panasonic_line_table(handle, 10) : status;
}

// Plain family: the device names its header and slot sizes and the number
// of slots; the header carries the product name, each slot "N:name".
constexpr std::uint8_t kPlainProfileDataType = 0xA6;
constexpr std::uint32_t kPlainMostHeader = 20;
constexpr std::uint32_t kPlainMostSlot = 20;
constexpr std::uint32_t kPlainMostSlots = 100;
constexpr std::uint32_t kPlainLeastSlots = 20;

SANE_Status plain_list(driver_handle* handle, const std::vector<std::string>& names)
{
    std::uint8_t format_answer[12] = {};
    std::size_t length = sizeof format_answer;
    const SANE_Status status = read_data(&handle->connection, kPlainProfileDataType, 0, format_answer, &length);
    if (status != SANE_STATUS_GOOD || length < sizeof format_answer)
        return status;
    const auto word = [&format_answer](int at) {
        return std::uint32_t{format_answer[at]} << 24 | std::uint32_t{format_answer[at + 1]} << 16 |
               std::uint32_t{format_answer[at + 2]} << 8 | format_answer[at + 3];
    };
    const std::uint32_t header = word(0);
    const std::uint32_t slot = word(4);
    const std::uint32_t slots = std::max(word(8), kPlainLeastSlots);
    if (header > kPlainMostHeader || slot > kPlainMostSlot || slots > kPlainMostSlots)
        return SANE_STATUS_GOOD;
    std::vector<std::uint8_t> data(header + slot * slots, 0);
    // The sizes come from the device: the product name and each slot are cut
    // to them, a slot keeping room for its terminator.
    const std::string product(kProductName, std::strlen(kProductName) + 1);
    std::memcpy(data.data(), product.data(), std::min<std::size_t>(product.size(), header));
    const std::size_t count = std::min<std::size_t>(names.size(), slots);
    for (std::size_t k = 0; k < count && slot > 0; ++k) {
        const std::string text = cut(numbered(static_cast<int>(k + 1), names[k]), slot - 1);
        std::memcpy(data.data() + header + slot * k, text.data(), text.size());
    }
    return send_data(&handle->connection, kPlainProfileDataType, 1, data.data(), header + slot * count);
}

}  // namespace

std::vector<std::string> profile_names(const char* list, std::size_t size)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < size && list[at] != '\0') {
        const std::size_t length = strnlen(list + at, size - at);
        names.emplace_back(list + at, length);
        at += length + 1;
    }
    return names;
}

SANE_Status send_profile_list(driver_handle* handle, const std::vector<std::string>& names)
{
    const device_family family = family_of(handle->dev->table_row);
    if (family == FAMILY_CONTROL_REQUEST)
        return control_request_list(handle, names);
    if (family == FAMILY_PLAIN)
        return plain_list(handle, names);
    if (const SANE_Status status = wait_ready(&handle->connection, 1); status != SANE_STATUS_GOOD)
        return status;
    switch (family) {
    case FAMILY_CANON_DR: return canon_dr_list(handle, names);
    case FAMILY_FUJITSU: return fujitsu_list(handle, names);
    default: return panasonic_list(handle, names);
    }
}
