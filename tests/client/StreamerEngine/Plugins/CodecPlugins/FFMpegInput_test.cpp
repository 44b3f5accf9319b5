// The FFmpeg input plug-in on local media and on progressive downloads from
// lighttpd and the python stand-in, both on 127.0.0.1.
#include "kiv/codecplugins/FFMpegInput.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/ErrorInternal.h"
#include "CiSkip.h"
#include "CodecTestSupport.h"
#include "TestServers.h"
#include <gtest/gtest.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

using kiv::codecplugins::FFMpegInput;
using namespace kiv::streamer;

namespace {

#define NEED(cond, why)                 \
    do {                                \
        if (!(cond))                    \
            KIV_SKIP_OR_FAIL(why);      \
    } while (0)

std::unique_ptr<MediumDescriptionInternal> medium(const std::string& url, const char* protocol, const char* ext)
{
    auto m = std::make_unique<MediumDescriptionInternal>(url.c_str());
    m->setProtocol(protocol);
    m->setExtension(ext);
    return m;
}

// Frames until the end or limit; counts video frames and notes the first time.
struct Drained {
    int frames{0};
    int video{0};
    uint64_t firstVideoUs{~0ULL};
};
Drained drain(FFMpegInput& input, int limit)
{
    Drained d;
    for (int i = 0; i < limit; ++i) {
        PACKETTYPE type;
        unsigned char* data = nullptr;
        unsigned size = 0;
        uint64_t time = 0, duration = 0;
        void* context = nullptr;
        bool key = false;
        if (!input.readFrame(type, data, size, time, duration, context, key))
            break;
        ++d.frames;
        if (type == VIDEO) {
            if (d.video++ == 0)
                d.firstVideoUs = time;
        }
        input.freeFrame(data, context);
    }
    return d;
}

// The input's own log at DEBUG; read once no instance holds it.
class InputLog {
public:
    InputLog() : m_log(std::make_shared<CBBLog>(L"FFMpegInput.log", false, 0x800000))
    {
        m_log->setLogLevel(4);
        FFMpegInput::s_logger = m_log;
    }
    ~InputLog() { setModuleLogger(nullptr); }
    std::string text()
    {
        setModuleLogger(nullptr);
        m_log.reset();
        return readFileBytes(m_root.path() + "/ProgramData/Dorvane/Logs/FFMpegInput.log");
    }

private:
    TempRoot m_root;
    std::shared_ptr<CBBLog> m_log;
};

uint64_t durationOf(FFMpegInput& input)
{
    MediumDescriptionInternal out;
    input.getMediumDescription(&out);
    return out.getDuration();
}

} // namespace

TEST(FFMpegInput, ExtensionTableAndProgressiveSet)
{
    struct Row {
        const char* extension;
        const char* format;
    };
    for (const Row& row : {Row{"cgi", "mjpeg"}, Row{"MKV", "matroska"}, Row{"fla", "flv"}, Row{"flv", "flv"},
                           Row{"mp4", "mov"}, Row{"mov", "mov"}, Row{"M4v", "mov"}, Row{"WMA", "asf"},
                           Row{"wmv", "asf"}, Row{"fll", "fll"}, Row{"ts", "ts"}, Row{"", ""}}) {
        SCOPED_TRACE(row.extension);
        EXPECT_STREQ(FFMpegInput::getFFMpegFormatFromExtension(row.extension), row.format);
    }
    struct Pd {
        const char* protocol;
        const char* extension;
        bool progressive;
    };
    for (const Pd& row : {Pd{"http://", "MP3", true}, Pd{"HTTPS://", "mkv", true}, Pd{"http://", "fll", true},
                          Pd{"http://", "cgi", true}, Pd{"http://", "mov", true}, Pd{"http://", "avi", false},
                          Pd{"http://", "mp4", false}, Pd{"rtsp://", "mkv", false}, Pd{"file://", "flv", false}}) {
        SCOPED_TRACE(std::string(row.protocol) + row.extension);
        EXPECT_EQ(FFMpegInput::isProgressiveDownloadSupported(row.protocol, row.extension), row.progressive);
    }
    EXPECT_TRUE(FFMpegInput::isMMSHSupported("http://", "ASF"));
    EXPECT_FALSE(FFMpegInput::isMMSHSupported("mms://", "asf"));
}

