// The server's bus satellite: its four services called directly on a server
// before and after it binds, and its requests to a stand-in streaming
// service through the real bus directory, which also tells a DESCRIBE
// whether a stream is worth waiting for.

#include "FeedDatagrams.h"
#include "InProcessDirectory.h"
#include "HttpTestSupport.h"
#include "LibraryStandIn.h"
#include "RtspPlayer.h"
#include "TempRoot.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/rtsp/CServedFolders.h"
#include "kiv/rtsp/CServer.h"
#include "kiv/rtsp/CVekRTSPServer.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatelliteDelegate.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tests the satellite in both directions. Registrations go in as VARIANT lists, pass through
// CVekRTSPServer and are read back from the CServer's table with FindDirectFileStream(). Requests
// go out through an in-process directory to a recording service, whose call list and result codes
// are then compared. The bus tests keep one order: the directory is initialized before any
// satellite connects, and the satellites disconnect before it is closed. The DESCRIBE test adds a
// running accept loop and an RTSP client, so that one request passes through the server, the
// satellite and the streaming service.
constexpr int kBasePort = 22954;

/// The streaming service's four services as the server calls them; each call
/// is recorded as "service:values". It runs the streams below 1000; stream
/// 99 fails with code 5, and the others answer 404 as for a stream that no
/// engine runs.
class StandInStreamer : public VekSatellite {
public:
    // Returns a copy made under the lock, so the caller can compare it while services may still be
    // adding entries.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }

protected:
    // The names registered here are the ones the server's requests are addressed to; a request for
    // any other service finds no taker in this satellite.
    void DeclareServices() override
    {
        using M = VekSatelliteDelegateMember<StandInStreamer>;
        AddService(L"SetSeekPosition", L"Seek to Position (milliseconds)", new M(this, &StandInStreamer::seek));
        AddService(L"GetStreamInfo", L"Get running stream information", new M(this, &StandInStreamer::info));
        AddService(L"PauseEncoder", L"Pause Streamer Client", new M(this, &StandInStreamer::pause));
        AddService(L"RunEncoder", L"Run Streamer Client at a specific rate (or just resume)",
                   new M(this, &StandInStreamer::run));
    }

private:
    // Stores the text before it picks the code, so refused calls are listed too. Id 7 gives 0, 99
    // gives 5, and 5555 gives kStreamNotRunning.
    int record(const std::string& text, LONG id)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(text);
        return id == 99 ? 5 : id >= 1000 ? CVekRTSPServer::kStreamNotRunning : 0;
    }
    // Element 0 is the stream id and element 1 the position, so a seek of stream 7 to 1234 is
    // recorded as "seek:7,1234".
    int seek(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        const LONG id = VUtil::GetElement_long(in, 0);
        return record("seek:" + std::to_string(id) + "," + std::to_string(VUtil::GetElement_long(in, 1)), id);
    }
    // The answer array is filled whatever the id, even for 99 or 5555, so a caller has to go by
    // the returned code and not by the presence of an answer.
    int info(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        const LONG id = VUtil::GetElement_long(in, 0);
        // The position first; the bus hands the caller one answer per destination.
        VariantClear(out);
        VUtil::CreateVariantArray(*out, 2);
        // The two values differ so that a caller that read the wrong element would be noticed:
        // RequestGetPosition() must return 4321, not 7.
        VUtil::PutElement_long(*out, 0, 4321);
        VUtil::PutElement_long(*out, 1, 7);
        return record("info:" + std::to_string(id), id);
    }
    int pause(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        const LONG id = VUtil::GetElement_long(in, 0);
        return record("pause:" + std::to_string(id), id);
    }
    int run(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        const LONG id = VUtil::GetElement_long(in, 0);
        HeldVariant rate;
        // The rate is fetched as a VARIANT, not through a typed getter, so that its type can be
        // checked as well: anything but a VT_R4 is recorded as "not a float" and fails the
        // comparison.
        VUtil::GetElement_VARIANT(in, 1, rate.v);
        const std::string text = rate.v.vt == VT_R4 ? std::to_string(rate.v.fltVal) : "not a float";
        return record("run:" + std::to_string(id) + "," + text, id);
    }

    // Guards m_calls, which record() appends to and calls() reads.
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// The satellite keeps working on the server whose address it is given, so m_server is declared
// before it and destroyed after it.
class SatelliteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rtsptest::inOwnNetwork())
            GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_http_netns_tests)";
    }
    /// One entry [name, path, type] of a registration.
    static void entry(VARIANT& list, LONG index, const std::wstring& name, const std::wstring& path)
    {
        HeldVariant e;
        VUtil::CreateVariantArray(e.v, 3);
        VUtil::PutElement_wstring(e.v, 0, name);
        VUtil::PutElement_wstring(e.v, 1, path);
        VUtil::PutElement_wstring(e.v, 2, L"video/mp4");
        VUtil::PutElement_VARIANT(list, index, e.v);
    }

    TempRoot m_root;
    CServer m_server;
    CVekRTSPServer m_satellite{&m_server};
};

