// Defaults of the profile settings that depend on the machine: the scanner's
// own interface by model, the recognition language by the user's language.

#ifndef ONDREL_APP_SETTINGS_PROFILE_DEFAULTS_HPP
#define ONDREL_APP_SETTINGS_PROFILE_DEFAULTS_HPP

#include <string>
#include <vector>

// Whether a scanner works best through its own interface, by the start of
// its model name in lower case ("sceye", "hp " with the blank, "hpscan").
bool prefersOwnInterface(std::string model);

// The recognition language's tag for the user's preferred languages (the
// platform's form, "de-CH"): the first one's language before any "-", with
// Norwegian Bokmål ("nb") and Nynorsk ("nn") as Norwegian; English (1) for
// any language without a tag of its own, and when there is none.
int defaultOcrLanguage(const std::vector<std::string>& languages);

#endif
