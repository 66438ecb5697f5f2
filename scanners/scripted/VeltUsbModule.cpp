// "velt.usb", "velt.usb.status" and "velt.os" for the driver script.
//
// Data cross as Lua strings of bytes. A transfer's buffer is the function's
// own: the script's strings are never written to.

#include "scanners/scripted/VeltUsbModule.hpp"

#include "scanners/usb/VeltUsb.hpp"
#include "scripting/LuaWrapper.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <vector>

namespace {

using LuaWrapper::BadArgument;

// More than any scanner sends in one transfer; a larger read is refused
// before anything is allocated for it.
constexpr int kMaxTransfer = 64 << 20;

// The script function of the running find_devices, with its state.
LuaWrapper::LuaFunction* velt_usb_find_devices_f = nullptr;

struct StatusName {
    const char* name;
    SANE_Status status;
};

// The functions push the numeric code itself, so a status without a row here still reaches the
// script, but as a number it has no word for.
constexpr StatusName kStatusNames[] = {
    {"good", SANE_STATUS_GOOD},
    {"unsupported", SANE_STATUS_UNSUPPORTED},
    {"cancelled", SANE_STATUS_CANCELLED},
    {"device_busy", SANE_STATUS_DEVICE_BUSY},
    {"invalid", SANE_STATUS_INVALID},
    {"eof", SANE_STATUS_EOF},
    {"jammed", SANE_STATUS_JAMMED},
    {"no_docs", SANE_STATUS_NO_DOCS},
    {"cover_open", SANE_STATUS_COVER_OPEN},
    {"io_error", SANE_STATUS_IO_ERROR},
    {"no_mem", SANE_STATUS_NO_MEM},
    {"access_denied", SANE_STATUS_ACCESS_DENIED},
    {"lamp_warming", SANE_STATUS_LAMP_WARMING},
    {"multi_feed", SANE_STATUS_MULTI_FEED},
};

void pushBytes(lua_State* L, const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    // The explicit length keeps zero bytes inside the data. count must not exceed bytes.size();
    // the readers clamp it before they call.
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), count);
}

std::vector<std::uint8_t> transferBuffer(int size, int position)
{
    // A negative size has to be caught before the cast, which would turn it into a huge count.
    // `position` is the argument's place in the script's call, for the error message.
    if (size < 0 || size > kMaxTransfer)
        throw BadArgument(position, "size must lie between 0 and " + std::to_string(kMaxTransfer));
    return std::vector<std::uint8_t>(std::size_t(size));
}

void usbInit()
{
    velt_usb_init();
}

void usbSetTimeout(double seconds)
{
    const double ms = seconds * 1000;
    // Fractions of a millisecond are cut off: 1.5 gives 1500, 0.0004 gives 0. The negated test
    // also sends NaN to 0, and the INT_MAX branch keeps the cast within int, where it is defined.
    velt_usb_set_timeout(!(ms > 0) ? 0 : ms >= INT_MAX ? INT_MAX : static_cast<int>(ms));
}

SANE_Status attachThroughScript(const char* name)
{
    // Valid only while usbFindDevices runs, which sets the pointer before it hands this function
    // to the USB layer.
    LuaWrapper::LuaFunction& callback = *velt_usb_find_devices_f;
    return static_cast<SANE_Status>(LuaWrapper::Call_1_1<int>(callback.state(), callback, name));
}

int usbFindDevices(lua_State* L, int vendor, int product, const LuaWrapper::LuaFunction& callback)
{
    // Kept for the call only: the USB layer's callback has no room for it.
    LuaWrapper::LuaFunction kept = callback;
    // Restores the earlier pointer when the scope is left, also by an exception. It saves the old
    // value rather than null, so a find_devices started from within the callback gives the outer
    // search its function back. Declared after `kept`, it is destroyed first, and the global never
    // outlives what it points to.
    struct Forget {
        LuaWrapper::LuaFunction* previous = velt_usb_find_devices_f;
        ~Forget() { velt_usb_find_devices_f = previous; }
    } forget;
    velt_usb_find_devices_f = &kept;
    lua_pushinteger(L, velt_usb_find_devices(vendor, product, attachThroughScript));
    return 1;
}

int usbOpen(lua_State* L, const std::string& name)
{
    int dn = -1;
    const SANE_Status status = velt_usb_open(name.c_str(), &dn);
    lua_pushinteger(L, status);
    // The return value is the number of Lua results: a failed open gives the status alone, and dn
    // is pushed only when it is valid.
    if (status != SANE_STATUS_GOOD)
        return 1;
    lua_pushinteger(L, dn);
    return 2;
}

void usbClose(int dn)
{
    velt_usb_close(dn);
}

int usbGetVendorProduct(lua_State* L, int dn)
{
    int vendor = 0, product = 0;
    const SANE_Status status = velt_usb_get_vendor_product(dn, &vendor, &product);
    lua_pushinteger(L, status);
    if (status != SANE_STATUS_GOOD)
        return 1;
    lua_pushinteger(L, vendor);
    lua_pushinteger(L, product);
    return 3;
}

