// D-Bus on the main run loop, judged by gdbus and busctl on private buses:
// the suite starts its own dbus-daemon for the session bus and another that
// stands for the system bus, and points the environment at them.

#include "platform/dbus/Bus.hpp"
#include "platform/dbus/Object.hpp"
#include "platform/dbus/Sleep.hpp"

#include "ChildProcess.hpp"
#include "FoundationTestSupport.hpp"
#include "MainLoop.hpp"

#include <gtest/gtest.h>

#include <thread>

using testsupport::ChildProcess;

namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "org.ondrel.Test";
constexpr const char* kPath = "/org/ondrel/Test";
constexpr const char* kInterface = "org.ondrel.Test1";

// Handlers, signals and replies are dispatched while the main loop runs, so a test that waits for
// one of them hands its condition here instead of blocking. The result is passed on for the caller
// to assert, since the wait may end without the condition being met.
bool serveBusUntil(const std::function<bool()>& done)
{
    return testsupport::serveMainUntil(done, platform::kDefaultRunLoopMode);
}

// A private bus daemon, killed with this process even if it aborts.
std::string startBus(std::unique_ptr<ChildProcess>& daemon)
{
    // setpriv asks the kernel to send SIGKILL when its parent dies, then becomes the daemon by
    // exec, which keeps that setting. A fork would lose it, so --nofork is needed; it also keeps
    // the daemon the very process ChildProcess started. The address goes to descriptor 1, where
    // its output is read. Both buses use the --session configuration, under which an ordinary user
    // may own any name, including the one logind has on a real system bus.
    daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "setpriv", "--pdeathsig", "KILL", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    // The daemon prints its address as one line, so the newline shows that the whole address has
    // come. An empty result means the daemon did not start, which the suite setup turns into a
    // failure.
    if (!daemon->waitForOutput("\n"))
        return {};
    return daemon->lines().front();
}

// The daemons and the environment are shared by all tests of the suite, while connections and
// objects belong to each test. A bus name is freed when its owner disconnects, so one test after
// another can request kName on the same daemon.
class DBusTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Both holders exist before a daemon is started, so teardown has something to delete even
        // when a start fails. As plain static pointers they end the daemons in teardown and not
        // during static destruction.
        sessionBus = new std::unique_ptr<ChildProcess>;
        systemBus = new std::unique_ptr<ChildProcess>;
        const std::string session = startBus(*sessionBus), system = startBus(*systemBus);
        ASSERT_FALSE(session.empty() || system.empty()) << "no private bus";
        // The variables serve both sides: connections opened in this process and the gdbus and
        // busctl children, which inherit them. They can be set only now, because each address is
        // known once its daemon has printed it.
        environment = new foundationtest::ScopedEnvironment(
            {{"DBUS_SESSION_BUS_ADDRESS", session.c_str()}, {"DBUS_SYSTEM_BUS_ADDRESS", system.c_str()}});
    }

    static void TearDownTestSuite()
    {
        // If setup stopped at its assertion, this pointer is still null and deleting it does
        // nothing.
        delete environment;
        delete sessionBus;
        delete systemBus;
    }

    // Runs a judge while the main loop serves in `mode`.
    struct Judged {
        int status;
        std::string output;
    };
    // The child calls objects that live in this very process. Blocking until it exits would leave
    // both sides waiting for each other, so finish() serves the loop in the given mode meanwhile.
    // The mode also lets a test show that calls are answered while something other than the
    // default mode runs.
    static Judged judge(const std::vector<std::string>& argv,
                                    std::string_view mode = platform::kDefaultRunLoopMode)
    {
        ChildProcess child(argv);
        const int status = child.finish(mode);
        return {status, child.output()};
    }

    // Arguments for a busctl verb that takes just a property name, such as get-property. Setting
    // needs a type and a value as well, so tests write those command lines out. With --user,
    // busctl follows DBUS_SESSION_BUS_ADDRESS to the private daemon.
    static std::vector<std::string> property(const char* verb, const char* name)
    {
        return {"busctl", "--user", verb, kName, kPath, kInterface, name};
    }

    static foundationtest::ScopedEnvironment* environment;
    static std::unique_ptr<ChildProcess>* sessionBus;
    static std::unique_ptr<ChildProcess>* systemBus;
};

