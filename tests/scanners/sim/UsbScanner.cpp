// A USB scanner on the simulated bus.

#include "UsbScanner.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace scannersim {

namespace {

// Used in the endpoint descriptors alone: in() and out() answer whole request blocks and never
// split them at this size.
constexpr std::uint16_t kMaxPacket = 512;
constexpr std::uint8_t kInterruptPacket = 8;
constexpr std::uint8_t kConfigurationValue = 1;

// Standard requests (USB 2.0, chapter 9).
constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kDeviceDescriptor = 0x01;
constexpr std::uint8_t kConfigurationDescriptor = 0x02;
constexpr std::uint8_t kStringDescriptor = 0x03;
constexpr std::uint8_t kQualifierDescriptor = 0x06;

// USB sends 16-bit fields low byte first, so 0x0200 is appended as 00 02.
void putLittle16(Bytes& to, std::uint16_t value)
{
    to.push_back(static_cast<std::uint8_t>(value & 0xFF));
    to.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Rebuilds the 8 bytes of the setup packet in wire order, for the log. Clearing the halt of
// endpoint 0x81, for instance, gives 02 01 00 00 81 00 00 00.
Bytes setupBytes(const UsbSetup& setup)
{
    Bytes bytes{setup.requestType, setup.request};
    putLittle16(bytes, setup.value);
    putLittle16(bytes, setup.index);
    putLittle16(bytes, setup.length);
    return bytes;
}

// Builds the configuration with its interface and endpoint descriptors behind it, as a host reads
// them in one request. The interface's endpoint count (3) has to match the rows of the loop below.
Bytes configurationDescriptor()
{
    Bytes interface = {9, 0x04, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0};
    Bytes endpoints;
    for (auto [address, attributes, size, interval] :
         {std::tuple<std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t>{kBulkIn, 0x02, kMaxPacket, 0},
          {kBulkOut, 0x02, kMaxPacket, 0},
          {kInterruptIn, 0x03, kInterruptPacket, 8}}) {
        endpoints.insert(endpoints.end(), {7, 0x05, address, attributes});
        putLittle16(endpoints, size);
        endpoints.push_back(interval);
    }
    // Summed before the header is written, since the header carries the length of the whole block:
    // 9 + 9 + 3 * 7 = 39 bytes.
    const auto total = static_cast<std::uint16_t>(9 + interface.size() + endpoints.size());
    Bytes config = {9, 0x02};
    putLittle16(config, total);
    config.insert(config.end(), {1, kConfigurationValue, 0, 0xC0, 1});  // self-powered, 2 mA
    config.insert(config.end(), interface.begin(), interface.end());
    config.insert(config.end(), endpoints.begin(), endpoints.end());
    return config;
}

}  // namespace

UsbScanner::UsbScanner(DeviceProfile profile, int port, PacketLog& log, std::recursive_mutex& lock)
    : identity(std::move(profile)), portNumber(port), log(log), lock(lock),
      commands(std::make_unique<ScsiTarget>(identity, lock)),
      framing(UsbFraming::make(identity, *commands, queues))
{
    installFamilyAnswers(*commands, identity);
}

// The lock is released before the join, because the waker needs it to see `closing` and leave its
// loop. For the same reason a thread that still holds the lock must not destroy the scanner: the
// join would never return.
UsbScanner::~UsbScanner()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        closing = true;
    }
    wakeChanged.notify_all();
    if (waker.joinable())
        waker.join();
}

// Called with the lock held. The thread is started at the first held transfer, so a device that
// never holds one has none. The notification makes a loop already waiting take up the new time
// instead of its old one.
void UsbScanner::wakeAt(std::chrono::steady_clock::time_point when)
{
    wakeDue = when;
    if (!waker.joinable())
        waker = std::thread([this] { wakeLoop(); });
    wakeChanged.notify_all();
}

// Holds the lock except while waiting. Each wake-up goes back to the conditions at the top, so a
// spurious or early one does no harm.
void UsbScanner::wakeLoop()
{
    std::unique_lock<std::recursive_mutex> guard(lock);
    while (!closing) {
        if (!wakeDue) {
            wakeChanged.wait(guard);
        } else if (std::chrono::steady_clock::now() < *wakeDue) {
            wakeChanged.wait_until(guard, *wakeDue);
        } else {
            // Cleared before the call, not after: the bus may ask in() again from within it, and
            // in() may set a new time, which a later reset would lose.
            wakeDue.reset();
            if (queued)
                queued();
        }
    }
}

