// The engine host's satellite: its service table, the server-side playlist
// expansion and the log dumps without the tables of the bus; then every
// service through the real bus (the directory loaded in process, in a private
// network namespace) from a satellite named like the streaming service, on
// raw clips played by the test plug-ins.
#include "EngineTestSupport.h"
#include "ProfileTestSupport.h"

#include "kiv/streamerclient/StreamerClient.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/StreamStartFailure.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"

#include "InProcessDirectory.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kiv::streamerclient;
using namespace profiletest;

namespace {

/// The client with its service table recorded instead of registered.
class TableClient : public StreamerClient {
public:
    TableClient() : StreamerClient(1, {}) {}
    std::vector<std::pair<std::wstring, std::wstring>> declared()
    {
        DeclareServices();
        return m_rows;
    }

protected:
    void AddService(const wchar_t* name, const wchar_t* help, VekSatelliteDelegateGeneric* handler) override
    {
        m_rows.emplace_back(name, help);
        delete handler;
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_rows;
};

/// A media array of one medium map per path.
void putMedia(VARIANT& media, const std::vector<std::wstring>& paths, const wchar_t* duration = L"60000")
{
    VUtil::CreateVariantArray(media, static_cast<LONG>(paths.size()));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        HeldVariant map;
        VUtil::CreateVariantArray(map.v, 3);
        VUtil::PutPair(map.v, 0, L"path", paths[i]);
        VUtil::PutPair(map.v, 1, L"duration", duration);
        VUtil::PutPair(map.v, 2, L"title", L"clip");
        VUtil::PutElement_VARIANT(media, static_cast<LONG>(i), map.v);
    }
}

std::wstring pathOf(const VARIANT& media, LONG index)
{
    HeldVariant map;
    VUtil::GetElement_VARIANT(media, index, map.v);
    std::wstring name, value;
    VUtil::GetPair(map.v, 0, name, value);
    return name + L"=" + value;
}

/// Every file named name below folder, concatenated; the module's logger
/// is closed first, so that its queue is written.
std::string logText(const std::string& folder, const std::string& name, std::shared_ptr<CBBLog>& log)
{
    setModuleLogger(nullptr);
    log.reset();
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename() == name)
            text += readFileBytes(entry.path().string());
    return text;
}

std::string writeClip(const std::string& path, int w, int h, int count)
{
    std::ofstream out(path, std::ios::binary);
    const std::string picture(static_cast<size_t>(w * h * 2), '\x50');
    for (int i = 0; i < count; ++i)
        out << picture;
    return path;
}

} // namespace

TEST(StreamerClient, DeclaresTheSixteenServicesInOrder)
{
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"StartStream", L"Starts the Stream"},
        {L"UpdateStream", L"Update stream input medium"},
        {L"StopProcess", L"Stops stream and the process exits."},
        {L"StopStream", L"Stops the Stream"},
        {L"SetSeekPosition", L"Sets the position of in the file being streamed"},
        {L"PauseStreamerClient", L"Pauses the stream"},
        {L"RunStreamerClient", L"Run the encoder"},
        {L"GetMediumInfo", L"Get all the info for this url or file"},
        {L"GetStreamSpecs", L"Get specification of this stream, width, height, etc."},
        {L"GetCurrentIndex", L"Get the index being stream of a server-side playlist"},
        {L"GetCurrentPosition", L"Get the position of the file being streamed"},
        {L"PlayErrorVideo", L"Stream an error bitmap"},
        {L"JpegFromVideo", L"Extract the thumbnail for this video file"},
        {L"StreamerClientReady", L"Used to check whether the Service is running"},
        {L"TriggerWebcamDetection", L"Calls each plugin with extra capability WebcamDetection"},
        {L"TriggerTVTunerDetection", L"Calls each plugin with extra capability TVTunerDetection"},
    };
    TableClient client;
    EXPECT_EQ(client.declared(), expected);
    EXPECT_EQ(client.satelliteName(), L"KivStreamerClient1");
}

