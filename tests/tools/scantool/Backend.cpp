// scantool backend NAME: one scan through a scanner back-end, as the
// application drives it.
//
//   scantool backend builtin|twain|scripted|ica [--opt NAME=VALUE]... [--feeder] [--ui]
//                                               [--resolution DPI] [--mode TITLE] [--paper TITLE]
//                                               [--area L,T,R,B] [--pages N] --out DIR
//
// The built-in back-end scans with the first scanner the program's own
// driver finds; the scripted back-end runs the driver script of the bundle
// ONDREL_BUNDLE names (Contents/Resources/GL.vxr).
//
// The back-end detects its scanner (initScanner, scanForScanner) and prints
// "found R"; then its information lines. It takes the options given through
// its option objects, in order: --opt resolution=DPI, colors=TITLE,
// source=TITLE (a choice by its title), tlx, tly, brx, bry=MM, brightness,
// contrast=VALUE; --resolution, --mode, --paper and --area are the same
// settings under other names. It scans one page, the whole feeder with
// --feeder, or N pages (-1 for the whole feeder) with --pages, and writes
// each page done with result 0 as DIR/page-N.pnm. It prints
// "page N R W H XRES YRES" per page and "done R" at the end. Exit 0 when the
// scan ended with 0, 1 otherwise (no scanner, an option it lacks, a refused
// start, a page not written, or no end within a minute).

#include "Subcommands.hpp"

#include "image/ImageCodec.hpp"
#include "image/PNMCodec.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "scanners/builtin/ScannerManagerVH.hpp"
#include "scanners/imagecapture/ScannerManagerICA.hpp"
#include "scanners/scripted/ScannerManagerVH2.hpp"
#include "scanners/twain/ScannerManagerTWAIN.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <getopt.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr auto kScanDeadline = std::chrono::seconds(60);

struct BackEnd {
    const char* name;
    std::function<std::unique_ptr<ScannerManager>()> make;
};

const BackEnd kBackEnds[] = {
    {"builtin", [] { return std::make_unique<ScannerManagerVH>(); }},
    {"twain", [] { return std::make_unique<ScannerManagerTWAIN>(); }},
    {"scripted", [] { return std::make_unique<ScannerManagerVH2>(); }},
    {"ica", [] { return std::make_unique<ScannerManagerICA>(); }},
};

// One setting of an option object: the option's name and the value's text.
struct Setting {
    std::string name, value;
};

struct Options {
    bool ui = false;
    std::vector<Setting> settings;  // in the order given
    std::string out;
    int pages = 1;
};

// The option objects by the names --opt takes.
enum class Kind { Int, Fixpoint, Choice };
struct Named {
    const char* name;
    Kind kind;
    ScannerOption* (*of)(ScannerManager&);
};
const Named kNamed[] = {
    {"resolution", Kind::Int, [](ScannerManager& b) -> ScannerOption* { return b.getResolution(); }},
    {"colors", Kind::Choice, [](ScannerManager& b) -> ScannerOption* { return b.getColors(); }},
    {"source", Kind::Choice, [](ScannerManager& b) -> ScannerOption* { return b.getSource(); }},
    {"tlx", Kind::Fixpoint, [](ScannerManager& b) -> ScannerOption* { return b.getTlx(); }},
    {"tly", Kind::Fixpoint, [](ScannerManager& b) -> ScannerOption* { return b.getTly(); }},
    {"brx", Kind::Fixpoint, [](ScannerManager& b) -> ScannerOption* { return b.getBrx(); }},
    {"bry", Kind::Fixpoint, [](ScannerManager& b) -> ScannerOption* { return b.getBry(); }},
    {"brightness", Kind::Fixpoint, [](ScannerManager& b) -> ScannerOption* { return b.getBrightness(); }},
    {"contrast", Kind::Fixpoint, [](ScannerManager& b) -> ScannerOption* { return b.getContrast(); }},
};

