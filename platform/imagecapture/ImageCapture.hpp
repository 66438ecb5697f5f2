// The capture framework: a device browser that finds scanners, scanner
// devices with sessions and functional units, scans delivered as files in a
// downloads folder, and errors as a domain with a code.
//
// The framework is a shared library that a client loads at run time
// (dlopen), so a program runs without it; this header declares only
// interfaces, and the library's one exported function, kICFrameworkEntry,
// answers the framework object through which everything else is made.
//
// Devices come from providers. Linux has no system source of capture devices,
// so the framework has none in production: a browser started there finds
// nothing. For tests, ONDREL_IMAGECAPTURE_DEVICES names a file that describes
// virtual scanners, one per line (VirtualScanner.hpp).
//
// Asynchronous requests (open or close a session, select a functional unit,
// scan) return at once; their answers come as delegate messages, later, from
// the main run loop in its common modes, so a client waiting for an answer
// serves the main loop meanwhile. Delegates are not retained: a client clears
// a device's delegate (and stops its browser) before it goes away.
//
// Threads: main thread only, like the delegate messages.

#ifndef ONDREL_PLATFORM_IMAGECAPTURE_IMAGE_CAPTURE_HPP
#define ONDREL_PLATFORM_IMAGECAPTURE_IMAGE_CAPTURE_HPP

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Image;

namespace platform {

// The domain of the framework's own errors; their texts are keyed in the
// framework's error-text table (ICFramework::errorTexts).
inline constexpr const char* kICErrorDomain = "org.ondrel.ImageCapture";
// System errors (errno values) passed on as they are, such as a failed write
// of a page file; the text is strerror's.
inline constexpr const char* kICPosixErrorDomain = "posix";

// The framework's error codes in kICErrorDomain.
enum ICErrorCode : int {
    ICErrorFeederEmpty = 1,     // "kICAErrStrDFEmptyErr"
    ICErrorPaperJam = 2,        // "kICAErrStrDFPaperErr"
    ICErrorSessionFailed = 3,   // "kICAErrStrSessionErr"
    ICErrorNoSession = 4,       // "kICAErrStrNoSessionErr"
    ICErrorDeviceBusy = 5,      // "kICAErrStrBusyErr"
    ICErrorNoDownloadsFolder = 6,  // "kICAErrStrDownloadsErr"
    ICErrorDeviceFailed = 7,    // "kICAErrStrDeviceErr"
};

struct ICError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
    // What the device knows of the cause beyond its description (the page
    // it could not read, and why); empty when it knows nothing more.
    std::string localizedFailureReason;
};
// An answer's error: none for success.
using ICResult = std::optional<ICError>;

// Device type and location bits of a device and of a browser's mask.
enum : unsigned {
    ICDeviceTypeMaskCamera = 0x0001,
    ICDeviceTypeMaskScanner = 0x0002,
    ICDeviceLocationTypeMaskLocal = 0x0100,
    ICDeviceLocationTypeMaskShared = 0x0200,
    ICDeviceLocationTypeMaskRemote = 0x0400,
    // Every location.
    ICDeviceLocationTypeMaskAny = 0xFF00,
};

enum ICScannerFunctionalUnitType : int {
    ICScannerFunctionalUnitTypeFlatbed = 0,
    ICScannerFunctionalUnitTypePositiveTransparency = 1,
    ICScannerFunctionalUnitTypeNegativeTransparency = 2,
    ICScannerFunctionalUnitTypeDocumentFeeder = 3,
};

enum ICScannerMeasurementUnit : int {
    ICScannerMeasurementUnitInches = 0,
    ICScannerMeasurementUnitCentimeters = 1,
    ICScannerMeasurementUnitPoints = 2,
};

// The sheet size a document feeder expects.
enum ICScannerDocumentType : int {
    ICScannerDocumentTypeDefault = 0,
    ICScannerDocumentTypeA4 = 1,
    ICScannerDocumentTypeUSLetter = 3,
    ICScannerDocumentTypeUSLegal = 4,
};

