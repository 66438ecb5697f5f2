// The simulated bus: device records in umockdev's test bed, and the usbdevfs
// and SCSI generic ioctls of their nodes answered by the scanner model.
//
// usbdevfs: a submitted request block (URB) is answered at once when the
// device has its answer, else it waits; a waiting IN request is asked again
// whenever the device has taken an OUT or control transfer, and a silenced one
// only ends when the host discards it. An endpoint serves its blocks in
// order: a block waits while an older one of its endpoint does. Finished
// requests are reaped in order.
// A bulk transfer longer than one request block goes out as several, each
// after the first flagged a continuation and all but the last "short not
// OK". A device answer shorter than its block ends the transfer there, as on
// a kernel: the block ends with -EREMOTEIO, the continuation blocks still
// waiting end unanswered (-ECONNRESET), and continuation blocks submitted
// after it are refused (EREMOTEIO) until a block starts a new transfer on
// the endpoint. So the device's next answer (a status block, the next
// command's data) waits for the host's next transfer, never runs into the
// rest of this one. Any other error of a block ends its transfer the same way.
// The client's memory arrives as pointers to resolve (umockdev copies it in
// and back); a reaped request goes back by setting the reaper's pointer to it.
//
// A device pulled out (SimulatedBus::unplug) or whose model leaves the bus
// (ScsiReply::unplugged) fails its node as the kernel fails a device's that
// went while a client held it open: the requests in flight end as the
// kernel ends them then (a USB request block with -ESHUTDOWN, reaped as
// usual; a waiting SG_IO with ENODEV), and every later request fails with
// ENODEV, except that request blocks that ended can still be reaped. Only
// SimulatedBus::unplug takes the node off the bus; umockdev goes on calling
// its handler for the clients that still have it open, so the node is kept
// until the last of them has closed it.

#include "SimulatedBus.hpp"

#include "ScanEngine.hpp"

#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <linux/usbdevice_fs.h>
#include <scsi/sg.h>
#include <set>
#include <stdexcept>
#include <sys/ioctl.h>
#include <vector>

namespace scannersim {

namespace {

constexpr unsigned kUsbMajor = 189;
constexpr unsigned kSgMajor = 21;
constexpr int kSgVersion = 30536;  // what a 3.5.36 driver reports
constexpr int kSgReservedSize = 32768;
constexpr unsigned char kDriverSense = 0x08;
constexpr unsigned short kHostError = 0x07;  // DID_ERROR
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr int kHighSpeed = 3;  // enum usb_device_speed

std::string usbSysPath(int port)
{
    return "/sys/devices/pci0000:00/0000:00:14.0/usb26/26-" + std::to_string(port);
}

// The SCSI target of the scanner on node sgINDEX. A node name is never
// used twice in a process, so the nodes of scanners plugged again and again
// count on past 255: their targets start over, which is safe while fewer
// than kScsiTargets are plugged at once.
constexpr int kScsiTargets = 250;
int scsiTarget(int index)
{
    return 3 + index % kScsiTargets;
}

std::string scsiDevicePath(int index)
{
    const std::string target = std::to_string(scsiTarget(index));
    return "/sys/devices/pci0000:00/0000:00:1f.2/host0/target0:0:" + target + "/0:0:" + target + ":0";
}

// A resolved piece of the client's memory, released when it goes.
struct Resolved {
    UMockdevIoctlData* data = nullptr;

    Resolved() = default;
    explicit Resolved(UMockdevIoctlData* data) : data(data) {}
    Resolved(Resolved&& other) noexcept : data(other.data) { other.data = nullptr; }
    Resolved& operator=(Resolved&& other) noexcept
    {
        std::swap(data, other.data);
        return *this;
    }
    ~Resolved()
    {
        if (data)
            g_object_unref(data);
    }
    explicit operator bool() const { return data != nullptr; }
    std::uint8_t* bytes() const { return data->data; }
};

Resolved resolve(UMockdevIoctlData* from, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(from, offset, length, &error);
    if (error)
        g_error_free(error);
    return Resolved(data);
}

template <class T>
Resolved resolveArgument(UMockdevIoctlClient* client)
{
    return resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(T));
}

void complete(UMockdevIoctlClient* client, long result, int error = 0)
{
    umockdev_ioctl_client_complete(client, result, error);
}

// One submitted request block and its buffer.
struct Urb {
    Resolved block;
    Resolved buffer;
    bool silenced = false;

