// Bundles: the build's Ondrel.app, moved copies that find their own
// resources, ONDREL_BUNDLE, and bundles opened by path.

#include "platform/foundation/Bundle.hpp"

#include "FoundationTestSupport.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using platform::Bundle;
using testing::HasSubstr;
using testsupport::fromEnvironment;
using testsupport::quoted;

namespace fs = std::filesystem;

namespace {

// The probe program's lines: its bundle's folder and name, and the resource.
std::vector<std::string> probe(const std::string& program, const std::string& bundleVariable)
{
    // The variable text goes to env unquoted because it may be an option with its argument, such
    // as "-u ONDREL_BUNDLE", or an assignment; a caller quotes any path inside it. Only the child
    // process sees the change, so this process keeps its own ONDREL_BUNDLE.
    const auto result = testsupport::run("env " + bundleVariable + " " + quoted(program) + " probe.txt");
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> lines;
    std::istringstream text(result.output);
    // An empty line in the output stays as an empty string, which is how a bundle without a name
    // appears in the expectations below. The newline that ends the output adds no extra element.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

TEST(Bundle, TheBuildAssemblesTheApplicationBundle)
{
    const Bundle& main = Bundle::main();
    EXPECT_EQ(main.path(), fs::path(fromEnvironment("ONDREL_BUNDLE")).lexically_normal().string());
    // A path ending in a slash has an empty filename, so this also fails if the bundle's path
    // keeps a trailing slash.
    EXPECT_EQ(fs::path(main.path()).filename(), "Ondrel.app");
    EXPECT_TRUE(fs::is_directory(main.path() + "/Contents/MacOS"));
    EXPECT_TRUE(fs::is_directory(main.resourcePath()));
    EXPECT_EQ(main.name(), "Ondrel");
    EXPECT_EQ(main.identifier(), "org.ondrel.Ondrel");
    EXPECT_FALSE(main.version().empty());

    // plistutil reads the same information dictionary.
    const auto judged = foundationtest::plistutilReading(main.path() + "/Contents/Info.plist");
    // Stops the test here if plistutil gave no reading, since the next line dereferences it.
    ASSERT_TRUE(judged);
    EXPECT_EQ(*judged, platform::PlistValue(main.infoDictionary()));

    // The document types name the extensions of every image codec and PDF.
    std::vector<std::string> extensions;
    for (const auto& type : *main.infoDictionary().at("CFBundleDocumentTypes").asArray())
        for (const auto& extension : *type.asDictionary()->at("CFBundleTypeExtensions").asArray())
            extensions.push_back(*extension.asString());
    // The superset match ignores order and allows further extensions, so adding a document type to
    // the bundle keeps the test passing while dropping one of these fails it.
    EXPECT_THAT(extensions, testing::IsSupersetOf({"tif", "tiff", "jpg", "jpeg", "png", "bmp", "pnm", "pbm", "pgm",
                                                   "ppm", "pdf"}));
}

TEST(Bundle, AMovedCopyFindsItsOwnResources)
{
    testsupport::TempDir dir;
    const std::string moved = dir.file("Moved Here.app");
    // The space in the copy's name takes part in every path below, so the shell quoting and the
    // path search must both cope with it.
    fs::copy(fromEnvironment("ONDREL_BUNDLE"), moved, fs::copy_options::recursive);
    testsupport::writeFile(moved + "/Contents/Resources/probe.txt", "resource");
    const std::string program = moved + "/Contents/MacOS/bundleprobe";
    fs::copy_file(fromEnvironment("ONDREL_BUNDLEPROBE"), program);

    // The test run sets ONDREL_BUNDLE, and the child would inherit it. It has to be removed for
    // the program to fall back on the bundle around it.
    EXPECT_THAT(probe(program, "-u ONDREL_BUNDLE"),
                testing::ElementsAre(moved, "Ondrel", moved + "/Contents/Resources/probe.txt"));

    // ONDREL_BUNDLE wins over the program's own bundle.
    const std::string other = dir.file("Other.app");
    fs::create_directories(other + "/Contents/Resources");
    // The other bundle has no information dictionary and an empty resource folder, hence the empty
    // name and "none". The probe.txt in the program's own bundle is not used as a substitute.
    EXPECT_THAT(probe(program, "ONDREL_BUNDLE=" + quoted(other)), testing::ElementsAre(other, "", "none"));

    // One that names no folder is reported and passed by.
    const auto result =
        testsupport::run("env ONDREL_BUNDLE=/no/such/bundle " + quoted(program) + " probe.txt 2>&1 >/dev/null");
    // The order of the redirections matters: standard error first joins the captured output, then
    // standard output alone is discarded. Reversed, both would go to /dev/null and the message
    // would be lost.
    EXPECT_EQ(result.output, "ONDREL_BUNDLE: /no/such/bundle is no folder; using the program's own bundle\n");

    // A program outside any bundle stands in its own folder.
    const std::string loose = dir.file("bundleprobe");
    fs::copy_file(fromEnvironment("ONDREL_BUNDLEPROBE"), loose);
    EXPECT_THAT(probe(loose, "-u ONDREL_BUNDLE"), testing::ElementsAre(dir.path(), "", "none"));
}

TEST(Bundle, OpensBundlesByPath)
{
    testsupport::TempDir dir;
    EXPECT_FALSE(Bundle::atPath(dir.file("missing.app")));

    const std::string bare = dir.file("Bare.app");
    // This resource is a folder, so the lookup below has to accept folders as well as plain files.
    fs::create_directories(bare + "/Contents/Resources/Ondrel Bridge.ds");
    testsupport::writeFile(bare + "/Contents/Resources/DSDebug.plist", "<plist><dict/></plist>");
    // There is no Info.plist yet, and the bundle must open all the same. The trailing slash is
    // given on purpose: path() is expected without it.
    const auto bundle = Bundle::atPath(bare + "/");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->path(), bare);
    EXPECT_TRUE(bundle->infoDictionary().empty());
    EXPECT_EQ(bundle->version(), "");
    EXPECT_EQ(bundle->pathForResource("DSDebug", "plist"), bare + "/Contents/Resources/DSDebug.plist");
    EXPECT_EQ(bundle->pathForResource("Ondrel Bridge", "ds"), bare + "/Contents/Resources/Ondrel Bridge.ds");
    // The name alone is not enough for a match; DSDebug exists, but with another extension.
    EXPECT_FALSE(bundle->pathForResource("DSDebug", "xml"));

    testsupport::writeFile(bare + "/Contents/Info.plist", "<plist><dict><key>CFBundleVersion</key>");
    std::optional<Bundle> damaged;
    const auto lines = foundationtest::stderrLines([&] { damaged = Bundle::atPath(bare); });
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->infoDictionary().empty());
    // A broken dictionary costs the bundle its information but does not stop it from opening.
    // ElementsAre with one matcher also demands that exactly one line is reported.
    EXPECT_THAT(lines, testing::ElementsAre(HasSubstr(bare + "/Contents/Info.plist: line 1: ")));

    testsupport::writeFile(bare + "/Contents/Info.plist",
                           "<plist><dict><key>CFBundleVersion</key><string>2.5</string></dict></plist>");
    // The same path was opened twice before, without a dictionary and with a damaged one, so this
    // passes only if the file is read again on each opening.
    EXPECT_EQ(Bundle::atPath(bare)->version(), "2.5");
}

}  // namespace
