// TestSource: a TWAIN data source for the tests, serving the PNM pages of a
// folder as memory transfers.
//
// Configuration, read when the source is opened:
// - ONDREL_TEST_SOURCE_PAGES: the folder; its .pbm, .pgm, .ppm and .pnm files
//   (binary P4, P5, P6; maxval 255 or 65535) are the pages, in name order.
// - ONDREL_TEST_SOURCE_LOG: a file that gets one line per capability or
//   layout the application sets and per control step ("entrypoint" when the
//   manager gave its entry before opening, "open", "enable 1",
//   "set 0x1118 400", "layout 1 0 0 0", "reset", "disable", "close").
// - ONDREL_TEST_SOURCE_QUIRKS, comma-separated:
//   xresolution=range|enumeration|array|onevalue|short-enumeration|bad-index
//       the container ICAP_XRESOLUTION answers: range 50..600 step 1 current
//       300 default 200; enumeration {75, 150, 300, 600} current index 2,
//       default 1; array of the same; one value 300 (TW_FIX32 items
//       throughout); the enumeration with TWTY_UINT16 items; the enumeration
//       with current index 9, beyond its items;
//   brightness=onevalue  ICAP_BRIGHTNESS and ICAP_CONTRAST answer a one-value
//       0 instead of the range -1000..1000;
//   bitdepth=range  ICAP_BITDEPTH answers the range 8..16 while the pixel
//       type is RGB (else a one-value: 1 for lineart, 8 otherwise);
//   feeder, feeder-fixed (a feeder that cannot be switched off), duplex=N
//       (CAP_DUPLEX answers N and CAP_DUPLEXENABLED is served),
//       lengthdetection, feederloaded=N (CAP_FEEDERLOADED's value, else 1);
//   pad=N  every row sent N bytes longer than its pixels;
//   unknown-length  ImageLength -1;
//   vanilla  ICAP_PIXELFLAVOR answers TWPF_VANILLA for the first page and an
//       unknown flavour (2) after it, and every sample is sent inverted;
//   empty-chunk  the first chunk of every page carries no bytes;
//   norows@K  page K (from 1) ends at its first chunk, which carries no rows;
//   overcount  every chunk claims more bytes written than the buffer offered;
//   cancel@K, failure@K  the second chunk of page K (from 1) answers
//       TWRC_CANCEL or TWRC_FAILURE instead of data;
//   huge@K  page K's image info announces 100000 x 100000 pixels;
//   pending-unknown  MSG_ENDXFER answers Count 0xFFFF while pages remain;
//   endxfer-failure@K  MSG_ENDXFER after page K (from 1) fails with
//       TWCC_SEQERROR and leaves the source in state 7;
//   close-request  after the last page the source sends MSG_CLOSEDSREQ, as a
//       source whose dialog stays up does when the user closes it.
//
// The source announces itself in MSG_XFERREADY from a thread of its own. Its
// product name is its bundle's name ("TestSource" for TestSource.ds), so a
// copy of the module in "Ondrel Bridge.ds" announces that name. Pixel data is
// TWPF_CHOCOLATE (0 is black; in lineart a set bit is white), 16-bit samples
// in the machine's byte order.

#include "scanners/twain/TWAINHandler.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One page held in memory, with rows following each other without gaps.
struct Page {
    int width = 0, height = 0, samples = 1, bits = 8;
    std::vector<TW_UINT8> rows;  // packed rows in the source's own form (chocolate)
    // Rounds up to whole bytes: 9 lineart pixels take 2 bytes, 9 pixels of 16-bit colour take 54.
    std::size_t rowBytes() const { return (std::size_t(width) * samples * bits + 7) / 8; }
};