    usbdevfs_urb& fields() const { return *reinterpret_cast<usbdevfs_urb*>(block.bytes()); }
};

struct Client {
    std::deque<Urb> waiting;
    std::deque<Urb> done;
    // Bulk endpoints whose transfer ended early: they refuse continuation
    // blocks until a block starts a new transfer.
    std::set<unsigned char> ended;
};

bool isBulk(const usbdevfs_urb& fields)
{
    return fields.type == USBDEVFS_URB_TYPE_BULK;
}

bool continues(const usbdevfs_urb& fields)
{
    return isBulk(fields) && (fields.flags & USBDEVFS_URB_BULK_CONTINUATION);
}

void reportUnknown(const char* node, unsigned long request)
{
    static std::mutex lock;
    static std::set<unsigned long> told;
    std::lock_guard<std::mutex> guard(lock);
    if (told.insert(request).second)
        std::fprintf(stderr, "simulated bus: %s: ioctl 0x%lx not simulated\n", node, request);
}

}  // namespace

struct SimulatedBus::Node {
    // Set before the handler is attached and read first on the handler's
    // thread, which umockdev reaches through GLib's own locks: atomic, so the
    // handover does not rest on locks the thread checker cannot see.
    std::atomic<SimulatedBus*> bus{nullptr};
    std::string syspath;
    std::string devnode;
    std::unique_ptr<UsbScanner> usb;
    std::unique_ptr<ScsiScanner> scsi;
    UMockdevIoctlBase* handler = nullptr;
    std::map<UMockdevIoctlClient*, Client> clients;
    std::vector<UMockdevIoctlClient*> silent;  // SG_IO requests left unanswered, each referenced
    std::map<UMockdevIoctlClient*, std::deque<Bytes>> answered;  // sg headers written, answered, not yet read
    bool gone = false;  // the device left the bus; its node fails every request
    // The clients that opened the node, each referenced. umockdev goes on
    // calling the handler for those still connected after the node is
    // unplugged, so the node must outlive them.
    std::vector<UMockdevIoctlClient*> opened;

    ~Node()
    {
        clients.clear();
        answered.clear();
        for (UMockdevIoctlClient* client : silent)
            g_object_unref(client);
        for (UMockdevIoctlClient* client : opened)
            g_object_unref(client);
        if (handler)
            g_object_unref(handler);
    }
    // Lock held.
    bool heldOpen() const
    {
        return std::any_of(opened.begin(), opened.end(), umockdev_ioctl_client_get_connected);
    }
    // Lock held: forgets the clients that have closed the node.
    void forgetClosed()
    {
        std::erase_if(opened, [](UMockdevIoctlClient* client) {
            if (umockdev_ioctl_client_get_connected(client))
                return false;
            g_object_unref(client);
            return true;
        });
    }
};

struct SimulatedBus::TestBed {
    UMockdevTestbed* bed = nullptr;
};

