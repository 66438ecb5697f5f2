// scantool's filter-chain subcommands: `filter` runs a PNM page through a
// chain of line filters, `jpeg-decode` decodes a JPEG through the jpeg
// filter, `jfif-assemble` glues JPEG chunks with the avjpeg filter. Pages are
// read and written through image/'s codec registry; each chain ends in a
// file sink, so the bytes compared are the bytes the chain handed on.

#include "Subcommands.hpp"

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "scanners/filters/Filter.hpp"
#include "scanners/filters/JpegFilters.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <getopt.h>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// A line layout between two filters.
struct Lines {
    int width = 0;
    int height = 0;
    int channels = 1;  // 1 or 3
    int bits = 8;      // per sample: 8, or 1 for packed bilevel lines
    int bytes() const { return bits == 1 ? (width + 7) / 8 : width * channels; }
};

// What a chain handed to its file sink: the bytes of an in-memory stream,
// a C allocation that a page can take over.
class Collected
{
public:
    Collected() : file(open_memstream(&data, &size)) {}
    ~Collected()
    {
        if (file)
            std::fclose(file);
        std::free(data);
    }
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;

    FILE* stream() const { return file; }
    // Closes the stream and hands its bytes over: the caller frees them.
    char* release(size_t& bytes)
    {
        std::fclose(file);
        file = nullptr;
        bytes = size;
        return std::exchange(data, nullptr);
    }

private:
    char* data = nullptr;
    size_t size = 0;
    FILE* file;
};

bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return bool(in) || in.eof();
}

// Finalizes a chain whose next init failed and says so.
int buildFailed(filter* chain)
{
    if (chain)
        chain->finalize(chain, 0);
    std::fprintf(stderr, "scantool: out of memory building the chain\n");
    return scantool::kFailed;
}

// Writes the lines the chain handed to `collected` as a PNM page through the
// codec registry.
int writePage(const std::string& path, const Lines& lines, Collected& collected)
{
    size_t size = 0;
    Image page;
    page.setRawData(reinterpret_cast<uint8_t*>(collected.release(size)));  // the page frees them
    const int height = lines.bytes() ? int(size / size_t(lines.bytes())) : 0;
    if (height == 0) {
        std::fprintf(stderr, "scantool: the chain handed on no lines\n");
        return scantool::kFailed;
    }
    page.spp = uint8_t(lines.channels);
    page.bps = uint8_t(lines.bits);
    page.w = lines.width;
    page.h = height;
    page.setRawData();
    if (!ImageCodec::Write(path, page)) {
        std::fprintf(stderr, "scantool: cannot write %s\n", path.c_str());
        return scantool::kFailed;
    }
    return scantool::kDone;
}

// One filter of the `filter` subcommand: its layout out of the layout in,
// and how it joins the chain in front of `next`.
struct Stage {
    std::string name;
    Lines in, out;
};

bool planStages(const std::vector<std::string>& specs, Lines lines, std::vector<Stage>& stages)
{
    for (const std::string& spec : specs) {
        Stage s{spec, lines, lines};
        if (spec == "mirror") {
            if (lines.bits != 8) {
                std::fprintf(stderr, "scantool filter: mirror takes 8-bit lines\n");
                return false;
            }
        } else if (spec == "gray") {
            if (lines.channels != 3) {
                std::fprintf(stderr, "scantool filter: gray takes RGB lines\n");
                return false;
            }
            s.out.channels = 1;
        } else if (spec == "threshold" || spec == "dither") {
            if (lines.channels != 1 || lines.bits != 8) {
                std::fprintf(stderr, "scantool filter: %s takes 8-bit gray lines\n", spec.c_str());
                return false;
            }
            if (spec == "threshold")
                s.out.bits = 1;
        } else if (spec.rfind("scale=", 0) == 0) {
            int w = 0, h = 0;
            char end = 0;
            if (std::sscanf(spec.c_str() + 6, "%dx%d%c", &w, &h, &end) != 2 || w < 1 || h < 1) {
                std::fprintf(stderr, "scantool filter: bad scale '%s' (scale=WxH)\n", spec.c_str());
                return false;
            }
            s.out.width = w;
            s.out.height = h;
        } else {
            std::fprintf(stderr, "scantool filter: unknown filter '%s'\n", spec.c_str());
            return false;
        }
        lines = s.out;
        stages.push_back(s);
    }
    return true;
}

