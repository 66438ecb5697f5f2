// scantool options, set, params and window: the built-in driver's options
// and scan geometry on the device the driver opens first (SCANNER_SIM_DEVICE
// under scanner-sim, else the newest device).
//
//   scantool [--set NAME=VALUE]... options   one line per option: index,
//                    name ("-" for none), title, description, type, unit,
//                    size, capabilities
//   scantool [--set NAME=VALUE]... set NAME VALUE   sets the option and
//                    prints the value then stored, a tab, the info bits
//   scantool [--set NAME=VALUE]... get NAME...   reads the options in turn
//                    and prints each value, a tab, the status of the read
//                    (the value of "message" names the buttons pressed)
//   scantool [--set NAME=VALUE]... params    "key value" lines: the status
//                    of the computation, the image parameters and the scan
//                    geometry
//   scantool [--set NAME=VALUE]... window    computes the geometry, sends
//                    the window and prints "status N"
//   scantool [--set NAME=VALUE]... scan --out DIR   scans a batch: each
//                    start prints "start S", each page read to its end is
//                    written as DIR/page-N.pnm and prints "page N S". The
//                    batch ends with the first start or page that does not
//                    succeed, or after one page of a flatbed; a lamp still
//                    warming up (12) is waited for. Exits 0 unless the
//                    scanner did not open.
//
// The --set options are applied in order after the open (they may also
// follow the subcommand's name). Values: booleans 0/1, integers, fixed-point
// numbers as decimals, texts as they are, gamma tables as up to 256
// comma-separated numbers (the last repeated). A refused setting prints
// "NAME: status N" on stderr and exits 1. Lines are tab-separated.

#include "Subcommands.hpp"

#include "scanners/driver/Driver.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/Scan.hpp"
#include "scanners/driver/Window.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace scantool {

namespace {

std::vector<std::pair<std::string, std::string>> settings;

int find_option(driver_handle* handle, const std::string& name)
{
    for (int n = 0; n < NUM_OPTIONS; ++n) {
        const SANE_Option_Descriptor* d = sane_scsiscan_get_option_descriptor(handle, n);
        if (d->name && name == d->name)
            return n;
    }
    return -1;
}

// The value buffer of an option: words, or a text of the option's size.
std::vector<SANE_Word> parse(const SANE_Option_Descriptor* d, const std::string& text)
{
    const std::size_t words = d->size > 0 ? (static_cast<std::size_t>(d->size) + 3) / 4 : 1;
    std::vector<SANE_Word> buffer(words + 1, 0);
    switch (d->type) {
    case SANE_TYPE_STRING: std::strncpy(reinterpret_cast<char*>(buffer.data()), text.c_str(), words * 4 - 1); break;
    case SANE_TYPE_FIXED: buffer[0] = SANE_FIX(std::strtod(text.c_str(), nullptr)); break;
    default: {
        std::stringstream list(text);
        std::string item;
        std::size_t i = 0;
        while (i < words && std::getline(list, item, ','))
            buffer[i++] = static_cast<SANE_Word>(std::strtol(item.c_str(), nullptr, 0));
        for (; i > 0 && i < words; ++i)
            buffer[i] = buffer[i - 1];
        break;
    }
    }
    return buffer;
}

std::string show(const SANE_Option_Descriptor* d, const std::vector<SANE_Word>& buffer)
{
    char text[64];
    switch (d->type) {
    case SANE_TYPE_STRING: return reinterpret_cast<const char*>(buffer.data());
    case SANE_TYPE_FIXED: std::snprintf(text, sizeof text, "%g", SANE_UNFIX(buffer[0])); return text;
    default: break;
    }
    std::string shown;
    const std::size_t words = d->size > 4 ? static_cast<std::size_t>(d->size) / 4 : 1;
    for (std::size_t i = 0; i < words; ++i)
        shown.append(i ? "," : "").append(std::to_string(buffer[i]));
    return shown;
}

// Sets one option; prints why on stderr when it is refused.
bool apply(driver_handle* handle, const std::string& name, const std::string& text, std::string* stored,
           SANE_Int* info)
{
    const int n = find_option(handle, name);
    if (n < 0) {
        std::fprintf(stderr, "scantool: no option '%s'\n", name.c_str());
        return false;
    }
    const SANE_Option_Descriptor* d = sane_scsiscan_get_option_descriptor(handle, n);
    std::vector<SANE_Word> buffer = parse(d, text);
    SANE_Status status = sane_scsiscan_control_option(handle, n, SANE_ACTION_SET_VALUE, buffer.data(), info);
    if (status == SANE_STATUS_GOOD && stored) {
        std::fill(buffer.begin(), buffer.end(), 0);
        status = sane_scsiscan_control_option(handle, n, SANE_ACTION_GET_VALUE, buffer.data(), nullptr);
        *stored = show(d, buffer);
    }
    if (status != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "%s: status %d\n", name.c_str(), status);
        return false;
    }
    return true;
}

