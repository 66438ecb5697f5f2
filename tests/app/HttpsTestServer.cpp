// The loopback HTTPS server of the update and crash-report tests.

#include "HttpsTestServer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace {

using testsupport::quoted;

// Writes a self-signed certificate to `<name>.pem` and its key, without a passphrase, to
// `<name>-key.pem`. The address is also given as an IP subjectAltName because clients match a
// connection to a bare address against that entry.
void makeCertificate(const testsupport::TempDir& folder, const std::string& name)
{
    const auto made = testsupport::run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
            quoted(folder.file(name + "-key.pem")) + " -out " + quoted(folder.file(name + ".pem")),
        true);
    if (made.status != 0)
        throw std::runtime_error("openssl req failed: " + made.output);
}

}  // namespace

HttpsTestServer::HttpsTestServer()
{
    // The server process is given only the folder's path, so the certificate, key, files folder
    // and first answer are all put there before it starts.
    makeCertificate(folder, "cert");
    makeCertificate(folder, "other");
    std::rename(folder.file("cert-key.pem").c_str(), folder.file("key.pem").c_str());
    mkdir(folder.file("files").c_str(), 0700);
    setAnswer("OK");
    process = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"python3",
                                 testsupport::fromEnvironment("ONDREL_SOURCE_DIR") + "/tests/app/https_test_server.py",
                                 folder.path()});
    // The port is read from this line, so the wait is for its line break: half a line could hold a
    // port number cut short.
    if (!process->waitForOutput("\n"))
        throw std::runtime_error("the test server did not start: " + process->output());
    std::istringstream line(process->output());
    std::string word;
    line >> word >> port;
    if (word != "port" || port <= 0)
        throw std::runtime_error("the test server said: " + process->output());
}

void HttpsTestServer::serve(const std::string& path, const std::string& bytes)
{
    std::string at = folder.file("files");
    // Starts behind the leading slash, which `path` must have. "/Ondrel Test/seed-Darwin.xml"
    // makes files/Ondrel Test and then writes seed-Darwin.xml into it. The result of mkdir is
    // ignored, so a folder left by an earlier call is used again.
    std::size_t start = 1;
    for (std::size_t slash = path.find('/', start); slash != std::string::npos; slash = path.find('/', start)) {
        at += "/" + path.substr(start, slash - start);
        mkdir(at.c_str(), 0700);
        start = slash + 1;
    }
    testsupport::writeFile(at + "/" + path.substr(start), bytes);
}

void HttpsTestServer::setAnswer(const std::string& bytes)
{
    testsupport::writeFile(folder.file("answer"), bytes);
}

std::vector<std::string> HttpsTestServer::requests() const
{
    // The log is read from disk again on each call, so a test sees requests made since its last
    // look.
    std::vector<std::string> lines;
    std::istringstream log(testsupport::readFile(folder.file("requests.log")));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

std::string HttpsTestServer::postedBody() const
{
    return testsupport::readFile(folder.file("posted.body"));
}

std::string HttpsTestServer::postedContentType() const
{
    return testsupport::readFile(folder.file("posted.type"));
}
