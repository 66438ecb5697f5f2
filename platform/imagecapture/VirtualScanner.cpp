// Virtual scanners: devices described by a line of text, serving page files
// as scanned. Every answer and every step of a scan is a one-shot timer on
// the main loop in its common modes, so the answers come while the client
// serves the loop, on a fake clock as on the real one.

#include "platform/imagecapture/VirtualScanner.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/imagecapture/Errors.hpp"

#include "image/CodecNotes.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

// The second value is the moment the percentage passes 50, not half of the page's time: a page
// waits 300 ms, shows 50, then waits the remaining 1200 - 300 = 900 ms.
constexpr auto kPageTime = std::chrono::milliseconds(1200);
constexpr auto kHalfPageTime = std::chrono::milliseconds(300);

// How many of `unit` make one inch. Sizes are kept in inches, so reading one multiplies by this
// and storing one divides by it: 8.5 inches read as points is 8.5 * 72 = 612.
double inchesPer(ICScannerMeasurementUnit unit)
{
    switch (unit) {
    case ICScannerMeasurementUnitCentimeters:
        return 2.54;
    case ICScannerMeasurementUnitPoints:
        return 72;
    case ICScannerMeasurementUnitInches:
        break;
    }
    // Inches end up here, and so does any unit the switch does not list.
    return 1;
}

// Runs `call` on the main loop after `delay`.
void later(Clock::duration delay, std::function<void()> call)
{
    auto timer = Timer::create(delay, false, [call = std::move(call)](Timer&) { call(); });
    RunLoop::main().addTimer(timer, kCommonRunLoopModes);
}

// A scanner's icon: a grey body under a darker lid, 32 x 32.
std::shared_ptr<const Image> scannerIcon()
{
    // Built on the first call and shared by every scanner after that; the pointer is to a const
    // image, so callers cannot redraw it for the others.
    static const std::shared_ptr<const Image> icon = [] {
        auto image = std::make_shared<Image>();
        image->bps = 8;
        image->spp = 3;
        image->resize(32, 32);
        // The pointer runs on from one row into the next, which relies on rows of exactly 32 * 3 =
        // 96 bytes with no padding between them.
        std::uint8_t* pixel = image->getRawData();
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x, pixel += 3) {
                const bool body = y >= 12 && y < 28 && x >= 2 && x < 30;
                const bool lid = y >= 8 && y < 12 && x >= 2 && x < 30;
                const std::uint8_t level = body ? 200 : lid ? 90 : 255;
                pixel[0] = pixel[1] = pixel[2] = level;
            }
        }
        return std::shared_ptr<const Image>(image);
    }();
    return icon;
}

// The pages of `folder`: everything in it but its folders, so that the
// scanner meets a named pipe or a link to nowhere as a page it cannot read.
std::vector<std::string> pageFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    // A folder that cannot be opened gives an iterator already at its end, so the loop is skipped
    // and the list stays empty.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_directory(error))
            files.push_back(entry.path().string());
    }
    if (error)
        std::cerr << "virtual scanner: pages " << folder << ": " << error.message() << "\n";
    // A directory is listed in no particular order, and the order here is the order of the pages.
    // Names compare character by character, so "page10.tif" comes before "page2.tif".
    std::sort(files.begin(), files.end());
    return files;
}

// What the codecs said of a page, after ": ", or nothing.
std::string codecsSaid(CodecWarnings& warnings)
{
    const std::string said = warnings.takeLine();
    return said.empty() ? said : ": " + said;
}

class VirtualScanner;

