// The scanner's buttons and operator panel: reading button events into the
// text of option "message", sending the user's profile names to the panel
// (as text in the families' dialects, or as pre-drawn bitmaps for panels
// that cannot draw text), and the 8 × 14 panel font those bitmaps are drawn
// with.
//
// Both services talk to the device through scsi_cmd on the handle's
// connection and answer the first failed command's status; they take no
// lock, so a caller keeps them apart from other commands on the handle.

#ifndef ONDREL_SCANNERS_DRIVER_OPERATOR_PANEL_HPP
#define ONDREL_SCANNERS_DRIVER_OPERATOR_PANEL_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the pending button or panel event into the message text
// (handle->val[OPT_MESSAGE], at most kMessageTextLength characters): words
// such as "4:scan", "1:config", "13:ok". 0 with no text when nothing is
// pending or an answer is short; 2 (cancelled) when the panel asked to
// stop, keeping the text built so far; else a failed command's status.
constexpr std::size_t kMessageTextLength = 128;
SANE_Status get_button_status(driver_handle* handle);

// The names of a profile list: NUL-terminated UTF-8 names ended by an
// empty one, read within `size` bytes.
std::vector<std::string> profile_names(const char* list, std::size_t size);

// Sends the profile names to the operator panel in the device family's
// dialect (the Panasonic dialect by the panel code of feature_word3).
SANE_Status send_profile_list(driver_handle* handle, const std::vector<std::string>& names);

// Converts NUL-terminated UTF-8 text into UTF-16 code units, high byte first
// when `byte_order` is 0, else low byte first, without a terminator; answers
// the bytes written (at most twice the text's length). Malformed sequences
// are converted anyway after a message on stderr; a sequence cut short by
// the terminator ends the conversion.
std::size_t utf8to16(std::uint8_t* out, const char* text, int byte_order);

// Draws at most `w` characters of `text` into the bitmap block at `block`
// (w bytes per pixel row, h rows, one character per byte column, bits ORed
// in) and answers w × h, the size of one block, where the next block begins.
std::size_t blitStr(std::uint8_t* block, const char* text, int w, int h);

// The panel font: one byte per pixel row from the top, most significant bit
// leftmost, for the codes 0 to 127 and for eleven further characters by
// code point in ascending order. Made at build time from a console font.
constexpr int kPanelGlyphRows = 14;
constexpr int kPanelFontCodes = 128;
constexpr int kPanelExtraGlyphs = 11;
struct panel_glyph {
    std::uint32_t code_point;
    std::uint8_t rows[kPanelGlyphRows];
};
extern const std::uint8_t panel_font[kPanelFontCodes][kPanelGlyphRows];
extern const panel_glyph panel_extra_glyphs[kPanelExtraGlyphs];

#endif
