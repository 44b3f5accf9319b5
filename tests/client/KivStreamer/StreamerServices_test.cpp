// The bus services of "KivStreamer": the registration table directly; the
// services themselves through a requesting satellite, with the real core,
// the test engine and stand-ins for the media library and the image service
// (the directory in this process, in a private network namespace).
#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/CStreamerClientFactory.h"
#include "kiv/kivstreamer/CVekAtl.h"
#include "kiv/kivstreamer/StreamerState.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ProcessTable.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include "InProcessDirectory.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// SetUp stores the test engine's path under this key, so that the core starts that program for its
// streams and jobs.
const wchar_t kSettings[] = L"Software\\Dorvane\\Kiv\\KivStreamer";
// The tuner test writes the tuner counts and the digital tuner type here before each GetTVInfo
// request.
const wchar_t kDevices[] = L"Software\\Dorvane\\Kiv\\Devices";

// Polls every 20 ms, because engines end in processes of their own and nothing here is told of it.
// The condition is tested before the clock, so one that already holds returns without a sleep, and
// one that came true during the last sleep still counts after the deadline.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Compares program paths, not names. The configured engine path goes through
// ProcessTable::resolved once, before the loop, so that it has the form the paths are compared in.
int enginesRunning()
{
    std::vector<int64_t> pids;
    ProcessTable::ownProcesses(pids);
    const std::string engine = ProcessTable::resolved(KIV_TEST_ENGINE);
    int count = 0;
    for (int64_t pid : pids)
        if (ProcessTable::programOf(pid) == engine) ++count;
    return count;
}

// Moves value into out. The plain struct copy carries only the pointer of a string or array, so
// value has to be reset afterwards, or two VARIANTs would own the same memory. Both must be
// initialised VARIANTs.
void give(VARIANT* out, VARIANT& value)
{
    // Frees what out held before; overwriting it straight away would leak a string or array.
    VariantClear(out);
    *out = value;
    // VariantInit forgets the contents without freeing them. VariantClear here would release the
    // data that out has just taken over.
    VariantInit(&value);
}

/// In-parameters built in order: strings, integers, booleans, empties and nested arrays.
struct Params {
    // Shared, so that a copy of the list builds the same values.
    std::vector<std::shared_ptr<HeldVariant>> values;
    // Appends a new element and returns it for filling. The element lives on the heap behind a
    // shared_ptr, so the reference stays good when the vector grows.
    VARIANT& next()
    {
        values.push_back(std::make_shared<HeldVariant>());
        return values.back()->v;
    }
    // The text is copied into a BSTR, so a temporary may be passed. Each builder returns the list
    // itself, so that calls chain: Params().i(21).i(5000) is a request of two elements, 21 at
    // index 0 and 5000 at index 1.
    Params& s(const std::wstring& text)
    {
        VARIANT& v = next();
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text.c_str());
        return *this;
    }
    Params& i(LONG n)
    {
        VARIANT& v = next();
        v.vt = VT_I4;
        v.lVal = n;
        return *this;
    }
    // A VARIANT boolean is VARIANT_TRUE (-1) or VARIANT_FALSE (0), so the C++ bool is translated,
    // not assigned.
    Params& b(bool flag)
    {
        VARIANT& v = next();
        v.vt = VT_BOOL;
        v.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return *this;
    }
    // Keeps a place without a value. The services read their parameters by position, so an element
    // that is left out would shift the ones behind it.
    Params& e()
    {
        next();
        return *this;
    }
    // Builds the nested list at once; elements added to it later don't show up here. A list
    // without elements becomes an array of length 0, as the device list in startParams does.
    Params& a(const Params& nested)
    {
        nested.build(next());
        return *this;
    }
    // Leaves the list as it is, so it can be built again: the playlist test nests one id list in
    // two requests.
    void build(VARIANT& out) const
    {
        VUtil::CreateVariantArray(out, static_cast<LONG>(values.size()));
        for (std::size_t k = 0; k < values.size(); ++k) VUtil::PutElement_VARIANT(out, static_cast<LONG>(k), values[k]->v);
    }
};

/// The ten required start elements for a stream of medium.
Params startParams(const std::wstring& login, int id, const std::wstring& medium)
{
    // By index: 0 login, 1 stream id, 2 "k", 3 medium, 4 and 5 empty, 6 an empty array, 7 an empty
    // string, 8 false, 9 empty. Optional elements that a test appends therefore begin at index 10.
    Params device;
    Params p;
    p.s(login).i(id).s(L"k").s(medium).e().e().a(device).s(L"").b(false).e();
    return p;
}