int usbWriteBulk(lua_State* L, int dn, std::string_view data)
{
    std::size_t count = data.size();
    lua_pushinteger(L, velt_usb_write_bulk(dn, reinterpret_cast<const std::uint8_t*>(data.data()), &count));
    // `count` goes in as the length to send and is read again only after the call, so the script
    // gets what the USB layer left there.
    lua_pushinteger(L, lua_Integer(count));
    return 2;
}

int usbReadBulk(lua_State* L, int dn, int size)
{
    // The 2 is the place of `size` in the script's call: dn is argument 1, and L is not counted.
    std::vector<std::uint8_t> buffer = transferBuffer(size, 2);
    std::size_t count = buffer.size();
    lua_pushinteger(L, velt_usb_read_bulk(dn, buffer.data(), &count));
    // The clamp keeps the copy inside the buffer whatever count comes back. Both results are
    // pushed whatever the status.
    pushBytes(L, buffer, std::min(count, buffer.size()));
    return 2;
}

int usbReadInt(lua_State* L, int dn, int size)
{
    std::vector<std::uint8_t> buffer = transferBuffer(size, 2);
    std::size_t count = buffer.size();
    lua_pushinteger(L, velt_usb_read_int(dn, buffer.data(), &count));
    pushBytes(L, buffer, std::min(count, buffer.size()));
    return 2;
}

int usbControlMsg(lua_State* L, int dn, int requestType, int request, int value, int index, std::string_view data)
{
    // The length is passed on as 16 bits: 65536 would be cast to 0.
    if (data.size() > 0xFFFF)
        throw BadArgument(6, "a control transfer carries at most 65535 bytes");
    std::vector<std::uint8_t> buffer(data.begin(), data.end());
    const SANE_Status status =
        velt_usb_control_msg(dn, static_cast<std::uint8_t>(requestType), static_cast<std::uint8_t>(request),
                             static_cast<std::uint16_t>(value), static_cast<std::uint16_t>(index),
                             static_cast<std::uint16_t>(buffer.size()), buffer.data());
    lua_pushinteger(L, status);
    // Bit 0x80 of the request type marks a transfer from device to host. 0xC0 therefore returns
    // status and data, 0x40 the status alone.
    if (!(requestType & 0x80))
        return 1;
    // No received count comes back from the call, so the whole buffer is returned. The script sets
    // the read length by the size of the string it passes, and bytes the device did not overwrite
    // keep that string's values.
    pushBytes(L, buffer, buffer.size());
    return 2;
}

int usbReset(int dn)
{
    return velt_usb_reset(dn);
}

void osSleep(double seconds)
{
    // Written as a negation so that NaN returns here too, along with zero and negative times.
    if (!(seconds > 0))
        return;
    const double whole = std::floor(seconds);
    timespec wait{};
    wait.tv_sec = whole >= double(INT_MAX) ? INT_MAX : static_cast<time_t>(whole);
    // Taking off the whole seconds keeps this below the 1e9 that nanosleep demands: 2.25 gives 2 s
    // and 250000000 ns.
    wait.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    timespec left{};
    // A signal ends nanosleep early with the rest in `left`; going on with that keeps the full
    // duration. Any other error ends the wait.
    while (nanosleep(&wait, &left) != 0 && errno == EINTR)
        wait = left;
}

double osGettime()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // Wall-clock seconds with the microseconds as fraction: 10 s and 250000 us give 10.25. Setting
    // the system clock moves it, so differences between two readings can jump.
    return double(now.tv_sec) + double(now.tv_usec) / 1e6;
}

}  // namespace

void export_velt_usb(lua_State* L)
{
    using namespace LuaWrapper;
    for (const StatusName& entry : kStatusNames)
        RegisterValue<SANE_Status>(L, "velt.usb.status", entry.name, entry.status);
    // The wrapper's digits are results, then script arguments. N stands for functions that push
    // their results themselves and return how many; their leading L is not counted. A changed
    // signature needs the matching wrapper.
    ExportToLua<FunctionWrapper_0_0<&usbInit>>(L, "velt.usb", "init");
    ExportToLua<FunctionWrapper_0_1<&usbSetTimeout>>(L, "velt.usb", "set_timeout");
    ExportToLua<FunctionWrapper_N_3<&usbFindDevices>>(L, "velt.usb", "find_devices");
    ExportToLua<FunctionWrapper_N_1<&usbOpen>>(L, "velt.usb", "open");
    ExportToLua<FunctionWrapper_0_1<&usbClose>>(L, "velt.usb", "close");
    ExportToLua<FunctionWrapper_N_1<&usbGetVendorProduct>>(L, "velt.usb", "get_vendor_product");
    ExportToLua<FunctionWrapper_N_2<&usbWriteBulk>>(L, "velt.usb", "write_bulk");
    ExportToLua<FunctionWrapper_N_2<&usbReadBulk>>(L, "velt.usb", "read_bulk");
    ExportToLua<FunctionWrapper_N_2<&usbReadInt>>(L, "velt.usb", "read_int");
    ExportToLua<FunctionWrapper_N_6<&usbControlMsg>>(L, "velt.usb", "control_msg");
    ExportToLua<FunctionWrapper_1_1<&usbReset>>(L, "velt.usb", "reset");
    ExportToLua<FunctionWrapper_0_1<&osSleep>>(L, "velt.os", "sleep");
    ExportToLua<FunctionWrapper_1_0<&osGettime>>(L, "velt.os", "gettime");
}
