// The main job as users run it: 100 mixed A4 pages at 300 dpi (40 Group 4
// TIFF, 30 colour JPEG, 30 grey PNG, drawn at bench time by ImageMagick from
// the license texts in /usr/share/common-licenses) made into one searchable
// PDF by the program `ondrel` (the factory profile "Searchable PDF"), against
// img2pdf followed by OCRmyPDF with as many jobs as cores; without OCR (the
// same profile with straight tone curves, so that pages no step changes are
// written as stored, as img2pdf writes them; then with the factory curves)
// against img2pdf alone; and one file a page. Both sides
// are whole processes, started under taskset on 1, 2, 4 and 8 cores, with
// tesseract at one thread on both sides (OMP_THREAD_LIMIT=1). Beside them,
// tesseract alone on black-and-white copies of the pages, one process a
// page, as many at once as cores: the bound the OCR itself sets.
//
// Each run is measured from outside: wall time, CPU time of the process and
// everything it started (wait4), the peak of the resident memory of the
// whole process tree (sampled every 50 ms from /proc, so the OCR programs
// count on both sides) and the time until the first byte of a document
// appears in the output folder. One run a side, the sides interleaved, as
// the runs are long; the load average is printed, since the machine is
// shared.
//
// Then where our time per page goes, measured in this process on a few
// pages of each kind, one at a time: reading (file and decoding), OCR (the
// clean copy and the OCR program, its CPU time from wait4) and writing the
// page into a compressed PDF with its text layer; the rest of the program's
// CPU time per page at 1 core is the image steps, naming, queueing and
// start-up.
//
//   bench_mainjob [--cores=1,2,4,8] [--pages=100] [--without-ocr]
//
// --without-ocr runs only the comparisons without OCR and leaves the OCR
// stages out of the table.

#include "app/output/TextRecognition.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "pdf/TextLayer.hpp"
#include "platform/foundation/PropertyList.hpp"

#include "support/PeerBench.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kFont = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf";
constexpr int kLinesPerPage = 60;

enum class Kind { G4Tiff, ColourJpeg, GreyPng };

// 40 TIFF, 30 JPEG, 30 PNG in every 10 pages, so every part of the batch is mixed.
Kind kindOf(int page)
{
    const int r = page % 10;
    return r < 4 ? Kind::G4Tiff : r < 7 ? Kind::ColourJpeg : Kind::GreyPng;
}

const char* kindName(Kind kind)
{
    return kind == Kind::G4Tiff ? "G4 TIFF" : kind == Kind::ColourJpeg ? "colour JPEG" : "grey PNG";
}

// Pages of text from the license files: runs of kLinesPerPage lines, tabs
// expanded and control characters left out.
std::vector<std::string> licenseChunks()
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator("/usr/share/common-licenses"))
        if (entry.is_regular_file() && !entry.is_symlink())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> chunks;
    for (const std::string& file : files) {
        std::ifstream in(file);
        std::string chunk, line;
        int lines = 0;
        while (std::getline(in, line)) {
            std::string clean;
            for (const char c : line) {
                if (c == '\t')
                    clean.append(8 - clean.size() % 8, ' ');
                else if (static_cast<unsigned char>(c) >= 32)
                    clean += c;
            }
            chunk += clean + "\n";
            if (++lines == kLinesPerPage) {
                chunks.push_back(chunk);
                chunk.clear();
                lines = 0;
            }
        }
        if (lines > kLinesPerPage / 3)
            chunks.push_back(chunk);
    }
    return chunks;
}

