// The process's built-in driver device.

#include "scanners/builtin/BuiltinDevice.hpp"

#include "scanners/driver/Driver.hpp"

#include <cstring>

// Keeps the one open driver handle and what was read from it in a static built on first use, and
// counts the driver calls under way, so that a close asked for during a call is put off until the
// count returns to zero.
BuiltinDevice& builtinDevice()
{
    static BuiltinDevice shared;
    return shared;
}

void closeBuiltinDevice()
{
    BuiltinDevice& d = builtinDevice();
    if (d.callsInside > 0) {
        d.closeWaits = true;
        return;
    }
    d.closeWaits = false;
    if (d.device)
        sane_scsiscan_close(d.device);
    d.device = nullptr;
    // The list and the descriptors belong to the driver, so the pointers go before it ends.
    d.device_list = nullptr;
    d.options.clear();
    sane_scsiscan_exit();
}

BuiltinCall::BuiltinCall()
{
    ++builtinDevice().callsInside;
}

BuiltinCall::~BuiltinCall()
{
    BuiltinDevice& d = builtinDevice();
    // The count drops before the close, which would otherwise put itself off again. With two
    // nested calls the inner one leaves 1 and closes nothing; the outer one reaches 0 and closes.
    if (--d.callsInside == 0 && d.closeWaits)
        closeBuiltinDevice();
}

const SANE_Option_Descriptor* builtinOption(int number)
{
    const BuiltinDevice& d = builtinDevice();
    if (!d.device || number < 0 || std::size_t(number) >= d.options.size())
        return nullptr;
    return d.options[std::size_t(number)];
}

int builtinOptionNumber(const char* name)
{
    const std::vector<const SANE_Option_Descriptor*>& options = builtinDevice().options;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] && options[i]->name && std::strcmp(options[i]->name, name) == 0)
            return int(i);
    }
    return -1;
}