// Bus in the top byte, port in the four bits below it: port 2 gives "1a200000". Only the port's
// low four bits count, so ports 1 and 17 would share a name.
std::string UsbScanner::name() const
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(kBus << 24 | (portNumber & 0x0F) << 20));
    return text;
}

// Faults are used up in order, one per answered transfer, behind those already there. Pass serves
// as a spacer: {Pass, Stall} lets one transfer through and halts the endpoint at the second.
void UsbScanner::inject(std::uint8_t endpoint, std::vector<Fault> more)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    faults[endpoint].insert(faults[endpoint].end(), more.begin(), more.end());
}

void UsbScanner::send(std::uint8_t endpoint, Bytes bytes, Delivery delivery)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    queues.push(endpoint, std::move(bytes), delivery);
    if (queued)
        queued();
}

// Answers the old framing queued are dropped, as they are in its format. The ScsiTarget stays, and
// with it the state of the command set. A reference taken from dialect() before this call is no
// longer valid.
void UsbScanner::speakCanonDr(Framing type)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    DeviceProfile speaking = identity;  // the Canon DR framings keep only their type of it
    speaking.framing = type;
    queues.clear();
    framing = UsbFraming::make(speaking, *commands, queues);
}

void UsbScanner::setClaimedElsewhere(bool claimed)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    claimedElsewhere = claimed;
}

void UsbScanner::onSubmit(std::function<void(std::uint8_t endpoint)> call)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    submitWatch = std::move(call);
}

void UsbScanner::submitted(std::uint8_t endpoint) const
{
    if (submitWatch)
        submitWatch(endpoint);
}

int UsbScanner::resets() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return resetCount;
}

// Looks without consuming; callers drop the fault once they know that this transfer uses it up. No
// entry counts as Pass.
Fault UsbScanner::nextFault(std::uint8_t endpoint) const
{
    auto found = faults.find(endpoint);
    return found == faults.end() || found->second.empty() ? Fault::Pass : found->second.front();
}

void UsbScanner::dropFault(std::uint8_t endpoint)
{
    auto found = faults.find(endpoint);
    if (found != faults.end() && !found->second.empty())
        found->second.pop_front();
}

// Serves both a fresh Stall and a transfer on an endpoint already halted. The latter returns
// before any fault is looked at, so injected faults keep until the halt is cleared.
TransferAnswer UsbScanner::stall(std::uint8_t endpoint, std::string_view kind)
{
    halted.insert(endpoint);
    log.add(kind, endpoint, {}, "stall");
    return {TransferAnswer::Done, EPIPE, {}};
}

