// The camera input against real HTTP servers on 127.0.0.1: ffmpeg's own
// multipart camera, and canned answers from a small server in the test.
#include "kiv/mjpegsource/MjpegSource.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CiSkip.h"
#include "PlainMedium.h"
#include "TempRoot.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace kiv::streamer;
using kiv::mjpegsource::MjpegSource;

namespace {

/// A camera stand-in on 127.0.0.1. HEAD requests get the answer's head and
/// the connection is closed; a GET gets the whole answer and is held open
/// until the client closes it. With a forward port a GET is relayed to a
/// server there instead (one that takes a single GET, as ffmpeg -listen 1).
class CannedServer {
public:
    // The port is left at 0 for bind, so the kernel picks a free one and getsockname reads it
    // back. The thread starts last because serve() uses the listener, and url() needs the port as
    // soon as the constructor returns.
    explicit CannedServer(std::string answer, int forwardPort = 0)
        : m_answer(std::move(answer)), m_forwardPort(forwardPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The thread must be joined before the listener is closed, since serve() polls and accepts on
    // it. The idle and relay loops wake every 50 ms to see the flag; a client that has not
    // finished its request head can delay the join by up to 2 seconds for each wait.
    ~CannedServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    // Returns a connected socket that the caller must close, or -1 after closing its own socket
    // when the connection is refused.
    static int connectTo(int port)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }
    // Handles one client at a time: while a GET is held open, no other connection is accepted.
    // This is why a HEAD is closed right after its answer, as the client's following GET may come
    // on a new connection.
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char buffer[16384];
            // A request head may arrive in several pieces, so reading goes on until the blank
            // line. Silence for 2 seconds, an error or a closed connection ends the wait with
            // whatever has arrived.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd q{client, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0)
                    break;
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // The + 4 keeps the blank line in the head. The answer must contain one, as those
            // built by httpAnswer() do.
            const std::string head = m_answer.substr(0, m_answer.find("\r\n\r\n") + 4);
            if (request.compare(0, 4, "HEAD") == 0) {
                ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
                ::close(client);
                continue;
            }
            int peer = -1;
            if (m_forwardPort != 0) {
                peer = connectTo(m_forwardPort);
                if (peer < 0) {
                    ::close(client); // not listening yet: the client tries again
                    continue;
                }
                ::send(peer, request.data(), request.size(), MSG_NOSIGNAL);
            } else {
                ::send(client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            }
            while (!m_stop) {
                // Without a forward port peer is -1, and poll is then given only the first entry.
                pollfd q[2] = {{client, POLLIN, 0}, {peer, POLLIN, 0}};
                if (::poll(q, peer >= 0 ? 2 : 1, 50) <= 0)
                    continue;
                // Whatever the client sends after its request is read and dropped; a result of 0
                // or less means that it has closed, which ends the hold.
                if (q[0].revents && ::recv(client, buffer, sizeof buffer, 0) <= 0)
                    break;
                if (peer >= 0 && q[1].revents) {
                    const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                    // When the forwarded server ends its stream, or the client can no longer be
                    // written to, both sockets are closed below.
                    if (n <= 0 || ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) <= 0)
                        break;
                }
            }
            if (peer >= 0)
                ::close(peer);
            ::close(client);
        }
    }
    std::string m_answer;
    int m_forwardPort;
    int m_listener{-1};
    int m_port{0};
    // Atomic because the destructor sets it on one thread while serve() reads it on another.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// A TCP port on 127.0.0.1 that nothing listens on (until someone binds it).
int freePort()
{
    // Binding with port 0 makes the kernel choose; the number stays in address after the socket is
    // closed.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// If Qt has no JPEG writer, save() fails and the result is empty, so a caller that depends on real
// picture data should check the size first.
std::string jpeg(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG");
    return bytes.toStdString();
}

// No Content-Length is sent, so the body lasts until the connection closes. This lets the same
// head introduce a camera stream of unknown length.
std::string httpAnswer(const std::string& contentType, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n\r\n" + body;
}

// Times are in microseconds, as the checks on frame rate show: six frames a second come to 166666.
// When ok is false, bytes stays empty.
struct Frame {
    bool ok;
    uint64_t time, duration;
    std::string bytes;
};

// Reads one frame and gives its buffer back to the source, so callers hold only a copy and never
// have to free anything.
Frame readOne(MjpegSource& source)
{
    PACKETTYPE type{};
    unsigned char* data = nullptr;
    unsigned size = 0;
    uint64_t time = 0, duration = 0;
    void* context = nullptr;
    bool flag = false;
    // Braced initialisers are evaluated from left to right, so readFrame() has already filled time
    // and duration when they are copied into the next two members. Reordering the members of Frame
    // would break this.
    Frame frame{source.readFrame(type, data, size, time, duration, context, flag), time, duration, {}};
    if (frame.ok) {
        EXPECT_EQ(type, VIDEO);
        // The bytes must be copied before freeFrame(), which hands the buffer back to the source.
        frame.bytes.assign(reinterpret_cast<char*>(data), size);
        source.freeFrame(data, context);
    }
    return frame;
}

} // namespace

