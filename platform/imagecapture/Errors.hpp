// The framework's errors: its own, with texts from its error-text table, and
// system errors passed on.

#ifndef ONDREL_PLATFORM_IMAGECAPTURE_ERRORS_HPP
#define ONDREL_PLATFORM_IMAGECAPTURE_ERRORS_HPP

#include "platform/imagecapture/ImageCapture.hpp"

#include <map>
#include <string>

namespace platform {

// The error-text table: key → English text.
const std::map<std::string, std::string>& icErrorTexts();

// An error of kICErrorDomain with its table text, and the device's
// `failureReason` when it knows one.
ICError icError(ICErrorCode code, const std::string& failureReason = {});
// An errno value in kICPosixErrorDomain, with strerror's text.
ICError icPosixError(int errorNumber);

}  // namespace platform

#endif
