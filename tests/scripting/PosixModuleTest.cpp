// The Posix module judged by the system's own tools: stat(1), python3's
// extended-attribute calls, uname(1), openssl-made DSA signatures; and the
// directory iterator, environment, working directory and argument rules.

#include "ModuleState.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using testsupport::quoted;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Standard output of a command that must succeed, without the final line
// break.
std::string output(const std::string& command)
{
    // The expectation is not fatal: a failing command marks the test as failed, and whatever it
    // printed is still returned.
    const auto result = run(command);
    EXPECT_EQ(result.status, 0) << command;
    std::string text = result.output;
    // Every line break at the end goes, as in a shell's $(...), so an expected value must not end
    // in one.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Finds out by trying, since support depends on the file system and not on the path. The folder
// must exist and be writable. The probe file is removed again, so that later listings of the
// folder do not see it.
bool takesUserAttributes(const std::string& folder)
{
    const std::string probe = folder + "/probe";
    writeFile(probe, "");
    // The size 1 covers the single byte of the value, and flags of 0 allow both creating and
    // replacing.
    const bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    std::remove(probe.c_str());
    return ok;
}

// Python's view of a file's extended attributes: "name=hex" per attribute,
// in list order.
std::string pythonAttributes(const std::string& file)
{
    // The path reaches Python as an argument, so it needs quoting for the shell only. The script
    // may hold no single quote, because single quotes enclose it. An attribute user.a holding "1"
    // prints as user.a=31, and a file without attributes gives an empty string.
    return output("python3 -c 'import os, sys\n"
                  "for n in os.listxattr(sys.argv[1]): print(n + \"=\" + os.getxattr(sys.argv[1], n).hex())' " +
                  quoted(file));
}

}  // namespace

// Both sides print the same five numbers in the same order, once for a file and once for a folder,
// so whole strings can be compared.
TEST(PosixModule, StatEqualsTheStatTool)
{
    ModuleState lua;
    TempDir dir;
    const std::string file = dir.file("file");
    writeFile(file, std::string(12345, 'x'));
    // Only the modification time is set back. The change time stays at the present, so a mix-up of
    // mtime and ctime would show.
    ASSERT_EQ(run("touch -m -d '2001-02-03 04:05:06' " + quoted(file)).status, 0);
    // The format %.0f prints Lua numbers as plain whole numbers, which is the form stat(1) uses.
    ASSERT_EQ(lua.run("function described(path)\n"
                      "  local t = Posix.stat(path)\n"
                      "  return string.format('%.0f %.0f %.0f %.0f %.0f', t.size, t.mtime, t.ctime, t.uid, t.gid), "
                      "t.isdir\n"
                      "end"),
              "");
    for (const std::string& path : {file, dir.path()}) {
        SCOPED_TRACE(path);
        lua.setGlobal("path", path);
        ASSERT_EQ(lua.run("text, isdir = described(path)"), "");
        // The letters stand for size, modification time, change time, user and group, and must
        // keep the order of the format in described().
        EXPECT_EQ(lua.global("text"), output("stat -c '%s %Y %Z %u %g' " + quoted(path)));
        // The field isdir is 1 for a folder and absent for a file. It is never compared with true
        // or false.
        EXPECT_EQ(lua.run("assert(isdir == " + std::string(path == file ? "nil" : "1") + ")"), "");
    }
    lua.setGlobal("missing", dir.file("missing"));
    // The length 9 counts the zero byte and the eight characters of "/missing". Without it the
    // literal would end at the zero byte and add nothing to the path.
    lua.setGlobal("cut", dir.path() + std::string("\0/missing", 9));  // the system would see the folder
    // A comparison with nil holds both for no result and for one nil, so select('#') is needed to
    // show that nothing is returned.
    EXPECT_EQ(lua.run("assert(Posix.stat(missing) == nil and select('#', Posix.stat(missing)) == 0)"), "");
    EXPECT_EQ(lua.run("assert(Posix.stat(cut) == nil)"), "");
}

