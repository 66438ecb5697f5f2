// A home for one run of the program as a user starts it from a shell: its
// environment points into a folder of its own (settings, data, documents),
// with no session bus unless a case starts one, and no system bus.

#ifndef ONDREL_TESTS_APP_PROGRAM_HOME_HPP
#define ONDREL_TESTS_APP_PROGRAM_HOME_HPP

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace apptest {

// A home for one run: the program's environment points into it, with no
// session bus (unless a case starts one) and no system bus.
class Home
{
public:
    Home()
    {
        // A page with something on it: some profiles drop blank pages.
        EXPECT_EQ(shell("convert -size 120x80 xc:white -fill black -draw 'rectangle 10,10 60,40' -alpha off page.png"
                        " && cp page.png ./-x.png && convert -size 120x80 xc:white blank.png && mkdir -p out")
                      .status,
                  0);
    }

    const std::string& path() const { return dir.path(); }
    std::string file(const std::string& name) const { return dir.file(name); }
    static std::string quoted(const std::string& word) { return testsupport::quoted(word); }

    // The environment and the program, ready for its arguments.
    std::string program() const
    {
        return "env -u ONDREL_BUNDLE HOME=" + quoted(dir.path()) + " XDG_CONFIG_HOME=" + quoted(file("config")) +
               " XDG_DATA_HOME=" + quoted(file("data")) + " DBUS_SYSTEM_BUS_ADDRESS=unix:path=" +
               quoted(file("no-bus")) + " " + quoted(testsupport::fromEnvironment("ONDREL_PROGRAM"));
    }

    // Runs `command` in the home, with no session bus; standard error goes to
    // the file "err".
    testsupport::CommandResult shell(const std::string& command) const
    {
        return testsupport::run("cd " + quoted(dir.path()) + " && DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                quoted(file("no-session-bus")) + " && export DBUS_SESSION_BUS_ADDRESS && " + command +
                                " 2>err");
    }
    std::string errors() const { return testsupport::readFile(file("err")); }

private:
    testsupport::TempDir dir;
};

}  // namespace apptest

#endif