/// The media library and the image service, as the snapshot services ask them.
class Stand : public VekSatellite {
public:
    // The flag decides which set of services DeclareServices offers, so one class plays both the
    // media library and the image service.
    explicit Stand(bool library) : m_library(library) {}
    /// "Save bitmap to file": 0 writes the picture, 1 answers 0 but writes nothing, 2 answers E_FAIL.
    std::atomic<int> imageMode{0};
    // Guards the recorded values below. The services write them while handling a request, and the
    // test reads them from its own thread.
    std::mutex lock;
    std::wstring savedPath, thumbnailId;
    // Permission bits of the picture file as found before save writes to it.
    mode_t savedMode{0};
    bool savedExisted{false};
    // -1 means that no thumbnail has arrived, which an empty picture with its 0 bytes could not
    // tell apart.
    LONG thumbnailBytes{-1};
    // Eleven bytes without a zero among them, so the stream output in save and the std::string
    // built from it in the test both see the full length.
    static constexpr const char* kPicture = "\xff\xd8picture\xff\xd9";

protected:
    void DeclareServices() override
    {
        if (m_library) {
            add(L"GetMediumInfoFromId", &Stand::info);
            add(L"GetMediumFromId", &Stand::record);
            add(L"GetMediumListInfoFromId", &Stand::list);
            add(L"SetThumbnail", &Stand::setThumbnail);
        } else {
            add(L"Save bitmap to file", &Stand::save);
        }
    }

private:
    using Method = int (Stand::*)(const wchar_t*, const VARIANT&, VARIANT*);
    // Binds the method to this object and hands the delegate on to AddService; no pointer to it is
    // kept here.
    void add(const wchar_t* name, Method method)
    {
        AddService(name, L"", new VekSatelliteDelegateMember<Stand>(this, method));
    }
    /// Every library medium is a webcam (a live device).
    int info(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        // Reads the medium id from element 1 of the request: "cam1" gives the path
        // "/media/cam1.mkv". The answer is a list of named pairs, so a reader looks up "path" and
        // does not count positions.
        HeldVariant answer;
        VUtil::CreateVariantArray(answer.v, 2);
        VUtil::PutPair(answer.v, 0, L"path", L"/media/" + VUtil::GetElementWString(in, 1) + L".mkv");
        VUtil::PutPair(answer.v, 1, L"mediaType", L"tv.webcam");
        give(out, answer.v);
        return 0;
    }
    int record(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        // Unlike info, this answer goes by position: of four elements, 1 is the picture's URL and
        // 3 the media type; the other two are not filled.
        HeldVariant answer;
        VUtil::CreateVariantArray(answer.v, 4);
        VUtil::PutElement_wstring(answer.v, 1, L"http://127.0.0.1:9/" + VUtil::GetElementWString(in, 1) + L".jpg");
        VUtil::PutElement_wstring(answer.v, 3, L"tv.webcam");
        give(out, answer.v);
        return 0;
    }
    int list(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        // Answers one entry for each id, in the order asked. The ids "m1" and "m2" give two pair
        // lists with the paths "/media/m1.mkv" and "/media/m2.mkv", here as movies and not as
        // webcams.
        HeldVariant ids, answer;
        VUtil::GetElement_VARIANT(in, 1, ids.v);
        const LONG n = VUtil::GetArrayLength(ids.v);
        VUtil::CreateVariantArray(answer.v, n);
        for (LONG k = 0; k < n; ++k) {
            HeldVariant pairs;
            VUtil::CreateVariantArray(pairs.v, 2);
            VUtil::PutPair(pairs.v, 0, L"path", L"/media/" + VUtil::GetElementWString(ids.v, k) + L".mkv");
            VUtil::PutPair(pairs.v, 1, L"mediaType", L"video.movie");
            VUtil::PutElement_VARIANT(answer.v, k, pairs.v);
        }
        give(out, answer.v);
        return 0;
    }
    int setThumbnail(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        {
            // The lock is held only while the values are recorded and is released before the
            // answer is built.
            std::lock_guard<std::mutex> guard(lock);
            thumbnailId = VUtil::GetElementWString(in, 0);
            HeldVariant bytes;
            VUtil::GetElement_VARIANT(in, 1, bytes.v);
            thumbnailBytes = VUtil::GetArrayLength(bytes.v);
        }
        // The snapshot test expects this very text back from the streamer, which shows that the
        // library's answer is passed on to the caller.
        HeldVariant answer;
        answer.v.vt = VT_BSTR;
        answer.v.bstrVal = SysAllocString(L"thumbnail stored");
        give(out, answer.v);
        return 0;
    }
    int save(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        const std::wstring path = VUtil::GetElementWString(in, 1);
        const std::string file = kiv::platform::wideToFileName(path);
        {
            // The file is examined before anything is written to it, since the test wants to know
            // what the streamer had prepared.
            std::lock_guard<std::mutex> guard(lock);
            savedPath = path;
            struct stat st {};
            // lstat does not follow a symbolic link, so savedExisted is true only when the path
            // itself is a regular file.
            savedExisted = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            // The mask drops the file type bits and leaves the permissions for the comparison with
            // 0600.
            savedMode = st.st_mode & 0777;
        }
        // Mode 2 leaves before any write. Mode 1 passes both tests and answers 0 with the file
        // untouched.
        if (imageMode == 2) return E_FAIL;
        // Truncating an existing file keeps its permissions. The stream is a temporary that closes
        // at the end of the statement, so the picture is in the file before the answer goes out.
        if (imageMode == 0) std::ofstream(file, std::ios::binary | std::ios::trunc) << kPicture;
        return 0;
    }
    bool m_library;
};

