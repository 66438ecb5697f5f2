// The language of a page's text, named by the script "OCR.vxr".
//
// The script runs in a state of its own with nothing but Lua's string
// library: it reads the text it is given and answers, and needs neither
// files, processes nor modules. The state ends with the call.

#ifndef ONDREL_APP_OUTPUT_LANGUAGE_DETECTION_HPP
#define ONDREL_APP_OUTPUT_LANGUAGE_DETECTION_HPP

#include <string>

// Loads and runs the script at `scriptPath` and returns what its global
// function ocrDetectLang answers for `text`: a language code, or "" when it is
// unsure. A script that is missing, does not load, raises an error or answers
// no string gives "" and a message on standard error.
std::string detectLanguage(const std::string& scriptPath, const std::string& text);

#endif