// Takes the --set options before the subcommand's words.
bool take_settings(int& argc, char**& argv)
{
    while (argc > 1 && std::strncmp(argv[1], "--set", 5) == 0) {
        std::string setting;
        if (argv[1][5] == '=') {
            setting = argv[1] + 6;
        } else if (argv[1][5] == '\0' && argc > 2) {
            setting = argv[2];
            --argc;
            ++argv;
        } else {
            return false;
        }
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos)
            return false;
        settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        --argc;
        ++argv;
    }
    return true;
}

// Starts the driver, opens the scanner and applies the settings; null on
// failure (said on stderr).
driver_handle* open_scanner()
{
    sane_scsiscan_init(nullptr, nullptr);
    const char* name = std::getenv("SCANNER_SIM_DEVICE");
    driver_handle* handle = nullptr;
    const SANE_Status status = sane_scsiscan_open(name ? name : "", &handle);
    if (status != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "scantool: the scanner did not open: status %d\n", status);
        return nullptr;
    }
    for (const auto& [name, value] : settings) {
        if (!apply(handle, name, value, nullptr, nullptr)) {
            sane_scsiscan_close(handle);
            return nullptr;
        }
    }
    return handle;
}

int finish(driver_handle* handle, int result)
{
    sane_scsiscan_close(handle);
    sane_scsiscan_exit();
    return result;
}

template <class Run>
int with_scanner(int argc, char** argv, int words, const char* usage, Run run)
{
    if (!take_settings(argc, argv) || argc != words + 1) {
        std::fprintf(stderr, "usage: scantool [--set NAME=VALUE]... %s\n", usage);
        return kUsage;
    }
    driver_handle* handle = open_scanner();
    if (!handle) {
        sane_scsiscan_exit();
        return kFailed;
    }
    return finish(handle, run(handle, argv));
}

}  // namespace

int optionsCommand(int argc, char** argv)
{
    return with_scanner(argc, argv, 0, "options", [](driver_handle* handle, char**) {
        for (int n = 0; n < NUM_OPTIONS; ++n) {
            const SANE_Option_Descriptor* d = sane_scsiscan_get_option_descriptor(handle, n);
            std::printf("%d\t%s\t%s\t%s\t%d\t%d\t%d\t%d\n", n, d->name ? d->name : "-", d->title, d->desc, d->type,
                        d->unit, d->size, d->cap);
        }
        return kDone;
    });
}

int setCommand(int argc, char** argv)
{
    return with_scanner(argc, argv, 2, "set NAME VALUE", [](driver_handle* handle, char** words) {
        std::string stored;
        SANE_Int info = 0;
        if (!apply(handle, words[1], words[2], &stored, &info))
            return kFailed;
        std::printf("%s\t%d\n", stored.c_str(), info);
        return kDone;
    });
}

int getCommand(int argc, char** argv)
{
    if (!take_settings(argc, argv) || argc < 2) {
        std::fprintf(stderr, "usage: scantool [--set NAME=VALUE]... get NAME...\n");
        return kUsage;
    }
    driver_handle* handle = open_scanner();
    if (!handle) {
        sane_scsiscan_exit();
        return kFailed;
    }
    for (int word = 1; word < argc; ++word) {
        const int n = find_option(handle, argv[word]);
        if (n < 0) {
            std::fprintf(stderr, "scantool: no option '%s'\n", argv[word]);
            return finish(handle, kFailed);
        }
        const SANE_Option_Descriptor* d = sane_scsiscan_get_option_descriptor(handle, n);
        std::vector<SANE_Word> buffer = parse(d, "");
        const SANE_Status status = sane_scsiscan_control_option(handle, n, SANE_ACTION_GET_VALUE, buffer.data(), nullptr);
        std::printf("%s\t%d\n", show(d, buffer).c_str(), status);
    }
    return finish(handle, kDone);
}