filter* addStage(const Stage& s, filter* next)
{
    if (s.name == "mirror")
        return filter_mirror_init(next, s.in.bytes(), s.in.channels == 3 ? 0 : 1);
    if (s.name == "gray")
        return filter_gray_init(next, s.in.bytes());
    if (s.name == "threshold")
        return filter_threshold_init(next, s.in.width);
    if (s.name == "dither")
        return filter_dither_init(next, s.in.width);
    // scale: a stretched page gives a line beyond its last, which is cut
    filter* capped = filter_lines_in_range_init(next, 0, s.out.height - 1);
    if (!capped)
        return nullptr;
    filter* scaled = filter_soft_scale_init(capped, s.in.bytes(), s.out.bytes(), s.in.bits * s.in.channels,
                                            s.in.height, s.out.height);
    if (!scaled)
        capped->finalize(capped, 0);  // hands the sink back finalized: no leak, nothing more to write
    return scaled;
}

// The size and component count of a JPEG's frame, from its header.
bool jpegFrame(const std::string& jpeg, Lines& lines)
{
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        const uint8_t marker = uint8_t(jpeg[pos + 1]);
        const size_t length = size_t(uint8_t(jpeg[pos + 2])) << 8 | uint8_t(jpeg[pos + 3]);
        if (marker >= 0xC0 && marker <= 0xC2 && pos + 10 <= jpeg.size()) {
            lines.height = uint8_t(jpeg[pos + 5]) << 8 | uint8_t(jpeg[pos + 6]);
            lines.width = uint8_t(jpeg[pos + 7]) << 8 | uint8_t(jpeg[pos + 8]);
            lines.channels = uint8_t(jpeg[pos + 9]);
            return lines.width > 0 && (lines.channels == 1 || lines.channels == 3);
        }
        pos += 2 + length;
    }
    return false;
}

// A PNM header whose height field has room for any frame's height, so that
// it can be rewritten in place once the lines are counted.
std::string pnmHeader(const Lines& lines, int height)
{
    char header[64];
    std::snprintf(header, sizeof header, "P%c\n%d %-5d\n255\n", lines.channels == 3 ? '6' : '5', lines.width, height);
    return header;
}

}  // namespace

int scantool::filterCommand(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: scantool filter SPEC... IN.pnm OUT.pnm\n");
        return scantool::kUsage;
    }
    const std::string inPath = argv[argc - 2], outPath = argv[argc - 1];
    Image page;
    if (ImageCodec::Read(inPath, page) <= 0 || page.bps != 8 || (page.spp != 1 && page.spp != 3)) {
        std::fprintf(stderr, "scantool filter: %s is not an 8-bit gray or RGB page\n", inPath.c_str());
        return scantool::kFailed;
    }
    const Lines input{page.w, page.h, page.spp, 8};
    std::vector<Stage> stages;
    if (!planStages(std::vector<std::string>(argv + 1, argv + argc - 2), input, stages))
        return scantool::kUsage;
    const Lines output = stages.empty() ? input : stages.back().out;

    Collected collected;
    filter* chain = filter_sink_fp_init(collected.stream(), output.bytes());
    if (!chain)
        return buildFailed(nullptr);
    for (auto s = stages.rbegin(); s != stages.rend(); ++s) {
        filter* head = addStage(*s, chain);
        if (!head)
            return buildFailed(s->name.rfind("scale=", 0) == 0 ? nullptr : chain);
        chain = head;
    }
    // Filters work in place, so every line goes in from a copy.
    std::vector<uint8_t> line(size_t(input.bytes()));
    const uint8_t* rows = page.getRawData();
    for (int y = 0; y < input.height; ++y) {
        std::memcpy(line.data(), rows + size_t(y) * page.stride(), line.size());
        chain->write(chain, line.data(), int(line.size()));
    }
    chain->finalize(chain, 1);
    return writePage(outPath, output, collected);
}

