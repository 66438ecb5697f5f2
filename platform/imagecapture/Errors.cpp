// The framework's error texts.

#include "platform/imagecapture/Errors.hpp"

#include <cstring>

namespace platform {

namespace {

// Picks the table key for a code, which icError then looks up in icErrorTexts to build the error.
// Each key returned here needs an entry in that table, so a new code needs both a case and a text.
const char* keyOf(ICErrorCode code)
{
    switch (code) {
    case ICErrorFeederEmpty:
        return "kICAErrStrDFEmptyErr";
    case ICErrorPaperJam:
        return "kICAErrStrDFPaperErr";
    case ICErrorSessionFailed:
        return "kICAErrStrSessionErr";
    case ICErrorNoSession:
        return "kICAErrStrNoSessionErr";
    case ICErrorDeviceBusy:
        return "kICAErrStrBusyErr";
    case ICErrorNoDownloadsFolder:
        return "kICAErrStrDownloadsErr";
    case ICErrorDeviceFailed:
        return "kICAErrStrDeviceErr";
    }
    // Reached only by a value outside the enumerators: 42 gets the general device text, while the
    // error icError builds still carries code 42.
    return "kICAErrStrDeviceErr";
}

}  // namespace

const std::map<std::string, std::string>& icErrorTexts()
{
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid.
    static const std::map<std::string, std::string> texts = {
        {"kICAErrStrDFEmptyErr", "The document feeder is empty."},
        {"kICAErrStrDFPaperErr", "The paper in the document feeder is jammed."},
        {"kICAErrStrSessionErr", "The device could not be opened."},
        {"kICAErrStrNoSessionErr", "The device is not open."},
        {"kICAErrStrBusyErr", "The device is busy."},
        {"kICAErrStrDownloadsErr", "No folder was given for the scanned pages."},
        {"kICAErrStrDeviceErr", "The device reported an error."},
    };
    return texts;
}

ICError icError(ICErrorCode code, const std::string& failureReason)
{
    // at() throws std::out_of_range for a key without a text. ICErrorPaperJam, for example, gives
    // code 2 with the jammed-paper text.
    return {kICErrorDomain, code, icErrorTexts().at(keyOf(code)), failureReason};
}

ICError icPosixError(int errorNumber)
{
    // strerror's buffer may be overwritten by a later call; the std::string member copies the text
    // at once.
    return {kICPosixErrorDomain, errorNumber, std::strerror(errorNumber), {}};
}

}  // namespace platform
