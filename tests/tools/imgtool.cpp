// imgtool: the registry's codecs on the command line, for shell tests and judges.

#include "Imgtool.hpp"

#include "colour/ICCTransform.hpp"
#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"
#include "processing/CodecSteps.hpp"

#include <iostream>
#include <sstream>

namespace {

bool convertWithProfile(Image& image, const std::string& profile)
{
    std::istringstream stream(profile);
    return applyICC(image, stream);
}

}  // namespace

int main(int argc, char** argv)
{
    registerAllCodecs();
    registerKanloModule();  // the PDF page script requires it
    installCodecPixelSteps();
    return runImgtool(argc, argv, std::cout, std::cerr, convertWithProfile);
}