const Named* named(const std::string& name)
{
    for (const Named& entry : kNamed) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}

// A number filling the whole text.
std::optional<double> numberOf(const std::string& text)
{
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    if (text.empty() || *stop || !std::isfinite(value))
        return std::nullopt;
    return value;
}

class PageWriter : public ScanEventDelegate
{
public:
    explicit PageWriter(std::string folder) : folder(std::move(folder)) {}

    void scanPageStarted(const std::shared_ptr<ScanState>&) override { ++page; }
    void scanPageNewData(const std::shared_ptr<ScanState>&) override {}
    void scanPageDone(const std::shared_ptr<ScanState>& state) override
    {
        const Image& image = *state->image;
        std::printf("page %d %d %d %d %d %d\n", page, state->cancelled, image.w, image.h, image.xres, image.yres);
        std::fflush(stdout);
        if (state->cancelled != ScanResultOK || image.h == 0)
            return;
        const std::string file = folder + "/page-" + std::to_string(page) + ".pnm";
        if (!ImageCodec::Write(file, *state->image)) {
            std::fprintf(stderr, "scantool: %s: not written\n", file.c_str());
            failed = true;
        }
    }
    // Events may come on a thread of the back-end's: the result goes to the
    // main thread, which waits for it.
    void scanDone(const std::shared_ptr<ScanState>& state) override
    {
        std::printf("done %d\n", state->cancelled);
        std::fflush(stdout);
        const int ended = state->cancelled;
        platform::performOnMainThread([this, ended] { result = ended; }, false);
    }

    std::optional<int> result;
    bool failed = false;

private:
    std::string folder;
    int page = 0;
};

// "L,T,R,B": the four edges' settings; nothing for anything else.
std::optional<std::vector<Setting>> readArea(const char* text)
{
    std::array<double, 4> edges{};
    int used = 0;
    if (std::sscanf(text, "%lf,%lf,%lf,%lf%n", &edges[0], &edges[1], &edges[2], &edges[3], &used) != 4 ||
        text[used] != '\0')
        return std::nullopt;
    const char* const names[] = {"tlx", "tly", "brx", "bry"};
    std::vector<Setting> settings;
    for (std::size_t i = 0; i < 4; ++i)
        settings.push_back({names[i], std::to_string(edges[i])});
    return settings;
}

// "NAME=VALUE" of a name --opt knows, with a number for a numeric option;
// nothing for anything else.
std::optional<Setting> readSetting(const char* text)
{
    const char* equals = std::strchr(text, '=');
    if (!equals)
        return std::nullopt;
    Setting setting{std::string(text, equals), equals + 1};
    const Named* option = named(setting.name);
    if (!option || (option->kind != Kind::Choice && !numberOf(setting.value)))
        return std::nullopt;
    return setting;
}

// Sets the option object; false when the back-end has none of that name or
// a choice has no such title.
bool apply(ScannerManager& backend, const Setting& setting)
{
    const Named& entry = *named(setting.name);
    ScannerOption* option = entry.of(backend);
    if (!option) {
        std::fprintf(stderr, "scantool: the back-end has no option %s\n", entry.name);
        return false;
    }
    switch (entry.kind) {
    case Kind::Int: static_cast<IntOption*>(option)->SetValue(int(std::lrint(*numberOf(setting.value)))); return true;
    case Kind::Fixpoint: static_cast<FixpointOption*>(option)->SetValue(*numberOf(setting.value)); return true;
    case Kind::Choice: break;
    }
    auto* choices = static_cast<MultipleChoiceOption*>(option);
    for (int i = 0; i < choices->numberChoices(); ++i) {
        if (setting.value == choices->titleOfChoice(i)) {
            choices->choose(i);
            return true;
        }
    }
    std::fprintf(stderr, "scantool: no %s \"%s\"\n", entry.name, setting.value.c_str());
    return false;
}