namespace {

void finish(Urb& urb, const TransferAnswer& answer)
{
    usbdevfs_urb& fields = urb.fields();
    std::size_t offset = 0;
    if (fields.type == USBDEVFS_URB_TYPE_CONTROL)
        offset = 8;  // the data stage follows the setup packet
    const bool toHost = fields.type == USBDEVFS_URB_TYPE_CONTROL ? (urb.buffer && (urb.buffer.bytes()[0] & 0x80))
                                                                 : (fields.endpoint & 0x80);
    if (toHost) {
        const std::size_t room = fields.buffer_length > static_cast<int>(offset) ? fields.buffer_length - offset : 0;
        const std::size_t count = std::min(room, answer.data.size());
        if (count)
            std::memcpy(urb.buffer.bytes() + offset, answer.data.data(), count);
        fields.actual_length = static_cast<int>(count);
        // A block that may not end short but did: the host controller
        // reports it, and the transfer ends here.
        if (!answer.error && isBulk(fields) && (fields.flags & USBDEVFS_URB_SHORT_NOT_OK) &&
            count < static_cast<std::size_t>(fields.buffer_length)) {
            fields.status = -EREMOTEIO;
            return;
        }
    } else {
        fields.actual_length = answer.error ? 0 : static_cast<int>(fields.buffer_length - offset);
    }
    fields.status = -answer.error;
}

TransferAnswer transfer(UsbScanner& scanner, const Urb& urb)
{
    const usbdevfs_urb& fields = urb.fields();
    const std::uint8_t* data = urb.buffer ? urb.buffer.bytes() : nullptr;
    const auto length = static_cast<std::size_t>(fields.buffer_length);
    if (fields.type == USBDEVFS_URB_TYPE_CONTROL) {
        if (length < 8)
            return {TransferAnswer::Done, EINVAL, {}};
        UsbSetup setup;
        setup.requestType = data[0];
        setup.request = data[1];
        setup.value = static_cast<std::uint16_t>(data[2] | data[3] << 8);
        setup.index = static_cast<std::uint16_t>(data[4] | data[5] << 8);
        setup.length = static_cast<std::uint16_t>(data[6] | data[7] << 8);
        Bytes out;
        if (!(setup.requestType & 0x80))
            out.assign(data + 8, data + std::min<std::size_t>(length, 8 + setup.length));
        return scanner.control(setup, out);
    }
    // libusb splits a long bulk read into request blocks of 16 KiB, all but
    // the last flagged "short not OK": the device's data run on from one to
    // the next, and only the last can overflow.
    if (fields.endpoint & 0x80)
        return scanner.in(fields.endpoint, length, !(fields.flags & USBDEVFS_URB_SHORT_NOT_OK));
    return scanner.out(fields.endpoint, data ? Bytes(data, data + length) : Bytes{});
}

// A bulk block of `urbs` ended with an error (a short answer included):
// the waiting blocks that continue its transfer end unanswered, in order,
// and the endpoint refuses more of them. A waiting block that starts a new
// transfer ends the search: that transfer goes on.
void endTransfer(Client& urbs, unsigned char endpoint)
{
    urbs.ended.insert(endpoint);
    for (auto urb = urbs.waiting.begin(); urb != urbs.waiting.end();) {
        usbdevfs_urb& fields = urb->fields();
        if (fields.endpoint != endpoint || !isBulk(fields)) {
            ++urb;
            continue;
        }
        if (!continues(fields)) {
            urbs.ended.erase(endpoint);
            return;
        }
        fields.status = -ECONNRESET;
        fields.actual_length = 0;
        urbs.done.push_back(std::move(*urb));
        urb = urbs.waiting.erase(urb);
    }
}

// Moves a finished block to the reaped list, ending its transfer when the
// block failed.
void done(Client& urbs, Urb&& urb)
{
    const usbdevfs_urb& fields = urb.fields();
    const bool endsEarly = isBulk(fields) && fields.status < 0;
    const unsigned char endpoint = fields.endpoint;
    urbs.done.push_back(std::move(urb));
    if (endsEarly)
        endTransfer(urbs, endpoint);
}

// Whether a request block of `urbs` waits on `endpoint`: a later block
// there waits behind it, as an endpoint's blocks are served in order.
bool waitsOn(const Client& urbs, unsigned char endpoint)
{
    return std::any_of(urbs.waiting.begin(), urbs.waiting.end(),
                       [endpoint](const Urb& urb) { return urb.fields().endpoint == endpoint; });
}

// Asks the device again for the oldest waiting request of each endpoint;
// one the device leaves silent holds up its endpoint until it is discarded.
void retryWaiting(SimulatedBus::Node& node)
{
    for (auto& [client, urbs] : node.clients) {
        for (bool answered = true; answered;) {
            answered = false;
            std::set<unsigned char> asked;
            for (auto urb = urbs.waiting.begin(); urb != urbs.waiting.end(); ++urb) {
                if (!asked.insert(urb->fields().endpoint).second || urb->silenced)
                    continue;
                TransferAnswer answer = transfer(*node.usb, *urb);
                if (answer.kind != TransferAnswer::Done)
                    continue;
                finish(*urb, answer);
                Urb finished = std::move(*urb);
                urbs.waiting.erase(urb);
                // Ending its transfer may take other waiting blocks: look again.
                done(urbs, std::move(finished));
                answered = true;
                break;
            }
        }
    }
}

void submit(SimulatedBus::Node& node, UMockdevIoctlClient* client)
{
    Urb urb;
    urb.block = resolveArgument<usbdevfs_urb>(client);
    if (!urb.block)
        return complete(client, -1, EFAULT);
    const usbdevfs_urb& fields = urb.fields();
    if (fields.buffer_length > 0) {
        urb.buffer = resolve(urb.block.data, offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(fields.buffer_length));
        if (!urb.buffer)
            return complete(client, -1, EFAULT);
    }
    node.usb->submitted(fields.endpoint);
    Client& urbs = node.clients[client];
    if (isBulk(fields)) {
        if (!continues(fields))
            urbs.ended.erase(fields.endpoint);
        else if (urbs.ended.count(fields.endpoint))
            return complete(client, -1, EREMOTEIO);  // its transfer has ended
    }
    TransferAnswer answer =
        waitsOn(urbs, fields.endpoint) ? TransferAnswer{TransferAnswer::Waiting, 0, {}} : transfer(*node.usb, urb);
    if (answer.kind == TransferAnswer::Done) {
        finish(urb, answer);
        const bool fromHost = !(fields.endpoint & 0x80) || fields.type == USBDEVFS_URB_TYPE_CONTROL;
        done(urbs, std::move(urb));
        if (fromHost)
            retryWaiting(node);
    } else {
        urb.silenced = answer.kind == TransferAnswer::Never;
        urbs.waiting.push_back(std::move(urb));
    }
    complete(client, 0);
}

void reap(SimulatedBus::Node& node, UMockdevIoctlClient* client)
{
    Client& urbs = node.clients[client];
    if (urbs.done.empty())
        return complete(client, -1, node.gone ? ENODEV : EAGAIN);
    Resolved pointer = resolveArgument<void*>(client);
    if (!pointer)
        return complete(client, -1, EFAULT);
    umockdev_ioctl_data_set_ptr(pointer.data, 0, urbs.done.front().block.data);
    urbs.done.pop_front();
    complete(client, 0);
}

void discard(SimulatedBus::Node& node, UMockdevIoctlClient* client)
{
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    std::memcpy(&address, argument->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(argument->data_len)));
    Client& urbs = node.clients[client];
    for (auto urb = urbs.waiting.begin(); urb != urbs.waiting.end(); ++urb) {
        if (urb->block.data->client_addr != address)
            continue;
        usbdevfs_urb& fields = urb->fields();
        fields.status = -ENOENT;
        fields.actual_length = 0;
        node.bus.load()->log().add(fields.endpoint & 0x80 ? "in" : "out", fields.endpoint, {}, "discarded");
        urbs.done.push_back(std::move(*urb));
        urbs.waiting.erase(urb);
        return complete(client, 0);
    }
    complete(client, -1, EINVAL);
}

