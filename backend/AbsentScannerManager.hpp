// A back-end whose device is never there: searches and starts fail with
// ScanResultError, the feeder cannot be read, it has no options and no
// message, and it overrides none of the interface's optional capabilities,
// so it answers their defaults. The application stands it in for a back-end
// that cannot work on this system.

#ifndef ONDREL_BACKEND_ABSENT_SCANNER_MANAGER_HPP
#define ONDREL_BACKEND_ABSENT_SCANNER_MANAGER_HPP

#include "backend/ScannerManager.hpp"

class AbsentScannerManager : public ScannerManager
{
public:
    void initScanner() override;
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
    // No background lines: all three counts 0.
    bool extendedScanWithBackgroundLines(int* background, int* pre, int* post) override;
    int startScan(ScanEventDelegate*, int, bool) override { return ScanResultError; }
    void cancelScan() override {}
};

#endif
