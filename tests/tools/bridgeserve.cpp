// bridgeserve: a stand-in for the program's bridge server, for the bridge's
// tests. It serves ScanServerProtocol on the link (platform/ipc) from pages
// it makes up, and can misbehave on demand.
//
//   bridgeserve [options] [NAME]
//
// NAME is the registration name; without it, the bundle the program runs in,
// as the program registers itself (so a copy started as a bundle's executable
// answers for that bundle). Options come from ONDREL_BRIDGESERVE
// (blank-separated) and then the command line, so a copy the bridge starts
// itself is configured through its environment:
//   --page KIND:WxH       a page of KIND gray8, gray16, rgb8 or bw (one bit a
//                         pixel), its bytes a pattern that differs in every
//                         row and column; repeatable, served in order
//   --dump DIR            writes page N's bytes as DIR/page-N.raw at start
//   --register-after MS   waits that long before registering
//   --trickle MS          pages join the queue one at a time: the first at
//                         once, each next one MS after the one before it was
//                         popped; isScanning answers true until all have joined
//   --cancelled           wasCancelled answers true
//   --silent-after BYTES  once BYTES of a page have been read, readImageData
//                         keeps its reply back for 12 s
//   --overlong            readImageData answers 100 bytes more than asked
//   --claim-size WxH      getImageProperties gives this size for every page
//   --wrong-types         every call is answered with a type its method does
//                         not allow (a count for a boolean, data for a count)
//   --log FILE            appends the lines below to FILE instead
//   --lifetime S          ends after S seconds (120 unless given)
// Prints "pid N" at start, "registered PATH" once it serves, then one line
// per call ("startScanWithUI:andProgress: 0 1", "readImageData: 900 -> 900",
// "popImage"). Ends on SIGTERM, after its lifetime, or when its standard
// input is a pipe and closes.

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/ipc/Server.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <getopt.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Page {
    int width = 0;
    int height = 0;
    int depth = 8;
    int samples = 1;
    std::string bytes;
};

struct Options {
    std::vector<Page> pages;
    std::string dump;
    int registerAfter = 0;
    int trickle = -1;
    bool cancelled = false;
    long silentAfter = -1;
    bool overlong = false;
    std::optional<std::pair<std::int64_t, std::int64_t>> claimSize;
    bool wrongTypes = false;
    std::string log;
    int lifetime = 120;
    std::string name;
};

bool parsePage(const std::string& spec, int number, Page& page)
{
    const std::size_t colon = spec.find(':');
    const std::string kind = spec.substr(0, colon);
    if (colon == std::string::npos || std::sscanf(spec.c_str() + colon + 1, "%dx%d", &page.width, &page.height) != 2 ||
        page.width <= 0 || page.height <= 0)
        return false;
    if (kind == "gray8") {
        page.depth = 8, page.samples = 1;
    } else if (kind == "gray16") {
        page.depth = 16, page.samples = 1;
    } else if (kind == "rgb8") {
        page.depth = 8, page.samples = 3;
    } else if (kind == "bw") {
        page.depth = 1, page.samples = 1;
    } else {
        return false;
    }
    const std::size_t row = (std::size_t(page.width) * page.depth * page.samples + 7) / 8;
    page.bytes.resize(row * std::size_t(page.height));
    for (std::size_t i = 0; i < page.bytes.size(); ++i)
        page.bytes[i] = char((i / row) * 7 + (i % row) * 13 + std::size_t(number) * 31);
    return true;
}

