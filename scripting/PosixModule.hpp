// Posix: operating-system services for scripts, a built-in script module
// ("Posix"): time, environment, working directory, directories and file
// status, extended attributes, the system's name, a machine identifier and
// a DSA signature check.
//
// Written straight on Linux calls. Extended attributes live in the user
// namespace: the name "a" is "user.a", a name that already starts with a
// namespace ("user.", "trusted.", "security.", "system.") is used as given,
// and listing strips only "user.". Functions with a boolean result report a
// failed system call as false, those with a value result return nothing; a
// path or name holding a zero byte fails the same way (the system call would
// otherwise see a shorter name).

#ifndef ONDREL_SCRIPTING_POSIX_MODULE_HPP
#define ONDREL_SCRIPTING_POSIX_MODULE_HPP

#include "lua.h"

#include <string>

// The machine's identifier: the DMI product name and "_" when it can be read,
// then the DMI serial number, or /etc/machine-id when the serial cannot be
// read (it is readable by root only); every space removed. Empty when none
// of them can be read.
std::string getUUID();

// True when `signature` (base64 of a DER DSA signature) is a valid DSA
// signature over the SHA-1 digest of `data` for `key` (base64 of a DER
// public key). A key or signature that cannot be read gives false.
bool verifySig(const std::string& key, const std::string& data, const std::string& signature);

// Fills the module table Posix and the directory iterators' metatable;
// returns no results (require then yields package.loaded.Posix).
int luaopen_posix(lua_State* L);

// Registers "Posix" with the built-in modules; later calls do nothing.
void registerPosixModule();

#endif
