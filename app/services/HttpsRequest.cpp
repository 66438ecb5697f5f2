// HTTPS requests through libcurl, verified and https-only.
//
// libcurl (with its TLS, Kerberos and LDAP libraries) is opened on the first
// request: a run that never checks for updates or sends a crash report never
// loads it.

#include "app/services/HttpsRequest.hpp"

#include "platform/foundation/SystemLibrary.hpp"

// The functions are called through pointers: the header's type-checking
// macros would take the member calls below for calls of their own.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>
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

struct CurlLibrary {
    decltype(&::curl_global_init) curl_global_init;
    decltype(&::curl_easy_init) curl_easy_init;
    decltype(&::curl_easy_setopt) curl_easy_setopt;
    decltype(&::curl_easy_perform) curl_easy_perform;
    decltype(&::curl_easy_getinfo) curl_easy_getinfo;
    decltype(&::curl_easy_strerror) curl_easy_strerror;
    decltype(&::curl_easy_cleanup) curl_easy_cleanup;
    decltype(&::curl_slist_append) curl_slist_append;
    decltype(&::curl_slist_free_all) curl_slist_free_all;
};

// libcurl, opened and initialised on the first call from any thread (its
// global initialisation is not thread-safe); null when it cannot be had.
const CurlLibrary* curlLibrary()
{
    static const std::optional<CurlLibrary> api = []() -> std::optional<CurlLibrary> {
        static platform::SystemLibrary curl(ONDREL_CURL_SONAME);
        CurlLibrary c;
        const bool found = ONDREL_RESOLVE(curl, c, curl_global_init) && ONDREL_RESOLVE(curl, c, curl_easy_init) &&
            ONDREL_RESOLVE(curl, c, curl_easy_setopt) && ONDREL_RESOLVE(curl, c, curl_easy_perform) &&
            ONDREL_RESOLVE(curl, c, curl_easy_getinfo) && ONDREL_RESOLVE(curl, c, curl_easy_strerror) &&
            ONDREL_RESOLVE(curl, c, curl_easy_cleanup) && ONDREL_RESOLVE(curl, c, curl_slist_append) &&
            ONDREL_RESOLVE(curl, c, curl_slist_free_all);
        if (!found || c.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return std::nullopt;
        return c;
    }();
    return api ? &*api : nullptr;
}

struct CurlDeleter {
    const CurlLibrary* api;
    void operator()(CURL* curl) const { api->curl_easy_cleanup(curl); }
};
struct ListDeleter {
    const CurlLibrary* api;
    void operator()(curl_slist* list) const { api->curl_slist_free_all(list); }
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
    const CurlLibrary* api = curlLibrary();
    if (!api) {
        answer.error = "the network library could not be started";
        return answer;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(api->curl_easy_init(), CurlDeleter{api});
    if (!curl) {
        answer.error = "the network library could not be started";
        return answer;
    }
    CURL* c = curl.get();
    char message[CURL_ERROR_SIZE] = {0};
    Collected collected;
    collected.limit = request.maxAnswerBytes;

    std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter{api});
    auto addHeader = [&headers, api](const std::string& line) {
        if (curl_slist* grown = api->curl_slist_append(headers.get(), line.c_str())) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    // No cache between us and the server may answer for it.
    addHeader("Cache-Control: no-cache");
    addHeader("Pragma: no-cache");
    for (const std::string& line : request.headers)
        addHeader(line);

    api->curl_easy_setopt(c, CURLOPT_URL, request.address.c_str());
    api->curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    api->curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    api->curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api->curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty())
        api->curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
    api->curl_easy_setopt(c, CURLOPT_TIMEOUT, long(request.timeout.count()));
    // Signals are not ours to take: the program has its own handlers.
    api->curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
    api->curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    api->curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    api->curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
    if (request.body) {
        // No "Expect: 100-continue": the body goes at once, without a wait
        // on servers that never answer the expectation.
        addHeader("Expect:");
        api->curl_easy_setopt(c, CURLOPT_POST, 1L);
        api->curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        api->curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    }

    api->curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode result = api->curl_easy_perform(c);
    api->curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    if (collected.overflowed) {
        answer.error = "the server's answer is larger than " + std::to_string(request.maxAnswerBytes) + " bytes";
        return answer;
    }
    if (result != CURLE_OK) {
        answer.error = message[0] ? message : api->curl_easy_strerror(result);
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