// One flatbed or feeder of a scanner. It stores the client's settings and checks a few of them;
// the running of a scan is left to VirtualScanner, which writes the public fields. Lengths are
// held in inches and converted on the way in and out.
class VirtualUnit : public ICScannerFunctionalUnit
{
public:
    VirtualUnit(ICScannerFunctionalUnitType kind, const VirtualScannerSpec& spec)
        : kind(kind), resolutions(spec.resolutions), size(spec.size),
          duplex(kind == ICScannerFunctionalUnitTypeDocumentFeeder && spec.duplex)
    {
        // The default is 300 when it is offered, else the first of the list, which the parser
        // sorted: 150,600 starts at 150. The list must not be empty; parseVirtualScanner refuses a
        // line without resolutions.
        dpi = std::find(resolutions.begin(), resolutions.end(), 300) != resolutions.end() ? 300 : resolutions.front();
        area = {0, 0, size.width, size.height};
    }

    ICScannerFunctionalUnitType type() const override { return kind; }
    std::vector<int> supportedResolutions() const override { return resolutions; }
    int resolution() const override { return dpi; }
    void setResolution(int value) override
    {
        // A resolution that is not offered is dropped without a word and the old one stays, so a
        // client has to read the value back to know.
        if (std::find(resolutions.begin(), resolutions.end(), value) != resolutions.end())
            dpi = value;
    }
    ICScannerMeasurementUnit measurementUnit() const override { return unit; }
    // Changing the unit leaves the stored area alone; the same area merely reads differently, a
    // width of 8.5 in inches becoming 612 in points.
    void setMeasurementUnit(ICScannerMeasurementUnit value) override { unit = value; }
    ICSize physicalSize() const override { return {size.width * inchesPer(unit), size.height * inchesPer(unit)}; }
    ICRect scanArea() const override
    {
        const double f = inchesPer(unit);
        return {area.x * f, area.y * f, area.width * f, area.height * f};
    }
    void setScanArea(const ICRect& value) override
    {
        // The value is taken in the unit set at this moment, so the unit must be set before the
        // area. Nothing is clipped to the physical size.
        const double f = inchesPer(unit);
        area = {value.x / f, value.y / f, value.width / f, value.height / f};
    }
    ICScannerPixelDataType pixelDataType() const override { return pixelType; }
    void setPixelDataType(ICScannerPixelDataType value) override { pixelType = value; }
    int bitDepth() const override { return bits; }
    void setBitDepth(int value) override { bits = value; }
    std::vector<ICVendorFeature> vendorFeatures() const override { return {}; }
    double percentDone() const override { return percent; }
    bool scanInProgress() const override { return scanning; }
    bool overviewScanInProgress() const override { return false; }

    bool isFeeder() const { return kind == ICScannerFunctionalUnitTypeDocumentFeeder; }
    ICScannerDocumentType documentType() const override { return isFeeder() ? sheetType : ICScannerDocumentTypeDefault; }
    void setDocumentType(ICScannerDocumentType value) override
    {
        if (isFeeder())
            sheetType = value;
    }
    bool supportsDuplexScanning() const override { return duplex; }
    bool duplexScanningEnabled() const override { return duplex && duplexOn; }
    // On a flatbed, or a feeder described without duplex, this stores false whatever is asked.
    void setDuplexScanningEnabled(bool enabled) override { duplexOn = duplex && enabled; }
    bool documentLoaded() const override { return isFeeder() && loaded; }

    // Set by the scanner while it scans with this unit.
    double percent = 0;
    bool scanning = false;
    bool loaded = false;

private:
    const ICScannerFunctionalUnitType kind;
    const std::vector<int> resolutions;
    const ICSize size;  // inches
    const bool duplex;
    int dpi;
    ICScannerMeasurementUnit unit = ICScannerMeasurementUnitInches;
    ICRect area;  // inches
    ICScannerPixelDataType pixelType = ICScannerPixelDataTypeRGB;
    int bits = 8;
    ICScannerDocumentType sheetType = ICScannerDocumentTypeDefault;
    bool duplexOn = false;
};

