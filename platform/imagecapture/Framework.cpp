// The framework object and its device browser.
//
// A browser started asks the providers for their devices and adds those its
// mask admits, one message each, from the main loop. The only provider is
// the virtual scanners' (VirtualScanner.hpp): production has no source of
// devices on Linux, so there the browser finds nothing.

#include "platform/imagecapture/Errors.hpp"
#include "platform/imagecapture/ImageCapture.hpp"
#include "platform/imagecapture/VirtualScanner.hpp"

#include "platform/foundation/RunLoop.hpp"

#include <algorithm>

namespace platform {

namespace {

// Whether the mask admits the device: one of its types and one of its locations.
bool admits(unsigned mask, unsigned deviceType)
{
    return (mask & deviceType & 0x00FF) != 0 && (mask & deviceType & 0xFF00) != 0;
}

class DeviceBrowser;

// The browsers alive, for the news of a device gone (main thread only).
std::vector<std::weak_ptr<DeviceBrowser>>& liveBrowsers()
{
    static std::vector<std::weak_ptr<DeviceBrowser>> browsers;
    return browsers;
}

class DeviceBrowser : public ICDeviceBrowser, public std::enable_shared_from_this<DeviceBrowser>
{
public:
    // A device of this browser went away: forgotten, and told while browsing.
    void removed(const std::shared_ptr<ICDevice>& device)
    {
        const auto at = std::find(found.begin(), found.end(), device);
        if (at == found.end())
            return;
        found.erase(at);
        if (browsing && listener)
            listener->didRemoveDevice(*this, device, false);
    }

    ICDeviceBrowserDelegate* delegate() const override { return listener; }
    void setDelegate(ICDeviceBrowserDelegate* value) override { listener = value; }
    unsigned browsedDeviceTypeMask() const override { return mask; }
    void setBrowsedDeviceTypeMask(unsigned value) override { mask = value; }
    bool isBrowsing() const override { return browsing; }
    std::vector<std::shared_ptr<ICDevice>> devices() const override { return found; }

    void start() override
    {
        if (browsing)
            return;
        browsing = true;
        const unsigned run = ++runs;
        std::vector<std::shared_ptr<ICDevice>> coming;
        for (const auto& scanner : virtualScanners()) {
            if (admits(mask, scanner->type()))
                coming.push_back(scanner);
        }
        RunLoop::main().perform(
            [weak = weak_from_this(), run, coming] {
                auto self = weak.lock();
                for (std::size_t i = 0; self && i < coming.size(); ++i) {
                    if (!self->browsing || self->runs != run)
                        return;
                    self->found.push_back(coming[i]);
                    if (self->listener)
                        self->listener->didAddDevice(*self, coming[i], i + 1 < coming.size());
                }
            },
            kCommonRunLoopModes);
    }

    void stop() override
    {
        browsing = false;
        ++runs;
    }

private:
    ICDeviceBrowserDelegate* listener = nullptr;
    unsigned mask = 0;
    bool browsing = false;
    unsigned runs = 0;
    std::vector<std::shared_ptr<ICDevice>> found;
};

class Framework : public ICFramework
{
public:
    std::shared_ptr<ICDeviceBrowser> makeDeviceBrowser() override
    {
        auto browser = std::make_shared<DeviceBrowser>();
        std::erase_if(liveBrowsers(), [](const auto& weak) { return weak.expired(); });
        liveBrowsers().push_back(browser);
        return browser;
    }
    std::map<std::string, std::string> errorTexts() const override { return icErrorTexts(); }
};

}  // namespace

void removeFromBrowsers(const std::shared_ptr<ICDevice>& device)
{
    // A copy: a delegate may make or drop browsers meanwhile.
    const std::vector<std::weak_ptr<DeviceBrowser>> browsers = liveBrowsers();
    for (const auto& weak : browsers) {
        if (const auto browser = weak.lock())
            browser->removed(device);
    }
}

}  // namespace platform

extern "C" __attribute__((visibility("default"))) platform::ICFramework* ICFrameworkEntry()
{
    static auto* framework = new platform::Framework;
    return framework;
}
