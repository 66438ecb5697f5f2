// The driver script's scan functions: preparing a page, building its chains,
// pushing raw data, ending the page with its events, calibration data, and
// the shading and gamma tables.
//
// The page lives in one ScanData guarded by L_mutex. Each side's chain ends
// in an image sink; `filter_chains` holds the current heads. A filter that
// takes both heads (half-line duplex, CCIS) becomes the front head and the
// back chain is reached only through it from then on, so the back head is
// forgotten. The length a head expects, `last_bytes_per_line`, is kept as
// filters are added: the chunker of unsided pushes and the padding of sided
// pushes cut the data into lines of that length.

#include "scanners/scripted/ScanFunctions.hpp"

#include "scanners/filters/Filter.hpp"
#include "scanners/filters/JpegFilters.hpp"
#include "scanners/filters/SensorFilters.hpp"
#include "scanners/scripted/ScriptFilters.hpp"
#include "scanners/scripted/ScriptState.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include "image/Image.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "scripting/LuaWrapper.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using LuaWrapper::BadArgument;
using LuaWrapper::LuaTable;

// Entries per channel. A gamma table holds three such blocks end to end, so entry v of channel c
// lies at c * 256 + v.
constexpr int kGammaEntries = 256;

// Each block counts 0 to 255 again: index 300 holds 300 % 256 = 44, the entry for value 44 in the
// second channel. scanAddGammaFilter compares with this table to find out that there is nothing to
// correct.
std::array<uint32_t, 3 * kGammaEntries> identityGamma()
{
    std::array<uint32_t, 3 * kGammaEntries> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint32_t(i % kGammaEntries);
    return table;
}

// The heads are raw pointers: nothing here deletes a filter. endChains finalizes the heads and
// then forgets them together with the other pointers into the chains. The images are owned apart
// from the chains, by `state` or `owned`, so they outlast them.
struct ScanData {
    // A null front head means that no page is prepared; openPage, scanPushRawDataFinalize and
    // abandonScriptPage go by that.
    filter* filter_chains[2] = {};  // front, back
    bool filter_duplex = false;
    int last_bytes_per_line = 0;
    // Made by the first unsided push and written to directly by the later ones. A filter put in
    // front of it afterwards is not reached by unsided pushes, so a script adds its filters before
    // it pushes.
    filter* filter_chain_in = nullptr;        // the chunker of unsided pushes
    filter_sink_lumiq* filter_sink = nullptr;  // the front sink
    bool streamHead[2] = {};                   // the head takes a byte stream, not lines
    // The back image stays here until the page ends. The front image is here only for a page of
    // internal use; otherwise `state` holds it.
    std::unique_ptr<Image> owned[2];           // images no page event has taken
    std::shared_ptr<ScanState> state;
    bool forInternalUse = false;
    bool discard2nd = false;
    int reportedRows = 0;
    bool dataPushed = false;      // some bytes of the page were pushed
    std::vector<uint8_t> pushed;  // the copy of the data being pushed

    // Kept from page to page.
    std::vector<uint16_t> dark_avg_table, white_avg_table;
    // A channel that a script does not give keeps the table it had on an earlier page.
    std::array<uint32_t, 3 * kGammaEntries> gamma_tables = identityGamma();
};

// Guarded by L_mutex.
ScanData& scan()
{
    static ScanData data;
    return data;
}

// For callers that need a prepared page; the exception tells the script which call was left out.
// Holding the lock is up to the caller.
ScanData& openPage()
{
    ScanData& d = scan();
    if (!d.filter_chains[0])
        throw std::runtime_error("no page is prepared (scanPushRawDataPrepare comes first)");
    return d;
}

// The ScanResult of a page that ended with this status.
int pageResult(int status)
{
    // SANE_STATUS_EOF would fall to the default and count as an error, so scanPushRawDataFinalize
    // turns it into SANE_STATUS_GOOD before it asks here.
    switch (status) {
    case SANE_STATUS_GOOD: return ScanResultOK;
    case SANE_STATUS_CANCELLED: return ScanResultDeviceBusy;
    case SANE_STATUS_JAMMED: return ScanResultPaperJam;
    case SANE_STATUS_COVER_OPEN: return ScanResultCoverOpen;
    default: return ScanResultError;
    }
}

