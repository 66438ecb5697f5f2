// The scripting object on the session bus: the method and property tables
// that forward to the script handler, and the stored Scan call.

#include "app/services/ScriptingBus.hpp"

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Responder.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

using platform::DBusAccess;
using platform::DBusProperty;

// The longest text a script may set: a path's limit, far beyond any name,
// folder or mode. Every such text is kept in the settings file, which must
// stay within what its reader takes (a D-Bus string may hold 128 MiB).
constexpr std::size_t kMaxScriptText = 4096;

// The first control character of a text (C0, DEL or C1, which a name, path
// or mode never holds and the settings file cannot carry), as "U+0001";
// empty when there is none. D-Bus hands over well-formed UTF-8 only.
std::string controlCharacterIn(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = std::uint8_t(text[i]);
        unsigned code = byte < 0x20 || byte == 0x7F ? byte : 0;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size() && std::uint8_t(text[i + 1]) < 0xA0)
            code = std::uint8_t(text[i + 1]);
        if (code != 0) {
            char name[8];
            std::snprintf(name, sizeof name, "U+%04X", code);
            return name;
        }
    }
    return {};
}

// The answer to a value the setting cannot take; nothing was changed.
int refuse(sd_bus_error* error, const char* property, const std::string& why)
{
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s: %s; nothing was changed", property, why.c_str());
}

// Reads the text a script sets `property` to; a text too long to keep or
// holding a control character is refused.
int readString(sd_bus_message* value, const char* property, std::string& text, sd_bus_error* error)
{
    const char* read = nullptr;
    const int status = sd_bus_message_read_basic(value, 's', &read);
    if (status < 0)
        return status;
    const std::size_t length = std::strlen(read);
    if (length > kMaxScriptText)
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "a text of %zu bytes; at most %zu are taken",
                                 length, kMaxScriptText);
    if (const std::string control = controlCharacterIn(read); !control.empty())
        return refuse(error, property, "the text holds the control character " + control);
    text = read;
    return status;
}

// The property tables' entries for the handler's getters and setters.
DBusProperty flagGetter(ScriptHandler& handler, const char* name, bool (ScriptHandler::*get)() const)
{
    return {name, "b", DBusAccess::Read,
            [&handler, get](sd_bus_message* reply, sd_bus_error*) {
                return sd_bus_message_append(reply, "b", int((handler.*get)()));
            },
            {}};
}

DBusProperty stringSetter(ScriptHandler& handler, const char* name,
                          void (ScriptHandler::*set)(const std::string&))
{
    return {name, "s", DBusAccess::Write, {}, [&handler, name, set](sd_bus_message* value, sd_bus_error* error) {
                std::string text;
                const int status = readString(value, name, text, error);
                if (status >= 0)
                    (handler.*set)(text);
                return status;
            }};
}

// Why a name is refused: it is none of the names the scanner offers, listed.
std::string notOffered(const std::string& value, const std::vector<std::string>& offered)
{
    if (offered.empty())
        return "\"" + value + "\" is not offered: no scanner is ready (it may still be searched for)";
    std::string list;
    for (const std::string& name : offered)
        list += (list.empty() ? "\"" : ", \"") + name + "\"";
    return "\"" + value + "\" is not offered by the scanner, which takes " + list;
}

// A text setting that takes one of the names the scanner offers: `set`
// answers false, having changed nothing, for any other.
DBusProperty choiceSetter(ScriptHandler& handler, const char* name, bool (ScriptHandler::*set)(const std::string&),
                          std::vector<std::string> (ScriptHandler::*offered)() const)
{
    return {name, "s", DBusAccess::Write, {},
            [&handler, name, set, offered](sd_bus_message* value, sd_bus_error* error) {
                std::string text;
                const int status = readString(value, name, text, error);
                if (status < 0)
                    return status;
                if (!(handler.*set)(text))
                    return refuse(error, name, notOffered(text, (handler.*offered)()));
                return status;
            }};
}

