// Helpers of the bridge's tests: the TWAIN world of the suite (a data-source
// folder whose "Ondrel Bridge.ds/Contents" links into a bundle, a private
// socket directory), the stand-in server bridgeserve, and a TWAIN
// application on our manager that drives the bridge in this process.
//
// The manager loads the bridge once per process, from the suite's one
// data-source folder; the bridge reads its link anew at every opening, so a
// test points the link at the bundle it wants.

#ifndef ONDREL_TESTS_BRIDGE_BRIDGE_TEST_SUPPORT_HPP
#define ONDREL_TESTS_BRIDGE_BRIDGE_TEST_SUPPORT_HPP

#include "scanners/twain/TWAINHandler.hpp"

#include "ChildProcess.hpp"
#include "TestSupport.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bridgetest {

// The suite's folders, made on first use and kept for the process.
struct World {
    std::string sources;      // the data-source folder the manager searches
    std::string link;         // sources + "/Ondrel Bridge.ds/Contents"
    std::string buildBundle;  // the build's Ondrel.app, which holds the bridge
    std::string scratch;      // a folder for the tests' files
};
const World& world();

// Points the data source's "Contents" link at <bundle>/Contents/Resources/Ondrel Bridge.ds/Contents.
void linkBridgeInto(const std::string& bundle);
// A bundle in `folder` named Fake.app whose executable is a copy of
// bridgeserve (or missing) and whose bridge folder links to the build's; its
// path, as the program would register it.
std::string makeFakeProgramBundle(const std::string& folder, bool withProgram = true);

// bridgeserve serving `options` under the build bundle's name (or `name`),
// its calls logged to a file; started and registered on construction.
class FakeServer
{
public:
    explicit FakeServer(const std::vector<std::string>& options, const std::string& name = "");
    ~FakeServer();
    // The calls served so far, one line each.
    std::vector<std::string> calls() const;
    // The lines that begin with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    void stop();

private:
    testsupport::TempDir dir;
    std::string logFile;
    std::unique_ptr<testsupport::ChildProcess> child;
};

// A TWAIN application of the tests on our manager and the session handler.
// Messages of the source arrive on whatever thread the source sends them and
// are queued for waitForMessage.
class Host
{
public:
    explicit Host(const char* productName = "Bridge Tests");
    // Unwinds a session at whatever state it stands (reset, disable, close).
    ~Host();

    // Opens the manager, finds "Ondrel Bridge" and opens it: the open's result.
    int open();
    int ds(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);
    // The source's condition code (DAT_STATUS to the source).
    TW_UINT16 status();
    // A one-value of 16 bits set on the source.
    int setOneValue(TW_UINT16 capCode, TW_UINT16 itemType, TW_UINT32 value);
    int enable(bool showUI = false);
    // The next message of the source within `limit`, 0 when none came.
    TW_UINT16 waitForMessage(std::chrono::milliseconds limit);
    std::size_t messagesReceived();

    TWAINHandler& handler() { return *session; }

private:
    static TW_UINT16 callback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16 MSG, TW_MEMREF);

    std::unique_ptr<TWAINHandler> session;
};

// One DAT_IMAGEMEMXFER: its result and record.
struct Chunk {
    int result;
    TW_IMAGEMEMXFER record;
};
// Transfers the current page with buffers of `length` bytes until a result
// other than TWRC_SUCCESS; the bytes gathered go to `bytes`.
std::vector<Chunk> transferPage(Host& host, TW_UINT32 length, std::string& bytes, bool asHandle = false);

// The bridge's condition code, asked of its DS_Entry directly: after a
// failed opening the manager has no open source to pass DAT_STATUS to.
TW_UINT16 bridgeCondition();

// `cmp`'s verdict on two files: true when they are identical.
bool sameFiles(const std::string& a, const std::string& b);

}  // namespace bridgetest

#endif
