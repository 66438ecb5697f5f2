// Reading the server settings, and the requests our services send them.

#include "app/services/ServerSettings.hpp"

// Builds the requests to the configured servers: the address comes from the caller, while the
// User-Agent and the CA file are filled in here, the latter through the same lookup that reads the
// addresses.
std::string serverSetting(const platform::UserDefaults& defaults, const char* key)
{
    std::string value = defaults.stringForKey(key).value_or("");
    // A loop, so "base//" becomes "base", and a value of slashes alone ends up empty, just like an
    // unset one.
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    return value;
}

std::string serverUserAgent(const platform::Bundle& bundle, const std::string& component)
{
    return bundle.name() + "/" + bundle.version() + " (Linux) " + component;
}

HttpsRequest serverRequest(const platform::UserDefaults& defaults, const platform::Bundle& bundle,
                           std::string address, const std::string& component)
{
    HttpsRequest request;
    request.address = std::move(address);
    request.userAgent = serverUserAgent(bundle, component);
    request.caFile = serverSetting(defaults, kServerCaFileKey);
    return request;
}