foundationtest::ScopedEnvironment* DBusTest::environment = nullptr;
std::unique_ptr<ChildProcess>* DBusTest::sessionBus = nullptr;
std::unique_ptr<ChildProcess>* DBusTest::systemBus = nullptr;

// The test object: a method answered at once, one answered later, one whose
// kept call is dropped, one whose later answer sd-bus refuses, and
// read-only, writable and write-only properties; two setters leave the
// value unread, as a setter ignoring a type it does not take does.
struct TestObject {
    // The handlers capture `this`, so a TestObject must stay where it was built while its object
    // is served. It must also be declared after its connection, which it holds by reference, so
    // that it is destroyed first.
    explicit TestObject(platform::DBusConnection& connection) : connection(connection)
    {
        using platform::DBusAccess;
        std::string error;
        object = platform::DBusObject::add(
            connection, kPath, kInterface,
            {{"Ping", "s", "s",
              [](sd_bus_message* call, sd_bus_error*) {
                  // The text read points into the call's message and is not owned here; it is used
                  // while the call is still alive. A negative sd-bus status is returned as it is,
                  // to become the call's error.
                  const char* text = nullptr;
                  const int status = sd_bus_message_read_basic(call, 's', &text);
                  return status < 0 ? status : sd_bus_reply_method_return(call, "s", text);
              }},
             {"Later", "", "as",
              [this](sd_bus_message* call, sd_bus_error*) {
                  // The call is stored and 1 is returned without a reply, so the caller keeps
                  // waiting until the timer answers. `this->connection` is the member: the bare
                  // name would be the constructor's parameter, which this lambda does not capture.
                  kept = std::make_unique<platform::DBusDeferredReply>(this->connection, call);
                  answerLater([this] { kept->replyStrings({"a b", "c"}); });
                  return 1;
              }},
             {"Dropped", "", "as",
              [this](sd_bus_message* call, sd_bus_error*) {
                  kept = std::make_unique<platform::DBusDeferredReply>(this->connection, call);
                  // Destroying the stored call unanswered must still end the caller's wait. The
                  // gdbus client is expected to fail with NoReply.
                  answerLater([this] { kept.reset(); });
                  return 1;
              }},
             {"Unsendable", "", "as",
              [this](sd_bus_message* call, sd_bus_error*) {
                  kept = std::make_unique<platform::DBusDeferredReply>(this->connection, call);
                  // A D-Bus string must be UTF-8: sd-bus refuses to append this path.
                  answerLater([this] { refusedReply = !kept->replyStrings({"/scans/\xff.pdf"}); });
                  return 1;
              }}},
            {{"Scanning", "b", DBusAccess::Read,
              [](sd_bus_message* reply, sd_bus_error*) { return sd_bus_message_append(reply, "b", 1); }, {}},
             {"Mode", "s", DBusAccess::ReadWrite,
              [this](sd_bus_message* reply, sd_bus_error*) { return sd_bus_message_append(reply, "s", mode.c_str()); },
              [this](sd_bus_message* value, sd_bus_error*) { return readString(value, mode); }},
             {"FolderName", "s", DBusAccess::Write, {},
              [this](sd_bus_message* value, sd_bus_error*) { return readString(value, folder); }},
             {"Unread", "s", DBusAccess::Write, {}, [](sd_bus_message*, sd_bus_error*) { return 0; }},
             {"Profile", "v", DBusAccess::Write, {},
              [](sd_bus_message* value, sd_bus_error*) {
                  // The variant's content type has to be peeked first, because entering a
                  // container needs its signature: for a value of type `as`, contents is "as". The
                  // setter then stops inside the variant without reading or leaving it, so the
                  // message is handed back half read.
                  const char* contents = nullptr;
                  const int status = sd_bus_message_peek_type(value, nullptr, &contents);
                  return status < 0 ? status : sd_bus_message_enter_container(value, 'v', contents);
              }}},
            &error);
        EXPECT_TRUE(object) << error;
    }

    // Returns the sd-bus status for the setter to pass on. On a failed read `into` keeps its old
    // value; otherwise the text is copied, since the pointer belongs to the message.
    static int readString(sd_bus_message* value, std::string& into)
    {
        const char* text = nullptr;
        const int status = sd_bus_message_read_basic(value, 's', &text);
        if (status >= 0)
            into = text;
        return status;
    }

