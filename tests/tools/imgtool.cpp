// imgtool: the registry's codecs on the command line, for shell tests and judges.

#include "Imgtool.hpp"

#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"
#include "processing/CodecSteps.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    registerAllCodecs();
    registerKanloModule();  // the PDF page script requires it
    installCodecPixelSteps();
    return runImgtool(argc, argv, std::cout, std::cerr);
}