// Null means that the page is handled without events, either because it is for internal use or
// because there is no delegate. It reads forInternalUse, so it has to be asked before forgetPage
// clears that flag.
ScanEventDelegate* eventReceiver(const ScanData& d)
{
    return d.forInternalUse ? nullptr : driverScript().delegate;
}

// The page is counted before the event goes out, so a receiver that looks at the count finds this
// page in it.
void sendPageStarted(ScanEventDelegate& receiver, const std::shared_ptr<ScanState>& state)
{
    ++driverScript().pages_begun;
    receiver.scanPageStarted(state);
}

// Stops at 0, so pages beyond the expected number do not make the count negative.
void countDeliveredPage()
{
    int& expected = driverScript().expected_pages;
    if (expected > 0)
        --expected;
}

// Finalizes both chains (`complete` as the status they get) and forgets the
// heads; the images stay.
void endChains(ScanData& d, int complete)
{
    // After joinSides the back head is null, so the back chain is not finalized from here as well:
    // it belongs to the joined filter, which is the front head.
    for (filter*& head : d.filter_chains) {
        if (head)
            head->finalize(head, complete);
        head = nullptr;
    }
    // The chunker and the sink are parts of the chains just finalized; reportNewRows and the next
    // unsided push would otherwise use them again.
    d.filter_chain_in = nullptr;
    d.filter_sink = nullptr;
    d.streamHead[0] = d.streamHead[1] = false;
}

// Forgets the page, answering what the events still need.
struct EndedPage {
    std::shared_ptr<ScanState> state;
    std::unique_ptr<Image> back;
    ScanEventDelegate* receiver = nullptr;
    bool discardBack = false;
};

// Call endChains first: the heads are not touched here, and the sinks write into the images that
// are let go. Afterwards `d` is ready for the next page, apart from the tables that are kept.
EndedPage forgetPage(ScanData& d)
{
    // The receiver and the discard flag are read here because the lines below reset what they come
    // from. Moving leaves `state` and `owned[1]` null.
    EndedPage ended{std::move(d.state), std::move(d.owned[1]), eventReceiver(d), d.discard2nd};
    // Destroys the front image of an internal page; a pointer to it that was taken before is no
    // longer valid.
    d.owned[0].reset();
    d.forInternalUse = d.discard2nd = d.dataPushed = false;
    d.filter_duplex = false;
    d.reportedRows = 0;
    d.last_bytes_per_line = 0;
    return ended;
}

// Puts what `make` builds at the head of the chains the side selects: that
// side, or without a side both chains when duplex and else the front. A side
// the page does not have adds nothing; answers whether the side was one.
bool addFilter(std::optional<int> side, const std::function<filter*(filter* next)>& make)
{
    // A new filter goes before the present head, so chains are built from the image upwards: the
    // filter added last sees the pushed data first.
    ScanData& d = openPage();
    int first = 0, last = d.filter_duplex ? 1 : 0;
    if (side) {
        // Side 1 of a one-sided page, or of one whose sides were joined, ends here without an
        // error, so a script can name both sides whatever the page is.
        if (*side < 0 || *side > last)
            return false;
        first = last = *side;
    }
    for (int s = first; s <= last; ++s) {
        if (!d.filter_chains[s])
            continue;
        // `make` gets the present head as the next filter. When it answers null, the old head is
        // still in place, so the page can be ended as usual.
        filter* made = make(d.filter_chains[s]);
        if (!made)
            throw std::runtime_error("the filter cannot be made: out of memory");
        // `make` may hand back the head it was given, which means that no filter was needed; the
        // head then keeps its kind, stream or lines.
        if (made != d.filter_chains[s]) {
            d.filter_chains[s] = made;
            d.streamHead[s] = false;
        }
    }
    return true;
}

// `lineLength` is the length that enters the new filter, not the one that leaves it, because the
// new head is what the next push meets. It is left alone when the page lacks the side. There is
// one length for both sides.
void addLineFilter(std::optional<int> side, int lineLength, const std::function<filter*(filter* next)>& make)
{
    if (addFilter(side, make))
        scan().last_bytes_per_line = lineLength;
}

