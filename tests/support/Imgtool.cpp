// The command-line test tool over the codec registry.

#include "Imgtool.hpp"

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <exception>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage(std::ostream& err)
{
    err << "usage: imgtool [--quality Q] [--options TEXT] [--index N] [--icc PROFILE] IN OUT\n"
           "       imgtool --info IN\n";
    return 2;
}

bool parseInt(const std::string& text, int& value)
{
    try {
        size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

bool readWhole(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return bool(in);
}

}  // namespace

int runImgtool(int argc, const char* const* argv, std::ostream& out, std::ostream& err, ProfileConversion convert)
{
    int quality = 75, index = 0;
    bool info = false;
    std::string options, profilePath;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--info") {
            info = true;
        } else if (arg == "--quality" && hasValue) {
            if (!parseInt(argv[++i], quality))
                return usage(err);
        } else if (arg == "--index" && hasValue) {
            if (!parseInt(argv[++i], index))
                return usage(err);
        } else if (arg == "--options" && hasValue) {
            options = argv[++i];
        } else if (arg == "--icc" && hasValue) {
            profilePath = argv[++i];
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            return usage(err);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != (info ? 1u : 2u) || (!profilePath.empty() && (info || !convert)))
        return usage(err);
    std::string profile;
    if (!profilePath.empty() && !readWhole(profilePath, profile)) {
        err << "imgtool: " << profilePath << ": cannot read profile\n";
        return 1;
    }

    try {
        Image image;
        if (ImageCodec::Read(files[0], image, "", index) == 0) {
            err << "imgtool: " << files[0] << ": cannot read image " << index << "\n";
            return 1;
        }
        if (info) {
            image.getRawData();  // geometry of lazily decoded images is known only after decoding
            out << image.w << ' ' << image.h << ' ' << int(image.spp) << ' ' << int(image.bps) << ' ' << image.xres
                << ' ' << image.yres << ' ' << image.decoderID << "\n";
            return 0;
        }
        if (!profilePath.empty() && !convert(image, profile)) {
            err << "imgtool: " << files[0] << ": cannot convert with " << profilePath << "\n";
            return 1;
        }
        if (!ImageCodec::Write(files[1], image, quality, options)) {
            err << "imgtool: " << files[1] << ": cannot write image\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        err << "imgtool: " << files[0] << ": " << e.what() << "\n";
        return 1;
    }
}
