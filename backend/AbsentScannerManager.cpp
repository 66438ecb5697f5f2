// The back-end without a device.

#include "backend/AbsentScannerManager.hpp"

// Defined here, so that the class's virtual table is made once.
void AbsentScannerManager::initScanner() {}

bool AbsentScannerManager::extendedScanWithBackgroundLines(int* background, int* pre, int* post)
{
    *background = *pre = *post = 0;
    return false;
}