// Takes both heads into one filter, which becomes the front head; later
// filters go to the front only.
void joinSides(ScanData& d, filter* joined, int lineLength)
{
    if (!joined)
        throw std::runtime_error("the filter cannot be made: out of memory");
    // With filter_duplex off, addFilter takes side 1 as missing, and a sided push to the back is
    // refused. The back image itself stays in `owned[1]`, so its page is still delivered at the
    // end.
    d.filter_chains[0] = joined;
    d.filter_chains[1] = nullptr;
    d.streamHead[0] = false;
    d.filter_duplex = false;
    d.last_bytes_per_line = lineLength;
}

// Only the front sink is watched. The back page is announced whole by scanPushRawDataFinalize,
// after the front page is done.
void reportNewRows(ScanData& d)
{
    ScanEventDelegate* receiver = eventReceiver(d);
    if (!receiver || !d.state || !d.filter_sink || d.filter_sink->rows <= d.reportedRows)
        return;
    d.reportedRows = d.filter_sink->rows;
    // Counted in bytes from the top of the image: 12 rows with a stride of 100 make 1200.
    d.state->valid_data = uint32_t(d.reportedRows) * d.state->image->stride();
    receiver->scanPageNewData(d.state);
}

std::unique_ptr<Image> pageImage(int spp, int bps, int resolution, int width, int height)
{
    auto image = std::make_unique<Image>();
    image->spp = uint8_t(spp);
    image->bps = uint8_t(bps);
    image->setResolution(resolution, resolution);
    // A height of 0 is allowed by scanPushRawDataPrepare, for a page whose length is not known
    // yet; the image then starts with one row.
    image->resize(width, std::max(height, 1));
    return image;
}

// ---- the functions ------------------------------------------------------------

void scanPushRawDataPrepare(int resolution, int bits, int width, int height, bool duplex,
                            std::optional<bool> forInternalUse, std::optional<bool> discardBack)
{
    ScriptLock lock;
    // From 24 bits on a pixel has three samples: 24 is 3 x 8 and 48 is 3 x 16, while 16 is one
    // sample of 16. The product is checked below because the division drops a remainder: 25 / 3
    // gives 8, and 8 * 3 is not 25.
    const int spp = bits >= 24 ? 3 : 1;
    const int bps = bits / spp;
    Image probe;
    probe.spp = uint8_t(spp);
    probe.bps = uint8_t(bps);
    if (bits <= 0 || bps * spp != bits || !isPixelFormat(probe))
        throw BadArgument(2, "bits per pixel must be 1, 2, 4, 8, 16, 24 or 48");
    if (resolution <= 0)
        throw BadArgument(1, "the resolution must be positive");
    if (width <= 0)
        throw BadArgument(3, "the width must be positive");
    if (height < 0)
        throw BadArgument(4, "the height must not be negative");
    if (std::string limit = pixelLimitMessage(uint64_t(width), uint64_t(std::max(height, 1))); !limit.empty())
        throw BadArgument(3, limit);

    // The arguments have all been checked by now, so a refused call leaves a page that is still
    // under way as it was.
    ScanData& d = scan();
    if (d.filter_chains[0])
        abandonScriptPage("the driver script began a page before it ended the one before");
    // Images and sinks stay with these local owners until both sides are made. If one fails, the
    // exception frees them and `d` still has no page.
    std::unique_ptr<Image> images[2];
    std::unique_ptr<filter_sink_lumiq> sinks[2];
    for (int side = 0; side < (duplex ? 2 : 1); ++side) {
        images[side] = pageImage(spp, bps, resolution, width, height);
        sinks[side].reset(filter_sink_lumiq_init(images[side].get()));
        if (!sinks[side])
            throw std::runtime_error("the page cannot be prepared: out of memory");
    }
    d.forInternalUse = forInternalUse.value_or(false);
    d.discard2nd = discardBack.value_or(false);
    d.filter_duplex = duplex;
    // Until a filter says otherwise, an unsided line of a duplex page holds a row of each side: a
    // stride of 100 gives 200.
    d.last_bytes_per_line = int(images[0]->stride()) * (duplex ? 2 : 1);
    d.filter_sink = sinks[0].get();
    d.filter_chains[0] = sinks[0].release();
    d.filter_chains[1] = sinks[1].release();
    d.owned[1] = std::move(images[1]);
    // Without a `state` no event can be sent, neither the start here nor the rows and the end
    // later, and the page is not counted.
    if (d.forInternalUse) {
        d.owned[0] = std::move(images[0]);
        return;
    }
    d.state = std::make_shared<ScanState>();
    d.state->image = std::move(images[0]);
    if (ScanEventDelegate* receiver = eventReceiver(d))
        sendPageStarted(*receiver, d.state);
}

