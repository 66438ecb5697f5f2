// The user's preferred languages and measurement system from the locale
// variables.

#include "platform/foundation/Locale.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using platform::LocaleEnvironment;

namespace {

TEST(Locale, PreferredLanguagesInThePlatformsForm)
{
    struct Case {
        const char* why;
        // Filled by position: LANGUAGE comes first, LC_ALL second, LC_MEASUREMENT fourth and LANG
        // last, as the cases rely on.
        LocaleEnvironment env;
        std::vector<std::string> languages;
    };
    // "de::de_DE:de" shows the splitting: the empty entry is skipped, "de" and "de-DE" count as
    // different languages, and the second "de" is dropped. With the C locale, even a LANGUAGE of
    // "de" gives "en".
    const Case cases[] = {
        {"LANGUAGE with a region", {"de_CH:fr", "", "", "", "de_CH.UTF-8"}, {"de-CH", "fr"}},
        {"codeset and modifier dropped", {"sr_RS.UTF-8@latin:pt_BR", "", "", "", "en_US.UTF-8"}, {"sr-RS", "pt-BR"}},
        {"each language once", {"de::de_DE:de", "", "", "", "de_DE.UTF-8"}, {"de", "de-DE"}},
        {"the messages locale without LANGUAGE", {"", "", "", "", "pt_BR.UTF-8"}, {"pt-BR"}},
        {"LC_ALL wins", {"", "nl_NL.UTF-8", "fr_FR.UTF-8", "", "de_DE.UTF-8"}, {"nl-NL"}},
        {"the C locale", {"de", "", "", "", "C"}, {"en"}},
        {"nothing set", {"", "", "", "", ""}, {"en"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::preferredLanguages(c.env), c.languages);
    }
}

TEST(Locale, MeasurementSystemOfTheLocale)
{
    struct Case {
        const char* why;
        LocaleEnvironment env;
        const char* system;
    };
    // The region decides, not the language: en_US and en_LR give "U.S.", en_GB gives "Metric". An
    // empty variable counts as unset and lets the next one decide, so LC_MEASUREMENT is used only
    // where LC_ALL is empty.
    const Case cases[] = {
        {"United States", {"", "", "", "", "en_US.UTF-8"}, "U.S."},
        {"Germany", {"", "", "", "", "de_DE.UTF-8"}, "Metric"},
        {"the C locale", {"", "", "", "", "C"}, "Metric"},
        {"installed C.UTF-8", {"", "", "", "", "C.UTF-8"}, "Metric"},
        {"nothing set", {"", "", "", "", ""}, "Metric"},
        {"Britain", {"", "", "", "", "en_GB.UTF-8"}, "Metric"},
        {"Liberia", {"", "", "", "", "en_LR"}, "U.S."},
        {"LC_MEASUREMENT before LANG", {"", "", "", "en_US.UTF-8", "de_DE.UTF-8"}, "U.S."},
        {"LC_ALL before LC_MEASUREMENT", {"", "de_DE.UTF-8", "", "en_US.UTF-8", ""}, "Metric"},
        {"LANGUAGE has no say", {"en_US", "", "", "", "de_DE.UTF-8"}, "Metric"},
    };
    for (const Case& c : cases) {
        // Names the failing row, since the check below is shared by all of them.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::measurementSystem(c.env), c.system);
    }
}

}  // namespace
