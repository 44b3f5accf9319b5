// The video thumbnail queue and the thumbnail commands on a real bus: the
// project's directory (VekDirectory.so) in this process on 127.0.0.1 of a
// private network namespace, a library satellite that serves the
// processor's callback, and a test image processor that grabs real frames
// with ffmpeg and reads the stream facts with ffprobe.
#include "IndexingTestSupport.h"
#include "LogCapture.h"

#include "kiv/indexing/CVideoThumbnailManager.h"
#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/indexing/IndexingProgress.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/store/KivMediaAppLink.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "InProcessDirectory.h"
#include "kiv/foundation/ResultCodes.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using kiv::platform::fileNameToWide;
using kiv::platform::wideToUtf8;

namespace {

/// The output of a shell command (test-made paths only).
std::string output(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A shell that cannot be started looks the same to the caller as a command that prints
    // nothing: an empty string. The exit status is not passed on either.
    if (!pipe) return out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

/// The library's satellite: requests out, the processor's callback in.
class LibraryApp : public IKivMediaApp {
public:
    HRESULT vekRequest(std::wstring destination, std::wstring service, const VARIANT& in, VARIANT* out,
                       VEKFLAGS flags, VARIANT* returnCode) override
    {
        // Without a bus connection the request is refused here and never reaches Request, so the
        // code under test sees a failure code at once.
        if (!satellite.isConnected()) return E_ACCESSDENIED;
        return satellite.Request(destination.c_str(), service.c_str(), in, out, flags, returnCode);
    }
    void invalidateSearchCache(uint32_t) override {}

    class Satellite : public VekSatellite {
    protected:
        void DeclareServices() override
        {
            AddService_function(L"VideoThumbnailCallback", L"video thumbnail callback", &callback);
        }
        static int callback(const wchar_t*, const VARIANT& parameters, VARIANT*)
        {
            // The parameters are the array that grabAndCallBack builds: the video at 0, the facts
            // at 1 and the result code at 4. A shorter array leaves the answer empty and the code
            // 0 instead of reading past its end.
            const LONG count = VUtil::GetArrayLength(parameters);
            HeldVariant answer;
            if (count > 1) VUtil::GetElement_VARIANT(parameters, 1, answer.v);
            const LONG code = count > 4 ? VUtil::GetElement_long(parameters, 4) : 0;
            return CVideoThumbnailManager::VideoThumbnailCallback(VUtil::GetElementWString(parameters, 0), answer.v,
                                                                  code);
        }
    } satellite;
};

/// "Extract Image From Video" and "CamSnapshotToJpegBytes" as a test sets.
class ImageProcessor : public VekSatellite {
public:
    // Grab answers with a real frame and its facts. Refuse fails the request itself. Silent
    // accepts it but never calls back. Malformed calls back with a text where the width belongs.
    // Twice sends the same callback two times.
    enum class Mode { Grab, Refuse, Silent, Malformed, Twice };

    // A thread still joinable when destroyed ends the process, and the workers use this object, so
    // they must finish before its members go.
    ~ImageProcessor() override { joinWorkers(); }
    void setMode(Mode mode)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_mode = mode;
    }
    /// The parameters of every extraction request, in order.
    std::vector<std::vector<std::wstring>> requests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    // Counts from the creation of the processor, not from the call, and includes refused requests.
    // Gives false if the count is not reached within 20 seconds.
    bool waitForRequests(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_requests.size() >= count; });
    }
    /// Lets a blocked snapshot request answer.
    void releaseSnapshots()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<std::wstring> snapshot()
    {
        // Waits until camera has recorded its parameters, which it does only after
        // releaseSnapshots or its own timeout. If that takes longer than 20 seconds, the result is
        // an empty list.
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_snapshotDone; });
        return m_snapshot;
    }
    void joinWorkers()
    {
        // The threads are moved out under the lock but joined without it. Held during the joins,
        // the lock would block extract, which needs it too, until ffmpeg and the callbacks are
        // through. The swap leaves m_workers empty, so a second call is harmless.
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            workers.swap(m_workers);
        }
        for (std::thread& worker : workers) worker.join();
    }

protected:
    void DeclareServices() override
    {
        AddService(L"Extract Image From Video", L"in: [video, picture, option, synchronous, option, option]",
                   new VekSatelliteDelegateMember<ImageProcessor>(this, &ImageProcessor::extract));
        AddService(L"CamSnapshotToJpegBytes", L"in: [text, medium, 0, 0, true]",
                   new VekSatelliteDelegateMember<ImageProcessor>(this, &ImageProcessor::camera));
    }