void scanPushRawData(std::string_view data, std::optional<bool> side)
{
    ScriptLock lock;
    ScanData& d = openPage();
    // Filters take the length as an int, and a sided push may still grow when its last line is
    // filled up; the half leaves room for that.
    if (data.size() > size_t(INT_MAX / 2))
        throw BadArgument(1, "too much data for one push");
    d.pushed.assign(data.begin(), data.end());
    d.dataPushed = d.dataPushed || !data.empty();
    if (!side) {
        // The chunker is built with the line length known at this moment, which is that of the
        // filter added last. As it takes bytes in any portions, unsided pushes need not end at a
        // line's end.
        if (!d.filter_chain_in) {
            filter* chunker = filter_chunker_init(d.filter_chains[0], d.last_bytes_per_line, true, false);
            if (!chunker)
                throw std::runtime_error("the page cannot take data: out of memory");
            d.filter_chains[0] = d.filter_chain_in = chunker;
            d.streamHead[0] = true;
        }
        d.filter_chain_in->write(d.filter_chain_in, d.pushed.data(), int(d.pushed.size()));
    } else {
        const int s = *side ? 1 : 0;
        filter* head = d.filter_chains[s];
        // There is no back head on a one-sided page, nor once a filter has joined the sides.
        if (!head)
            throw BadArgument(2, "the page has no back side");
        const int line = d.last_bytes_per_line;
        // A JPEG decoder or the chunker takes the bytes as they come; zeros added to their stream
        // would be taken for data.
        if (d.streamHead[s] || line <= 0) {
            head->write(head, d.pushed.data(), int(d.pushed.size()));
        } else {
            // Whole lines only: a short last line is completed with zeros.
            d.pushed.resize((d.pushed.size() + size_t(line) - 1) / size_t(line) * size_t(line), 0);
            // With lines of 100 bytes, a push of 250 was filled up to 300 and goes out as three
            // writes. Nothing is carried over to the next push, so each sided push has to begin at
            // the start of a line.
            for (size_t at = 0; at < d.pushed.size(); at += size_t(line))
                head->write(head, d.pushed.data() + at, line);
        }
    }
    reportNewRows(d);
}