// An unsigned int argument, or -1 when it cannot be read.
long unsignedArgument(UMockdevIoctlClient* client)
{
    Resolved value = resolveArgument<unsigned int>(client);
    if (!value)
        return -1;
    unsigned int number = 0;
    std::memcpy(&number, value.bytes(), sizeof number);
    return number;
}

template <class T>
void answerWith(UMockdevIoctlClient* client, const T& value)
{
    Resolved target = resolveArgument<T>(client);
    if (!target)
        return complete(client, -1, EFAULT);
    std::memcpy(target.bytes(), &value, sizeof value);
    complete(client, 0);
}

void usbIoctl(SimulatedBus::Node& node, UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UsbScanner& scanner = *node.usb;
    if (node.gone) {
        // What ended before the device went can still be reaped.
        if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY)
            return reap(node, client);
        return complete(client, -1, ENODEV);
    }
    switch (request) {
    case USBDEVFS_SUBMITURB: return submit(node, client);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: return reap(node, client);
    case USBDEVFS_DISCARDURB: return discard(node, client);
    case USBDEVFS_GET_CAPABILITIES: return answerWith(client, kCapabilities);
    case USBDEVFS_CLAIMINTERFACE: {
        const long interface = unsignedArgument(client);
        const int error = interface < 0 ? EFAULT : scanner.claim(static_cast<unsigned>(interface));
        return complete(client, error ? -1 : 0, error);
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        Resolved claim = resolveArgument<usbdevfs_disconnect_claim>(client);
        if (!claim)
            return complete(client, -1, EFAULT);
        const int error = scanner.claim(reinterpret_cast<usbdevfs_disconnect_claim*>(claim.bytes())->interface);
        return complete(client, error ? -1 : 0, error);
    }
    case USBDEVFS_CLEAR_HALT: {
        const long endpoint = unsignedArgument(client);
        if (endpoint < 0)
            return complete(client, -1, EFAULT);
        scanner.clearHalt(static_cast<std::uint8_t>(endpoint));
        return complete(client, 0);
    }
    case USBDEVFS_RESET:
        scanner.reset();
        return complete(client, 0);
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE: return complete(client, 0);
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL: return complete(client, -1, ENODATA);  // no kernel driver holds it
    case USBDEVFS_GET_SPEED: return complete(client, kHighSpeed);
    case USBDEVFS_CONNECTINFO: {
        usbdevfs_connectinfo info{};
        info.devnum = static_cast<unsigned>(scanner.port() + 1);
        return answerWith(client, info);
    }
    default:
        reportUnknown(node.devnode.c_str(), request);
        return complete(client, -1, ENOTTY);
    }
}

