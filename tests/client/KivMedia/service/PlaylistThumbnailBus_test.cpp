// The playlist and thumbnail services on a real bus: the project's directory
// in this process on 127.0.0.1 of a private network namespace, the library's
// satellite, and a test "TzImageProcessor" that stores pictures, answers
// whether it holds one and records the playlist and library announcements.

#include "SatelliteTestSupport.h"

#include "InProcessDirectory.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/foundation/ResultCodes.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The services change its state while the test thread polls it, so handlers and getters take
// m_lock, and the getters return copies that can be compared without holding it.
class TestImageProcessor : public VekSatellite {
public:
    int announcements()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_announcements;
    }
    std::set<std::wstring> stored()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stored;
    }

protected:
    // The library reaches these services by their names, so the texts must match what it requests;
    // a changed name would leave the tests waiting for calls that do not arrive.
    void DeclareServices() override
    {
        AddService(L"Add To Thumb DB", L"in: [path, bytes]",
                   new VekSatelliteDelegateMember<TestImageProcessor>(this, &TestImageProcessor::add));
        AddService(L"Is Thumbnail In DB", L"in: [path]; out: [held]",
                   new VekSatelliteDelegateMember<TestImageProcessor>(this, &TestImageProcessor::held));
        AddService(L"KivMediaPlaylistChanged", L"in: [login, playlist id]",
                   new VekSatelliteDelegateMember<TestImageProcessor>(this, &TestImageProcessor::changed));
        AddService(L"KivMediaLibraryChanged", L"in: [write count]",
                   new VekSatelliteDelegateMember<TestImageProcessor>(this, &TestImageProcessor::written));
    }

private:
    int add(const wchar_t*, const VARIANT& parameters, VARIANT*)
    {
        const std::wstring path = VUtil::GetElementWString(parameters, 0);
        unsigned char* data = nullptr;
        int length = 0;
        VUtil::GetElement_byteArray(parameters, 1, &data, &length);
        // The bytes are needed only for their length. The buffer belongs to this handler once
        // read, and deleting it is harmless when it is still null.
        delete[] data;
        // An empty picture is refused before its path is recorded, so stored() lists just the
        // paths that came with at least one byte.
        if (length <= 0) return E_FAIL;
        std::lock_guard<std::mutex> lock(m_lock);
        m_stored.insert(path);
        return 0;
    }
    int held(const wchar_t*, const VARIANT& parameters, VARIANT* result)
    {
        const std::wstring path = VUtil::GetElementWString(parameters, 0);
        bool found;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            found = m_stored.count(path) > 0;
        }
        // The lock is already released here: it covers the lookup alone, and the answer is built
        // from the copied bool.
        VariantClear(result);
        VUtil::CreateArray(*result, VT_VARIANT, 1);
        VUtil::PutElement_bool(*result, 0, found);
        return 0;
    }
    int changed(const wchar_t*, const VARIANT&, VARIANT*)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_announcements;
        return 0;
    }
    int written(const wchar_t*, const VARIANT& parameters, VARIANT*)
    {
        const std::wstring count = VUtil::GetElementWString(parameters, 0);
        std::lock_guard<std::mutex> lock(m_lock);
        // The count travels as text. Each notice is appended, even with a repeated count, so the
        // size of the vector is the number of notices received.
        m_writeNotices.push_back(std::stoull(count));
        return 0;
    }

public:
    /// The write counts of the library's change notices, in arrival order.
    std::vector<uint64_t> writeNotices()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_writeNotices;
    }

private:
    std::mutex m_lock;
    std::vector<uint64_t> m_writeNotices;
    std::set<std::wstring> m_stored;
    int m_announcements{0};
};

class PlaylistThumbnailBusNetns : public MediumTest {
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp at once, but TearDown still runs, which is why it checks app and
        // m_started before using them.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest media_satellite_bus_netns)";
        MediumTest::SetUp();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        // The directory has to be up before the library's satellite and the processor connect,
        // since both register with it.
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only after the directory has started, so TearDown does not close one that was never
        // initialized.
        m_started = true;
        app->attachSatellite(std::make_unique<CVekCtl>(app.get()));
        app->setStarted(true);
        ASSERT_EQ(app->getSatellite()->connectToDirectory(L"127.0.0.1"), 0);
        ASSERT_EQ(processor.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: both satellites leave the bus before the directory they are
        // connected to is closed.
        processor.Disconnect();
        if (app) app->shutdown();
        if (m_started) InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY).close(0);
        MediumTest::TearDown();
    }
    /// A library request from the test satellite; its return code.
    LONG request(const wchar_t* service, const VARIANT& in, VARIANT* out)
    {
        HeldVariant codes;
        // Two results are kept apart: the request itself must succeed with 0, while the service's
        // own code goes back to the caller and may be nonzero, as the 1 from IsThumbnailInDB.
        EXPECT_EQ(processor.Request(L"KivMediaV2", service, in, out, VEK_NOFLAGS, &codes.v), 0);
        return VUtil::GetSingleRetcode(codes.v);
    }

    TestImageProcessor processor;