std::vector<std::string> pageCommand(Kind kind, const std::string& text, const std::string& file)
{
    std::vector<std::string> argv{"convert", "-size", "2480x3508", "-density", "300", "-units", "PixelsPerInch"};
    const std::vector<std::string> draw{"-font", kFont, "-pointsize", "10", "-annotate", "+240+300", text};
    switch (kind) {
    case Kind::G4Tiff:
        argv.insert(argv.end(), {"xc:white", "-fill", "black"});
        argv.insert(argv.end(), draw.begin(), draw.end());
        argv.insert(argv.end(), {"-monochrome", "-compress", "Group4", "tiff:" + file});
        break;
    case Kind::ColourJpeg:
        argv.insert(argv.end(), {"xc:#f4f0e6", "-fill", "#3060a0", "-draw", "rectangle 240,3000 1200,3300",
                                 "-fill", "#202020"});
        argv.insert(argv.end(), draw.begin(), draw.end());
        argv.insert(argv.end(), {"-quality", "85", "jpeg:" + file});
        break;
    case Kind::GreyPng:
        argv.insert(argv.end(), {"xc:#e8e8e8", "-fill", "black"});
        argv.insert(argv.end(), draw.begin(), draw.end());
        argv.insert(argv.end(), {"-colorspace", "Gray", "-depth", "8", "png:" + file});
        break;
    }
    return argv;
}

std::string extension(Kind kind)
{
    return kind == Kind::G4Tiff ? ".tif" : kind == Kind::ColourJpeg ? ".jpg" : ".png";
}

// Draws the pages, four at a time; empty when one could not be made.
std::vector<std::string> makePages(const std::string& folder, int count)
{
    const std::vector<std::string> chunks = licenseChunks();
    if (chunks.empty())
        return {};
    std::vector<std::string> pages(std::size_t(count), "");
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t)
        makers.emplace_back([&] {
            for (int p; (p = next++) < count;) {
                char name[32];
                std::snprintf(name, sizeof name, "page%03d", p + 1);
                const std::string file = folder + "/" + name + extension(kindOf(p));
                RunCost cost;
                if (!runProgram(pageCommand(kindOf(p), chunks[std::size_t(p) % chunks.size()], file), cost))
                    failed = true;
                pages[std::size_t(p)] = file;
            }
        });
    for (std::thread& t : makers)
        t.join();
    if (failed)
        return {};
    return pages;
}

// Black-and-white copies of the pages, as the OCR program is handed them
// (cut at grey 190): the input of the "tesseract alone" runs.
std::vector<std::string> bilevelCopies(const std::vector<std::string>& pages)
{
    std::vector<std::string> copies(pages.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t)
        makers.emplace_back([&] {
            for (std::size_t p; (p = next++) < pages.size();) {
                copies[p] = pages[p] + ".pbm";
                RunCost cost;
                if (!runProgram({"convert", pages[p], "-colorspace", "Gray", "-threshold", "74.5%", copies[p]}, cost))
                    failed = true;
            }
        });
    for (std::thread& t : makers)
        t.join();
    if (failed)
        return {};
    return copies;
}

// The resident bytes of `root` and every process below it, from /proc.
std::uint64_t treeResidentBytes(pid_t root)
{
    std::map<pid_t, pid_t> parents;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        parents[pid] = parent;
    }
    closedir(proc);
    const long page = sysconf(_SC_PAGESIZE);
    std::uint64_t bytes = 0;
    for (const auto& [pid, parent] : parents) {
        bool below = false;
        for (pid_t p = pid; p > 1 && !below; p = parents.count(p) ? parents[p] : 0)
            below = p == root;
        if (!below)
            continue;
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        std::uint64_t size = 0, resident = 0;
        if (statm >> size >> resident)
            bytes += resident * std::uint64_t(page);
    }
    return bytes;
}

// Whether a file of the folder (or of a folder in it) holds a byte yet.
bool anyByteIn(const std::string& folder)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && it->file_size(sizeError) > 0 && !sizeError)
            return true;
    }
    return false;
}

struct Measured {
    bool ok = false;
    double wall = 0;       // seconds
    double cpu = 0;        // seconds, the whole tree
    double peakMiB = 0;    // resident, the whole tree
    double firstByte = 0;  // seconds until a document byte appeared
};

