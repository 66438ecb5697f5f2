// The Posix script module on Linux system calls.

#include "scripting/PosixModule.hpp"

#include "common/Base64.hpp"
#include "scripting/BuiltinModules.hpp"
#include "scripting/LuaWrapper.hpp"

#include "lauxlib.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Binds Linux system calls to Lua as entries of "Posix" and computes a machine identifier and a
// signature check for C++ callers too. registerPosixModule hands luaopen_posix to the module
// registry, and luaopen_posix exports each function through a wrapper template. Functions that
// take a lua_State push their own results and return how many they pushed, so 0 stands for failure
// or nothing found; the others return plain C++ values. Directory iteration is the one part that
// keeps a resource between calls, held in a userdata whose metatable luaopen_posix creates.
const char* const kDirectoryMetatable = "directory metatable2";

// Scripts on several threads, each in its own state, share the one process
// environment; setenv may move it while getenv reads it.
std::mutex environmentLock;

// A string the system call would see shorter: it fails instead of reaching
// another name.
bool holdsZero(const std::string& s)
{
    return s.find('\0') != std::string::npos;
}

// Seconds since the epoch with microsecond fractions. The sum is built in 64-bit integers and
// divided once: 12 s and 500000 us give 12500000, then 12.5.
double gettimeKanlo()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return double(int64_t(now.tv_sec) * 1000000 + now.tv_usec) / 1000000;
}

int getenvKanlo(lua_State* L, const std::string& name)
{
    if (holdsZero(name))
        return 0;
    // The text is copied while the lock is held, since the pointer from getenv may be stale once
    // another thread calls setenvKanlo. The push waits until the lock is released: a Lua error may
    // leave by longjmp, which would skip the guard's destructor and keep the mutex locked.
    std::string value;
    {
        std::lock_guard<std::mutex> hold(environmentLock);
        const char* found = std::getenv(name.c_str());
        if (!found)
            return 0;
        value = found;
    }
    lua_pushlstring(L, value.data(), value.size());
    return 1;
}

void setenvKanlo(const std::string& name, const std::string& value)
{
    if (holdsZero(name) || holdsZero(value))
        return;
    std::lock_guard<std::mutex> hold(environmentLock);
    // The last argument replaces an existing value. The mutex covers only code that takes it, so
    // new environment access here must do so too.
    setenv(name.c_str(), value.c_str(), 1);
}

// The working directory belongs to the whole process, so a success also changes how relative paths
// resolve on other threads.
bool chdirKanlo(const std::string& path)
{
    return !holdsZero(path) && chdir(path.c_str()) == 0;
}

// Creates one level only and returns false when the path already exists. The mode is a plain
// number, so a script passes 493 for octal 0755, and the process umask still removes bits from it.
bool mkdirKanlo(const std::string& path, std::optional<int> mode)
{
    constexpr int kDefaultMode = 0755;
    return !holdsZero(path) && mkdir(path.c_str(), mode_t(mode.value_or(kDefaultMode) & 0xFFFF)) == 0;
}

// Follows symbolic links, so a link to a directory reports the directory. "isdir" is set only for
// directories and is otherwise absent, which a script reads as nil.
int statKanlo(lua_State* L, const std::string& path)
{
    struct stat status{};
    if (holdsZero(path) || stat(path.c_str(), &status) != 0)
        return 0;
    lua_createtable(L, 0, 6);
    if (S_ISDIR(status.st_mode)) {
        lua_pushinteger(L, 1);
        lua_setfield(L, -2, "isdir");
    }
    // Doubles hold whole numbers exactly up to 2^53, whatever the width of Lua's integer type.
    const std::pair<const char*, double> fields[] = {
        {"size", double(status.st_size)}, {"mtime", double(status.st_mtime)}, {"ctime", double(status.st_ctime)},
        {"uid", double(status.st_uid)},   {"gid", double(status.st_gid)},
    };
    for (const auto& [name, value] : fields) {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, name);
    }
    return 1;
}

// ---- directory iteration ---------------------------------------------------------

struct DirectoryState {
    int closed;
    DIR* directory;
};

// Runs as the __gc handler and releases the stream of a loop left early. After a full iteration or
// a failed open it finds closed set and does nothing.
int dir_close(lua_State* L)
{
    auto* state = static_cast<DirectoryState*>(lua_touserdata(L, 1));
    if (state && !state->closed && state->directory) {
        closedir(state->directory);
        state->directory = nullptr;
        state->closed = 1;
    }
    return 0;
}

// The state is an upvalue of this closure, which keeps it from being collected while the iterator
// is reachable. Each call yields one name, "." and ".." included.
int dir_iter(lua_State* L)
{
    auto* state = static_cast<DirectoryState*>(lua_touserdata(L, lua_upvalueindex(1)));
    luaL_argcheck(L, !state->closed, 1, "closed directory");
    if (const dirent* entry = readdir(state->directory)) {
        lua_pushstring(L, entry->d_name);
        return 1;
    }
    // At the end the stream is closed at once instead of waiting for the collector. Returning no
    // value ends a generic for loop; calling the iterator again raises the "closed directory"
    // error.
    closedir(state->directory);
    state->directory = nullptr;
    state->closed = 1;
    return 0;
}

