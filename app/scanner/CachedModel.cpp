// The scanner's capabilities: copied from the open scanner and cached under
// "scanner" in the global user defaults, or restored from that cache (or
// from the factory description for the case without a scanner) when the
// scanner is not there.
//
// A restored description is checked entry by entry; the first entry that is
// missing or of another form refuses it, leaving what was loaded so far.

#include "app/scanner/ScannerModel.hpp"

#include "app/scan/ScanController.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "app/settings/Preferences.hpp"
#include "backend/ScannerManager.hpp"
#include "platform/foundation/Strings.hpp"

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Fills the model's capability fields along one of two paths. createCachedModel asks the scanner's
// manager for each option, lets the property objects copy it, and gathers their arrays in one
// dictionary that is stored under kScannerKey. invokeCachedModel reads such a dictionary back and
// hands each array to the same property objects for checking. Both set the description and call
// setupUI only after everything else has succeeded, so a false result means the fields may be
// partly changed but the interface was not set up from them.
constexpr const char* kEdgeKeys[] = {"tlx", "tly", "brx", "bry"};

// The key of an edge's limits for source k: "tlx" for the first source,
// "tlx-1" for the second and so on.
std::string edgeKey(std::size_t edge, int k)
{
    // The first source has no suffix because invokeCachedModel looks up the bare keys; the third
    // source's right edge is "brx-2".
    return k == 0 ? std::string(kEdgeKeys[edge]) : std::string(kEdgeKeys[edge]) + "-" + std::to_string(k);
}

PlistValue flag(bool on)
{
    return PlistValue::integer(on ? 1 : 0);
}

bool numberIsSet(const PlistDictionary& d, std::string_view key)
{
    const auto found = d.find(key);
    // A missing key or a value that is not a number reads as off, so these flags cannot cause a
    // cache to be refused.
    return found != d.end() && found->second.isNumber() && found->second.doubleValue() != 0.0;
}

}  // namespace

std::optional<PlistArray> ScannerModel::getPropertyArrayFromDictionary(const PlistDictionary& d, std::string_view key)
{
    const auto found = d.find(key);
    if (found == d.end() || !found->second.asArray())
        return std::nullopt;
    // The caller gets its own copy; a missing key and a value that is not an array look the same
    // to it.
    return *found->second.asArray();
}

bool ScannerModel::createCachedModel(Preferences& store)
{
    defaults = &store;
    // Cleared before any check, so a call that finds no manager does not leave the previous name
    // standing.
    scannerModelName.clear();
    ScannerManager* manager = scanner ? scanner->manager() : nullptr;
    if (!manager)
        return false;

    // Built locally and stored only at the end: an option that is missing returns early and leaves
    // the stored cache and the description as they were.
    PlistDictionary cache;
    scannerModelName = deviceText(manager->getDeviceModel());
    cache.insert_or_assign("model", PlistValue(scannerModelName));
    has_crop_deskew = manager->haveExtendedScan();
    cache.insert_or_assign("crop-deskew", PlistValue::boolean(has_crop_deskew));

    IntOption* resolutionOption = manager->getResolution();
    if (!resolutionOption)
        return false;
    cache.insert_or_assign("resolution", PlistValue(resolution.createCacheForIntOption(*resolutionOption)));

    // A list without a choice would leave nothing to select.
    MultipleChoiceOption* sourceOption = manager->getSource();
    if (!sourceOption || sourceOption->numberChoices() < 1)
        return false;
    // The semantic is the title's row in kSideSetup: "ADF Duplex" gets 3, and a title not in the
    // table gets 0, the same as "Normal".
    cache.insert_or_assign("source", PlistValue(source.createCacheForMultipleChoiceOption(*sourceOption, kSideSetup)));

    // The edge limits may differ per source: each source is chosen in turn.
    for (int k = 0; k < sourceOption->numberChoices(); ++k) {
        sourceOption->choose(k);
        // Fetched again after each choice, so that the limits belong to the source just chosen.
        // The order must match kEdgeKeys and edges. Each pass overwrites the edges; only the cache
        // entries keep the sources apart.
        FixpointOption* edgeOptions[] = {manager->getTlx(), manager->getTly(), manager->getBrx(), manager->getBry()};
        for (std::size_t edge = 0; edge < 4; ++edge) {
            if (!edgeOptions[edge])
                return false;
            cache.insert_or_assign(edgeKey(edge, k),
                                   PlistValue(edges[edge]->createCacheForFloatOption(*edgeOptions[edge])));
        }
    }

    MultipleChoiceOption* colorOption = manager->getColors();
    if (!colorOption || colorOption->numberChoices() < 1)
        return false;
    cache.insert_or_assign("colors", PlistValue(colors.createCacheForMultipleChoiceOption(*colorOption, kStyleSetup)));

    hasUltrasonic = manager->haveUltrasonic();
    hasHWdeskew = manager->haveHWdeskew();
    cache.insert_or_assign("ultrasonic", flag(hasUltrasonic));
    cache.insert_or_assign("hwdeskew", flag(hasHWdeskew));
    needs_calibration = manager->needsCalibration();
    sideAlignedADF = manager->sideAlignedADF();
    hasColorDropout = manager->haveColorDropout();
    cache.insert_or_assign("calib", flag(needs_calibration));
    cache.insert_or_assign("adf-align", flag(sideAlignedADF));
    cache.insert_or_assign("color-dropout", flag(hasColorDropout));

    // Copied before the next statement moves the dictionary away.
    description = cache;
    store.globalDefaults().setObject(kScannerKey, PlistValue(std::move(cache)));
    store.globalDefaults().synchronize();
    setupUI();
    return true;
}

