// Helpers of the bridge's tests.

#include "BridgeTestSupport.hpp"

#include "platform/twain/Sources.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace bridgetest {

namespace {

// Starts with a slash because it is appended directly to a bundle's path.
constexpr const char* kBridgeInBundle = "/Contents/Resources/Ondrel Bridge.ds";

// The callback is static and is given no Host, so these are shared by every Host in the process.
// The lock guards both the queue and the count.
std::mutex messagesLock;
std::condition_variable messageArrived;
std::deque<TW_UINT16> messages;
// Never reset, not even by a new Host, so a test has to compare two readings instead of expecting
// a count from zero.
std::size_t messageCount = 0;

}  // namespace

const World& world()
{
    // Made before the first test starts a thread, and never removed before
    // the process ends: the manager keeps the bridge it loaded from here.
    static World* made = [] {
        static testsupport::TempDir root;
        auto* w = new World;
        w->scratch = root.path();
        w->sources = root.file("TWAIN Data Sources");
        // Only the data source's folder is made here. Its "Contents" link does not exist until
        // linkBridgeInto is called.
        fs::create_directories(w->sources + "/Ondrel Bridge.ds");
        w->link = w->sources + "/Ondrel Bridge.ds/Contents";
        const fs::path bridge = testsupport::fromEnvironment("ONDREL_BRIDGE_DS");
        // The variable names the bridge folder at <bundle>/Contents/Resources/Ondrel Bridge.ds, so
        // three levels up is the bundle.
        w->buildBundle = fs::weakly_canonical(bridge / "../../..").string();
        const std::string sockets = root.file("run");
        fs::create_directory(sockets);
        // The runtime directory must be open to its owner alone; chmod sets that mode whatever the
        // umask is.
        chmod(sockets.c_str(), 0700);
        // The final 1 overwrites values already set, which keeps the tests out of the user's own
        // sources, sockets and settings.
        setenv("ONDREL_TWAIN_SOURCES", w->sources.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", sockets.c_str(), 1);
        setenv("XDG_CONFIG_HOME", root.file("config").c_str(), 1);
        return w;
    }();
    return *made;
}

void linkBridgeInto(const std::string& bundle)
{
    const World& w = world();
    // Removes the link itself, not the bundle behind it, and is no error when there is none yet.
    // Without it the next line would throw on the second call, because a symlink is not created
    // over an existing one.
    fs::remove(w.link);
    fs::create_directory_symlink(bundle + kBridgeInBundle + "/Contents", w.link);
}

// Works once per folder: both the copy and the link throw if they are already there.
std::string makeFakeProgramBundle(const std::string& folder, bool withProgram)
{
    const std::string bundle = folder + "/Fake.app";
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::create_directories(bundle + "/Contents/Resources");
    // A copy, not a link: the program finds its bundle from its executable's real path.
    if (withProgram)
        fs::copy_file(testsupport::fromEnvironment("ONDREL_BRIDGESERVE_PROGRAM"), bundle + "/Contents/MacOS/fakeserve");
    // The executable is named even when withProgram is false, which yields a bundle that points to
    // a program it does not have.
    testsupport::writeFile(bundle + "/Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                           "<key>CFBundleExecutable</key><string>fakeserve</string>\n"
                           "<key>CFBundleVersion</key><string>1.0</string>\n</dict>\n</plist>\n");
    fs::create_directory_symlink(world().buildBundle + kBridgeInBundle, bundle + kBridgeInBundle);
    // Resolved only now that the folder exists, so links in the path to the temporary folder are
    // followed too.
    return fs::weakly_canonical(bundle).string();
}

// --- FakeServer ---------------------------------------------------------------

FakeServer::FakeServer(const std::vector<std::string>& options, const std::string& name)
{
    logFile = dir.file("calls.log");
    std::vector<std::string> argv{testsupport::fromEnvironment("ONDREL_BRIDGESERVE_PROGRAM"), "--log", logFile};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(name.empty() ? world().buildBundle : name);
    child = std::make_unique<testsupport::ChildProcess>(argv);
    // Polls the log until the child reports its registration, so that a test does not open the
    // bridge before there is a server to find.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (callsStartingWith("registered ").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Records a failure but lets construction finish, so the destructor still runs and stops the
    // child.
    EXPECT_FALSE(callsStartingWith("registered ").empty()) << "bridgeserve did not register";
}

FakeServer::~FakeServer()
{
    stop();
}

void FakeServer::stop()
{
    // A test may call stop itself and the destructor calls it again; the reset below makes the
    // second call do nothing. The log stays readable afterwards, since its folder lives as long as
    // this object.
    if (!child)
        return;
    child->closeInput();
    child->finish();
    child.reset();
}

std::vector<std::string> FakeServer::calls() const
{
    std::vector<std::string> lines;
    // The file is read anew on each call while the child may still be writing, so the last line
    // can be incomplete.
    std::istringstream in(testsupport::readFile(logFile));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> FakeServer::callsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> lines;
    for (const std::string& line : calls()) {
        // Searching backwards from position 0 can only match at the very start of the line.
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// --- Host ---------------------------------------------------------------------

Host::Host(const char* productName)
{
    // Sets the environment variables before the session handler exists.
    world();
    session = std::make_unique<TWAINHandler>(lengthPrefixed("Ondrel Tests").data(), lengthPrefixed("Ondrel").data(),
                                             lengthPrefixed(productName).data(), lengthPrefixed("1.0").data());
    // Drops messages an earlier Host left unread, so waitForMessage cannot return them to this
    // one.
    std::lock_guard hold(messagesLock);
    messages.clear();
}

Host::~Host()
{
    if (session->dsOpen) {
        // Steps down through the TWAIN states in order: pending transfers are dropped, then the
        // source is disabled, then closed. The first two results are ignored because a session
        // that never got that far may refuse them.
        TW_PENDINGXFERS pending{};
        ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        TW_USERINTERFACE ui{};
        ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        // The disable went out as a raw message, so the handler's flag is brought in line by hand
        // before closing.
        session->dsEnabled = false;
        EXPECT_EQ(session->closeDS(), TWRC_SUCCESS) << "the bridge stayed open";
    }
    session.reset();
}

int Host::open()
{
    session->openDSM();
    bool found = false;
    // found is tested before selectDS, so the loop ends with the matching source still in
    // dsIdentity. Any result but success, such as the end of the list, also ends it.
    for (TW_UINT16 MSG = MSG_GETFIRST; !found && session->selectDS(MSG) == TWRC_SUCCESS; MSG = MSG_GETNEXT)
        found = identityText(session->dsIdentity.ProductName) == "Ondrel Bridge";
    if (!found) {
        ADD_FAILURE() << "the manager lists no Ondrel Bridge";
        return -1;
    }
    const int result = session->openDS();
    // The callback is registered only with a source that opened; a failed opening is returned as
    // it is.
    if (result == TWRC_SUCCESS)
        session->registerCallback(&Host::callback, 0);
    return result;
}

int Host::ds(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    return session->messageDS(DG, DAT, MSG, data);
}

TW_UINT16 Host::status()
{
    // Filled with a value that is not success, so a source that never writes the status is not
    // read as TWCC_SUCCESS, which is 0.
    TW_STATUS status{0xBEEF, 0xBEEF};
    ds(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

int Host::setOneValue(TW_UINT16 capCode, TW_UINT16 itemType, TW_UINT32 value)
{
    TW_CAPABILITY cap{capCode, TWON_ONEVALUE, nullptr};
    TWAINHandler::setupOneValue(cap, itemType, value);
    const int result = ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    // The application owns the container it passes to MSG_SET, so it is released whatever the
    // result was.
    TWAINHandler::releaseContainer(cap);
    return result;
}

int Host::enable(bool showUI)
{
    TW_USERINTERFACE ui{TW_BOOL(showUI), 0, nullptr};
    return session->enableDS(&ui);
}

TW_UINT16 Host::waitForMessage(std::chrono::milliseconds limit)
{
    std::unique_lock hold(messagesLock);
    // The condition is checked before sleeping, so a message that came before this call is
    // returned at once. Each call takes the oldest one off the queue.
    if (!messageArrived.wait_for(hold, limit, [] { return !messages.empty(); }))
        return 0;
    const TW_UINT16 message = messages.front();
    messages.pop_front();
    return message;
}

std::size_t Host::messagesReceived()
{
    std::lock_guard hold(messagesLock);
    return messageCount;
}

TW_UINT16 Host::callback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16 MSG, TW_MEMREF)
{
    std::lock_guard hold(messagesLock);
    messages.push_back(MSG);
    ++messageCount;
    messageArrived.notify_all();
    return TWRC_SUCCESS;
}

// --- Transfers ----------------------------------------------------------------

std::vector<Chunk> transferPage(Host& host, TW_UINT32 length, std::string& bytes, bool asHandle)
{
    std::vector<Chunk> chunks;
    std::vector<TW_UINT8> buffer(length);
    // For a handle the record carries the address of this variable, a pointer to the pointer, so
    // it must outlive the loop. Both forms end up in the same buffer.
    TW_UINT8* pointer = buffer.data();
    // The bound ends the loop if a source keeps answering success without ever finishing the page.
    for (int calls = 0; calls < 100000; ++calls) {
        TW_IMAGEMEMXFER record{};
        record.Memory = asHandle ? TW_MEMORY{TWMF_APPOWNS | TWMF_HANDLE, length, &pointer}
                                 : TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, length, pointer};
        const int result = host.ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &record);
        // The failing call is kept too, so the last chunk tells how the transfer ended.
        chunks.push_back({result, record});
        if (result != TWRC_SUCCESS && result != TWRC_XFERDONE)
            break;
        // Appended without clearing, so pages can be gathered in one string. The clamp keeps the
        // read inside the buffer: with a length of 4096 and 5000 reported, 4096 bytes are taken
        // while the chunk still shows 5000. TWRC_XFERDONE carries data as well, so this comes
        // before the break.
        bytes.append(reinterpret_cast<const char*>(pointer), std::min(record.BytesWritten, length));
        if (result == TWRC_XFERDONE)
            break;
    }
    return chunks;
}

TW_UINT16 bridgeCondition()
{
    const DSENTRYPROC entry = platform::loadTwainSource(world().sources + "/Ondrel Bridge.ds");
    if (!entry)
        return 0xFFFF;
    TW_IDENTITY origin{};
    // 0xFFFF comes back both when the entry point could not be loaded and when the bridge leaves
    // the status unwritten.
    TW_STATUS status{0xFFFF, 0};
    entry(&origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

bool sameFiles(const std::string& a, const std::string& b)
{
    // cmp exits with 0 only for identical files; a missing file gives another status and counts as
    // different.
    return testsupport::run("cmp " + testsupport::quoted(a) + " " + testsupport::quoted(b)).status == 0;
}

}  // namespace bridgetest
