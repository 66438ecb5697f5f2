// The driver's configuration file "scsiscan.conf": opened from the first
// folder of the search path that has it ($XDG_CONFIG_HOME/ondrel, else
// ~/.config/ondrel, then "."), read line by line, words split off.

#ifndef ONDREL_SCANNERS_DRIVER_CONFIG_HPP
#define ONDREL_SCANNERS_DRIVER_CONFIG_HPP

#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdio>
#include <string>

constexpr const char* kConfigFileName = "scsiscan.conf";
constexpr std::size_t kConfigLineLength = 1024;

using sanei_config_attach_routine = SANE_Status (*)(const char* name);

// The search path, ":"-separated.
std::string sanei_config_dir_list();
// The first readable file of that name in the search path, or null.
std::FILE* sanei_config_open(const char* file_name);
// The next line without its surrounding white space, at most size - 1
// characters (the rest of a longer line is skipped); null at the end.
char* sanei_config_read(char* buffer, std::size_t size, std::FILE* file);
// Copies the next word, or the text between double quotes, into `word` and
// answers the position after it; null when a quote is not closed (then the
// line is not to be used). `word` is empty at the end of the text.
const char* sanei_config_get_string(const char* text, std::string& word);
const char* sanei_config_skip_whitespace(const char* text);
// "scsi [VENDOR [MODEL [TYPE [BUS [CHANNEL [ID [LUN]]]]]]]" ("*" or nothing
// matches anything) attaches the matching SCSI devices; any other line is a
// device name handed to attach whole.
void sanei_config_attach_matching_devices(const char* line, sanei_config_attach_routine attach);

#endif
