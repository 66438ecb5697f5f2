// The command-line test tool over the codec registry.

#include "Imgtool.hpp"

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The options as parsed, with the values that hold when an option is left out. The files keep
// their order on the command line, and with --pages the last one is the output.
struct Arguments {
    int quality = 75;
    int index = 0;
    bool info = false;
    bool pages = false;
    std::string options;
    std::string profilePath;
    std::vector<std::string> files;
};

// Returns the exit status so that callers can return it directly; 2 tells wrong usage from a
// failed operation, which gives 1.
int usage(std::ostream& err)
{
    err << "usage: imgtool [--quality Q] [--options TEXT] [--index N] [--icc PROFILE] IN OUT\n"
           "       imgtool --pages [--quality Q] [--options TEXT] IN... OUT\n"
           "       imgtool --info IN\n";
    return 2;
}

// Accepts text only when all of it is a number: "12x" converts to 12 but uses two of three
// characters, so it is refused. Text without digits or out of range makes stoi throw.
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

// Sorts the arguments into options and files, then checks the number of files for the chosen mode.
// An option whose value is missing falls through to the "--" test and is refused. A lone "-" or
// any other word with a single dash counts as a file.
bool parseArguments(int argc, const char* const* argv, Arguments& a)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--info") {
            a.info = true;
        } else if (arg == "--pages") {
            a.pages = true;
        } else if (arg == "--quality" && hasValue) {
            if (!parseInt(argv[++i], a.quality))
                return false;
        } else if (arg == "--index" && hasValue) {
            if (!parseInt(argv[++i], a.index))
                return false;
        } else if (arg == "--options" && hasValue) {
            a.options = argv[++i];
        } else if (arg == "--icc" && hasValue) {
            a.profilePath = argv[++i];
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            return false;
        } else {
            a.files.push_back(arg);
        }
    }
    if (a.info)
        return a.files.size() == 1 && !a.pages && a.profilePath.empty();
    if (a.pages)
        return a.files.size() >= 2 && a.profilePath.empty();
    return a.files.size() == 2;
}

// Tests the input stream and not the string stream, since inserting an empty buffer makes only the
// latter fail. An empty file therefore reads as an empty string with success, and a file that
// cannot be opened gives false.
bool readWhole(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return bool(in);
}

