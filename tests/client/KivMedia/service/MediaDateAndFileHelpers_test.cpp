// The library's date parsing and normalising, today's date in addresses, the
// escapes, the remaining kind tests, the locked file write and the address
// check against a real HTTP server on 127.0.0.1.

#include "kiv/store/MediaKinds.h"
#include "kiv/store/MediaTextHelpers.h"

#include "kiv/foundation/HttpGet.h"

#include "CiSkip.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

/// Central European time with its summer time, without the zone files.
class CentralEuropeanTime {
public:
    // Saves the current TZ before replacing it. The text is copied first because setenv may
    // invalidate the pointer getenv returned. tzset makes the C library take up the new rule,
    // which applies to the whole process and not only to this scope.
    CentralEuropeanTime()
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old) m_old = old;
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    // Puts back exactly what was there, so tests run later in the same process see their own zone
    // again.
    ~CentralEuropeanTime()
    {
        if (m_had) ::setenv("TZ", m_old.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells an unset TZ from one set to empty text: the first is removed again, the second
    // restored as empty. m_old alone looks the same in both cases.
    bool m_had{false};
    std::string m_old;
};

// Returns the raw bytes. A file that cannot be opened gives empty text, so a comparison with
// non-empty content also proves that the file exists.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(MediaDateHelpers, ParsedLocalTimesComeBackToTheSecondInSummerAndWinter)
{
    // Must outlive every conversion below, since the expected texts and the UTC second depend on
    // this zone.
    CentralEuropeanTime zone;
    // The last text lies on the day summer time ends, but before the change at 03:00. The hour
    // from 02:00 to 03:00 happens twice that day and could not be mapped back with certainty;
    // 01:30 happens once.
    for (const wchar_t* text : {L"2009-07-16 18:05:09", L"2009-01-16 18:05:09", L"2009-10-25 01:30:00"}) {
        const int64_t t = parseLocalDateTime(text);
        ASSERT_NE(t, -1) << text;
        EXPECT_EQ(std::wstring(formatLocalDateTime(t)), text);
    }
    // 2009-07-16 16:05:09 UTC is 18:05:09 in summer time.
    EXPECT_EQ(parseLocalDateTime(L"2009/07/16 18:05:09"), 1247760309);
    // A date without a time means local midnight.
    EXPECT_EQ(std::wstring(formatLocalDateTime(parseLocalDateTime(L"2009-04-16"))), L"2009-04-16 00:00:00");
    // A lone year is accepted, not refused, and resolves to the day before its 1 January.
    EXPECT_EQ(std::wstring(formatLocalDateTime(parseLocalDateTime(L"2009"))), L"2008-12-31 00:00:00");
    // Text without a single digit, whether empty or only separators, gives the failure value -1.
    EXPECT_EQ(parseLocalDateTime(L""), -1);
    EXPECT_EQ(parseLocalDateTime(L" :/-"), -1);
}

TEST(MediaDateHelpers, DateTimeTextsAreNormalised)
{
    // Month-first dates become year-first and the twelve-hour clock becomes 24 hours: 06 PM is 18,
    // 12 PM stays 12 and 12 am becomes 00. Colons or dashes in the date are accepted too. An
    // all-zero date, missing seconds, an unknown marker after the time and empty input all give
    // empty text.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"04/16/2009 06:05:09 PM", L"2009-04-16 18:05:09"},
        {L"04/16/2009 12:05:09 PM", L"2009-04-16 12:05:09"},
        {L"04/16/2009 12:05:09 am", L"2009-04-16 00:05:09"},
        {L"2009:04:16 18:05:09", L"2009-04-16 18:05:09"},
        {L"04-16-2009 18:05:09", L"2009-04-16 18:05:09"},
        {L"0000:00:00 00:00:00", L""},
        {L"04/16/2009 06:05", L""},
        {L"04/16/2009 06:05:09 XM", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(std::wstring(normalizeDateTimeText(c.in)), c.out) << c.in;
}

TEST(MediaDateHelpers, TodaysDateGoesIntoTheBraceFields)
{
    for (const bool yesterday : {false, true}) {
        // Yesterday is taken as 86400 seconds back and then split in local time, so month and year
        // changes come out right by themselves.
        std::time_t now = std::time(nullptr) - (yesterday ? 86400 : 0);
        std::tm local{};
        localtime_r(&now, &local);
        wchar_t expected[64];
        // The size is counted in wide characters, not bytes. The last number is the two-digit year
        // for {yy}: 2009 % 100 is 9, printed as 09.
        std::swprintf(expected, 64, L"http://s/%04d-%02d-%02d/%02d.mp3", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, (local.tm_year + 1900) % 100);
        CStdStr<wchar_t> text(L"http://s/{YYYY-MM-dd}/{yy}.mp3");
        substituteDateFields(text, yesterday);
        EXPECT_EQ(std::wstring(text), expected);
    }
    // Nothing is replaced without braces, with a lower-case {yyyy} or with a brace that is never
    // closed, and empty text stays empty.
    for (const wchar_t* unchanged : {L"http://s/plain", L"{yyyy}/x", L"http://s/{yyyy", L""}) {
        CStdStr<wchar_t> text(unchanged);
        substituteDateFields(text, false);
        EXPECT_EQ(std::wstring(text), unchanged);
    }
}

TEST(MediaTextHelpers, EscapesAndSmallLookups)
{
    EXPECT_EQ(std::wstring(escapePercent(L"100% of %d")), L"100%% of %%d");
    // As characters this is a\"b\\c. Unescaping gives a"b\c, and escaping that must lead back to
    // the same text.
    const std::wstring escaped = L"a\\\"b\\\\c";
    EXPECT_EQ(std::wstring(unescapeBackslashes(escaped)), L"a\"b\\c");
    EXPECT_EQ(std::wstring(escapeBackslashes(unescapeBackslashes(escaped))), escaped);
    EXPECT_EQ(std::wstring(textBeforeFirstDot(L"audio.file.mp3")), L"audio");
    // A dot in first place does not cut the name down to nothing; the whole name comes back.
    EXPECT_EQ(std::wstring(textBeforeFirstDot(L".hidden")), L".hidden");
    EXPECT_EQ(std::wstring(textBeforeFirstDot(L"video")), L"video");
    EXPECT_EQ(findStringIndex({}, L"a"), -1);
    // With duplicates the first index wins, and the comparison respects case, as the next line
    // shows.
    EXPECT_EQ(findStringIndex({L"a", L"b", L"b"}, L"b"), 1);
    EXPECT_EQ(findStringIndex({L"a"}, L"A"), -1);
}

TEST(MediaKinds, TheFormatTests)
{
    EXPECT_TRUE(isMp4VideoFile(L"/v/clip.M4V"));
    EXPECT_FALSE(isMp4VideoFile(L"/a/song.m4a"));
    EXPECT_TRUE(isMp4AudioFile(L"/a/book.m4b"));
    EXPECT_TRUE(isOggFile(L"x.oga"));
    EXPECT_FALSE(isOggFile(L"x.flac"));
    EXPECT_TRUE(isFlacFile(L"x.FLAC"));
    EXPECT_TRUE(isWmaFile(L"x.wma"));
    EXPECT_TRUE(isMpcFile(L"x.mpc"));
    EXPECT_TRUE(isRealAudioFile(L"x.ram"));
    EXPECT_TRUE(isRealVideoFile(L"x.rmvb"));
    // The letters alone are not enough; without a dot there is no extension.
    EXPECT_FALSE(isRealVideoFile(L"xrm"));
    EXPECT_TRUE(isTaggableFile(L"/p/photo.JPG"));
    EXPECT_FALSE(isTaggableFile(L"/mp3/readme.txt")); // only the extension counts
    EXPECT_FALSE(isTaggableFile(L"noextension"));
    EXPECT_TRUE(isWindowsMediaFile(L"http://h/a.WMV", L""));
    // The second argument, the protocol, is enough on its own: "x" has no extension to go by. The
    // same holds for rtsp below.
    EXPECT_TRUE(isWindowsMediaFile(L"x", L"mms"));
    EXPECT_FALSE(isWindowsMediaFile(L"x.ogg", L"http"));
    EXPECT_TRUE(isRealMediaFile(L"x.rv", L""));
    EXPECT_TRUE(isRealMediaFile(L"x", L"rtsp"));
    EXPECT_FALSE(isRealMediaFile(L"x.mp3", L"http"));
}

TEST(MediaFileHelpers, BytesAreWrittenOwnerOnlyAndAHeldFileIsLeftAlone)
{
    TempRoot root;
    const std::string path = root.path() + "/thumb.jpg";
    // Widens byte by byte, which is correct for ASCII paths only.
    const std::wstring wide(path.begin(), path.end());
    const std::string bytes(5000, 'x');
    ASSERT_EQ(writeFileBytes(bytes.data(), wide, static_cast<uint32_t>(bytes.size())), 0);
    EXPECT_EQ(readAll(path), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another holder's lock: refused, and the file keeps its content.
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A flock lock belongs to the open file description, so this second open conflicts with the
    // writer even though both are in one process. The call below must return at once: a writer
    // that waited for the lock would hang the test.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(writeFileBytes("new", wide, 3), 1);
    ::close(holder);
    EXPECT_EQ(readAll(path), bytes);

    // The directory thumb.jpg.missing does not exist, so the file cannot be opened. That gives the
    // same result, 1, as a held lock.
    EXPECT_EQ(writeFileBytes("new", std::wstring(wide) + L".missing/x", 3), 1);
}

TEST(MediaFileHelpers, AShortWriteFailsAndLeavesNoPartialFile)
{
    TempRoot root;
    const std::string path = root.path() + "/big.bin";
    const std::wstring wide(path.begin(), path.end());
    const std::string bytes(64 * 1024, 'y');
    // The file size limit cuts the write short, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets write report the limit as an ordinary
    // error.
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit goes down. The hard limit stays, so an unprivileged process can raise
    // the soft one again afterwards. 4096 of the 65536 bytes fit.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the signal handling are restored, so
    // the checks no longer run under the small limit.
    const int32_t result = writeFileBytes(bytes.data(), wide, static_cast<uint32_t>(bytes.size()));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, E_FAIL);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

namespace {

// Port zero lets the kernel choose a free port at bind, and getsockname reads which one it chose.
// The socket is closed again so that the server started afterwards can bind the port itself.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

/// A python3 process, stopped and reaped at the end of the scope.
class Python {
public:
    // Only the child runs the block. It silences its output and becomes python3, or leaves with
    // 127 if that cannot be started, so it never returns into the test. The parent does not see a
    // failed start here; it shows only when nobody answers on the port.
    explicit Python(const std::vector<std::string>& arguments)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("python3"));
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
    }
    ~Python() { stop(); }
    // Waits until the process is gone, so its port no longer answers on return. Resetting m_pid
    // makes the destructor's second call harmless, and the check at the top keeps kill from
    // getting 0 or -1, which address whole groups of processes.
    void stop()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid{-1};
};

// Only opens a connection and sends no request, so it can tell that a server is up whatever it
// would answer.
bool listens(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Tries up to 400 times with 50 ms between, so the pauses alone allow 20 seconds.
bool becomesReachable(const std::wstring& url)
{
    // A loaded machine may take many seconds to start the interpreter.
    for (int i = 0; i < 400; ++i) {
        if (isUrlReachable(url)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST(MediaFileHelpers, AddressesAreReachableOnlyOverHttpWhileTheServerRuns)
{
    TempRoot root;
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the server starts.
    std::ofstream(root.path() + "/hello.txt") << "hello";
    const int port = freePort();
    const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(port);
    Python server({"-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", root.path()});
    if (!becomesReachable(base + L"/hello.txt")) {
        KIV_SKIP_OR_FAIL("python3 -m http.server did not answer on 127.0.0.1");
    }
    std::string body;
    EXPECT_EQ(httpGetUrl(base + L"/hello.txt", body), 0);
    EXPECT_EQ(body, "hello");
    // An HTTP error comes back as its status code, while success is 0.
    EXPECT_EQ(httpGetUrl(base + L"/missing.txt", body), 404);
    EXPECT_FALSE(isUrlReachable(base + L"/missing.txt"));
    HttpGetLimits tiny;
    // "hello" has five bytes, two more than allowed.
    tiny.maxBodyBytes = 3;
    EXPECT_EQ(httpGetUrl(base + L"/hello.txt", body, tiny), -1); // over the size cap
    EXPECT_FALSE(isUrlReachable(L"file:///etc/passwd"));

    // A redirect to a local file is refused like the file itself.
    const int redirectPort = freePort();
    const std::string script =
        "import http.server\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        self.send_response(302)\n"
        "        self.send_header('Location', 'file:///etc/passwd')\n"
        "        self.end_headers()\n"
        "http.server.HTTPServer(('127.0.0.1', " + std::to_string(redirectPort) + "), H).serve_forever()\n";
    Python redirector({"-c", script});
    const std::wstring redirect = L"http://127.0.0.1:" + std::to_wstring(redirectPort) + L"/";
    // becomesReachable cannot be used for this wait, because the redirector is expected to count
    // as unreachable. Knowing that it listens makes the check below prove a refused redirect and
    // not a dead server.
    for (int i = 0; i < 400 && !listens(redirectPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(listens(redirectPort));
    EXPECT_FALSE(isUrlReachable(redirect));

    server.stop();
    const auto stopped = std::chrono::steady_clock::now();
    // The same address answered before, so only the stopped server can explain the change. The
    // answer must also come quickly, within six seconds.
    EXPECT_FALSE(isUrlReachable(base + L"/hello.txt"));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(6));
}
