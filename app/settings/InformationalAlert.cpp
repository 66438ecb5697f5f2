// The informational alert with a "do not ask again" box, silenced per key in
// the user defaults.

#include "app/settings/InformationalAlert.hpp"

#include <memory>

namespace {

// The platform answers 1000, 1001 and 1002 for the first three buttons; the
// callers of this alert expect the older 1, 0 and -1.
int legacyButtonResult(int code)
{
    switch (code) {
    case platform::kAlertFirstButtonReturn:
        return 1;
    case platform::kAlertSecondButtonReturn:
        return 0;
    case platform::kAlertThirdButtonReturn:
        return -1;
    }
    return code;
}

}  // namespace

void VHBeginInformationalAlertSheet(const std::string& title, const std::string& defaultButton,
                                    const std::string& alternateButton, const std::string& otherButton,
                                    const AlertDismissed& dismissed, const std::string& suppressionKey,
                                    const std::string& message, platform::UserDefaults& defaults)
{
    platform::PlistDictionary silenced = defaults.dictionaryForKey(kDontAskAgainKey).value_or(platform::PlistDictionary{});
    const bool mayBeSilenced = !suppressionKey.empty();
    if (mayBeSilenced) {
        const auto found = silenced.find(suppressionKey);
        if (found != silenced.end() && found->second.integerValue() == 1)
            return;
    }

    auto alert = std::make_shared<platform::Alert>();
    alert->setStyle(platform::AlertStyle::Informational);
    alert->setMessageText(title);
    alert->setInformativeText(message);
    for (const std::string* button : {&defaultButton, &alternateButton, &otherButton}) {
        if (!button->empty())
            alert->addButton(*button);
    }
    alert->setShowsSuppressionButton(mayBeSilenced);

    const int result = legacyButtonResult(alert->runModal());
    if (dismissed)
        dismissed(*alert, result);

    if (mayBeSilenced && alert->suppressionButton()->isOn()) {
        silenced.insert_or_assign(suppressionKey, platform::PlistValue::boolean(true));
        defaults.setObject(kDontAskAgainKey, platform::PlistValue(std::move(silenced)));
        // The platform's defaults reach the disk by themselves; ours only on
        // synchronize, and a silenced question must stay silent after a crash.
        defaults.synchronize();
    }
}