// An integer setting that refuses a value outside what `set` takes; `range`
// says what it takes.
DBusProperty integerSetter(ScriptHandler& handler, const char* name, bool (ScriptHandler::*set)(int),
                           std::function<std::string()> range)
{
    return {name, "i", DBusAccess::Write, {},
            [&handler, name, set, range = std::move(range)](sd_bus_message* value, sd_bus_error* error) {
                std::int32_t number = 0;
                const int status = sd_bus_message_read_basic(value, 'i', &number);
                if (status < 0)
                    return status;
                if (!(handler.*set)(number))
                    return refuse(error, name, std::to_string(number) + " is not " + range());
                return status;
            }};
}

constexpr const char* kNumberTypes = "ynqiuxtd";

// Reads a number of one of kNumberTypes, widened to 64 bits: 1 and the
// number in `number`, 0 when it is beyond what a profile can be (a
// floating-point one truncated first), or sd-bus's negative errno.
int readNumber(sd_bus_message* value, char type, std::int64_t& number)
{
    auto read = [&](auto wire) {
        const int status = sd_bus_message_read_basic(value, type, &wire);
        if (status < 0)
            return status;
        if constexpr (std::is_floating_point_v<decltype(wire)>) {
            // Beyond int64 the conversion is undefined.
            if (!std::isfinite(wire) || std::fabs(wire) >= 0x1p63)
                return 0;
        } else if constexpr (std::is_same_v<decltype(wire), std::uint64_t>) {
            if (wire > std::uint64_t(INT64_MAX))
                return 0;
        }
        number = std::int64_t(wire);
        return 1;
    };
    switch (type) {
    case 'y': return read(std::uint8_t{});
    case 'n': return read(std::int16_t{});
    case 'q': return read(std::uint16_t{});
    case 'i': return read(std::int32_t{});
    case 'u': return read(std::uint32_t{});
    case 'x': return read(std::int64_t{});
    case 't': return read(std::uint64_t{});
    default: return read(double{});
    }
}

// Profile: a number selects by position, a string by name. Any other value
// (a boolean, a list), a number naming no profile and a name no profile has
// are refused. The property's value is itself a variant.
DBusProperty profileSetter(ScriptHandler& handler)
{
    return {"Profile", "v", DBusAccess::Write, {}, [&handler](sd_bus_message* value, sd_bus_error* error) {
                const char* contents = nullptr;
                int status = sd_bus_message_peek_type(value, nullptr, &contents);
                if (status < 0)
                    return status;
                const char type = contents && std::strlen(contents) == 1 ? contents[0] : 0;
                if (type == 0 || (type != 's' && !std::strchr(kNumberTypes, type)))
                    return refuse(error, "Profile",
                                  std::string("a value of type \"") + (contents ? contents : "") +
                                      "\" is neither a profile's number nor its name");
                if ((status = sd_bus_message_enter_container(value, SD_BUS_TYPE_VARIANT, contents)) < 0)
                    return status;
                if (type == 's') {
                    std::string name;
                    if ((status = readString(value, "Profile", name, error)) < 0)
                        return status;
                    if (!handler.setProfile(name))
                        return refuse(error, "Profile", "no profile is named \"" + name + "\"");
                    return 0;
                }
                std::int64_t number = 0;
                if ((status = readNumber(value, type, number)) < 0)
                    return status;
                if (status == 0 || !handler.setProfile(number))
                    return refuse(error, "Profile", "no profile has that number");
                return 0;
            }};
}

// The answer to a scan that lost a page or a document: what was lost, where
// it is named (a page the scan went on past, and an end before the last
// page), and what it did write, one path a line, so the script still finds
// those files.
std::string incompleteScanMessage(const ScriptHandler::BatchOutcome& outcome)
{
    std::string message = "part of the scan was lost";
    if (outcome.lost.empty())
        message += " (a page could not be processed or a document failed to write)";
    for (const std::string& lost : outcome.lost)
        message += (&lost == &outcome.lost.front() ? ": " : "; ") + lost;
    if (!outcome.problem.empty() && !outcome.lost.empty())
        message += "; the scan ended before its last page: " + outcome.problem;
    if (outcome.files.empty())
        return message + "; no file was written";
    message += "; files written:";
    for (const std::string& file : outcome.files)
        message += "\n" + file;
    return message;
}