// Runs the request whose sg_io_hdr is the client's memory `header`: the
// data and sense go to the client's buffers, the header gets the outcome.
// False (nothing answered) when the device stays silent; `error` is set when
// the request cannot be read.
bool runSgRequest(SimulatedBus::Node& node, UMockdevIoctlData* header, int& error)
{
    auto& io = *reinterpret_cast<sg_io_hdr_t*>(header->data);
    error = 0;
    if (io.interface_id != 'S' || io.cmd_len == 0 || io.iovec_count != 0) {
        error = EINVAL;
        return true;
    }
    Resolved command = resolve(header, offsetof(sg_io_hdr_t, cmdp), io.cmd_len);
    Resolved data;
    if (io.dxfer_len > 0 && io.dxfer_direction != SG_DXFER_NONE)
        data = resolve(header, offsetof(sg_io_hdr_t, dxferp), io.dxfer_len);
    Resolved sense;
    if (io.mx_sb_len > 0)
        sense = resolve(header, offsetof(sg_io_hdr_t, sbp), io.mx_sb_len);
    if (!command || (io.dxfer_len > 0 && io.dxfer_direction != SG_DXFER_NONE && !data)) {
        error = EFAULT;
        return true;
    }

    const Bytes cdb(command.bytes(), command.bytes() + io.cmd_len);
    PacketLog& log = node.bus.load()->log();
    if (node.scsi->takeSilence()) {
        log.add("sg", 0, cdb, "silent");
        return false;
    }
    Bytes dataOut;
    if (io.dxfer_direction == SG_DXFER_TO_DEV && data)
        dataOut.assign(data.bytes(), data.bytes() + io.dxfer_len);
    log.add("sg", 0, cdb);
    if (!dataOut.empty())
        log.add("out", 0, dataOut);
    const ScsiReply reply = node.scsi->target().execute(cdb, dataOut);
    if (reply.unplugged) {
        error = ENODEV;
        return true;
    }
    if (reply.silent)
        return false;

    std::size_t delivered = 0;
    if ((io.dxfer_direction == SG_DXFER_FROM_DEV || io.dxfer_direction == SG_DXFER_TO_FROM_DEV) && data) {
        delivered = std::min<std::size_t>(io.dxfer_len, reply.data.size());
        if (delivered)
            std::memcpy(data.bytes(), reply.data.data(), delivered);
        log.add("in", 0, Bytes(reply.data.begin(), reply.data.begin() + static_cast<std::ptrdiff_t>(delivered)));
    }
    const std::size_t counted = reply.overlong ? reply.data.size() : delivered;
    io.resid = io.dxfer_direction == SG_DXFER_TO_DEV ? 0 : static_cast<int>(io.dxfer_len) - static_cast<int>(counted);
    io.status = reply.status;
    io.masked_status = static_cast<unsigned char>(reply.status >> 1);
    io.msg_status = 0;
    io.host_status = reply.overrun ? kHostError : 0;
    io.driver_status = 0;
    io.sb_len_wr = 0;
    if (reply.status == kCheckCondition && sense) {
        io.sb_len_wr = static_cast<unsigned char>(std::min<std::size_t>(io.mx_sb_len, reply.sense.size()));
        if (io.sb_len_wr)
            std::memcpy(sense.bytes(), reply.sense.data(), io.sb_len_wr);
        io.driver_status = kDriverSense;
    }
    io.info = reply.status == kGood ? 0 : SG_INFO_CHECK;
    io.duration = 1;
    return true;
}

// SG_IO: answered at once, or, when silent, never (the client waits).
void sgIo(SimulatedBus::Node& node, UMockdevIoctlClient* client)
{
    Resolved header = resolveArgument<sg_io_hdr_t>(client);
    if (!header)
        return complete(client, -1, EFAULT);
    int error = 0;
    if (!runSgRequest(node, header.data, error)) {
        node.silent.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
        return;
    }
    complete(client, error ? -1 : 0, error);
}

// The generic driver's asynchronous interface: a write of an sg_io_hdr
// queues the request, a read takes the header of an answered one (EAGAIN
// while none is; a silenced request is never answered).
void sgWrite(SimulatedBus::Node& node, UMockdevIoctlClient* client)
{
    UMockdevIoctlData* header = umockdev_ioctl_client_get_arg(client);
    if (static_cast<std::size_t>(header->data_len) < sizeof(sg_io_hdr_t))
        return complete(client, -1, EINVAL);
    // The header as the client wrote it: resolving its pointers makes them
    // ours, and the one read back carries the client's.
    sg_io_hdr_t written;
    std::memcpy(&written, header->data, sizeof written);
    int error = 0;
    if (runSgRequest(node, header, error)) {
        if (error)
            return complete(client, -1, error);
        sg_io_hdr_t answer;
        std::memcpy(&answer, header->data, sizeof answer);
        answer.cmdp = written.cmdp;
        answer.dxferp = written.dxferp;
        answer.sbp = written.sbp;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&answer);
        node.answered[client].emplace_back(bytes, bytes + sizeof answer);
    }
    complete(client, static_cast<long>(sizeof(sg_io_hdr_t)));
}

