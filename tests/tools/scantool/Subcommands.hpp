// scantool's subcommands: each takes the words after its name (argv[0] is the
// subcommand's name, as getopt expects) and answers the program's exit status:
// 0 done, 1 failed, 2 a usage error. Each lives in a file of its own in this
// folder and has one row in the table of main.cpp.

#ifndef ONDREL_TESTS_TOOLS_SCANTOOL_SUBCOMMANDS_HPP
#define ONDREL_TESTS_TOOLS_SCANTOOL_SUBCOMMANDS_HPP

namespace scantool {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// cmd: command blocks through the driver's transport (Command.cpp).
int runCommands(int argc, char** argv);

// The built-in driver's devices and device table (DriverCommands.cpp).
int listCommand(int argc, char** argv);
int tableCommand(int argc, char** argv);

// The built-in driver's options and scan geometry (OptionCommands.cpp).
int optionsCommand(int argc, char** argv);
int setCommand(int argc, char** argv);
int getCommand(int argc, char** argv);
int paramsCommand(int argc, char** argv);
int windowCommand(int argc, char** argv);
// A batch of pages into a folder (OptionCommands.cpp).
int scanCommand(int argc, char** argv);

// The filter chain (FilterCommands.cpp).
int filterCommand(int argc, char** argv);
int jpegDecodeCommand(int argc, char** argv);
int jfifAssembleCommand(int argc, char** argv);

// backend NAME [OPTION...]: one scan through a scanner back-end (Backend.cpp).
int backend(int argc, char** argv);

}  // namespace scantool

#endif