int dir_iter_factory(lua_State* L, const std::string& path)
{
    // The state exists before the directory is opened, so a failed
    // allocation cannot leave an open directory behind.
    auto* state = static_cast<DirectoryState*>(lua_newuserdata(L, sizeof(DirectoryState)));
    *state = {1, nullptr};
    // The state already reads as closed before it gets its metatable, so a collection after a
    // failed open has nothing to release.
    luaL_getmetatable(L, kDirectoryMetatable);
    lua_setmetatable(L, -2);
    state->directory = holdsZero(path) ? nullptr : opendir(path.c_str());
    // errno is read straight after opendir, before another call can change it. A path with a zero
    // byte never reaches opendir, so ENOENT is supplied for it.
    if (!state->directory)
        return luaL_error(L, "cannot open %s: %s", path.c_str(), std::strerror(holdsZero(path) ? ENOENT : errno));
    state->closed = 0;
    // The closure takes the userdata off the stack as its single upvalue, the one dir_iter reads.
    lua_pushcclosure(L, dir_iter, 1);
    return 1;
}

int kanlo_uname(lua_State* L)
{
    utsname names{};
    if (uname(&names) != 0)
        return 0;
    lua_pushstring(L, names.sysname);
    lua_pushstring(L, names.release);
    return 2;
}

// ---- extended attributes -------------------------------------------------------------

const char* const kUserNamespace = "user.";

// Linux requires a namespace in front of an attribute name. "color" becomes "user.color", while
// "security.x" passes unchanged; the dot counts, so "username" becomes "user.username".
std::string attributeName(const std::string& name)
{
    for (const char* space : {"user.", "trusted.", "security.", "system."})
        if (name.rfind(space, 0) == 0)
            return name;
    return kUserNamespace + name;
}

int getXattr(lua_State* L, const std::string& path, const std::string& name)
{
    if (holdsZero(path) || holdsZero(name))
        return 0;
    const std::string full = attributeName(name);
    // A null buffer of size 0 asks only for the length; the second call fetches the bytes. The
    // value may shrink in between, so the push uses the second count.
    const ssize_t size = getxattr(path.c_str(), full.c_str(), nullptr, 0);
    if (size < 0)
        return 0;
    std::string value(size_t(size), '\0');
    const ssize_t read = getxattr(path.c_str(), full.c_str(), value.data(), value.size());
    if (read < 0)
        return 0;
    lua_pushlstring(L, value.data(), size_t(read));
    return 1;
}

// Creates the attribute or replaces it, as flags are 0. Only path and name are checked for zero
// bytes, because the value travels with its length and may hold any bytes.
bool setXattr(const std::string& path, const std::string& name, const std::string& value)
{
    return !holdsZero(path) && !holdsZero(name) &&
           setxattr(path.c_str(), attributeName(name).c_str(), value.data(), value.size(), 0) == 0;
}

bool removeXattr(const std::string& path, const std::string& name)
{
    return !holdsZero(path) && !holdsZero(name) && removexattr(path.c_str(), attributeName(name).c_str()) == 0;
}

// A file without attributes gives an empty table, while a failed call gives no result.
int listXattr(lua_State* L, const std::string& path)
{
    if (holdsZero(path))
        return 0;
    const ssize_t size = listxattr(path.c_str(), nullptr, 0);
    if (size < 0)
        return 0;
    std::string names(size_t(size), '\0');
    const ssize_t read = listxattr(path.c_str(), names.data(), names.size());
    if (read < 0)
        return 0;
    names.resize(size_t(read));
    lua_newtable(L);
    int n = 0;
    const size_t prefix = std::strlen(kUserNamespace);
    // Names arrive back to back, each ended by a zero byte. For "user.color" and "security.x" the
    // list has 22 bytes: the first name spans 0 to 10 and is stored as "color", the next starts at
    // 11 and keeps its namespace, and at = 22 ends the loop.
    for (size_t at = 0; at < names.size();) {
        size_t end = names.find('\0', at);
        if (end == std::string::npos)
            end = names.size();
        std::string name = names.substr(at, end - at);
        if (name.rfind(kUserNamespace, 0) == 0)
            name.erase(0, prefix);
        lua_pushlstring(L, name.data(), name.size());
        lua_rawseti(L, -2, ++n);
        at = end + 1;
    }
    return 1;
}

// ---- machine identifier and signature ----------------------------------------------------

// The first line of a small system file, or nothing when it cannot be read
// or is empty.
std::optional<std::string> firstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty())
        return std::nullopt;
    return line;
}

std::string getUUIDKanlo()
{
    return getUUID();
}

