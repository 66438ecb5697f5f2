// The answers of a back-end that claims no capability beyond scanning.

#include "backend/ScannerManager.hpp"

// The answers here refuse every optional capability, and the setters drop their argument, so a
// back-end that overrides a have... question to say true must override its setter too or the
// setting is lost.
const char* ScannerManager::getInfo()
{
    return nullptr;
}

bool ScannerManager::hasUI()
{
    return false;
}

bool ScannerManager::mustUseUI()
{
    return false;
}

int ScannerManager::calibrate()
{
    return ScanResultError;
}

bool ScannerManager::needsCalibration()
{
    return false;
}

bool ScannerManager::isCalibrated()
{
    // Paired with needsCalibration's false: a back-end without calibration reports nothing
    // outstanding, although calibrate itself answers an error.
    return true;
}

bool ScannerManager::sideAlignedADF()
{
    return false;
}

bool ScannerManager::haveExtendedScan()
{
    return false;
}

void ScannerManager::setExtendedScan(bool) {}

bool ScannerManager::haveUltrasonic()
{
    return false;
}

void ScannerManager::setUltrasonic(bool) {}

bool ScannerManager::haveHWdeskew()
{
    return false;
}

void ScannerManager::setHWdeskew(bool) {}

bool ScannerManager::haveColorDropout()
{
    return false;
}

void ScannerManager::setColorDropout(int) {}

bool ScannerManager::haveProfileList()
{
    return false;
}

void ScannerManager::setProfileList(const char*) {}

std::string ScannerManager::startProblem()
{
    // Leaves the caller with just the ScanResult code.
    return {};
}

std::string ScannerManager::detectProblem()
{
    return {};
}