// Runs `argv` on the first `cores` processors (taskset) with `extraEnv`
// added, standard streams to files beside `log`, watching `outputFolder`.
Measured runWatched(const std::vector<std::string>& argv, int cores, const std::vector<std::string>& extraEnv,
                    const std::string& outputFolder, const std::string& log)
{
    std::vector<std::string> command{"taskset", "-c", cores == 1 ? "0" : "0-" + std::to_string(cores - 1)};
    command.insert(command.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& a : command)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envStrings = extraEnv;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return x.rfind(key, 0) == 0; }))
            envStrings.push_back(entry);
    }
    std::vector<char*> env;
    for (std::string& e : envStrings)
        env.push_back(e.data());
    env.push_back(nullptr);

    const std::string outLog = log + ".out", errLog = log + ".err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Measured m;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return m;
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::uint64_t peak = 0;
    bool sawByte = false;
    auto nextSample = start;
    int status = 0;
    rusage usage{};
    while (true) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return m;
        if (!sawByte && anyByteIn(outputFolder)) {
            sawByte = true;
            m.firstByte = seconds();
        }
        if (std::chrono::steady_clock::now() >= nextSample) {
            peak = std::max(peak, treeResidentBytes(pid));
            nextSample += std::chrono::milliseconds(50);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m.wall = seconds();
    if (!sawByte)
        m.firstByte = m.wall;
    const auto cpu = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    m.cpu = cpu(usage.ru_utime) + cpu(usage.ru_stime);
    m.peakMiB = double(peak) / (1 << 20);
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!m.ok)
        std::fprintf(stderr, "%s failed (see %s.err)\n", argv[0].c_str(), log.c_str());
    return m;
}

void printLoad()
{
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    std::printf("load average: %s %s %s (8 cores, shared with other builds)\n", one.c_str(), five.c_str(),
                fifteen.c_str());
}

void printSide(const char* side, const Measured& m, int pages)
{
    std::printf("  %-34s %7.1f s  %6.2f pages/s  %6.2f CPU-s/page  %7.0f MiB peak  first byte %6.1f s%s\n", side,
                m.wall, pages / m.wall, m.cpu / pages, m.peakMiB, m.firstByte, m.ok ? "" : "  FAILED");
}

void printRatios(const Measured& ours, const Measured& peer)
{
    std::printf("  %-34s %7.2fx pages/s  %6.2fx CPU/page  %6.2fx peak  %6.2fx first byte\n", "ours / peer",
                peer.wall / ours.wall, ours.cpu / peer.cpu, ours.peakMiB / peer.peakMiB,
                ours.firstByte / peer.firstByte);
}

// The program's preferences for one kind of run: the factory profile list
// as the program wrote it on a first run, with the first profile's format,
// recognition, files-per-page and folder changed; with `straightCurves` its
// tone curves map every level to itself (the factory curves brighten and
// stretch every page), so pages no step changes can pass through as stored.
bool writePreferences(const std::string& base, const std::string& configHome, int format, bool ocr,
                      bool filePerPage, bool straightCurves, const std::string& folder)
{
    auto prefs = platform::readPlistFile(base);
    if (!prefs || !prefs->asDictionary())
        return false;
    auto profiles = prefs->asDictionary()->find("profiles");
    if (profiles == prefs->asDictionary()->end() || !profiles->second.asArray() || profiles->second.asArray()->empty())
        return false;
    platform::PlistDictionary* profile = profiles->second.asArray()->front().asDictionary();
    if (!profile)
        return false;
    (*profile)["format"] = platform::PlistValue::integer(format);
    (*profile)["ocr"] = platform::PlistValue::integer(ocr ? 1 : 0);
    (*profile)["onefileperpage"] = platform::PlistValue::integer(filePerPage ? 1 : 0);
    (*profile)["dirname"] = platform::PlistValue(folder);
    if (straightCurves) {
        for (const char* side : {"", "2"}) {
            const std::string suffix = side;
            (*profile)["brightness" + suffix] = platform::PlistValue::real(0);
            (*profile)["contrast" + suffix] = platform::PlistValue::real(0);
            (*profile)["gamma" + suffix] = platform::PlistValue::real(1);
            const auto levels = [](int level) {
                return platform::PlistValue(platform::PlistArray(3, platform::PlistValue::integer(level)));
            };
            (*profile)["black-point" + suffix] = levels(0);
            (*profile)["white-point" + suffix] = levels(255);
        }
    }
    prefs->asDictionary()->insert_or_assign("currentProfile", platform::PlistValue::integer(0));
    fs::create_directories(configHome + "/ondrel");
    return platform::writePlistFile(configHome + "/ondrel/" + fs::path(base).filename().string(), *prefs);
}