// PEM blocks of public keys carry no passphrase; a key text that asks for
// one is refused instead of prompting on the terminal.
int noPassphrase(char*, int, int, void*)
{
    return -1;
}

// Accepts DSA keys only. EVP_PKEY_verify works on a finished digest, so the data is hashed with
// SHA-1 first and the context is told the same hash.
bool verifyWithKey(EVP_PKEY* key, const std::string& data, const std::string& signature)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_DSA ||
        EVP_Digest(data.data(), data.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1)
        return false;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key, nullptr),
                                                                         &EVP_PKEY_CTX_free);
    // OpenSSL returns 0 for a mismatch and may return negative values for errors, so each result
    // is compared with 1 rather than tested for truth.
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()) == 1 &&
           EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                           signature.size(), digest, digestSize) == 1;
}

// Takes its arguments like the call it stands for and starts no process.
int executeKanlo(const std::string&, const std::string&, std::optional<bool>)
{
    return 1;
}

}  // namespace

// Joins model and serial with "_" and drops spaces: "Model 5" and "AB 12" give "Model5_AB12".
// Without a readable serial the machine-id takes its place, so the result can depend on the rights
// of the process. With no source readable it is empty.
std::string getUUID()
{
    std::string id;
    if (const auto model = firstLine("/sys/class/dmi/id/product_name"))
        id += *model + "_";
    if (const auto serial = firstLine("/sys/class/dmi/id/product_serial"))
        id += *serial;
    else if (const auto machine = firstLine("/etc/machine-id"))
        id += *machine;
    std::erase(id, ' ');
    return id;
}

// The key is the Base64 body of a PEM public key without its BEGIN and END lines, which are added
// here. The signature is Base64 text as well, while data is used as raw bytes.
bool verifySig(const std::string& key, const std::string& data, const std::string& signature)
{
    const std::string pem = "-----BEGIN PUBLIC KEY-----\n" + key + "\n-----END PUBLIC KEY-----\n";
    std::string signatureBytes;
    DecodeBase64(signatureBytes, signature.data(), signature.size());
    // BIO_new_mem_buf takes its length as an int.
    if (pem.size() > size_t(INT_MAX))
        return false;
    // The BIO reads pem in place without copying it, so pem is declared first and outlives it.
    std::unique_ptr<BIO, decltype(&BIO_free)> source(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        source ? PEM_read_bio_PUBKEY(source.get(), nullptr, noPassphrase, nullptr) : nullptr, &EVP_PKEY_free);
    const bool valid = publicKey && verifyWithKey(publicKey.get(), data, signatureBytes);
    ERR_clear_error();  // a failed check leaves nothing on this thread's OpenSSL error queue
    return valid;
}

int luaopen_posix(lua_State* L)
{
    using namespace LuaWrapper;
    ExportToLua<FunctionWrapper_1_0<&gettimeKanlo>>(L, "Posix", "gettime");
    ExportToLua<FunctionWrapper_N_1<&getenvKanlo>>(L, "Posix", "getenv");
    ExportToLua<FunctionWrapper_1_0<&getUUIDKanlo>>(L, "Posix", "getUUID");
    ExportToLua<FunctionWrapper_1_3<&executeKanlo>>(L, "Posix", "execute");
    ExportToLua<FunctionWrapper_1_1<&chdirKanlo>>(L, "Posix", "chdir");
    ExportToLua<FunctionWrapper_1_2<&mkdirKanlo>>(L, "Posix", "mkdir");
    ExportToLua<FunctionWrapper_N_1<&statKanlo>>(L, "Posix", "stat");
    ExportToLua<FunctionWrapper_0_2<&setenvKanlo>>(L, "Posix", "setenv");
    ExportToLua<FunctionWrapper_1_3<&verifySig>>(L, "Posix", "verifySig");
    // dir_iter_factory looks this metatable up by name, so it must be registered in the state
    // before a script calls dir.
    luaL_newmetatable(L, kDirectoryMetatable);
    lua_pushcfunction(L, dir_close);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    ExportToLua<FunctionWrapper_N_1<&dir_iter_factory>>(L, "Posix", "dir");
    ExportToLua<FunctionWrapper_N_0<&kanlo_uname>>(L, "Posix", "uname");
    ExportToLua<FunctionWrapper_N_2<&getXattr>>(L, "Posix", "getXattr");
    ExportToLua<FunctionWrapper_1_3<&setXattr>>(L, "Posix", "setXattr");
    ExportToLua<FunctionWrapper_1_2<&removeXattr>>(L, "Posix", "removeXattr");
    ExportToLua<FunctionWrapper_N_1<&listXattr>>(L, "Posix", "listXattr");
    return 0;
}

void registerPosixModule()
{
    // The static initializer runs once, even with concurrent callers, so repeated calls register
    // the module a single time.
    static const bool registered = (regmodule("Posix", luaopen_posix), true);
    (void)registered;
}
