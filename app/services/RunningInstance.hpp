// The instance of the program that serves on the session bus, seen from
// another start of it: one instance per user and session bus.
//
// A start with files hands them to the serving instance (its scripting
// method "Open") and waits until their documents are complete; a start
// without files leaves the serving to it.
//
// Threads: main thread, before the application is built; the calls block.

#ifndef ONDREL_APP_SERVICES_RUNNING_INSTANCE_HPP
#define ONDREL_APP_SERVICES_RUNNING_INSTANCE_HPP

#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class RunningInstance {
    NoBus,    // there is no session bus to serve on
    None,     // nobody owns the name
    Serving,  // another instance owns it
};

// Looks for the owner of `busName` on the session bus; with NoBus the reason
// is in `error`.
RunningInstance findRunningInstance(const std::string& busName, std::string* error);

// What the serving instance wrote of the files handed to it.
struct HandedOver {
    std::vector<std::string> documents;
    bool complete = false;  // nothing of them was lost
    // A line for each file or page it could not read, naming it and why.
    std::vector<std::string> skipped;
};

// Hands the files (absolute paths) to the instance that owns `busName` and
// waits, without a time limit, for their batch to end. Meanwhile `asking`
// hears the title of each question the serving instance's window asks its
// user (its "Asking" signal), which the batch may wait for. None when there
// was nobody to take them (`error` empty: the caller imports them itself) or
// the call failed (the reason in `error`).
std::optional<HandedOver> handFilesOver(const std::string& busName, const std::vector<std::string>& files,
                                        const std::function<void(const std::string& title)>& asking,
                                        std::string* error);

#endif
