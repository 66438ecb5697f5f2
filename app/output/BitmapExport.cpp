// The bitmap writers: formats 2 to 7 through the codec registry, one file
// per page except TIFF, which collects a document's pages in one file; and
// the writer for format tags outside the menu.
//
// A page that fails fails its document: a single-page file is discarded at
// once, a TIFF document at its finish, and neither is handed on. A page of a
// depth its format cannot hold is written converted, so no page is lost to
// the choice of format.

#include "app/output/DocumentExport.hpp"

#include "app/output/Completion.hpp"
#include "app/output/DocumentFile.hpp"
#include "app/output/FileNaming.hpp"
#include "app/output/Imprinter.hpp"
#include "app/page/SaveType.hpp"
#include "image/Colorspace.hpp"
#include "image/ImageCodec.hpp"
#include "platform/foundation/Strings.hpp"

#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

namespace {

// TIFF pages of more than one bit are deflated, bilevel pages get the
// codec's fax coding, and the top of the quality scale is uncompressed.
std::string compressionOption(const image_job& job)
{
    if (job.format != SaveTIFF)
        return "";
    if (job.quality >= 0.99f)
        return "none";
    return job.image->bps > 1 ? "deflate" : "";
}

// The image type the platform writer gives a format tag: PNG for any tag
// without one of its own.
const char* platformExtension(int format)
{
    switch (format) {
    case SaveJPEG:
    case SaveJPEG2000:
    case SaveTIFF:
    case SavePNG: return outputFileType[format];
    default: return "png";
    }
}

// The page as a file of type `extension` can hold it. JPEG holds 8-bit
// samples only: a bilevel or 2- or 4-bit gray page becomes 8-bit gray, a
// 16-bit page 8-bit, in a copy, so the job's page stays as it was. Every
// other format the registry writes holds every depth of ours.
Image& writable(Image& page, const char* extension, std::optional<Image>& copy)
{
    if ((std::strcmp(extension, "jpg") != 0 && std::strcmp(extension, "jpeg") != 0) || page.bps == 8)
        return page;
    copy.emplace(page);
    colorspace_convert(*copy, copy->spp, 8);
    return *copy;
}

// A codec's write; a codec that throws on a failing stream fails the page.
template <class Write>
bool guarded(Write write)
{
    try {
        return write();
    } catch (const std::exception& e) {
        std::cerr << "image encoder: " << e.what() << std::endl;
        return false;
    }
}

}  // namespace

void DocumentExport::exportLQBitmap(image_job& job, const std::string& filename, bool empty)
{
    if (empty || !job.image)
        return;
    links.imprinter.imprintText(job, links.naming.scanDate(), false);
    links.report(platform::localizedString("Save"), job, PageStage::Writing);
    if (!lqcontextStream) {
        lqcontextStream = DocumentFile::create(filename, links.naming.prepareNewFile(filename));
        lqcontextPage = 0;
    }
    Image& image = *job.image;
    const std::string option = compressionOption(job);
    const int quality = int(100 * job.quality);
    std::iostream& stream = lqcontextStream->stream();

    if (job.multifile) {
        if (lqcontextStream->failed())
            return;  // the document is lost already; its finish discards it
        if (!lqcontext) {
            std::string name = filename;
            const std::string codec = ImageCodec::getCodec(name);
            lqcontext.reset(ImageCodec::MultiWrite(&stream, codec, ImageCodec::getExtension(name), ""));
            if (!lqcontext) {
                std::cerr << "Error instanciating codec for multi-write!" << std::endl;
                lqcontextStream->fail();
                return;
            }
        }
        const bool written = guarded([&] { return lqcontext->Write(image, quality, option, lqcontextPage); });
        if (written && !lqcontextStream->failed()) {
            ++lqcontextPage;
        } else if (!lqcontextStream->failed()) {
            std::cerr << "Error writing output file, image " << lqcontextPage << std::endl;
            lqcontextStream->fail();
        }
        return;
    }

    if (!lqcontextStream->failed()) {
        std::optional<Image> converted;
        Image& page = writable(image, outputFileType[job.format], converted);
        const bool written = guarded(
            [&] { return ImageCodec::Write(&stream, page, "", outputFileType[job.format], quality, option); });
        if (!written && !lqcontextStream->failed()) {
            std::cerr << "Error writing output file" << std::endl;
            lqcontextStream->fail();
        }
    }
    finishLQBitmap(job, filename);
}

void DocumentExport::finishLQBitmap(image_job& job, const std::string& filename)
{
    // The TIFF writer has completed the file with every page; deleting it
    // writes nothing more.
    lqcontext.reset();
    if (!lqcontextStream)
        return;
    const std::unique_ptr<DocumentFile> document = std::move(lqcontextStream);
    if (!document->close()) {
        links.completion.notifyFileFailed(job, *document);
        return;
    }
    links.completion.notifyFileDone(job, filename, document->writtenPath());
}

void DocumentExport::exportCGBitmap(image_job& job, const std::string& filename, bool empty)
{
    if (empty || !job.image)
        return;
    links.imprinter.imprintText(job, links.naming.scanDate(), false);
    links.report(platform::localizedString("Save"), job, PageStage::Writing);
    const auto document = DocumentFile::create(filename, links.naming.prepareNewFile(filename));
    if (!document->failed()) {
        std::optional<Image> converted;
        Image& page = writable(*job.image, platformExtension(job.format), converted);
        const bool written = guarded([&] {
            return ImageCodec::Write(&document->stream(), page, "", platformExtension(job.format),
                                     int(100 * job.quality), "");
        });
        if (!written && !document->failed()) {
            std::cerr << "Error writing output file" << std::endl;
            document->fail();
        }
    }
    if (!document->close()) {
        links.completion.notifyFileFailed(job, *document);
        return;
    }
    if (!job.multifile)
        links.completion.notifyFileDone(job, filename, document->writtenPath());
}