TEST(StreamerClient, ServerStreamPlaylistExpansion)
{
    struct Case {
        const char* what;
        std::wstring path;
        bool ok;
        std::vector<std::wstring> media;
        int32_t start, stop, duration;
    };
    const Case cases[] = {
        {"two media", L"serverstream://u=%2Fa.mp3&u=%2Fb.mp3&s=5&e=0&d=600", true, {L"/a.mp3", L"/b.mp3"}, 5, 0, 600},
        {"no medium field", L"serverstream://s=1&e=2&d=3", true, {}, 1, 2, 3},
        {"malformed escapes stay", L"serverstream://u=%2/x%zz%4&s=0&e=0&d=1", true, {L"%2/x%zz%4"}, 0, 0, 1},
        {"text after a second '=' is cut", L"serverstream://u=/a=b&s=7&e=8&d=9", true, {L"/a"}, 7, 8, 9},
        {"two fields", L"serverstream://s=5&d=600", false, {}, 0, 0, 0},
        {"unknown field", L"serverstream://u=/a&x=1&e=0&d=600", false, {}, 0, 0, 0},
        {"repeated start", L"serverstream://u=/a&s=1&s=2&e=0&d=600", false, {}, 0, 0, 0},
        {"eleven fields: only ten are read",
         L"serverstream://u=/1&u=/2&u=/3&u=/4&u=/5&u=/6&u=/7&s=1&e=2&d=3&u=/8", true,
         {L"/1", L"/2", L"/3", L"/4", L"/5", L"/6", L"/7"}, 1, 2, 3},
        {"eleven fields cut inside the tail", L"serverstream://u=/1&u=/2&u=/3&u=/4&u=/5&u=/6&u=/7&u=/8&s=1&e=2&d=3",
         false, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HeldVariant media;
        putMedia(media.v, {c.path});
        int32_t start = -1, stop = -1, duration = -1;
        if (!c.ok) {
            EXPECT_THROW(StreamerClient::preprocessUrl(media.v, start, stop, duration), VekInvalidParameterException)
                << c.what;
            continue;
        }
        ASSERT_TRUE(StreamerClient::preprocessUrl(media.v, start, stop, duration)) << c.what;
        ASSERT_EQ(VUtil::GetArrayLength(media.v), static_cast<LONG>(c.media.size())) << c.what;
        for (std::size_t i = 0; i < c.media.size(); ++i) {
            EXPECT_EQ(pathOf(media.v, static_cast<LONG>(i)), L"path=" + c.media[i]) << c.what;
            HeldVariant map;
            VUtil::GetElement_VARIANT(media.v, static_cast<LONG>(i), map.v);
            EXPECT_EQ(VUtil::GetArrayLength(map.v), 3) << "the rest of the map is copied: " << c.what;
        }
        EXPECT_EQ(start, c.start) << c.what;
        EXPECT_EQ(stop, c.stop) << c.what;
        EXPECT_EQ(duration, c.duration) << c.what;
    }
    // Not a server-side playlist: nothing changes.
    for (const std::vector<std::wstring>& paths :
         std::vector<std::vector<std::wstring>>{{L"/plain.mp3"}, {L"serverstream://u=/a&s=0&e=0&d=1", L"/b"}}) {
        HeldVariant media;
        putMedia(media.v, paths);
        int32_t start = 0, stop = 0, duration = 0;
        EXPECT_FALSE(StreamerClient::preprocessUrl(media.v, start, stop, duration));
        EXPECT_EQ(VUtil::GetArrayLength(media.v), static_cast<LONG>(paths.size()));
    }
}

TEST(StreamerClient, DumpsShowAddressesRedacted)
{
    HeldVariant in, nested;
    VUtil::CreateVariantArray(nested.v, 2);
    VUtil::PutElement_wstring(nested.v, 0, L"http://user:secret@host/v.mp4?token=tok123");
    VUtil::PutElement_wstring(nested.v, 1, L"plain text");
    VUtil::CreateVariantArray(in.v, 3);
    VUtil::PutElement_long(in.v, 0, 4);
    VUtil::PutElement_wstring(in.v, 1, L"rtsp://cam/live?key=abc987");
    VUtil::PutElement_VARIANT(in.v, 2, nested.v);
    const std::wstring dump = StreamerClient::redactedDump(L"InParams", in.v);
    for (const wchar_t* secret : {L"secret", L"tok123", L"abc987", L"user:"})
        EXPECT_EQ(dump.find(secret), std::wstring::npos) << secret;
    for (const wchar_t* kept : {L"host/v.mp4", L"rtsp://cam/live", L"plain text", L"InParams"})
        EXPECT_NE(dump.find(kept), std::wstring::npos) << kept;
    // The request itself is left as it was.
    EXPECT_EQ(VUtil::GetElementWString(in.v, 1), L"rtsp://cam/live?key=abc987");
}

namespace {

class Caller : public VekSatellite {
protected:
    void DeclareServices() override {}
};

class StreamerClientNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest streamerclient_bus_netns)";
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4);
        m_log = std::make_shared<CBBLog>(L"StreamerClientTest.log", false, 0x80000);
        setModuleLogger(m_log);
        enginetest::installEnginePlugins(m_root.path());
        m_clip = writeClip(m_root.path() + "/clip.yuv", 32, 16, 750);
        InProcessDirectory& directory = InProcessDirectory::get(std::string(KIV_STREAMERCLIENT_BIN_DIR) +
                                                                "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_directory = true;
        m_client = std::make_unique<StreamerClient>(5, [this] { ++m_quits; });
        ASSERT_EQ(m_client->run(), 0);
        ASSERT_EQ(m_caller.Connect(L"127.0.0.1", L"KivStreamer"), 0);
    }
    void TearDown() override
    {
        m_caller.Disconnect();
        m_intruder.Disconnect();
        m_client.reset();
        if (m_directory)
            InProcessDirectory::get(std::string(KIV_STREAMERCLIENT_BIN_DIR) + "/VekDirectory.so").close(0);
        setModuleLogger(nullptr);
    }

    std::wstring clipUrl(const std::string& extra = "") const
    {
        return wide("rawvideo://" + m_clip + "?w=32&h=16&fps=25" + extra);
    }
    /// A stream request: stream 3, media, options with settings for the recording output.
    void streamRequest(HeldVariant& in, const std::vector<std::wstring>& paths, LONG index = 0, bool audioOnly = false,
                       const std::string& output = "")
    {
        HeldVariant media, options, settings, limits;
        putMedia(media.v, paths);
        const std::string out = output.empty() ? m_root.path() + "/out.raw" : output;
        putPairs(settings.v, with(videoSettings(), {{"x", "32"}, {"y", "16"}, {"testOutput", out.c_str()}}));
        VUtil::CreateVariantArray(limits.v, 0);
        VUtil::CreateVariantArray(options.v, 8);
        VUtil::PutElement_long(options.v, 0, index);
        VUtil::PutElement_long(options.v, 1, 0);
        VUtil::PutElement_long(options.v, 3, 0);
        VUtil::PutElement_bool(options.v, 4, audioOnly);
        VUtil::PutElement_VARIANT(options.v, 5, settings.v);
        VUtil::PutElement_VARIANT(options.v, 6, limits.v);
        VUtil::PutElement_wstring(options.v, 7, L"");
        VUtil::CreateVariantArray(in.v, 3);
        VUtil::PutElement_long(in.v, 0, 3);
        VUtil::PutElement_VARIANT(in.v, 1, media.v);
        VUtil::PutElement_VARIANT(in.v, 2, options.v);
    }
    /// Sends service from sender; the code, and our result in out.
    LONG send(const wchar_t* service, const VARIANT& in, HeldVariant* out = nullptr, VekSatellite* sender = nullptr)
    {
        HeldVariant results, codes;
        const LONG sent = (sender ? sender : &m_caller)
                              ->Request(L"KivStreamerClient5", service, in, &results.v, VEK_NOFLAGS, &codes.v);
        EXPECT_EQ(sent, 0) << "request " << wideToUtf8(service);
        if (out && results.v.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(results.v) > 0)
            VUtil::GetElement_VARIANT(results.v, 0, out->v);
        return VUtil::GetSingleRetcode(codes.v);
    }
    LONG sendEmpty(const wchar_t* service, HeldVariant* out = nullptr)
    {
        HeldVariant in;
        VUtil::CreateVariantArray(in.v, 2);
        return send(service, in.v, out);
    }
    static std::string wideToUtf8(const wchar_t* s) { return kiv::platform::wideToUtf8(s); }

    TempRoot m_root;
    std::shared_ptr<CBBLog> m_log;
    std::string m_clip;
    std::unique_ptr<StreamerClient> m_client;
    std::atomic<int> m_quits{0};
    Caller m_caller, m_intruder;
    bool m_directory{false};
};

} // namespace

