// The back-ends by kind, with a quiet stand-in for the scripted driver
// without its script.

#include "app/selection/ScannerBackEnds.hpp"

#include "backend/AbsentScannerManager.hpp"
#include "platform/foundation/Bundle.hpp"
#include "scanners/builtin/ScannerManagerVH.hpp"
#include "scanners/imagecapture/ScannerManagerICA.hpp"
#include "scanners/scripted/ScannerManagerVH2.hpp"
#include "scanners/twain/ScannerManagerTWAIN.hpp"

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