bool ScannerModel::invokeCachedModel(Preferences& store)
{
    defaults = &store;
    scannerModelName.clear();

    std::optional<PlistDictionary> cached = store.globalDefaults().dictionaryForKey(kScannerKey);
    // Only an absent cache leads to the factory file. A stored one that fails a check below is
    // refused without trying it.
    if (!cached) {
        const auto file = bundle.pathForResource(kNoScannerFile, "");
        const auto factory = file ? platform::readPlistFile(*file) : std::nullopt;
        if (!factory || !factory->asDictionary())
            return false;
        cached = *factory->asDictionary();
        const auto model = cached->find("model");
        if (model != cached->end() && model->second.asString())
            model->second = PlistValue(platform::localizedString(*model->second.asString()));
    }
    const PlistDictionary& d = *cached;

    const auto model = d.find("model");
    const std::string* modelText = model != d.end() ? model->second.asString() : nullptr;
    // A scanner attached now must be the one described.
    if (scanUI && scanUI->detectDevice(false)) {
        ScannerManager* manager = scanner ? scanner->manager() : nullptr;
        const char* attached = manager ? manager->getDeviceModel() : nullptr;
        // The stored name went through deviceText, so the attached one must too, or a name with
        // escaped bytes would never match. A scanner that gives no name also refuses the cache.
        if (!modelText || !attached || *modelText != deviceText(attached))
            return false;
    }
    if (!modelText)
        return false;
    // Set only once the name is accepted, so a refusal up to here leaves it empty.
    scannerModelName = *modelText;

    const auto cropDeskewFlag = d.find("crop-deskew");
    // Required, unlike the flags read by numberIsSet further down: without it the whole cache is
    // refused.
    if (cropDeskewFlag == d.end() || !cropDeskewFlag->second.isNumber())
        return false;
    has_crop_deskew = cropDeskewFlag->second.boolValue().value_or(false);

    const auto resolutions = getPropertyArrayFromDictionary(d, "resolution");
    if (!resolutions || !resolution.invokeCached(*resolutions))
        return false;
    // The presets are not loaded from this dictionary, only checked.
    if (!presets.verifyAttribute("resolution", AttributeKind::Number))
        return false;

    for (auto [list, key] : {std::pair{&source, "source"}, std::pair{&colors, "colors"}}) {
        const auto cachedList = getPropertyArrayFromDictionary(d, key);
        // invokeCached must run first, since verifyAttribute looks at the list the object holds. A
        // list whose choices lack a label or semantic is therefore already adopted when the model
        // is refused.
        if (!cachedList || !list->invokeCached(*cachedList) || !list->verifyAttribute(kChoiceLabel, AttributeKind::Text) ||
            !list->verifyAttribute(kChoiceSemantic, AttributeKind::Number))
            return false;
    }

    for (std::size_t edge = 0; edge < 4; ++edge) {
        // Only the first source's limits are loaded here; those under suffixed keys stay available
        // in the description.
        const auto limits = getPropertyArrayFromDictionary(d, kEdgeKeys[edge]);
        if (!limits || !edges[edge]->invokeCached(*limits))
            return false;
    }

    needs_calibration = numberIsSet(d, "calib");
    sideAlignedADF = numberIsSet(d, "adf-align");
    hasUltrasonic = numberIsSet(d, "ultrasonic");
    hasHWdeskew = numberIsSet(d, "hwdeskew");
    hasColorDropout = numberIsSet(d, "color-dropout");

    description = d;
    setupUI();
    return true;
}