// The system gives directory entries in no fixed order, so the names are sorted before they are
// compared as one string.
TEST(PosixModule, DirListsEveryEntryThenReportsAClosedDirectory)
{
    ModuleState lua;
    TempDir dir;
    for (const char* name : {"a", "b c", ".hidden"})
        writeFile(dir.file(name), "");
    lua.setGlobal("path", dir.path());
    // The iterator is a global so that it outlives this chunk: a later chunk calls it again, and
    // the error message then gives its name as 'it'.
    ASSERT_EQ(lua.run("local names = {}\n"
                      "it = Posix.dir(path)\n"
                      "for name in it do names[#names + 1] = name end\n"
                      "table.sort(names)\n"
                      "listed = table.concat(names, '|')"),
              "");
    // The dot sorts before the letters, which puts "." and ".." ahead of ".hidden".
    EXPECT_EQ(lua.global("listed"), ".|..|.hidden|a|b c");
    // Reaching the end closes the directory, so one more call is an error and not another nil.
    EXPECT_NE(lua.run("it()").find("bad argument #1 to 'it' (closed directory)"), std::string::npos);

    lua.setGlobal("missing", dir.file("missing"));
    const std::string error = lua.run("Posix.dir(missing)");
    // The ":1:" is the line within the Lua chunk, so the error must carry the caller's position as
    // well as the system's reason.
    EXPECT_NE(error.find(":1: cannot open " + dir.file("missing") + ": No such file or directory"), std::string::npos)
        << error;

    // Iterators left before their end close their directories when collected.
    const auto openFiles = [] {
        // The listing opens a descriptor of its own, which counts equally before and after and so
        // cancels out.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    };
    const auto before = openFiles();
    // Each iterator is called once and then dropped halfway, so only collection can close it.
    // Twenty of them make a leak plain, and the second collection takes what the first one's
    // finalisers let go.
    ASSERT_EQ(lua.run("for i = 1, 20 do local it = Posix.dir(path) it() end collectgarbage() collectgarbage()"),
              "");
    EXPECT_EQ(openFiles(), before);
}

// Modes are checked through stat(1), and refusals through the false that mkdir and chdir return in
// place of an error.
TEST(PosixModule, MkdirAndChdir)
{
    ModuleState lua;
    TempDir dir;
    lua.setGlobal("plain", dir.file("plain"));
    lua.setGlobal("private", dir.file("private"));
    // The length 5 counts the zero byte and "tail". A name cut at the zero byte would make the
    // folder "cut", whose absence is checked below.
    lua.setGlobal("cut", dir.file("cut") + std::string("\0tail", 5));
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(lua.run("assert(Posix.mkdir(plain) == true)"), "");
    EXPECT_EQ(lua.run("assert(Posix.mkdir(plain) == false)"), "");  // it exists now
    // 448 is octal 700 (7 * 64), written in decimal because Lua has no octal literals.
    EXPECT_EQ(lua.run("assert(Posix.mkdir(private, 448) == true)"), "");
    EXPECT_EQ(lua.run("assert(Posix.mkdir(cut) == false)"), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut")));
    char expected[8];
    // Without a mode, mkdir uses 0755 less the process's mask: a mask of 022 gives "755", and 027
    // gives "750".
    std::snprintf(expected, sizeof expected, "%o", 0755 & ~mask);
    EXPECT_EQ(output("stat -c %a " + quoted(dir.file("plain"))), expected);
    EXPECT_EQ(output("stat -c %a " + quoted(dir.file("private"))), "700");
    EXPECT_EQ(lua.run("Posix.mkdir(plain, 'rwx')"),
              "cannot convert argument #2 from string to int (current stackframe: 'mkdir' )");
    // Both arguments are wrong here, yet the error names the second, which fixes the order of
    // conversion.
    EXPECT_EQ(lua.run("Posix.mkdir({}, 'rwx')"),  // the last argument is converted first
              "cannot convert argument #2 from string to int (current stackframe: 'mkdir' )");

    // The working directory belongs to the whole process. It must be put back at the end, because
    // the extended-attribute test takes it as its second place to try.
    const auto home = std::filesystem::current_path();
    EXPECT_EQ(lua.run("assert(Posix.chdir(plain) == true)"), "");
    // The system reports the resolved folder, so this comparison needs a temporary path without
    // symbolic links.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir.file("plain")));
    EXPECT_EQ(lua.run("assert(Posix.chdir(plain .. '/missing') == false)"), "");
    std::filesystem::current_path(home);
}

// An unset variable gives no result at all, while one set to the empty string gives that string.
TEST(PosixModule, EnvironmentVariables)
{
    ModuleState lua;
    // A value inherited from the caller's environment would spoil the first check.
    unsetenv("ONDREL_POSIX_TEST");
    EXPECT_EQ(lua.run("assert(select('#', Posix.getenv('ONDREL_POSIX_TEST')) == 0)"), "");
    EXPECT_EQ(lua.run("Posix.setenv('ONDREL_POSIX_TEST', '') assert(Posix.getenv('ONDREL_POSIX_TEST') == '')"), "");
    EXPECT_EQ(lua.run("Posix.setenv('ONDREL_POSIX_TEST', 'one') Posix.setenv('ONDREL_POSIX_TEST', 'two')"), "");
    // Reading with the C library shows that setenv changes the process's own environment, and that
    // the second value replaces the first.
    EXPECT_STREQ(std::getenv("ONDREL_POSIX_TEST"), "two");
    unsetenv("ONDREL_POSIX_TEST");
}

// Attributes are written from each side and read from the other, and after each change the two
// complete listings must be equal, order included.
TEST(PosixModule, ExtendedAttributesRoundTripWithPython)
{
    // The scratch folder's file system may lack user attributes (tmpfs,
    // overlays); the build tree is the other place to try.
    TempDir scratch;
    // Declared out here so that the second folder, made only when needed, lives until the test
    // ends.
    std::unique_ptr<TempDir> local;
    std::string folder = scratch.path();
    if (!takesUserAttributes(folder)) {
        local = std::make_unique<TempDir>(std::filesystem::current_path().string());
        folder = local->path();
    }
    ASSERT_TRUE(takesUserAttributes(folder))
        << "neither " << scratch.path() << " nor the build tree takes user extended attributes";

    ModuleState lua;
    const std::string file = folder + "/file";
    writeFile(file, "");
    lua.setGlobal("file", file);
    // Eight bytes: 0, 1, 255, a space and "zero". The zero byte in front shows that values are
    // passed by length, not as C strings.
    lua.setGlobal("binary", std::string("\0\1\xff zero", 8));
    // Our view in Python's form, names in the order listed.
    ASSERT_EQ(lua.run("function attributes()\n"
                      "  local lines = {}\n"
                      "  for _, name in ipairs(Posix.listXattr(file)) do\n"
                      "    local value = Posix.getXattr(file, name):gsub('.', function(c)\n"
                      "      return string.format('%02x', c:byte()) end)\n"
                      "    lines[#lines + 1] = 'user.' .. name .. '=' .. value\n"
                      "  end\n"
                      "  return table.concat(lines, '\\n')\n"
                      "end"),
              "");
    // Reads the attributes anew at each call, so it can be compared after every change.
    const auto ours = [&] { return lua.call("attributes", {}); };
    // The Lua function passes the list to ipairs, so a file without attributes must give an empty
    // table, not nil.
    EXPECT_EQ(ours(), "");
    EXPECT_EQ(lua.run("assert(Posix.setXattr(file, 'a', '1') and Posix.setXattr(file, 'bc', binary))"), "");
    EXPECT_EQ(lua.run("assert(Posix.getXattr(file, 'a') == '1' and Posix.getXattr(file, 'bc') == binary)"), "");
    std::string python = pythonAttributes(file);
    EXPECT_NE(python.find("user.a=31"), std::string::npos) << python;
    EXPECT_NE(python.find("user.bc=" + hex(lua.global("binary"))), std::string::npos) << python;
    EXPECT_EQ(ours(), python);

    // All 256 byte values in one attribute test a longer value that the module did not write
    // itself.
    ASSERT_EQ(run("python3 -c 'import os, sys; os.setxattr(sys.argv[1], \"user.py\", bytes(range(256)))' " +
                  quoted(file))
                  .status,
              0);
    // A name with its namespace is used as given, and listed without "user.".
    EXPECT_EQ(lua.run("assert(Posix.setXattr(file, 'user.given', 'g') and Posix.getXattr(file, 'given') == 'g')"),
              "");
    // The second removal finds no attribute and must report failure.
    EXPECT_EQ(lua.run("assert(Posix.removeXattr(file, 'a') and not Posix.removeXattr(file, 'a'))"), "");
    python = pythonAttributes(file);
    EXPECT_EQ(python.find("user.a="), std::string::npos) << python;
    EXPECT_NE(python.find("user.given=67"), std::string::npos) << python;
    // Only the first three bytes are looked for here; the comparison of listings below covers the
    // rest.
    EXPECT_NE(python.find("user.py=000102"), std::string::npos) << python;
    EXPECT_EQ(ours(), python);

    lua.setGlobal("missing", folder + "/missing");
    // A missing attribute and a missing file look the same to a reader: nil. Setting on a missing
    // file answers false.
    EXPECT_EQ(lua.run("assert(Posix.getXattr(file, 'nothing') == nil and Posix.getXattr(missing, 'a') == nil)"), "");
    EXPECT_EQ(lua.run("assert(Posix.listXattr(missing) == nil and Posix.setXattr(missing, 'a', '1') == false)"), "");
}

// Keys and signatures are passed as base64 text, the key as a DER public key. Each refusal must be
// a plain false and not a Lua error.
TEST(PosixModule, VerifySigChecksOpensslDsaSignatures)
{
    TempDir dir;
    const std::string params = dir.file("params.pem"), key = dir.file("key.pem"), data = dir.file("data"),
                      signature = dir.file("signature");
    writeFile(data, "the update archive\n");
    // genpkey shows its progress on standard error.
    ASSERT_EQ(run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " + quoted(params) +
                  " 2>/dev/null")
                  .status,
              0);
    ASSERT_EQ(run("openssl genpkey -paramfile " + quoted(params) + " -out " + quoted(key) + " 2>/dev/null").status, 0);
    ASSERT_EQ(run("openssl dgst -sha1 -sign " + quoted(key) + " -out " + quoted(signature) + " " + quoted(data)).status,
              0);
    // Kept as a pipeline without its last option: adding -A puts the base64 on one line, and
    // leaving it out wraps it.
    const std::string derKey = "openssl pkey -in " + quoted(key) + " -pubout -outform DER | openssl base64";
    // The RSA signature is a genuine one over the same data, so its refusal comes from the kind of
    // key and not from a bad signature.
    const std::string rsaKey = dir.file("rsa.pem"), rsaSignature = dir.file("rsa.sig");
    ASSERT_EQ(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + quoted(rsaKey) + " 2>/dev/null")
                  .status,
              0);
    ASSERT_EQ(run("openssl dgst -sha1 -sign " + quoted(rsaKey) + " -out " + quoted(rsaSignature) + " " + quoted(data))
                  .status,
              0);

    ModuleState lua;
    lua.setGlobal("key", output(derKey + " -A"));
    lua.setGlobal("wrappedKey", output(derKey));  // in lines of 64 characters
    lua.setGlobal("signature", output("openssl base64 -in " + quoted(signature)));
    lua.setGlobal("data", testsupport::readFile(data));
    std::string damaged = testsupport::readFile(signature);
    // A DSA signature is a DER sequence of two integers. A bit flipped near the end changes the
    // second number but leaves the structure readable, so the check itself must fail and not the
    // parsing.
    damaged[damaged.size() - 3] ^= 1;
    // The good signature was loaded into Lua above, so its file can now be overwritten.
    writeFile(signature, damaged);
    lua.setGlobal("damaged", output("openssl base64 -A -in " + quoted(signature)));
    lua.setGlobal("rsaKey", output("openssl pkey -in " + quoted(rsaKey) + " -pubout -outform DER | openssl base64 -A"));
    lua.setGlobal("rsaSignature", output("openssl base64 -A -in " + quoted(rsaSignature)));
    // More than 64 characters ensures that wrappedKey really spans several lines.
    ASSERT_GT(lua.global("key").size(), 64u);

    // The changed data swaps the final line break for an X and keeps its length. The first 40
    // characters of the key are valid base64 for 30 bytes, so that case tests a key cut short and
    // not bad base64.
    const std::pair<const char*, bool> cases[] = {
        {"Posix.verifySig(key, data, signature)", true},
        {"Posix.verifySig(wrappedKey, data, signature)", true},
        {"Posix.verifySig(key, data:sub(1, -2) .. 'X', signature)", false},
        {"Posix.verifySig(key, data, damaged)", false},
        {"Posix.verifySig('this is not base64!', data, signature)", false},
        {"Posix.verifySig(key:sub(1, 40), data, signature)", false},
        {"Posix.verifySig(rsaKey, data, rsaSignature)", false},  // only DSA keys
        {"Posix.verifySig('', '', '')", false},
    };
    for (const auto& [call, valid] : cases) {
        SCOPED_TRACE(call);
        // Comparing with true or false exactly means that a nil result fails too.
        EXPECT_EQ(lua.run(std::string("assert(") + call + " == " + (valid ? "true" : "false") + ")"), "");
    }
}