// Connected under the name "RTSPServer" before the core is created, so that a question for
// readiness is answered with 0.
class RtspServer : public VekSatellite {
protected:
    void DeclareServices() override
    {
        AddService(L"IsReady", L"", new VekSatelliteDelegateMember<RtspServer>(this, &RtspServer::ready));
    }

private:
    int ready(const wchar_t*, const VARIANT&, VARIANT*) { return 0; }
};

// Sends requests and offers no services. The fixture has two of them, which differ in the name
// they connect with.
class Caller : public VekSatellite {
protected:
    void DeclareServices() override {}
};

class StreamerServicesNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest still runs TearDown after a skip in SetUp, so TearDown has to cope with
        // satellites that were never connected and a core that was never made.
        if (!std::getenv("KIV_IN_NETNS")) GTEST_SKIP() << "runs in its own network namespace (kivstreamer_services_netns)";
        // The stop signal and the first-time flag are shared by the whole process, so each test
        // puts them back to their starting values.
        kiv::kivstreamer::stopSignal().reset();
        kiv::kivstreamer::firstTimeConfiguration() = false;
        // Engines are child processes and inherit the environment as it is when they start, so
        // these variables have to be set before the first stream.
        setenv("KIV_TEST_ENGINE_PORT", "0", 1);
        setenv("KIV_TEST_ENGINE_OVERLAY", "1", 1);
        m_journal = m_root.path() + "/journal.txt";
        // The engines report what they were told in this file. It lies in the test's own folder,
        // so a test never reads the lines of another.
        setenv("KIV_TEST_ENGINE_JOURNAL", m_journal.c_str(), 1);
        // The stream cache lies in the user's runtime folder, which other
        // tests running at the same time clean at their start: this test's
        // cache is a folder of its own.
        const std::string runtime = m_root.path() + "/run";
        ::mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        CRegistry::getInstance()->setString(kSettings, L"KivStreamerClientPath", kiv::platform::utf8ToWide(KIV_TEST_ENGINE));
        InProcessDirectory& directory = InProcessDirectory::get(KIV_TEST_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only after the directory has been opened, so that TearDown closes it only in that
        // case.
        m_directory = true;
        ASSERT_EQ(m_rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);
        ASSERT_EQ(m_library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(m_images.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
        ASSERT_EQ(m_caller.Connect(L"127.0.0.1", L"Tester"), 0);
        // Same address as the other caller; only the name differs. A recording asked for under
        // this name is refused, as the table of malformed requests shows.
        ASSERT_EQ(m_remote.Connect(L"127.0.0.1", L"myKIVClient"), 0);
        m_core = std::make_unique<CMainStreamer>();
        ASSERT_EQ(m_core->Init(), 0);
    }
    void TearDown() override
    {
        m_caller.Disconnect();
        m_remote.Disconnect();
        m_core.reset();
        m_images.Disconnect();
        m_library.Disconnect();
        m_rtsp.Disconnect();
        unsetenv("KIV_TEST_ENGINE_PORT");
        // Only the detection tests set this. Removing it after every test keeps their delay away
        // from the next one; unsetting a variable that isn't set does no harm.
        unsetenv("KIV_TEST_ENGINE_DETECT_MS");
        unsetenv("KIV_TEST_ENGINE_OVERLAY");
        unsetenv("XDG_RUNTIME_DIR");
        if (m_directory) InProcessDirectory::get(KIV_TEST_VEK_DIRECTORY).close(0);
    }
    /// The streaming service's return code; answer receives its out-parameter.
    int call(const wchar_t* service, const VARIANT& in, VARIANT* answer = nullptr, bool remote = false)
    {
        // Sends one request and waits for its result. A transport failure comes back through the
        // same return value as the service's own code, so a test that expects 0 notices both.
        HeldVariant out, codes;
        VekSatellite& from = remote ? static_cast<VekSatellite&>(m_remote) : m_caller;
        const LONG transport = from.Request(L"KivStreamer", service, in, &out.v, VEK_NOFLAGS, &codes.v);
        if (transport != 0) return transport;
        if (answer) {
            // The service's answer is element 0 of the out array. When there is none, answer stays
            // VT_EMPTY, which the snapshot test checks after a refusal.
            VariantClear(answer);
            if (VUtil::GetArrayLengthEmpty(out.v) > 0) VUtil::GetElement_VARIANT(out.v, 0, *answer);
        }
        return VUtil::GetSingleRetcode(codes.v);
    }
    int call(const wchar_t* service, const Params& p, VARIANT* answer = nullptr, bool remote = false)
    {
        HeldVariant in;
        p.build(in.v);
        return call(service, in.v, answer, remote);
    }
    // Reads the whole file anew at each call, so a polling test sees what the engines have written
    // since. Before the first line is written the file may not exist, and the text is then empty.
    std::string journal() const
    {
        std::ifstream in(m_journal);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<fs::path> cacheFiles()
    {
        // The error_code overloads keep a missing cache folder from throwing; it counts as having
        // no files.
        std::vector<fs::path> files;
        std::error_code error;
        const std::string folder = kiv::platform::wideToFileName(CStreamerClientFactory::streamCacheFolder());
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            files.push_back(it->path());
        return files;
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the
    // satellites and the core that use it.
    TempRoot m_root;
    std::string m_journal;
    bool m_directory{false};
    RtspServer m_rtsp;
    Stand m_library{true};
    Stand m_images{false};
    Caller m_caller, m_remote;
    std::unique_ptr<CMainStreamer> m_core;
};

/// Records the registration instead of making it.
class RegistrationOf : public CVekAtl {
public:
    // Filled in the order of registration, so comparing it with the expected list checks the order
    // as well.
    std::vector<std::pair<std::wstring, std::wstring>> services;
    // Runs the real declaration without a connection to the bus.
    void declare() { DeclareServices(); }
    void AddService(const wchar_t* name, const wchar_t* help, VekSatelliteDelegateGeneric* handler) override
    {
        services.emplace_back(name, help);
        // The handler was handed over to this method and will never be called, so it is freed
        // here.
        delete handler;
    }
};

} // namespace

TEST(StreamerServiceTable, NamesOrderAndHelpTexts)
{
    // Compared entry by entry and character for character: a service that is added, renamed or
    // moved in the real table needs the same change here.
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"StartStream", L"start new stream"},
        {L"StartStreamFromId", L"start streams supported by directshow and windows media format series or real media"},
        {L"StopStreams", L"stop stream according to id, displaying reason in error video"},
        {L"StopStream", L"stop single stream"},
        {L"GetUrlStreamInfo", L"Get Information (width, height, bitrate, format) from a URL"},
        {L"SetSeekPosition", L"Seek to Position (milliseconds)"},
        {L"NotifyClientConnected", L"streams supported by directshow and windows media format series"},
        {L"NotifyClientDisconnected", L"streams supported by directshow and real media"},
        {L"PauseEncoder", L"Pause Streamer Client"},
        {L"RunEncoder", L"Run Streamer Client at a specific rate (or just resume)"},
        {L"ProcessTranscodeUrl", L"Decide whether we need transcoding for this url, cache the id if so"},
        {L"HasEnoughStreamResources", L"Stream allowance decision based on CPU / bandwidth usage"},
        {L"BuildPlaylist", L"Build the Playlist"},
        {L"CamSnapshotToJpegFile", L"snaptshot to a jpeg file"},
        {L"CamSnapshotToJpegBytes", L"snapshot to jpeg bytes"},
        {L"GetStreamInfo", L"Get running stream information"},
        {L"ExtractJpegFromVideo", L"Extract video thumbnail"},
        {L"GetExternalUrlInfoFromId", L"Returned mediun info"},
        {L"Scrape Url", L"Scrape Url"},
        {L"GetTVInfo", L"GetTVInfo"},
        {L"StopMediaCenter", L"GetTVInfo"},
        {L"DetectTVTuners", L"DetectTVTuners"},
        {L"DetectWebcams", L"DetectWebcams"},
    };
    RegistrationOf satellite;
    satellite.declare();
    EXPECT_EQ(satellite.services, expected);
    EXPECT_TRUE(satellite.areServicesDeclared());
}