// A scan runs from requestScan through startPage and finishPage, which take turns for each sheet,
// to endScan or unplug. Between the steps nothing waits but a timer; scanUnit says whether a scan
// runs and scanRun says which, so a late timer can tell that its scan is over. Objects must be
// owned by a shared_ptr, as the timers hold weak references made from it.
class VirtualScanner : public ICScannerDevice, public std::enable_shared_from_this<VirtualScanner>
{
public:
    explicit VirtualScanner(VirtualScannerSpec description) : spec(std::move(description))
    {
        // The list is filled here and not changed again, so the plain pointers `selected` and
        // `scanUnit` into it stay good for the scanner's life. It must hold at least one unit,
        // which the parser sees to.
        for (ICScannerFunctionalUnitType type : spec.units)
            units.push_back(std::make_unique<VirtualUnit>(type, spec));
        selected = units.front().get();
        if (!spec.pages.empty())
            pages = pageFiles(spec.pages);
        if (VirtualUnit* feeder = unitOf(ICScannerFunctionalUnitTypeDocumentFeeder)) {
            // The folder is read once, so files added later are not served. Sheets taken from the
            // feeder do not come back for the life of this object, while `pages` keeps the full
            // list for the flatbed.
            sheets = pages;
            feeder->loaded = !sheets.empty() && spec.error != VirtualScannerSpec::Error::FeederEmpty;
        }
    }

    std::string name() const override { return spec.name; }
    unsigned type() const override { return ICDeviceTypeMaskScanner | ICDeviceLocationTypeMaskLocal; }
    std::string transportType() const override { return "virtual"; }
    bool isRemote() const override { return false; }
    bool isShared() const override { return false; }
    std::shared_ptr<const Image> icon() const override { return scannerIcon(); }
    ICScannerDeviceDelegate* delegate() const override { return listener; }
    void setDelegate(ICScannerDeviceDelegate* value) override { listener = value; }
    bool hasOpenSession() const override { return session; }

    void requestOpenSession() override
    {
        answer([this] {
            if (spec.error == VirtualScannerSpec::Error::Session) {
                tell([](ICScannerDeviceDelegate& d, VirtualScanner& s) { d.didOpenSession(s, icError(ICErrorSessionFailed)); });
                return;
            }
            // Set before the delegate is told, so that hasOpenSession is already true inside
            // didOpenSession.
            session = true;
            tell([](ICScannerDeviceDelegate& d, VirtualScanner& s) { d.didOpenSession(s, std::nullopt); });
            tell([](ICScannerDeviceDelegate& d, VirtualScanner& s) { d.deviceDidBecomeReady(s); });
        });
    }

    void requestCloseSession() override
    {
        // This ends even a stalled scan, which cancelScan leaves hanging.
        if (scanning())
            endScan(std::nullopt);
        // The session closes at once and only the answer is delayed, so whether there was one to
        // close has to be remembered for the answer.
        const bool wasOpen = session;
        session = false;
        answer([this, wasOpen] {
            const ICResult result = wasOpen ? ICResult() : ICResult(icError(ICErrorNoSession));
            tell([&result](ICScannerDeviceDelegate& d, VirtualScanner& s) { d.didCloseSession(s, result); });
        });
    }

    std::vector<ICScannerFunctionalUnitType> availableFunctionalUnitTypes() const override { return spec.units; }
    ICScannerFunctionalUnit& selectedFunctionalUnit() override { return *selected; }

    void requestSelectFunctionalUnit(ICScannerFunctionalUnitType type) override
    {
        answer([this, type] {
            ICResult result;
            // Judged when the answer is due, not when the request was made: a scan started in
            // between makes the request fail as busy. On either failure the delegate is handed the
            // unit that is still selected.
            if (scanning())
                result = icError(ICErrorDeviceBusy);
            else if (VirtualUnit* unit = unitOf(type))
                selected = unit;
            else
                result = icError(ICErrorDeviceFailed);
            tell([&result](ICScannerDeviceDelegate& d, VirtualScanner& s) {
                d.didSelectFunctionalUnit(s, *s.selected, result);
            });
        });
    }

