// A loopback HTTPS server for the update and crash-report tests: python3's
// http.server behind ssl, with a certificate that openssl makes at test time
// for 127.0.0.1. Nothing leaves the machine.
//
// GET serves the files written under files(), 404 for others; POST keeps the
// body and its Content-Type and answers what setAnswer() wrote ("OK" at
// first). Every request is logged as "<method> <path as sent> <User-Agent>".

#ifndef ONDREL_TESTS_APP_HTTPS_TEST_SERVER_HPP
#define ONDREL_TESTS_APP_HTTPS_TEST_SERVER_HPP

#include "ChildProcess.hpp"
#include "TestSupport.hpp"

#include <memory>
#include <string>
#include <vector>

class HttpsTestServer
{
public:
    HttpsTestServer();

    // "https://127.0.0.1:<port>".
    std::string address() const { return "https://127.0.0.1:" + std::to_string(port); }
    // The server's own certificate, to be trusted as a CA file.
    std::string caFile() const { return folder.file("cert.pem"); }
    // A certificate that did not sign the server's: trusting only it fails.
    std::string otherCaFile() const { return folder.file("other.pem"); }

    // Serves `bytes` at `path` ("/Ondrel Test/seed-Darwin.xml").
    void serve(const std::string& path, const std::string& bytes);
    void setAnswer(const std::string& bytes);
    // The request lines logged so far.
    std::vector<std::string> requests() const;
    std::string postedBody() const;
    std::string postedContentType() const;
    // The scratch folder the server lives in.
    const testsupport::TempDir& scratch() const { return folder; }

private:
    testsupport::TempDir folder;
    std::unique_ptr<testsupport::ChildProcess> process;
    int port = 0;
};

#endif