TEST_F(StreamerClientNetns, StartStreamResultAndTheStreamServices)
{
    HeldVariant in, result;
    streamRequest(in, {clipUrl(), clipUrl(), clipUrl()}, 1);
    ASSERT_EQ(send(L"StartStream", in.v, &result), 0);
    ASSERT_EQ(VUtil::GetArrayLength(result.v), 9);
    struct Element {
        VARTYPE type;
        const char* what;
    };
    const Element layout[] = {{VT_BSTR, "host"},          {VT_I4, "port"},         {VT_I4, "client number"},
                              {VT_I4, "total duration"}, {VT_I4, "seekable"},     {VT_BOOL, "single instance"},
                              {VT_BOOL, "skips"},         {VT_BSTR, "skip option"}, {VT_EMPTY, "empty"}};
    for (LONG i = 0; i < 9; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(result.v, i, element.v);
        EXPECT_EQ(element.v.vt, layout[i].type) << layout[i].what;
    }
    EXPECT_EQ(VUtil::GetElementWString(result.v, 0), L"127.0.0.1");
    EXPECT_EQ(VUtil::GetElement_long(result.v, 1), 4242);
    EXPECT_EQ(VUtil::GetElement_long(result.v, 2), 5);
    EXPECT_EQ(VUtil::GetElement_long(result.v, 3), 120000) << "the media from the start index on";
    EXPECT_FALSE(VUtil::GetElement_bool(result.v, 5));
    EXPECT_EQ(VUtil::GetElementWString(result.v, 7),
              VUtil::GetElement_bool(result.v, 6) ? L"skipTranscoding=1" : L"");

    HeldVariant index, position, specs;
    ASSERT_EQ(sendEmpty(L"GetCurrentIndex", &index), 0);
    EXPECT_EQ(VUtil::GetElement_long(index.v, 0), 1);
    ASSERT_EQ(sendEmpty(L"GetCurrentPosition", &position), 0);
    EXPECT_EQ(VUtil::GetArrayLength(position.v), 2);
    EXPECT_EQ(VUtil::GetElement_long(position.v, 0), 1);
    ASSERT_EQ(sendEmpty(L"GetStreamSpecs", &specs), 0);
    const wchar_t* names[] = {L"a", L"v", L"abps", L"vbps", L"x", L"y", L"fps", L"ch", L"srate", L"destination"};
    ASSERT_EQ(VUtil::GetArrayLength(specs.v), 10);
    for (LONG i = 0; i < 10; ++i) {
        HeldVariant pair;
        VUtil::GetElement_VARIANT(specs.v, i, pair.v);
        EXPECT_EQ(VUtil::GetElementWString(pair.v, 0), names[i]);
        if (i == 1 || i == 4) {
            EXPECT_EQ(VUtil::GetElement_long(pair.v, 1), i == 1 ? 1 : 32) << wideToUtf8(names[i]);
        }
    }
    EXPECT_EQ(sendEmpty(L"PauseStreamerClient"), 0);
    HeldVariant rate;
    VUtil::CreateVariantArray(rate.v, 2);
    VUtil::PutElement_long(rate.v, 1, 1);
    EXPECT_EQ(send(L"RunStreamerClient", rate.v), 1) << "the rate must be a double";
    VUtil::PutElement_double(rate.v, 1, 1.0);
    EXPECT_EQ(send(L"RunStreamerClient", rate.v), 0);
    HeldVariant seek;
    VUtil::CreateVariantArray(seek.v, 2);
    VUtil::PutElement_long(seek.v, 1, 1000);
    EXPECT_EQ(send(L"SetSeekPosition", seek.v), 0);

    // A second StartStream on the running engine changes nothing.
    StreamerEngineImpl* engine = m_client->engine();
    HeldVariant again;
    EXPECT_EQ(send(L"StartStream", in.v, &again), 0);
    EXPECT_EQ(m_client->engine(), engine);
    HeldVariant stop;
    VUtil::CreateVariantArray(stop.v, 2);
    VUtil::PutElement_wstring(stop.v, 1, L"");
    EXPECT_EQ(send(L"StopStream", stop.v), 0);
    EXPECT_FALSE(m_client->engine()->isRunning());
    EXPECT_EQ(sendEmpty(L"GetCurrentIndex"), 0) << "the stopped engine stays";
    EXPECT_EQ(m_quits, 0);
    EXPECT_EQ(sendEmpty(L"StopProcess"), 0);
    EXPECT_EQ(m_quits, 1);
}