void sgRead(SimulatedBus::Node& node, UMockdevIoctlClient* client)
{
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    auto queue = node.answered.find(client);
    if (queue == node.answered.end() || queue->second.empty())
        return complete(client, -1, EAGAIN);
    if (static_cast<std::size_t>(buffer->data_len) < sizeof(sg_io_hdr_t))
        return complete(client, -1, EINVAL);
    std::memcpy(buffer->data, queue->second.front().data(), sizeof(sg_io_hdr_t));
    queue->second.pop_front();
    complete(client, static_cast<long>(sizeof(sg_io_hdr_t)));
}

void sgIoctl(SimulatedBus::Node& node, UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (node.gone)
        return complete(client, -1, ENODEV);
    switch (request) {
    case SG_IO: return sgIo(node, client);
    case SG_GET_VERSION_NUM: return answerWith(client, kSgVersion);
    case SG_GET_RESERVED_SIZE: return answerWith(client, kSgReservedSize);
    case SG_EMULATED_HOST: return answerWith(client, 0);
    case SG_GET_TIMEOUT: return complete(client, 60000);
    case SG_SET_TIMEOUT:
    case SG_SET_RESERVED_SIZE:
    case SG_SET_COMMAND_Q:
    case SG_SET_FORCE_PACK_ID: return complete(client, 0);
    case SG_GET_SCSI_ID: {
        struct sg_scsi_id id {};
        id.scsi_id = scsiTarget(node.scsi->index());
        id.scsi_type = node.scsi->profile().peripheralType;
        id.h_cmd_per_lun = 1;
        id.d_queue_depth = 1;
        return answerWith(client, id);
    }
    default:
        reportUnknown(node.devnode.c_str(), request);
        return complete(client, -1, ENOTTY);
    }
}

// Forgets the unanswered requests of `client`, or all of them (null).
void dropSilent(SimulatedBus::Node& node, UMockdevIoctlClient* client)
{
    for (auto at = node.silent.begin(); at != node.silent.end();) {
        if (client && *at != client) {
            ++at;
            continue;
        }
        g_object_unref(*at);
        at = node.silent.erase(at);
    }
}

// The device left the bus: what was in flight ends as the kernel ends it
// when a device goes, and the node fails all that comes after.
void goOffTheBus(SimulatedBus::Node& node)
{
    node.gone = true;
    for (auto& [client, urbs] : node.clients) {
        for (Urb& urb : urbs.waiting) {
            urb.fields().status = -ESHUTDOWN;
            urb.fields().actual_length = 0;
            urbs.done.push_back(std::move(urb));
        }
        urbs.waiting.clear();
    }
    for (UMockdevIoctlClient* waiting : node.silent)
        complete(waiting, -1, ENODEV);
    dropSilent(node, nullptr);
    node.answered.clear();
}

// Takes the node off the bus once the model says its device left.
void followTheModel(SimulatedBus::Node& node)
{
    if (node.gone)
        return;
    ScsiTarget& target = node.usb ? node.usb->target() : node.scsi->target();
    if (!target.unplugged())
        return;
    node.bus.load()->log().add(node.usb ? "usb" : "sg", 0, {}, "unplugged");
    goOffTheBus(node);
}

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto& node = *static_cast<SimulatedBus::Node*>(user);
    std::lock_guard<std::recursive_mutex> guard(node.bus.load()->lock());
    if (node.usb)
        usbIoctl(node, client);
    else
        sgIoctl(node, client);
    followTheModel(node);
    return TRUE;
}

// A write or read of a node: the SCSI nodes' alone are served.
template <void (*serve)(SimulatedBus::Node&, UMockdevIoctlClient*)>
gboolean onTransfer(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto& node = *static_cast<SimulatedBus::Node*>(user);
    std::lock_guard<std::recursive_mutex> guard(node.bus.load()->lock());
    if (!node.scsi)
        return FALSE;
    if (node.gone) {
        complete(client, -1, ENODEV);
        return TRUE;
    }
    serve(node, client);
    followTheModel(node);
    return TRUE;
}

void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto& node = *static_cast<SimulatedBus::Node*>(user);
    std::lock_guard<std::recursive_mutex> guard(node.bus.load()->lock());
    node.forgetClosed();
    node.opened.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
}

void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto& node = *static_cast<SimulatedBus::Node*>(user);
    std::lock_guard<std::recursive_mutex> guard(node.bus.load()->lock());
    node.clients.erase(client);
    node.answered.erase(client);
    dropSilent(node, client);
}

void addRecord(UMockdevTestbed* bed, const std::string& record)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed, record.c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        throw std::runtime_error("simulated bus: cannot add a device: " + message);
    }
}

std::string twoDigits(int value, int width)
{
    char text[8];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

}  // namespace

