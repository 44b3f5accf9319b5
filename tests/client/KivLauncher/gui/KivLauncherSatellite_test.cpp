// The launcher's bus services as the bus hands requests over: parameters,
// the launcher operations they call, bad input, the recording count and the
// sender check of "ShutdownKivInstance".

#include "FakeLauncher.h"

#include "kiv/vek/VUtil.h"

#include "BusTestSupport.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Held = HeldVariant;

/// One positional element: an integer or a text.
struct Element {
    // Decides which of the two values below is sent; the other is a filler.
    bool isText;
    int number;
    std::wstring text;
};
Element num(int n) { return Element{false, n, L""}; }
Element txt(const std::wstring& t) { return Element{true, 0, t}; }

/// A parameter list of the elements (left VT_EMPTY when asked for none and empty).
void params(Held& out, const std::vector<Element>& elements, bool empty = false)
{
    if (empty)
        return;
    // No elements without the empty flag gives an array of length 0, which is a different input
    // from VT_EMPTY.
    VUtil::CreateVariantArray(out.v, static_cast<LONG>(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].isText)
            VUtil::PutElement_wstring(out.v, static_cast<LONG>(i), elements[i].text);
        else
            VUtil::PutElement_int(out.v, static_cast<LONG>(i), elements[i].number);
    }
}

// Requests go through launcher.serve(), so the service code runs on the calling thread without a
// bus, and its effects can be checked as soon as the call returns.
class LauncherSatellite : public ::testing::Test {
protected:
    int call(const wchar_t* service, const std::vector<Element>& elements, const wchar_t* source = L"VekClient",
             bool empty = false)
    {
        Held in;
        Held out;
        params(in, elements, empty);
        return launcher.serve(source, service, in.v, &out.v);
    }
    /// "GetKivStatus": the status element of the answer, or a failure.
    int askStatus()
    {
        Held in;
        Held out;
        // The EXPECT form is needed because the ASSERT macros return without a value and do not
        // compile in a function that returns int.
        EXPECT_EQ(launcher.serve(L"KivSetupWizard", L"GetKivStatus", in.v, &out.v), 0);
        EXPECT_EQ(out.v.vt, VT_ARRAY | VT_VARIANT);
        EXPECT_EQ(VUtil::GetArrayLength(out.v), 1);
        return VUtil::GetElement_int(out.v, 0);
    }

    TempRoot root;
    FakeLauncher launcher;
};

// One row of the table: the request, the return code it must give and the exact list of calls it
// may cause, which is empty for a refused one.
struct ServiceCase {
    const char* label;
    const wchar_t* service;
    std::vector<Element> elements;
    bool empty;
    int code;
    std::vector<std::string> calls;
};

TEST_F(LauncherSatellite, EachServiceCallsItsOperationOrRefusesBadParameters)
{
    // Code 1 goes with a missing element, an element of the wrong type or no parameters where some
    // are needed. Services without parameters answer 0 to VT_EMPTY, and the recorder change
    // accepts anything and calls nothing.
    const std::vector<ServiceCase> cases = {
        {"balloon", L"Display Tray Icon Balloon Tip", {txt(L"alice"), txt(L"hello")}, false, 0, {"showBalloon alice hello"}},
        {"balloon without message", L"Display Tray Icon Balloon Tip", {txt(L"alice")}, false, 1, {}},
        {"balloon of numbers", L"Display Tray Icon Balloon Tip", {num(1), num(2)}, false, 1, {}},
        {"status", L"SetKivStatus", {num(2), txt(L"alice")}, false, 0, {"setStatus 2 alice"}},
        {"status as text", L"SetKivStatus", {txt(L"2"), txt(L"alice")}, false, 1, {}},
        {"status without login", L"SetKivStatus", {num(2)}, false, 1, {}},
        {"status with no parameters", L"SetKivStatus", {}, true, 1, {}},
        {"restart", L"RestartKiv", {}, true, 0, {"onRestartKiv"}},
        {"update", L"KivUpdateAvailable", {txt(L"2.1.0"), txt(L"2.2.5")}, false, 0, {"updateAvailable 2.1.0 2.2.5"}},
        {"update with one version", L"KivUpdateAvailable", {txt(L"2.1.0")}, false, 1, {}},
        {"remote update", L"DoKivRemoteUpdate", {}, true, 0, {"doRemoteUpdate"}},
        {"recorder change, nothing", L"NotifyPVRRecordingChange", {}, true, 0, {}},
        {"recorder change, anything", L"NotifyPVRRecordingChange", {num(7), txt(L"x")}, false, 0, {}},
        {"start with two elements", L"NotifyStartRecording", {txt(L"News"), txt(L"rec-1")}, false, 1, {}},
        {"stop with a number", L"NotifyStopRecording", {num(3), txt(L""), txt(L"")}, false, 1, {}},
    };
    for (const ServiceCase& c : cases) {
        // A launcher for each row, so that calls, status and recording count do not carry over
        // from the row before.
        FakeLauncher fresh;
        Held in;
        Held out;
        params(in, c.elements, c.empty);
        EXPECT_EQ(fresh.serve(L"VekClient", c.service, in.v, &out.v), c.code) << c.label;
        EXPECT_EQ(fresh.calls(), c.calls) << c.label;
        // No row may move the count: the two recording rows are malformed and have to be refused
        // before anything is counted.
        EXPECT_EQ(fresh.recordingCount(), 0) << c.label;
        // A refused status must not be stored in part: the text "2" is not converted, and the
        // number 2 without a login is not taken either.
        if (c.code != 0) {
            EXPECT_EQ(fresh.getStatus(), -1) << c.label;
        }
    }
}