// With a reason the viewer is told why its stream ends: the stream goes on
// with the reason's error picture until the process ends; without one it
// stops at once.
TEST_F(StreamerClientNetns, StopStreamWithAReasonShowsItUntilTheProcessEnds)
{
    HeldVariant in;
    streamRequest(in, {clipUrl()});
    ASSERT_EQ(send(L"StartStream", in.v), 0);
    HeldVariant stop;
    VUtil::CreateVariantArray(stop.v, 2);
    VUtil::PutElement_wstring(stop.v, 1, L"This device is needed for a recording.");
    EXPECT_EQ(send(L"StopStream", stop.v), 0);
    StreamerEngineImpl* engine = m_client->engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->isRunning()) << "the viewer's stream goes on";
    const auto showing = [engine] {
        kiv::streamer::MediumDescription* medium = engine->getDecoder() ? engine->getDecoder()->getMediumDescription() : nullptr;
        return medium && std::string(medium->getUrl()) == "kiverror://This device is needed for a recording.";
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!showing() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(showing()) << "the stream shows the reason's picture";
    EXPECT_EQ(m_quits, 0) << "the streaming service ends the process";

    VUtil::PutElement_wstring(stop.v, 1, L"");
    EXPECT_EQ(send(L"StopStream", stop.v), 0);
    EXPECT_FALSE(m_client->engine()->isRunning()) << "without a reason the stream stops at once";
}