// Reads one binary PNM file and converts it to the source's own pixel form; a bad header or too
// little data gives nullopt.
std::optional<Page> readPnm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Gives the next word of the header. A word that starts with # drops the rest of its line and
    // the search goes on. At the end of the file the result converts to 0 through atoi, which the
    // check on the dimensions rejects.
    auto token = [&in]() {
        std::string word;
        while (in >> word && word[0] == '#') {
            std::string rest;
            std::getline(in, rest);
        }
        return word;
    };
    const std::string magic = token();
    Page page;
    page.width = std::atoi(token().c_str());
    page.height = std::atoi(token().c_str());
    // Stays 1 for P4, whose header has no maxval.
    int maxval = 1;
    if (magic != "P4")
        maxval = std::atoi(token().c_str());
    // Exactly one whitespace byte separates header and pixels. Skipping whitespace in general
    // would swallow pixel bytes that happen to look like blanks.
    in.get();
    // Checked before the rows are allocated, so that zero or negative dimensions never reach the
    // size calculation.
    if ((magic != "P4" && magic != "P5" && magic != "P6") || page.width <= 0 || page.height <= 0 ||
        (magic != "P4" && maxval != 255 && maxval != 65535))
        return std::nullopt;
    page.samples = magic == "P6" ? 3 : 1;
    page.bits = magic == "P4" ? 1 : maxval == 255 ? 8 : 16;
    page.rows.resize(page.rowBytes() * std::size_t(page.height));
    if (!in.read(reinterpret_cast<char*>(page.rows.data()), std::streamsize(page.rows.size())))
        return std::nullopt;
    if (page.bits == 1) {
        for (TW_UINT8& byte : page.rows)
            byte = TW_UINT8(~byte);  // a set PBM bit is black
    } else if (page.bits == 16) {
        // Two bytes make one sample, so the size is even and i moves from sample to sample. The
        // swap gives the order of a little-endian machine.
        for (std::size_t i = 0; i + 1 < page.rows.size(); i += 2)
            std::swap(page.rows[i], page.rows[i + 1]);  // PNM is big-endian
    }
    return page;
}

// The parsed quirk list. A quirk without a value is stored with an empty string, so has() tells it
// from one that is absent while value() gives the same empty string for both.
struct Quirks {
    std::map<std::string, std::string> values;
    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string value(const std::string& name) const { return has(name) ? values.at(name) : std::string(); }
    // The fallback is for an absent quirk only: feederloaded left out gives 1 at its caller,
    // whereas a bare "duplex" converts its empty value to 0.
    int number(const std::string& name, int otherwise) const
    {
        return has(name) ? std::atoi(values.at(name).c_str()) : otherwise;
    }
};

// Reads the variable anew on each call; unset counts as an empty list.
Quirks readQuirks()
{
    Quirks quirks;
    std::stringstream list(std::getenv("ONDREL_TEST_SOURCE_QUIRKS") ? std::getenv("ONDREL_TEST_SOURCE_QUIRKS") : "");
    std::string item;
    while (std::getline(list, item, ',')) {
        // Both = and @ separate name from value: "pad=3" gives pad and "3", "cancel@2" gives
        // cancel and "2". Without a separator the whole item is the name. A repeated name keeps
        // its last value, so a quirk can apply to one page number at most.
        const std::size_t split = item.find_first_of("=@");
        quirks.values[item.substr(0, split)] = split == std::string::npos ? std::string() : item.substr(split + 1);
    }
    return quirks;
}

TW_FIX32 fix(double value)
{
    return realToFix32(value);
}

// The source as a TWAIN state machine: 3 closed, 4 open, 5 enabled, 6 ready to transfer, 7 in a
// transfer. Operations come in through entry, which hands them to control or image, and those
// refuse what does not fit the state. Opening and closing move between 3 and 4; enabling goes to 6
// with pages or to 5 without; the first chunk leads to 7; ending a transfer goes back to 6 or,
// after the last page, to 5, from where the source can be disabled.
class Source
{
public:
    TW_UINT16 entry(TW_IDENTITY* origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);

private:
    TW_UINT16 control(TW_IDENTITY* origin, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);
    TW_UINT16 image(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);
    TW_UINT16 capability(TW_UINT16 MSG, TW_CAPABILITY& cap);
    TW_UINT16 setCapability(TW_CAPABILITY& cap);
    TW_UINT16 transfer(TW_IMAGEMEMXFER& xfer);
    TW_UINT16 endTransfer(TW_PENDINGXFERS& pending);
    // Keeps the condition for the DAT_STATUS request that normally follows, and returns the
    // failure code so that callers can fail in one statement.
    TW_UINT16 fail(TW_UINT16 condition)
    {
        this->condition = condition;
        return TWRC_FAILURE;
    }
    void open();
    void log(const std::string& line);
    // Sends `message` to the application from a thread of the source's own.
    void notify(TW_UINT16 message);
    // Needed before notifier is assigned again, because assigning to a thread that is still
    // joinable ends the process. It must not run on the notifier thread, which cannot join itself.
    void joinNotifier()
    {
        if (notifier.joinable())
            notifier.join();
    }
    std::string name() const;

