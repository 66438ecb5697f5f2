// Printing through CUPS, with image files composed into a PDF first.

#include "app/output/PrintController.hpp"

#include "app/output/DocumentExport.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/print/PrintPanel.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace {

// A name of a single space is how an unset printer was stored.
std::optional<std::string> realName(const std::optional<std::string>& name)
{
    // The test reads the optional first, so an absent name never reaches the string comparisons.
    if (!name || name->empty() || *name == " ")
        return std::nullopt;
    return name;
}

// Removes the composed PDF however printing ends.
struct RemoveOnExit {
    std::string path;
    // An empty path means nothing was composed, so a PDF printed as it stands is left on disk.
    ~RemoveOnExit()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

}  // namespace

void PrintController::setFileType(const std::string& type)
{
    std::lock_guard<std::mutex> guard(lock);
    fileType = type;
}

void PrintController::setURL(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    url = path;
}

void PrintController::setPrinterName(const std::optional<std::string>& name)
{
    std::lock_guard<std::mutex> guard(lock);
    printerName = name;
}

std::optional<std::string> PrintController::getPrinterName()
{
    std::lock_guard<std::mutex> guard(lock);
    // The default is stored as the platform gives it and filtered again on return, so when there
    // is no usable default the caller gets nothing and the next call asks again.
    if (!realName(printerName))
        printerName = platform::defaultPrinterName();
    return realName(printerName);
}

void PrintController::setPrintInfo(const platform::PrintSettings& settings)
{
    std::lock_guard<std::mutex> guard(lock);
    printInfo = settings;
}

platform::PrintSettings PrintController::getPrintInfo() const
{
    std::lock_guard<std::mutex> guard(lock);
    return printInfo;
}

void PrintController::choosePrinter()
{
    // A window runs modally as a shared object.
    const auto panel = std::make_shared<platform::PrintPanel>();
    panel->setPrompt(platform::localizedString("Save"));
    // Each getter takes the lock and releases it before the panel opens, so a print on the worker
    // is not held up while the user is choosing.
    const auto choice = panel->runModal(getPrinterName().value_or(""), getPrintInfo());
    if (!choice)
        return;
    std::lock_guard<std::mutex> guard(lock);
    printerName = choice->printer;
    printInfo = choice->settings;
}

bool PrintController::composeImagePdf(const std::string& imagePath, const std::string& pdfPath)
{
    std::ofstream out(pdfPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << platform::printablePath(pdfPath) << ": cannot open to compose the print" << std::endl;
        return false;
    }
    int pages = 0;
    {
        // The four zeros are the append numbers, so this starts a new document, and false leaves
        // the pages in file order. The inner scope destroys the writer before the stream is
        // flushed and checked.
        PDFCodec pdf(&out, appVersion.c_str(), "", "", 0, 0, 0, 0, false);
        // The count starts at 1 so that the first image is read at all; that read then supplies
        // the real count. A file of three images answers 3 at index 0, and the loop goes on to 1
        // and 2.
        for (int index = 0, count = 1; index < count; ++index) {
            Image image;
            const int read = ImageCodec::Read(imagePath, image, "", index);
            if (read <= 0) {
                // A document short of a page is not printed: the scan may be
                // removed once the spooler holds it.
                pages = 0;
                break;
            }
            if (index == 0)
                count = read;  // a multi-image file says how many it holds
            const double xres = image.xres > 0 ? image.xres : 72, yres = image.yres > 0 ? image.yres : 72;
            // Pixels become points: 2480 pixels at 300 dots per inch give 2480 x 72 / 300 = 595.2
            // points.
            const double width = image.w * 72.0 / xres, height = image.h * 72.0 / yres;
            pdf.beginPage(width, height);
            pdf.showImage(image, 0, 0, width, height, 100, image.bps == 1 ? "ccitt" : "none");
            ++pages;
        }
        // A failed finish sets the count to 0 and so takes the same failure path as an unreadable
        // image.
        if (!pdf.finish())
            pages = 0;
    }
    // Buffered bytes may still fail to reach the disk, so they are flushed before the stream's
    // state is tested.
    out.flush();
    if (pages == 0 || !out) {
        std::cerr << platform::printablePath(imagePath) << ": cannot compose the image file into a document to print"
                  << std::endl;
        return false;
    }
    return true;
}

int PrintController::print()
{
    // The fields are copied together, then the lock is released: getPrinterName takes the same
    // mutex, which is not recursive, and composing and spooling would otherwise block the setters.
    std::unique_lock<std::mutex> guard(lock);
    const std::string path = url, type = fileType;
    const platform::PrintSettings settings = printInfo;
    guard.unlock();
    const std::string printer = getPrinterName().value_or("");

    std::string document = path;
    // Declared outside the branch so that the composed file lasts until printFile has returned.
    RemoveOnExit composed;
    if (type != "PDF") {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ondrel-print-XXXXXX";
        // mkstemp creates the file and writes its real name over the X characters in the string.
        // The descriptor is not needed, since composeImagePdf opens the file by name.
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            std::cerr << platform::printablePath(path) << ": cannot make a file to compose the print" << std::endl;
            return 0;
        }
        ::close(fd);
        // The path is recorded before composing, so a failed composition is removed too.
        composed.path = document = pattern;
        if (!composeImagePdf(path, document))
            return 0;
    }
    // The title comes from the original path, not the temporary one. Without a slash, npos + 1
    // wraps to 0 and the whole path is the title.
    const std::string title = path.substr(path.rfind('/') + 1);
    const platform::PrintJob job = platform::printFile(printer, document, title, settings);
    if (!job)
        std::cerr << platform::printablePath(path) << ": not printed: " << job.error << std::endl;
    return job.id;
}