TEST_F(StreamerClientNetns, WithoutAnEngineTheServicesAnswerNotFound)
{
    const std::pair<const wchar_t*, LONG> cases[] = {
        {L"StopStream", 404},        {L"SetSeekPosition", 404},    {L"PauseStreamerClient", 404},
        {L"RunStreamerClient", 404}, {L"GetStreamSpecs", 404},     {L"GetCurrentIndex", 404},
        {L"GetCurrentPosition", 404}, {L"UpdateStream", 3},        {L"StreamerClientReady", 0},
    };
    for (const auto& [service, code] : cases)
        EXPECT_EQ(sendEmpty(service), code) << wideToUtf8(service);
    EXPECT_EQ(m_client->engine(), nullptr);
}

TEST_F(StreamerClientNetns, AFailedStartStreamLeavesNoEngineSoThatARetryStarts)
{
    struct Case {
        const char* what;
        std::vector<std::wstring> media;
        LONG code;
    };
    const Case cases[] = {
        {"no media", {}, 1},
        {"a server-side playlist of two fields", {L"serverstream://s=0&d=5"}, 1},
    };
    for (const Case& c : cases) {
        HeldVariant in;
        streamRequest(in, c.media);
        EXPECT_EQ(send(L"StartStream", in.v), c.code) << c.what;
        EXPECT_EQ(m_client->engine(), nullptr) << c.what;
    }
    HeldVariant wrong;
    streamRequest(wrong, {clipUrl()});
    HeldVariant options;
    VUtil::GetElement_VARIANT(wrong.v, 2, options.v);
    VUtil::PutElement_long(options.v, 4, 1);
    VUtil::PutElement_VARIANT(wrong.v, 2, options.v);
    EXPECT_EQ(send(L"StartStream", wrong.v), 1) << "the audio-only flag must be a VT_BOOL";
    EXPECT_EQ(m_client->engine(), nullptr);

    HeldVariant in, result;
    streamRequest(in, {clipUrl()});
    ASSERT_EQ(send(L"StartStream", in.v, &result), 0);
    EXPECT_EQ(VUtil::GetElement_long(result.v, 1), 4242) << "the retry started a stream";
    EXPECT_EQ(VUtil::GetElement_long(result.v, 3), 0) << "one medium reports no total";
    EXPECT_EQ(m_quits, 0);
}