// The answer to a scan that wrote no file: why, as far as the scan said.
std::string nothingScannedMessage(const ScriptHandler::BatchOutcome& outcome)
{
    const std::string message = "the scan wrote no file";
    return outcome.problem.empty() ? message + " (no page came from the scanner, or every page was left out as blank)"
                                   : message + ": " + outcome.problem;
}

}  // namespace

std::string scriptingObjectPath(const std::string& busName)
{
    std::string path = "/" + busName;
    for (char& c : path)
        if (c == '.')
            c = '/';
    return path;
}

std::unique_ptr<ScriptingBus> ScriptingBus::serve(ScriptHandler& handler, const std::string& busName,
                                                  std::string* error)
{
    auto connection = platform::DBusConnection::open(platform::DBusConnection::Bus::Session, error);
    if (!connection)
        return nullptr;
    auto bus = std::unique_ptr<ScriptingBus>(new ScriptingBus(handler, std::move(connection)));
    if (!bus->publish(busName, error))
        return nullptr;
    return bus;
}

ScriptingBus::ScriptingBus(ScriptHandler& handler, std::unique_ptr<platform::DBusConnection> connection)
    : handler(handler), connection(std::move(connection))
{
}

ScriptingBus::~ScriptingBus() = default;

bool ScriptingBus::quitWaiting()
{
    const std::string path = scriptingObjectPath(servedName);
    return connection->readAhead([&](sd_bus_message* message) {
        const char* to = sd_bus_message_get_path(message);
        return sd_bus_message_is_method_call(message, servedName.c_str(), "Quit") > 0 && to && path == to;
    });
}

bool ScriptingBus::publish(const std::string& busName, std::string* error)
{
    servedName = busName;
    ScriptHandler& h = handler;
    const std::weak_ptr<int> alive = lifetime;
    auto later = [alive](std::function<void()> call, std::string_view mode = platform::kDefaultRunLoopMode) {
        platform::RunLoop::main().perform(
            [alive, call = std::move(call)] {
                if (!alive.expired())
                    call();
            },
            mode);
    };

    std::vector<platform::DBusMethod> methods = {
        {"ShowUI", "", "",
         [&h, later](sd_bus_message* call, sd_bus_error*) {
             later([&h] { h.handleShowUIScriptCommand(); });
             return sd_bus_reply_method_return(call, "");
         }},
        {"Open", "as", "asbas",
         [this, &h, later, alive](sd_bus_message* call, sd_bus_error*) {
             std::vector<std::string> paths;
             const int status = platform::dbusReadStrings(call, paths);
             if (status < 0)
                 return status;
             // Answered once the batch is over, from the loop.
             auto reply = std::make_shared<platform::DBusDeferredReply>(*connection, call);
             // A request that comes while the scanner is searched for waits
             // for the launch to finish, as a scan does.
             later([&h, paths, reply, alive] {
                 h.whenScannerChosen([&h, paths, reply, alive] {
                     if (alive.expired())
                         return;
                     h.handleOpenCommand(paths, [reply](const ScriptHandler::BatchOutcome& outcome) {
                         reply->reply([&outcome](sd_bus_message* message) {
                             int status = platform::dbusAppendStrings(message, outcome.files);
                             if (status >= 0)
                                 status = sd_bus_message_append(message, "b", int(outcome.complete));
                             return status < 0 ? status : platform::dbusAppendStrings(message, outcome.lost);
                         });
                     });
                 });
             });
             return 1;
         }},
        {"Quit", "", "",
         [this, later](sd_bus_message* call, sd_bus_error*) {
             // In every mode, as SIGTERM is: a scan whose progress panel
             // runs modally is stopped, not waited for.
             later([this] { quitAction(); }, platform::kCommonRunLoopModes);
             return sd_bus_reply_method_return(call, "");
         }},
        {"Scan", "", "as",
         [this, later, alive](sd_bus_message* call, sd_bus_error* failure) {
             if (waitingScan)
                 return sd_bus_error_set(failure, kScriptBusyError, "a scan command is already waiting for its scan");
             waitingScan = std::make_unique<platform::DBusDeferredReply>(*connection, call);
             // A scan asked for while the scanner is searched for starts once
             // the search is over: it would find no scanner, or a half-made one.
             later([this, alive] {
                 handler.whenScannerChosen([this, alive] {
                     if (!alive.expired())
                         startScan();
                 });
             });
             return 1;
         }},
    };
    std::vector<DBusProperty> properties = {
        flagGetter(h, "Scanning", &ScriptHandler::scanning),
        flagGetter(h, "Processing", &ScriptHandler::processing),
        stringSetter(h, "GlobalOpenWith", &ScriptHandler::setGlobalOpenWith),
        stringSetter(h, "OpenWith", &ScriptHandler::setOpenWith),
        stringSetter(h, "FolderName", &ScriptHandler::setFolderName),
        stringSetter(h, "FileName", &ScriptHandler::setFileName),
        choiceSetter(h, "Source", &ScriptHandler::setSource, &ScriptHandler::sourceNames),
        choiceSetter(h, "Mode", &ScriptHandler::setMode, &ScriptHandler::modeNames),
        stringSetter(h, "ProfileName", &ScriptHandler::setProfileName),
        integerSetter(h, "Rotation", &ScriptHandler::setRotation, [] { return std::string("0, 90, 180 or -90"); }),
        integerSetter(h, "Resolution", &ScriptHandler::setResolution,
                      [&h] {
                          const auto [lowest, highest] = h.resolutionLimits();
                          return "within the scanner's " + std::to_string(lowest) + " to " + std::to_string(highest) +
                                 " dpi";
                      }),
        profileSetter(h),
    };
    object = platform::DBusObject::add(*connection, scriptingObjectPath(busName), busName, std::move(methods),
                                       std::move(properties), error, {{kAskingSignal, "s"}});
    if (!object)
        return false;
    // A question shown to the user holds whatever waits for it (a document's
    // name): those who wait on the bus hear of it.
    askingObserver = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kDialogWillPresentNotification, nullptr, [this](const platform::Notification& notification) {
            const auto* title = std::any_cast<std::string>(&notification.userInfo);
            object->emit(kAskingSignal, [title](sd_bus_message* signal) {
                return sd_bus_message_append(signal, "s", title ? title->c_str() : "");
            });
        });
    return connection->requestName(busName, error);
}