ScsiScanner::ScsiScanner(DeviceProfile profile, int index, std::recursive_mutex& lock)
    : identity(std::move(profile)), number(index), commands(identity, lock), lock(lock)
{
    installFamilyAnswers(commands, identity);
}

void ScsiScanner::silence(int count)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    silenced += count;
}

bool ScsiScanner::takeSilence()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (silenced <= 0)
        return false;
    --silenced;
    return true;
}

std::string ScsiScanner::name() const
{
    char text[16];
    std::snprintf(text, sizeof text, "<0000%02x00>", scsiTarget(number));
    return text;
}

std::string ScsiScanner::node() const
{
    return "/dev/sg" + std::to_string(number);
}

SimulatedBus& SimulatedBus::shared()
{
    static SimulatedBus* const bus = new SimulatedBus();
    return *bus;
}

SimulatedBus::SimulatedBus() : bed(std::make_unique<TestBed>())
{
    bed->bed = umockdev_testbed_new();
}

SimulatedBus::~SimulatedBus()
{
    while (!nodes.empty())
        remove(nodes.begin()->first);
    g_object_unref(bed->bed);
}

void SimulatedBus::attach(Node& node)
{
    node.bus = this;
    node.handler = umockdev_ioctl_base_new();
    g_signal_connect(node.handler, "handle-ioctl", G_CALLBACK(onIoctl), &node);
    g_signal_connect(node.handler, "handle-write", G_CALLBACK(onTransfer<sgWrite>), &node);
    g_signal_connect(node.handler, "handle-read", G_CALLBACK(onTransfer<sgRead>), &node);
    g_signal_connect(node.handler, "client-connected", G_CALLBACK(onConnected), &node);
    g_signal_connect(node.handler, "client-vanished", G_CALLBACK(onVanished), &node);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(bed->bed, node.devnode.c_str(), node.handler, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        throw std::runtime_error("simulated bus: cannot serve " + node.devnode + ": " + message);
    }
}

UsbScanner& SimulatedBus::plugUsb(const DeviceProfile& profile, int port)
{
    std::lock_guard<std::recursive_mutex> hold(guard);
    if (port < 1 || port > 15)
        throw std::invalid_argument("simulated bus: USB ports are 1 to 15");
    const std::string syspath = usbSysPath(port);
    if (nodes.count(syspath))
        throw std::invalid_argument("simulated bus: port " + std::to_string(port) + " is taken");
    auto node = std::make_unique<Node>();
    node->syspath = syspath;
    node->usb = std::make_unique<UsbScanner>(profile, port, packets, guard);
    const int devnum = port + 1;
    const int minor = (UsbScanner::kBus - 1) * 128 + devnum - 1;
    node->devnode = "/dev/bus/usb/" + twoDigits(UsbScanner::kBus, 3) + "/" + twoDigits(devnum, 3);
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x", profile.usbVendor, profile.usbProduct);
    const std::string id(ids);
    std::string record;
    record += "P: " + syspath.substr(4) + "\n";  // without "/sys"
    record += "N: " + node->devnode.substr(5) + "\n";
    record += "E: DEVNAME=" + node->devnode + "\n";
    record += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n";
    record += "E: MAJOR=" + std::to_string(kUsbMajor) + "\nE: MINOR=" + std::to_string(minor) + "\n";
    record += "E: BUSNUM=" + twoDigits(UsbScanner::kBus, 3) + "\nE: DEVNUM=" + twoDigits(devnum, 3) + "\n";
    record += "E: PRODUCT=" + id + "\n";
    record += "A: busnum=" + std::to_string(UsbScanner::kBus) + "\nA: devnum=" + std::to_string(devnum) + "\n";
    record += "A: dev=" + std::to_string(kUsbMajor) + ":" + std::to_string(minor) + "\n";
    record += "A: idVendor=" + id.substr(0, 4) + "\nA: idProduct=" + id.substr(5) + "\n";
    record += "A: bConfigurationValue=1\nA: bNumConfigurations=1\nA: speed=480\n";
    record += "H: descriptors=" + hex(node->usb->descriptors()) + "\n";
    addRecord(bed->bed, record);
    // Set apart: sysfs ends a text attribute with a newline, which readers
    // strip and the record format would not keep.
    umockdev_testbed_set_attribute(bed->bed, syspath.c_str(), "manufacturer", (profile.scsiVendor + "\n").c_str());
    umockdev_testbed_set_attribute(bed->bed, syspath.c_str(), "product", (profile.scsiProduct + "\n").c_str());
    attach(*node);
    node->usb->onQueued([raw = node.get()] { retryWaiting(*raw); });
    UsbScanner& scanner = *node->usb;
    nodes[syspath] = std::move(node);
    return scanner;
}

