// The settings that name the servers the application may talk to.
//
// None is built in and none is set on a new installation: the update check
// and the crash reports stay silent until the user enters an address. They
// are global user defaults (outside the profiles), read when a request is
// made, so a change in the settings holds from the next request on.

#ifndef ONDREL_APP_SERVICES_SERVER_SETTINGS_HPP
#define ONDREL_APP_SERVICES_SERVER_SETTINGS_HPP

#include "app/services/HttpsRequest.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"

#include <string>

// The update server's base address; the feed lies at
// "<base>/<bundle name>/seed-Darwin.xml".
inline constexpr const char* kUpdateServerKey = "update-server";
// The report server's base address; reports are posted to "<base>/report.cgi".
inline constexpr const char* kReportServerKey = "report-server";
// A file of trusted certificates (PEM) for both servers, in place of the
// system's trust store; for servers with a certificate of their own.
inline constexpr const char* kServerCaFileKey = "server-ca-file";
// The maker's support page, shown with the crash report's privacy statement.
inline constexpr const char* kSupportAddressKey = "support-address";

// The string stored under `key`, without a trailing "/"; empty when unset.
std::string serverSetting(const platform::UserDefaults& defaults, const char* key);

// "<bundle name>/<version> (Linux) <component>": the User-Agent of our requests.
std::string serverUserAgent(const platform::Bundle& bundle, const std::string& component);

// A request to `address` on one of these servers, as the update check and
// the crash reports send it: with `component`'s User-Agent, and checked
// against the CA file the settings name, else the system's trust store. The
// caller adds its time limit, answer limit, headers and body.
HttpsRequest serverRequest(const platform::UserDefaults& defaults, const platform::Bundle& bundle,
                           std::string address, const std::string& component);

#endif
