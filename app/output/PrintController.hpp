// Printing a finished document: a PDF goes to the spooler as it is (the
// queue prints its pages at their media boxes); an image file is first
// composed into a PDF by our PDF writer, one page per image of the file,
// each sized by its resolution (none counts as 72 dots per inch).
//
// The print settings are a plain dictionary of CUPS job options, stored in
// profiles as strings; nothing is ever decoded as an object.
//
// Threads: print() runs on the worker that completes a file;
// choosePrinter() on the main thread. The printer and settings are guarded,
// so a profile loaded meanwhile never tears them.

#ifndef ONDREL_APP_OUTPUT_PRINT_CONTROLLER_HPP
#define ONDREL_APP_OUTPUT_PRINT_CONTROLLER_HPP

#include "platform/print/Printing.hpp"

#include <mutex>
#include <optional>
#include <string>

class PrintController
{
public:
    // "PDF" prints a PDF document; anything else ("IMG") an image file.
    void setFileType(const std::string& type);
    void setURL(const std::string& path);

    void setPrinterName(const std::optional<std::string>& name);
    // The stored name; when none is stored, the default destination's
    // (which is then stored). A name of a single space counts as none.
    std::optional<std::string> getPrinterName();
    void setPrintInfo(const platform::PrintSettings& settings);
    platform::PrintSettings getPrintInfo() const;

    // The print panel (its default button "Save"); on OK the chosen printer
    // and settings are kept. Main thread.
    void choosePrinter();
    // Prints the file set by setURL without a panel. The job id the spooler
    // gave, or 0 with the reason on standard error.
    int print();

    // The PDF an image file prints as: one page per image, each
    // width x 72 / xres by height x 72 / yres points. False (reported) when
    // the file cannot be read or the PDF cannot be written.
    static bool composeImagePdf(const std::string& image, const std::string& pdf);

private:
    mutable std::mutex lock;
    std::string fileType = "PDF";
    std::string url;
    std::optional<std::string> printerName;
    platform::PrintSettings printInfo;
};

#endif
