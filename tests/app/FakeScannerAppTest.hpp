// A fixture for tests that scan: the application controller launched with
// the fake back-end as its built-in scanner, a responder that fails the test
// on any dialog it was not told of, and a main loop served until a condition
// holds.

#ifndef ONDREL_TESTS_APP_FAKE_SCANNER_APP_TEST_HPP
#define ONDREL_TESTS_APP_FAKE_SCANNER_APP_TEST_HPP

#include "app/AppController.hpp"

#include "FakeScannerManager.hpp"
#include "TestSupport.hpp"
#include "platform/ui/Responder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class FakeScannerAppTest : public testing::Test
{
protected:
    // Launches with no system bus to hear sleep from; documents are written
    // into the test's folder.
    FakeScannerAppTest();
    // destroyController(), when the test has not.
    ~FakeScannerAppTest() override;

    // Waits for the fake's delivery, then destroys the controller (and the
    // fake with it); the program ends when that does not end in time.
    void destroyController();

    // Serves the main loop until `done` holds; fails after the suites' wait
    // limit of real time, also when the loop's timers never fire.
    void serveUntil(const std::function<bool()>& done);
    // Picks the fake scanner's source `title` ("Normal", "ADF Front", "ADF
    // Back", "ADF Duplex") in the scan settings, as the user does.
    void chooseSource(const std::string& title);

    platform::Responder responder;
    testsupport::TempDir dir;
    MainInterface ui = buildMainInterface();
    fakescanner::FakeScannerManager* fake = nullptr;
    std::unique_ptr<AppController> controller;
};

#endif
