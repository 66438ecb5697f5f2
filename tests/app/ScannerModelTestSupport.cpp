// Scanner descriptions and restored models for the scan-settings tests.

#include "ScannerModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace apptest {

namespace {

// Turns a scanner spec into the dictionary the capability cache holds and restores a model from
// it. The helpers build the two list shapes, number ranges and titled choices, and describe()
// assembles them under the cache's keys. The fixture stores that dictionary, switches LC_ALL for
// its lifetime and restores the model; its destructor puts the locale back.
PlistValue range(double min, double max, double step, double def)
{
    return PlistValue(PlistArray{PlistValue::real(min), PlistValue::real(max), PlistValue::real(step), PlistValue::real(def)});
}

// A title's semantic is its row in the table; a title found in no row gets 0, the same as the
// first row. The default index follows the entries as a bare integer, so the list is one longer
// than the titles.
PlistValue choices(const std::vector<std::string>& titles, const char* const* table, std::size_t rows)
{
    PlistArray list;
    for (const std::string& title : titles) {
        int semantic = 0;
        for (std::size_t row = 0; row < rows; ++row) {
            if (title == table[row])
                semantic = int(row);
        }
        list.push_back(PlistValue(PlistDictionary{{kChoiceLabel, PlistValue(title)},
                                                  {kChoiceSemantic, PlistValue::integer(semantic)}}));
    }
    list.push_back(PlistValue::integer(0));
    return PlistValue(std::move(list));
}

}  // namespace

PlistDictionary describe(const ScannerSpec& spec)
{
    std::vector<std::string> sourceTitles;
    for (const auto& [title, area] : spec.sources)
        sourceTitles.push_back(title);
    PlistDictionary d{
        {"model", PlistValue(spec.model)},
        {"crop-deskew", PlistValue::boolean(spec.cropDeskew)},
        {"resolution", PlistValue(PlistArray{PlistValue::integer(spec.minDpi), PlistValue::integer(spec.maxDpi),
                                             PlistValue::integer(spec.stepDpi), PlistValue::integer(spec.defaultDpi)})},
        {"source", choices(sourceTitles, kSideSetup, std::size(kSideSetup))},
        {"colors", choices(spec.colors, kStyleSetup, std::size(kStyleSetup))},
        {"ultrasonic", PlistValue::integer(spec.ultrasonic)},
        {"hwdeskew", PlistValue::integer(spec.hwdeskew)},
        {"calib", PlistValue::integer(0)},
        {"adf-align", PlistValue::integer(spec.sideAligned)},
        {"color-dropout", PlistValue::integer(spec.colorDropout)},
    };
    for (std::size_t k = 0; k < spec.sources.size(); ++k) {
        const Area area = spec.sources[k].second;
        // The first source uses the plain keys and later ones a number: "tlx", then "tlx-1".
        const std::string suffix = k == 0 ? "" : "-" + std::to_string(k);
        d.insert_or_assign("tlx" + suffix, range(0, area.width, 0, 0));
        d.insert_or_assign("tly" + suffix, range(0, area.length, 0, 0));
        // The left and top edges default to 0 and these two to their largest value, so the default
        // window is the whole area.
        d.insert_or_assign("brx" + suffix, range(0, area.width, 0, area.width));
        d.insert_or_assign("bry" + suffix, range(0, area.length, 0, area.length));
    }
    return d;
}

ModelFixture::ModelFixture(const ScannerSpec& spec, const char* locale)
    : defaults(dir.file("defaults.plist")), bundle(makeBundle(dir.path(), {})), store(defaults, bundle, germanStrings())
{
    // The measurement system follows LC_ALL.
    if (const char* old = std::getenv("LC_ALL")) {
        // The text is copied because the setenv() below may invalidate the pointer from getenv().
        previousLocale = old;
        hadLocale = true;
    }
    ::setenv("LC_ALL", locale, 1);
    // The description must be in the cache before invokeCachedModel() looks for it.
    defaults.setObject(kScannerKey, PlistValue(describe(spec)));
    restored = model.invokeCachedModel(store);
}

// LC_ALL belongs to the whole process, so overlapping fixtures must end in reverse order, as
// locals do. A variable that was unset is removed again, not left empty.
ModelFixture::~ModelFixture()
{
    if (hadLocale)
        ::setenv("LC_ALL", previousLocale.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

void ModelFixture::pick(platform::PopUpButton& popUp, const std::string& title)
{
    const int index = popUp.menu()->indexOfItemWithTitle(title);
    // A failed assertion returns from this function only; the calling test goes on with the old
    // selection.
    ASSERT_GE(index, 0) << title << " is not in the pop-up";
    popUp.pick(index);
}

}  // namespace apptest
