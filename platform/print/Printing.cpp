// Printing through libcups' destination and job calls.

#include "platform/print/Printing.hpp"

#include <cups/cups.h>

#include <cstring>

namespace platform {

namespace {

// Owns the destination list of one cupsGetDests2() call.
class Destinations
{
public:
    Destinations() : count(cupsGetDests2(CUPS_HTTP_DEFAULT, &list)) {}
    ~Destinations() { cupsFreeDests(count, list); }
    Destinations(const Destinations&) = delete;
    Destinations& operator=(const Destinations&) = delete;

    const cups_dest_t* begin() const { return list; }
    const cups_dest_t* end() const { return list + count; }

private:
    cups_dest_t* list = nullptr;
    const int count;
};

std::string option(const cups_dest_t& destination, const char* name)
{
    const char* value = cupsGetOption(name, destination.num_options, destination.options);
    return value ? value : "";
}

}  // namespace

std::vector<Printer> listPrinters()
{
    std::vector<Printer> printers;
    const Destinations destinations;
    for (const cups_dest_t& destination : destinations) {
        if (destination.instance)
            continue;  // lpoptions instances are settings, not printers
        printers.push_back({destination.name, option(destination, "printer-info"), destination.is_default != 0,
                            option(destination, "printer-is-accepting-jobs") != "false"});
    }
    return printers;
}

std::string defaultPrinterName()
{
    for (const Printer& printer : listPrinters())
        if (printer.isDefault)
            return printer.name;
    return {};
}

PrintJob printFile(const std::string& printer, const std::string& path, const std::string& title,
                   const PrintSettings& settings)
{
    const std::string destination = printer.empty() ? defaultPrinterName() : printer;
    if (destination.empty())
        return {0, "no printer is chosen and there is no default printer"};
    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [name, value] : settings)
        count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, destination.c_str(), path.c_str(), title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (id == 0)
        return {0, destination + ": " + cupsLastErrorString()};
    return {id, {}};
}

}  // namespace platform
