// The recording check before the TV set-up, against the media library's
// stand-in: no recording lets the set-up start; a recording, or a library
// that cannot answer, stops it behind the message that says which.

#include "kiv/setupwizard/TVRecordingCheck.h"

#include "kiv/launcher/TVManager.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include "BoxCloser.h"
#include "ClientBus.h"
#include "StubKivMedia.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

TEST(TVRecordingCheckNetns, ARecordingOrAnUnansweredQuestionStopsTheTVSetUp)
{
    // Without this variable the test skips before it starts a directory or connects anything to
    // the loopback address.
    if (!std::getenv("KIV_IN_NETNS"))
        GTEST_SKIP() << "runs in its own network namespace (ctest kivsetupwizard_bus_netns)";
    TempRoot root;
    DirectoryRun directory;
    ASSERT_TRUE(directory.error().empty()) << directory.error();
    StubKivMedia library;
    ClientSatellite wizard;
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    ASSERT_EQ(wizard.Connect(L"127.0.0.1", L"WizardController"), 0);
    TVManager tv(&wizard);

    const struct {
        const char* label;
        int code;
        int recordings;
        bool allowed;
        QStringList boxes;
    } cases[] = {
        {"none recording", 0, 0, true, {}},
        {"one recording", 0, 1, false,
         {"Warning: A TV recording is currently in progress.\nKiv TV Setup Wizard cannot be started.\nPlease stop all your TV "
          "recordings and try again later."}},
        {"library failing", -1, 0, false,
         {"Error: An error occurred while checking whether a TV recording was in progress.\nKiv TV Setup Wizard will be "
          "skipped. Please, try again later."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int recordings = c.recordings;
        // Each round replaces the answer. The failing case differs from "none recording" only in
        // its code: (0, 0) lets the set-up start, (-1, 0) stops it, so a count of zero must not be
        // believed when the request itself failed.
        library.reply(L"SearchMedia", c.code, [recordings](VARIANT& out) {
            StubKivMedia::searchAnswer(out, recordings, {L"pvrState"}, {});
        });
        QStringList boxes;
        // The closer has to exist before the check below, which may open a box and wait for its
        // answer. In the allowed case no box may appear, so the list stays empty like the expected
        // one.
        BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) { boxes << box->windowTitle() + ": " + box->text(); });
        EXPECT_EQ(TVRecordingCheck::allowsTVSetup(tv, L"user@example.com"), c.allowed);
        EXPECT_EQ(boxes, c.boxes);
        HeldVariant asked;
        library.lastInput(L"SearchMedia", asked.v);
        // The query is checked in all three cases, the failing one too, because a wrong filter
        // could still get the scripted answer.
        EXPECT_EQ(VUtil::GetElementWString(asked.v, 1), L"mediaType=\"video.file.recorded.tv\" pvrState=recording");
    }
    wizard.Disconnect();
    library.Disconnect();
}