enum ICScannerPixelDataType : int {
    ICScannerPixelDataTypeBW = 0,
    ICScannerPixelDataTypeGray = 1,
    ICScannerPixelDataTypeRGB = 2,
};

enum ICScannerTransferMode : int {
    ICScannerTransferModeFileBased = 0,
    ICScannerTransferModeMemoryBased = 1,
};

// The document type of page files: TIFF.
inline constexpr const char* kICDocumentTypeTIFF = "public.tiff";

struct ICSize {
    double width = 0, height = 0;
};
struct ICRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A setting a device offers beyond the framework's own.
struct ICVendorFeature {
    std::string internalName;
    std::string humanReadableName;
};

// One way of scanning a device offers: its glass, its document feeder.
// Lengths are in the unit's measurement unit.
class ICScannerFunctionalUnit
{
public:
    virtual ~ICScannerFunctionalUnit() = default;

    virtual ICScannerFunctionalUnitType type() const = 0;
    // Dots per inch, ascending.
    virtual std::vector<int> supportedResolutions() const = 0;
    virtual int resolution() const = 0;
    // An unsupported value is ignored.
    virtual void setResolution(int dpi) = 0;
    virtual ICScannerMeasurementUnit measurementUnit() const = 0;
    virtual void setMeasurementUnit(ICScannerMeasurementUnit unit) = 0;
    // The largest area the unit scans.
    virtual ICSize physicalSize() const = 0;
    virtual ICRect scanArea() const = 0;
    virtual void setScanArea(const ICRect& area) = 0;
    virtual ICScannerPixelDataType pixelDataType() const = 0;
    virtual void setPixelDataType(ICScannerPixelDataType type) = 0;
    virtual int bitDepth() const = 0;
    virtual void setBitDepth(int bits) = 0;
    virtual std::vector<ICVendorFeature> vendorFeatures() const = 0;
    // While a scan of this unit runs: how much of the current page is done.
    virtual double percentDone() const = 0;
    virtual bool scanInProgress() const = 0;
    virtual bool overviewScanInProgress() const = 0;

    // Document feeders only; the others answer false and ignore the settings.
    virtual ICScannerDocumentType documentType() const = 0;
    virtual void setDocumentType(ICScannerDocumentType type) = 0;
    virtual bool supportsDuplexScanning() const = 0;
    virtual bool duplexScanningEnabled() const = 0;
    virtual void setDuplexScanningEnabled(bool enabled) = 0;
    virtual bool documentLoaded() const = 0;
};

class ICDevice;
class ICScannerDevice;
class ICDeviceBrowser;

// What a device tells its delegate. Every message has a default that does
// nothing.
class ICScannerDeviceDelegate
{
public:
    virtual ~ICScannerDeviceDelegate() = default;
    // The device went away (it is also removed from the browsers).
    virtual void didRemoveDevice(ICDevice&) {}
    virtual void didOpenSession(ICDevice&, const ICResult&) {}
    // After a session opened: the device takes requests.
    virtual void deviceDidBecomeReady(ICDevice&) {}
    virtual void didCloseSession(ICDevice&, const ICResult&) {}
    // An error while the session is open, before the request it breaks ends.
    virtual void didEncounterError(ICDevice&, const ICError&) {}
    virtual void didSelectFunctionalUnit(ICScannerDevice&, ICScannerFunctionalUnit&, const ICResult&) {}
    // A page file is complete at `path`; the client owns it now.
    virtual void didScanToURL(ICScannerDevice&, const std::string& /*path*/) {}
    virtual void didCompleteScan(ICScannerDevice&, const ICResult&) {}
};

class ICDevice
{
public:
    virtual ~ICDevice() = default;

