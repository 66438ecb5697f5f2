// File names as messages print them: what could forge a line or drive a
// terminal is escaped, every other name is printed as it is. The desktop's
// documents folder as user-dirs.dirs names it.

#include "platform/foundation/Paths.hpp"

#include "ProcessState.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The decoded character decides, not the single byte: c2 85 is well-formed UTF-8 but stands for
// U+0085, a C1 control, and is escaped, while c2 a0 passes untouched. Whole strings are compared,
// so what must pass is pinned as firmly as what must be escaped.
TEST(PrintablePath, ControlCharactersAndBytesThatAreNotUtf8AreEscaped)
{
    using namespace std::string_literals;
    // The names are std::string because one row holds a NUL; through a char pointer that row would
    // end after its first letter.
    struct Case {
        const char* why;
        std::string name;
        std::string printed;
    };
    // Literals such as "\xa0" "b" are split because a hex escape swallows every hex digit that
    // follows, and b is one. The malformed rows sit on edges: c0 af spells a slash in two bytes,
    // and f4 90 80 80 decodes to U+110000, one past the last code point.
    const Case cases[] = {
        {"plain", "/home/a/Scan 001.pdf", "/home/a/Scan 001.pdf"},
        {"UTF-8 of two, three and four bytes", "/tmp/Überweisung – März 📄.pdf",
         "/tmp/Überweisung – März 📄.pdf"},
        {"no-break space (U+00A0, after the C1 range)", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"a forged second line", "a.pdf\nondrel: /tmp/forged.pdf", "a.pdf\\nondrel: /tmp/forged.pdf"},
        {"carriage return, tab, bell, backspace, vertical tab, form feed", "\r\t\a\b\v\f", "\\r\\t\\a\\b\\v\\f"},
        {"terminal escape sequence", "\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\a\\x1b[2J"},
        {"NUL, other C0 controls and DEL", "a\0b\x01\x1f\x7f"s, "a\\x00b\\x01\\x1f\\x7f"},
        {"C1 controls (NEL, CSI)", "a\xc2\x85" "b\xc2\x9b", "a\\xc2\\x85b\\xc2\\x9b"},
        {"a backslash, so the escapes stay unambiguous", "a\\n.pdf", "a\\\\n.pdf"},
        {"Latin-1 bytes", "caf\xe9.pdf", "caf\\xe9.pdf"},
        {"stray continuation byte", "a\x80z", "a\\x80z"},
        {"overlong slash", "a\xc0\xaf" "b", "a\\xc0\\xafb"},
        {"overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"lead byte that starts nothing", "\xf8\xff", "\\xf8\\xff"},
        {"sequence cut short by a plain byte", "\xe2\x82z", "\\xe2\\x82z"},
        {"sequence cut short by the end", "a\xf0\x9f\x93", "a\\xf0\\x9f\\x93"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::printablePath(c.name), c.printed);
    }
}

// The file as xdg-user-dirs-update writes it, and lines a hand may write.
TEST(DocumentsFolder, IsTheOneUserDirsNamesElseDocumentsInHome)
{
    // Rows that give a file and still expect ~/Documents show a line being turned down:
    // XDG_DOCUMENTS_DIRS, for one, begins with the wanted name but is another variable.
    const struct {
        const char* why;
        const char* file;  // nullptr: no user-dirs.dirs
        const char* folder;
    } cases[] = {
        {"no file", nullptr, "~/Documents"},
        {"under home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "~/Dokumente"},
        {"an absolute path", "XDG_DOCUMENTS_DIR=\"/srv/papers\"", "/srv/papers"},
        {"a quote inside", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"", "~/My \"Docs\""},
        {"the last line counts", "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"", "~/b"},
        {"a comment", "# XDG_DOCUMENTS_DIR=\"$HOME/old\"", "~/Documents"},
        {"home itself: none", "XDG_DOCUMENTS_DIR=\"$HOME/\"", "~/Documents"},
        {"a relative path", "XDG_DOCUMENTS_DIR=\"papers\"", "~/Documents"},
        {"no closing quote", "XDG_DOCUMENTS_DIR=\"$HOME/open", "~/Documents"},
        {"another variable", "XDG_DOCUMENTS_DIRS=\"$HOME/x\"", "~/Documents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh directory for each row, so no row can read the file of the one before.
        testsupport::TempDir config;
        if (c.file)
            testsupport::writeFile(config.file("user-dirs.dirs"), c.file);
        // It must be a named object: a temporary would be gone before the call below. It is set
        // even for the row without a file, which keeps the user's own configuration out of the
        // result.
        const testsupport::ScopedEnvironment environment({{"XDG_CONFIG_HOME", config.path().c_str()}});
        EXPECT_EQ(platform::documentsFolder(), c.folder);
    }
}

}  // namespace