TransferAnswer UsbScanner::in(std::uint8_t endpoint, std::size_t length, bool endsTransfer)
{
    if (halted.count(endpoint))
        return stall(endpoint, "in");
    // Comes before the faults, so a transfer that has to wait for the preparation uses none of
    // them up. The waker has the bus ask again when the time is over.
    if (std::chrono::steady_clock::now() < queues.heldUntil()) {
        wakeAt(queues.heldUntil());
        return {TransferAnswer::Waiting, 0, {}};
    }
    // An overrun waits for the transfer's last block; the blocks before it
    // are answered as usual, leaving the fault in place.
    const bool overrunLater = nextFault(endpoint) == Fault::Overrun && !endsTransfer;
    const Fault fault = overrunLater ? Fault::Pass : nextFault(endpoint);
    std::deque<InQueues::Queued>& queue = queues.of(endpoint);
    switch (fault) {
    case Fault::Stall:
        dropFault(endpoint);
        return stall(endpoint, "in");
    case Fault::Empty:
        dropFault(endpoint);
        log.add("in", endpoint, {});
        return {};
    // The queued answer is untouched and goes to the host's next transfer.
    case Fault::Silence:
        dropFault(endpoint);
        return {TransferAnswer::Never, 0, {}};
    // Both take the whole front answer off the queue and lose what is not delivered. With a
    // 600-byte answer and a length of 512, an overrun delivers 512 bytes with EOVERFLOW and 88 are
    // gone. With nothing queued the transfer still ends, without data.
    case Fault::Overrun:
    case Fault::Short: {
        dropFault(endpoint);
        Bytes sent;
        if (!queue.empty()) {
            sent = std::move(queue.front().bytes);
            queue.pop_front();
        }
        const bool overrun = fault == Fault::Overrun;
        sent.resize(std::min(sent.size(), overrun ? length : std::min(length, kShortTransfer)));
        log.add("in", endpoint, sent, overrun ? "overrun" : "short");
        return {TransferAnswer::Done, overrun ? EOVERFLOW : 0, std::move(sent)};
    }
    case Fault::Pass:
        break;
    }
    if (queue.empty()) {
        // This empty packet is an answer, so it uses up a Pass, unlike the plain wait below.
        if (endpoint == kBulkIn && !queues.empty(kInterruptIn)) {
            if (!overrunLater)
                dropFault(endpoint);
            log.add("in", endpoint, {});
            return {};
        }
        return {TransferAnswer::Waiting, 0, {}};  // the Pass stays for the answer to come
    }
    // In an earlier block of a transfer due to overrun, the front entry is the Overrun itself;
    // dropping it here would keep it from reaching the last block.
    if (!overrunLater)
        dropFault(endpoint);
    InQueues::Queued& next = queue.front();
    if (next.delivery == Delivery::Late) {
        // Nothing until the host gives up on this transfer; its next one
        // gets the answer.
        next.delivery = Delivery::Whole;
        return {TransferAnswer::Never, 0, {}};
    }
    // The same effect as Fault::Short, but asked for by the answer itself: the bytes beyond the
    // cut go with the popped entry.
    if (next.delivery == Delivery::Cut) {
        Bytes sent(next.bytes.begin(),
                   next.bytes.begin() + static_cast<std::ptrdiff_t>(std::min({length, kShortTransfer, next.bytes.size()})));
        queue.pop_front();
        log.add("in", endpoint, sent, "cut");
        return {TransferAnswer::Done, 0, std::move(sent)};
    }
    // An answer longer than the block stays queued with its rest: 1000 bytes read in blocks of 512
    // come as 512 and 488. One block never joins two answers, and an empty answer goes out as an
    // empty packet.
    Bytes& front = next.bytes;
    const std::size_t count = std::min(length, front.size());
    Bytes sent(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(count));
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(count));
    if (front.empty())
        queue.pop_front();
    log.add("in", endpoint, sent);
    return {TransferAnswer::Done, 0, std::move(sent)};
}

TransferAnswer UsbScanner::out(std::uint8_t endpoint, const Bytes& bytes)
{
    if (halted.count(endpoint))
        return stall(endpoint, "out");
    switch (nextFault(endpoint)) {
    case Fault::Stall:
        dropFault(endpoint);
        return stall(endpoint, "out");
    case Fault::Silence:
        dropFault(endpoint);
        return {TransferAnswer::Never, 0, {}};
    // Overrun, Empty and Short change nothing on an OUT transfer, but are used up by it like a
    // Pass.
    default:
        dropFault(endpoint);
        break;
    }
    log.add("out", endpoint, bytes);
    if (endpoint == kBulkOut)
        framing->bulkOut(bytes);
    // Asked after the framing has handled the bytes, so that an overrun it wants strikes a bulk
    // read that follows. It queues behind faults already injected.
    if (queues.takeOverrun(kBulkIn))
        faults[kBulkIn].push_back(Fault::Overrun);
    return {};
}

// Bit 7 of the request type is the direction, bits 5 and 6 the kind: 0x00 standard, 0x40 vendor.
// What no branch accepts, including a standard request towards the device, is refused with EPIPE.
// Such a refusal halts nothing, so the next control request is answered normally.
TransferAnswer UsbScanner::control(const UsbSetup& setup, const Bytes& dataOut)
{
    Bytes logged = setupBytes(setup);
    const bool toHost = setup.requestType & 0x80;
    const std::uint8_t kind = setup.requestType & 0x60;
    TransferAnswer answer;
    if (kind == 0x00 && toHost) {
        answer = standardRequest(setup);
    } else if (kind == 0x40 && !toHost && framing->vendorRequest(setup.request, dataOut)) {
        logged.insert(logged.end(), dataOut.begin(), dataOut.end());
        log.add("ctrl", 0, logged);
        return {};
    } else if (kind == 0x40 && toHost) {
        std::optional<Bytes> data = framing->vendorRequestIn(setup.request, setup.length);
        answer = data ? TransferAnswer{TransferAnswer::Done, 0, std::move(*data)} : TransferAnswer{TransferAnswer::Done, EPIPE, {}};
    } else {
        answer = {TransferAnswer::Done, EPIPE, {}};
    }
    if (answer.error) {
        log.add("ctrl", 0, logged, "stall");
        return answer;
    }
    // A host may ask for less than there is, such as the first 9 bytes of the configuration to
    // learn its total length of 39.
    if (answer.data.size() > setup.length)
        answer.data.resize(setup.length);
    logged.insert(logged.end(), answer.data.begin(), answer.data.end());
    log.add("ctrl", 0, logged);
    return answer;
}

