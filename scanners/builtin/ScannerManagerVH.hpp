// The built-in driver's back-end: the application's scanner through the
// program's own SCSI/USB driver (scanners/driver). It opens the first device
// the driver finds, offers the driver's options as option objects
// (OptionsVH.hpp) and reads the pages of a scan on a page thread of its own,
// straight into each page's image, sending the page events from there.
//
// The driver's device is the process's (BuiltinDevice.hpp): every instance
// shares it. The page thread is joined by the next startScan, by closeScanner
// and by the destructor; it sends scanDone last and touches nothing
// afterwards.

#ifndef ONDREL_SCANNERS_BUILTIN_SCANNER_MANAGER_VH_HPP
#define ONDREL_SCANNERS_BUILTIN_SCANNER_MANAGER_VH_HPP

#include "backend/ScannerManager.hpp"
#include "scanners/builtin/OptionsVH.hpp"
#include "scanners/driver/SaneTypes.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class ScannerManagerVH : public ScannerManager
{
public:
    ScannerManagerVH() = default;
    // Closes the device.
    ~ScannerManagerVH() override;

    const char* getInfo() override;
    bool haveProfileList() override;
    void setProfileList(const char* names) override;
    bool haveExtendedScan() override;
    // On: the overscans to their maxima, the background lines to at most 32;
    // off: all three to 0.
    void setExtendedScan(bool on) override;
    bool haveUltrasonic() override;
    void setUltrasonic(bool on) override;
    bool haveHWdeskew() override;
    void setHWdeskew(bool on) override;
    bool haveColorDropout() override;
    void setColorDropout(int colour) override;

    void initScanner() override;
    int scanForScanner() override;
    void closeScanner() override;
    const char* getDeviceVendor() override { return vendor.c_str(); }
    const char* getDeviceModel() override { return model.c_str(); }
    FixpointOption* getBrightness() override { return brightness.get(); }
    FixpointOption* getContrast() override { return contrast.get(); }
    TableOption* getGamma() override { return gamma.get(); }
    TableOption* getRedGamma() override { return redGamma.get(); }
    TableOption* getGreenGamma() override { return greenGamma.get(); }
    TableOption* getBlueGamma() override { return blueGamma.get(); }
    IntOption* getResolution() override { return resolution.get(); }
    FixpointOption* getTlx() override { return tlx.get(); }
    FixpointOption* getTly() override { return tly.get(); }
    FixpointOption* getBrx() override { return brx.get(); }
    FixpointOption* getBry() override { return bry.get(); }
    MultipleChoiceOption* getSource() override { return source.get(); }
    MultipleChoiceOption* getColors() override { return colors.get(); }
    int checkMedia() override;
    void flushMedia() override;
    const char* getMessage() override;
    bool extendedScanWithBackgroundLines(int* background, int* pre, int* post) override;
    int startScan(ScanEventDelegate* delegate, int pages, bool showUI) override;
    std::string startProblem() override { return lastStartProblem; }
    void cancelScan() override;

private:
    void createOptions();
    // The page loop of the page thread.
    void readThread();
    void joinPageThread();

    std::unique_ptr<FixpointOptionVH> brightness, contrast;
    std::unique_ptr<TableVH> gamma, redGamma, greenGamma, blueGamma;
    std::unique_ptr<FixpointOptionVH> tlx, tly, brx, bry;
    std::unique_ptr<IntOptionVH> resolution;
    std::unique_ptr<MultipleChoiceOptionVH> colors, source;
    std::unique_ptr<FixpointOptionVH> overscanTop, overscanBottom;
    std::unique_ptr<IntOptionVH> backgroundLines, ultrasonic, hwdeskew;
    std::unique_ptr<MultipleChoiceOptionVH> colorDropout;
    bool options_created = false;
    int message_option_nr = 0, info_option_nr = 0, profile_list_nr = 0;
    bool extendedScan = false;

    std::string vendor, model;
    char message[1024] = {};
    char info[4096] = {};

    ScanEventDelegate* delegate = nullptr;
    int expected_pages = 0;  // pages still to read; -1 for a feeder scan
    SANE_Parameters parameters;  // of the scan, read at its start
    int scanResolution = 0;      // dots per inch, likewise
    // The device sends the page's bits itself, a set bit black; the page
    // image takes a set bit as white, so they are complemented as they come.
    bool blackBits = false;
    std::thread pageThread;
    std::atomic<bool> scanning{false};  // the page thread has not yet sent scanDone
    std::atomic<bool> cancelled{false};  // the scan was cancelled: no further page starts
    std::string lastStartProblem;  // main thread
};

#endif