void scanPushRawDataFinalize(int status, std::optional<int> lines)
{
    ScriptLock lock;
    ScanData& d = scan();
    // Ending a page twice, or one that abandonScriptPage has already ended, does nothing.
    if (!d.filter_chains[0])
        return;
    if (status == SANE_STATUS_EOF)
        status = SANE_STATUS_GOOD;
    // Has to be read before endChains, which clears filter_chain_in.
    const bool dataCame = d.filter_chain_in || d.dataPushed;
    // The last rows may come only now (a JPEG page is decoded to its end at
    // finalize); the sink then cuts the image to the rows it received.
    endChains(d, status == SANE_STATUS_GOOD ? 1 : 0);
    // A plain pointer, as the owner differs: `state`, or `owned[0]` for an internal page. It is
    // fetched after endChains so that the row count is the final one.
    Image* front = d.state ? d.state->image.get() : d.owned[0].get();
    // Data came, but not one line of it (a JPEG that does not decode, say):
    // no page, however the script ends it.
    std::string reason;
    // A page that got no data at all is not an error here; it ends with the status the script
    // gave.
    if (dataCame && status == SANE_STATUS_GOOD && front->h == 0) {
        status = SANE_STATUS_IO_ERROR;
        reason = "the page's data made not one line of it";
    } else if (status == SANE_STATUS_CANCELLED) {
        reason = "cancelled";
    } else if (status != SANE_STATUS_GOOD) {
        reason = std::string("the driver script ended the page: ") + sane_status_text(SANE_Status(status));
    }
    const int result = pageResult(status);
    // This only shortens. With 1000 rows received, 800 cuts the image to 800 and 1200 leaves it at
    // 1000; 0 or no number changes nothing. It comes before valid_data is worked out, so that
    // matches the cut image.
    if (lines && *lines > 0) {
        for (Image* image : {front, d.owned[1].get()}) {
            if (image && image->h > *lines)
                image->resize(image->w, *lines);
        }
    }
    // The page is forgotten before its events go out, so a receiver meets a ScanData without a
    // page. `ended` keeps what the events need.
    EndedPage ended = forgetPage(d);
    // Internal pages leave here, and they must: their front image went with forgetPage, so `front`
    // may not be used below. For the others `ended.state` keeps it alive.
    if (!ended.receiver || !ended.state)
        return;
    // Despite its name the field holds the ScanResult of the page, ScanResultOK for a good one.
    ended.state->cancelled = result;
    ended.state->reason = reason;
    ended.state->stopped = status == SANE_STATUS_CANCELLED;
    ended.state->valid_data = uint32_t(front->h) * front->stride();
    ended.receiver->scanPageDone(ended.state);
    countDeliveredPage();
    // The back image of a failed, cancelled or discarded back page is freed along with `ended`,
    // and its page is neither announced nor counted.
    if (!ended.back || status != SANE_STATUS_GOOD || ended.discardBack)
        return;
    // The back page gets its start, data and end in one go, as its image is complete. valid_data
    // is taken before the image is moved into the state, which leaves `ended.back` null.
    auto back = std::make_shared<ScanState>();
    back->cancelled = result;
    back->valid_data = uint32_t(ended.back->h) * ended.back->stride();
    back->image = std::move(ended.back);
    sendPageStarted(*ended.receiver, back);
    ended.receiver->scanPageNewData(back);
    ended.receiver->scanPageDone(back);
    countDeliveredPage();
}