private:
    // Turns each parameter into text so that a whole request can be compared as one list: a
    // VT_BOOL gives true or false, a VT_I4 its digits. A question mark stands for another type and
    // makes such a comparison fail visibly.
    static std::wstring text(const VARIANT& parameters, LONG index)
    {
        HeldVariant e;
        VUtil::GetElement_VARIANT(parameters, index, e.v);
        if (e.v.vt == VT_BSTR) return VUtil::GetElementWString(parameters, index);
        if (e.v.vt == VT_BOOL) return e.v.boolVal ? L"true" : L"false";
        if (e.v.vt == VT_I4) return std::to_wstring(e.v.lVal);
        return L"?";
    }
    int extract(const wchar_t*, const VARIANT& parameters, VARIANT*)
    {
        std::vector<std::wstring> sent;
        for (LONG i = 0; i < VUtil::GetArrayLength(parameters); ++i) sent.push_back(text(parameters, i));
        std::lock_guard<std::mutex> lock(m_lock);
        // Recorded before the mode is looked at, so that tests can also count the requests that
        // are refused.
        m_requests.push_back(sent);
        m_changed.notify_all();
        if (m_mode == Mode::Refuse) return E_FAIL;
        // Element 3 is the synchronous flag. Only an asynchronous request gets a worker and thus a
        // callback; a synchronous one is answered with 0 and no picture is made. The worker is
        // added under m_lock because joinWorkers swaps the list under it.
        if (sent.size() == 6 && sent[3] == L"false" && m_mode != Mode::Silent)
            m_workers.emplace_back(&ImageProcessor::grabAndCallBack, this, sent[0], sent[1], m_mode);
        return 0;
    }
    int camera(const wchar_t*, const VARIANT& parameters, VARIANT*)
    {
        std::vector<std::wstring> sent;
        for (LONG i = 0; i < VUtil::GetArrayLength(parameters); ++i) sent.push_back(text(parameters, i));
        std::unique_lock<std::mutex> lock(m_lock);
        // Waiting gives up the lock, so requests, mode changes and releaseSnapshots go on while
        // this call blocks. It lasts 20 seconds at most, so a test that never releases it still
        // ends.
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_released; });
        m_snapshot = sent;
        m_snapshotDone = true;
        m_changed.notify_all();
        return 0;
    }
    /// The frame at 1 s into picture, then the callback with ffprobe's facts.
    void grabAndCallBack(std::wstring video, std::wstring picture, Mode mode)
    {
        const std::string in = wideToUtf8(video), out = wideToUtf8(picture);
        const int grabbed =
            std::system(("ffmpeg -nostdin -y -v error -ss 1 -i '" + in + "' -frames:v 1 '" + out + "'").c_str());
        std::map<std::string, std::string> facts;
        // ffprobe prints one name=value pair per line for the stream and the format together, for
        // example width=320. The loop below splits at the first equals sign and skips lines
        // without one.
        const std::string probe = output("ffprobe -v error -select_streams v:0 -show_entries "
                                         "stream=width,height,codec_name:format=duration,bit_rate -of "
                                         "default=noprint_wrappers=1 '" + in + "'");
        size_t at = 0;
        while (at < probe.size()) {
            const size_t end = probe.find('\n', at);
            const std::string line = probe.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const size_t eq = line.find('=');
            if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
            // A last line without a newline is still read; the position then jumps to the end of
            // the text, which ends the loop.
            at = end == std::string::npos ? probe.size() : end + 1;
        }
        HeldVariant answer;
        VUtil::CreateArray(answer.v, VT_VARIANT, 6);
        // Only the type of this one element changes; the other facts stay valid, so a test can see
        // whether an answer is dropped whole or stored in part.
        if (mode == Mode::Malformed) VUtil::PutPair(answer.v, 0, L"x", L"wide");
        else VUtil::PutPair_long(answer.v, 0, L"x", std::atoi(facts["width"].c_str()));
        // A fact that ffprobe did not print is an empty string in the map, which atoi turns into
        // 0.
        VUtil::PutPair_long(answer.v, 1, L"y", std::atoi(facts["height"].c_str()));
        VUtil::PutPair_long(answer.v, 2, L"bitrate", std::atoi(facts["bit_rate"].c_str()));
        // ffprobe gives seconds with decimals, the answer carries whole milliseconds: 10.000000
        // becomes 10000.
        VUtil::PutPair_long(answer.v, 3, L"duration",
                            static_cast<LONG>(std::llround(std::atof(facts["duration"].c_str()) * 1000)));
        VUtil::PutPair_long(answer.v, 4, L"seekable", 1);
        VUtil::PutPair(answer.v, 5, L"vcodec", kiv::platform::utf8ToWide(facts["codec_name"]));
        HeldVariant callback;
        VUtil::CreateArray(callback.v, VT_VARIANT, 5);
        VUtil::PutElement_wstring(callback.v, 0, video);
        VUtil::PutElement_VARIANT(callback.v, 1, answer.v);
        VUtil::PutElement_bool(callback.v, 2, false);
        VUtil::PutElement_bool(callback.v, 3, false);
        // A frame that ffmpeg could not write is reported by a code other than 0, while the
        // callback is sent all the same, so a waiting caller still hears about it.
        VUtil::PutElement_long(callback.v, 4, grabbed == 0 ? 0 : 5);
        for (int i = 0; i < (mode == Mode::Twice ? 2 : 1); ++i) {
            HeldVariant result, codes;
            // This goes over the bus to the library satellite, which registered under that name in
            // SetUp, and from there into CVideoThumbnailManager.
            Request(L"KivMediaV2", L"VideoThumbnailCallback", callback.v, &result.v, VEK_NOFLAGS, &codes.v);
        }
    }

    // Guards the mode, the requests, the worker list and the snapshot state, which bus calls and
    // the test thread touch at the same time.
    std::mutex m_lock;
    // One condition serves new requests, the release and the finished snapshot, so each wait has
    // to test its own predicate and each change wakes all waiters.
    std::condition_variable m_changed;
    Mode m_mode{Mode::Grab};
    std::vector<std::vector<std::wstring>> m_requests;
    std::vector<std::thread> m_workers;
    bool m_released{false};
    bool m_snapshotDone{false};
    std::vector<std::wstring> m_snapshot;
};