    // From the loop, as the application answers when its scan ends.
    void answerLater(std::function<void()> answer)
    {
        // A one-shot timer, so the handler has returned before the answer runs. It is added for
        // the common modes and not just the default one, because the first test calls Later while
        // the modal panel mode is being served.
        platform::RunLoop::main().addTimer(
            platform::Timer::create(50ms, false, [answer = std::move(answer)](platform::Timer&) { answer(); }),
            platform::kCommonRunLoopModes);
    }

    platform::DBusConnection& connection;
    std::unique_ptr<platform::DBusObject> object;
    // One slot for all deferred methods: a new deferred call replaces the one before it, so the
    // tests make them one at a time.
    std::unique_ptr<platform::DBusDeferredReply> kept;
    std::string mode = "Color";
    std::string folder;
    // Set when replyStrings() reports failure, which tells a refused answer from a call that
    // failed for some other reason.
    bool refusedReply = false;
};

TEST_F(DBusTest, AnObjectServedOnTheMainLoopAnswersGdbusAndBusctl)
{
    std::string error;
    auto connection = platform::DBusConnection::open(platform::DBusConnection::Bus::Session, &error);
    ASSERT_TRUE(connection) << error;
    ASSERT_TRUE(connection->requestName(kName, &error)) << error;
    // A second connection to the same bus cannot take a name that is already owned. The failure
    // must also leave a message in error, which was empty until then.
    auto rival = platform::DBusConnection::open(platform::DBusConnection::Bus::Session);
    ASSERT_TRUE(rival);
    EXPECT_FALSE(rival->requestName(kName, &error));
    EXPECT_FALSE(error.empty());
    TestObject test(*connection);

    const std::vector<std::string> call = {"gdbus", "call", "--session", "--dest", kName, "--object-path", kPath,
                                           "--method"};
    // Builds a whole gdbus command line from a copy of the common part: method("Ping", {"hello;
    // world"}) ends in --method org.ondrel.Test1.Ping followed by the text as one argument.
    auto method = [&](const std::string& name, std::vector<std::string> arguments = {}) {
        std::vector<std::string> argv = call;
        argv.push_back(std::string(kInterface) + "." + name);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    };

    // gdbus prints a reply as a tuple in GVariant text, hence the comma after a single value.
    auto ping = judge(method("Ping", {"hello; world"}));
    EXPECT_EQ(ping.status, 0);
    EXPECT_EQ(ping.output, "('hello; world',)\n");
    // Answered later from a stored call, here while a modal panel's mode runs.
    auto later = judge(method("Later"), platform::kModalPanelRunLoopMode);
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.output, "(['a b', 'c'],)\n");
    auto dropped = judge(method("Dropped"));
    EXPECT_NE(dropped.status, 0);
    EXPECT_NE(dropped.output.find("NoReply"), std::string::npos) << dropped.output;

    auto scanning = judge(property("get-property", "Scanning"));
    EXPECT_EQ(scanning.output, "b true\n");
    // Scanning was added with Read access and no setter, so the write must fail at the client.
    auto refused = judge({"busctl", "--user", "set-property", kName, kPath, kInterface, "Scanning", "b", "false"});
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(judge({"busctl", "--user", "set-property", kName, kPath, kInterface, "Mode", "s", "Gray"}).status, 0);
    EXPECT_EQ(test.mode, "Gray");
    EXPECT_EQ(judge(property("get-property", "Mode")).output, "s \"Gray\"\n");

    auto writeOnly = judge(property("get-property", "FolderName"));
    EXPECT_NE(writeOnly.status, 0);
    EXPECT_NE(writeOnly.output.find("the property FolderName can be written, not read"), std::string::npos)
        << writeOnly.output;
    EXPECT_EQ(judge({"busctl", "--user", "set-property", kName, kPath, kInterface, "FolderName", "s", "/tmp/My Scans"})
                  .status,
              0);
    EXPECT_EQ(test.folder, "/tmp/My Scans");

    // GetAll leaves the write-only property out rather than failing.
    auto all = judge({"gdbus", "call", "--session", "--dest", kName, "--object-path", kPath, "--method",
                      "org.freedesktop.DBus.Properties.GetAll", kInterface});
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.output.find("'Scanning': <true>"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("'Mode': <'Gray'>"), std::string::npos) << all.output;
    EXPECT_EQ(all.output.find("FolderName"), std::string::npos) << all.output;

    // An sd-bus vtable marks a property as plain or writable and has no write-only kind.
    // FolderName is therefore announced as readwrite, although reading it is refused above. The
    // two blanks in "in  s" are gdbus lining up `in` with `out`.
    auto introspected = judge({"gdbus", "introspect", "--session", "--dest", kName, "--object-path", kPath});
    EXPECT_EQ(introspected.status, 0);
    for (const char* line : {"Ping(in  s arg_0,", "Later(out as arg_0);", "readonly b Scanning", "readwrite s Mode",
                             "readwrite s FolderName"})
        EXPECT_NE(introspected.output.find(line), std::string::npos) << line << "\n" << introspected.output;
}