// Gives the script `true` and the list of numbers, or just `false`; the return value tells Lua how
// many results were pushed. The numbers are copied out first, so the lock is released before the
// Lua table is built.
int loadCalibrationData(lua_State* L, const std::string& key)
{
    std::vector<int64_t> values;
    {
        ScriptLock lock;
        std::optional<platform::PlistArray> stored = platform::UserDefaults::standard().arrayForKey(key);
        for (size_t i = 0; stored && i < stored->size(); ++i) {
            std::optional<int64_t> value = (*stored)[i].asInteger();
            // One entry that is no integer spoils the whole array: reset() ends the loop through
            // its `stored` test, and the script gets `false`. An empty array is a valid one and
            // gives an empty list.
            if (!value)
                stored.reset();
            else
                values.push_back(*value);
        }
        if (!stored) {
            lua_pushboolean(L, 0);
            return 1;
        }
    }
    lua_pushboolean(L, 1);
    lua_createtable(L, int(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(L, lua_Number(values[i]));
        lua_rawseti(L, -2, int(i + 1));
    }
    return 2;
}

// Goes onto the front chain only, also on a duplex page.
void scanAddCalibrationFilter(int lineLength, const std::string& key)
{
    ScriptLock lock;
    addLineFilter(0, lineLength, [&](filter* next) { return filter_calibration_init(next, lineLength, key); });
}

// Entry `index` (from 1) of the table as a 16-bit value; 0 when missing.
uint16_t tableValue(const LuaTable& table, int index)
{
    const int value = table.getD<int>(index);
    // Clamped, since a plain cast would wrap: 70000 becomes 65535 rather than 4464, and -5 becomes
    // 0.
    return uint16_t(std::clamp(value, 0, 0xFFFF));
}

void scanAddShadingFilter(int lineLength, int divisor, int multiplier, int depth, std::optional<LuaTable> table)
{
    ScriptLock lock;
    if (depth != 8 && depth != 16)
        throw BadArgument(4, "the depth must be 8 or 16");
    ScanData& d = openPage();
    // `lineLength` is in bytes, so 5000 bytes are 5000 samples at depth 8 and 2500 at depth 16.
    const int samples = std::max(lineLength, 0) / (depth / 8);
    // Emptied first, so that a call without a usable table does not shade with the values of an
    // earlier page.
    d.dark_avg_table.clear();
    d.white_avg_table.clear();
    if (table && !table->empty()) {
        table->push(table->state());
        const size_t entries = lua_objlen(table->state(), -1);
        lua_pop(table->state(), 1);
        // The table alternates dark and white, two entries a sample: entries 1 and 2 are for
        // sample 0, 3 and 4 for sample 1. One too short for the line is left out as a whole, and
        // the filter gets null for both.
        if (entries / 2 >= size_t(samples)) {
            d.dark_avg_table.resize(size_t(samples));
            d.white_avg_table.resize(size_t(samples));
            for (int i = 0; i < samples; ++i) {
                d.dark_avg_table[size_t(i)] = tableValue(*table, 2 * i + 1);
                d.white_avg_table[size_t(i)] = tableValue(*table, 2 * i + 2);
            }
        }
    }
    // These point into ScanData, which lives as long as the program; both sides' filters are given
    // the same tables. The next call refills the vectors.
    const uint16_t* black = d.dark_avg_table.empty() ? nullptr : d.dark_avg_table.data();
    const uint16_t* white = d.white_avg_table.empty() ? nullptr : d.white_avg_table.data();
    addLineFilter(std::nullopt, lineLength, [&](filter* next) {
        return filter_soft_shade_init(next, lineLength, unsigned(divisor), multiplier, depth, black, white);
    });
}

void scanAddGammaFilter(int lineLength, int depth, std::optional<LuaTable> red, std::optional<LuaTable> green,
                        std::optional<LuaTable> blue)
{
    ScriptLock lock;
    ScanData& d = openPage();
    bool given = false;
    int place = 0;
    // `place` moves on past a channel that was not given, so blue lands at 512 to 767 even when it
    // comes alone.
    for (const std::optional<LuaTable>* table : {&red, &green, &blue}) {
        if (*table) {
            given = true;
            for (int i = 0; i < kGammaEntries; ++i)
                d.gamma_tables[size_t(place * kGammaEntries + i)] = uint32_t((*table)->getD<int>(i + 1));
        }
        ++place;
    }
    // Kept tables alone do not bring the filter back: a page needs at least one table of its own.
    // When the three together change nothing, the filter is spared and the expected line length
    // stays as it was.
    if (!given || d.gamma_tables == identityGamma())
        return;
    addLineFilter(std::nullopt, lineLength, [&](filter* next) {
        return filter_soft_gamma_init(next, lineLength, depth, d.gamma_tables.data());
    });
}

void scanAddEndianessFilter(int lineLength, int dataByteOrder, std::optional<int> side)
{
    ScriptLock lock;
    addLineFilter(side, lineLength, [&](filter* next) { return filter_endianess_init(next, lineLength, dataByteOrder); });
}

void scanAddLinePackFilter(int lineLength, int depth, std::optional<int> side)
{
    ScriptLock lock;
    addLineFilter(side, lineLength, [&](filter* next) { return filter_line_pack_init(next, lineLength, depth); });
}

void scanAddMirrorFilter(int lineLength, int mode, std::optional<int> side)
{
    ScriptLock lock;
    // A script's mode other than 0 reverses bytes, as it always did.
    const int filterMode = mode == 0 ? 0 : 1;
    addLineFilter(side, lineLength, [&](filter* next) { return filter_mirror_init(next, lineLength, filterMode); });
}

void scanAddGrayFilter(int lineLength, std::optional<int> side)
{
    ScriptLock lock;
    addLineFilter(side, lineLength, [&](filter* next) { return filter_gray_init(next, lineLength); });
}

void scanAddDitherFilter(int pixels, std::optional<int> side)
{
    ScriptLock lock;
    // The pixel count serves as the line length in bytes, so the filter is fed one byte per pixel.
    // The same holds for the threshold filter.
    addLineFilter(side, pixels, [&](filter* next) { return filter_dither_init(next, pixels); });
}

void scanAddThresholdFilter(int pixels, std::optional<int> side)
{
    ScriptLock lock;
    addLineFilter(side, pixels, [&](filter* next) { return filter_threshold_init(next, pixels); });
}

void scanAddScaleFilter(int inputLength, int outputLength, int bitsPerPixel, int inputLines, int outputLines,
                        std::optional<int> side)
{
    ScriptLock lock;
    addLineFilter(side, inputLength, [&](filter* next) {
        return filter_soft_scale_init(next, inputLength, outputLength, bitsPerPixel, inputLines, outputLines);
    });
}

void scanAddLineCropFilter(int offset, int length, std::optional<int> side)
{
    ScriptLock lock;
    // The sum is tested by subtraction because offset + length could itself overflow an int.
    if (offset < 0 || length < 0 || offset > INT_MAX - length)
        throw BadArgument(offset < 0 ? 1 : 2, "the crop must lie within a line");
    // The crop reads up to offset + length: lines cut for it must reach that far.
    addLineFilter(side, offset + length, [&](filter* next) { return filter_line_crop_init(next, offset, length); });
}

void scanAddLinesInRangeFilter(int first, int last, std::optional<int> side)
{
    ScriptLock lock;
    // Whole lines are left out and their length does not change, so last_bytes_per_line is kept;
    // the two drop filters work the same way.
    addFilter(side, [&](filter* next) { return filter_lines_in_range_init(next, first, last); });
}

void scanAddDropTopFilter(int lines, std::optional<int> side)
{
    ScriptLock lock;
    addFilter(side, [&](filter* next) { return filter_drop_top_init(next, lines); });
}

void scanAddDropBottomFilter(int lines, std::optional<int> side)
{
    ScriptLock lock;
    // The length that the filter added just before expects, which is what has to come out of this
    // one.
    const int lineLength = openPage().last_bytes_per_line;
    addFilter(side, [&](filter* next) { return filter_drop_bottom_init(next, lines, lineLength); });
}

void scanAddJpegFilter()
{
    ScriptLock lock;
    ScanData& d = openPage();
    // Pushes now bring compressed bytes, so this length describes the decoded lines that the next
    // filter expects.
    const int lineLength = d.last_bytes_per_line;
    addFilter(std::nullopt, [&](filter* next) { return filter_jpeg_init(next, lineLength); });
    // Set after addFilter, which marks a new head as one that takes lines.
    d.streamHead[0] = true;
    d.streamHead[1] = d.filter_chains[1] != nullptr;
}

void scanAddExchangeDuplexFilter()
{
    ScriptLock lock;
    ScanData& d = openPage();
    if (!d.filter_duplex)
        return;
    // Only the heads change places. The chains keep their filters and images, so data pushed to
    // the front now ends in the back image, and filter_sink still watches the front one. Filters
    // added later follow the new order.
    std::swap(d.filter_chains[0], d.filter_chains[1]);
    std::swap(d.streamHead[0], d.streamHead[1]);
}

void scanAddHalfLineDuplexFilter(int lineLength, std::optional<int> depth, std::optional<bool> swap0,
                                 std::optional<bool> swap1, std::optional<bool> swap2, std::optional<bool> planar)
{
    ScriptLock lock;
    ScanData& d = openPage();
    joinSides(d,
              filter_half_line_duplex_init(d.filter_chains[0], d.filter_chains[1], lineLength, depth.value_or(8),
                                           swap0.value_or(false), swap1.value_or(false), swap2.value_or(false),
                                           planar.value_or(false)),
              lineLength);
}

// The three-segment CIS's sensor: pixels of one segment by resolution.
int cisSegmentPixels(int resolution)
{
    // Any resolution other than 300 gets the larger count, not just 600.
    return resolution == 300 ? 936 : 1872;
}

void scanAddCCisPackFilter(int outputLength, bool colour, int resolution, bool sixteenBit, bool mirrorFront,
                           bool mirrorBack)
{
    ScriptLock lock;
    ScanData& d = openPage();
    // Read before joinSides, which turns the flag off.
    const bool duplex = d.filter_duplex;
    // The raw line the filter reads: a block per channel of a group per sensor
    // pixel, each group the samples of the three segments of every side.
    const int inputLength =
        (colour ? 3 : 1) * cisSegmentPixels(resolution) * (duplex ? 2 : 1) * 3 * (sixteenBit ? 2 : 1);
    joinSides(d,
              filter_ccis_pack_init(d.filter_chains[0], duplex ? d.filter_chains[1] : nullptr, outputLength, colour,
                                    resolution, duplex, sixteenBit, mirrorFront, mirrorBack),
              inputLength);
}

}  // namespace