    ICScannerTransferMode transferMode() const override { return mode; }
    void setTransferMode(ICScannerTransferMode value) override { mode = value; }
    std::string downloadsDirectory() const override { return downloads; }
    void setDownloadsDirectory(const std::string& folder) override { downloads = folder; }
    std::string documentName() const override { return document; }
    void setDocumentName(const std::string& value) override { document = value; }
    std::string documentType() const override { return fileType; }
    void setDocumentType(const std::string& value) override { fileType = value; }

    void requestScan() override
    {
        // A second request reaches standard error only; the delegate gets no message for it, and
        // the running scan goes on.
        if (scanning()) {
            std::cerr << "virtual scanner " << spec.name << ": a scan runs already\n";
            return;
        }
        // The scan counts as running from here, before the device's delay has passed, so a second
        // request is refused and a cancel works during that delay too. The missing session or
        // wrong transfer mode is found later, in startPage.
        scanUnit = selected;
        scanUnit->scanning = true;
        scanUnit->percent = 0;
        pageOfScan = 0;
        // The number is captured for the delayed start. If scan 1 is cancelled during the delay,
        // the count goes to 2 and a new request makes it 3; the first timer still carries 1 and is
        // dropped by step.
        const unsigned run = ++scanRun;
        answer([this, run] { step(run, [this] { startPage(); }); });
    }

    void cancelScan() override
    {
        // With no scan running this does nothing, and the delegate hears nothing.
        if (scanning() && !stalled)
            endScan(std::nullopt);
    }

private:
    bool scanning() const { return scanUnit != nullptr; }

    VirtualUnit* unitOf(ICScannerFunctionalUnitType type)
    {
        for (const auto& unit : units) {
            if (unit->type() == type)
                return unit.get();
        }
        return nullptr;
    }

    // Sends a message to the delegate, keeping the scanner alive meanwhile.
    template <class Message>
    void tell(const Message& message)
    {
        // The delegate may let go of the last reference to this scanner while handling the
        // message; this one keeps `*this` valid until the message returns.
        const std::shared_ptr<VirtualScanner> self = shared_from_this();
        if (listener)
            message(*listener, *this);
    }