TEST_F(LauncherSatellite, StatusIsMinusOneBeforeAnyReportThenTheLaunchersStatus)
{
    // Created before the first request, so that the log lines of both status questions are
    // captured.
    LogCapture log;
    EXPECT_EQ(askStatus(), -1);
    ASSERT_EQ(call(L"SetKivStatus", {num(3), txt(L"alice")}), 0);
    // The satellite asks the launcher for its status each time, so the answer changes from -1 to 3
    // after the report.
    EXPECT_EQ(askStatus(), 3);
    const std::string text = log.text();
    EXPECT_NE(text.find("[KivLauncherSatellite::vekServiceSetKivStatus] status: 3, login: alice"), std::string::npos);
    EXPECT_NE(text.find("[KivLauncherSatellite::vekServiceGetKivStatus] calling getStatus()"), std::string::npos);
    EXPECT_NE(text.find("[KivLauncherSatellite::vekServiceGetKivStatus] getStatus() returned -1"), std::string::npos);
    EXPECT_NE(text.find("[KivLauncherSatellite::vekServiceGetKivStatus] getStatus() returned 3"), std::string::npos);
}

TEST_F(LauncherSatellite, OverlappingRecordingsEndTheRecordingStateOnlyWithTheLastStop)
{
    // The count runs 1, 2, 1, 0 through this test, and only the step to 0 may report status 11.
    ASSERT_EQ(call(L"NotifyStartRecording", {txt(L"News"), txt(L"rec-1"), txt(L"")}), 0);
    EXPECT_EQ(launcher.recordingCount(), 1);
    EXPECT_EQ(launcher.currentRecording(), L"rec-1");
    ASSERT_EQ(call(L"NotifyStartRecording", {txt(L"Film"), txt(L"rec-2"), txt(L"")}), 0);
    EXPECT_EQ(launcher.currentRecording(), L"rec-2");
    ASSERT_EQ(call(L"NotifyStopRecording", {txt(L"News"), txt(L""), txt(L"")}), 0);
    EXPECT_EQ(launcher.recordingCount(), 1);
    // A stop leaves the current identifier alone while another recording runs: News ends, yet
    // rec-2 remains.
    EXPECT_EQ(launcher.currentRecording(), L"rec-2");
    ASSERT_EQ(call(L"NotifyStopRecording", {txt(L"Film"), txt(L""), txt(L"")}), 0);
    EXPECT_EQ(launcher.recordingCount(), 0);
    // The last stop also clears the identifier.
    EXPECT_EQ(launcher.currentRecording(), L"");
    // Each start reports status 8 again, even while a recording is running, whereas the first stop
    // reports no status at all.
    const std::vector<std::string> expected = {
        "setStatus 8 ",        "recordingStarted rec-1 News", "setStatus 8 ", "recordingStarted rec-2 Film",
        "recordingStopped News", "recordingStopped Film",      "setStatus 11 ",
    };
    EXPECT_EQ(launcher.calls(), expected);
}

