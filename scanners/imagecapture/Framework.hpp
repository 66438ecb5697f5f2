// Loading the capture framework (platform/imagecapture) at run time, so the
// program runs without it: ONDREL_IMAGECAPTURE_FRAMEWORK names the library,
// else it is looked for where it is installed.

#ifndef ONDREL_SCANNERS_IMAGECAPTURE_FRAMEWORK_HPP
#define ONDREL_SCANNERS_IMAGECAPTURE_FRAMEWORK_HPP

#include "platform/imagecapture/ImageCapture.hpp"

#include <string>

inline constexpr const char* kFrameworkVariable = "ONDREL_IMAGECAPTURE_FRAMEWORK";

// The library's path as it would be loaded now.
std::string imageCaptureFrameworkPath();

// The framework object, loading the library on first use (it stays loaded);
// null when the library is missing, does not load or lacks its entry, with
// the reason on standard error (once per path). Main thread.
platform::ICFramework* loadImageCaptureFramework();

#endif