TEST(FFMpegInput, LocalFileOpensReadsAndAnswersPositionCalls)
{
    const std::string mp4 = codectest::Media::mp4();
    NEED(!mp4.empty(), "the ffmpeg program cannot make media");
    InputLog log;
    FFMpegInput input;
    uint64_t position = 0;
    EXPECT_EQ(input.getPosition(position), PLUGIN_NOT_AVAILABLE);
    EXPECT_EQ(input.setTimePosition(0), PLUGIN_NOT_AVAILABLE);
    EXPECT_FALSE(input.isSeekable());
    auto m = medium(mp4, "", "mp4");
    ErrorInternal error;
    ASSERT_TRUE(input.open(m.get(), &error));
    EXPECT_FALSE(drain(input, 1).frames) << "frames only after start";
    EXPECT_TRUE(input.start());
    EXPECT_EQ(input.setBytePosition(10), PLUGIN_NOT_AVAILABLE);
    EXPECT_TRUE(input.isSeekable());
    EXPECT_EQ(input.resetPosition(0), PLUGIN_OK);
    const Drained d = drain(input, 400);
    EXPECT_GT(d.video, 40);
    EXPECT_GT(d.frames, d.video);
    EXPECT_EQ(input.getPosition(position), PLUGIN_OK);
    EXPECT_EQ(input.setTimePosition(1000), PLUGIN_OK);
    EXPECT_TRUE(input.close());
    EXPECT_EQ(input.getPosition(position), PLUGIN_NOT_AVAILABLE);
    EXPECT_FALSE(drain(input, 1).frames);
}

// Every failure leaves the instance closed with the code and text the
// engine shows, within the HTTP client's timeout.
TEST(FFMpegInput, OpenFailuresCarryCodeAndMessage)
{
    TempRoot root;
    StandInServer standIn(root.path());
    NEED(standIn.ok(), "the python stand-in server cannot start");
    const std::string mp4 = codectest::Media::mp4();
    NEED(!mp4.empty(), "the ffmpeg program cannot make media");
    const int closed = freePort();
    struct Row {
        std::string url;
        const char* protocol;
        const char* extension;
        int code;
    };
    const std::vector<Row> rows = {
        {root.path() + "/missing.mp4", "", "mp4", 2},
        {mp4 + "?skipTranscoding=1", "", "mp4", 2},
        {standIn.url("/status/404"), "http://", "mkv", 404},
        {standIn.url("/status/500"), "http://", "mp3", 404},
        {"http://127.0.0.1:" + std::to_string(closed) + "/a.flv", "http://", "flv", 404},
        {standIn.url("/status/404"), "http://", "avi", 2},
        {standIn.url("/data?size=5000"), "http://", "mkv", 2},
        {"http://user:secret@127.0.0.1:" + std::to_string(standIn.port()) + "/status/404?token=secret", "http://",
         "mkv", 404},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        InputLog log;
        {
            FFMpegInput input;
            ErrorInternal error;
            auto m = medium(row.url, row.protocol, row.extension);
            const auto began = std::chrono::steady_clock::now();
            EXPECT_FALSE(input.open(m.get(), &error));
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
            EXPECT_EQ(error.getCode(), row.code);
            // FFmpeg's reason, where it gives one, follows the text.
            EXPECT_EQ(std::string(error.getMessage())
                          .rfind(row.code == 404 ? "FFMpeg input: URL could not be reached."
                                                 : "FFMpeg input: File could not be rendered.",
                                 0),
                      0u)
                << error.getMessage();
            uint64_t position = 0;
            EXPECT_EQ(input.getPosition(position), PLUGIN_NOT_AVAILABLE);
        }
        const std::string text = log.text();
        if (row.url.find("skipTranscoding") != std::string::npos) {
            EXPECT_NE(text.find("FFMpegInput::open(): Init() failed -1"), std::string::npos);
        }
        EXPECT_NE(text.find("FFMpegInput::open("), std::string::npos);
        EXPECT_EQ(text.find("secret"), std::string::npos) << "addresses are logged without credentials";
    }
}