// Runs the whole path against a live camera process: the source connects to the relay, which
// answers HEAD itself and passes the GET on to ffmpeg. Needs ffmpeg on the PATH; without it each
// attempt to open fails and the test ends at the check after the loop.
TEST(MjpegSourceCamera, FfmpegCameraIsMeasuredOverFiveSeconds)
{
    TempRoot root;
    const int cameraPort = freePort();
    const std::string served = "http://127.0.0.1:" + std::to_string(cameraPort) + "/cam.mjpg";
    // ffmpeg serves one request; the HTTP client asks HEAD before its GET.
    CannedServer relay(httpAnswer("multipart/x-mixed-replace;boundary=ffmpeg", ""), cameraPort);
    const pid_t camera = ::fork();
    ASSERT_GE(camera, 0);
    // The relay's thread is already running at the fork, so the child does nothing but exec. If
    // that fails, _exit leaves without running destructors that belong to the parent's objects.
    if (camera == 0) {
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                 "testsrc=size=320x240:rate=6", "-f", "mpjpeg", "-content_type",
                 "multipart/x-mixed-replace;boundary=ffmpeg", "-listen", "1", served.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::unique_ptr<MjpegSource> source;
    ErrorInternal error;
    // ffmpeg needs time to start listening. Until then the relay closes each GET and open() fails,
    // so a new source is tried up to 50 times with 100 ms between attempts.
    for (int attempt = 0; attempt < 50 && !source; ++attempt) {
        PlainMedium medium(relay.url("/cam.mjpg"), "mjpg");
        auto candidate = std::make_unique<MjpegSource>();
        if (candidate->open(&medium, &error))
            source = std::move(candidate);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The child is stopped and reaped before the test gives up, so that no camera process is left
    // behind.
    if (!source) {
        ::kill(camera, SIGTERM);
        ::waitpid(camera, nullptr, 0);
        KIV_SKIP_OR_FAIL("the ffmpeg camera did not answer: " << error.getMessage());
    }
    // Six frames a second: 30 complete in five seconds, give or take the ones
    // at either edge of the window and a few that a loaded machine delays
    // (5 or 7 frames a second would still be told apart).
    EXPECT_NEAR(static_cast<double>(source->frameDuration()), 166666.0, 20000.0);
    EXPECT_GT(source->bitrate(), 0u);
    OutputStreamDescriptionInternal out;
    source->getOutputStreamDescription(&out);
    EXPECT_STREQ(out.getFormat(), "mjpeg");
    EXPECT_STREQ(out.getVideoDescription()->getCodec(), "mjpeg");
    EXPECT_EQ(out.getVideoDescription()->getWidth(), 320);
    EXPECT_EQ(out.getVideoDescription()->getHeight(), 240);
    // The reported rate is a whole-number division, repeated here in the same way: a duration of
    // 166666 gives 6, but 170000 already gives 5, so a fixed 6 would fail on a slow machine.
    EXPECT_DOUBLE_EQ(out.getVideoDescription()->getFrameRate(),
                     static_cast<double>(1000000 / source->frameDuration()));
    MediumDescriptionInternal described;
    source->getMediumDescription(&described);
    EXPECT_TRUE(described.isLive());
    EXPECT_FALSE(described.isSeekable());

    ASSERT_TRUE(source->start());
    // The frames queued while measuring come first, then those after start.
    for (int i = 0; i < 35; ++i) {
        // Reading 35 frames goes past the roughly 30 that were queued during the measurement, so
        // the last ones must have arrived after start().
        const Frame frame = readOne(*source);
        ASSERT_TRUE(frame.ok) << i;
        // These two bytes are the marker that opens a JPEG image; a part cut at the wrong place
        // would not begin with them.
        EXPECT_EQ(frame.bytes.compare(0, 2, "\xff\xd8"), 0);
    }
    ASSERT_TRUE(source->stop());
    EXPECT_FALSE(readOne(*source).ok);
    // start() still reports success after stop(), but no frames follow, so its result alone does
    // not tell that the camera is running.
    ASSERT_TRUE(source->start());
    EXPECT_FALSE(readOne(*source).ok) << "a stopped camera stays stopped";
    // The source is destroyed first, so its connection is gone before the camera process is ended.
    source.reset();
    ::kill(camera, SIGTERM);
    ::waitpid(camera, nullptr, 0);
}

// Tells two kinds of refusal apart: 404 when nothing accepts the connection, and 2 when a server
// answers but its content type is not multipart or names no boundary.
TEST(MjpegSourceCamera, AnswersThatAreNotCamerasAreRefused)
{
    TempRoot root;
    CannedServer page(httpAnswer("text/html", "<html></html>"));
    CannedServer noBoundary(httpAnswer("multipart/x-mixed-replace", "--x\r\n"));
    struct Case {
        std::string url;
        int code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(freePort()) + "/cam.mjpg", 404, "MJPEG input: URL could not be reached."},
        {page.url("/index.html"), 2, "MJPEG input: URL is not supported."},
        {noBoundary.url("/cam.mjpg"), 2, "MJPEG input: URL is not supported."},
    };
    for (const Case& test : cases) {
        MjpegSource source(200);
        ErrorInternal error;
        PlainMedium medium(test.url);
        EXPECT_FALSE(source.open(&medium, &error)) << test.url;
        EXPECT_EQ(error.getCode(), test.code) << test.url;
        EXPECT_STREQ(error.getMessage(), test.message) << test.url;
        uint64_t position = 0;
        // A source whose open() failed has no position to report.
        EXPECT_EQ(source.getPosition(position), PLUGIN_NOT_AVAILABLE);
    }
}

// Sends five parts from a camera with awkward but accepted headers, then checks pictures,
// timestamps and size, and last of all what was written to the log.
TEST(MjpegSourceCamera, QuotedBoundaryTightLengthsAndAPasswordFreeLog)
{
    TempRoot root;
    // The level is set before the source exists, since the checks at the end need the line that
    // open() logs.
    writeRegistryDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4);
    const std::string picture = jpeg(48, 32);
    ASSERT_GT(picture.size(), 100u) << "no JPEG writer";
    std::string body;
    // No space follows the colon of Content-Length, which the parser must accept.
    for (int i = 0; i < 5; ++i)
        body += "--cam\r\nContent-Type: image/jpeg\r\nContent-Length:" + std::to_string(picture.size()) + "\r\n\r\n" +
                picture + "\r\n";
    // A part is delivered only when the next boundary arrives, so without this closing line the
    // fifth picture would never come out.
    body += "--cam\r\n";
    CannedServer camera(httpAnswer("multipart/x-mixed-replace; boundary=\"cam\"; charset=binary", body));
    const std::string url = "http://admin:pa55word@" + camera.url("/video.cgi").substr(7);
    // The argument is the measuring window in milliseconds: five frames in 500 ms give 500000 / 5
    // = 100000 microseconds each.
    MjpegSource source(500);
    ErrorInternal error;
    PlainMedium medium(url);
    ASSERT_TRUE(source.open(&medium, &error)) << error.getMessage();
    // Five frames in half a second (or none yet: the default is the same).
    EXPECT_EQ(source.frameDuration(), 100000u);
    ASSERT_TRUE(source.start());
    for (uint64_t i = 0; i < 5; ++i) {
        const Frame frame = readOne(source);
        ASSERT_TRUE(frame.ok);
        EXPECT_EQ(frame.bytes, picture);
        // Timestamps start at 0 and grow by the measured duration, so the fifth frame is at
        // 400000, however quickly the parts really arrived.
        EXPECT_EQ(frame.time, i * 100000);
        EXPECT_EQ(frame.duration, 100000u);
    }
    // The first picture gave the size.
    OutputStreamDescriptionInternal in;
    source.getInputStreamDescription(&in);
    EXPECT_EQ(in.getVideoDescription()->getWidth(), 48);
    EXPECT_EQ(in.getVideoDescription()->getHeight(), 32);
    // The source is closed before its log is read back from the temporary root.
    source.close();
    std::ifstream logFile(root.path() + "/ProgramData/Dorvane/Logs/MjpegSource.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("MjpegSource::open(): http://127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("pa55word"), std::string::npos) << log;
}

// No frame is ever read here, so close() itself has to release the thread that waits for room. If
// it did not, joining that thread would hang; the limit of 10 seconds is generous and only
// separates returning from being stuck.
TEST(MjpegSourceCamera, CloseWhileTheQueueIsFullReturns)
{
    TempRoot root;
    // More parts than the queue holds: the client's thread waits for room.
    const std::string picture = jpeg(16, 16);
    std::string body;
    for (int i = 0; i < 150; ++i)
        body += "--f\r\nContent-Length: " + std::to_string(picture.size()) + "\r\n\r\n" + picture + "\r\n";
    CannedServer camera(httpAnswer("multipart/x-mixed-replace; boundary=f", body + "--f\r\n"));
    MjpegSource source(300);
    ErrorInternal error;
    PlainMedium medium(camera.url("/cam"));
    ASSERT_TRUE(source.open(&medium, &error)) << error.getMessage();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(source.close());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}
