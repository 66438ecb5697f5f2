// scantool: the scanner libraries on the command line, for the scanners tests
// and scripts run under scanner-sim. One subcommand per concern; each is a row
// of kSubcommands naming the function that runs it (Subcommands.hpp).

#include "Subcommands.hpp"

#include "pdf/PDFCodec.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;  // the words after the name
};

int help(int, char**);

const Subcommand kSubcommands[] = {
    {"help", help, ""},
    {"cmd", scantool::runCommands, "--type T [--device NAME] [--in N] [--out HEX] [--status-path P] HEXCDB..."},
    {"list", scantool::listCommand, ""},
    {"table", scantool::tableCommand, ""},
    {"options", scantool::optionsCommand, "(after [--set NAME=VALUE]...)"},
    {"set", scantool::setCommand, "NAME VALUE (after [--set NAME=VALUE]...)"},
    {"get", scantool::getCommand, "NAME... (after [--set NAME=VALUE]...)"},
    {"params", scantool::paramsCommand, "(after [--set NAME=VALUE]...)"},
    {"window", scantool::windowCommand, "(after [--set NAME=VALUE]...)"},
    {"scan", scantool::scanCommand, "--out DIR (after [--set NAME=VALUE]...)"},
    {"filter", scantool::filterCommand, "SPEC... IN.pnm OUT.pnm (SPEC: mirror, gray, threshold, dither, scale=WxH)"},
    {"jpeg-decode", scantool::jpegDecodeCommand, "IN.jpg OUT.pnm"},
    {"jfif-assemble", scantool::jfifAssembleCommand,
     "--width W --bits 1|8|24 --sampling T --dpi X,Y --chunk FILE:LINES... OUT"},
    {"backend", scantool::backend,
     "builtin|twain|scripted|ica [--opt NAME=VALUE]... [--feeder] [--ui] [--resolution DPI] [--mode TITLE] "
     "[--paper TITLE] [--area L,T,R,B] [--pages N] --out DIR"},
};

void printUsage(std::FILE* to)
{
    std::fprintf(to, "usage: scantool SUBCOMMAND [ARGUMENT...]\n\nsubcommands:\n");
    for (const Subcommand& command : kSubcommands)
        std::fprintf(to, "  %s %s\n", command.name, command.usage);
}

int help(int, char**)
{
    printUsage(stdout);
    return scantool::kDone;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printUsage(stderr);
        return scantool::kUsage;
    }
    // --set options before the subcommand's name are its own: they move
    // behind it.
    int at = 1;
    while (at < argc && std::strncmp(argv[at], "--set", 5) == 0)
        at += argv[at][5] == '\0' ? 2 : 1;
    if (at >= argc) {
        printUsage(stderr);
        return scantool::kUsage;
    }
    std::vector<char*> words = {argv[at]};
    words.insert(words.end(), argv + 1, argv + at);
    words.insert(words.end(), argv + at + 1, argv + argc);
    words.push_back(nullptr);
    const std::string_view name = argv[at];
    // Pages are read and written through the codecs, set up as in every program.
    registerAllCodecs();
    if (name == "--help" || name == "-h")
        return help(0, nullptr);
    for (const Subcommand& command : kSubcommands) {
        if (name == command.name)
            return command.run(argc - 1, words.data());
    }
    std::fprintf(stderr, "scantool: unknown subcommand '%s'\n", argv[1]);
    printUsage(stderr);
    return scantool::kUsage;
}