TransferAnswer UsbScanner::standardRequest(const UsbSetup& setup)
{
    switch (setup.request) {
    case kGetStatus: return {TransferAnswer::Done, 0, {0x01, 0x00}};  // self-powered
    case kGetConfiguration: return {TransferAnswer::Done, 0, {kConfigurationValue}};
    case kGetDescriptor:
        // The high byte is the descriptor type, the low byte its index: 0x0302 asks for string 2.
        // Unknown types and strings fall through to the EPIPE at the end.
        switch (setup.value >> 8) {
        case kDeviceDescriptor: return {TransferAnswer::Done, 0, deviceDescriptor()};
        case kConfigurationDescriptor: return {TransferAnswer::Done, 0, configurationDescriptor()};
        case kStringDescriptor: {
            Bytes text = stringDescriptor(setup.value & 0xFF);
            if (!text.empty())
                return {TransferAnswer::Done, 0, std::move(text)};
            break;
        }
        case kQualifierDescriptor: return {TransferAnswer::Done, 0, {10, 0x06, 0x00, 0x02, 0, 0, 0, 64, 1, 0}};
        default: break;
        }
        break;
    default: break;
    }
    return {TransferAnswer::Done, EPIPE, {}};
}

// Indexes 1 and 2 are the ones deviceDescriptor() names for manufacturer and product. An empty
// result means there is no such string.
Bytes UsbScanner::stringDescriptor(std::uint8_t index) const
{
    if (index == 0)
        return {4, 0x03, 0x09, 0x04};  // US English
    const std::string* text = index == 1 ? &identity.scsiVendor : index == 2 ? &identity.scsiProduct : nullptr;
    if (!text)
        return {};
    // Two header bytes and two for each character, as the text goes out in UTF-16: six characters
    // make 14 bytes.
    Bytes descriptor = {static_cast<std::uint8_t>(2 + 2 * text->size()), 0x03};
    for (char c : *text)
        putLittle16(descriptor, static_cast<std::uint8_t>(c));
    return descriptor;
}

int UsbScanner::clearHalt(std::uint8_t endpoint)
{
    // Queued answers and pending faults stay, so the next transfer goes on with them. Clearing an
    // endpoint that is not halted succeeds too.
    halted.erase(endpoint);
    // On the wire: CLEAR_FEATURE(ENDPOINT_HALT) to the endpoint.
    log.add("ctrl", 0, setupBytes({0x02, 0x01, 0, endpoint, 0}));
    return 0;
}

int UsbScanner::claim(unsigned interface) const
{
    if (interface != 0)
        return ENOENT;
    return claimedElsewhere ? EBUSY : 0;
}

// Injected faults, the chosen framing and the claim by another client outlive a reset; only halts
// and queued answers go.
void UsbScanner::reset()
{
    ++resetCount;
    halted.clear();
    queues.clear();
}

Bytes UsbScanner::deviceDescriptor() const
{
    // The fields appended below have to add up to the 18 bytes announced here.
    Bytes descriptor = {18, 0x01};
    putLittle16(descriptor, 0x0200);  // USB 2.0
    descriptor.insert(descriptor.end(), {0, 0, 0, 64});
    putLittle16(descriptor, identity.usbVendor);
    putLittle16(descriptor, identity.usbProduct);
    putLittle16(descriptor, 0x0100);
    descriptor.insert(descriptor.end(), {1, 2, 0, 1});  // manufacturer, product, no serial, one configuration
    return descriptor;
}

Bytes UsbScanner::descriptors() const
{
    Bytes all = deviceDescriptor();
    Bytes config = configurationDescriptor();
    all.insert(all.end(), config.begin(), config.end());
    return all;
}

}  // namespace scannersim
