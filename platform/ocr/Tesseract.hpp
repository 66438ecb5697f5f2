// Running tesseract for the OCR program.
//
// tesseract runs as a child without a shell, with standard input from
// /dev/null, OMP_THREAD_LIMIT=1 (the application already recognises one page
// per worker thread), the library that runs its parallel regions inline
// preloaded, and its TSV written to a pipe; its messages go to our standard
// error.
//
// Told no resolution, tesseract lays the page out as if it were at 70 dpi and
// only then reads it at the resolution it estimates from the letters, which
// loses words of a page taken at 300 dpi; told its own estimate, it does
// neither. A page without a resolution is therefore given the estimate of a
// layout pass first (estimatedResolution).

#ifndef ONDREL_PLATFORM_OCR_TESSERACT_HPP
#define ONDREL_PLATFORM_OCR_TESSERACT_HPP

#include "platform/ocr/GlyphmereOptions.hpp"

#include <string>
#include <vector>

namespace platform {

struct TesseractRequest {
    std::string image;                  // path of the page image
    const OcrLanguage* language = nullptr;
    bool dictionaries = true;           // false: the word lists are not loaded
    int dpi = 0;                        // 0: the image file's own or tesseract's estimate
};

// From now on SIGTERM kills the tesseract that runs, then ends the program
// as SIGTERM does: the program's parent dying (which sends it SIGTERM) takes
// tesseract with it.
void endTesseractOnTermination();

// The folder of tesseract's language data: TESSDATA_PREFIX when set, else
// the one the build found.
std::string tessdataFolder();

// tesseract's arguments for the request, its name first.
std::vector<std::string> tesseractArguments(const TesseractRequest& request);

enum class TesseractRun {
    Done,
    Failed,       // tesseract ran and failed on the page
    Unavailable,  // tesseract or the language's data is not installed: no page can be recognised
};

// Runs tesseract; its TSV output, or the reason in `error` (a missing
// language pack names the package to install).
TesseractRun runTesseract(const TesseractRequest& request, std::string& tsv, std::string& error);

// The resolution tesseract estimates for the request's page from the size
// of its letters, in a pass that lays the page out and recognises nothing
// (its notes are kept from standard error); 0 when it says none.
int estimatedResolution(const TesseractRequest& request);

}  // namespace platform

#endif
