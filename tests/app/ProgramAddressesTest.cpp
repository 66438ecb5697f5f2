// No server address is built into the program: the only web addresses in it
// are identifiers of document types and XML namespaces, which are never
// fetched. binutils' strings reads the program as it was built; an address
// is a scheme and a host name (dotted, or localhost), so "https://" alone, as
// the code that checks a scheme holds it, is none.

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>

namespace {

TEST(ProgramAddresses, OnlyIdentifiersAreBuiltIn)
{
    const std::string program = testsupport::quoted(testsupport::fromEnvironment("ONDREL_PROGRAM"));
    const auto found = testsupport::run("strings -a " + program +
                                        " | grep -Eio 'https?://(localhost|[a-z0-9-]+(\\.[a-z0-9-]+)+)[^ \"<>]*'"
                                        " | sort -u");
    ASSERT_EQ(found.status, 0);
    const char* const identifiers[] = {"http://www.apple.com/DTDs/", "http://www.w3.org/", "http://ns.adobe.com/",
                                       "http://purl.org/",          "http://www.aiim.org/pdfa/ns/",
                                       "http://www.npes.org/pdfx/ns/", "http://iptc.org/std/"};
    std::istringstream lines(found.output);
    for (std::string address; std::getline(lines, address);)
        EXPECT_TRUE(std::any_of(std::begin(identifiers), std::end(identifiers),
                                [&](const char* prefix) { return address.starts_with(prefix); }))
            << address;
}

}  // namespace
