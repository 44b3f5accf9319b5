// The playlists of the previous library, asked for over a real bus: the
// project's directory in this process on 127.0.0.1 of a private network
// namespace, the library's satellite and a stand-in for the previous library.
#include "kiv/indexing/PlaylistMediaHandler.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/store/KivMediaAppLink.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"
#include "kiv/platform/HeldVariant.h"

#include <gtest/gtest.h>

#include "InProcessDirectory.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

// Sends the library's requests over a satellite of its own, so that the handler under test reaches
// the real bus through the usual app interface.
class LibraryApp : public IKivMediaApp {
public:
    HRESULT vekRequest(std::wstring destination, std::wstring service, const VARIANT& in, VARIANT* out,
                       VEKFLAGS flags, VARIANT* returnCode) override
    {
        return satellite.Request(destination.c_str(), service.c_str(), in, out, flags, returnCode);
    }
    void invalidateSearchCache(uint32_t) override {}

    // Offers no services, as the library only asks here.
    class Satellite : public VekSatellite {
    protected:
        void DeclareServices() override {}
    } satellite;
};

/// "PlaylistGetContent" answering rows of (name, value) pairs, or a reply
/// whose second row is no array.
class PreviousLibrary : public VekSatellite {
public:
    std::wstring songPath;
    bool broken{false};
    // What the last request carried, kept so that the test can check it after the run.
    std::wstring askedLogin, askedId;

protected:
    void DeclareServices() override
    {
        AddService(L"PlaylistGetContent", L"in: [login, id, names, 0, 0]; out: [?, rows, count]",
                   new VekSatelliteDelegateMember<PreviousLibrary>(this, &PreviousLibrary::content));
    }

private:
    // Answers with [0, rows, 2]. The first row has three pairs, the second only a path, so the
    // handler must cope with rows of different lengths.
    int content(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        askedLogin = VUtil::GetElementWString(in, 0);
        askedId = VUtil::GetElementWString(in, 1);
        HeldVariant row1, row2, rows;
        VUtil::CreateArray(row1.v, VT_VARIANT, 3);
        VUtil::PutPair(row1.v, 0, L"path", songPath);
        // The blanks around the title are there on purpose: the track is expected to hold it
        // trimmed.
        VUtil::PutPair(row1.v, 1, L"title", L" Old song ");
        VUtil::PutPair(row1.v, 2, L"rating", L"5");
        VUtil::CreateArray(row2.v, VT_VARIANT, 1);
        VUtil::PutPair(row2.v, 0, L"path", L"http://radio.example/old");
        VUtil::CreateArray(rows.v, VT_VARIANT, 2);
        VUtil::PutElement_VARIANT(rows.v, 0, row1.v);
        // A number stands where the row array should be, while the count below still says 2, so
        // the fault shows only when the second row is read.
        if (broken) VUtil::PutElement_long(rows.v, 1, 3);
        else VUtil::PutElement_VARIANT(rows.v, 1, row2.v);
        // The bus hands the caller this answer as element 0 of its reply.
        VUtil::CreateArray(*out, VT_VARIANT, 3);
        VUtil::PutElement_long(*out, 0, 0);
        VUtil::PutElement_VARIANT(*out, 1, rows.v);
        VUtil::PutElement_long(*out, 2, 2);
        return 0;
    }
};

class OldPlaylistsNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp at once and the test body does not run, but TearDown still
        // does.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivmedia_indexing_bus_netns)";
        clearPropertyQueue();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_INDEXING_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only after the directory has started, so that TearDown closes it only in that case.
        m_started = true;
        // Both satellites need the directory, so they connect after it is up.
        ASSERT_EQ(library.satellite.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(previous.Connect(L"127.0.0.1", L"UpgradeMedia"), 0);
        setKivMediaApp(&library);
        // The file has to exist, as the handler drops local entries that are not regular files.
        const std::string song = root.path() + "/old.mp3";
        std::ofstream(song) << "x";
        previous.songPath = kiv::platform::utf8ToWide(song);
    }
    void TearDown() override
    {
        // Taken down in reverse: first the global pointer, so that nothing reaches the library
        // through it any more, then both satellites, and the directory they depend on last.
        setKivMediaApp(nullptr);
        previous.Disconnect();
        library.satellite.Disconnect();
        if (m_started) InProcessDirectory::get(KIV_INDEXING_VEK_DIRECTORY).close(0);
        clearPropertyQueue();
    }
    std::vector<VectorInfo_s> run()
    {
        // The type "playlist" without ".file" together with a kivMediumId makes the handler ask
        // the previous library instead of opening a file. The path is just the id.
        FileRecord record{L"Kold0001", {{L"mediaType", L"playlist"}, {L"kivMediumId", L"Kold0001"},
                                        {L"kivLogin", L"alice"}}};
        PlaylistMediaHandler handler;
        EXPECT_TRUE(handler.canHandle(record));
        handler.processMetadata(record);
        std::vector<VectorInfo_s> maps;
        VectorInfo_s map;
        while (takePropertyQueue(map, 1)) maps.push_back(map);
        return maps;
    }

    TempRoot root;
    LibraryApp library;
    PreviousLibrary previous;

private:
    bool m_started{false};
};

} // namespace

TEST_F(OldPlaylistsNetns, TheRowsOfThePreviousLibraryBecomeTracks)
{
    LogCapture log;
    std::vector<VectorInfo_s> maps = run();
    // One opening map and two tracks. The captured log is printed if the number differs, since a
    // failed request shows up there.
    ASSERT_EQ(maps.size(), 3u) << log.text();
    // The login and the id come from the record's kivLogin and kivMediumId.
    EXPECT_EQ(previous.askedLogin, L"alice");
    EXPECT_EQ(previous.askedId, L"Kold0001");
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[0].at(L"ADD_PLAYLIST"), L"ADD_PLAYLIST");
    EXPECT_EQ(maps[1].at(L"path"), previous.songPath);
    EXPECT_EQ(maps[1].at(L"title"), L"Old song");
    EXPECT_EQ(maps[2].at(L"path"), L"http://radio.example/old");
    // Track positions start at 0, so the second row has position 1.
    EXPECT_EQ(maps[2].at(L"trackPosition"), L"1");

    // A reply that breaks off keeps the rows read before.
    previous.broken = true;
    maps = run();
    // The opening map and the first row remain; the unreadable second row ends the reading without
    // undoing them.
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[1].at(L"path"), previous.songPath);
}