// Streams started through both start services are steered, asked for and
// stopped by id; a malformed StopStreams entry leaves the others stopped.
TEST_F(StreamerServicesNetns, StreamsAreStartedSteeredAndStopped)
{
    HeldVariant reply;
    ASSERT_EQ(call(L"StartStreamFromId", startParams(L"ann", 21, L"kiverror://first"), &reply.v), 0);
    // The engine's nine elements: its first eight, then the stream specification.
    ASSERT_EQ(VUtil::GetArrayLength(reply.v), 9);
    EXPECT_EQ(VUtil::GetElementWString(reply.v, 0), L"127.0.0.1");
    HeldVariant specs;
    // Index 8 is the ninth element. It is a list of pairs, in which the destination is looked up
    // by name.
    VUtil::GetElement_VARIANT(reply.v, 8, specs.v);
    std::wstring destination;
    EXPECT_TRUE(VUtil::FindPair_string(specs.v, L"destination", destination));

    // An overlay text without an overlay value shows for 7000 ms.
    Params overlaid = startParams(L"bob", 22, L"kiverror://second");
    // The ten start elements fill 0 to 9 and the four empties 10 to 13, so "Hello" lands at index
    // 14. No element 15 follows, hence the default time.
    overlaid.e().e().e().e().s(L"Hello");
    HeldVariant same;
    ASSERT_EQ(call(L"StartStream", overlaid, &same.v), 0);
    EXPECT_EQ(VUtil::GetArrayLength(same.v), 9);
    EXPECT_NE(journal().find("DisplayOverlayText Hello for 7000"), std::string::npos) << journal();
    // Two stream ids, two processes: each stream has an engine of its own.
    EXPECT_EQ(enginesRunning(), 2);

    HeldVariant info;
    ASSERT_EQ(call(L"GetStreamInfo", Params().i(21), &info.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(info.v), 2);
    HeldVariant position;
    VUtil::GetElement_VARIANT(info.v, 0, position.v);
    EXPECT_EQ(position.v.vt, VT_I4);
    // The 5000 given here is what the journal is searched for below, as "at=5000".
    EXPECT_EQ(call(L"SetSeekPosition", Params().i(21).i(5000)), 0);
    EXPECT_EQ(call(L"PauseEncoder", Params().i(21)), 0);
    // Without a rate the encoder resumes at normal speed, which the engine notes as "Run
    // rate=1.00".
    EXPECT_EQ(call(L"RunEncoder", Params().i(21)), 0);
    EXPECT_EQ(call(L"NotifyClientConnected", Params().i(21)), 0);
    EXPECT_NE(journal().find("Run rate=1.00"), std::string::npos) << journal();
    EXPECT_NE(journal().find("at=5000"), std::string::npos) << journal();

    for (const wchar_t* service : {L"SetSeekPosition", L"PauseEncoder", L"RunEncoder", L"GetStreamInfo"}) {
        Params unknown;
        unknown.i(999);
        // A seek without a position is malformed and would answer 1, so it gets one here in order
        // to reach the lookup that answers 404.
        if (std::wstring(service) == L"SetSeekPosition") unknown.i(0);
        EXPECT_EQ(call(service, unknown), 404) << kiv::platform::wideToUtf8(service);
    }

    Params stops;
    // The bad entry stands between two good ones, so the end of stream 22 shows that the service
    // goes on after it. The request as a whole still answers 0.
    stops.a(Params().i(21).s(L"bye")).a(Params().s(L"not an id")).a(Params().i(22));
    EXPECT_EQ(call(L"StopStreams", stops), 0);
    // An engine may outlive the answer by a moment, so its end is waited for.
    EXPECT_TRUE(waitUntil([] { return enginesRunning() == 0; }, 10000)) << enginesRunning() << " engines left";
}

// A live device that records is refused to a second viewer, whose engine
// then shows the device-in-use message as its stream.
TEST_F(StreamerServicesNetns, ABusyDeviceStreamsItsMessage)
{
    Params recording = startParams(L"ann", 51, L"cam1");
    recording.i(60).s(kiv::platform::utf8ToWide(m_root.path() + "/cam1.ts"));
    ASSERT_EQ(call(L"StartStream", recording), 0);
    HeldVariant reply;
    // The second viewer gets 0 and the usual nine elements. That the device was refused shows only
    // in the path its engine was given, which the journal holds.
    ASSERT_EQ(call(L"StartStream", startParams(L"bob", 52, L"cam1"), &reply.v), 0);
    EXPECT_EQ(VUtil::GetArrayLength(reply.v), 9);
    EXPECT_NE(journal().find("StartStream id=52 media=1"), std::string::npos) << journal();
    EXPECT_NE(journal().find("path=kiverror://This device is already in use."), std::string::npos) << journal();
    // The first engine is still there: the refused viewer did not disturb the recording.
    EXPECT_EQ(enginesRunning(), 2);
    EXPECT_EQ(call(L"StopStreams", Params().a(Params().i(51)).a(Params().i(52))), 0);
    EXPECT_TRUE(waitUntil([] { return enginesRunning() == 0; }, 10000));
}

// Malformed requests and refused recording destinations answer 1 and start nothing.
TEST_F(StreamerServicesNetns, MalformedRequestsAnswerOneAndStartNothing)
{
    Params nine;
    // The list of startParams without its last empty element, one short of the ten required.
    nine.s(L"ann").i(31).s(L"k").s(L"kiverror://x").e().e().a(Params()).s(L"").b(false);
    Params textId;
    // Ten elements, but the id is the string "31" where a number belongs.
    textId.s(L"ann").s(L"31").s(L"k").s(L"kiverror://x").e().e().a(Params()).s(L"").b(false).e();
    // The rest of the request is well formed, so a refusal can come only from the destination or
    // from who is asking.
    const auto recording = [](const std::wstring& destination) {
        Params p = startParams(L"ann", 32, L"kiverror://x");
        p.i(60).s(destination);
        return p;
    };
    struct Case {
        const char* what;
        const wchar_t* service;
        Params params;
        bool remote;
    };
    // No stream 21 runs in this test, yet the seek and the rate change with that id answer 1 and
    // not 404: the form of a request is checked before the id is looked up.
    const Case cases[] = {
        {"nine start elements", L"StartStream", nine, false},
        {"a text stream id", L"StartStreamFromId", textId, false},
        {"a remote client's recording", L"StartStream", recording(L"/tmp/rec.ts"), true},
        {"a relative destination", L"StartStream", recording(L"rec.ts"), false},
        {"a destination with ..", L"StartStream", recording(L"/tmp/../etc/rec.ts"), false},
        {"a text id to stop", L"StopStream", Params().s(L"21"), false},
        {"a seek without position", L"SetSeekPosition", Params().i(21), false},
        {"a one-element external id request", L"GetExternalUrlInfoFromId", Params().s(L"Z1"), false},
        {"a number as login", L"GetExternalUrlInfoFromId", Params().i(1).s(L"Z1"), false},
        {"a transcode request without descriptions", L"ProcessTranscodeUrl", Params().s(L"http://h/x"), false},
        {"four resource elements", L"HasEnoughStreamResources", Params().s(L"a").s(L"").s(L"k").i(1), false},
        {"a text rate", L"RunEncoder", Params().i(21).s(L"fast"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.service, c.params, nullptr, c.remote), 1) << c.what;
    HeldVariant notArray;
    // A bare number where StopStreams expects an array of entries.
    notArray.v.vt = VT_I4;
    EXPECT_EQ(call(L"StopStreams", notArray.v), 1);
    EXPECT_EQ(enginesRunning(), 0);
    // Catches an engine that was started and had already ended when the processes were counted.
    EXPECT_EQ(journal().find("StartStream"), std::string::npos) << journal();
}

// Web URLs get "Z" ids that any caller of the start service may stream,
// playlists are registered once, and the answers without a stream.
TEST_F(StreamerServicesNetns, WebIdsPlaylistsScrapesAndTunerInformation)
{
    Params urlInfo;
    // The description of a URL is a list of pairs: media type video, 320 wide and 240 high.
    urlInfo.a(Params().s(L"mediaType").s(L"video")).a(Params().s(L"x").s(L"320")).a(Params().s(L"y").s(L"240"));
    HeldVariant id;
    ASSERT_EQ(call(L"ProcessTranscodeUrl", Params().s(L"http://127.0.0.1:9/live.ts").a(urlInfo).a(Params()).b(false),
                   &id.v),
              0);
    ASSERT_EQ(id.v.vt, VT_BSTR);
    const std::wstring zid = id.v.bstrVal;
    EXPECT_EQ(zid.substr(0, 1), L"Z");

    HeldVariant described, empty;
    ASSERT_EQ(call(L"GetExternalUrlInfoFromId", Params().s(L"ann").s(zid), &described.v), 0);
    std::wstring path;
    EXPECT_TRUE(VUtil::FindPair_string(described.v, L"path", path));
    EXPECT_EQ(path, L"http://127.0.0.1:9/live.ts");
    ASSERT_EQ(call(L"GetExternalUrlInfoFromId", Params().s(L"ann").s(L"X1"), &empty.v), 0);
    // The preset text shows that the lookup really writes an empty path and does not just leave
    // the variable alone.
    path = L"unset";
    VUtil::FindPair_string(empty.v, L"path", path);
    EXPECT_EQ(path, L"");
    // The id is used like a library medium; the start service finds the URL behind it.
    ASSERT_EQ(call(L"StartStream", startParams(L"ann", 41, zid)), 0);
    EXPECT_EQ(enginesRunning(), 1);
    EXPECT_EQ(call(L"StopStream", Params().i(41)), 0);

    HeldVariant playlist, again;
    Params ids;
    ids.s(L"m1").s(L"m2");
    ASSERT_EQ(call(L"BuildPlaylist", Params().s(L"ann").a(ids), &playlist.v), 0);
    ASSERT_EQ(playlist.v.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(playlist.v.bstrVal).substr(0, 2), L"PL");
    // The same login with the same ids in the same order has to give the same playlist id.
    ASSERT_EQ(call(L"BuildPlaylist", Params().s(L"ann").a(ids), &again.v), 0);
    EXPECT_EQ(std::wstring(again.v.bstrVal), std::wstring(playlist.v.bstrVal));
    // Five elements are accepted; the same request without the last one is among the malformed
    // cases.
    EXPECT_EQ(call(L"HasEnoughStreamResources", Params().s(L"ann").s(L"").s(L"k").i(1000).b(false)), 0);

    // "Scrape Url": a plain string or an array, trimmed.
    HeldVariant plain, scraped;
    // Sent as the request itself, without an array around it.
    plain.v.vt = VT_BSTR;
    plain.v.bstrVal = SysAllocString(L"  mms://host/x  ");
    ASSERT_EQ(call(L"Scrape Url", plain.v, &scraped.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(scraped.v), 4);
    EXPECT_TRUE(VUtil::GetElement_bool(scraped.v, 0));
    EXPECT_EQ(VUtil::GetElementWString(scraped.v, 1), L"mms://host/x");
    EXPECT_EQ(VUtil::GetElementWString(scraped.v, 2), L"w");
    EXPECT_EQ(VUtil::GetElementWString(scraped.v, 3), L"unknown");
    HeldVariant fromArray;
    ASSERT_EQ(call(L"Scrape Url", Params().s(L"\tmms://host/y "), &fromArray.v), 0);
    EXPECT_EQ(VUtil::GetElementWString(fromArray.v, 1), L"mms://host/y");

    // Tuner kinds from the registry; Media Center never holds them here.
    // The digital tuners are ATSC until a detection names their type (the
    // cases with a type come last: the value stays).
    struct Tuners {
        // The two counts go into the registry, kinds is what GetTVInfo should list, and a null
        // digitalType leaves the registry's type value as it is.
        DWORD analog, digital;
        std::vector<std::wstring> kinds;
        const wchar_t* digitalType;
    };
    for (const Tuners& t : {Tuners{0, 0, {}, nullptr}, Tuners{0, 2, {L"video/x-tv-atsc"}, nullptr},
                            Tuners{1, 0, {L"video/x-tv"}, nullptr},
                            Tuners{1, 1, {L"video/x-tv", L"video/x-tv-atsc"}, nullptr},
                            Tuners{1, 1, {L"video/x-tv", L"video/x-tv-dvbt"}, L"video/x-tv-dvbt"},
                            Tuners{0, 1, {L"video/x-tv-atsc"}, L"video/x-tv-atsc"}}) {
        CRegistry::getInstance()->setDWORD(kDevices, L"AnalogTuners", t.analog);
        CRegistry::getInstance()->setDWORD(kDevices, L"DigitalTuners", t.digital);
        if (t.digitalType)
            CRegistry::getInstance()->setString(kDevices, L"DigitalTunerMimeType", t.digitalType);
        HeldVariant tv;
        ASSERT_EQ(call(L"GetTVInfo", Params(), &tv.v), 0);
        const LONG n = static_cast<LONG>(t.kinds.size());
        // Element 0 is the number of kinds and the entries follow from index 1. One analog and one
        // digital tuner give 2 and an array of three; two digital tuners are still one kind, so 1
        // and an array of two.
        ASSERT_EQ(VUtil::GetArrayLength(tv.v), n + 1);
        EXPECT_EQ(VUtil::GetElement_long(tv.v, 0), n);
        for (LONG k = 0; k < n; ++k) {
            HeldVariant entry;
            VUtil::GetElement_VARIANT(tv.v, k + 1, entry.v);
            EXPECT_EQ(VUtil::GetElement_long(entry.v, 0), 0);
            EXPECT_EQ(VUtil::GetElementWString(entry.v, 1), L"0");
            EXPECT_EQ(VUtil::GetElementWString(entry.v, 2), t.kinds[static_cast<std::size_t>(k)]);
        }
    }
    // One-shot engine jobs: a video's picture and a URL's stream information.
    HeldVariant picture, urlInfo2;
    // All three elements reach the engine, which notes their number. With the optional fourth, 120
    // below, the journal says 4.
    ASSERT_EQ(call(L"ExtractJpegFromVideo", Params().e().s(L"/media/one.mkv").b(true), &picture.v), 0);
    EXPECT_EQ(VUtil::GetElement_long(picture.v, 0), 1);
    EXPECT_NE(journal().find("JpegFromVideo elements=3"), std::string::npos) << journal();
    HeldVariant sized;
    ASSERT_EQ(call(L"ExtractJpegFromVideo", Params().e().s(L"/media/one.mkv").b(true).i(120), &sized.v), 0);
    EXPECT_NE(journal().find("JpegFromVideo elements=4"), std::string::npos) << journal();
    ASSERT_EQ(call(L"GetUrlStreamInfo", Params().s(L"/media/one.mkv"), &urlInfo2.v), 0);
    std::wstring mime;
    EXPECT_TRUE(VUtil::FindPair_string(urlInfo2.v, L"MimeType", mime));
    // The expected type has the requested path in front, so it also shows that the engine was
    // asked about the right URL.
    EXPECT_EQ(mime, L"/media/one.mkv#video/mp4");
    EXPECT_EQ(call(L"CamSnapshotToJpegFile", Params().s(L"ann").s(L"cam1").s(L"/tmp/x.jpg").b(true)), E_HANDLE);
    EXPECT_EQ(call(L"StopMediaCenter", Params()), 0);
}

// A camera snapshot goes through a file of our own in the stream cache
// (created before the image service writes it, mode 0600) that is gone
// afterwards, whatever the image service answered.
TEST_F(StreamerServicesNetns, SnapshotsLeaveNoFileBehind)
{
    HeldVariant bytes;
    // The false at index 4 asks for the picture itself. With true there, as in the second request,
    // it is stored in the library and the library's answer comes back.
    ASSERT_EQ(call(L"CamSnapshotToJpegBytes", Params().s(L"ann").s(L"cam1").e().e().b(false), &bytes.v), 0);
    ASSERT_EQ(bytes.v.vt, VT_ARRAY | VT_UI1);
    // A byte array has no terminator, so the length is passed along with the data.
    const std::string got(static_cast<const char*>(bytes.v.parray->pvData),
                          static_cast<std::size_t>(VUtil::GetArrayLength(bytes.v)));
    EXPECT_EQ(got, Stand::kPicture);
    {
        std::lock_guard<std::mutex> guard(m_images.lock);
        const std::wstring folder = CStreamerClientFactory::streamCacheFolder();
        // Compares only the first folder.size() characters, which tests that the path begins with
        // the cache folder.
        EXPECT_EQ(m_images.savedPath.compare(0, folder.size(), folder), 0) << kiv::platform::wideToUtf8(m_images.savedPath);
        EXPECT_EQ(m_images.savedPath.substr(m_images.savedPath.size() - 4), L".jpg");
        EXPECT_TRUE(m_images.savedExisted);
        EXPECT_EQ(m_images.savedMode, 0600u);
    }
    EXPECT_TRUE(cacheFiles().empty());
    EXPECT_NE(journal().find("JpegFromVideo elements=3"), std::string::npos) << journal();

    HeldVariant stored;
    ASSERT_EQ(call(L"CamSnapshotToJpegBytes", Params().s(L"ann").s(L"cam2").e().e().b(true).b(false), &stored.v), 0);
    ASSERT_EQ(stored.v.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(stored.v.bstrVal), L"thumbnail stored");
    {
        std::lock_guard<std::mutex> guard(m_library.lock);
        EXPECT_EQ(m_library.thumbnailId, L"cam2");
        // The size of kPicture, 11 bytes: the picture arrived at the library in full.
        EXPECT_EQ(m_library.thumbnailBytes, static_cast<LONG>(std::string(Stand::kPicture).size()));
    }

    // A refusal of the image service is answered with its code; a picture
    // file left empty is a failure, not an empty picture.
    for (const auto& mode : {std::make_pair(2, E_FAIL), std::make_pair(1, E_FAIL)}) {
        m_images.imageMode = mode.first;
        HeldVariant none;
        EXPECT_EQ(call(L"CamSnapshotToJpegBytes", Params().s(L"ann").s(L"cam3").e().e().b(false), &none.v), mode.second);
        // A failed snapshot hands over no data, not even an empty array.
        EXPECT_EQ(none.v.vt, VT_EMPTY);
        EXPECT_TRUE(cacheFiles().empty());
    }
}

// Two detections asked for at once run one after the other.
TEST_F(StreamerServicesNetns, DetectionsRunOneAtATime)
{
    // A detection of 400 ms is long enough for the second request to arrive while the first one
    // runs.
    setenv("KIV_TEST_ENGINE_DETECT_MS", "400", 1);
    std::atomic<int> tuners{-1}, webcams{-1};
    std::thread first([&] { tuners = call(L"DetectTVTuners", Params()); });
    std::thread second([&] { webcams = call(L"DetectWebcams", Params().s(L"")); });
    first.join();
    second.join();
    EXPECT_EQ(tuners, 0);
    EXPECT_EQ(webcams, 0);
    std::istringstream lines(journal());
    std::string line, detections;
    while (std::getline(lines, line))
        if (line.rfind("detect ", 0) == 0) detections += line + ";";
    EXPECT_EQ(detections, "detect begin;detect end;detect begin;detect end;");
    EXPECT_TRUE(waitUntil([] { return enginesRunning() == 0; }, 10000));
}

// Shutdown takes the factory apart while bus requests may be running on the
// bus's threads: it waits for the one inside (a detection that takes 1.5 s)
// and answers later requests busy (14) instead of letting them reach a
// factory that is going.
TEST_F(StreamerServicesNetns, ShutdownWaitsForTheRequestsInsideAndAnswersLaterOnesBusy)
{
    // Long enough for the shutdown to begin and for a later request to be refused while this
    // detection is still inside.
    setenv("KIV_TEST_ENGINE_DETECT_MS", "1500", 1);
    std::atomic<int> tuners{-1};
    // Each of the two threads takes the next number when it is done, so the expected result is
    // answeredAt 1 and cleanedAt 2.
    std::atomic<int> order{0}, answeredAt{0}, cleanedAt{0};
    std::thread detection([&] {
        tuners = call(L"DetectTVTuners", Params());
        answeredAt = ++order;
    });
    // The engine's own line proves that the request is inside before the shutdown starts; a fixed
    // pause could not.
    ASSERT_TRUE(waitUntil([&] { return journal().find("detect begin") != std::string::npos; }, 10000));
    // CleanUp blocks until the detection has ended, so it runs on a thread of its own while the
    // test goes on asking.
    std::thread shutdown([&] {
        m_core->CleanUp();
        cleanedAt = ++order;
    });
    int later = 0;
    // The first tries may come before CleanUp has begun to refuse requests and get another answer,
    // so the request is repeated until 14 appears. The limit of 1000 ms lies below the detection's
    // 1500 ms.
    EXPECT_TRUE(waitUntil([&] { return (later = call(L"SetSeekPosition", Params().i(21).i(0))) == 14; }, 1000))
        << "a request during shutdown answered " << later;
    detection.join();
    shutdown.join();
    EXPECT_EQ(tuners, 0);
    EXPECT_NE(journal().find("detect end"), std::string::npos);
    // An equal or reversed order would mean that CleanUp returned before the detection had its
    // answer.
    EXPECT_LT(answeredAt, cleanedAt) << "the factory went while a request was inside";
    EXPECT_TRUE(waitUntil([] { return enginesRunning() == 0; }, 10000));
}