std::vector<std::string> environmentArguments()
{
    std::vector<std::string> words{"bridgeserve"};
    if (const char* text = std::getenv("ONDREL_BRIDGESERVE")) {
        std::istringstream in(text);
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    return words;
}

bool parse(std::vector<std::string> words, Options& options)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    static const option longOptions[] = {
        {"page", required_argument, nullptr, 'p'},         {"dump", required_argument, nullptr, 'd'},
        {"register-after", required_argument, nullptr, 'r'}, {"trickle", required_argument, nullptr, 't'},
        {"cancelled", no_argument, nullptr, 'c'},           {"silent-after", required_argument, nullptr, 's'},
        {"overlong", no_argument, nullptr, 'o'},            {"log", required_argument, nullptr, 'l'},
        {"lifetime", required_argument, nullptr, 'L'},      {"claim-size", required_argument, nullptr, 'C'},
        {"wrong-types", no_argument, nullptr, 'w'},         {nullptr, 0, nullptr, 0}};
    optind = 1;
    for (int c; (c = getopt_long(int(argv.size() - 1), argv.data(), "", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'p': {
            Page page;
            if (!parsePage(optarg, int(options.pages.size()) + 1, page))
                return false;
            options.pages.push_back(std::move(page));
            break;
        }
        case 'd': options.dump = optarg; break;
        case 'r': options.registerAfter = std::atoi(optarg); break;
        case 't': options.trickle = std::atoi(optarg); break;
        case 'c': options.cancelled = true; break;
        case 's': options.silentAfter = std::atol(optarg); break;
        case 'o': options.overlong = true; break;
        case 'l': options.log = optarg; break;
        case 'L': options.lifetime = std::atoi(optarg); break;
        case 'C': {
            long long width = 0, height = 0;
            if (std::sscanf(optarg, "%lldx%lld", &width, &height) != 2)
                return false;
            options.claimSize.emplace(width, height);
            break;
        }
        case 'w': options.wrongTypes = true; break;
        default: return false;
        }
    }
    if (optind < int(argv.size() - 1))
        options.name = argv[std::size_t(optind++)];
    return optind == int(argv.size() - 1);
}

class FakeServer
{
public:
    explicit FakeServer(Options options) : options(std::move(options))
    {
        pending.assign(this->options.pages.begin(), this->options.pages.end());
    }

    // ScanServerProtocol as the options make it answer.
    platform::IpcInterface protocol();
    void note(const std::string& line)
    {
        if (!options.log.empty()) {
            std::ofstream(options.log, std::ios::app) << line << '\n';
            return;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    // The next page joins the queue.
    void release()
    {
        if (!pending.empty()) {
            queue.push_back(std::move(pending.front()));
            pending.pop_front();
        }
    }

private:
    platform::IpcInterface rightProtocol();

    const Options options;
    std::deque<Page> pending;  // not yet "scanned"
    std::deque<Page> queue;
    std::size_t read = 0;  // bytes of the first page handed out
    std::shared_ptr<platform::Timer> next;
};

platform::IpcInterface FakeServer::protocol()
{
    platform::IpcInterface methods = rightProtocol();
    if (!options.wrongTypes)
        return methods;
    // Each method answers what another one would: a type its caller does not take.
    using platform::IpcArgument;
    using platform::IpcValue;
    platform::IpcInterface wrong;
    const auto answer = [this](const char* method, IpcValue value) {
        return [this, method, value](const std::vector<IpcArgument>&) {
            note(std::string(method) + " -> a wrong type");
            return value;
        };
    };
    using platform::IpcArgumentType;
    wrong.add("startScanWithUI:andProgress:", {IpcArgumentType::Boolean, IpcArgumentType::Boolean},
              answer("startScanWithUI:andProgress:", IpcValue(true)));
    wrong.add("reActivate", {}, answer("reActivate", IpcValue(std::uint32_t(1))));
    wrong.add("isScanning", {}, answer("isScanning", IpcValue(std::uint32_t(1))));
    wrong.add("wasCancelled", {}, answer("wasCancelled", IpcValue(platform::IpcData("no"))));
    wrong.add("availableImages", {}, answer("availableImages", IpcValue(true)));
    wrong.add("getImageProperties", {}, answer("getImageProperties", IpcValue(std::uint32_t(7))));
    wrong.add("readImageData:", {IpcArgumentType::Count}, answer("readImageData:", IpcValue(false)));
    wrong.add("popImage", {}, answer("popImage", IpcValue(platform::IpcDictionary{{"width", 1}})));
    return wrong;
}

platform::IpcInterface FakeServer::rightProtocol()
{
    using platform::IpcArgument;
    using platform::IpcArgumentType;
    using platform::IpcValue;
    platform::IpcInterface methods;
    methods.add("startScanWithUI:andProgress:", {IpcArgumentType::Boolean, IpcArgumentType::Boolean},
                [this](const std::vector<IpcArgument>& arguments) {
                    note("startScanWithUI:andProgress: " + std::to_string(std::get<bool>(arguments[0])) + " " +
                         std::to_string(std::get<bool>(arguments[1])));
                    release();
                    if (options.trickle < 0) {
                        while (!pending.empty())
                            release();
                    }
                    return IpcValue();
                });
    methods.add("reActivate", {}, [this](const std::vector<IpcArgument>&) {
        note("reActivate");
        return IpcValue();
    });
    methods.add("isScanning", {}, [this](const std::vector<IpcArgument>&) { return IpcValue(!pending.empty()); });
    methods.add("wasCancelled", {}, [this](const std::vector<IpcArgument>&) { return IpcValue(options.cancelled); });
    methods.add("availableImages", {},
                [this](const std::vector<IpcArgument>&) { return IpcValue(std::uint32_t(queue.size())); });
    methods.add("getImageProperties", {}, [this](const std::vector<IpcArgument>&) {
        if (queue.empty())
            return IpcValue();
        const Page& page = queue.front();
        return IpcValue(platform::IpcDictionary{{"width", options.claimSize ? options.claimSize->first : page.width},
                                                {"height", options.claimSize ? options.claimSize->second : page.height},
                                                {"depth", page.depth},
                                                {"samples", page.samples},
                                                {"xresolution", 300},
                                                {"yresolution", 300}});
    });
    methods.add("readImageData:", {IpcArgumentType::Count}, [this](const std::vector<IpcArgument>& arguments) {
        const std::uint32_t count = std::get<std::uint32_t>(arguments[0]);
        if (queue.empty()) {
            note("readImageData: " + std::to_string(count) + " -> nil");
            return IpcValue();
        }
        if (options.silentAfter >= 0 && long(read) >= options.silentAfter) {
            note("readImageData: " + std::to_string(count) + " -> silent");
            std::this_thread::sleep_for(std::chrono::seconds(12));
        }
        const std::string& bytes = queue.front().bytes;
        std::size_t n = std::min<std::size_t>(count, bytes.size() - read);
        std::string data = bytes.substr(read, n);
        read += n;
        if (options.overlong)
            data.append(100, '\x55');
        note("readImageData: " + std::to_string(count) + " -> " + std::to_string(data.size()));
        return IpcValue(platform::IpcData(std::move(data)));
    });
    methods.add("popImage", {}, [this](const std::vector<IpcArgument>&) {
        note("popImage");
        if (!queue.empty())
            queue.pop_front();
        read = 0;
        if (options.trickle >= 0 && !pending.empty())
            next = platform::Timer::schedule(std::chrono::milliseconds(options.trickle), false,
                                             [this](platform::Timer&) { release(); });
        return IpcValue();
    });
    return methods;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words = environmentArguments();
    words.insert(words.end(), argv + 1, argv + argc);
    Options options;
    if (!parse(words, options)) {
        std::fprintf(stderr, "usage: bridgeserve [--page KIND:WxH]... [--dump DIR] [--register-after MS] "
                             "[--trickle MS] [--cancelled] [--silent-after BYTES] [--overlong] [--claim-size WxH] "
                             "[--wrong-types] [--log FILE] [--lifetime S] [NAME]\n");
        return 2;
    }
    if (options.name.empty())
        options.name = platform::Bundle::main().path();
    for (std::size_t i = 0; !options.dump.empty() && i < options.pages.size(); ++i)
        std::ofstream(options.dump + "/page-" + std::to_string(i + 1) + ".raw", std::ios::binary)
            << options.pages[i].bytes;

    auto& loop = platform::RunLoop::main();
    FakeServer fake(options);
    fake.note("pid " + std::to_string(getpid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(options.registerAfter));
    // Once serving, SIGTERM ends the run through the loop, so the socket file goes.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    const auto server = platform::IpcServer::registerName(options.name, fake.protocol());
    if (!server)
        return 1;
    fake.note("registered " + server->socketPath());

    const auto lifetime =
        platform::Timer::schedule(std::chrono::seconds(options.lifetime), false, [&loop](platform::Timer&) { loop.stop(); });
    const auto signals = platform::Timer::schedule(std::chrono::milliseconds(100), true, [&loop](platform::Timer&) {
        sigset_t waiting;
        if (sigpending(&waiting) == 0 && sigismember(&waiting, SIGTERM))
            loop.stop();
    });
    std::shared_ptr<platform::FdSource> input;
    struct stat in {};
    if (fstat(STDIN_FILENO, &in) == 0 && S_ISFIFO(in.st_mode)) {
        input = platform::FdSource::create(STDIN_FILENO, platform::FdSource::Readable, [&loop](auto&, short) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0)
                loop.stop();
        });
        loop.addSource(input, platform::kCommonRunLoopModes);
    }
    loop.run();
    if (input)
        input->invalidate();
    return 0;
}
