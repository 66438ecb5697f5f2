// One HTTPS request to a server the user named in the settings: the update
// feed and the crash-report upload go through here.
//
// Only https addresses are followed: any other scheme, and any redirection,
// is refused before a byte is sent. The server's certificate is verified
// against the system's trust store, or against the CA file the settings name
// (kServerCaFileKey), and must match the address's host. Nothing is cached:
// every request asks the server itself. The answer is kept up to a limit, so
// a server that sends without end cannot fill the memory.
//
// Threads: performHttpsRequest may run on any thread, several at once; it
// blocks until the answer is complete, the request fails or its time is up.

#ifndef ONDREL_APP_SERVICES_HTTPS_REQUEST_HPP
#define ONDREL_APP_SERVICES_HTTPS_REQUEST_HPP

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct HttpsRequest {
    std::string address;
    std::string userAgent;
    std::vector<std::string> headers;  // further header lines, "Name: value"
    std::optional<std::string> body;    // a POST with this body; a GET without
    std::chrono::seconds timeout{30};   // for the whole exchange
    std::string caFile;                 // empty: the system's trust store
    std::size_t maxAnswerBytes = 16 << 20;
};

struct HttpsAnswer {
    bool ok = false;     // a complete answer with a status below 400
    long status = 0;     // the HTTP status; 0 when none came
    std::string body;
    std::string error;   // why not ok, as a sentence part for an alert
};

HttpsAnswer performHttpsRequest(const HttpsRequest& request);

// Whether `address` starts with "https://" (any case) and names a host.
bool isHttpsAddress(const std::string& address);

#endif
