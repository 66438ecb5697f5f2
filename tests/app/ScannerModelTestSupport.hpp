// Scanner descriptions for the scan-settings model's tests, in the form the
// capability cache keeps them, and a model restored from one.

#ifndef ONDREL_TESTS_APP_SCANNER_MODEL_TEST_SUPPORT_HPP
#define ONDREL_TESTS_APP_SCANNER_MODEL_TEST_SUPPORT_HPP

#include "app/scanner/ScannerModel.hpp"
#include "app/settings/Preferences.hpp"

#include "AppTestSupport.hpp"
#include "TestSupport.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

// The limits of the four edges of one source, in millimetres.
struct Area {
    double width, length;
};

struct ScannerSpec {
    std::string model = "Test Scanner";
    int minDpi = 50, maxDpi = 600, stepDpi = 1, defaultDpi = 300;
    // Title and scan area of each source.
    std::vector<std::pair<std::string, Area>> sources{{"Normal", {216, 297}}};
    std::vector<std::string> colors{"Lineart", "Gray", "Color"};
    bool cropDeskew = false, colorDropout = false, sideAligned = false, ultrasonic = false, hwdeskew = false;
};

// The description the cache would hold for that scanner.
platform::PlistDictionary describe(const ScannerSpec& spec);

// A store of nine empty profiles in a temporary folder, and a model restored
// from a description put into its cache. Metric units unless told otherwise.
class ModelFixture
{
public:
    explicit ModelFixture(const ScannerSpec& spec = {}, const char* locale = "C");
    ~ModelFixture();

    testsupport::TempDir dir;
    platform::UserDefaults defaults;
    platform::Bundle bundle;
    Preferences store;
    ScannerModel model;
    bool restored = false;

    ScanSettingsPanel& panel() { return model.panel(); }
    // The user picks the entry of that title in a pop-up.
    static void pick(platform::PopUpButton& popUp, const std::string& title);

private:
    std::string previousLocale;
    bool hadLocale = false;
};

}  // namespace apptest

#endif
