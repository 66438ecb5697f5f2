// The back-ends by kind, with a quiet stand-in for the scripted driver
// without its script.

#include "app/ScannerBackEnds.hpp"

#include "platform/foundation/Bundle.hpp"
#include "scanners/builtin/ScannerManagerVH.hpp"
#include "scanners/imagecapture/ScannerManagerICA.hpp"
#include "scanners/scripted/ScannerManagerVH2.hpp"
#include "scanners/twain/ScannerManagerTWAIN.hpp"

namespace {

// A back-end whose device is never there: searches and starts fail with
// ScanResultError, the feeder cannot be read, and it has no options.
class AbsentScannerManager : public ScannerManager
{
public:
    void initScanner() override {}
    int scanForScanner() override { return ScanResultError; }
    void closeScanner() override {}
    const char* getDeviceVendor() override { return ""; }
    const char* getDeviceModel() override { return ""; }
    FixpointOption* getBrightness() override { return nullptr; }
    FixpointOption* getContrast() override { return nullptr; }
    TableOption* getGamma() override { return nullptr; }
    TableOption* getRedGamma() override { return nullptr; }
    TableOption* getGreenGamma() override { return nullptr; }
    TableOption* getBlueGamma() override { return nullptr; }
    IntOption* getResolution() override { return nullptr; }
    FixpointOption* getTlx() override { return nullptr; }
    FixpointOption* getTly() override { return nullptr; }
    FixpointOption* getBrx() override { return nullptr; }
    FixpointOption* getBry() override { return nullptr; }
    MultipleChoiceOption* getSource() override { return nullptr; }
    MultipleChoiceOption* getColors() override { return nullptr; }
    int checkMedia() override { return MediaStatusUnknown; }
    void flushMedia() override {}
    const char* getMessage() override { return nullptr; }
    bool extendedScanWithBackgroundLines(int* background, int* pre, int* post) override
    {
        *background = *pre = *post = 0;
        return false;
    }
    int startScan(ScanEventDelegate*, int, bool) override { return ScanResultError; }
    void cancelScan() override {}
};

}  // namespace

const char* lastDriverValue(BackEnd kind)
{
    switch (kind) {
    case BackEnd::VH:
        return "1";
    case BackEnd::VH2:
        return "2";
    case BackEnd::TWAIN:
        return "tw";
    case BackEnd::ICA:
        return "ic";
    }
    return "1";
}

std::unique_ptr<ScannerManager> makeScannerManager(BackEnd kind)
{
    switch (kind) {
    case BackEnd::VH:
        return std::make_unique<ScannerManagerVH>();
    case BackEnd::VH2:
        // The driver script is data a bundle may hold, and the program's own
        // ships none: without it the scripted driver would only report, at
        // every search, a script it cannot load.
        if (platform::Bundle::main().pathForResource("GL", "vxr"))
            return std::make_unique<ScannerManagerVH2>();
        break;
    case BackEnd::TWAIN:
        return std::make_unique<ScannerManagerTWAIN>();
    case BackEnd::ICA:
        return std::make_unique<ScannerManagerICA>();
    }
    return std::make_unique<AbsentScannerManager>();
}