std::string lowered(std::string s)
{
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 127 can have.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes the pages it is handed into one output: a document, a multi-page
// file or images one after the other.
class PageOutput
{
public:
    // Picks one of three ways to write, in order: a document writer from the services, a
    // multi-page codec, or, when neither is given, a separate write per image in add(). Callers
    // check opened() before adding pages.
    PageOutput(std::string target, const Arguments& a, const ImgtoolServices& services, std::ostream& out)
        : quality(a.quality), options(a.options)
    {
        codec = ImageCodec::getCodec(target);
        ext = ImageCodec::getExtension(target);
        if (target == "-") {
            stream = &out;
        } else {
            // Opening for reading and writing alone would fail on a missing file; trunc creates or
            // empties it. The read access lets a writer go back over what it has written.
            file.open(target, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
            stream = &file;
        }
        if (!*stream)
            return;
        // An explicit codec wins over the extension, and the name is passed in lower case.
        if (services.openDocument)
            document = services.openDocument(lowered(codec.empty() ? ext : codec), *stream, quality, options);
        if (!document)
            multiPage.reset(ImageCodec::MultiWrite(stream, codec, ext, options));
    }

    bool opened() const { return bool(*stream); }

    bool add(Image& image)
    {
        // Counts pages across all inputs from 0: after an input of three pages, the next input's
        // first page has index 3.
        const int index = written++;
        if (document) {
            document->addPage(image);
            return true;
        }
        if (multiPage)
            return multiPage->Write(image, quality, options, index);
        return ImageCodec::Write(stream, image, codec, ext, quality, options);
    }

    bool finish()
    {
        // The document is ended and the codec released before the flush, so that what they write
        // last is still covered by the stream check.
        const bool ended = document ? document->finish() : true;
        multiPage.reset();
        stream->flush();
        return ended && bool(*stream);
    }

private:
    int quality;
    std::string options, codec, ext;
    // Declared before the two writers, so it is destroyed after them and the stream outlives its
    // users.
    std::fstream file;
    std::ostream* stream = nullptr;
    std::unique_ptr<DocumentWriter> document;
    std::unique_ptr<ImageCodec> multiPage;
    int written = 0;
};

// Every page of every input into the last file, each page read as the
// application's import reads it: page 0 tells how many there are, every
// further page is read from the file opened anew.
int writePages(const Arguments& a, const ImgtoolServices& services, std::ostream& out, std::ostream& err)
{
    const std::string target = a.files.back();
    PageOutput output(target, a, services, out);
    bool ok = output.opened();
    if (!ok)
        err << "imgtool: " << target << ": cannot open\n";
    for (size_t f = 0; ok && f + 1 < a.files.size(); ++f) {
        const std::string& input = a.files[f];
        // One page is assumed until page 0 has been read.
        int pages = 1;
        for (int index = 0; ok && index < pages; ++index) {
            Image image;
            const int result = ImageCodec::Read(input, image, "", index);
            if (result == 0) {
                err << "imgtool: " << input << ": cannot read image " << index << "\n";
                ok = false;
            } else if (!output.add(image)) {
                err << "imgtool: " << target << ": cannot write image " << index << " of " << input << "\n";
                ok = false;
            }
            // The size of the result, whatever its sign, is the page count: 3 or -3 leads on to
            // pages 1 and 2. After a failed read the loop ends through ok.
            if (index == 0)
                pages = std::abs(result);
        }
    }
    // finish() stands first so that it runs even after a failure; the other way round, && would
    // skip it.
    ok = output.finish() && ok;
    // A partly written file is not left behind; standard output has nothing to remove.
    if (!ok && target != "-")
        std::remove(target.c_str());
    return ok ? 0 : 1;
}

}  // namespace

// Returns 0 on success, 1 when reading, converting or writing fails and 2 for wrong usage.
// Messages go to err, so out carries only image data or the --info line.
int runImgtool(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               const ImgtoolServices& services)
{
    Arguments a;
    // Asking for a profile conversion counts as wrong usage when the caller supplies no converter.
    if (!parseArguments(argc, argv, a) || (!a.profilePath.empty() && !services.convert))
        return usage(err);
    std::string profile;
    // The profile is read before any image, so a bad path fails before an output file is touched.
    if (!a.profilePath.empty() && !readWhole(a.profilePath, profile)) {
        err << "imgtool: " << a.profilePath << ": cannot read profile\n";
        return 1;
    }

    try {
        if (a.pages)
            return writePages(a, services, out, err);
        Image image;
        if (ImageCodec::Read(a.files[0], image, "", a.index) == 0) {
            err << "imgtool: " << a.files[0] << ": cannot read image " << a.index << "\n";
            return 1;
        }
        if (a.info) {
            image.getRawData();  // geometry of lazily decoded images is known only after decoding
            out << image.w << ' ' << image.h << ' ' << int(image.spp) << ' ' << int(image.bps) << ' ' << image.xres
                << ' ' << image.yres << ' ' << image.decoderID << "\n";
            return 0;
        }
        if (!a.profilePath.empty() && !services.convert(image, profile)) {
            err << "imgtool: " << a.files[0] << ": cannot convert with " << a.profilePath << "\n";
            return 1;
        }
        if (!ImageCodec::Write(a.files[1], image, a.quality, a.options)) {
            err << "imgtool: " << a.files[1] << ": cannot write image\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        // Exceptions from either mode end here and become status 1. The message names the first
        // file, whichever one was being handled.
        err << "imgtool: " << a.files[0] << ": " << e.what() << "\n";
        return 1;
    }
}
