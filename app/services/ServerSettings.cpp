// Reading the server settings, and the User-Agent our requests carry.

#include "app/services/ServerSettings.hpp"

std::string serverSetting(const platform::UserDefaults& defaults, const char* key)
{
    std::string value = defaults.stringForKey(key).value_or("");
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    return value;
}

std::string serverUserAgent(const platform::Bundle& bundle, const std::string& component)
{
    return bundle.name() + "/" + bundle.version() + " (Linux) " + component;
}
