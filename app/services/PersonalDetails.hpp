// Personal details taken out of what a crash report sends: the report's
// privacy statement promises that none is sent.
//
// The home folder becomes "~" (a user name is often part of it), the host
// name and the machine identifier (/etc/machine-id) are removed, and so is
// the value of every line that names a serial number, a UUID or a machine
// identifier. The dialog shows the texts after this, so the user sees
// exactly what is sent. Pure functions but currentPersonalDetails: any thread.

#ifndef ONDREL_APP_SERVICES_PERSONAL_DETAILS_HPP
#define ONDREL_APP_SERVICES_PERSONAL_DETAILS_HPP

#include <string>

// Stands where a detail was removed.
inline constexpr const char* kRemovedDetail = "(removed)";

struct PersonalDetails {
    std::string home;       // the home folder
    std::string hostName;
    std::string machineId;  // empty when the system has none
};

// This user's and machine's details.
PersonalDetails currentPersonalDetails();

// `text` without the details.
std::string withoutPersonalDetails(const std::string& text, const PersonalDetails& details);

#endif
