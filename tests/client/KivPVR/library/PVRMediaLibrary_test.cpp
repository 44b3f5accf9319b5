// The recorder's entries in the real media library: the library's own
// satellite "KivMediaV2" on a built library, the recorder's satellite and
// the project's directory in this process, on 127.0.0.1 of a private
// network namespace.

#include "kiv/pvr/CVekAtl.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/Schedule.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/service/CVekCtl.h"
#include "kiv/store/CUser.h"
#include "kiv/store/PropertyQueue.h"

#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "ModelTestSupport.h"
#include "PVRStandIns.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace {

// Builds on a library prepared by the base fixture, adds a recordings folder to the login, and
// then starts the directory, the library's satellite and the recorder, in that order because both
// satellites need the directory to connect to. The test writes a recording's row and file, reports
// it over the bus, and asks the library what it stored. TearDown takes the parts down in the
// opposite order.
class PVRMediaLibraryNetns : public BuiltLibraryTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp here, before anything is started. TearDown runs all the same,
        // hence its checks of m_started and app.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivpvr_library_netns)";
        BuiltLibraryTest::SetUp();
        // The recordings folder is one of the login's folders.
        recordings = root.path() + "/Recorded TV";
        ::mkdir(recordings.c_str(), 0755);
        ASSERT_TRUE(holder->connection->BeginTransaction());
        CUser user(login, L"", L"", L"", L"");
        std::vector<int64_t> removed;
        ASSERT_EQ(user.addRootPath(*holder, kiv::platform::utf8ToWide(recordings), L"video", removed), 0);
        ASSERT_TRUE(holder->connection->CommitTransaction());
        // Comes after the commit, so that a table read again from now on includes the new folder.
        app->clearRootFolderTable();
        g_Shutdown = false;
        resetPropertyQueueAbort();
        clearPropertyQueue();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_PVR_TEST_BIN_DIR "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set as soon as the directory runs, so that a later failing step still gets it closed.
        m_started = true;
        app->attachSatellite(std::make_unique<CVekCtl>(app.get()));
        ASSERT_EQ(app->getSatellite()->connectToDirectory(L"127.0.0.1"), 0);
        app->setStarted(true);
        ASSERT_TRUE(pvr.Initialize(L"127.0.0.1"));
        // The recorder's free functions and Schedule find their PVRVek through this pointer;
        // TearDown takes it back before the shutdown.
        PVRVek::setInstance(&pvr);
    }
    void TearDown() override
    {
        if (m_started) {
            PVRVek::setInstance(nullptr);
            pvr.Shutdown();
        }
        if (app)
            app->shutdown();
        if (m_started)
            InProcessDirectory::get(KIV_PVR_TEST_BIN_DIR "/VekDirectory.so").close(0);
        BuiltLibraryTest::TearDown();
        clearPropertyQueue();
    }

    ScopedTimeZone utc{"UTC"};
    PVRVek pvr;
    std::string recordings;

private:
    bool m_started{false};
};

} // namespace

TEST_F(PVRMediaLibraryNetns, AFinishedRecordingIsEnteredAndFoundAgain)
{
    LogCapture capture;
    const std::string file = recordings + "/News.wmv";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before it is reported.
    std::ofstream(file, std::ios::binary) << "recording";
    Schedule s = sampleSchedule(kiv::platform::utf8ToWide(file));
    s.User = login;
    s.Status = L"DVRSTATE_COMPLETE";
    ASSERT_TRUE(s.Insert());
    // The row's ID is looked up by path after the insert, as AddMedium and GetMediumId work with
    // it.
    s.ID = GetIdFromPath(s.FilePath);
    s.AddMedium(1);
    const std::wstring id = GetMediumId(s.ID);
    // On failure the captured log is printed, since an empty identifier alone does not say where
    // the report got lost.
    ASSERT_FALSE(id.empty()) << capture.text();

    std::wstring mime, path, thumbnail, rating, tags, mediaType;
    ASSERT_EQ(pvr.satellite().GetMediumInfo(login, id, mime, path, thumbnail, rating, tags, mediaType), 0);
    EXPECT_EQ(path, s.FilePath);
    EXPECT_EQ(mediaType, L"video.file.recorded.tv");
    EXPECT_EQ(mime, L"video/x-tv");

    // Sent again with its identifier: the same entry, not a second one.
    s.Name = L"News again";
    s.AddMedium(1);
    // The season pass tests see a new identifier after each report; here the library must
    // recognise its entry and keep the old one.
    EXPECT_EQ(GetMediumId(s.ID), id);

    // An identifier the library never gave: nothing found.
    std::wstring kept = L"kept";
    // One variable stands in for all six outputs, so a write to any of them would show in the
    // check that follows.
    EXPECT_EQ(pvr.satellite().GetMediumInfo(login, L"nosuchid", kept, kept, kept, kept, kept, kept), -1);
    EXPECT_EQ(kept, L"kept");
}