    TW_IDENTITY identity{};
    // Copied when the source is enabled; notify sends its messages to this identity.
    TW_IDENTITY application{};
    // Zero until the manager hands over its entry; notify then uses the DSM_Entry this module is
    // linked with.
    TW_ENTRYPOINT manager{};
    std::thread notifier;
    // The TWAIN state, from 3 to 7.
    int state = 3;
    TW_UINT16 condition = TWCC_SUCCESS;
    Quirks quirks;
    std::vector<Page> pages;
    std::size_t page = 0;  // the page being sent
    std::size_t rowsSent = 0;
    int chunk = 0;  // chunks of the current page so far
    std::string logPath;
    // Settings the application made.
    TW_UINT16 pixelType = TWPT_RGB;
    // Reported in the image info only: pages are not rescaled, and ICAP_XRESOLUTION's answer does
    // not follow it. open() leaves these settings as they are, so they carry over to a later
    // session while the module stays loaded.
    double resolution = 300;
    bool feederEnabled = true;
    bool duplexEnabled = false;
    // Handed back to the application as it was set; pages are not cropped to it.
    TW_IMAGELAYOUT layout{{fix(0), fix(0), fix(8.5), fix(11)}, 0, 0, 0};
};

// Finds the bundle through the path of the loaded module. From "Ondrel
// Bridge.ds/Contents/MacOS/TestSource" three steps up lead to the bundle, whose stem is "Ondrel
// Bridge". A module outside a .ds folder falls back to "TestSource".
std::string Source::name() const
{
    // Our own module: ".../<Name>.ds/Contents/MacOS/<module>".
    static const int anchor = 0;
    // The address of a static object in this module makes dladdr report this module's file and not
    // the host program's.
    Dl_info self{};
    if (dladdr(&anchor, &self) == 0 || !self.dli_fname)
        return "TestSource";
    const fs::path bundle = fs::path(self.dli_fname).parent_path().parent_path().parent_path();
    return bundle.extension() == ".ds" ? bundle.stem().string() : "TestSource";
}

void Source::log(const std::string& line)
{
    if (logPath.empty())
        return;
    // Opened and closed for one line at a time, so a test reading the file finds the line as soon
    // as the step is over.
    std::ofstream out(logPath, std::ios::app);
    out << line << '\n';
}

void Source::notify(TW_UINT16 message)
{
    // At most one notification runs at a time: a new one waits for the previous callback to
    // return.
    joinNotifier();
    // On a thread of its own, the callback does not hold up the operation that caused it;
    // MSG_ENABLEDS can return while the application handles the message.
    notifier = std::thread([this, message] {
        TW_CALLBACK callback{nullptr, 0, message};
        DSMENTRYPROC entry = manager.DSM_Entry ? manager.DSM_Entry : DSM_Entry;
        // Copies on the thread's stack, so both records stay valid until the manager's call
        // returns.
        TW_IDENTITY self = identity;
        TW_IDENTITY to = application;
        entry(&self, &to, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &callback);
    });
}

// Loads the configuration from the environment as it is now, so a source opened again picks up the
// settings of the current test.
void Source::open()
{
    quirks = readQuirks();
    pages.clear();
    const char* logFile = std::getenv("ONDREL_TEST_SOURCE_LOG");
    logPath = logFile ? logFile : "";
    std::vector<std::string> files;
    std::error_code error;
    if (const char* folder = std::getenv("ONDREL_TEST_SOURCE_PAGES")) {
        // The error_code forms make a missing or unreadable folder end the loop with no pages
        // instead of throwing.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string extension = it->path().extension().string();
            if (extension == ".pbm" || extension == ".pgm" || extension == ".ppm" || extension == ".pnm")
                files.push_back(it->path().string());
        }
    }
    // Directory order is unspecified. Names compare as text, so page-10 comes before page-2.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        // A rejected file is left out altogether, so the page numbers in quirks count the pages
        // served, not the files.
        if (std::optional<Page> read = readPnm(file))
            pages.push_back(std::move(*read));
        else
            std::fprintf(stderr, "TestSource: %s: not a page it can serve\n", file.c_str());
    }
    if (quirks.has("vanilla")) {
        // Complementing the bytes inverts the samples at any of the three depths: 8-bit 0x10
        // becomes 0xEF, and a 16-bit sample v becomes 65535 - v.
        for (Page& each : pages) {
            for (TW_UINT8& byte : each.rows)
                byte = TW_UINT8(~byte);
        }
    }
    page = rowsSent = 0;
    chunk = 0;
    // Logged here because the entry arrives before opening, when the log's path has not been read
    // yet.
    if (manager.DSM_Entry)
        log("entrypoint");
    log("open");
}