TEST_F(StreamerClientNetns, StartAndUpdateRefuseTheSameMalformedOptions)
{
    HeldVariant good;
    streamRequest(good, {clipUrl()});
    ASSERT_EQ(send(L"StartStream", good.v), 0);
    StreamerEngineImpl* running = m_client->engine();
    struct Case {
        const char* what;
        void (*spoil)(VARIANT& options);
    } cases[] = {
        {"an audio-only flag that is not a VT_BOOL", [](VARIANT& options) { VUtil::PutElement_long(options, 4, 1); }},
        {"no destination", [](VARIANT& options) {
             HeldVariant shorter;
             VUtil::CreateVariantArray(shorter.v, 7);
             for (LONG i = 0; i < 7; ++i) {
                 HeldVariant element;
                 VUtil::GetElement_VARIANT(options, i, element.v);
                 VUtil::PutElement_VARIANT(shorter.v, i, element.v);
             }
             VariantClear(&options);
             VariantCopy(&options, &shorter.v);
         }},
    };
    for (const Case& c : cases) {
        HeldVariant wrong, options;
        streamRequest(wrong, {clipUrl()});
        VUtil::GetElement_VARIANT(wrong.v, 2, options.v);
        c.spoil(options.v);
        VUtil::PutElement_VARIANT(wrong.v, 2, options.v);
        // A refused update leaves the running engine as it was; a refused start leaves none.
        EXPECT_EQ(send(L"UpdateStream", wrong.v), 1) << c.what;
        EXPECT_EQ(m_client->engine(), running) << c.what;
        m_client->shutdown();
        m_client = std::make_unique<StreamerClient>(5, [this] { ++m_quits; });
        ASSERT_EQ(m_client->run(), 0);
        EXPECT_EQ(send(L"StartStream", wrong.v), 1) << c.what;
        EXPECT_EQ(m_client->engine(), nullptr) << c.what;
        ASSERT_EQ(send(L"StartStream", good.v), 0);
        running = m_client->engine();
        ASSERT_NE(running, nullptr);
    }
}

TEST_F(StreamerClientNetns, StartFailureEndsTheProcessUpdateFailureDoesNot)
{
    HeldVariant good, result;
    streamRequest(good, {clipUrl()});
    ASSERT_EQ(send(L"StartStream", good.v), 0);
    HeldVariant update;
    streamRequest(update, {clipUrl("&fail=404")}, 0, true);
    ASSERT_EQ(send(L"UpdateStream", update.v, &result), kiv::foundation::kMediumUnreadable);
    EXPECT_NE(VUtil::GetElementWString(result.v, 0).find(L"File or URL not found"), std::wstring::npos);
    EXPECT_EQ(m_quits, 0);

    m_client->shutdown();
    m_client = std::make_unique<StreamerClient>(5, [this] { ++m_quits; });
    ASSERT_EQ(m_client->run(), 0);
    // A medium that does not open fails with the reason as its answer, a
    // song's as a video's.
    for (const bool audioOnly : {true, false}) {
        SCOPED_TRACE(audioOnly ? "audio only" : "video");
        HeldVariant failing, reason;
        streamRequest(failing, {clipUrl("&fail=404")}, 0, audioOnly);
        EXPECT_EQ(send(L"StartStream", failing.v, &reason), kiv::foundation::kMediumUnreadable);
        EXPECT_NE(VUtil::GetElementWString(reason.v, 0).find(L"File or URL not found"), std::wstring::npos);
        EXPECT_EQ(m_quits, audioOnly ? 1 : 2);
        EXPECT_EQ(m_client->engine(), nullptr);
        m_client->shutdown();
        m_client = std::make_unique<StreamerClient>(5, [this] { ++m_quits; });
        ASSERT_EQ(m_client->run(), 0);
    }
}

