// The stream facts of videos made by ffmpeg, read by the whole handler set as
// an indexing pass runs it, compared with what ffprobe reads.
#include "handlers/HandlerTestSupport.h"

#include "kiv/indexing/MediaHandler.h"
#include "kiv/indexing/VideoMediaHandler.h"

#include "kiv/foundation/CBBLog.h"

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

namespace {

/// Keeps the warnings of the module log.
class WarnLines : public CBBLog {
public:
    WarnLines() : CBBLog(L"kept.log", false, 0) { setLogLevel(LOG_DEBUG); }
    void vlog(const wchar_t* format, va_list args, int level) override
    {
        wchar_t buffer[4096];
        std::vswprintf(buffer, 4096, format, args);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (level == LOG_WARN) m_warnings.push_back(buffer);
    }
    std::vector<std::wstring> taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_warnings);
    }

private:
    std::mutex m_mutex;
    std::vector<std::wstring> m_warnings;
};

class VideoFactsTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) requireTools({"ffprobe"});
        m_previous = getModuleLogger();
        setModuleLogger(m_log);
    }
    void TearDown() override { setModuleLogger(m_previous); }

    /// The record after every handler that reads it, in the order of a pass.
    FileRecord indexed(const std::string& path, const std::wstring& mediaType)
    {
        FileRecord r = record(path, mediaType);
        for (const std::unique_ptr<MediaHandler>& handler : createMediaHandlers(nullptr, nullptr))
            if (handler->canHandle(r)) handler->processMetadata(r);
        return r;
    }
    /// One format entry as ffprobe prints it (or, with a stream selector
    /// such as "a:0", one entry of that stream).
    static std::string probed(const std::string& path, const std::string& entry, const std::string& stream = "")
    {
        const std::string what = stream.empty() ? "format=" + entry : "stream=" + entry + " -select_streams " + stream;
        const std::string command = "ffprobe -v error -show_entries " + what + " -of default=nw=1:nk=1 '" + path + "'";
        std::FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) pclose(pipe);
        // An MPEG-TS file lists its streams under its program too: the first line.
        out = out.substr(0, out.find_first_of("\r\n"));
        return out;
    }

    std::shared_ptr<WarnLines> m_log{std::make_shared<WarnLines>()};
    std::shared_ptr<CBBLog> m_previous;
};

// Two seconds of 160x120 at 25 fps with a tone.
const std::string kClip = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                          "-f lavfi -i sine=frequency=330:duration=2 -shortest -metadata title=Harbour ";
const std::string kH264 = "-c:v libx264 -pix_fmt yuv420p -c:a aac ";

TEST_F(VideoFactsTest, EveryContainerGivesItsStreamFactsAndTitle)
{
    struct Case {
        const char* name;
        std::string codecs;
        const wchar_t* container;
        const wchar_t* vcodec;
        const wchar_t* acodec;
        const wchar_t* title; // the title tag, or the file name where the container keeps none
        const wchar_t* mimeType;
    } const cases[] = {
        {"clip.mp4", kH264 + "-ar 32000 -ac 2 ", L"mp4", L"h264", L"aac", L"Harbour", L"video/mp4"},
        {"clip.mkv", kH264 + "-ar 48000 -ac 1 ", L"matroska", L"h264", L"aac", L"Harbour", L"video/x-matroska"},
        {"clip.ts", kH264 + "-ar 22050 -ac 2 -f mpegts ", L"mpegts", L"h264", L"aac", L"clip", L"video/mp2t"},
        {"clip.avi", "-c:v mpeg4 -c:a libmp3lame -ar 44100 -ac 2 ", L"avi", L"mpeg4", L"mp3", L"Harbour",
         L"video/x-msvideo"},
    };
    for (const Case& c : cases) {
        const std::string path = ffmpeg(c.name, kClip + c.codecs);
        const FileRecord r = indexed(path, L"video.file");
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.value(L"container"), c.container);
        EXPECT_EQ(r.value(L"vcodec"), c.vcodec);
        EXPECT_EQ(r.value(L"acodec"), c.acodec);
        EXPECT_EQ(r.value(L"width"), L"160");
        EXPECT_EQ(r.value(L"height"), L"120");
        EXPECT_EQ(r.value(L"mimeType"), c.mimeType);
        // The sound's facts, never the frame rate.
        EXPECT_EQ(r.value(L"sampleRate"), wide(probed(path, "sample_rate", "a:0")));
        EXPECT_EQ(r.value(L"audioChannels"), wide(probed(path, "channels", "a:0")));
        // The whole file's rate, not the audio track's the MPEG-4 tag reader gives.
        const long long bitrate = std::stoll(probed(path, "bit_rate"));
        EXPECT_EQ(r.value(L"bitrate"), std::to_wstring(bitrate / 1000));
        const double seconds = std::stod(probed(path, "duration"));
        EXPECT_EQ(r.value(L"duration"), std::to_wstring(std::llround(seconds * 1000)));
        EXPECT_EQ(r.value(L"title"), c.title);
        EXPECT_TRUE(r.hasValue(L"size"));
    }
    EXPECT_TRUE(m_log->taken().empty());
}

TEST_F(VideoFactsTest, UnreadableVideoKeepsItsFileFactsAfterOneWarning)
{
    const std::string mp4 = bytesOf(ffmpeg("whole.mp4", kClip + kH264));
    const std::string mkv = bytesOf(ffmpeg("whole.mkv", kClip + kH264));
    const std::string files[] = {
        write("half.mp4", mp4.substr(0, mp4.size() / 2)), // the index comes last: cut away
        write("head.mkv", mkv.substr(0, 64)),
        write("text.avi", "not a video at all\n"),
        write("empty.ts", ""),
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const FileRecord r = indexed(path, L"video.file");
        for (const wchar_t* name :
             {L"container", L"vcodec", L"acodec", L"width", L"height", L"sampleRate", L"audioChannels"})
            EXPECT_FALSE(r.properties.count(name)) << kiv::platform::wideToUtf8(name);
        EXPECT_TRUE(r.hasValue(L"size"));
        EXPECT_TRUE(r.hasValue(L"lastModified"));
        EXPECT_EQ(r.value(L"mediaType"), L"video.file");
        const std::vector<std::wstring> warnings = m_log->taken();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(wide(path)), std::wstring::npos);
    }
}

TEST_F(VideoFactsTest, AddressesAreNotProbed)
{
    VideoMediaHandler video(nullptr, nullptr);
    FileRecord r = record("http://127.0.0.1:9/clip.mp4", L"video.file");
    ASSERT_TRUE(video.canHandle(r));
    video.processMetadata(r);
    EXPECT_FALSE(r.properties.count(L"container"));
    EXPECT_TRUE(m_log->taken().empty());
}

} // namespace