// lighttpd serves the fixtures with ranges; one location adds the two
// override headers.
class FFMpegInputHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkv = codectest::Media::mkv();
        mp4 = codectest::Media::mp4();
        if (mkv.empty() || mp4.empty())
            KIV_SKIP_OR_FAIL("the ffmpeg program cannot make media");
        docs = root.path() + "/docs";
        ::mkdir(docs.c_str(), 0755);
        ::mkdir((docs + "/forced").c_str(), 0755);
        codectest::writeFile(docs + "/a.mkv", readFileBytes(mkv));
        // An mp4 under an mkv name: only the forced extension opens it right.
        codectest::writeFile(docs + "/forced/b.mkv", readFileBytes(mp4));
        server = std::make_unique<LighttpdServer>(
            root.path(), docs,
            std::vector<std::string>{"server.modules += (\"mod_setenv\")",
                                     "$HTTP[\"url\"] =~ \"^/forced/\" { setenv.add-response-header = "
                                     "(\"Kiv-Stream-Duration\" => \"90000\", \"Kiv-Force-Extension\" => \"mp4\") }"});
        if (!server->ok())
            KIV_SKIP_OR_FAIL("lighttpd cannot start");
    }
    TempRoot root;
    std::string mkv, mp4, docs;
    std::unique_ptr<LighttpdServer> server;
};

TEST_F(FFMpegInputHttp, ProgressiveDownloadReadsBeforeStartAndHonoursOverrides)
{
    {
        InputLog log;
        {
            FFMpegInput input;
            auto m = medium(server->url("/a.mkv"), "http://", "mkv");
            ErrorInternal error;
            ASSERT_TRUE(input.open(m.get(), &error));
            const Drained d = drain(input, 1000); // running since the HTTP open
            EXPECT_GT(d.video, 30);
            EXPECT_NEAR(static_cast<double>(durationOf(input)), 2000.0, 200.0);
            unsigned a, b, c, e;
            EXPECT_TRUE(input.getInputBufferStatus(a, b, c, e));
            EXPECT_EQ(input.resetPosition(0), PLUGIN_OK);
        }
        const std::string text = log.text();
        EXPECT_NE(text.find("Using HTTPClient"), std::string::npos);
        EXPECT_NE(text.find("av_find_input_format matroska"), std::string::npos);
        EXPECT_NE(text.find("Flushing network buffer. Initial r/w"), std::string::npos);
        EXPECT_NE(text.find("FFMpegInput::resetPosition(): done"), std::string::npos);
    }
    {
        InputLog log;
        {
            FFMpegInput input;
            auto m = medium(server->url("/forced/b.mkv"), "http://", "mkv");
            ErrorInternal error;
            ASSERT_TRUE(input.open(m.get(), &error));
            EXPECT_EQ(durationOf(input), 90000u);
            EXPECT_TRUE(input.isSeekable());
            EXPECT_GT(drain(input, 200).video, 10);
        }
        EXPECT_NE(log.text().find("av_find_input_format mov"), std::string::npos);
    }
}

TEST_F(FFMpegInputHttp, SeekCallbackAnswersSizeAndEndWithoutRequests)
{
    FFMpegInput input;
    EXPECT_EQ(input.HTTPSeekCallback(0, SEEK_SET), -1) << "nothing open";
    EXPECT_EQ(input.HTTPReadCallback(nullptr, 10), -1);
    auto m = medium(server->url("/a.mkv"), "http://", "mkv");
    ErrorInternal error;
    ASSERT_TRUE(input.open(m.get(), &error));
    const int64_t length = static_cast<int64_t>(readFileBytes(mkv).size());
    EXPECT_EQ(input.HTTPSeekCallback(0, AVSEEK_SIZE), length);
    const std::size_t before = server->url("").size(); // keeps the server alive
    (void)before;
    EXPECT_EQ(input.HTTPSeekCallback(length + 5000, SEEK_SET), length + 5000);
    EXPECT_TRUE(input.stop());
    EXPECT_EQ(input.HTTPSeekCallback(0, SEEK_SET), -1);
    uint8_t buffer[16];
    EXPECT_EQ(input.HTTPReadCallback(buffer, sizeof buffer), -1);
    input.close();
    int ranged = 0;
    for (const std::string& line : server->stopAndReadLog())
        if (line.find("bytes=" + std::to_string(length)) != std::string::npos)
            ++ranged;
    EXPECT_EQ(ranged, 0) << "a seek at or past the end makes no request";
}