int paramsCommand(int argc, char** argv)
{
    return with_scanner(argc, argv, 0, "params", [](driver_handle* handle, char**) {
        std::printf("status %d\n", compute_parameters(handle));
        SANE_Parameters p;
        sane_scsiscan_get_parameters(handle, &p);
        const scan_geometry& g = handle->geometry;
        const std::pair<const char*, int> lines[] = {
            {"format", p.format},
            {"last_frame", p.last_frame},
            {"bytes_per_line", p.bytes_per_line},
            {"pixels_per_line", p.pixels_per_line},
            {"lines", p.lines},
            {"depth", p.depth},
            {"out_xres", g.out_xres},
            {"out_yres", g.out_yres},
            {"win_tlx", g.win_tlx},
            {"win_tly", g.win_tly},
            {"win_brx", g.win_brx},
            {"win_bry", g.win_bry},
            {"line_shift", g.line_shift},
            {"rear_shift", g.rear_shift},
            {"interlaced", g.interlaced},
            {"dev_xres", g.dev_xres},
            {"dev_yres", g.dev_yres},
            {"dev_mode", g.dev_mode},
            {"dev_pixels_per_line", g.dev_pixels_per_line},
            {"dev_bytes_per_line", g.dev_bytes_per_line},
            {"dev_lines", g.dev_lines},
            {"read_line_bytes", g.read_line_bytes},
            {"read_crop_offset", g.read_crop_offset},
        };
        for (const auto& [key, value] : lines)
            std::printf("%s %d\n", key, value);
        return kDone;
    });
}

int windowCommand(int argc, char** argv)
{
    return with_scanner(argc, argv, 0, "window", [](driver_handle* handle, char**) {
        SANE_Status status = compute_parameters(handle);
        if (status == SANE_STATUS_GOOD)
            status = set_window(handle);
        std::printf("status %d\n", status);
        return status == SANE_STATUS_GOOD ? kDone : kFailed;
    });
}

namespace {

constexpr int kLampWaitSeconds = 70;

SANE_Status start_page(driver_handle* handle)
{
    SANE_Status status = SANE_STATUS_GOOD;
    for (int waited = 0; waited <= kLampWaitSeconds; ++waited) {
        status = sane_scsiscan_start(handle);
        std::printf("start %d\n", status);
        std::fflush(stdout);
        if (status != SANE_STATUS_LAMP_WARMING)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return status;
}

// The page's bytes as a PNM image of the scan's parameters, 16-bit samples
// in the file's big-endian order.
bool write_page(const std::string& path, const SANE_Parameters& p, std::string bytes)
{
    std::ofstream out(path, std::ios::binary);
    if (p.depth == 1) {
        out << "P4\n" << p.pixels_per_line << " " << p.lines << "\n";
    } else {
        out << (p.format == SANE_FRAME_RGB ? "P6" : "P5") << "\n"
            << p.pixels_per_line << " " << p.lines << "\n"
            << (p.depth == 16 ? 65535 : 255) << "\n";
        if (p.depth == 16) {
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                std::swap(bytes[i], bytes[i + 1]);
        }
    }
    out << bytes;
    out.flush();
    return static_cast<bool>(out);
}

SANE_Status read_page(driver_handle* handle, std::string& bytes)
{
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        int length = 0;
        const SANE_Status status =
            sane_scsiscan_read(handle, buffer.data(), static_cast<int>(buffer.size()), &length);
        bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
        if (status != SANE_STATUS_GOOD)
            return status;
    }
}

}  // namespace

int scanCommand(int argc, char** argv)
{
    std::string folder;
    std::vector<char*> words = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            folder = argv[++i];
        else if (std::strncmp(argv[i], "--out=", 6) == 0)
            folder = argv[i] + 6;
        else
            words.push_back(argv[i]);
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: scantool [--set NAME=VALUE]... scan --out DIR\n");
        return kUsage;
    }
    words.push_back(nullptr);
    return with_scanner(static_cast<int>(words.size()) - 1, words.data(), 0, "scan --out DIR",
                        [&folder](driver_handle* handle, char**) {
        if (start_page(handle) != SANE_STATUS_GOOD)
            return kDone;
        for (int page = 1;; ++page) {
            if (start_page(handle) != SANE_STATUS_GOOD)
                break;
            std::string bytes;
            const SANE_Status status = read_page(handle, bytes);
            if (status == SANE_STATUS_EOF &&
                !write_page(folder + "/page-" + std::to_string(page) + ".pnm", handle->params, bytes)) {
                std::fprintf(stderr, "scantool: cannot write page %d\n", page);
                sane_scsiscan_cancel(handle);
                return kFailed;
            }
            std::printf("page %d %d\n", page, status);
            std::fflush(stdout);
            if (status != SANE_STATUS_EOF || !is_adf_scan(handle))
                break;
        }
        sane_scsiscan_cancel(handle);
        return kDone;
    });
}

}  // namespace scantool
