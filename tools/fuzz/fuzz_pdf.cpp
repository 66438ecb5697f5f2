// Fuzz harness: PDF import on arbitrary bytes.
//
// The page script reads the bytes twice: as a file pages are to be added to
// (prepAppend, from a scratch file), and as an import through the codec
// registry's PDF reader, whose attached reader then decodes the first page. Poppler
// would draw that page at the import's 300 dpi; here the programs it would be
// found by are hidden, so those runs fail at once. Built with
// FUZZ_PDF_RENDER, the harness then renders page 1 by poppler at a low
// resolution (a tenth of a second an input); without, it fuzzes the script
// and the reader alone, a hundred times faster.

#include "app/output/PdfAppend.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/pdfrender/PdfRender.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

#ifdef FUZZ_PDF_RENDER
// Pages are rendered this small: a letter page is 76 x 99 pixels.
constexpr int kFuzzDpi = 9;

const platform::PdfRenderer& lowResolutionRenderer()
{
    static const platform::PdfRenderer renderer{"/usr/bin/pdfinfo", "/usr/bin/pdftoppm", std::chrono::seconds(5)};
    return renderer;
}
#endif

// The scratch file prepAppend reads, one per fuzzing process.
const std::string& scratchPath()
{
    static const std::string path = "/tmp/fuzz_pdf." + std::to_string(getpid()) + ".pdf";
    return path;
}

void readForAppend(const std::string& bytes)
{
    std::ofstream(scratchPath(), std::ios::binary | std::ios::trunc) << bytes;
    std::uint32_t xref, objectBase, pageCount;
    int pageTree;
    prepAppend(scratchPath().c_str(), xref, objectBase, pageTree, pageCount);
    unlink(scratchPath().c_str());  // libFuzzer's exits do not run atexit handlers
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ONDREL_BUNDLE", FUZZ_BUNDLE_DIR, 1);
    setenv("PATH", "/nonexistent", 1);
    registerAllCodecs();
    registerKanloModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    readForAppend(bytes);

    // A heap stream: a reader attached to the image takes it over.
    auto* stream = new std::istringstream(bytes);
    bool ours = true;
    try {
        Image image;
        if (ImageCodec::Read(stream, image, "pdf", "", 0) < 0) {
            ours = false;
            image.getRawData();
        }
    } catch (const std::runtime_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (ours)
        delete stream;

#ifdef FUZZ_PDF_RENDER
    std::istringstream again(bytes);
    Image page;
    platform::renderPdfPage(&again, page, 1, kFuzzDpi, lowResolutionRenderer());
#endif
    return 0;
}
