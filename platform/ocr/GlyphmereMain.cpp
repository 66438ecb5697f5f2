// The OCR program's entry.

#include "platform/ocr/Glyphmere.hpp"

int main(int argc, char** argv)
{
    return platform::runGlyphmere(std::vector<std::string>(argv + 1, argv + argc));
}
