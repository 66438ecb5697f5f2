// The OCR program's entry.

#include "platform/ocr/Glyphmere.hpp"
#include "platform/ocr/Tesseract.hpp"

// Sets up SIGTERM handling before a tesseract can start, then exits with runGlyphmere's status.
int main(int argc, char** argv)
{
    platform::endTesseractOnTermination();
    return platform::runGlyphmere(std::vector<std::string>(argv + 1, argv + argc));
}
