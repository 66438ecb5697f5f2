// An informational alert the user can silence for good.
//
// The user's choice is kept per alert key in the global user default
// "dontaskagain" (a dictionary from key to boolean), so a silenced question
// stays silent across launches. Main thread: the alert runs modally.

#ifndef ONDREL_APP_SETTINGS_INFORMATIONAL_ALERT_HPP
#define ONDREL_APP_SETTINGS_INFORMATIONAL_ALERT_HPP

#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Dialogs.hpp"

#include <functional>
#include <string>

// The user default that lists the silenced alerts.
inline constexpr const char* kDontAskAgainKey = "dontaskagain";

// Told which button ended the alert: 1 for the default button, 0 for the
// alternate, -1 for the other one.
using AlertDismissed = std::function<void(platform::Alert& alert, int result)>;

// Shows an informational alert with `title` as its message and `message` as
// its informative text (used as given, not as a format), with the buttons
// whose titles are not empty, in the order default, alternate, other. With a
// non-empty `suppressionKey` the alert offers its "do not show again" box;
// once the user ticks it, later calls with that key show nothing and never
// call `dismissed`. The arguments follow the platform's informational
// alert-sheet function, without its parent window and end selector: the alert
// is modal to the application, and `dismissed` stands for the delegate's
// dismiss selector.
void VHBeginInformationalAlertSheet(const std::string& title, const std::string& defaultButton,
                                    const std::string& alternateButton, const std::string& otherButton,
                                    const AlertDismissed& dismissed, const std::string& suppressionKey,
                                    const std::string& message,
                                    platform::UserDefaults& defaults = platform::UserDefaults::standard());

#endif