TEST(PosixModule, SystemNamesTimeAndExecute)
{
    ModuleState lua;
    ASSERT_EQ(lua.run("system, release = Posix.uname() id = Posix.getUUID()"), "");
    EXPECT_EQ(lua.global("system"), output("uname -s"));
    EXPECT_EQ(lua.global("release"), output("uname -r"));
    // DMI product name and "_" when readable, the serial or else the machine
    // id, without spaces.
    EXPECT_EQ(lua.global("id"), output("{ cat /sys/class/dmi/id/product_name 2>/dev/null | grep . && printf _; "
                                       "cat /sys/class/dmi/id/product_serial 2>/dev/null | grep . || "
                                       "cat /etc/machine-id; } | tr -d ' \\n'"));
    EXPECT_FALSE(lua.global("id").empty());

    using namespace std::chrono;
    const auto micros = [] { return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(); };
    // The module's clock is read between two readings of the system clock and must lie between
    // them.
    const auto before = micros();
    ASSERT_EQ(lua.run("now = string.format('%.6f', Posix.gettime())"), "");
    const auto after = micros();
    const double now = std::stod(lua.global("now"));
    // The microsecond of slack covers rounding to six decimals and the spacing of doubles, about
    // 0.24 microseconds for present-day times.
    EXPECT_GE(now, double(before) / 1e6 - 1e-6);
    EXPECT_LE(now, double(after) / 1e6 + 1e-6);

    TempDir dir;
    lua.setGlobal("marker", dir.file("ran"));
    EXPECT_EQ(lua.run("assert(Posix.execute('touch', marker) == 1 and Posix.execute('touch', marker, true) == 1)"),
              "");
    // Running touch would have made the marker, so its absence shows that execute answers 1
    // without the command taking effect.
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
    // A number does not count as a boolean for the third argument, while nil, tested next, passes
    // like a missing one.
    EXPECT_EQ(lua.run("Posix.execute('touch', marker, 5)"),
              "cannot convert argument #3 from number to bool (current stackframe: 'execute' )");
    EXPECT_EQ(lua.run("assert(Posix.execute('touch', marker, nil) == 1)"), "");
}