TW_UINT16 Source::entry(TW_IDENTITY* origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    // Handled before the reset below, which would wipe the condition being asked for. Reading it
    // also clears it, so a second request reports success.
    if (DG == DG_CONTROL && DAT == DAT_STATUS) {
        auto* status = static_cast<TW_STATUS*>(data);
        *status = TW_STATUS{condition, 0};
        condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    // Clears what an earlier failure left, so the condition belongs to the latest operation.
    condition = TWCC_SUCCESS;
    if (DG == DG_CONTROL)
        return control(origin, DAT, MSG, data);
    if (DG == DG_IMAGE)
        return image(DAT, MSG, data);
    return fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Source::control(TW_IDENTITY* origin, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    switch (DAT) {
    case DAT_IDENTITY: {
        auto* record = static_cast<TW_IDENTITY*>(data);
        // MSG_GET is answered in any state, so the source can be identified without being opened.
        // Both messages return the same record; opening loads the configuration first.
        if (MSG == MSG_GET || MSG == MSG_OPENDS) {
            if (MSG == MSG_OPENDS) {
                if (state != 3)
                    return fail(TWCC_SEQERROR);
                open();
                state = 4;
            }
            // The manager assigns the Id, so it is saved before the record is overwritten with the
            // source's own identity.
            const TW_UINTPTR id = record->Id;
            identity.Id = id;
            identity.Version = TW_VERSION{1, 0, TWLG_USA, TWCY_USA, {}};
            setIdentityText(identity.Version.Info, "1.0 test");
            identity.ProtocolMajor = 2;
            identity.ProtocolMinor = 3;
            // DF_DS2 marks a TWAIN 2 source, which is what lets the manager hand it an entry
            // point.
            identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
            setIdentityText(identity.Manufacturer, "Ondrel Tests");
            setIdentityText(identity.ProductFamily, "Test Sources");
            setIdentityText(identity.ProductName, name());
            *record = identity;
            return TWRC_SUCCESS;
        }
        if (MSG == MSG_CLOSEDS) {
            // An enabled source has to be disabled before it can be closed.
            if (state != 4)
                return fail(TWCC_SEQERROR);
            // The thread runs code of this module, which may be unloaded once the source is
            // closed.
            joinNotifier();
            log("close");
            state = 3;
            return TWRC_SUCCESS;
        }
        return fail(TWCC_BADPROTOCOL);
    }
    // Has no state check, because the manager delivers its entry before opening the source.
    case DAT_ENTRYPOINT:
        if (MSG != MSG_SET)
            return fail(TWCC_BADPROTOCOL);
        manager = *static_cast<TW_ENTRYPOINT*>(data);
        return TWRC_SUCCESS;
    case DAT_USERINTERFACE: {
        auto* ui = static_cast<TW_USERINTERFACE*>(data);
        if (MSG == MSG_ENABLEDS) {
            if (state != 4)
                return fail(TWCC_SEQERROR);
            // Copied because the notification can outlast this call and the caller's record with
            // it.
            application = *origin;
            log("enable " + std::to_string(ui ? ui->ShowUI : 0));
            state = 5;
            // Enabling starts again at the first page, so one open source can serve its pages
            // repeatedly.
            page = rowsSent = 0;
            chunk = 0;
            if (!pages.empty()) {
                // Set before the thread starts: the application may react to the message at once,
                // and state 5 would refuse its transfer requests.
                state = 6;
                notify(MSG_XFERREADY);
            } else {
                // With nothing to send, the source stays in state 5 and asks to be closed, so the
                // application can disable it directly.
                notify(MSG_CLOSEDSREQ);
            }
            return TWRC_SUCCESS;
        }
        if (MSG == MSG_DISABLEDS) {
            // Pending pages must be ended or reset first, since both lead back to state 5.
            if (state != 5)
                return fail(TWCC_SEQERROR);
            joinNotifier();
            log("disable");
            state = 4;
            return TWRC_SUCCESS;
        }
        return fail(TWCC_BADPROTOCOL);
    }
    case DAT_CAPABILITY:
        if (state < 4)
            return fail(TWCC_SEQERROR);
        return capability(MSG, *static_cast<TW_CAPABILITY*>(data));
    case DAT_SETUPMEMXFER: {
        if (state != 6 || page >= pages.size())
            return fail(TWCC_SEQERROR);
        // Includes the padding, as the buffer receives padded rows. The minimum is one row, the
        // maximum 64, the preferred size 7: for rows of 30 bytes that is 30, 1920 and 210, and a
        // page of 20 rows arrives in chunks of 7, 7 and 6.
        const auto row = TW_UINT32(pages[page].rowBytes() + std::size_t(quirks.number("pad", 0)));
        *static_cast<TW_SETUPMEMXFER*>(data) = TW_SETUPMEMXFER{row, row * 64, row * 7};
        return TWRC_SUCCESS;
    }
    case DAT_PENDINGXFERS: {
        auto* pending = static_cast<TW_PENDINGXFERS*>(data);
        if (MSG == MSG_ENDXFER)
            return endTransfer(*pending);
        // Drops the remaining pages from any enabled state, in the middle of a page too, and leads
        // straight to state 5.
        if (MSG == MSG_RESET) {
            if (state < 5)
                return fail(TWCC_SEQERROR);
            log("reset");
            pending->Count = 0;
            state = 5;
            return TWRC_SUCCESS;
        }
        if (MSG == MSG_GET) {
            // After the last page, page equals the number of pages and the count is 0.
            pending->Count = TW_UINT16(pages.size() - std::min(page, pages.size()));
            return TWRC_SUCCESS;
        }
        return fail(TWCC_BADPROTOCOL);
    }
    // No event belongs to the source, as it has no window and announces itself through the
    // callback; the application must handle the event itself.
    case DAT_EVENT:
        static_cast<TW_EVENT*>(data)->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    }
    return fail(TWCC_BADPROTOCOL);
}

// Ends the current page and moves to the next. State 6 is accepted as well as 7, so the
// application can skip a page without fetching a chunk.
TW_UINT16 Source::endTransfer(TW_PENDINGXFERS& pending)
{
    if (state != 6 && state != 7)
        return fail(TWCC_SEQERROR);
    // Fails before anything changes, so page and state stay put and a second attempt fails in the
    // same way; MSG_RESET still leads out.
    if (quirks.value("endxfer-failure") == std::to_string(page + 1))
        return fail(TWCC_SEQERROR);
    ++page;
    rowsSent = 0;
    chunk = 0;
    const std::size_t left = pages.size() - std::min(page, pages.size());
    // Even with pending-unknown the last page answers 0, which is how the application learns of
    // the end. With three pages the answers are 0xFFFF, 0xFFFF, 0.
    pending.Count = left == 0 ? 0 : quirks.has("pending-unknown") ? 0xFFFF : TW_UINT16(left);
    if (left > 0) {
        // The next page is ready at once; no second MSG_XFERREADY is sent.
        state = 6;
        return TWRC_SUCCESS;
    }
    state = 5;
    if (quirks.has("close-request"))
        notify(MSG_CLOSEDSREQ);
    return TWRC_SUCCESS;
}

TW_UINT16 Source::image(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    switch (DAT) {
    case DAT_IMAGEINFO: {
        // Answered in state 6 only, so the application has to ask before it fetches the first
        // chunk of the page.
        if (state != 6 || page >= pages.size())
            return fail(TWCC_SEQERROR);
        const Page& p = pages[page];
        TW_IMAGEINFO info{};
        info.XResolution = info.YResolution = fix(resolution);
        // Only the announced size changes; transfer still sends the page's real rows. It takes
        // precedence over unknown-length.
        const bool huge = quirks.value("huge") == std::to_string(page + 1);
        info.ImageWidth = huge ? 100000 : p.width;
        info.ImageLength = huge ? 100000 : quirks.has("unknown-length") ? -1 : p.height;
        info.SamplesPerPixel = TW_INT16(p.samples);
        for (int i = 0; i < p.samples; ++i)
            info.BitsPerSample[i] = TW_INT16(p.bits);
        // For example 3 x 16 = 48 bits for 16-bit colour.
        info.BitsPerPixel = TW_INT16(p.samples * p.bits);
        // Follows from the page itself, not from the pixel type the application has set.
        info.PixelType = p.samples == 3 ? TWPT_RGB : p.bits == 1 ? TWPT_BW : TWPT_GRAY;
        info.Compression = TWCP_NONE;
        *static_cast<TW_IMAGEINFO*>(data) = info;
        return TWRC_SUCCESS;
    }
    case DAT_IMAGELAYOUT: {
        auto* record = static_cast<TW_IMAGELAYOUT*>(data);
        if (MSG == MSG_GET || MSG == MSG_GETDEFAULT) {
            *record = MSG == MSG_GET ? layout : TW_IMAGELAYOUT{{fix(0), fix(0), fix(8.5), fix(11)}, 0, 0, 0};
            return TWRC_SUCCESS;
        }
        if (MSG == MSG_SET) {
            // The record is stored whole and unchecked, and the log gets its frame in inches as
            // left, top, right, bottom.
            layout = *record;
            char line[128];
            std::snprintf(line, sizeof line, "layout %g %g %g %g", fix32ToReal(layout.Frame.Left),
                          fix32ToReal(layout.Frame.Top), fix32ToReal(layout.Frame.Right),
                          fix32ToReal(layout.Frame.Bottom));
            log(line);
            return TWRC_SUCCESS;
        }
        return fail(TWCC_BADPROTOCOL);
    }
    case DAT_IMAGEMEMXFER:
        if (MSG != MSG_GET)
            return fail(TWCC_BADPROTOCOL);
        // State 6 is the first chunk of a page, state 7 the ones after it.
        if ((state != 6 && state != 7) || page >= pages.size())
            return fail(TWCC_SEQERROR);
        return transfer(*static_cast<TW_IMAGEMEMXFER*>(data));
    }
    return fail(TWCC_BADPROTOCOL);
}

// Sends the next rows of the current page, as many as fit the application's buffer. Once the state
// checks in image have passed, the quirks that break a transfer are applied here, before any
// pixels are copied.
TW_UINT16 Source::transfer(TW_IMAGEMEMXFER& xfer)
{
    const Page& p = pages[page];
    const std::size_t packed = p.rowBytes();
    const std::size_t row = packed + std::size_t(quirks.number("pad", 0));
    // Set before the quirks are looked at, so a cancelled or failed transfer is in state 7 too and
    // still has to be ended with MSG_ENDXFER.
    state = 7;
    ++chunk;
    const std::string pageNumber = std::to_string(page + 1);
    // Waits for the second chunk so that some rows have already arrived; a page that fits into one
    // chunk never gets here.
    if (chunk == 2 && quirks.value("cancel") == pageNumber)
        return TWRC_CANCEL;
    if (chunk == 2 && quirks.value("failure") == pageNumber)
        return fail(TWCC_BADVALUE);
    xfer.Compression = TWCP_NONE;
    xfer.BytesPerRow = TW_UINT32(row);
    xfer.Columns = TW_UINT32(p.width);
    xfer.XOffset = 0;
    xfer.YOffset = TW_UINT32(rowsSent);
    std::size_t rows = 0;
    // Reports the page as done although no rows were sent. Rows and BytesWritten are set to 0 so
    // that nothing the caller left in them is taken for data.
    if (chunk == 1 && quirks.value("norows") == pageNumber) {
        xfer.Rows = xfer.BytesWritten = 0;
        return TWRC_XFERDONE;
    }
    // For empty-chunk rows stays 0 and the call ends with TWRC_SUCCESS, so the application has to
    // ask again.
    if (!(chunk == 1 && quirks.has("empty-chunk"))) {
        // The smaller of what fits and what is left: a 210-byte buffer holds 7 rows of 30 bytes,
        // but with 14 of 20 rows sent only 6 remain.
        rows = std::min(std::size_t(xfer.Memory.Length) / row, std::size_t(p.height) - rowsSent);
        // Also reached when the application asks again after the last row has been sent.
        if (rows == 0)
            return fail(TWCC_BADVALUE);  // a buffer smaller than one row
    }
    // With TWMF_HANDLE the application passes a handle, which points to the pointer to the memory;
    // otherwise it passes the pointer itself.
    auto* out = static_cast<TW_UINT8*>(xfer.Memory.Flags & TWMF_HANDLE ? *static_cast<TW_HANDLE>(xfer.Memory.TheMem)
                                                                        : xfer.Memory.TheMem);
    for (std::size_t r = 0; r < rows; ++r) {
        // The page is stored without padding, so reading advances by packed while writing advances
        // by row.
        std::memcpy(out + r * row, p.rows.data() + (rowsSent + r) * packed, packed);
        std::memset(out + r * row + packed, 0xA5, row - packed);  // padding the application must drop
    }
    rowsSent += rows;
    xfer.Rows = TW_UINT32(rows);
    // With overcount the sum exceeds the buffer's length even for an empty chunk, while Rows stays
    // correct.
    xfer.BytesWritten = TW_UINT32(rows * row) + (quirks.has("overcount") ? xfer.Memory.Length : 0);
    return rowsSent == std::size_t(p.height) ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// Answers the three get messages, filling cap with a container the source sets up; setting goes to
// setCapability. Unless a case looks at MSG, its answer is the same for all three.
TW_UINT16 Source::capability(TW_UINT16 MSG, TW_CAPABILITY& cap)
{
    if (MSG == MSG_SET)
        return setCapability(cap);
    if (MSG != MSG_GET && MSG != MSG_GETCURRENT && MSG != MSG_GETDEFAULT)
        return fail(TWCC_BADPROTOCOL);
    const bool feeder = quirks.has("feeder") || quirks.has("feeder-fixed");
    const bool duplex = quirks.has("duplex");
    auto bool1 = [&cap](bool value) {
        TWAINHandler::setupOneValue(cap, TWTY_BOOL, TW_UINT32(value));
        return TWRC_SUCCESS;
    };
    auto uint1 = [&cap](TW_UINT16 value) {
        TWAINHandler::setupOneValue(cap, TWTY_UINT16, TW_UINT32(value));
        return TWRC_SUCCESS;
    };
    switch (cap.Cap) {
    case CAP_SUPPORTEDCAPS: {
        // This list is kept apart from the cases below, so a capability added there needs an entry
        // here to be announced.
        std::vector<TW_UINT16> caps = {ICAP_PIXELTYPE,       ICAP_UNITS,          ICAP_XFERMECH,   CAP_INDICATORS,
                                       CAP_UICONTROLLABLE,   CAP_DEVICEONLINE,    ICAP_BRIGHTNESS, ICAP_CONTRAST,
                                       ICAP_GAMMA,           ICAP_PHYSICALWIDTH,  ICAP_PHYSICALHEIGHT,
                                       ICAP_XRESOLUTION,     ICAP_YRESOLUTION,    ICAP_BITDEPTH,   ICAP_PIXELFLAVOR};
        if (feeder)
            caps.insert(caps.end(), {CAP_FEEDERENABLED, CAP_FEEDERLOADED, CAP_PAPERDETECTABLE});
        if (duplex)
            caps.push_back(CAP_DUPLEXENABLED);
        if (quirks.has("lengthdetection"))
            caps.push_back(ICAP_AUTOMATICLENGTHDETECTION);
        TWAINHandler::setupArray(cap, TWTY_UINT16, TW_UINT32(caps.size()), caps.data());
        return TWRC_SUCCESS;
    }
    case CAP_UICONTROLLABLE:
    case CAP_DEVICEONLINE:
        return bool1(true);
    case CAP_FEEDERENABLED:
        return feeder ? bool1(feederEnabled) : fail(TWCC_BADCAP);
    case CAP_FEEDERLOADED:
        // Without a feeder the capability counts as unsupported rather than as an empty feeder.
        if (!feeder)
            return fail(TWCC_BADCAP);
        // Passes the quirk's number on as written, where bool1 would reduce it to 0 or 1.
        TWAINHandler::setupOneValue(cap, TWTY_BOOL, TW_UINT32(quirks.number("feederloaded", 1)));
        return TWRC_SUCCESS;
    case CAP_DUPLEX:
        return duplex ? uint1(TW_UINT16(quirks.number("duplex", 0))) : fail(TWCC_BADCAP);
    case CAP_DUPLEXENABLED:
        return duplex ? bool1(duplexEnabled) : fail(TWCC_BADCAP);
    case ICAP_PIXELFLAVOR:
        // Depends on the page being sent, so an application that asks again for the second page
        // gets a different answer from the first.
        return uint1(!quirks.has("vanilla") ? TWPF_CHOCOLATE : page == 0 ? TWPF_VANILLA : 2);
    case ICAP_PIXELTYPE: {
        const TW_UINT16 types[] = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
        // A request for the current or default value gets the pixel type now set as a single
        // value; only MSG_GET lists the choices.
        if (MSG != MSG_GET)
            return uint1(pixelType);
        // The argument after the count is the current index, and pixelType can serve as one
        // because types lists BW, GRAY and RGB at positions equal to their values 0, 1 and 2.
        TWAINHandler::setupEnumeration(cap, TWTY_UINT16, 3, pixelType, 2, types);
        return TWRC_SUCCESS;
    }
    case ICAP_BITDEPTH:
        // The range runs from 8 to 16 in steps of 8, so 8 and 16 are its members. Since it depends
        // on the pixel type, the type must be set to RGB before the depths are asked for.
        if (quirks.value("bitdepth") == "range" && pixelType == TWPT_RGB) {
            TWAINHandler::setupRange(cap, TWTY_UINT16, 8, 16, 8, 8, 8);
            return TWRC_SUCCESS;
        }
        return uint1(pixelType == TWPT_BW ? 1 : 8);
    case ICAP_XRESOLUTION: {
        const std::string kind = quirks.value("xresolution");
        const TW_FIX32 list[] = {fix(75), fix(150), fix(300), fix(600)};
        // The same numbers as 2-byte items, which come out wrong if a reader takes 4 bytes per
        // item.
        const TW_UINT16 shortList[] = {75, 150, 300, 600};
        // A missing or unknown kind ends at the last branch, the range. Its arguments are minimum,
        // maximum, step, default and current; the enumerations take count, current index and
        // default index.
        if (kind == "enumeration")
            TWAINHandler::setupEnumeration(cap, TWTY_FIX32, 4, 2, 1, list);
        else if (kind == "short-enumeration")
            TWAINHandler::setupEnumeration(cap, TWTY_UINT16, 4, 2, 1, shortList);
        else if (kind == "bad-index")
            TWAINHandler::setupEnumeration(cap, TWTY_FIX32, 4, 9, 1, list);
        else if (kind == "array")
            TWAINHandler::setupArray(cap, TWTY_FIX32, 4, list);
        else if (kind == "onevalue")
            TWAINHandler::setupOneValue(cap, TWTY_FIX32, fix(300));
        else
            TWAINHandler::setupRange(cap, TWTY_FIX32, fix(50), fix(600), fix(1), fix(200), fix(300));
        return TWRC_SUCCESS;
    }
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
        // One quirk governs both capabilities, so contrast also turns into a single 0.
        if (quirks.value("brightness") == "onevalue")
            TWAINHandler::setupOneValue(cap, TWTY_FIX32, fix(0));
        else
            TWAINHandler::setupRange(cap, TWTY_FIX32, fix(-1000), fix(1000), fix(1), fix(0), fix(0));
        return TWRC_SUCCESS;
    // Width and height agree with the default layout of 8.5 x 11 inches.
    case ICAP_PHYSICALWIDTH:
        TWAINHandler::setupOneValue(cap, TWTY_FIX32, fix(8.5));
        return TWRC_SUCCESS;
    case ICAP_PHYSICALHEIGHT:
        TWAINHandler::setupOneValue(cap, TWTY_FIX32, fix(11));
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADCAP);
}

TW_UINT16 Source::setCapability(TW_CAPABILITY& cap)
{
    TW_UINT16 type = 0;
    TW_UINT32 item = 0;
    // A container that yields no single value is refused before anything is logged.
    if (TWAINHandler::getOneValue(cap, &type, &item, false) != 0)
        return fail(TWCC_BADVALUE);
    // The item's bits mean different things by type, so they are converted here and the cases
    // below can compare plain numbers.
    const double value = itemToReal(type, &item);
    char line[64];
    std::snprintf(line, sizeof line, "set 0x%04x %g", cap.Cap, value);
    // Logged before the value is judged, so refused settings appear in the log as well.
    log(line);
    const bool feeder = quirks.has("feeder") || quirks.has("feeder-fixed");
    switch (cap.Cap) {
    case ICAP_XFERMECH:
        return value == TWSX_MEMORY ? TWRC_SUCCESS : fail(TWCC_BADVALUE);
    case ICAP_PIXELTYPE:
        // Changes what ICAP_BITDEPTH answers from now on.
        pixelType = TW_UINT16(value);
        return TWRC_SUCCESS;
    case ICAP_XRESOLUTION:
        resolution = value;
        return TWRC_SUCCESS;
    case CAP_FEEDERENABLED:
        // A fixed feeder accepts 1 and refuses 0, which is how an application can find out that it
        // cannot be switched off.
        if (!feeder || (quirks.has("feeder-fixed") && value == 0))
            return fail(TWCC_BADVALUE);
        feederEnabled = value != 0;
        return TWRC_SUCCESS;
    case CAP_DUPLEXENABLED:
        if (!quirks.has("duplex"))
            return fail(TWCC_BADCAP);
        duplexEnabled = value != 0;
        return TWRC_SUCCESS;
    case ICAP_AUTOMATICLENGTHDETECTION:
        // Accepted or refused, but not stored: the log is the only trace of it.
        return quirks.has("lengthdetection") ? TWRC_SUCCESS : fail(TWCC_BADCAP);
    // These are accepted without effect, so a test can check them through the log alone.
    case ICAP_YRESOLUTION:
    case ICAP_BITDEPTH:
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
    case ICAP_GAMMA:
    case CAP_INDICATORS:
    case ICAP_PIXELFLAVOR:
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADCAP);
}

Source& source()
{
    // Created on the first call and never deleted, so no destructor runs at exit; destroying a
    // notifier that is still joinable would end the process.
    static Source* instance = new Source;  // lives as long as the module
    return *instance;
}

}  // namespace

// The manager looks this function up by name in the loaded module, so it needs C linkage and must
// stay visible outside it.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 DG,
                                                                     TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    return source().entry(origin, DG, DAT, MSG, data);
}