void ScriptingBus::startScan()
{
    const std::weak_ptr<int> alive = lifetime;
    const auto started = handler.handleDoScanScriptCommand([this, alive](const ScriptHandler::BatchOutcome& outcome) {
        if (alive.expired())
            return;
        if (!outcome.complete)
            std::exchange(waitingScan, nullptr)->replyError(kScanIncompleteError, incompleteScanMessage(outcome));
        else if (outcome.files.empty())
            std::exchange(waitingScan, nullptr)->replyError(kNothingScannedError, nothingScannedMessage(outcome));
        else
            std::exchange(waitingScan, nullptr)->replyStrings(outcome.files);
    });
    switch (started) {
    case ScriptHandler::ScanStart::Started:
        return;
    case ScriptHandler::ScanStart::Busy:
        std::exchange(waitingScan, nullptr)->replyError(kScriptBusyError, "a scan is running");
        return;
    case ScriptHandler::ScanStart::NotStarted:
        std::exchange(waitingScan, nullptr)
            ->replyError(kScanNotStartedError, "the scanner is not ready: no scan was started");
        return;
    case ScriptHandler::ScanStart::NoScanner: {
        const std::string cause = handler.noScannerCause();
        std::exchange(waitingScan, nullptr)
            ->replyError(kScanNotStartedError,
                         "no scanner is connected: no scan was started" + (cause.empty() ? "" : " (" + cause + ")"));
        return;
    }
    }
}

void ScriptingBus::leave()
{
    if (!waitingScan)
        return;
    if (handler.waitsForScan())
        std::exchange(waitingScan, nullptr)
            ->replyError(kScanIncompleteError, "the program quit before the scan was over");
    else
        std::exchange(waitingScan, nullptr)
            ->replyError(kScanNotStartedError, "the program quit before the scan could start: no scan was started");
    connection->flush();
}
