// The user's languages and measurement system, read from the environment's
// locale variables the way gettext and setlocale read them.
//
// Nothing here calls setlocale: the process stays in the "C" locale, so
// numbers are formatted and parsed the same everywhere (the PDF writer and
// Lua depend on it). Every function is safe from any thread as long as no
// thread changes the environment meanwhile.

#ifndef ONDREL_PLATFORM_FOUNDATION_LOCALE_HPP
#define ONDREL_PLATFORM_FOUNDATION_LOCALE_HPP

#include <string>
#include <vector>

namespace platform {

// The locale variables; an unset variable is empty.
struct LocaleEnvironment {
    std::string language;       // LANGUAGE: a colon-separated list, as gettext takes it
    std::string lcAll;          // LC_ALL
    std::string lcMessages;     // LC_MESSAGES
    std::string lcMeasurement;  // LC_MEASUREMENT
    std::string lang;           // LANG

    static LocaleEnvironment current();
};

// The languages to look for translations in, most wanted first, as gettext
// names them ("de_CH.UTF-8", "fr"). The messages locale is the first set of
// LC_ALL, LC_MESSAGES and LANG; when it is unset, "C" or "POSIX", the list is
// empty and texts stay English. Otherwise LANGUAGE's entries, up to one that
// is "C" or "POSIX", else the messages locale alone.
std::vector<std::string> messageLanguages(const LocaleEnvironment& env = LocaleEnvironment::current());

// The same languages in the platform's form, language and region joined by a
// hyphen ("de-CH", "fr"), codeset and modifier dropped, each once; "en" alone
// when there is none. The user default "AppleLanguages" answers this list.
std::vector<std::string> preferredLanguages(const LocaleEnvironment& env = LocaleEnvironment::current());

// "U.S." or "Metric", as the platform's locale names its measurement system.
// The locale is the first set of LC_ALL, LC_MEASUREMENT and LANG; its
// measurement entry decides when the locale is installed, else its region
// (the United States, Liberia and Myanmar measure in U.S. units). "C" and an
// unset locale are metric.
std::string measurementSystem(const LocaleEnvironment& env = LocaleEnvironment::current());

}  // namespace platform

#endif