int scan(ScannerManager& backend, const Options& options)
{
    backend.initScanner();
    const int found = backend.scanForScanner();
    std::printf("found %d\n", found);
    if (found != ScanResultOK)
        return scantool::kFailed;
    if (const char* info = backend.getInfo())
        std::printf("%s\n", info);
    for (const Setting& setting : options.settings) {
        if (!apply(backend, setting)) {
            backend.closeScanner();
            return scantool::kFailed;
        }
    }

    ImageCodec::registerCodec("pnm", &pnm_loader());
    PageWriter writer(options.out);
    const int started = backend.startScan(&writer, options.pages, options.ui);
    if (started != ScanResultOK) {
        std::fprintf(stderr, "scantool: the scan did not start (%d)\n", started);
        return scantool::kFailed;
    }
    const auto deadline = platform::Clock::now() + kScanDeadline;
    while (!writer.result && platform::Clock::now() < deadline)
        platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, std::chrono::milliseconds(100), true);
    if (!writer.result)
        std::fprintf(stderr, "scantool: the scan did not end within %lld s\n",
                     static_cast<long long>(kScanDeadline.count()));
    backend.closeScanner();
    return writer.result == ScanResultOK && !writer.failed ? scantool::kDone : scantool::kFailed;
}

}  // namespace

namespace scantool {

int backend(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "scantool backend: name a back-end\n");
        return kUsage;
    }
    const BackEnd* chosen = nullptr;
    for (const BackEnd& candidate : kBackEnds) {
        if (std::strcmp(argv[1], candidate.name) == 0)
            chosen = &candidate;
    }
    if (!chosen) {
        std::fprintf(stderr, "scantool backend: no back-end '%s'\n", argv[1]);
        return kUsage;
    }
    Options options;
    static const option longOptions[] = {
        {"ui", no_argument, nullptr, 'u'},          {"resolution", required_argument, nullptr, 'r'},
        {"mode", required_argument, nullptr, 'm'},  {"paper", required_argument, nullptr, 'p'},
        {"pages", required_argument, nullptr, 'n'}, {"out", required_argument, nullptr, 'o'},
        {"area", required_argument, nullptr, 'a'},  {"opt", required_argument, nullptr, 's'},
        {"feeder", no_argument, nullptr, 'f'},      {nullptr, 0, nullptr, 0}};
    optind = 1;
    for (int c; (c = getopt_long(argc - 1, argv + 1, "", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'u': options.ui = true; break;
        case 'r': options.settings.push_back({"resolution", optarg}); break;
        case 'm': options.settings.push_back({"colors", optarg}); break;
        case 'p': options.settings.push_back({"source", optarg}); break;
        case 'n': options.pages = std::atoi(optarg); break;
        case 'f': options.pages = -1; break;
        case 'o': options.out = optarg; break;
        case 'a': {
            const std::optional<std::vector<Setting>> edges = readArea(optarg);
            if (!edges) {
                std::fprintf(stderr, "scantool backend: --area takes four millimetres: L,T,R,B\n");
                return kUsage;
            }
            options.settings.insert(options.settings.end(), edges->begin(), edges->end());
            break;
        }
        case 's': {
            const std::optional<Setting> setting = readSetting(optarg);
            if (!setting) {
                std::fprintf(stderr, "scantool backend: --opt takes NAME=VALUE, NAME one of resolution, colors, "
                                     "source, tlx, tly, brx, bry, brightness, contrast\n");
                return kUsage;
            }
            options.settings.push_back(*setting);
            break;
        }
        default: return kUsage;
        }
    }
    if (optind != argc - 1 || options.out.empty()) {
        std::fprintf(stderr, "scantool backend: --out DIR is needed, and nothing after the options\n");
        return kUsage;
    }
    platform::RunLoop::main();
    std::unique_ptr<ScannerManager> made = chosen->make();
    return scan(*made, options);
}

}  // namespace scantool
