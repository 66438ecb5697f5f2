// scantool backend NAME: one scan through a scanner back-end, as the
// application drives it.
//
//   scantool backend builtin|twain|scripted|ica [--ui] [--resolution DPI] [--mode TITLE]
//                                               [--paper TITLE] [--area L,T,R,B] [--pages N]
//                                               --out DIR
//
// The built-in back-end scans with the first scanner the program's own
// driver finds; the scripted back-end runs the driver script of the bundle
// ONDREL_BUNDLE names (Contents/Resources/GL.vxr).
//
// The back-end detects its scanner (initScanner, scanForScanner), prints its
// information lines, takes the options given (a mode or paper source by its
// title, the scan area's edges in millimetres), scans (pages N, -1 for the
// whole feeder by default) and writes each good page as DIR/page-N.pnm. It prints "page N WxH result R" per page and
// "scan done R" at the end. Exit 0 when the scan ended with 0, 1 otherwise
// (no scanner, a refused start, a failed page, or no end within a minute).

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <getopt.h>
#include <memory>
#include <optional>
#include <string>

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

struct Options {
    bool ui = false;
    std::optional<int> resolution;
    std::string mode, paper, out;
    std::optional<std::array<double, 4>> area;  // millimetres
    int pages = -1;
};

class PageWriter : public ScanEventDelegate
{
public:
    explicit PageWriter(std::string folder) : folder(std::move(folder)) {}

    void scanPageStarted(const std::shared_ptr<ScanState>&) override { ++page; }
    void scanPageNewData(const std::shared_ptr<ScanState>&) override {}
    void scanPageDone(const std::shared_ptr<ScanState>& state) override
    {
        const Image& image = *state->image;
        std::printf("page %d %dx%d result %d\n", page, image.w, image.h, state->cancelled);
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
        std::printf("scan done %d\n", state->cancelled);
        const int ended = state->cancelled;
        platform::performOnMainThread([this, ended] { result = ended; }, false);
    }

    std::optional<int> result;
    bool failed = false;

private:
    std::string folder;
    int page = 0;
};

// "L,T,R,B": four numbers; nothing for anything else.
std::optional<std::array<double, 4>> readArea(const char* text)
{
    std::array<double, 4> edges{};
    int used = 0;
    if (std::sscanf(text, "%lf,%lf,%lf,%lf%n", &edges[0], &edges[1], &edges[2], &edges[3], &used) != 4 ||
        text[used] != '\0')
        return std::nullopt;
    return edges;
}

// Chooses the title among the option's choices; false when it has none such.
bool chooseTitle(MultipleChoiceOption* option, const std::string& title, const char* what)
{
    for (int i = 0; option && i < option->numberChoices(); ++i) {
        if (title == option->titleOfChoice(i)) {
            option->choose(i);
            return true;
        }
    }
    std::fprintf(stderr, "scantool: no %s \"%s\"\n", what, title.c_str());
    return false;
}

int scan(ScannerManager& backend, const Options& options)
{
    backend.initScanner();
    const int found = backend.scanForScanner();
    if (found != ScanResultOK) {
        std::fprintf(stderr, "scantool: no scanner (%d)\n", found);
        return scantool::kFailed;
    }
    if (const char* info = backend.getInfo())
        std::printf("%s\n", info);
    if (options.resolution && backend.getResolution())
        backend.getResolution()->SetValue(*options.resolution);
    if (!options.mode.empty() && !chooseTitle(backend.getColors(), options.mode, "colour mode"))
        return scantool::kFailed;
    if (!options.paper.empty() && !chooseTitle(backend.getSource(), options.paper, "paper source"))
        return scantool::kFailed;
    if (options.area) {
        FixpointOption* const edges[] = {backend.getTlx(), backend.getTly(), backend.getBrx(), backend.getBry()};
        for (std::size_t i = 0; i < 4; ++i) {
            if (edges[i])
                edges[i]->SetValue((*options.area)[i]);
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
        {"ui", no_argument, nullptr, 'u'},         {"resolution", required_argument, nullptr, 'r'},
        {"mode", required_argument, nullptr, 'm'}, {"paper", required_argument, nullptr, 'p'},
        {"pages", required_argument, nullptr, 'n'}, {"out", required_argument, nullptr, 'o'},
        {"area", required_argument, nullptr, 'a'},  {nullptr, 0, nullptr, 0}};
    optind = 1;
    for (int c; (c = getopt_long(argc - 1, argv + 1, "", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'u': options.ui = true; break;
        case 'r': options.resolution = std::atoi(optarg); break;
        case 'm': options.mode = optarg; break;
        case 'p': options.paper = optarg; break;
        case 'n': options.pages = std::atoi(optarg); break;
        case 'o': options.out = optarg; break;
        case 'a':
            options.area = readArea(optarg);
            if (!options.area) {
                std::fprintf(stderr, "scantool backend: --area takes four millimetres: L,T,R,B\n");
                return kUsage;
            }
            break;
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