double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double childrenCpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto cpu = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return cpu(usage.ru_utime) + cpu(usage.ru_stime);
}

struct Stages {
    int pages = 0;
    double read = 0, prepare = 0, ocrProgram = 0, write = 0;
};

// Reads, recognises and writes `files` one at a time in this process,
// adding each stage's CPU time to `stages`.
bool timeStages(const std::vector<std::string>& files, const std::string& folder, bool ocr, Stages& stages)
{
    OcrEnvironment env = OcrEnvironment::standard();
    env.program = ONDREL_GLYPHMERE;
    env.temporaryFolder = folder;
    for (const std::string& file : files) {
        double t = threadCpu();
        Image page;
        if (ImageCodec::Read(file, page) <= 0 || !page.getRawData())
            return false;
        stages.read += threadCpu() - t;

        std::optional<std::string> text;
        if (ocr) {
            t = threadCpu();
            const double children = childrenCpu();
            const Recognition recognition = recognizePage(page, 1, {1, 0, true}, env);
            if (!recognition.text)
                return false;
            text = recognition.text;
            stages.ocrProgram += childrenCpu() - children;
            stages.prepare += threadCpu() - t;
        }

        t = threadCpu();
        std::ostringstream pdfBytes;
        {
            PDFCodec pdf(&pdfBytes, "bench", "", "", 0, 0, 0, 0, false);
            const double width = std::ceil(page.w * 72.0 / page.xres), height = std::ceil(page.h * 72.0 / page.yres);
            pdf.beginPage(width, height);
            if (text) {
                std::istringstream hocr(*text);
                overtext(hocr, &pdf, unsigned(page.xres), unsigned(page.yres), nullptr, "", 1, "", "");
            }
            pdf.showImage(page, 0, 0, width, height, 80, page.bps == 1 ? "ccitt" : "jpeg");
            pdf.finish();
        }
        stages.write += threadCpu() - t;
        ++stages.pages;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> coreCounts{1, 2, 4, 8};
    int pageCount = 100;
    bool withOcr = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--cores=", 0) == 0) {
            coreCounts.clear();
            std::istringstream list(arg.substr(8));
            for (std::string n; std::getline(list, n, ',');)
                coreCounts.push_back(std::atoi(n.c_str()));
        } else if (arg.rfind("--pages=", 0) == 0) {
            pageCount = std::max(10, std::atoi(arg.c_str() + 8));
        } else if (arg == "--without-ocr") {
            withOcr = false;
        }
    }
    const int online = int(sysconf(_SC_NPROCESSORS_ONLN));
    coreCounts.erase(std::remove_if(coreCounts.begin(), coreCounts.end(), [&](int n) { return n < 1 || n > online; }),
                     coreCounts.end());

    registerAllCodecs();
    const ScratchDir dir;
    if (dir.path().empty())
        return 1;
    std::printf("drawing %d pages ...\n", pageCount);
    std::fflush(stdout);
    const std::vector<std::string> pages = makePages(dir.path(), pageCount);
    if (pages.empty()) {
        std::fprintf(stderr, "cannot make the test pages\n");
        return 1;
    }

    // A first run writes the program's preferences with the factory profiles.
    const std::string baseConfig = dir.file("config-base");
    const std::string firstOut = dir.file("first");
    fs::create_directories(firstOut);
    const std::string program = ONDREL_PROGRAM;
    const std::vector<std::string> common{"OMP_THREAD_LIMIT=1", "HOME=" + dir.path()};
    {
        std::vector<std::string> env = common;
        env.push_back("XDG_CONFIG_HOME=" + baseConfig);
        const std::vector<std::string> first{program, "--headless", "--output", firstOut, pages[0]};
        if (!runWatched(first, 1, env, firstOut, dir.file("first")).ok)
            return 1;
    }
    const std::string basePrefs = baseConfig + "/ondrel/org.ondrel.Ondrel.plist";

    // One kind of run of ours: its preferences, output folder and command line.
    int runNumber = 0;
    const auto ours = [&](int format, bool ocr, bool filePerPage, bool straightCurves, int cores) {
        const std::string name = "ours" + std::to_string(++runNumber);
        const std::string out = dir.file(name);
        const std::string config = dir.file(name + "-config");
        fs::create_directories(out);
        if (!writePreferences(basePrefs, config, format, ocr, filePerPage, straightCurves, out))
            return Measured{};
        std::vector<std::string> args{program, "--headless", "--quiet"};
        args.insert(args.end(), pages.begin(), pages.end());
        std::vector<std::string> env = common;
        env.push_back("XDG_CONFIG_HOME=" + config);
        const Measured m = runWatched(args, cores, env, out, dir.file(name));
        fs::remove_all(out);
        return m;
    };
    // tesseract by itself on the black-and-white copies, one process a page
    // and as many at once as cores: what the OCR alone allows.
    std::vector<std::string> copies;
    const auto tesseractAlone = [&](int cores) {
        const std::string name = "tesseract" + std::to_string(++runNumber);
        const std::string out = dir.file(name);
        fs::create_directories(out);
        std::string script = "printf '%s\\n'";
        for (const std::string& copy : copies)
            script += " '" + copy + "'";
        script += " | xargs -P " + std::to_string(cores) + " -I{} tesseract {} stdout tsv > '" + out + "/text.tsv'";
        const Measured m = runWatched({"sh", "-c", script}, cores, common, out, dir.file(name));
        fs::remove_all(out);
        return m;
    };
    const auto peer = [&](bool ocr, int cores) {
        const std::string name = "peer" + std::to_string(++runNumber);
        const std::string out = dir.file(name);
        fs::create_directories(out);
        std::string script = "img2pdf";
        for (const std::string& page : pages)
            script += " '" + page + "'";
        if (ocr)
            script += " -o '" + dir.file(name + "-images.pdf") + "' && ocrmypdf -q --output-type pdf -l eng -j " +
                      std::to_string(cores) + " '" + dir.file(name + "-images.pdf") + "' '" + out + "/out.pdf'";
        else
            script += " -o '" + out + "/out.pdf'";
        const Measured m = runWatched({"sh", "-c", script}, cores, common, out, dir.file(name));
        fs::remove_all(out);
        fs::remove(dir.file(name + "-images.pdf"));
        return m;
    };

    constexpr int CompressedPdf = 1;
    std::printf("\n%d pages (%d G4 TIFF, %d colour JPEG, %d grey PNG), A4 at 300 dpi\n", pageCount,
                pageCount * 4 / 10, pageCount * 3 / 10, pageCount * 3 / 10);
    printLoad();
    Measured oursAtOne;
    for (const int cores : withOcr ? coreCounts : std::vector<int>{}) {
        std::printf("\nwith OCR, %d core%s: ondrel (Searchable PDF) vs img2pdf + ocrmypdf -j %d\n", cores,
                    cores == 1 ? "" : "s", cores);
        std::fflush(stdout);
        // Alternate which side goes first, so a change of load falls on both.
        Measured o, p;
        if (cores % 2) {
            o = ours(CompressedPdf, true, false, false, cores);
            p = peer(true, cores);
        } else {
            p = peer(true, cores);
            o = ours(CompressedPdf, true, false, false, cores);
        }
        if (cores == 1)
            oursAtOne = o;
        if (copies.empty())
            copies = bilevelCopies(pages);
        const Measured alone = tesseractAlone(cores);
        printSide("ondrel", o, pageCount);
        printSide("img2pdf + ocrmypdf", p, pageCount);
        printSide("tesseract alone", alone, pageCount);
        printRatios(o, p);
        std::printf("  %-34s %7.2fx pages/s\n", "ours / tesseract alone", alone.wall / o.wall);
        printLoad();
    }
    for (const int cores : coreCounts) {
        std::printf("\nwithout OCR, %d core%s: ondrel (compressed PDF, straight tone curves: the pages as stored) vs "
                    "img2pdf; then the factory tone curves, and one file a page\n",
                    cores, cores == 1 ? "" : "s");
        std::fflush(stdout);
        const Measured o = ours(CompressedPdf, false, false, true, cores);
        const Measured p = peer(false, cores);
        const Measured factory = ours(CompressedPdf, false, false, false, cores);
        const Measured files = ours(CompressedPdf, false, true, true, cores);
        const Measured factoryFiles = ours(CompressedPdf, false, true, false, cores);
        if (!withOcr && cores == 1)
            oursAtOne = factory;
        printSide("ondrel", o, pageCount);
        printSide("img2pdf", p, pageCount);
        printRatios(o, p);
        printSide("ondrel, factory tone curves", factory, pageCount);
        for (const auto& [name, m] : {std::pair{"ondrel, one file a page", files},
                                      std::pair{"ondrel, factory, one file a page", factoryFiles}})
            std::printf("  %-34s %7.1f s  %6.1f files/s\n", name, m.wall, pageCount / m.wall);
    }
    printLoad();

    // Where our time per page goes: three pages of each kind.
    std::printf("\nwhere ondrel's time per page goes (CPU seconds a page, one page at a time in one process):\n");
    std::printf("  %-12s %8s %10s %12s %8s\n", "page", "read", "OCR copy", "OCR program", "write");
    Stages all;
    for (const Kind kind : {Kind::G4Tiff, Kind::ColourJpeg, Kind::GreyPng}) {
        std::vector<std::string> sample;
        for (int p = 0; p < pageCount && sample.size() < 3; ++p)
            if (kindOf(p) == kind)
                sample.push_back(pages[std::size_t(p)]);
        Stages stages;
        if (!timeStages(sample, dir.path(), withOcr, stages)) {
            std::fprintf(stderr, "cannot time the stages of the %s pages\n", kindName(kind));
            return 1;
        }
        const double n = stages.pages;
        std::printf("  %-12s %8.3f %10.3f %12.3f %8.3f\n", kindName(kind), stages.read / n, stages.prepare / n,
                    stages.ocrProgram / n, stages.write / n);
        const double weight = kind == Kind::G4Tiff ? 0.4 : 0.3;
        all.read += weight * stages.read / n;
        all.prepare += weight * stages.prepare / n;
        all.ocrProgram += weight * stages.ocrProgram / n;
        all.write += weight * stages.write / n;
    }
    const double staged = all.read + all.prepare + all.ocrProgram + all.write;
    std::printf("  %-12s %8.3f %10.3f %12.3f %8.3f   sum %.3f\n", "mixed", all.read, all.prepare, all.ocrProgram,
                all.write, staged);
    if (oursAtOne.ok)
        std::printf("  the program at 1 core: %.3f CPU-s a page; the rest (image steps, queue, naming, start-up): "
                    "%.3f\n",
                    oursAtOne.cpu / pageCount, oursAtOne.cpu / pageCount - staged);
    return 0;
}
