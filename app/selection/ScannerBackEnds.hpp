// The four scanner back-ends the selection tries, in its order, and how the
// choice is remembered under the user default "last_driver".
//
// The back-ends themselves live in scanners/. The scripted driver is stood
// in for by a back-end that finds no device, quietly, while the main bundle
// holds no driver script (Contents/Resources/GL.vxr), so the selection, the
// persistent search and the cached scanner model work as they do with a
// scanner unplugged.

#ifndef ONDREL_APP_SELECTION_SCANNER_BACK_ENDS_HPP
#define ONDREL_APP_SELECTION_SCANNER_BACK_ENDS_HPP

#include "app/scan/BackEndKind.hpp"
#include "backend/ScannerManager.hpp"

#include <array>
#include <functional>
#include <memory>

// The selection's order.
inline constexpr std::array<BackEnd, 4> kBackEndOrder = {BackEnd::VH, BackEnd::VH2, BackEnd::TWAIN, BackEnd::ICA};

// The user default that remembers the last back-end that found a scanner,
// and its values "1", "2", "tw" and "ic".
inline constexpr const char* kLastDriverKey = "last_driver";
const char* lastDriverValue(BackEnd kind);

// A new back-end of that kind; no device is opened. The scripted driver's
// loads the main bundle's driver script.
std::unique_ptr<ScannerManager> makeScannerManager(BackEnd kind);

using ScannerManagerFactory = std::function<std::unique_ptr<ScannerManager>(BackEnd kind)>;

#endif
