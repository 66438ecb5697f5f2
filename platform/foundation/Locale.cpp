// The user's languages and measurement system from the locale variables.

#include "platform/foundation/Locale.hpp"

#include <algorithm>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace platform {

namespace {

// Unset and empty variables both become an empty string, which firstSet() then passes over.
std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The result refers to one of the caller's strings or to the static empty one, so it is valid only
// as long as the environment passed in.
const std::string& firstSet(std::initializer_list<const std::string*> candidates)
{
    static const std::string none;
    for (const std::string* c : candidates)
        if (!c->empty())
            return *c;
    return none;
}

bool isPortableLocale(const std::string& name)
{
    return name.empty() || name == "C" || name == "POSIX";
}

// "ll_CC.codeset@modifier" without codeset and modifier: "ll_CC".
std::string withoutCodesetAndModifier(const std::string& name)
{
    return name.substr(0, name.find_first_of(".@"));
}

}  // namespace

LocaleEnvironment LocaleEnvironment::current()
{
    return {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LC_MEASUREMENT"),
            variable("LANG")};
}

std::vector<std::string> messageLanguages(const LocaleEnvironment& env)
{
    const std::string& locale = firstSet({&env.lcAll, &env.lcMessages, &env.lang});
    // gettext ignores LANGUAGE in the "C" locale, whose output POSIX fixes.
    if (isPortableLocale(locale))
        return {};
    std::vector<std::string> languages;
    std::size_t start = 0;
    // For "de:en" the entries start at 0 and 3, and the last one sets start to 6, past the size of
    // 5, which ends the loop. An empty list or a trailing colon yields one empty entry, which is
    // skipped.
    while (start <= env.language.size()) {
        const std::size_t colon = std::min(env.language.find(':', start), env.language.size());
        const std::string entry = env.language.substr(start, colon - start);
        start = colon + 1;
        // "C" ends the list, as it asks for untranslated text: "de:C:fr" gives only "de".
        // Returning here also bypasses the fallback to the locale below.
        if (entry == "C" || entry == "POSIX")
            return languages;
        if (!entry.empty())
            languages.push_back(entry);
    }
    // The locale goes in with its codeset, such as "de_DE.UTF-8"; preferredLanguages() strips it.
    if (languages.empty())
        languages.push_back(locale);
    return languages;
}

std::vector<std::string> preferredLanguages(const LocaleEnvironment& env)
{
    std::vector<std::string> preferred;
    for (const std::string& entry : messageLanguages(env)) {
        // "de_DE.UTF-8" and "de_DE@euro" both become "de-DE", and only the first is kept, so the
        // order of preference survives.
        std::string name = withoutCodesetAndModifier(entry);
        std::replace(name.begin(), name.end(), '_', '-');
        if (!name.empty() && std::find(preferred.begin(), preferred.end(), name) == preferred.end())
            preferred.push_back(name);
    }
    if (preferred.empty())
        preferred.push_back("en");
    return preferred;
}

std::string measurementSystem(const LocaleEnvironment& env)
{
    const std::string& locale = firstSet({&env.lcAll, &env.lcMeasurement, &env.lang});
    if (isPortableLocale(locale))
        return "Metric";
    // glibc's measurement entry: 1 metric, 2 U.S.
    constexpr char kUnitedStatesUnits = 2;
    // The locale is loaded as a separate object, leaving the process's own locale unchanged. A
    // null result, as for a locale that is not installed, leaves the decision to the region in the
    // name.
    if (locale_t loaded = newlocale(LC_MEASUREMENT_MASK, locale.c_str(), locale_t(nullptr))) {
        // The entry is a raw byte holding the number itself, not a digit character, and must be
        // read before the locale is freed.
        const bool us = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loaded)[0] == kUnitedStatesUnits;
        freelocale(loaded);
        return us ? "U.S." : "Metric";
    }
    const std::string name = withoutCodesetAndModifier(locale);
    const std::size_t underscore = name.find('_');
    // "en_US.UTF-8" is cut to "en_US" and gives "US"; a name without an underscore has no region
    // and ends up metric.
    const std::string region = underscore == std::string::npos ? "" : name.substr(underscore + 1);
    return region == "US" || region == "LR" || region == "MM" ? "U.S." : "Metric";
}

}  // namespace platform