std::vector<VectorInfo_s> drainQueue()
{
    // Works only while no sink takes maps from the same queue, so the tests that use it do not
    // call media->start(). Emptying the queue also lets the next step of a test count from zero.
    std::vector<VectorInfo_s> maps;
    VectorInfo_s map;
    while (takePropertyQueue(map, 1)) maps.push_back(map);
    return maps;
}

size_t countWith(const std::vector<VectorInfo_s>& maps, const wchar_t* key)
{
    size_t n = 0;
    // A map holds a key once at most, so the sum is the number of maps that have it.
    for (const VectorInfo_s& map : maps) n += map.count(key);
    return n;
}

class VideoThumbnailBusNetns : public TwoLoginTest {
protected:
    void SetUp() override
    {
        // This check comes before the base SetUp, so a skipped test creates nothing; TearDown asks
        // for the same variable and then leaves at once.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivmedia_indexing_bus_netns)";
        TwoLoginTest::SetUp();
        IndexingProgress::resetCounters();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_INDEXING_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only once the directory runs, so that TearDown does not close one that failed to
        // start. The directory has to be up before either satellite connects to it.
        m_started = true;
        ASSERT_EQ(library.satellite.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(processor.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
        // Code that reaches the application through the global link now sends its requests by way
        // of this fixture's satellite. TearDown removes the pointer first, before the satellite
        // behind it is disconnected.
        setKivMediaApp(&library);
        // The canonical form has no ".." left in it, so paths built from it can be compared letter
        // by letter with those in requests and in the library.
        tree = std::filesystem::canonical(folderBytes + "/..").string() + "/videos";
        std::filesystem::create_directories(tree);
    }
    void TearDown() override
    {
        // A test skipped outside its namespace set nothing up.
        if (!std::getenv("KIV_IN_NETNS")) return;
        setKivMediaApp(nullptr);
        // The order matters: a blocked camera call is let go first, then the workers are joined,
        // and only then is the processor disconnected, because a worker still needs the connection
        // for its callback.
        processor.releaseSnapshots();
        processor.joinWorkers();
        processor.Disconnect();
        library.satellite.Disconnect();
        if (m_started) InProcessDirectory::get(KIV_INDEXING_VEK_DIRECTORY).close(0);
        TwoLoginTest::TearDown();
    }
    /// A 320x240 H.264 clip made by ffmpeg; its path.
    std::string makeClip(const std::string& name, int seconds)
    {
        const std::string path = tree + "/" + name;
        const std::string command = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=duration=" +
                                    std::to_string(seconds) + ":size=320x240:rate=25 -c:v libx264 '" + path + "'";
        // An empty path tells the caller that ffmpeg or its encoder is not available.
        if (std::system(command.c_str()) != 0) return std::string();
        return path;
    }

    LibraryApp library;
    ImageProcessor processor;
    std::string tree;

private:
    bool m_started{false};
};

TEST_F(VideoThumbnailBusNetns, AnIndexedClipGetsItsFrameAndItsStreamFacts)
{
    const std::string clip = makeClip("v.mp4", 10);
    if (clip.empty()) KIV_SKIP_OR_FAIL("ffmpeg with libx264 is not installed");
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CUser user(L"alice", L"", L"", L"", L"");
        ASSERT_EQ(user.addDefaultExtensions(holder), 0);
        std::vector<int64_t> removed;
        ASSERT_EQ(user.addRootPath(holder, fileNameToWide(tree), L"video", removed), 0);
    }
    // This test runs the real sink, so the results are read from alice's file rather than from the
    // queue.
    media->start();
    CVideoThumbnailManager queue(&library);
    auto source = FileSystemMediaSource::create(app.get(), {CUser(L"alice", L"", L"", L"", L"")});
    // The test never calls addVideo: the scan itself has to put the clip into this queue, so it
    // must be attached before the scan starts.
    source->setVideoThumbnailManager(&queue);
    source->setPass(1);
    source->startScanThread();
    source->joinScanThread();
    ASSERT_TRUE(waitApplied());
    ASSERT_EQ(valueOf(alice, clip, "title"), "v") << "the generic facts come first";

    // Started only after the facts of the scan are stored, so that whatever the callback adds is
    // seen to come on top of them.
    queue.start();
    queue.WaitForStop();
    ASSERT_TRUE(waitApplied());
    EXPECT_TRUE(std::filesystem::exists(clip + ".jpg"));
    const std::vector<std::vector<std::wstring>> sent = processor.requests();
    ASSERT_EQ(sent.size(), 1u);
    const std::wstring wide = fileNameToWide(clip);
    // The picture lies beside the video with .jpg added to the full name. The first false is the
    // synchronous flag, so the result must arrive through the callback.
    EXPECT_EQ(sent[0], (std::vector<std::wstring>{wide, wide + L".jpg", L"1", L"false", L"false", L"true"}));

    bool ok = false;
    // Sorted by name, the rows come as duration, height, width. The checks below rely on that: the
    // duration is cut from the first line and the rest is compared as a whole.
    const std::string sql = "SELECT pn.Text || '=' || pv.Text FROM MediumPropMap AS mpm JOIN PropName AS pn ON "
                            "pn.PropNameID=mpm.PropNameID JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropValue AS "
                            "pv ON pv.PropValueID=p.PropValueID WHERE pn.Text IN ('width','height','duration') ORDER "
                            "BY pn.Text";
    const std::string shown = sqliteCli(alice, sql, ok);
    if (!haveSqliteCli()) KIV_SKIP_OR_FAIL("the sqlite3 command is not installed");
    ASSERT_TRUE(ok) << shown;
    const double seconds =
        std::atof(output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + clip + "'").c_str());
    const long long expected = std::llround(seconds * 1000);
    const size_t cut = shown.find('\n');
    // The second argument of substr is a length and reaches into the next line, which does no
    // harm: for duration=10000 the text starts with 10000 and a newline, where atoll stops.
    const long long duration = std::atoll(shown.substr(std::string("duration=").size(), cut).c_str());
    EXPECT_LE(std::llabs(duration - expected), 1) << shown;
    EXPECT_EQ(shown.substr(cut + 1), "height=240\nwidth=320");
    const std::string thumbnailId = valueOf(alice, clip, "thumbnailId");
    EXPECT_FALSE(thumbnailId.empty());
    // The picture is a medium of its own, stored under its own path and marked as generated, while
    // the clip refers to it by thumbnailId.
    EXPECT_EQ(valueOf(alice, clip + ".jpg", "isGenerated"), "1");
    EXPECT_EQ(valueOf(alice, clip + ".jpg", "mediaType"), "thumbnail");
    EXPECT_EQ(valueOf(alice, clip, "vcodec"), "h264");
}