int scantool::jpegDecodeCommand(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: scantool jpeg-decode IN.jpg OUT.pnm\n");
        return scantool::kUsage;
    }
    std::string jpeg;
    Lines lines;
    if (!readFile(argv[1], jpeg) || !jpegFrame(jpeg, lines)) {
        std::fprintf(stderr, "scantool jpeg-decode: %s has no frame header\n", argv[1]);
        return scantool::kFailed;
    }
    // The lines go straight into the page file, after its header.
    const std::string out = argv[2], part = out + ".part";
    FILE* file = std::fopen(part.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "scantool jpeg-decode: cannot write %s: %s\n", part.c_str(), std::strerror(errno));
        return scantool::kFailed;
    }
    const std::string header = pnmHeader(lines, lines.height);
    std::fputs(header.c_str(), file);
    filter* sink = filter_sink_fp_init(file, lines.bytes());
    filter* chain = sink ? filter_jpeg_init(sink, lines.bytes()) : nullptr;
    if (!chain) {
        std::fclose(file);
        std::remove(part.c_str());
        return buildFailed(sink);
    }
    // The scanner's pieces: the stream in blocks of 64 KiB.
    constexpr size_t kPiece = 65536;
    for (size_t at = 0; at < jpeg.size(); at += kPiece) {
        std::string piece = jpeg.substr(at, kPiece);
        chain->write(chain, reinterpret_cast<uint8_t*>(piece.data()), int(piece.size()));
    }
    chain->finalize(chain, 1);
    // A stream that broke off gives fewer lines than its frame says.
    const long rows = (std::ftell(file) - long(header.size())) / lines.bytes();
    const std::string counted = pnmHeader(lines, int(rows));
    const bool rewritten = rows == lines.height ||
                           (std::fseek(file, 0, SEEK_SET) == 0 && std::fputs(counted.c_str(), file) >= 0);
    if (std::fclose(file) != 0 || !rewritten || rows <= 0 || std::rename(part.c_str(), out.c_str()) != 0) {
        std::remove(part.c_str());
        std::fprintf(stderr, "scantool jpeg-decode: no page written\n");
        return scantool::kFailed;
    }
    return scantool::kDone;
}

int scantool::jfifAssembleCommand(int argc, char** argv)
{
    static const option kOptions[] = {
        {"width", required_argument, nullptr, 'w'}, {"bits", required_argument, nullptr, 'b'},
        {"sampling", required_argument, nullptr, 's'}, {"dpi", required_argument, nullptr, 'd'},
        {"chunk", required_argument, nullptr, 'c'}, {nullptr, 0, nullptr, 0},
    };
    int width = 0, bits = 0, sampling = 3, xDpi = 300, yDpi = 300;
    std::vector<std::pair<std::string, int>> chunks;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        char* end = nullptr;
        switch (c) {
        case 'w': width = int(std::strtol(optarg, &end, 10)); break;
        case 'b': bits = int(std::strtol(optarg, &end, 10)); break;
        case 's': sampling = int(std::strtol(optarg, &end, 10)); break;
        case 'd':
            if (std::sscanf(optarg, "%d,%d", &xDpi, &yDpi) != 2)
                return scantool::kUsage;
            break;
        case 'c': {
            const std::string spec = optarg;
            const size_t colon = spec.rfind(':');
            if (colon == std::string::npos)
                return scantool::kUsage;
            chunks.emplace_back(spec.substr(0, colon), std::atoi(spec.c_str() + colon + 1));
            break;
        }
        default: return scantool::kUsage;
        }
        if (end && *end)
            return scantool::kUsage;
    }
    if (optind != argc - 1 || width < 1 || (bits != 1 && bits != 8 && bits != 24) || chunks.empty()) {
        std::fprintf(stderr, "usage: scantool jfif-assemble --width W --bits 1|8|24 --sampling T --dpi X,Y "
                             "--chunk FILE:LINES... OUT\n");
        return scantool::kUsage;
    }
    const std::string out = argv[optind], part = out + ".part";
    FILE* file = std::fopen(part.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "scantool jfif-assemble: cannot write %s: %s\n", part.c_str(), std::strerror(errno));
        return scantool::kFailed;
    }
    filter* sink = filter_sink_fp_init(file, 0);
    filter* chain = sink ? filter_avjpeg_init(sink, (width * bits + 7) / 8, width, 0, bits, sampling, xDpi, yDpi)
                         : nullptr;
    if (!chain) {
        std::fclose(file);
        std::remove(part.c_str());
        return buildFailed(sink);
    }
    for (const auto& [path, lines] : chunks) {
        std::string bytes;
        if (!readFile(path, bytes)) {
            std::fprintf(stderr, "scantool jfif-assemble: cannot read %s\n", path.c_str());
            chain->finalize(chain, 0);
            std::fclose(file);
            std::remove(part.c_str());
            return scantool::kFailed;
        }
        chain->write(chain, reinterpret_cast<uint8_t*>(bytes.data()), int(bytes.size()));
        filter_avjpeg_eos(chain, 0, lines);
    }
    chain->finalize(chain, 1);
    const bool written = std::ftell(file) > 0;
    if (std::fclose(file) != 0 || !written || std::rename(part.c_str(), out.c_str()) != 0) {
        std::remove(part.c_str());
        std::fprintf(stderr, "scantool jfif-assemble: no stream written\n");
        return scantool::kFailed;
    }
    return scantool::kDone;
}