UsbScanner& SimulatedBus::plugSecondUsb(UsbScanner& scanner, int port)
{
    std::lock_guard<std::recursive_mutex> hold(guard);
    UsbScanner& second = plugUsb(secondDevice(scanner.profile()), port);
    // Looked up at each send: the device may have left the bus since.
    scanner.target().scanning().sendRearThrough([this, syspath = usbSysPath(port)](Bytes bytes, Delivery delivery) {
        std::lock_guard<std::recursive_mutex> held(guard);
        const auto found = nodes.find(syspath);
        if (found != nodes.end() && found->second->usb && !found->second->gone)
            found->second->usb->send(0x81, std::move(bytes), delivery);
    });
    return second;
}

ScsiScanner& SimulatedBus::plugScsi(const DeviceProfile& profile, int index)
{
    std::lock_guard<std::recursive_mutex> hold(guard);
    const std::string device = scsiDevicePath(index);
    const std::string syspath = device + "/scsi_generic/sg" + std::to_string(index);
    if (nodes.count(syspath))
        throw std::invalid_argument("simulated bus: sg" + std::to_string(index) + " is taken");
    auto node = std::make_unique<Node>();
    node->syspath = syspath;
    node->scsi = std::make_unique<ScsiScanner>(profile, index, guard);
    node->devnode = node->scsi->node();
    const std::string target = std::to_string(scsiTarget(index));
    addRecord(bed->bed, "P: " + device.substr(4) + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: type=" +
                            std::to_string(profile.peripheralType) + "\nA: rev=1.00\nA: scsi_level=3\n");
    // Set apart: the record format would strip the blanks that pad these to
    // width and the newline that ends them.
    char padded[32];
    std::snprintf(padded, sizeof padded, "%-8.8s\n", profile.scsiVendor.c_str());
    umockdev_testbed_set_attribute(bed->bed, device.c_str(), "vendor", padded);
    std::snprintf(padded, sizeof padded, "%-16.16s\n", profile.scsiProduct.c_str());
    umockdev_testbed_set_attribute(bed->bed, device.c_str(), "model", padded);
    addRecord(bed->bed, "P: " + syspath.substr(4) + "\nN: " + node->devnode.substr(5) + "\nE: DEVNAME=" +
                            node->devnode + "\nE: SUBSYSTEM=scsi_generic\nE: MAJOR=" + std::to_string(kSgMajor) +
                            "\nE: MINOR=" + std::to_string(index) + "\nA: dev=" + std::to_string(kSgMajor) + ":" +
                            std::to_string(index) + "\n");
    const std::string device_link = "../../../0:0:" + target + ":0";
    umockdev_testbed_set_attribute_link(bed->bed, syspath.c_str(), "device", device_link.c_str());
    attach(*node);
    ScsiScanner& scanner = *node->scsi;
    nodes[syspath] = std::move(node);
    return scanner;
}

void SimulatedBus::unplug(const UsbScanner& scanner)
{
    remove(usbSysPath(scanner.port()));
}

void SimulatedBus::unplug(const ScsiScanner& scanner)
{
    remove(scsiDevicePath(scanner.index()) + "/scsi_generic/sg" + std::to_string(scanner.index()));
}

void SimulatedBus::remove(const std::string& syspath)
{
    std::unique_ptr<Node> node;
    {
        std::lock_guard<std::recursive_mutex> hold(guard);
        auto found = nodes.find(syspath);
        if (found == nodes.end())
            return;
        node = std::move(found->second);
        nodes.erase(found);
        // Pulled out: a client that holds the node open finds its device
        // gone, as the kernel tells it.
        if (!node->gone)
            goOffTheBus(*node);
    }
    // Outside the lock: detaching waits for the handler thread, which may be
    // waiting for the lock.
    umockdev_testbed_detach_ioctl(bed->bed, node->devnode.c_str(), nullptr);
    umockdev_testbed_uevent(bed->bed, node->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(bed->bed, node->syspath.c_str());
    if (node->scsi)
        umockdev_testbed_remove_device(bed->bed, scsiDevicePath(node->scsi->index()).c_str());
    std::vector<std::unique_ptr<Node>> released;
    {
        std::lock_guard<std::recursive_mutex> hold(guard);
        departed.push_back(std::move(node));
        // An unplugged node whose clients have all closed it is called no more.
        for (auto at = departed.begin(); at != departed.end();) {
            if ((*at)->heldOpen()) {
                ++at;
                continue;
            }
            released.push_back(std::move(*at));
            at = departed.erase(at);
        }
    }
    // Freed outside the lock, as they were detached: letting a handler go
    // runs umockdev's code, whose thread takes the lock.
}

}  // namespace scannersim
