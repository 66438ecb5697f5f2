// Helpers of the application suite: a bundle made for one test, the suite's
// German and pseudo-locale string tables, python3's plistlib as the judge of what we write
// into the user defaults, and the paths a scripting client was answered.

#ifndef ONDREL_TESTS_APP_APP_TEST_SUPPORT_HPP
#define ONDREL_TESTS_APP_APP_TEST_SUPPORT_HPP

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Strings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace apptest {

// Keeps the standard user defaults' values of `keys` and puts them back as
// they were (removed when they were absent) when it goes: the store is
// shared by the tests.
class StoredDefaults
{
public:
    explicit StoredDefaults(std::vector<std::string> keys);
    ~StoredDefaults();
    StoredDefaults(const StoredDefaults&) = delete;
    StoredDefaults& operator=(const StoredDefaults&) = delete;

private:
    std::vector<std::string> keys;
    std::vector<std::optional<platform::PlistValue>> values;
};

// A bundle folder "<dir>/Test.app" with the given resources (file name and
// property list), made for one test.
platform::Bundle makeBundle(const std::string& dir,
                            const std::vector<std::pair<std::string, platform::PlistValue>>& resources);

// The suite's German string table (tests/app/catalogues/de.po), and its
// pseudo-locale that lengthens every text of the localisation passes
// (tests/app/catalogues/qps.po).
const platform::StringTable& germanStrings();
const platform::StringTable& pseudoStrings();

// Runs a python3 expression over the property list in `file`, loaded by
// plistlib as `p`, and answers what it prints. A failure to load the file
// fails the test.
std::string plistlib(const std::string& file, const std::string& expression);

// The paths in gdbus's printing of an "as" result, such as a Scan's answer
// (['/a.pdf', '/b.pdf'],); none when `printed` holds no such list (an
// error, whose message may quote names of its own).
std::vector<std::string> printedPaths(const std::string& printed);

}  // namespace apptest

#endif
