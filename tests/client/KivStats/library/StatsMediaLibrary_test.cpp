// Streams recorded by KivStats.so with the real media library answering
// GetMediumInfoFromId: the library's satellite "KivMediaV2" on a built
// library, the module and the project's directory in this process, on
// 127.0.0.1 of a private network namespace.
#include "kiv/indexing/CMediumManager.h"
#include "kiv/service/CVekCtl.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/platform/HeldVariant.h"

#include "InProcessDirectory.h"
#include "MediaLibraryStandIn.h"
#include "MediumTestSupport.h"
#include "StatsTestSupport.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs the media library's own application and KivStats.so side by side and checks that media
// created in the library end up in the statistics database under the right category. The fixture
// brings up the directory, connects the library to it, then starts the module and finally a
// separate caller satellite. A request from the caller makes the module ask the library about the
// medium, and the tests read the outcome with SQL from the file.
const std::string kBin = KIV_STATS_BIN_DIR;

// Offers no services of its own; it exists to send requests as a third party, apart from library
// and module.
class Caller : public VekSatellite {
protected:
    void DeclareServices() override {}
};

class StatsMediaLibraryNetns : public MediumTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivstats_library_netns)";
        MediumTest::SetUp();
        // The shutdown flag and the property queue are global and outlive a fixture, so they are
        // reset before the library goes on the bus.
        g_Shutdown = false;
        clearPropertyQueue();
        InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_directory = true;
        app->attachSatellite(std::make_unique<CVekCtl>(app.get()));
        // The library is connected and marked as started before the module is initialized, so it
        // can answer from the first StreamInfo on.
        ASSERT_EQ(app->getSatellite()->connectToDirectory(L"127.0.0.1"), 0);
        app->setStarted(true);
        m_module = ::dlopen((kBin + "/KivStats.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << ::dlerror();
        auto initialize = reinterpret_cast<int (*)(const char*)>(::dlsym(m_module, "Initialize"));
        m_close = reinterpret_cast<int (*)(int)>(::dlsym(m_module, "Close"));
        ASSERT_TRUE(initialize && m_close);
        ASSERT_EQ(initialize(""), 0);
        ASSERT_EQ(caller.Connect(L"127.0.0.1", L"StatsCaller"), 0);
    }
    // Takes things down from the outside in: the caller, the module (closed while still loaded,
    // then unloaded), the library, and the directory they were connected to. The checks cover a
    // set-up that was skipped or stopped halfway.
    void TearDown() override
    {
        caller.Disconnect();
        if (m_close)
            m_close(0);
        if (m_module)
            ::dlclose(m_module);
        if (app)
            app->shutdown();
        if (m_directory)
            InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
        MediumTest::TearDown();
        clearPropertyQueue();
    }
    // Returns the bus code if sending failed, otherwise the code of the service, so 0 means that
    // both went well.
    LONG streamInfo(const std::wstring& medium, int64_t start)
    {
        HeldVariant in, out, codes;
        putStreamInfo(in.v, login, medium, start, 90);
        const LONG sent = caller.Request(L"KivStats", L"StreamInfo", in.v, &out.v, VEK_NOFLAGS, &codes.v);
        return sent != 0 ? sent : VUtil::GetSingleRetcode(codes.v);
    }
    std::string statsFile() const { return root.path() + "/ProgramData/Dorvane/KivStats/KivStats.db"; }

    Caller caller;

private:
    void* m_module{nullptr};
    int (*m_close)(int){nullptr};
    bool m_directory{false};
};

TEST_F(StatsMediaLibraryNetns, LibraryMediaAreRecordedUnderTheirCategory)
{
    CMedium song = created(L"audio.file");
    ASSERT_EQ(song.setPropertyValue(L"artist", L"Zed"), 0);
    ASSERT_EQ(song.setPropertyValue(L"genre", L"Jazz"), 0);
    CMedium film = created(L"video.file");
    ASSERT_EQ(film.setPropertyValue(L"title", L"Holiday"), 0);

    EXPECT_EQ(streamInfo(song.getKivId(), 1700000000), 0);
    EXPECT_EQ(streamInfo(film.getKivId(), 1700000100), 0);
    EXPECT_EQ(streamInfo(L"TC12", 1700000200), 0); // an analog channel the library describes itself
    // No such medium exists in the library, so the request fails and must not add a fourth row.
    EXPECT_NE(streamInfo(L"M999999", 1700000300), 0);

    // Ordered by id, the rows follow the requests: song 3, film 2, analog channel 0.
    EXPECT_EQ(queryRows(statsFile(), "select category from Stream order by id"),
              (std::vector<std::string>{"3", "2", "0"}));
    EXPECT_EQ(queryOne(statsFile(), "select a.name || '/' || g.name from AudioStream s join Artist a on "
                                    "a.id=s.artist_id join Genre g on g.id=s.genre_id"),
              "Zed/Jazz");
    EXPECT_EQ(queryOne(statsFile(), "select v.name from VideoStream s join VideoInfo v on v.id=s.video_id"), "Holiday");
    // SQLite numbers rows from 1 by default, so an id below 1 would mean that the TC12 stream was
    // stored without a real channel or program row.
    EXPECT_EQ(queryOne(statsFile(), "select count(*) from TVStream where channel_id < 1 or program_id < 1"), "0");
}

} // namespace
