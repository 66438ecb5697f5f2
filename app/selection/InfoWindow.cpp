// The scanner information window: the device's "key: value" lines as two
// aligned columns, keys bold and right-aligned, values left-aligned.

#include "app/selection/ScannerSelection.hpp"

#include "app/interface/MainInterface.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scanner/ScannerModel.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"

#include <algorithm>

namespace {

// Characters as the text view counts them: UTF-8 code points.
std::size_t characters(const std::string& text)
{
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

void ScannerSelection::getInfo()
{
    const std::string text = scanner ? scanner->getInfo().value_or("") : "";
    const platform::FontSpec keyFont = platform::FontSpec::boldSystem(11);
    const platform::FontSpec valueFont = platform::FontSpec::system(11);
    std::vector<platform::TextRun> runs;
    std::size_t longestKey = 0, longestValue = 0;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        std::string key, value = line;
        const auto colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            key = platform::localizedString(line.substr(0, colon + 1));
            value = line.size() - colon - 1 < 2 ? "" : line.substr(colon + 1);
        }
        runs.push_back({"\t" + key, keyFont});
        runs.push_back({"\t" + value + "\n", valueFont});
        longestKey = std::max(longestKey, characters(runs[runs.size() - 2].text));
        longestValue = std::max(longestValue, characters(runs.back().text));
    }
    // Keys end at the same place, values start just after it. Without lines
    // there is nothing to align (and K / (K + V) would be 0 / 0).
    std::vector<platform::TabStop> stops;
    if (longestKey + longestValue > 0) {
        const double width = ui.info.infoTextView->frame().width;
        const double keyEnd = width * double(longestKey) / double(longestKey + longestValue);
        stops = {{platform::TabStop::Alignment::Right, keyEnd}, {platform::TabStop::Alignment::Left, keyEnd + 0.01}};
    }
    ui.info.infoTextView->setContent(std::move(runs), std::move(stops));
    ui.info.infoWindow->setTitle(
        platform::stringWithFormat(platform::localizedString("%@ Info"), {scannerModel.modelName()}));
    ui.info.infoWindow->makeKeyAndOrderFront();
}
