// Printing through libcups' destination and job calls. libcups (with its
// TLS, Kerberos and Avahi libraries) is opened when printing is first asked
// of: a run that never prints nor lists printers never loads it.

#include "platform/print/Printing.hpp"

#include "platform/foundation/SystemLibrary.hpp"

#include <cups/cups.h>

#include <cstring>
#include <optional>

namespace platform {

namespace {

// Turns CUPS destinations into Printer values and submits files as jobs, calling libcups only
// through this table of function pointers. listPrinters() and printFile() fetch the table from
// cupsLibrary() and give an empty list or a failed job when it is null. The default printer is
// found by searching a new listing, so nothing about printers is kept between calls.
struct CupsLibrary {
    decltype(&::cupsGetDests2) cupsGetDests2;
    decltype(&::cupsFreeDests) cupsFreeDests;
    decltype(&::cupsGetOption) cupsGetOption;
    decltype(&::cupsAddOption) cupsAddOption;
    decltype(&::cupsFreeOptions) cupsFreeOptions;
    decltype(&::cupsPrintFile2) cupsPrintFile2;
    decltype(&::cupsLastErrorString) cupsLastErrorString;
};

// libcups, opened on the first call from any thread; null when it cannot be had.
const CupsLibrary* cupsLibrary()
{
    // Initialised once even when threads race, and a failure is kept too: after one failed load,
    // later calls return null without another try.
    static const std::optional<CupsLibrary> api = []() -> std::optional<CupsLibrary> {
        static SystemLibrary cups(ONDREL_CUPS_SONAME);
        CupsLibrary c;
        // All or nothing: a single unresolved symbol gives no table, so callers check one pointer
        // and never the separate entries.
        const bool found = ONDREL_RESOLVE(cups, c, cupsGetDests2) && ONDREL_RESOLVE(cups, c, cupsFreeDests) &&
            ONDREL_RESOLVE(cups, c, cupsGetOption) && ONDREL_RESOLVE(cups, c, cupsAddOption) &&
            ONDREL_RESOLVE(cups, c, cupsFreeOptions) && ONDREL_RESOLVE(cups, c, cupsPrintFile2) &&
            ONDREL_RESOLVE(cups, c, cupsLastErrorString);
        return found ? std::optional<CupsLibrary>(c) : std::nullopt;
    }();
    return api ? &*api : nullptr;
}

// Owns the destination list of one cupsGetDests2() call.
class Destinations
{
public:
    explicit Destinations(const CupsLibrary& library)
        : api(library), count(library.cupsGetDests2(CUPS_HTTP_DEFAULT, &list))
    {
    }
    ~Destinations() { api.cupsFreeDests(count, list); }
    Destinations(const Destinations&) = delete;
    Destinations& operator=(const Destinations&) = delete;

    const cups_dest_t* begin() const { return list; }
    const cups_dest_t* end() const { return list + count; }

private:
    const CupsLibrary& api;
    // Must stay declared before count: members are initialised in this order, and count's
    // initialiser has cupsGetDests2() write the list here. The other way round, nullptr would
    // overwrite the fetched list.
    cups_dest_t* list = nullptr;
    const int count;
};

std::string option(const CupsLibrary& api, const cups_dest_t& destination, const char* name)
{
    // CUPS gives null for an option that is not set, and a std::string must not be built from
    // null.
    const char* value = api.cupsGetOption(name, destination.num_options, destination.options);
    return value ? value : "";
}

}  // namespace

std::vector<Printer> listPrinters()
{
    std::vector<Printer> printers;
    const CupsLibrary* api = cupsLibrary();
    if (!api)
        return printers;
    const Destinations destinations(*api);
    for (const cups_dest_t& destination : destinations) {
        if (destination.instance)
            continue;  // lpoptions instances are settings, not printers
        printers.push_back({destination.name, option(*api, destination, "printer-info"), destination.is_default != 0,
                            option(*api, destination, "printer-is-accepting-jobs") != "false"});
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
    // Without libcups the listing is empty, so an empty printer name ends in the "no default
    // printer" message; the library message needs a named printer.
    const std::string destination = printer.empty() ? defaultPrinterName() : printer;
    if (destination.empty())
        return {0, "no printer is chosen and there is no default printer"};
    const CupsLibrary* api = cupsLibrary();
    if (!api)
        return {0, "printing is not available: the CUPS library cannot be loaded"};
    cups_option_t* options = nullptr;
    int count = 0;
    // cupsAddOption() may move the array and returns the new count, so both are carried from one
    // call to the next.
    for (const auto& [name, value] : settings)
        count = api->cupsAddOption(name.c_str(), value.c_str(), count, &options);
    const int id =
        api->cupsPrintFile2(CUPS_HTTP_DEFAULT, destination.c_str(), path.c_str(), title.c_str(), count, options);
    api->cupsFreeOptions(count, options);
    // CUPS job ids start above 0; 0 means that the submission failed.
    if (id == 0)
        return {0, destination + ": " + api->cupsLastErrorString()};
    return {id, {}};
}

}  // namespace platform
