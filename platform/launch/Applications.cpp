// Desktop applications through GIO's GDesktopAppInfo.
//
// Launches use g_desktop_app_info_launch_uris_as_manager() with spawn flags
// that leave out G_SPAWN_DO_NOT_REAP_CHILD: GLib then detaches the program
// (it is reparented away from us), so no GLib main loop is needed to reap it
// and no zombie is left behind. A program that cannot be executed is
// reported by the spawn itself, before the call returns.

#include "platform/launch/Applications.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace platform {

namespace {

template <class T>
struct GObjectDeleter {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPointer = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, GErrorDeleter>;

std::string text(const char* value)
{
    return value ? value : "";
}

// The entry named by a path (when absolute) or a desktop id; null when GIO
// finds none, or the entry cannot run here (hidden, TryExec or Exec missing).
GObjectPointer<GDesktopAppInfo> findApplication(const std::string& application)
{
    if (application.empty())
        return nullptr;
    GDesktopAppInfo* info = application.front() == '/' ? g_desktop_app_info_new_from_filename(application.c_str())
                                                       : g_desktop_app_info_new(application.c_str());
    return GObjectPointer<GDesktopAppInfo>(info);
}

LaunchResult launch(GDesktopAppInfo* info, GList* uris)
{
    GError* raw = nullptr;
    const bool started = g_desktop_app_info_launch_uris_as_manager(
        info, uris, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr, nullptr,
        nullptr, nullptr, &raw);
    const ErrorPointer error(raw);
    if (started)
        return {};
    return {kLaunchFailed, error ? error->message : "the program could not be started"};
}

}  // namespace

std::vector<DesktopApplication> installedApplications()
{
    std::vector<DesktopApplication> applications;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item; item = item->next) {
        auto* info = static_cast<GAppInfo*>(item->data);
        if (G_IS_DESKTOP_APP_INFO(info) && g_app_info_should_show(info))
            applications.push_back({text(g_app_info_get_id(info)),
                                    text(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info))),
                                    text(g_app_info_get_name(info))});
    }
    g_list_free_full(all, g_object_unref);
    std::stable_sort(applications.begin(), applications.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    return applications;
}

std::string applicationDisplayName(const std::string& application)
{
    const auto info = findApplication(application);
    return info ? text(g_app_info_get_display_name(G_APP_INFO(info.get()))) : std::string();
}

LaunchResult openFileWithApplication(const std::string& application, const std::string& file)
{
    const auto info = findApplication(application);
    if (!info)
        return {kLaunchApplicationNotFound, "no application \"" + application + "\" can run here"};
    const GObjectPointer<GFile> document(g_file_new_for_path(file.c_str()));
    char* uri = g_file_get_uri(document.get());
    GList uris = {uri, nullptr, nullptr};
    LaunchResult result = launch(info.get(), &uris);
    g_free(uri);
    return result;
}

LaunchResult showFile(const std::string& file)
{
    // The type from the name alone: the file is ours, and reading it to
    // guess would only slow the menu down.
    char* guessed = g_content_type_guess(file.c_str(), nullptr, 0, nullptr);
    const std::string type = text(guessed);
    g_free(guessed);

    // The applications to try, in order, each once.
    std::vector<GObjectPointer<GAppInfo>> candidates;
    auto add = [&candidates](GAppInfo* info) {
        GObjectPointer<GAppInfo> owned(info);
        if (!owned || !G_IS_DESKTOP_APP_INFO(owned.get()))
            return;
        for (const auto& known : candidates)
            if (g_app_info_equal(known.get(), owned.get()))
                return;
        candidates.push_back(std::move(owned));
    };
    auto addAllFor = [&add](const char* contentType) {
        GList* all = g_app_info_get_all_for_type(contentType);
        for (GList* item = all; item; item = item->next)
            add(G_APP_INFO(g_object_ref(item->data)));
        g_list_free_full(all, g_object_unref);
    };
    add(g_app_info_get_default_for_type(type.c_str(), false));
    addAllFor(type.c_str());
    if (g_content_type_is_a(type.c_str(), "text/plain")) {
        add(g_app_info_get_default_for_type("text/plain", false));
        addAllFor("text/plain");
    }
    add(g_app_info_get_default_for_uri_scheme("https"));

    const GObjectPointer<GFile> document(g_file_new_for_path(file.c_str()));
    const std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(document.get()), g_free);
    GList uris = {uri.get(), nullptr, nullptr};
    std::optional<LaunchResult> firstFailure;
    for (const auto& candidate : candidates) {
        LaunchResult tried = launch(G_DESKTOP_APP_INFO(candidate.get()), &uris);
        if (tried)
            return tried;
        if (!firstFailure)
            firstFailure = std::move(tried);
    }
    if (firstFailure)
        return *firstFailure;
    return {kLaunchApplicationNotFound, "no application is set up to open " + type + " files"};
}

LaunchResult openWebAddress(const std::string& address)
{
    if (address.rfind("https://", 0) != 0)
        return {kLaunchRefusedAddress, "only https addresses are opened: \"" + address + "\""};
    GObjectPointer<GAppInfo> browser(g_app_info_get_default_for_uri_scheme("https"));
    if (!browser || !G_IS_DESKTOP_APP_INFO(browser.get()))
        return {kLaunchApplicationNotFound, "no web browser is set up for https addresses"};
    GList uris = {const_cast<char*>(address.c_str()), nullptr, nullptr};
    return launch(G_DESKTOP_APP_INFO(browser.get()), &uris);
}

}  // namespace platform
