// Text recognition of a page through the OCR program Glyphmere.
//
// recognizePage prepares a clean black-and-white copy of the page (from a
// grey copy made a band at a time, so a colour page is never held twice at
// full depth), hands it to the program as a temporary BMP file (with the
// page's resolution, or none when the page's was only assumed), waits for
// the program and returns its result: the page's hOCR. With the language
// set to "Automatic" a first pass asks for plain text, the script "OCR.vxr"
// names the language from it, and the second pass recognises in that
// language.
//
// Each call is self-contained (its own image copy, temporary files, child
// processes and script state), so worker threads recognise pages at the same
// time; the calling thread waits for the program. A failed pass writes its
// reason on standard error, removes its temporary file and gives no text;
// when the environment names a diagnosis folder (the program runs verbose)
// the prepared copy is kept there as "ocr-error-<page>.png" (never
// replacing a file). When nothing can be recognised on this system (the
// program, tesseract or the language's data is not installed, or the
// temporary folder takes no hand-over file: full, read-only, missing) the
// result is "unavailable" and nothing is said: the caller says it once for
// the run. Nothing escapes as an exception.

#ifndef ONDREL_APP_OUTPUT_TEXT_RECOGNITION_HPP
#define ONDREL_APP_OUTPUT_TEXT_RECOGNITION_HPP

#include "image/Image.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The wall-clock time one pass of the OCR program may take before it is
// killed: well beyond its processor-time limit, for a program that waits
// instead of computing.
constexpr std::chrono::seconds kOcrTimeLimit{120};
// The program's processor-time limit, soft and hard, in seconds.
constexpr int kOcrCpuSoftLimit = 23;
constexpr int kOcrCpuHardLimit = 32;
// The OCR program's exit status when recognition is unavailable on this
// system (the conventional EX_UNAVAILABLE).
constexpr int kOcrUnavailableStatus = 69;

// The profile's OCR settings, as read from the settings window's controls.
struct OcrSettings {
    int languageTag = 1;       // "ocrLanguage": the selected item's tag; negative detects the language
    int mode = 0;              // "ocrMode": 0 "Generic", 1 "Dot Matrix", 2 "Fax"
    bool dictSpelling = true;  // "ocrDictSpelling": "Dictionary-based spelling correction"
};

// Where the program, the script and the files of a recognition are.
struct OcrEnvironment {
    std::string program;          // the Glyphmere executable
    std::string script;           // "OCR.vxr"
    std::string temporaryFolder;  // for the hand-over file
    std::string diagnosisFolder;  // for the diagnosis copies; empty: none kept
    std::chrono::milliseconds timeLimit = kOcrTimeLimit;

    // The main bundle's program and script and TMPDIR (else "/tmp"), read at
    // each call; with `keepDiagnosis` the copies go to the user's cache
    // folder ("$XDG_CACHE_HOME/ondrel", else "~/.cache/ondrel").
    static OcrEnvironment standard(bool keepDiagnosis = false);
};

// What recognising a page gave.
struct Recognition {
    std::optional<std::string> text;  // the page's hOCR
    // Nothing can be recognised on this system; `reason` says why.
    bool unavailable = false;
    std::string reason;
};

// The language code of a menu tag: 0 to 27 from the table, "en" above it.
// A negative tag (detection) also gives "en", the code of the detection pass.
std::string ocrLanguageCode(int tag);

// The argument vector of one pass: the program, "-l" code, "-f" format,
// "-o" file, the file, the mode's flag and "--speller" when asked for.
std::vector<std::string> ocrCommandLine(const std::string& program, const std::string& language,
                                        const std::string& format, const std::string& file, int mode,
                                        bool speller);

// The page's hOCR, or no text when recognition failed. `page` is read (a
// lazily decoded page is decoded); `pageNumber` names the diagnosis copy.
// `pageRead`, when given, runs once the clean copy no longer needs the page,
// before the program runs: the caller may free what the page holds while it
// waits for the program.
Recognition recognizePage(Image& page, int pageNumber, const OcrSettings& settings,
                          const OcrEnvironment& environment, const std::function<void()>& pageRead = {});

#endif
