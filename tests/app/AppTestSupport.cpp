// Helpers of the application suite.

#include "AppTestSupport.hpp"

#include "TestSupport.hpp"
#include "platform/foundation/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace apptest {

// `dir` must stay in place as long as the bundle's files are read. The folder is made with all its
// parents before the first resource is written into it.
platform::Bundle makeBundle(const std::string& dir,
                            const std::vector<std::pair<std::string, platform::PlistValue>>& resources)
{
    const std::string folder = dir + "/Test.app";
    std::filesystem::create_directories(folder + "/Contents/Resources");
    for (const auto& [name, value] : resources) {
        // Throwing ends the test at the cause; a bundle lacking one resource would fail later and
        // less clearly.
        if (!platform::writePlistFile(folder + "/Contents/Resources/" + name, value))
            throw std::runtime_error("cannot write the resource " + name);
    }
    return *platform::Bundle::atPath(folder);
}

namespace {

platform::StringTable suiteStrings(const std::string& language)
{
    return platform::StringTable::load(
        *platform::Bundle::atPath(testsupport::fromEnvironment("ONDREL_TEST_APP_CATALOGUES")), {language});
}

}  // namespace

const platform::StringTable& germanStrings()
{
    // Loaded at the first call and kept until the program ends, so the reference stays valid and
    // the catalogue is read once.
    static const platform::StringTable table = suiteStrings("de");
    return table;
}

const platform::StringTable& pseudoStrings()
{
    static const platform::StringTable table = suiteStrings("qps");
    return table;
}

std::string plistlib(const std::string& file, const std::string& expression)
{
    // The expression is pasted into the program text, while the file travels as an argument. The
    // inner parentheses let "p['a'], p['b']" print as one tuple.
    const std::string script = "import plistlib, sys\n"
                               "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
                               "print((" + expression + "))\n";
    const auto result =
        testsupport::run("python3 -c " + testsupport::quoted(script) + " " + testsupport::quoted(file), true);
    EXPECT_EQ(result.status, 0) << result.output;
    std::string output = result.output;
    // print ends its output with a line break; without it callers can compare with the bare value.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

std::vector<std::string> printedPaths(const std::string& printed)
{
    std::vector<std::string> found;
    // Only a list with at least one string starts like this; gdbus prints an empty one as "(@as
    // [],)", which gives no paths either.
    const std::size_t list = printed.find("(['");
    if (list == std::string::npos)
        return found;
    // Quotes are taken in pairs. In (['/a.pdf', '/b.pdf'],) the first opens at 2 and closes at 9,
    // giving six characters, "/a.pdf"; the next opens at 12.
    for (std::size_t open = printed.find('\'', list); open != std::string::npos; open = printed.find('\'', open + 1)) {
        const std::size_t close = printed.find('\'', open + 1);
        if (close == std::string::npos)
            break;
        found.push_back(printed.substr(open + 1, close - open - 1));
        // Moves to the closing quote, so the loop's next search starts behind it and does not take
        // it for an opening one.
        open = close;
    }
    return found;
}

StoredDefaults::StoredDefaults(std::vector<std::string> storedKeys) : keys(std::move(storedKeys))
{
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // Absent keys are stored too, as empty values, so that `keys` and `values` keep the same
    // indexes for the destructor.
    for (const std::string& key : keys)
        values.push_back(defaults.objectForKey(key));
}

StoredDefaults::~StoredDefaults()
{
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (values[i])
            defaults.setObject(keys[i], *values[i]);
        else
            defaults.removeObjectForKey(keys[i]);
    }
    // Writes the restored values out at once, so the store itself is back as it was and not just
    // this process's view of it.
    defaults.synchronize();
}

}  // namespace apptest