    virtual std::string name() const = 0;
    // Type and location bits.
    virtual unsigned type() const = 0;
    // How the device is reached ("USB", "network", "virtual" ...).
    virtual std::string transportType() const = 0;
    virtual bool isRemote() const = 0;
    virtual bool isShared() const = 0;
    // The device's icon; null when it has none.
    virtual std::shared_ptr<const Image> icon() const = 0;

    virtual ICScannerDeviceDelegate* delegate() const = 0;
    virtual void setDelegate(ICScannerDeviceDelegate* delegate) = 0;

    virtual bool hasOpenSession() const = 0;
    // Answered by didOpenSession (and deviceDidBecomeReady after success).
    virtual void requestOpenSession() = 0;
    // Answered by didCloseSession; a scan running is cancelled first.
    virtual void requestCloseSession() = 0;
};

class ICScannerDevice : public ICDevice
{
public:
    virtual std::vector<ICScannerFunctionalUnitType> availableFunctionalUnitTypes() const = 0;
    virtual ICScannerFunctionalUnit& selectedFunctionalUnit() = 0;
    // Answered by didSelectFunctionalUnit; a type the device lacks is
    // answered with an error and changes nothing.
    virtual void requestSelectFunctionalUnit(ICScannerFunctionalUnitType type) = 0;

    virtual ICScannerTransferMode transferMode() const = 0;
    virtual void setTransferMode(ICScannerTransferMode mode) = 0;
    // Where page files go, under the document name (a number is added to
    // keep names apart), of the document type.
    virtual std::string downloadsDirectory() const = 0;
    virtual void setDownloadsDirectory(const std::string& folder) = 0;
    virtual std::string documentName() const = 0;
    virtual void setDocumentName(const std::string& name) = 0;
    virtual std::string documentType() const = 0;
    virtual void setDocumentType(const std::string& type) = 0;

    // Scans with the selected unit: didScanToURL per page, then
    // didCompleteScan (after didEncounterError when the scan failed).
    virtual void requestScan() = 0;
    // Ends a running scan: didCompleteScan without an error.
    virtual void cancelScan() = 0;
};

class ICDeviceBrowserDelegate
{
public:
    virtual ~ICDeviceBrowserDelegate() = default;
    virtual void didAddDevice(ICDeviceBrowser&, const std::shared_ptr<ICDevice>&, bool /*moreComing*/) {}
    virtual void didRemoveDevice(ICDeviceBrowser&, const std::shared_ptr<ICDevice>&, bool /*moreGoing*/) {}
};

// Finds devices of the types and locations in its mask while it browses:
// each device found is added (didAddDevice) from the main loop after start().
class ICDeviceBrowser
{
public:
    virtual ~ICDeviceBrowser() = default;
    virtual ICDeviceBrowserDelegate* delegate() const = 0;
    virtual void setDelegate(ICDeviceBrowserDelegate* delegate) = 0;
    virtual unsigned browsedDeviceTypeMask() const = 0;
    virtual void setBrowsedDeviceTypeMask(unsigned mask) = 0;
    virtual void start() = 0;
    // No messages come after stop().
    virtual void stop() = 0;
    virtual bool isBrowsing() const = 0;
    virtual std::vector<std::shared_ptr<ICDevice>> devices() const = 0;
};

class ICFramework
{
public:
    virtual ~ICFramework() = default;
    virtual std::shared_ptr<ICDeviceBrowser> makeDeviceBrowser() = 0;
    // The texts of the framework's errors by their keys ("kICAErrStrDFEmptyErr"
    // ...): an error's localizedDescription is its key's text here.
    virtual std::map<std::string, std::string> errorTexts() const = 0;
};

// The exported entry: `ICFramework* ICFrameworkEntry()`, the one framework
// object of the process, which lives until the process ends.
inline constexpr const char* kICFrameworkEntry = "ICFrameworkEntry";
using ICFrameworkEntryFunction = ICFramework* (*)();

}  // namespace platform

#endif