void registerScanFunctions(lua_State* L)
{
    using namespace LuaWrapper;
    ExportToLua<FunctionWrapper_0_7<&scanPushRawDataPrepare>>(L, "_G", "scanPushRawDataPrepare");
    ExportToLua<FunctionWrapper_0_2<&scanPushRawData>>(L, "_G", "scanPushRawData");
    ExportToLua<FunctionWrapper_0_2<&scanPushRawDataFinalize>>(L, "_G", "scanPushRawDataFinalize");
    // The one function here that pushes its results itself, one or two of them, which is why it
    // takes the lua_State and has a different wrapper.
    ExportToLua<FunctionWrapper_N_1<&loadCalibrationData>>(L, "_G", "loadCalibrationData");
    ExportToLua<FunctionWrapper_0_2<&scanAddCalibrationFilter>>(L, "_G", "scanAddCalibrationFilter");
    ExportToLua<FunctionWrapper_0_5<&scanAddShadingFilter>>(L, "_G", "scanAddShadingFilter");
    ExportToLua<FunctionWrapper_0_5<&scanAddGammaFilter>>(L, "_G", "scanAddGammaFilter");
    ExportToLua<FunctionWrapper_0_3<&scanAddEndianessFilter>>(L, "_G", "scanAddEndianessFilter");
    ExportToLua<FunctionWrapper_0_3<&scanAddLinePackFilter>>(L, "_G", "scanAddLinePackFilter");
    ExportToLua<FunctionWrapper_0_3<&scanAddMirrorFilter>>(L, "_G", "scanAddMirrorFilter");
    ExportToLua<FunctionWrapper_0_2<&scanAddGrayFilter>>(L, "_G", "scanAddGrayFilter");
    ExportToLua<FunctionWrapper_0_2<&scanAddDitherFilter>>(L, "_G", "scanAddDitherFilter");
    ExportToLua<FunctionWrapper_0_2<&scanAddThresholdFilter>>(L, "_G", "scanAddThresholdFilter");
    ExportToLua<FunctionWrapper_0_6<&scanAddScaleFilter>>(L, "_G", "scanAddScaleFilter");
    ExportToLua<FunctionWrapper_0_3<&scanAddLineCropFilter>>(L, "_G", "scanAddLineCropFilter");
    ExportToLua<FunctionWrapper_0_3<&scanAddLinesInRangeFilter>>(L, "_G", "scanAddLinesInRangeFilter");
    ExportToLua<FunctionWrapper_0_2<&scanAddDropTopFilter>>(L, "_G", "scanAddDropTopFilter");
    ExportToLua<FunctionWrapper_0_2<&scanAddDropBottomFilter>>(L, "_G", "scanAddDropBottomFilter");
    ExportToLua<FunctionWrapper_0_0<&scanAddJpegFilter>>(L, "_G", "scanAddJpegFilter");
    ExportToLua<FunctionWrapper_0_0<&scanAddExchangeDuplexFilter>>(L, "_G", "scanAddExchangeDuplexFilter");
    ExportToLua<FunctionWrapper_0_6<&scanAddHalfLineDuplexFilter>>(L, "_G", "scanAddHalfLineDuplexFilter");
    ExportToLua<FunctionWrapper_0_6<&scanAddCCisPackFilter>>(L, "_G", "scanAddCCisPackFilter");
}

// Takes no lock, so the caller has to hold it, as scanPushRawDataPrepare does. Without a page it
// does nothing.
void abandonScriptPage(const std::string& why)
{
    ScanData& d = scan();
    if (!d.filter_chains[0])
        return;
    endChains(d, 0);
    EndedPage ended = forgetPage(d);
    if (!ended.receiver || !ended.state)
        return;
    // The receiver gets the rows that arrived, marked as failed. No back page follows, and
    // expected_pages is not lowered, as the page does not count as delivered.
    ended.state->cancelled = ScanResultError;
    ended.state->reason = why;
    ended.state->valid_data = uint32_t(ended.state->image->h) * ended.state->image->stride();
    ended.receiver->scanPageDone(ended.state);
}