    // Runs `call` on the main loop once the device's delay has passed, unless
    // the scanner is gone by then.
    void answer(std::function<void()> call, Clock::duration extra = Clock::duration::zero())
    {
        // The delay is a fractional number of seconds, which the clock's own duration may not hold
        // without an explicit cast.
        const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(spec.delay));
        // The reference is weak so that a waiting timer does not keep a dropped scanner alive.
        later(delay + extra, [weak = weak_from_this(), call = std::move(call)] {
            if (weak.lock())
                call();
        });
    }

    // A step of scan number `run`, dropped when that scan has ended.
    void step(unsigned run, const std::function<void()>& call)
    {
        // Both tests matter: the number rules out steps of an earlier scan, and scanning()
        // guarantees that scanUnit is not null for the step's code.
        if (run == scanRun && scanning())
            call();
    }

    void after(Clock::duration time, std::function<void()> call)
    {
        // Unlike answer, this ties the call to the scan running now. Ending a scan therefore needs
        // no timers cancelled: raising scanRun is enough to make the waiting ones do nothing.
        const unsigned run = scanRun;
        later(time, [weak = weak_from_this(), run, call = std::move(call)] {
            if (auto self = weak.lock())
                self->step(run, call);
        });
    }

    void startPage()
    {
        // Checked again at every page, since the feeder comes back here for each sheet.
        if (!session)
            return endScan(icError(ICErrorNoSession));
        if (mode != ICScannerTransferModeFileBased)
            return endScan(icError(ICErrorDeviceFailed));
        // Counted from 1 to match the K of an error such as jam@K. The default errorPage of 0 thus
        // matches no page, and since a flatbed scan has a single page, only K = 1 can strike
        // there.
        ++pageOfScan;
        const bool errorHere = pageOfScan == spec.errorPage;
        if (scanUnit->isFeeder()) {
            if (spec.error == VirtualScannerSpec::Error::FeederEmpty || sheets.empty())
                return endScan(icError(ICErrorFeederEmpty));
            // The sheet has not been taken out yet, so it is still the first one for the next
            // scan. As pages are counted afresh in each scan, jam@1 strikes every time. A flatbed
            // ignores a jam.
            if (spec.error == VirtualScannerSpec::Error::Jam && errorHere)
                return endScan(icError(ICErrorPaperJam));
        } else if (pages.empty()) {
            std::cerr << "virtual scanner " << spec.name << ": no page to scan\n";
            return endScan(icError(ICErrorDeviceFailed));
        }
        if (spec.error == VirtualScannerSpec::Error::Unplug && errorHere)
            return unplug();
        if (spec.error == VirtualScannerSpec::Error::Fail && errorHere)
            return endScan(icError(ICErrorDeviceFailed, "the scan failed at page " + std::to_string(pageOfScan)),
                           false);
        const bool stall = spec.error == VirtualScannerSpec::Error::Stall && errorHere;
        scanUnit->percent = 0;
        // For a stall no further timer is set, so the scan stays at 50 percent. The flag is raised
        // only at that moment, which means a cancel in the page's first 300 ms still works.
        after(kHalfPageTime, [this, stall] {
            scanUnit->percent = 50;
            stalled = stall;
            if (!stall)
                after(kPageTime - kHalfPageTime, [this] { finishPage(); });
        });
    }

    void finishPage()
    {
        // startPage has made sure there is a page: it ended the scan if the list this unit draws
        // from was empty.
        std::string source = pages.front();
        if (scanUnit->isFeeder()) {
            source = sheets.front();
            // The sheet leaves the feeder before it is written, so a sheet that fails is gone as
            // well and the next scan goes on with the one behind it.
            sheets.erase(sheets.begin());
            scanUnit->loaded = !sheets.empty();
        }
        std::string path;
        const ICResult written = writePage(source, path);
        if (written)
            return endScan(written);
        scanUnit->percent = 100;
        tell([&path](ICScannerDeviceDelegate& d, VirtualScanner& s) { d.didScanToURL(s, path); });
        // The delegate may have cancelled the scan or closed the session inside didScanToURL,
        // which leaves scanUnit null, so scanning() has to be asked before the unit is touched.
        // The next page starts from the loop rather than from here.
        if (scanning() && scanUnit->isFeeder() && !sheets.empty())
            after(Clock::duration::zero(), [this] { startPage(); });
        else if (scanning())
            endScan(std::nullopt);
    }

    // Writes the page read from `source` as a new file in the downloads folder.
    ICResult writePage(const std::string& source, std::string& path)
    {
        if (downloads.empty())
            return icError(ICErrorNoDownloadsFolder);
        int fd = -1;
        // Tries Scan.tif, then Scan-2.tif, Scan-3.tif and so on. O_EXCL makes the check and the
        // creation one step, so an existing file is not overwritten, even one made by another
        // process meanwhile. Any failure but "exists", such as a missing folder, leaves the loop,
        // which would otherwise not end.
        for (int number = 1; fd < 0; ++number) {
            path = downloads + "/" + document;
            if (number > 1)
                path.append("-").append(std::to_string(number));
            path += ".tif";
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                return icPosixError(errno);
        }
        ::close(fd);
        // The write counts as a success, so the client is handed this file like any page and finds
        // out by itself that it holds no image.
        if (spec.error == VirtualScannerSpec::Error::Corrupt && pageOfScan == spec.errorPage) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << "not an image\n";
            return std::nullopt;
        }
        if (spec.verbatim)
            return copyPage(source, path);
        // A page the scanner cannot read ends its scan with an error that
        // says which page and why.
        const auto unreadable = [&path, &source](const std::string& why) {
            ::unlink(path.c_str());
            return icError(ICErrorDeviceFailed, source + " " + why);
        };
        struct stat info {};
        // stat follows links, so a link to nowhere fails here. The reason text is built before
        // `unreadable` runs, so its unlink cannot disturb errno first.
        if (::stat(source.c_str(), &info) != 0)
            return unreadable(std::string("cannot be read: ") + std::strerror(errno));
        // This must come before the codecs open the file: opening a named pipe for reading blocks
        // until somebody writes to it, which would hang the main loop.
        if (!S_ISREG(info.st_mode))
            return unreadable("cannot be read: not a regular file");
        // Declared outside the try so that the catch and the failed write below can still quote
        // it.
        CodecWarnings warnings;
        Image page;
        try {
            if (ImageCodec::Read(source, page) <= 0)
                return unreadable("is no image" + codecsSaid(warnings));
            // Only the stated resolution changes, not the pixels: a page 2550 pixels wide stamped
            // with 150 comes out as 17 inches wide.
            page.setResolution(scanUnit->resolution(), scanUnit->resolution());
            if (ImageCodec::Write(path, page))
                return std::nullopt;
        } catch (const std::exception& error) {
            return unreadable(std::string("cannot be read: ") + error.what() + codecsSaid(warnings));
        }
        ::unlink(path.c_str());
        // Reached when the codec returns false instead of throwing. That gives no errno to pass
        // on, so a general input/output error stands for it, with the details in the reason.
        ICError failed = icPosixError(EIO);
        failed.localizedFailureReason = source + " cannot be written to " + path + codecsSaid(warnings);
        return failed;
    }

    // The page's file as it is: a named pipe is made one in its place.
    static ICResult copyPage(const std::string& source, const std::string& path)
    {
        std::error_code error;
        // writePage has already created an empty file under this name to reserve it, and mkfifo
        // fails on a name that exists, so the file has to go first.
        if (fs::is_fifo(source, error)) {
            ::unlink(path.c_str());
            return ::mkfifo(path.c_str(), 0600) == 0 ? ICResult() : ICResult(icPosixError(errno));
        }
        // Overwriting is needed because of that same reserved file; without the option the copy
        // would fail with "file exists".
        fs::copy_file(source, path, fs::copy_options::overwrite_existing, error);
        return error ? ICResult(icPosixError(error.value())) : ICResult();
    }

    // The scanner goes away in the middle of its scan, which stops without an
    // end; its session is gone with it.
    void unplug()
    {
        // The same clearing as in endScan, but with no didCompleteScan to follow. It is done
        // before any message goes out, so the delegate sees no scan and no session.
        stalled = false;
        scanUnit->scanning = false;
        scanUnit->percent = 0;
        scanUnit = nullptr;
        ++scanRun;
        session = false;
        // Held to the end of the method, because the delegate or the browsers may drop their
        // references while being told.
        const std::shared_ptr<VirtualScanner> self = shared_from_this();
        tell([](ICScannerDeviceDelegate& d, VirtualScanner& s) { d.didRemoveDevice(s); });
        removeFromBrowsers(self);
    }

    // Ends the running scan at once; the delegate hears of it from the main
    // loop, as of every answer (an error first, unless `told` is false, then
    // the end), never from inside the request that ended it.
    void endScan(const ICResult& error, bool told = true)
    {
        // Callers must have checked that a scan runs, as scanUnit is used without a test. All
        // state is cleared before the delegate hears anything, so a new scan may be requested at
        // once.
        stalled = false;
        scanUnit->scanning = false;
        scanUnit->percent = 0;
        scanUnit = nullptr;
        ++scanRun;
        // `error` is a reference to the caller's value, which may be gone when the timer fires, so
        // it is copied into the call.
        later(Clock::duration::zero(), [weak = weak_from_this(), error, told] {
            const std::shared_ptr<VirtualScanner> self = weak.lock();
            if (!self)
                return;
            if (error && told)
                self->tell([&error](ICScannerDeviceDelegate& d, VirtualScanner& s) { d.didEncounterError(s, *error); });
            // Sent for every ending that comes through here; after a failure it carries the same
            // error again, and after a cancel or a normal end it carries none.
            self->tell([&error](ICScannerDeviceDelegate& d, VirtualScanner& s) { d.didCompleteScan(s, error); });
        });
    }

    const VirtualScannerSpec spec;
    std::vector<std::unique_ptr<VirtualUnit>> units;
    VirtualUnit* selected = nullptr;
    std::vector<std::string> pages;   // the flatbed's is the first
    std::vector<std::string> sheets;  // left in the feeder
    ICScannerDeviceDelegate* listener = nullptr;
    bool session = false;
    ICScannerTransferMode mode = ICScannerTransferModeFileBased;
    std::string downloads;
    std::string document = "Scan";
    std::string fileType = kICDocumentTypeTIFF;
    VirtualUnit* scanUnit = nullptr;  // while a scan runs
    bool stalled = false;             // the running scan hangs
    // Raised both when a scan starts and when one ends, so a number taken during one scan does not
    // fit the next.
    unsigned scanRun = 0;
    int pageOfScan = 0;
};