TEST_F(SatelliteTest, ReadinessAndPortsFollowTheBinding)
{
    HeldVariant none, config;
    // Before the binding the answer is "not yet" rather than an error, and the null output
    // argument has to be accepted.
    EXPECT_EQ(m_satellite.IsReady(L"t", none.v, nullptr), E_PENDING);
    EXPECT_EQ(m_satellite.GetConfiguration(L"t", none.v, &config.v), 0);
    // The configuration has three entries even now, but FindPair_int() must not find a listening
    // port among them.
    EXPECT_EQ(VUtil::GetArrayLength(config.v), 3);
    int value = 0;
    EXPECT_FALSE(VUtil::FindPair_int(config.v, L"ListenPort", value));

    ASSERT_EQ(m_server.Initialize(kBasePort, 32001, 3), 0);
    // Readiness is expected only after both the binding and this flag; the test does not claim
    // that either one is enough alone.
    m_server.setReady(true);
    EXPECT_EQ(m_satellite.IsReady(L"t", none.v, nullptr), 0);
    // The same variant is passed in again while it still holds the first answer, so the call has
    // to replace its content.
    EXPECT_EQ(m_satellite.GetConfiguration(L"t", none.v, &config.v), 0);
    ASSERT_TRUE(VUtil::FindPair_int(config.v, L"ListenPort", value));
    EXPECT_EQ(value, m_server.boundPort());
    ASSERT_TRUE(VUtil::FindPair_int(config.v, L"FirstReceiverPort", value));
    // Compared with the receiver manager's own value, not with the 32001 that was asked for.
    EXPECT_EQ(value, m_server.encRecManager()->firstPort());
    ASSERT_TRUE(VUtil::FindPair_int(config.v, L"NumReceivers", value));
    EXPECT_EQ(value, 3);

    HeldVariant ask, sdp;
    // The request carries the URL, an address and the stream name. No feed has announced "none",
    // so the call must fail and leave the output empty.
    VUtil::CreateVariantArray(ask.v, 3);
    VUtil::PutElement_wstring(ask.v, 0, L"rtsp://127.0.0.1/none");
    VUtil::PutElement_wstring(ask.v, 1, L"127.0.0.1");
    VUtil::PutElement_wstring(ask.v, 2, L"none");
    EXPECT_EQ(m_satellite.GetSDPFileRTSPServer(L"t", ask.v, &sdp.v), -1);
    EXPECT_EQ(sdp.v.vt, VT_EMPTY);
    m_server.Stop();
}