private:
    bool m_started{false};
};

} // namespace

TEST_F(PlaylistThumbnailBusNetns, AThousandMediaAddedToAPlaylistAreAnnouncedOnce)
{
    HeldVariant none, in, out;
    std::wstring id;
    ASSERT_EQ(app->PlaylistCreate(login, id, L"big", none.v, none.v, L"", 1), 0);
    CMedium song = created(L"audio.file");
    HeldVariant media;
    VUtil::CreateArray(media.v, VT_VARIANT, 1000);
    // The same song fills all 1000 places; a playlist keeps repeats, so one medium is enough to
    // get 1000 rows.
    for (LONG i = 0; i < 1000; ++i) VUtil::PutElement_wstring(media.v, i, song.getKivId());
    params(in.v, {login, id, media.v, -1});
    EXPECT_EQ(request(L"PlaylistAddMedia", in.v, &out.v), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (processor.announcements() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above ends at the first announcement. This extra wait gives a second one time to
    // arrive, without which the check for exactly 1 would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(processor.announcements(), 1);
    const std::string sql = "SELECT count(*), min(Position), max(Position) FROM PlaylistMap WHERE PlaylistID=" +
                            std::to_string(CMedium(holder.get(), id).getDBId());
    // The playlist was created empty, so 1000 rows should run from position 0 to 999.
    EXPECT_EQ(rowsOf(sql), std::vector<std::string>{"1000|0|999"});
}

TEST_F(PlaylistThumbnailBusNetns, APictureSetOverTheBusIsFoundInTheImageProcessor)
{
    CMedium video = created(L"video.file");
    ASSERT_EQ(video.setPropertyValue(L"path", L"/v/clip.avi"), 0);
    HeldVariant picture, in, out;
    // The content does not matter, since the processor checks only that the length is above 0.
    VUtil::CreateArray(picture.v, VT_UI1, 32);
    params(in.v, {video.getKivId()});
    // For this service 1 means not held and 0 means held, so the same question gives 1 before the
    // picture is set and 0 after it.
    EXPECT_EQ(request(L"IsThumbnailInDB", in.v, &out.v), 1);
    params(in.v, {video.getKivId(), picture.v, 0, login});
    EXPECT_EQ(request(L"SetThumbnail", in.v, &out.v), 0);
    // The picture is stored under the medium's path with .jpg added after the existing extension,
    // not in place of it.
    EXPECT_EQ(processor.stored(), std::set<std::wstring>{L"/v/clip.avi.jpg"});
    params(in.v, {video.getKivId(), login});
    EXPECT_EQ(request(L"IsThumbnailInDB", in.v, &out.v), 0);
}

TEST_F(PlaylistThumbnailBusNetns, WritesAreAnnouncedOnceSettledAndABurstInFewNotices)
{
    CMedium song = created(L"audio.file");
    // Waits up to ten seconds for the number of notices to move on from seen, then a little longer
    // for stragglers. Pass the count taken before the writes, or the first loop may wait for a
    // notice that has already come.
    const auto settled = [this](std::size_t seen) {
        // Any notice in flight arrives within the settle time and a bus hop.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (processor.writeNotices().size() == seen && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return processor.writeNotices();
    };
    std::vector<uint64_t> notices = settled(0);
    ASSERT_FALSE(notices.empty()) << "the medium's creation is announced";
    // A notice carries the write count, so the last one equals the current count once everything
    // written has been announced.
    EXPECT_EQ(notices.back(), DBConnection::writeGeneration());

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(processor.writeNotices().size(), notices.size()) << "no write, no notice";

    const std::size_t before = notices.size();
    const auto began = Clock::now();
    // Each title differs from the one before, so each of the 200 calls has a new value to write.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(song.setPropertyValue(L"title", L"take " + std::to_wstring(i)), 0);
    // Taken before settled() is called, so that its waiting time does not raise the limit on
    // notices below.
    const auto burst = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    notices = settled(before);
    const std::size_t sent = notices.size() - before;
    EXPECT_GE(sent, 1u);
    // Allows one notice per full settle time, plus two for the rounded-off part and the notice
    // after the last write. A burst of 3.5 settle times divides to 3, so at most 5 notices may
    // come.
    EXPECT_LE(sent, static_cast<std::size_t>(burst / LibraryChangeNotice::kSettle) + 2)
        << "200 writes in " << burst.count() << " ms";
    EXPECT_EQ(notices.back(), DBConnection::writeGeneration()) << "the last notice covers the last write";
}
