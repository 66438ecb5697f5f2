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
};

// Hands the files (absolute paths) to the instance that owns `busName` and
// waits, without a time limit, for their batch to end. None when there was
// nobody to take them (`error` empty: the caller imports them itself) or the
// call failed (the reason in `error`).
std::optional<HandedOver> handFilesOver(const std::string& busName, const std::vector<std::string>& files,
                                        std::string* error);

#endif
