// The Windows Media input on media made by the ffmpeg program: descriptions,
// every packet to the end, positions, bad media, a stream served over HTTP
// by ffmpeg itself, and an HTTP server that never answers.
#include "kiv/wmfsource/WindowsMediaReader.h"
#include "kiv/wmfsource/WmfSource.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CiSkip.h"
#include "PlainMedium.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kiv::streamer;
using kiv::wmfsource::WindowsMediaReader;
using kiv::wmfsource::WmfSource;

namespace {

/// Media of the suite, made once in a folder of its own.
class Media {
public:
    static Media& get()
    {
        static Media media;
        return media;
    }
    bool ok() const { return m_ok; }
    std::string path(const std::string& name) const { return m_folder + "/" + name; }

private:
    Media()
    {
        char folder[] = "/tmp/kiv-wmf-XXXXXX";
        m_folder = ::mkdtemp(folder) ? folder : "";
        m_ok = !m_folder.empty() &&
               make("t.wmv", "-f lavfi -i testsrc=d=2:r=25:size=320x240 -f lavfi -i sine=d=2 -c:v wmv2 -c:a wmav2") &&
               make("a.wma", "-f lavfi -i sine=d=1 -c:a wmav1") &&
               make("v9.wmv", "-f lavfi -i testsrc=d=1:r=25:size=160x120 -c:v wmv1 -an") &&
               make("not.mp4", "-f lavfi -i testsrc=d=1:r=25:size=160x120 -c:v mpeg4");
        if (m_ok) {
            // A Windows Media file cut inside its header, and one cut in its data.
            std::ifstream in(path("t.wmv"), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream(path("cut.wmv"), std::ios::binary).write(bytes.data(), 200);
            std::ofstream(path("half.wmv"), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
            std::ofstream(path("text.asf")) << "not a Windows Media file\n";
        }
    }
    bool make(const std::string& name, const std::string& arguments)
    {
        const std::string command =
            "ffmpeg -nostdin -v error -y " + arguments + " '" + path(name) + "' > /dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    std::string m_folder;
    bool m_ok{false};
};

#define NEED_MEDIA()                                                                                                   \
    do {                                                                                                               \
        if (!Media::get().ok())                                                                                        \
            KIV_SKIP_OR_FAIL("the ffmpeg program could not make the test media");                                      \
    } while (0)

int openDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

struct Packet {
    int type;
    uint64_t time;
    unsigned size;
};

/// Reads until the end packet (or maxPackets, or a failed read).
std::vector<Packet> readAll(WmfSource& source, size_t maxPackets = 100000)
{
    std::vector<Packet> packets;
    while (packets.size() < maxPackets) {
        PACKETTYPE type{};
        unsigned char* data = nullptr;
        unsigned size = 0;
        uint64_t time = 0, duration = 0;
        void* context = nullptr;
        bool flag = false;
        if (!source.readFrame(type, data, size, time, duration, context, flag))
            break;
        packets.push_back({type, time, size});
        source.freeFrame(data, context);
        if (type == END)
            break;
    }
    return packets;
}

uint64_t firstVideoTime(WmfSource& source)
{
    for (const Packet& p : readAll(source, 40))
        if (p.type == VIDEO)
            return p.time;
    return UINT64_MAX;
}

std::unique_ptr<PlainMedium> medium(const std::string& url, const char* extension = "wmv")
{
    return std::make_unique<PlainMedium>(url, extension);
}

/// A free TCP port on 127.0.0.1 (closed again: the caller binds it).
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

} // namespace

TEST(WmfSourceFile, DescribesAndDeliversEveryPacketToTheEnd)
{
    NEED_MEDIA();
    TempRoot root;
    WmfSource source;
    ErrorInternal error;
    auto description = medium(Media::get().path("t.wmv"), "WMV");
    ASSERT_TRUE(source.open(description.get(), &error)) << error.getMessage();
    EXPECT_TRUE(source.isSeekable());

    OutputStreamDescriptionInternal in, out;
    source.getInputStreamDescription(&in);
    EXPECT_STREQ(in.getFormat(), "asf");
    EXPECT_STREQ(in.getVideoDescription()->getCodec(), "wmv8");
    EXPECT_STREQ(in.getAudioDescription()->getCodec(), "wma8");
    EXPECT_EQ(in.getVideoDescription()->getWidth(), 320);
    EXPECT_DOUBLE_EQ(in.getVideoDescription()->getFrameRate(), 25.0);
    source.getOutputStreamDescription(&out);
    EXPECT_STREQ(out.getVideoDescription()->getCodec(), "raw");
    EXPECT_EQ(out.getVideoDescription()->getPixelFormat(), PIXEL_YUV420P);
    EXPECT_EQ(out.getVideoDescription()->getHeight(), 240);
    EXPECT_EQ(out.getAudioDescription()->getBitsPerSample(), 16);
    EXPECT_EQ(out.getAudioDescription()->getSampleRate(), 44100);
    EXPECT_EQ(out.getAudioDescription()->getChannels(), 1);

    MediumDescriptionInternal got;
    source.getMediumDescription(&got);
    EXPECT_NEAR(static_cast<double>(got.getDuration()), 2000.0, 200.0);
    EXPECT_TRUE(got.isSeekable());
    EXPECT_FALSE(got.isLive());
    EXPECT_GT(got.getBitrate(), 0u);

    ASSERT_TRUE(source.start());
    const std::vector<Packet> packets = readAll(source);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().type, END);
    size_t video = 0, audio = 0;
    uint64_t lastVideo = 0, audioBytes = 0;
    for (const Packet& p : packets) {
        if (p.type == VIDEO) {
            EXPECT_EQ(p.size, 320u * 240 * 3 / 2);
            if (video++ > 0) {
                EXPECT_EQ(p.time - lastVideo, 40000u) << "at video packet " << video;
            }
            lastVideo = p.time;
        } else if (p.type == AUDIO) {
            ++audio;
            audioBytes += p.size;
        }
    }
    EXPECT_EQ(video, 50u);
    EXPECT_GT(audio, 0u);
    // Two seconds of mono 16-bit sound, give or take the codec's frames.
    EXPECT_NEAR(static_cast<double>(audioBytes), 2.0 * 44100 * 2, 8192.0);

    // Once stopped, reads end at once as a stopped reader's.
    ASSERT_TRUE(source.stop());
    PACKETTYPE type = VIDEO;
    unsigned char* data = nullptr;
    unsigned size = 0;
    uint64_t time = 0, duration = 0;
    void* context = nullptr;
    bool flag = false;
    EXPECT_FALSE(source.readFrame(type, data, size, time, duration, context, flag));
    EXPECT_EQ(static_cast<int>(type), -1);
    EXPECT_TRUE(source.close());
}

TEST(WmfSourceFile, PositionsBeforeAndAfterStartAndAcrossStop)
{
    NEED_MEDIA();
    TempRoot root;
    WmfSource source;
    ErrorInternal error;
    auto description = medium(Media::get().path("t.wmv"));
    ASSERT_TRUE(source.open(description.get(), &error));

    // Before start only the start position moves.
    EXPECT_EQ(source.setTimePosition(1000), PLUGIN_OK);
    ASSERT_TRUE(source.start());
    uint64_t first = firstVideoTime(source);
    EXPECT_GE(first, 960000u);
    EXPECT_LE(first, 1040000u);

    // While started it repositions at once.
    EXPECT_EQ(source.setTimePosition(400), PLUGIN_OK);
    first = firstVideoTime(source);
    EXPECT_GE(first, 360000u);
    EXPECT_LE(first, 440000u);

    // Stop remembers where reading got to; start goes on from there.
    uint64_t reached = 0;
    readAll(source, 10);
    ASSERT_EQ(source.getPosition(reached), PLUGIN_OK);
    ASSERT_TRUE(source.stop());
    ASSERT_TRUE(source.start());
    first = firstVideoTime(source);
    EXPECT_GE(first + 80000, reached * 1000);
    EXPECT_LE(first, reached * 1000 + 80000);

    EXPECT_EQ(source.setBytePosition(0), PLUGIN_NOT_AVAILABLE);
    EXPECT_EQ(source.resetPosition(0), PLUGIN_NOT_AVAILABLE);
}

TEST(WmfSourceFile, RefusesMediaItCannotPlayWithoutLeaking)
{
    NEED_MEDIA();
    TempRoot root;
    const std::vector<std::string> urls = {
        Media::get().path("missing.wmv"), Media::get().path("cut.wmv"),  Media::get().path("text.asf"),
        Media::get().path("not.mp4"),     "concat:" + Media::get().path("t.wmv"), "gopher://127.0.0.1/x.wmv",
    };
    // A first open loads what FFmpeg loads once per process.
    {
        WmfSource warm;
        ErrorInternal error;
        auto description = medium(Media::get().path("t.wmv"));
        warm.open(description.get(), &error);
    }
    const int before = openDescriptors();
    for (const std::string& url : urls) {
        WmfSource source;
        ErrorInternal error;
        auto description = medium(url);
        EXPECT_FALSE(source.open(description.get(), &error)) << url;
        EXPECT_EQ(error.getCode(), 2) << url;
        EXPECT_STREQ(error.getMessage(), "Windows Media input: File could not be rendered") << url;
        // Without a reader every operation gives its answer for none.
        EXPECT_FALSE(source.start());
        EXPECT_FALSE(source.isSeekable());
        uint64_t position = 0;
        EXPECT_EQ(source.getPosition(position), PLUGIN_FAILED);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(WmfSourceNames, CodecsAndFormats)
{
    const std::vector<std::pair<int, std::string>> codecs = {
        {AV_CODEC_ID_WMV3, "wmv9"},   {AV_CODEC_ID_VC1, "wmv9"},         {AV_CODEC_ID_WMV2, "wmv8"},
        {AV_CODEC_ID_WMV1, "wmv7"},   {AV_CODEC_ID_WMAV2, "wma8"},       {AV_CODEC_ID_WMAV1, "wma7"},
        {AV_CODEC_ID_WMAPRO, "wma"},  {AV_CODEC_ID_WMALOSSLESS, "wma"},  {AV_CODEC_ID_WMAVOICE, "wma"},
        {AV_CODEC_ID_H264, "h264"},
    };
    for (const auto& [id, name] : codecs)
        EXPECT_EQ(WindowsMediaReader::codecName(id), name) << id;
    const std::vector<std::pair<const char*, std::string>> formats = {
        {"WMA", "asf"}, {"wmv", "asf"}, {"Asf", "asf"}, {"", "asf"}, {nullptr, "asf"}, {"wav", "wav"}, {"MP3", "mp3"},
    };
    for (const auto& [extension, format] : formats)
        EXPECT_EQ(WmfSource::formatOfExtension(extension), format) << (extension ? extension : "null");
}

TEST(WmfSourceFile, OtherCodecsAndAFileCutInItsData)
{
    NEED_MEDIA();
    TempRoot root;
    const std::vector<std::pair<std::string, std::pair<const char*, const char*>>> cases = {
        {"a.wma", {nullptr, "wma7"}},
        {"v9.wmv", {"wmv7", nullptr}},
        {"half.wmv", {"wmv8", "wma8"}},
    };
    for (const auto& [name, codecs] : cases) {
        WmfSource source;
        ErrorInternal error;
        auto description = medium(Media::get().path(name));
        ASSERT_TRUE(source.open(description.get(), &error)) << name;
        OutputStreamDescriptionInternal in;
        source.getInputStreamDescription(&in);
        if (codecs.first) {
            EXPECT_STREQ(in.getVideoDescription()->getCodec(), codecs.first) << name;
        }
        if (codecs.second) {
            EXPECT_STREQ(in.getAudioDescription()->getCodec(), codecs.second) << name;
        }
        ASSERT_TRUE(source.start());
        const std::vector<Packet> packets = readAll(source);
        ASSERT_FALSE(packets.empty()) << name;
        EXPECT_EQ(packets.back().type, END) << name;
        EXPECT_GT(packets.size(), 10u) << name;
    }
}

TEST(WmfSourceStream, HttpStreamIsNotSeekableAndItsPasswordStaysOutOfTheLog)
{
    NEED_MEDIA();
    TempRoot root;
    writeRegistryDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4);
    const int port = freePort();
    const std::string served = "http://127.0.0.1:" + std::to_string(port) + "/live.asf";
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        const std::string input = Media::get().path("t.wmv");
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-re", "-i", input.c_str(), "-c", "copy", "-f", "asf",
                 "-listen", "1", served.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::unique_ptr<WmfSource> source;
    ErrorInternal error;
    const std::string url = "http://viewer:s3cr3tword@127.0.0.1:" + std::to_string(port) + "/live.asf";
    // ffmpeg listens a moment after it starts.
    for (int attempt = 0; attempt < 50 && !source; ++attempt) {
        source = std::make_unique<WmfSource>();
        auto description = medium(url, "asf");
        if (!source->open(description.get(), &error)) {
            source.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(source) << error.getMessage();
    EXPECT_FALSE(source->isSeekable());
    MediumDescriptionInternal got;
    source->getMediumDescription(&got);
    EXPECT_FALSE(got.isSeekable());
    ASSERT_TRUE(source->start());
    size_t video = 0;
    for (const Packet& p : readAll(*source, 40))
        video += p.type == VIDEO ? 1 : 0;
    EXPECT_GT(video, 3u);
    // A stream cannot be repositioned: the reader refuses and goes on.
    EXPECT_EQ(source->setTimePosition(1000), PLUGIN_OK);
    EXPECT_FALSE(readAll(*source, 3).empty());
    source.reset();
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    std::string log;
    for (const char* name : {"/WmfSource.log"}) {
        std::ifstream in(root.path() + "/ProgramData/Dorvane/Logs" + name);
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(log.find("WmfSource::open(): http://127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("WindowsMediaReader::open(http://127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3tword"), std::string::npos) << log;
    EXPECT_EQ(log.find("viewer"), std::string::npos) << log;
}

TEST(WmfSourceStream, OpenOfAServerThatNeverAnswersIsBounded)
{
    TempRoot root;
    // A listening socket that is never accepted: the connection is made by
    // the kernel, and no answer ever comes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/silent.asf";

    WindowsMediaReader reader(1500);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_LT(reader.open(std::wstring(url.begin(), url.end())), 0);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(reader.StartReader(0, 0, 1.0f, nullptr), static_cast<HRESULT>(E_FAIL));
    EXPECT_EQ(reader.setPosition(0), static_cast<HRESULT>(E_FAIL));
    EXPECT_EQ(reader.Close(), 0);
    ::close(listener);
}