TEST_F(LauncherSatellite, StopWithoutStartCountsBelowZeroAndEndsTheRecordingState)
{
    ASSERT_EQ(call(L"NotifyStopRecording", {txt(L"News"), txt(L"a"), txt(L"b")}), 0);
    // The count goes from 0 to -1 and is not held at 0. Status 11 is still reported, so the
    // recording state ends at any count of 0 or less, not just at exactly 0.
    EXPECT_EQ(launcher.recordingCount(), -1);
    EXPECT_EQ(launcher.calls(), (std::vector<std::string>{"recordingStopped News", "setStatus 11 "}));
    // The next start counts from there and does not end it again on its own.
    ASSERT_EQ(call(L"NotifyStartRecording", {txt(L"News"), txt(L"rec-1"), txt(L"")}), 0);
    // -1 plus 1 gives 0, and a start reports status 8 whatever the count is.
    EXPECT_EQ(launcher.recordingCount(), 0);
    EXPECT_EQ(launcher.getStatus(), 8);
}

TEST_F(LauncherSatellite, ConcurrentStartsAndStopsKeepTheCount)
{
    constexpr int kThreads = 8;
    constexpr int kPairs = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this] {
            // Each thread stops only what it has started, so the count stays between 0 and 8 and
            // must end at 0. A lost update in any of the 800 pairs would leave it elsewhere.
            for (int i = 0; i < kPairs; ++i) {
                EXPECT_EQ(call(L"NotifyStartRecording", {txt(L"n"), txt(L"id"), txt(L"")}), 0);
                EXPECT_EQ(call(L"NotifyStopRecording", {txt(L"n"), txt(L""), txt(L"")}), 0);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(launcher.recordingCount(), 0);
    EXPECT_EQ(launcher.count("recordingStarted"), kThreads * kPairs);
    // Every status 11 follows the stop that brought the count to 0, so the
    // last status reported is 11.
    EXPECT_EQ(launcher.getStatus(), 11);
}

TEST_F(LauncherSatellite, ShutdownIsHonouredOnlyFromTheLauncherTakingOver)
{
    struct Sender {
        const wchar_t* name;
        int code;
    };
    // Near misses of the accepted name: other case, a trailing blank, the 2 left out, and no name
    // at all. They pin the check to an exact comparison.
    const std::vector<Sender> senders = {
        {L"KivMediaV2", KivLauncherSatellite::kShutdownRefused},
        {L"kivlauncher2", KivLauncherSatellite::kShutdownRefused},
        {L"KivLauncher2 ", KivLauncherSatellite::kShutdownRefused},
        {L"", KivLauncherSatellite::kShutdownRefused},
        {L"KivLauncher", KivLauncherSatellite::kShutdownRefused},
    };
    {
        LogCapture log;
        for (const Sender& sender : senders)
            EXPECT_EQ(call(L"ShutdownKivInstance", {}, sender.name, true), sender.code) << "'" << kiv::platform::wideToUtf8(sender.name) << "'";
        // One warning for each refusal, five here; the capture ends with this block, so the null
        // sender below is not part of the count.
        EXPECT_EQ(log.count("[WARN ]"), static_cast<int>(senders.size()));
        EXPECT_NE(log.text().find("refused: sent by 'KivMediaV2'"), std::string::npos);
    }
    EXPECT_EQ(launcher.count("shutdownKivInstance"), 0);
    {
        // A request without a source name must be refused like a wrong one, not read through the
        // null pointer.
        Held in;
        Held out;
        EXPECT_EQ(launcher.serve(nullptr, L"ShutdownKivInstance", in.v, &out.v), KivLauncherSatellite::kShutdownRefused);
    }
    EXPECT_EQ(call(L"ShutdownKivInstance", {}, L"KivLauncher2", true), 0);
    // After six refusals the list holds just the one call from KivLauncher2.
    EXPECT_EQ(launcher.calls(), std::vector<std::string>{"shutdownKivInstance"});
}

} // namespace