// Four unusable entries come before the good one and one after it, so the test fails if the first
// bad entry ends the loop or if a later refusal undoes a registration.
TEST_F(SatelliteTest, RegistrationSkipsBadEntriesAndKeepsTheGoodOnes)
{
    const std::string recordings = CServedFolders::defaultRecordingFolders().at(0);
    // create_directories() returns true only if it created something, so this also shows that the
    // folder was not there before.
    ASSERT_TRUE(std::filesystem::create_directories(recordings));
    const std::string good = recordings + "/good.mp4";
    ASSERT_TRUE(httptest::writePattern(good, 0, 16));
    const std::string fifo = recordings + "/pipe";
    // The pipe lies inside a served folder, so its location cannot be the ground for refusing it;
    // it is not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    HeldVariant list, answer;
    VUtil::CreateVariantArray(list.v, 6);
    entry(list.v, 0, L"fifo", kiv::platform::utf8ToWide(fifo));
    VUtil::PutElement_long(list.v, 1, 12); // not an array
    // Names a file that would be accepted, so the missing third element is the only thing wrong
    // with it.
    HeldVariant shortEntry;
    VUtil::CreateVariantArray(shortEntry.v, 2);
    VUtil::PutElement_wstring(shortEntry.v, 0, L"short");
    VUtil::PutElement_wstring(shortEntry.v, 1, kiv::platform::utf8ToWide(good));
    VUtil::PutElement_VARIANT(list.v, 2, shortEntry.v);
    // The right length but numbers in place of the three strings.
    HeldVariant typed;
    VUtil::CreateVariantArray(typed.v, 3);
    VUtil::PutElement_long(typed.v, 0, 1);
    VUtil::PutElement_long(typed.v, 1, 2);
    VUtil::PutElement_long(typed.v, 2, 3);
    VUtil::PutElement_VARIANT(list.v, 3, typed.v);
    entry(list.v, 4, L"good", kiv::platform::utf8ToWide(good));
    entry(list.v, 5, L"zero", L"/dev/zero");
    // The device lies outside the served folders: its refusal is the call's code.
    EXPECT_EQ(m_satellite.RegisterDirectlFileStream(L"t", list.v, &answer.v), E_ACCESSDENIED);
    // The answer's first element repeats the code that the call returned.
    EXPECT_EQ(VUtil::GetElement_long(answer.v, 0), E_ACCESSDENIED);
    CFileStreamInfo info;
    // The call reports a refusal and the good entry is registered all the same, so an error code
    // does not mean that nothing was stored.
    EXPECT_TRUE(m_server.FindDirectFileStream(L"good", &info));
    // The other two bad entries carry no name to look up.
    for (const wchar_t* refused : {L"fifo", L"short", L"zero"})
        EXPECT_FALSE(m_server.FindDirectFileStream(refused, &info)) << refused;

    HeldVariant notArray;
    // When the whole argument is not an array, the two codes differ: the call itself returns 0 and
    // the failure stands only in the answer, as -1.
    notArray.v.vt = VT_I4;
    notArray.v.lVal = 3;
    EXPECT_EQ(m_satellite.RegisterDirectlFileStream(L"t", notArray.v, &answer.v), 0);
    EXPECT_EQ(VUtil::GetElement_long(answer.v, 0), -1);
}

