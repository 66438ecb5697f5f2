// Printing over CUPS: the destinations, the default one, and a document
// handed to the spooler as it is.
//
// Print settings are a plain dictionary of CUPS job options ("media" "A4",
// "copies" "2", "sides" "two-sided-long-edge"): they are stored in profiles
// as strings and never decoded as objects. A PDF goes to the spooler
// unchanged; the queue's own filters render its pages at their media boxes.
//
// The CUPS server is the one libcups finds (CUPS_SERVER, client.conf, else
// the local scheduler), read once per thread.
// Threads: every function may be called from any thread (libcups keeps one
// connection per thread); each blocks while it talks to the scheduler.

#ifndef ONDREL_PLATFORM_PRINT_PRINTING_HPP
#define ONDREL_PLATFORM_PRINT_PRINTING_HPP

#include <map>
#include <string>
#include <vector>

namespace platform {

using PrintSettings = std::map<std::string, std::string>;

struct Printer {
    std::string name;  // the queue's name, what print jobs name
    std::string info;  // its description, for people; may be empty
    bool isDefault = false;
    bool acceptingJobs = true;
};

// The printers and classes the scheduler offers; empty when none or the
// scheduler cannot be reached.
std::vector<Printer> listPrinters();

// The default destination's name; empty when there is none.
std::string defaultPrinterName();

struct PrintJob {
    int id = 0;         // the spooler's job id; 0 when the job was refused
    std::string error;  // why, for a diagnostic; empty when accepted
    explicit operator bool() const { return id != 0; }
};

// Sends the file (a PDF, or any type the queue takes) to `printer` (empty:
// the default destination) with `settings` as its job options, titled
// `title`. Success means the spooler accepted the job; a stopped queue may
// still print it later.
PrintJob printFile(const std::string& printer, const std::string& path, const std::string& title,
                   const PrintSettings& settings);

}  // namespace platform

#endif