TEST_F(DBusTest, EveryCallIsAnsweredAtOnceWhateverItsHandlerLeftUndone)
{
    std::string error;
    auto connection = platform::DBusConnection::open(platform::DBusConnection::Bus::Session, &error);
    ASSERT_TRUE(connection) << error;
    ASSERT_TRUE(connection->requestName(kName, &error)) << error;
    TestObject test(*connection);

    // Each client gives up long before its default 25 s: an answer that does
    // not come shows as a time-out.
    struct Case {
        const char* why;
        std::vector<std::string> argv;
        // Whether the client should exit with status 0. The refused answer must fail, but as an
        // error sent at once and not as silence.
        bool succeeds;
    } const cases[] = {
        {"a setter that reads nothing",
         {"busctl", "--user", "--timeout=5", "set-property", kName, kPath, kInterface, "Unread", "s", "x"},
         true},
        {"a setter that enters the variant and reads nothing more",
         {"busctl", "--user", "--timeout=5", "set-property", kName, kPath, kInterface, "Profile", "v", "b", "true"},
         true},
        {"a setter that enters a container value and leaves it",
         {"busctl", "--user", "--timeout=5", "set-property", kName, kPath, kInterface, "Profile", "v", "as", "2",
          "a", "b"},
         true},
        {"a later answer sd-bus refuses",
         {"gdbus", "call", "--session", "--timeout", "5", "--dest", kName, "--object-path", kPath, "--method",
          std::string(kInterface) + ".Unsendable"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto start = std::chrono::steady_clock::now();
        const Judged judged = judge(c.argv);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(judged.status == 0, c.succeeds) << judged.output;
        // The missing first letter matches both "Timeout" and "timeout". This matters most for the
        // case that should fail, where the exit status alone cannot tell an error reply from a
        // time-out. The 3 s limit below stays under the clients' 5 s and catches an answer that
        // comes but comes late.
        EXPECT_EQ(judged.output.find("imeout"), std::string::npos) << judged.output;
        EXPECT_LT(took, 3s) << judged.output;
    }
    // Shows that the last case failed because sd-bus refused the string, and not earlier on the
    // way to the timer.
    EXPECT_TRUE(test.refusedReply);
    // The connection serves on: the next call is answered as usual.
    EXPECT_EQ(judge({"busctl", "--user", "set-property", kName, kPath, kInterface, "Mode", "s", "Gray"}).status, 0);
    EXPECT_EQ(test.mode, "Gray");
}

// A main thread held where its loop cannot serve the bus reads ahead: the
// watch sees each call that has come, no handler runs, and every call stays
// for the loop, which handles them in the order they were sent; a call read
// ahead twice is seen twice and handled once.
TEST_F(DBusTest, ReadingAheadSeesTheCallsAndLeavesThemToTheLoopInOrder)
{
    std::string error;
    auto connection = platform::DBusConnection::open(platform::DBusConnection::Bus::Session, &error);
    ASSERT_TRUE(connection) << error;
    ASSERT_TRUE(connection->requestName(kName, &error)) << error;
    std::vector<std::string> handled;
    // Both methods share this handler, so `handled` records the order across them. It is captured
    // by reference and declared before the object, and so outlives it.
    auto note = [&handled](sd_bus_message* call, sd_bus_error*) {
        const char* text = nullptr;
        const int status = sd_bus_message_read_basic(call, 's', &text);
        if (status < 0)
            return status;
        handled.emplace_back(text);
        return sd_bus_reply_method_return(call, "");
    };
    auto object = platform::DBusObject::add(*connection, kPath, kInterface,
                                            {{"Note", "s", "", note}, {"Stop", "s", "", note}}, {}, &error);
    ASSERT_TRUE(object) << error;
    auto isStop = [](sd_bus_message* message) {
        // sd-bus answers with a positive number for a match, zero for none and a negative one for
        // an error; the comparison makes an error count as no match.
        return sd_bus_message_is_method_call(message, kInterface, "Stop") > 0;
    };
    EXPECT_FALSE(connection->readAhead(isStop)) << "nothing has come";

    // One client's calls reach the bus in the order it sent them.
    auto client = platform::DBusConnection::open(platform::DBusConnection::Bus::Session, &error);
    ASSERT_TRUE(client) << error;
    int answered = 0;
    // It captures nothing, so that it converts to the plain function pointer sd-bus takes; the
    // counter travels as user data instead.
    auto replied = [](sd_bus_message* reply, void* count, sd_bus_error*) {
        EXPECT_FALSE(sd_bus_message_is_method_error(reply, nullptr));
        ++*static_cast<int*>(count);
        return 0;
    };
    // Stop is placed between two other calls, so the watch has to look past one that does not
    // match, and a call taken out or moved by reading ahead would show in the final order.
    for (const auto& [member, text] : {std::pair{"Note", "first"}, {"Stop", "stop"}, {"Note", "last"}})
        ASSERT_GE(sd_bus_call_method_async(client->bus(), nullptr, kName, kPath, kInterface, member, replied, &answered,
                                           "s", text),
                  0);
    // The calls may still be queued in this process. The loop below does not serve the client, so
    // they are written out now.
    ASSERT_GE(sd_bus_flush(client->bus()), 0);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool seen = false;
    // The calls travel through another process and arrive at no fixed moment, so reading ahead is
    // repeated up to the deadline. Only sleeps lie between the tries; the main loop does not run,
    // which is why `handled` must still be empty afterwards.
    while (!(seen = connection->readAhead(isStop)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(connection->readAhead(isStop)) << "the call read ahead is still there";
    EXPECT_TRUE(handled.empty());
    // Waiting for the replies and not for `handled` also covers the way back: at 3, the client has
    // heard from every call.
    ASSERT_TRUE(serveBusUntil([&] { return answered == 3; }));
    EXPECT_EQ(handled, (std::vector<std::string>{"first", "stop", "last"}));
    EXPECT_FALSE(connection->readAhead(isStop)) << "the loop has handled it";
}

TEST_F(DBusTest, PrepareForSleepIsHeardFromLogindAlone)
{
    std::string error;
    auto system = platform::DBusConnection::open(platform::DBusConnection::Bus::System, &error);
    ASSERT_TRUE(system) << error;
    std::vector<bool> heard;
    auto subscription = platform::subscribePrepareForSleep(*system, [&](bool sleeping) { heard.push_back(sleeping); },
                                                           &error);
    ASSERT_TRUE(subscription) << error;

    // Our stand-in for logind owns its name on the private system bus.
    auto logind = platform::DBusConnection::open(platform::DBusConnection::Bus::System);
    ASSERT_TRUE(logind);
    // The name gets its owner after the subscription was made, so the subscription has to accept a
    // sender that turns up later.
    ASSERT_TRUE(logind->requestName(platform::kLogindName, &error)) << error;
    auto emit = [&](int sleeping) {
        ASSERT_GE(sd_bus_emit_signal(logind->bus(), platform::kLogindPath, platform::kLogindManagerInterface,
                                     "PrepareForSleep", "b", sleeping),
                  0);
        // The signal was sent through the raw bus handle and may still be queued, so the
        // connection is rearmed for the loop to carry on with it.
        logind->rearm();
    };
    emit(1);
    // The first signal is awaited before the stranger sends its own, which fixes the order: a
    // stranger's signal let through would add a second true.
    ASSERT_TRUE(serveBusUntil([&] { return heard.size() == 1; }));
    // Anyone else sending the same signal is not logind.
    EXPECT_EQ(judge({"gdbus", "emit", "--system", "--object-path", platform::kLogindPath, "--signal",
                     std::string(platform::kLogindManagerInterface) + ".PrepareForSleep", "true"})
                  .status,
              0);
    emit(0);
    // At least two, because a wrongly heard signal could take the count past 2 and an exact test
    // would then miss it. The further 100 ms give a late one time to arrive before the list is
    // compared.
    ASSERT_TRUE(serveBusUntil([&] { return heard.size() >= 2; }));
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 100ms, false);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

}  // namespace
