// HTTPS requests through libcurl, verified and https-only.

#include "app/services/HttpsRequest.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

struct Collected {
    std::string body;
    std::size_t limit = 0;
    bool overflowed = false;
};

std::size_t collect(char* bytes, std::size_t size, std::size_t count, void* user)
{
    auto& collected = *static_cast<Collected*>(user);
    const std::size_t n = size * count;
    if (n > collected.limit - collected.body.size()) {
        collected.overflowed = true;
        return 0;  // makes curl end the transfer with a write error
    }
    collected.body.append(bytes, n);
    return n;
}

// curl_global_init is not thread-safe; every request passes through here first.
bool initialiseCurl()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool isHttpsAddress(const std::string& address)
{
    constexpr std::string_view scheme = "https://";
    if (address.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (char(std::tolower(static_cast<unsigned char>(address[i]))) != scheme[i])
            return false;
    const char host = address[scheme.size()];
    return host != '/' && host != '?' && host != '#';
}

HttpsAnswer performHttpsRequest(const HttpsRequest& request)
{
    HttpsAnswer answer;
    if (!isHttpsAddress(request.address)) {
        answer.error = "the address is not an https address";
        return answer;
    }
    if (!initialiseCurl()) {
        answer.error = "the network library could not be started";
        return answer;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        answer.error = "the network library could not be started";
        return answer;
    }
    CURL* c = curl.get();
    char message[CURL_ERROR_SIZE] = {0};
    Collected collected;
    collected.limit = request.maxAnswerBytes;

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&headers](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    // No cache between us and the server may answer for it.
    addHeader("Cache-Control: no-cache");
    addHeader("Pragma: no-cache");
    for (const std::string& line : request.headers)
        addHeader(line);

    curl_easy_setopt(c, CURLOPT_URL, request.address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(request.timeout.count()));
    // Signals are not ours to take: the program has its own handlers.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
    if (request.body) {
        // No "Expect: 100-continue": the body goes at once, without a wait
        // on servers that never answer the expectation.
        addHeader("Expect:");
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    }

    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode result = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    if (collected.overflowed) {
        answer.error = "the server's answer is larger than " + std::to_string(request.maxAnswerBytes) + " bytes";
        return answer;
    }
    if (result != CURLE_OK) {
        answer.error = message[0] ? message : curl_easy_strerror(result);
        return answer;
    }
    answer.body = std::move(collected.body);
    if (answer.status >= 400) {
        answer.error = "the server answered with status " + std::to_string(answer.status);
        return answer;
    }
    answer.ok = true;
    return answer;
}