TEST(FFMpegInputStandIn, UnreadableDurationIsProbedAndEndOfFileIsReported)
{
    const std::string mp3 = codectest::Media::mp3();
    NEED(!mp3.empty(), "the ffmpeg program cannot make media");
    TempRoot root;
    StandInServer standIn(root.path());
    NEED(standIn.ok(), "the python stand-in server cannot start");
    FFMpegInput input;
    struct Events {
        std::atomic<int> endOfFile{0};
    } events;
    input.setInputEventCallback(
        [](InputEvent::InputEvent event, int, int, void* user) {
            if (event == InputEvent::END_OF_FILE_RECEIVED)
                ++static_cast<Events*>(user)->endOfFile;
        },
        &events);
    auto m = medium(standIn.url("/data?type=audio/mpeg&header=Kiv-Stream-Duration:abc&file=" + mp3), "http://",
                    "mp3");
    ErrorInternal error;
    ASSERT_TRUE(input.open(m.get(), &error));
    EXPECT_NEAR(static_cast<double>(durationOf(input)), 2000.0, 300.0);
    EXPECT_GT(drain(input, 1000).frames, 20);
    for (int i = 0; i < 200 && events.endOfFile == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(events.endOfFile.load(), 1);
    input.close();
}

// A body cut short: what arrived is delivered, then the end; nothing hangs.
TEST(FFMpegInputStandIn, CutDownloadEndsAndStopsQuickly)
{
    const std::string mkv = codectest::Media::mkv();
    NEED(!mkv.empty(), "the ffmpeg program cannot make media");
    TempRoot root;
    StandInServer standIn(root.path());
    NEED(standIn.ok(), "the python stand-in server cannot start");
    const std::size_t size = readFileBytes(mkv).size();
    FFMpegInput input;
    auto m = medium(standIn.url("/data?file=" + mkv + "&cut=" + std::to_string(size * 2 / 3)), "http://", "mkv");
    ErrorInternal error;
    ASSERT_TRUE(input.open(m.get(), &error));
    const auto began = std::chrono::steady_clock::now();
    const Drained d = drain(input, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    EXPECT_GT(d.video, 5);
    EXPECT_LT(d.video, 50);
    const auto stopAt = std::chrono::steady_clock::now();
    input.stop();
    input.close();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(200));
}

// A playlist forced on a download never reaches local files.
TEST(FFMpegInputStandIn, ForcedPlaylistCannotOpenLocalSegments)
{
    const std::string ts = codectest::Media::ts();
    NEED(!ts.empty(), "the ffmpeg program cannot make media");
    TempRoot root;
    StandInServer standIn(root.path());
    NEED(standIn.ok(), "the python stand-in server cannot start");
    const std::string playlist = root.path() + "/list.m3u8";
    codectest::writeFile(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile://" + ts +
                                       "\n#EXTINF:2,\n" + ts + "\n#EXT-X-ENDLIST\n");
    InputLog log;
    Drained d;
    {
        FFMpegInput input;
        auto m = medium(standIn.url("/data?header=Kiv-Force-Extension:hls&file=" + playlist), "http://", "flv");
        ErrorInternal error;
        if (input.open(m.get(), &error))
            d = drain(input, 50);
    }
    EXPECT_EQ(d.frames, 0);
    EXPECT_NE(log.text().find("refused"), std::string::npos);
}

// A server that seeks by time gets "Kiv-seek" for a seek by time to a place
// the input does not hold yet: the file is larger than the input's buffer,
// so that its middle is not downloaded ahead (a place the buffer holds is
// read from it).
TEST(FFMpegInputStandIn, TimeSeekServerGetsKivSeek)
{
    const std::string mkv = codectest::Media::make(
        "long60large.mkv", "-f lavfi -i testsrc=size=640x480:rate=25:duration=60 -f lavfi -i "
                           "sine=duration=60 -c:v mpeg4 -q:v 1 -g 10 -c:a libmp3lame -shortest");
    NEED(!mkv.empty(), "the ffmpeg program cannot make media");
    TempRoot root;
    StandInServer standIn(root.path());
    NEED(standIn.ok(), "the python stand-in server cannot start");
    FFMpegInput input;
    auto m = medium(standIn.url("/data?kivseek=1&file=" + mkv), "http://", "mkv");
    ErrorInternal error;
    ASSERT_TRUE(input.open(m.get(), &error));
    input.setTimePosition(30000);
    input.close();
    bool kivSeek = false;
    for (const RecordedRequest& request : standIn.requests()) {
        if (request.header("Kiv-seek") == "seconds=30")
            kivSeek = true;
    }
    EXPECT_TRUE(kivSeek);
}