// The words of a line: split at spaces, a double-quoted stretch kept whole.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> found;
    std::string word;
    // `any` tells an empty quoted word from no word at all, so runs of spaces add nothing. Quotes
    // are dropped wherever they stand: name="Front Desk" becomes the one word name=Front Desk. A
    // quote left open runs to the end of the line.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                found.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        found.push_back(word);
    return found;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    // Empty text gives no parts, so `units=` is reported as "no units". An empty part in the
    // middle is kept and refused by the callers, but a separator at the very end adds none: "150,"
    // reads as 150.
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

// A whole positive number; nothing for anything else.
std::optional<int> positive(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // `*end` catches trailing text, as in "300dpi". Empty text needs its own test, because there
    // `end` already points at the terminating zero. errno was cleared above since strtol sets it
    // on overflow but does not reset it. The upper bound keeps the value within an int.
    if (text.empty() || *end || errno || value <= 0 || value > 100000)
        return std::nullopt;
    return int(value);
}

std::optional<double> nonNegative(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as !(value >= 0) so that "nan", which strtod accepts, is refused too; "inf" fails
    // the upper bound. Zero passes, so the size has to test for it separately.
    if (text.empty() || *end || !(value >= 0) || value > 1e6)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<VirtualScannerSpec> parseVirtualScanner(const std::string& line, std::string& problem)
{
    VirtualScannerSpec spec;
    for (const std::string& word : words(line)) {
        // The first '=' divides the word, so a value may contain more of them. Without one, substr
        // gets npos and the key is the whole word.
        const std::size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        bool good = true;
        if (key == "name") {
            spec.name = value;
        } else if (key == "units") {
            // Parts are appended, so a key given twice adds to the list here and for the
            // resolutions, while a second name replaces the first.
            for (const std::string& unit : split(value, ',')) {
                if (unit == "flatbed")
                    spec.units.push_back(ICScannerFunctionalUnitTypeFlatbed);
                else if (unit == "feeder")
                    spec.units.push_back(ICScannerFunctionalUnitTypeDocumentFeeder);
                else
                    good = false;
            }
        } else if (key == "resolutions") {
            for (const std::string& dpi : split(value, ',')) {
                const std::optional<int> number = positive(dpi);
                good = good && number;
                if (number)
                    spec.resolutions.push_back(*number);
            }
            // VirtualUnit falls back on the first entry as its default, so the order matters
            // beyond display.
            std::sort(spec.resolutions.begin(), spec.resolutions.end());
        } else if (key == "size") {
            // "8.5x11" gives 8.5 and 11. Without an 'x' the height is nothing and the word is
            // refused.
            const std::size_t x = value.find('x');
            const std::optional<double> width = nonNegative(value.substr(0, x));
            const std::optional<double> height = x == std::string::npos ? std::nullopt : nonNegative(value.substr(x + 1));
            good = width && height && *width > 0 && *height > 0;
            if (good)
                spec.size = {*width, *height};
        } else if (key == "pages") {
            spec.pages = value;
        } else if (key == "duplex" && equals == std::string::npos) {
            // Taken only as a bare word; "duplex=1" falls through to the last branch and is
            // refused.
            spec.duplex = true;
        } else if (key == "verbatim" && equals == std::string::npos) {
            spec.verbatim = true;
        } else if (key == "delay") {
            const std::optional<double> seconds = nonNegative(value);
            good = bool(seconds);
            spec.delay = seconds.value_or(0);
        } else if (key == "error") {
            const std::size_t at = value.find('@');
            const std::string kind = value.substr(0, at);
            // Nothing both when there is no '@' and when what follows it is not a number. The
            // kinds that strike at a page need it, so "jam" and "jam@0" are refused, and so is
            // "empty@1", which takes no page.
            const std::optional<int> page = at == std::string::npos ? std::nullopt : positive(value.substr(at + 1));
            if (kind == "empty" && at == std::string::npos) {
                spec.error = VirtualScannerSpec::Error::FeederEmpty;
            } else if (kind == "session" && at == std::string::npos) {
                spec.error = VirtualScannerSpec::Error::Session;
            } else if ((kind == "jam" || kind == "corrupt" || kind == "unplug" || kind == "stall" || kind == "fail") &&
                       page) {
                spec.error = kind == "jam"       ? VirtualScannerSpec::Error::Jam
                             : kind == "corrupt" ? VirtualScannerSpec::Error::Corrupt
                             : kind == "unplug"  ? VirtualScannerSpec::Error::Unplug
                             : kind == "stall"   ? VirtualScannerSpec::Error::Stall
                                                 : VirtualScannerSpec::Error::Fail;
                spec.errorPage = *page;
            } else {
                good = false;
            }
        } else {
            good = false;
        }
        if (!good) {
            problem = "cannot read \"" + word + "\"";
            return std::nullopt;
        }
    }
    // Checked after all words, since they may come in any order. The first thing missing is the
    // one reported. The constructors of the scanner and its units rely on these checks when they
    // take the front of a list.
    if (spec.name.empty())
        problem = "no name";
    else if (spec.units.empty())
        problem = "no units";
    else if (spec.resolutions.empty())
        problem = "no resolutions";
    else if (spec.size.width <= 0)
        problem = "no size";
    else
        return spec;
    return std::nullopt;
}

std::vector<std::shared_ptr<ICScannerDevice>> virtualScanners()
{
    std::vector<std::shared_ptr<ICScannerDevice>> scanners;
    const char* file = std::getenv(kVirtualDevicesVariable);
    // An unset or empty variable is the ordinary case without virtual devices, so nothing is
    // printed.
    if (!file || !*file)
        return scanners;
    std::ifstream in(file);
    if (!in) {
        std::cerr << kVirtualDevicesVariable << ": cannot read " << file << "\n";
        return scanners;
    }
    // A static initialiser runs once per process, so calling this function again does not register
    // the codecs again.
    static bool codecsRegistered = [] {
        registerStandardCodecs();
        return true;
    }();
    (void)codecsRegistered;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines and comments are skipped, so that a reported number matches
        // the line in the file.
        ++number;
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::string problem;
        // One bad line costs only its own scanner. The shared_ptr is required, as VirtualScanner
        // makes its weak references from it.
        if (std::optional<VirtualScannerSpec> spec = parseVirtualScanner(line, problem))
            scanners.push_back(std::make_shared<VirtualScanner>(std::move(*spec)));
        else
            std::cerr << file << ":" << number << ": " << problem << "\n";
    }
    return scanners;
}

}  // namespace platform
