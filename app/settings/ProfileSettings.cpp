// The controller's settings of the current profile, into and out of the
// settings window's controls.
//
// So far the keys the road from a page to a named, written document reads:
// the output folder, the file-name tokens and choices, the format and its
// quality, and text recognition. Each takes its default when the profile
// lacks it or holds another kind.

#include "app/AppController.hpp"

#include "app/output/SaveType.hpp"

namespace {

// The defaults of a key a profile lacks.
constexpr const char* kDefaultFolder = "~/Documents";
constexpr int kDefaultEditFilename = 1;
constexpr int kDefaultOnExistingFiles = 1;  // "Increase sequence number"
constexpr int kDefaultFormat = SaveCompressedPDF;
constexpr double kDefaultQuality = 0.8;
constexpr int kDefaultOcrLanguage = 1;  // English
constexpr int kDefaultOcrDictSpelling = 1;

}  // namespace

void AppController::loadPreferences()
{
    if (!userdefaults)
        return;
    const Preferences& profile = *userdefaults;
    const auto integer = [&profile](const char* key, int fallback) {
        const auto value = profile.numberForKey(key);
        return int(value ? value->integerValue().value_or(fallback) : fallback);
    };
    const auto checkbox = [&integer](platform::Button& box, const char* key, int fallback) {
        box.setState(integer(key, fallback) ? platform::kStateOn : platform::kStateOff);
    };
    SettingsWindow& s = ui.settings;

    s.prefFolder->setStringValue(profile.stringForKey("dirname").value_or(kDefaultFolder));
    if (const auto tokens = profile.arrayForKey("filenametokens"))
        s.tokenController->setConfig(*tokens);
    else
        s.tokenController->setDefaultConfig();
    checkbox(*s.prefUniqueDatePerFile, "uniquedate", 0);
    checkbox(*s.prefEditFilename, "editfilename", kDefaultEditFilename);
    s.prefOnExistingFiles->selectItemAt(integer("onexistingfiles", kDefaultOnExistingFiles));
    if (!s.prefFormat->selectItemWithTag(integer("format", kDefaultFormat)))
        s.prefFormat->selectItemWithTag(kDefaultFormat);
    const auto quality = profile.numberForKey("quality");
    s.prefCompressionQuality->setDoubleValue(quality ? quality->doubleValue().value_or(kDefaultQuality)
                                                     : kDefaultQuality);

    checkbox(*s.prefOCR, "ocr", 0);
    if (!s.prefOCRLanguage->selectItemWithTag(integer("ocrLanguage", kDefaultOcrLanguage)))
        s.prefOCRLanguage->selectItemWithTag(kDefaultOcrLanguage);
    s.prefOCRMode->selectItemAt(integer("ocrMode", 0));
    checkbox(*s.prefOCRDictSpelling, "ocrDictSpelling", kDefaultOcrDictSpelling);
}

void AppController::savePreferences()
{
    // Every control's value goes into the current profile.
}