TEST_F(VideoThumbnailBusNetns, ARefusingProcessorCostsNoWait)
{
    processor.setMode(ImageProcessor::Mode::Refuse);
    CVideoThumbnailManager queue(&library);
    // These files do not exist, which is enough here, since the processor refuses before it would
    // open them.
    for (int i = 0; i < 5; ++i) queue.addVideo(fileNameToWide(tree) + L"/r" + std::to_wstring(i) + L".mp4");
    const uint32_t started = kiv::platform::GetTickCount();
    queue.start();
    queue.WaitForStop();
    // Five refusals have to fit into two seconds together, which shows that the thread goes on to
    // the next video instead of waiting for a callback that will not come.
    EXPECT_LT(kiv::platform::GetTickCount() - started, 2000u);
    EXPECT_EQ(processor.requests().size(), 5u);
    const std::vector<VectorInfo_s> maps = drainQueue();
    EXPECT_EQ(countWith(maps, L"SET_THUMBNAIL"), 0u);
    EXPECT_EQ(countWith(maps, L"UPDATE_FILE"), 0u);
    EXPECT_EQ(maps.back(), (VectorInfo_s{{L"COMMIT;", L"COMMIT;"}}));
}

TEST_F(VideoThumbnailBusNetns, CallbacksAreTakenOncePerRequestAndWhole)
{
    const std::string clip = makeClip("c.mp4", 2);
    if (clip.empty()) KIV_SKIP_OR_FAIL("ffmpeg with libx264 is not installed");
    std::vector<std::wstring> videos;
    for (const char* name : {"c1.mp4", "c2.mp4", "c3.mp4"}) {
        // The clip is encoded once and copied, which gives three paths with the same readable
        // content.
        std::filesystem::copy_file(clip, tree + "/" + name);
        videos.push_back(fileNameToWide(tree + "/" + name));
    }
    CVideoThumbnailManager queue(&library);
    for (const std::wstring& video : videos) queue.addVideo(video);
    LogCapture log;
    // Three answered videos: each one's thumbnail before its update, one commit at the end.
    queue.start();
    queue.WaitForStop();
    std::vector<VectorInfo_s> maps = drainQueue();
    EXPECT_EQ(countWith(maps, L"SET_THUMBNAIL_GENERATED"), 3u);
    std::vector<std::wstring> order;
    // Notes only the two kinds of maps whose order counts, so that one comparison shows both the
    // order of the videos and, for each, the thumbnail ahead of the update.
    for (const VectorInfo_s& map : maps) {
        if (map.count(L"SET_THUMBNAIL")) order.push_back(L"thumbnail " + map.at(L"SET_THUMBNAIL"));
        if (map.count(L"UPDATE_FILE")) order.push_back(L"update " + map.at(L"path"));
    }
    EXPECT_EQ(order, (std::vector<std::wstring>{L"thumbnail " + videos[0], L"update " + videos[0],
                                                L"thumbnail " + videos[1], L"update " + videos[1],
                                                L"thumbnail " + videos[2], L"update " + videos[2]}));
    EXPECT_EQ(maps.back(), (VectorInfo_s{{L"COMMIT;", L"COMMIT;"}}));
    EXPECT_EQ(IndexingProgress::snapshot().videosQueued, 4u);
    EXPECT_EQ(IndexingProgress::snapshot().videosDone, 3u);

    // The same answer twice: the second is ignored.
    processor.setMode(ImageProcessor::Mode::Twice);
    queue.addVideo(videos[0]);
    queue.start();
    queue.WaitForStop();
    // WaitForStop may return after the first answer while the worker is still sending the second.
    // Without this join the queue could be drained too early and the count of one would prove
    // nothing.
    processor.joinWorkers();
    maps = drainQueue();
    EXPECT_EQ(countWith(maps, L"SET_THUMBNAIL"), 1u);
    EXPECT_EQ(countWith(maps, L"UPDATE_FILE"), 1u);

    // A malformed answer: no maps for that video, and the wait still ends at once.
    processor.setMode(ImageProcessor::Mode::Malformed);
    queue.addVideo(videos[1]);
    const uint32_t started = kiv::platform::GetTickCount();
    queue.start();
    queue.WaitForStop();
    // The answer cannot be stored but must still end the wait for this video; otherwise the thread
    // would sit until its own timeout.
    EXPECT_LT(kiv::platform::GetTickCount() - started, 15000u);
    maps = drainQueue();
    EXPECT_EQ(countWith(maps, L"SET_THUMBNAIL"), 0u);
    EXPECT_EQ(countWith(maps, L"UPDATE_FILE"), 0u);

    // An answer that the thread does not wait for is stored with a commit of its own.
    processor.setMode(ImageProcessor::Mode::Grab);
    // Called directly, with no queue thread waiting. The request is asynchronous, so joining the
    // workers afterwards is what guarantees that the callback has been delivered before the queue
    // is read.
    EXPECT_EQ(CVideoThumbnailManager::requestThumbnail(&library, videos[2], videos[2] + L".jpg", 1, false, false, true,
                                                       nullptr, nullptr),
              0);
    processor.joinWorkers();
    maps = drainQueue();
    // Ends the test on another count, as the lines below index into the list.
    ASSERT_EQ(maps.size(), 4u);
    EXPECT_EQ(maps[1].count(L"SET_THUMBNAIL"), 1u);
    EXPECT_EQ(maps[2].count(L"UPDATE_FILE"), 1u);
    EXPECT_EQ(maps[3], (VectorInfo_s{{L"COMMIT;", L"COMMIT;"}}));

    const std::string text = log.text();
    EXPECT_NE(text.find("no frame was asked for " + wideToUtf8(videos[0])), std::string::npos);
    EXPECT_NE(text.find("Failed to process video thumbnail results for " + wideToUtf8(videos[1])), std::string::npos);
}

