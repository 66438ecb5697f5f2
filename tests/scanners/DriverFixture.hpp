// A test of the built-in driver on the simulated bus, in this process: a
// configuration folder and a temporary folder of its own, and the driver
// ended after it.

#ifndef ONDREL_TESTS_SCANNERS_DRIVER_FIXTURE_HPP
#define ONDREL_TESTS_SCANNERS_DRIVER_FIXTURE_HPP

#include "BusFixture.hpp"

#include "TestSupport.hpp"
#include "sim/DriverClient.hpp"
#include "scanners/driver/Attach.hpp"
#include "scanners/driver/Driver.hpp"
#include "scanners/driver/Options.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Sets an environment variable for one test.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::string& value) : name(name)
    {
        if (const char* old = std::getenv(name))
            saved = old;
        had = std::getenv(name) != nullptr;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (had)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::string saved;
    bool had = false;
};

class DriverTest : public BusTest
{
protected:
    void TearDown() override
    {
        sane_scsiscan_exit();
        attaching_hw = nullptr;
        for (int& flag : static_calib_list)
            flag = 0;
        BusTest::TearDown();
    }

    scannersim::UsbScanner& plugRow(int row, int port = 1)
    {
        return plugUsb(port, scannersim::profileForRow(row));
    }

    // Starts the driver and answers the record of the device of that name.
    device_record* start(const std::string& name)
    {
        EXPECT_EQ(sane_scsiscan_init(nullptr, nullptr), SANE_STATUS_GOOD);
        return find(name);
    }

    static device_record* find(const std::string& name)
    {
        for (device_record* dev = first_dev; dev; dev = dev->next) {
            if (dev->name == name)
                return dev;
        }
        return nullptr;
    }

    static std::vector<std::string> listed()
    {
        const SANE_Device** devices = nullptr;
        EXPECT_EQ(sane_scsiscan_get_devices(&devices, false), SANE_STATUS_GOOD);
        std::vector<std::string> names;
        for (const SANE_Device** device = devices; devices && *device; ++device)
            names.push_back((*device)->name);
        return names;
    }

    // The configuration folder of this test, with "scsiscan.conf" holding `text`.
    void configure(const std::string& text)
    {
        testsupport::run("mkdir -p " + testsupport::quoted(config.file("ondrel")));
        testsupport::writeFile(config.file("ondrel/scsiscan.conf"), text);
    }

    // Plugs the scanner, starts the driver, lets `prepare` change the
    // device record (and scanner()) before the open, and opens it; null (the
    // test failing) when the open fails.
    template <class Prepare>
    driver_handle* openScanner(const scannersim::DeviceProfile& profile, Prepare prepare)
    {
        scannersim::UsbScanner& scanner = plugUsb(1, profile);
        // A scanner with a second USB device has it plugged beside it.
        opened2 = profile.secondProduct ? &plugSecondUsb(scanner, 2) : nullptr;
        device_record* dev = start(scanner.name());
        EXPECT_NE(dev, nullptr);
        if (!dev)
            return nullptr;
        opened = &scanner;
        prepare(dev);
        driver_handle* handle = nullptr;
        EXPECT_EQ(sane_scsiscan_open(scanner.name().c_str(), &handle), SANE_STATUS_GOOD);
        return handle;
    }
    driver_handle* openScanner(const scannersim::DeviceProfile& profile)
    {
        return openScanner(profile, [](device_record*) {});
    }
    driver_handle* openRow(int row) { return openScanner(scannersim::profileForRow(row)); }
    // Gives the record a copy of its device-table row, `row`, which the
    // test may change.
    device_table_row& ownRow(device_record* dev)
    {
        row = *dev->table_row;
        dev->table_row = &row;
        return row;
    }
    device_table_row row{};

    // The scanner openScanner() plugged, and its second USB device (null
    // for a scanner without one).
    scannersim::UsbScanner& scanner() { return *opened; }
    scannersim::UsbScanner* secondDevice() { return opened2; }

    // Option values through the driver's entry point.
    static std::string getText(driver_handle* handle, int option)
    {
        std::vector<char> text(static_cast<std::size_t>(handle->opt[option].size) + 1, '\0');
        EXPECT_EQ(sane_scsiscan_control_option(handle, option, SANE_ACTION_GET_VALUE, text.data(), nullptr),
                  SANE_STATUS_GOOD);
        return text.data();
    }
    static SANE_Status setText(driver_handle* handle, int option, const std::string& value, SANE_Int* info = nullptr)
    {
        return driverclient::setText(handle, option, value, info);
    }
    static SANE_Status setWord(driver_handle* handle, int option, SANE_Word value, SANE_Int* info = nullptr,
                               SANE_Word* stored = nullptr)
    {
        return driverclient::setWord(handle, option, value, info, stored);
    }
    static SANE_Word getWord(driver_handle* handle, int option)
    {
        SANE_Word value = -1;
        EXPECT_EQ(sane_scsiscan_control_option(handle, option, SANE_ACTION_GET_VALUE, &value, nullptr),
                  SANE_STATUS_GOOD);
        return value;
    }
    static std::vector<std::string> listOf(const char* const* list)
    {
        std::vector<std::string> names;
        for (; *list; ++list)
            names.emplace_back(*list);
        return names;
    }
    static bool active(driver_handle* handle, int option) { return !(handle->opt[option].cap & SANE_CAP_INACTIVE); }

    testsupport::TempDir config;
    ScopedVariable home{"XDG_CONFIG_HOME", config.path()};
    testsupport::TempDir temporary;
    ScopedVariable tmpdir{"TMPDIR", temporary.path()};

private:
    scannersim::UsbScanner* opened = nullptr;
    scannersim::UsbScanner* opened2 = nullptr;
};

#endif