TEST_F(StreamerClientNetns, OnlyTheStreamingServiceIsServed)
{
    ASSERT_EQ(m_intruder.Connect(L"127.0.0.1", L"Intruder"), 0);
    HeldVariant in;
    streamRequest(in, {clipUrl()});
    EXPECT_EQ(send(L"StartStream", in.v, nullptr, &m_intruder), 403);
    HeldVariant info;
    VUtil::CreateVariantArray(info.v, 2);
    VUtil::PutElement_wstring(info.v, 1, L"/etc/passwd");
    EXPECT_EQ(send(L"GetMediumInfo", info.v, nullptr, &m_intruder), 403);
    EXPECT_EQ(send(L"StopProcess", info.v, nullptr, &m_intruder), 403);
    EXPECT_EQ(send(L"StreamerClientReady", info.v, nullptr, &m_intruder), 0);
    EXPECT_EQ(m_client->engine(), nullptr);
    EXPECT_EQ(m_quits, 0);
    EXPECT_NE(logText(m_root.path(), "StreamerClientTest.log", m_log).find("Intruder"), std::string::npos);
}

TEST_F(StreamerClientNetns, JpegFromVideoAndGetMediumInfo)
{
    const std::string grey = writeClip(m_root.path() + "/grey.yuv", 8, 4, 100);
    HeldVariant in, result;
    VUtil::CreateVariantArray(in.v, 4);
    VUtil::PutElement_wstring(in.v, 1, wide("rawvideo://" + grey + "?w=8&h=4&token=SECRET42"));
    VUtil::PutElement_long(in.v, 3, 2000);
    ASSERT_EQ(send(L"JpegFromVideo", in.v, &result), 0);
    ASSERT_EQ(VUtil::GetArrayLength(result.v), 3);
    unsigned char* bytes = nullptr;
    int length = 0;
    VUtil::GetElement_byteArray(result.v, 0, &bytes, &length);
    EXPECT_EQ(length, 8 * 4 * 3);
    delete[] bytes;
    VUtil::GetElement_byteArray(result.v, 1, &bytes, &length);
    EXPECT_EQ(length, 40);
    delete[] bytes;
    HeldVariant info;
    VUtil::GetElement_VARIANT(result.v, 2, info.v);
    const wchar_t* names[] = {L"x", L"y", L"bitrate", L"Format", L"duration", L"seekable",
                              L"vcodec", L"acodec", L"FileFormat", L"MimeType"};
    ASSERT_EQ(VUtil::GetArrayLength(info.v), 10);
    for (LONG i = 0; i < 10; ++i) {
        HeldVariant pair;
        VUtil::GetElement_VARIANT(info.v, i, pair.v);
        EXPECT_EQ(VUtil::GetElementWString(pair.v, 0), names[i]);
    }
    HeldVariant x;
    VUtil::GetElement_VARIANT(info.v, 0, x.v);
    EXPECT_EQ(VUtil::GetElement_long(x.v, 1), 8);
    const std::string log = logText(m_root.path(), "StreamerClientTest.log", m_log);
    EXPECT_NE(log.find("StreamerClient::JpegFromVideo - 2000"), std::string::npos) << "the dump is logged";
    EXPECT_EQ(log.find("SECRET42"), std::string::npos) << "with its address redacted";

    // A clip without a picture: 1; the three-element form takes no position.
    const std::string empty = writeClip(m_root.path() + "/empty.yuv", 8, 4, 0);
    HeldVariant none;
    VUtil::CreateVariantArray(none.v, 3);
    VUtil::PutElement_wstring(none.v, 1, wide("rawvideo://" + empty + "?w=8&h=4"));
    EXPECT_EQ(send(L"JpegFromVideo", none.v), 1);
    VUtil::PutElement_wstring(none.v, 1, wide("rawvideo://" + grey + "?w=8&h=4"));
    EXPECT_EQ(send(L"JpegFromVideo", none.v), 0);

    HeldVariant medium;
    ASSERT_EQ(send(L"GetMediumInfo", none.v, &medium), 0);
    ASSERT_EQ(VUtil::GetArrayLength(medium.v), 10);
    std::wstring name, value;
    VUtil::GetPair(medium.v, 8, name, value);
    EXPECT_EQ(value, L"rawvideo");
    VUtil::PutElement_wstring(none.v, 1, wide("rawvideo://" + grey + "?fail=404"));
    EXPECT_EQ(send(L"GetMediumInfo", none.v), 1);
}