TEST_F(VideoThumbnailBusNetns, AbortEndsTheWaitAtOnce)
{
    processor.setMode(ImageProcessor::Mode::Silent);
    CVideoThumbnailManager queue(&library);
    queue.addVideo(L"/v/silent.mp4");
    queue.addVideo(L"/v/never.mp4");
    LogCapture log;
    queue.start();
    // Silent accepts the first video and never answers, so from here on only abort can end the
    // wait early.
    ASSERT_TRUE(processor.waitForRequests(1));
    // The accepted request's reply reaches the thread, which then waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint32_t started = kiv::platform::GetTickCount();
    queue.abort();
    EXPECT_LT(kiv::platform::GetTickCount() - started, 1500u);
    // The second video was still queued when abort came and must not be asked for.
    EXPECT_EQ(processor.requests().size(), 1u);
    EXPECT_EQ(drainQueue().back(), (VectorInfo_s{{L"COMMIT;", L"COMMIT;"}}));
    const std::string text = log.text();
    EXPECT_NE(text.find("/v/silent.mp4 received"), std::string::npos);
    EXPECT_EQ(text.find("ThumbnailGenerationThread] shutdown"), std::string::npos);
}

TEST_F(VideoThumbnailBusNetns, ResetAsksTheSnapshotWithoutWaitingAndTheFrameAtOnce)
{
    g_Shutdown = false;
    media->resetConnections();
    std::wstring cam, video;
    for (const auto& [path, type] : {std::pair<const wchar_t*, const wchar_t*>{L"/cams/door", L"webcam.video"},
                                     {L"/v/reset.avi", L"video.file"}}) {
        // Adds one webcam and one video file to alice's library, then reads back the id of each
        // through CMedium, since the resets below take that id and not the path.
        VectorInfo_s map = addFile(L"alice", path);
        map[L"mediaType"] = type;
        map[L"virtualPath"] = L"/v";
        std::wstring id;
        ASSERT_EQ(media->addMedium(map, id, false), S_OK);
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CMedium medium(path, &holder, std::wstring());
        (std::wstring(type) == L"video.file" ? video : cam) = medium.getKivId();
    }
    // The snapshot service blocks until released: a reset that waited for it would hang here.
    const uint32_t started = kiv::platform::GetTickCount();
    EXPECT_EQ(media->resetMediumThumbnail(cam), 0);
    // camera holds its answer for up to 20 seconds, so returning within two shows that the reset
    // did not wait for it.
    EXPECT_LT(kiv::platform::GetTickCount() - started, 2000u);
    processor.releaseSnapshots();
    EXPECT_EQ(processor.snapshot(), (std::vector<std::wstring>{L"", cam, L"0", L"0", L"true"}));
    EXPECT_TRUE(processor.requests().empty()) << "a webcam asks for no frame";

    EXPECT_EQ(media->resetMediumThumbnail(video), 0);
    // No wait is needed before this check: the request is synchronous, as its fourth value shows,
    // so it is recorded by the time the reset returns. For the same reason extract starts no
    // worker here.
    ASSERT_EQ(processor.requests().size(), 1u);
    EXPECT_EQ(processor.requests()[0],
              (std::vector<std::wstring>{L"/v/reset.avi", L"/v/reset.avi.jpg", L"1", L"true", L"true", L"true"}));
}

} // namespace