// Any bus caller names the path: a file outside the library's and the
// recordings' folders is refused, however the path reaches it.
TEST_F(SatelliteTest, OnlyFilesInsideTheServedFoldersAreRegisteredByTheirRealPath)
{
    // This takes the second default recording folder; the registration test above uses the first.
    const std::string recordings = CServedFolders::defaultRecordingFolders().at(1);
    ASSERT_TRUE(std::filesystem::create_directories(recordings));
    const std::string inside = recordings + "/song.mp3";
    const std::string outside = m_root.path() + "/secret.txt";
    ASSERT_TRUE(httptest::writePattern(inside, 0, 16));
    ASSERT_TRUE(httptest::writePattern(outside, 0, 16));
    const std::string link = recordings + "/link.mp3";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    const std::string inner = recordings + "/alias.mp3";
    ASSERT_EQ(::symlink(inside.c_str(), inner.c_str()), 0);
    // A link is judged by where it leads. link.mp3 lies in the folder but resolves to secret.txt
    // and is refused, while alias.mp3 resolves to song.mp3 and is accepted. The folder itself gets
    // the same code as a file outside.
    const struct {
        const char* name;
        std::string path;
        bool registered;
    } rows[] = {
        {"system file", "/etc/passwd", false},
        {"beside the folders", outside, false},
        {"dot-dot out of a folder", recordings + "/../../secret.txt", false},
        {"link out of a folder", link, false},
        {"the folder itself", recordings, false},
        {"file in a recording folder", inside, true},
        {"link to a file inside", inner, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HeldVariant list, answer;
        VUtil::CreateVariantArray(list.v, 1);
        entry(list.v, 0, L"n", kiv::platform::utf8ToWide(row.path));
        // All rows register under the name "n". Without this, the last row would find the entry of
        // the row before it and pass even if its own registration had failed.
        m_server.ClearDirectFileStreams();
        const int code = m_satellite.RegisterDirectlFileStream(L"t", list.v, &answer.v);
        CFileStreamInfo info;
        EXPECT_EQ(m_server.FindDirectFileStream(L"n", &info), row.registered);
        EXPECT_EQ(code, row.registered ? 0 : E_ACCESSDENIED);
        EXPECT_EQ(VUtil::GetElement_long(answer.v, 0), code);
        if (row.registered) {
            // Holds for both accepted rows: alias.mp3 must be stored as song.mp3, so that changing
            // the link later cannot change which file the entry names.
            EXPECT_EQ(kiv::platform::wideToFileName(info.path), inside) << "kept by its real path";
        }
    }
}

// The library's answer is what another local user could forge: naming /etc
// and the data root as root folders beside a folder of its own, with a song
// there that links to a system file. Only the real song is registered.
TEST_F(SatelliteTest, ForgedServedFoldersNamingTheSystemOrTheDataRootRegisterNothingFromThem)
{
    // Loads the real directory library into this process; a failure to load shows up in the error
    // text, which is checked before anything is called.
    InProcessDirectory& directory = InProcessDirectory::get(std::string(KIV_RTSP_BIN_DIR) + "/VekDirectory.so");
    ASSERT_TRUE(directory.error.empty()) << directory.error;
    ASSERT_EQ(directory.initialize(0), 0);
    // This folder lies below the data root, which is itself named as a root further down. Turning
    // down the data root must therefore not turn down a folder beneath it that is named
    // separately.
    const std::string shared = m_root.path() + "/shared";
    ASSERT_TRUE(std::filesystem::create_directories(shared));
    const std::string song = shared + "/song.mp3";
    ASSERT_TRUE(httptest::writePattern(song, 0, 16));
    const std::string link = shared + "/shadow.mp3";
    ASSERT_EQ(::symlink("/etc/passwd", link.c_str()), 0);
    // A regular file inside the data root but outside the shared folder: only the claimed data
    // root would cover it, so it shows whether that claim was honoured.
    const std::string digests = m_root.path() + "/ProgramData/Dorvane/ann.db";
    ASSERT_TRUE(std::filesystem::create_directories(m_root.path() + "/ProgramData/Dorvane"));
    ASSERT_TRUE(httptest::writePattern(digests, 0, 16));
    LibraryStandIn library;
    // Three claimed roots, of which only the middle one may count.
    library.roots[L"mallory"] = {L"/etc", kiv::platform::utf8ToWide(shared), kiv::platform::utf8ToWide(m_root.path())};
    // The library has to be on the bus before the first registration, because the shared folder is
    // known only through its answer.
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    ASSERT_EQ(m_satellite.Connect(L"127.0.0.1", L"RTSPServer"), 0);
    const struct {
        std::string path;
        bool registered;
    } rows[] = {
        {"/etc/passwd", false}, {link, false}, {digests, false}, {song, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        HeldVariant list, answer;
        VUtil::CreateVariantArray(list.v, 1);
        entry(list.v, 0, L"n", kiv::platform::utf8ToWide(row.path));
        // Clears the name "n", which every row uses, so that each lookup shows the result of its
        // own row.
        m_server.ClearDirectFileStreams();
        EXPECT_EQ(m_satellite.RegisterDirectlFileStream(L"t", list.v, &answer.v),
                  row.registered ? 0 : E_ACCESSDENIED);
        CFileStreamInfo info;
        EXPECT_EQ(m_server.FindDirectFileStream(L"n", &info), row.registered);
    }
    m_satellite.Disconnect();
    library.Disconnect();
    directory.close(0);
}

// Each request takes the stream id as text and sends it as a number: "7" arrives as 7 in element
// 0.
TEST_F(SatelliteTest, RequestsReachTheStreamingServiceAndReportItsCodes)
{
    InProcessDirectory& directory = InProcessDirectory::get(std::string(KIV_RTSP_BIN_DIR) + "/VekDirectory.so");
    ASSERT_TRUE(directory.error.empty()) << directory.error;
    ASSERT_EQ(directory.initialize(0), 0);
    StandInStreamer streamer;
    ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
    ASSERT_EQ(m_satellite.Connect(L"127.0.0.1", L"RTSPServer"), 0);

    EXPECT_EQ(m_satellite.RequestSetPosition("7", 1234), 0);
    EXPECT_EQ(m_satellite.RequestGetPosition("7"), 4321);
    EXPECT_EQ(m_satellite.RequestPause("7"), 0);
    // 1.5 is exact in a float, so the recorded text is "1.500000" with no rounding to allow for.
    EXPECT_EQ(m_satellite.RequestRun("7", 1.5), 0);
    // The service's own code 5 must come back unchanged.
    EXPECT_EQ(m_satellite.RequestPause("99"), 5);
    // Nothing offers the event service: the request fails, nothing breaks.
    EXPECT_NE(m_satellite.RequestOnEvent("7", 9, 15000, 20), 0);
    // An empty stream id gives a definite -1, while the request above only has to return something
    // other than 0.
    EXPECT_EQ(m_satellite.RequestOnEvent("", 9, 15000, 20), -1);
    // Compares order as well as content. The refused pause of 99 is listed because it did reach
    // the service; the event requests are not.
    const std::vector<std::string> expected = {"seek:7,1234", "info:7", "pause:7", "run:7,1.500000", "pause:99"};
    EXPECT_EQ(streamer.calls(), expected);

    m_satellite.Disconnect();
    streamer.Disconnect();
    directory.close(0);
}

// A DESCRIBE waits for the feed only of a stream that the streaming service
// runs (its engine may still be starting); a name that it does not run gets
// its 404 at once.
TEST_F(SatelliteTest, DescribeWaitsOnlyForAStreamTheStreamingServiceRuns)
{
    using Clock = std::chrono::steady_clock;
    InProcessDirectory& directory = InProcessDirectory::get(std::string(KIV_RTSP_BIN_DIR) + "/VekDirectory.so");
    ASSERT_TRUE(directory.error.empty()) << directory.error;
    ASSERT_EQ(directory.initialize(0), 0);
    StandInStreamer streamer;
    ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
    ASSERT_EQ(m_satellite.Connect(L"127.0.0.1", L"RTSPServer"), 0);
    ASSERT_EQ(m_server.Initialize(kBasePort + 10, 32101, 2), 0);
    // The accept loop needs its own thread, since this one plays the client and waits for the
    // answers.
    std::thread loop([this] { m_server.Run(); });
    const std::string host = "rtsp://127.0.0.1:" + std::to_string(m_server.boundPort()) + "/";
    // One connection carries all the requests, so the CSeq in each answer is what ties it to its
    // request.
    rtsptest::Player p(m_server.boundPort());
    auto describe = [&](const std::string& name, int cseq) {
        return p.send("DESCRIBE " + host + name + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n");
    };
    const std::string notFound = "RTSP/1.0 404 Stream not found.\r\nCSeq: ";

    // What matters is the code from the service. 5555 and 6666 are at or above 1000 and answer
    // 404, which ends the wait at once. 99 answers 5, which does not say that the stream is
    // missing, so the server goes on waiting. "broadcast/6666.3gp" also shows that the id is found
    // behind a folder name.
    const struct {
        const char* name;
        bool waits;
    } rows[] = {
        {"5555.3gp", false},          // no such stream
        {"broadcast/6666.3gp", false}, // nor this one
        {"nosuch.3gp", false},        // no stream id at all: not even asked
        {"99.3gp", true},             // the service fails otherwise: it may be starting
    };
    int cseq = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto begin = Clock::now();
        ASSERT_TRUE(describe(row.name, ++cseq));
        // rfind() with position 0 matches only at the start of the answer, so it works as a
        // starts-with test.
        EXPECT_EQ(p.answer(10000).rfind(notFound + std::to_string(cseq) + "\r\n", 0), 0u);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
        // Both kinds end in the same 404, so only the time tells them apart; the gap between 1000
        // and 2500 ms leaves room for a slow machine.
        if (row.waits)
            EXPECT_GE(tookMs, 2500);
        else
            EXPECT_LT(tookMs, 1000);
    }

    // A stream that runs but whose engine has not begun its feed is waited for.
    std::thread engine([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // Announces the stream by handing the packet straight to receiver 0, without sending it
        // over a socket. This happens about a second after the thread starts, while the DESCRIBE
        // is already waiting.
        const feedtest::Bytes announce = feedtest::setup("42.3gp");
        m_server.encRecManager()->receiver(0)->HandlePacket(announce.data(), announce.size());
    });
    const auto begin = Clock::now();
    ASSERT_TRUE(describe("42.3gp", ++cseq));
    const std::string answer = p.answer(10000);
    engine.join();
    EXPECT_EQ(answer.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nCSeq: " + std::to_string(cseq) + "\r\n"), std::string::npos) << answer;
    // The clock is read after the engine thread was started, so part of its 1000 ms may already
    // have passed; hence the limit of 900.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count(), 900);

    // One query for each name that has an id: "nosuch" is absent, and 99 appears once although its
    // DESCRIBE waited for more than two seconds, so the service is not asked again during the
    // wait.
    const std::vector<std::string> asked = {"info:5555", "info:6666", "info:99", "info:42"};
    EXPECT_EQ(streamer.calls(), asked);
    // The server stops and its loop is joined before the satellite disconnects, because a DESCRIBE
    // reaches the streaming service through that satellite.
    m_server.Stop();
    loop.join();
    m_satellite.Disconnect();
    streamer.Disconnect();
    directory.close(0);
}

} // namespace