TEST_F(StreamerClientNetns, DetectionStopsTheEngineItReplaces)
{
    const std::string out = m_root.path() + "/long.raw";
    HeldVariant in;
    streamRequest(in, {clipUrl()}, 0, false, out);
    ASSERT_EQ(send(L"StartStream", in.v), 0);
    const auto grown = [&out] { return std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0; };
    for (int i = 0; i < 100 && grown() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(grown(), 0u);
    EXPECT_EQ(sendEmpty(L"TriggerTVTunerDetection"), 0);
    const auto after = grown();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(grown(), after) << "the earlier stream still writes";
    ASSERT_NE(m_client->engine(), nullptr);
    HeldVariant login;
    VUtil::CreateVariantArray(login.v, 1);
    VUtil::PutElement_wstring(login.v, 0, L"someone");
    EXPECT_EQ(send(L"TriggerWebcamDetection", login.v), 0);
}

TEST_F(StreamerClientNetns, PlayErrorVideoReplacesTheEngineWithTheErrorPicture)
{
    HeldVariant stream;
    streamRequest(stream, {clipUrl()});
    ASSERT_EQ(send(L"StartStream", stream.v), 0);

    HeldVariant in, settings, result;
    const std::string out = m_root.path() + "/error.raw";
    putPairs(settings.v, with(videoSettings(), {{"x", "32"}, {"y", "16"}, {"testOutput", out.c_str()}}));
    VUtil::CreateVariantArray(in.v, 5);
    VUtil::PutElement_long(in.v, 0, 9);
    VUtil::PutElement_long(in.v, 2, 0);
    VUtil::PutElement_long(in.v, 3, -4);
    VUtil::PutElement_VARIANT(in.v, 4, settings.v);
    ASSERT_EQ(send(L"PlayErrorVideo", in.v, &result), 0);
    ASSERT_EQ(VUtil::GetArrayLength(result.v), 5);
    EXPECT_EQ(VUtil::GetElementWString(result.v, 0), L"");
    EXPECT_EQ(VUtil::GetElement_long(result.v, 1), 4242);
    EXPECT_EQ(VUtil::GetElement_long(result.v, 2), 5);
    EXPECT_EQ(VUtil::GetElement_long(result.v, 3), 0);
    ASSERT_NE(m_client->engine(), nullptr);
    ASSERT_EQ(m_client->engine()->getPlaylist().size(), 1u);
    EXPECT_STREQ(m_client->engine()->getPlaylist()[0]->getUrl(), "kiverror://Error");

    // A request of the wrong shape leaves the engine that plays.
    StreamerEngineImpl* playing = m_client->engine();
    VUtil::PutElement_wstring(in.v, 3, L"x");
    EXPECT_EQ(send(L"PlayErrorVideo", in.v), 1);
    EXPECT_EQ(m_client->engine(), playing);
}

TEST_F(StreamerClientNetns, AStreamReplacesTheEngineOfAnotherService)
{
    HeldVariant info;
    VUtil::CreateVariantArray(info.v, 2);
    VUtil::PutElement_wstring(info.v, 1, clipUrl());
    ASSERT_EQ(send(L"GetMediumInfo", info.v), 0);
    StreamerEngineImpl* infoEngine = m_client->engine();
    ASSERT_NE(infoEngine, nullptr);

    HeldVariant empty;
    streamRequest(empty, {});
    EXPECT_EQ(send(L"StartStream", empty.v), 1);
    EXPECT_EQ(m_client->engine(), infoEngine) << "a refused request leaves the engine as it was";

    HeldVariant in, result;
    streamRequest(in, {clipUrl()});
    ASSERT_EQ(send(L"StartStream", in.v, &result), 0);
    EXPECT_EQ(VUtil::GetElement_long(result.v, 1), 4242) << "the stream started instead of the idempotent 0";
    EXPECT_TRUE(m_client->engine()->isRunning());
}
