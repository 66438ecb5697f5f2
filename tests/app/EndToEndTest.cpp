// The main job end to end: tools/run-samples.sh, as `make run` calls it,
// runs the program on the sample pages with a fresh home folder; qpdf,
// poppler's tools and tesseract judge the searchable PDF it writes.

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>

using testing::ElementsAre;
using testsupport::quoted;
using testsupport::run;

namespace {

// The sample pages: a two-page bilevel TIFF, a grey PNG and a colour JPEG.
constexpr int kSamplePages = 4;
// The share of the words tesseract reads in the page images that the text
// layer must hold.
constexpr double kMinimumRecall = 0.95;

// The words of a text, lower case, without punctuation.
std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        std::string letters;
        for (char c : word)
            if (std::isalnum(static_cast<unsigned char>(c)))
                letters += char(std::tolower(static_cast<unsigned char>(c)));
        if (!letters.empty())
            words.push_back(letters);
    }
    return words;
}

class EndToEnd : public testing::Test
{
protected:
    // Runs the script with `home` as the home folder; answers its status and
    // the lines it printed.
    testsupport::CommandResult runSamples()
    {
        const std::string bundle = testsupport::fromEnvironment("ONDREL_BUNDLE");
        const std::string build = std::filesystem::path(bundle).parent_path().string();
        const std::string script = testsupport::fromEnvironment("ONDREL_SOURCE_DIR") + "/tools/run-samples.sh";
        return run("HOME=" + quoted(home.path()) + " " + quoted(script) + " " + quoted(build) + " 2>" +
                   quoted(home.file("stderr.txt")));
    }

    testsupport::TempDir home;
    testsupport::TempDir work;
};

}  // namespace

TEST_F(EndToEnd, SamplePagesBecomeOneSearchablePdf)
{
    const auto first = runSamples();
    ASSERT_EQ(first.status, 0) << first.output << testsupport::readFile(home.file("stderr.txt"));
    const std::string pdf = home.path() + "/Documents/Scan-001.pdf";
    EXPECT_EQ(first.output, pdf + "\n");

    const auto check = run("qpdf --check " + quoted(pdf), true);
    EXPECT_EQ(check.status, 0) << check.output;
    const auto info = run("pdfinfo " + quoted(pdf));
    EXPECT_THAT(info.output, testing::ContainsRegex("Pages: +" + std::to_string(kSamplePages) + "\n"));

    // One image a page: fax-coded for the bilevel pages, JPEG for the others.
    const auto list = run("pdfimages -list " + quoted(pdf));
    std::vector<std::string> encodings;
    std::istringstream rows(list.output);
    std::string row;
    std::getline(rows, row);
    std::getline(rows, row);
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string page, number, type, width, height, color, comp, bpc, enc;
        fields >> page >> number >> type >> width >> height >> color >> comp >> bpc >> enc;
        if (type == "image")
            encodings.push_back(page + " " + enc);
    }
    EXPECT_THAT(encodings, ElementsAre("1 ccitt", "2 ccitt", "3 jpeg", "4 jpeg"));

    // The text layer against what tesseract reads in the page images (on one
    // thread: its OpenMP workers spin for minutes on a busy machine).
    ASSERT_EQ(run("pdfimages -png " + quoted(pdf) + " " + quoted(work.file("page"))).status, 0);
    std::string read;
    for (const std::string& name : testsupport::folderEntries(work.path()))
        read += run("OMP_THREAD_LIMIT=1 tesseract " + quoted(work.file(name)) + " - 2>/dev/null").output + "\n";
    const auto layer = run("pdftotext " + quoted(pdf) + " -");
    std::map<std::string, int> inLayer;
    for (const std::string& word : wordsOf(layer.output))
        ++inLayer[word];
    const std::vector<std::string> judged = wordsOf(read);
    ASSERT_GT(judged.size(), 100u);
    size_t found = 0;
    for (const std::string& word : judged)
        if (inLayer[word] > 0) {
            --inLayer[word];
            ++found;
        }
    EXPECT_GE(double(found) / double(judged.size()), kMinimumRecall) << layer.output;

    EXPECT_THAT(testsupport::folderEntries(home.path() + "/Documents"), ElementsAre("Scan-001.pdf"));

    // A second run keeps the first document and writes the next beside it.
    const auto second = runSamples();
    ASSERT_EQ(second.status, 0) << testsupport::readFile(home.file("stderr.txt"));
    EXPECT_EQ(second.output, home.path() + "/Documents/Scan-002.pdf\n");
    auto documents = testsupport::folderEntries(home.path() + "/Documents");
    std::sort(documents.begin(), documents.end());
    EXPECT_THAT(documents, ElementsAre("Scan-001.pdf", "Scan-002.pdf"));
}
