// Recordings through the streaming service on a real bus (the project's
// directory in this process, on 127.0.0.1 of a private network namespace):
// stand-ins for the streaming service, the image service, the media library
// and the tray record what they get and answer what the test chooses.

#include "kiv/pvr/Config.h"
#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "PVRStandIns.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

std::string bin() { return KIV_PVR_TEST_BIN_DIR; }

/// The streaming service's answer: element 8 names the file it writes.
StandIn::Answer startAnswer(int code, const std::wstring& destination)
{
    // Both values are captured by copy, so the answer stays usable after startAnswer has returned.
    return [code, destination](const VARIANT&, VARIANT* out) {
        HeldVariant pairs;
        // Only element 8 of the thirteen is filled. An empty destination is still sent as a pair,
        // so a refusal does carry element 8.
        VUtil::CreateArray(*out, VT_VARIANT, 13);
        VUtil::CreateArray(pairs.v, VT_VARIANT, 1);
        VUtil::PutPair(pairs.v, 0, L"Destination", destination);
        VUtil::PutElement_VARIANT(*out, 8, pairs.v);
        return code;
    };
}

// Every test runs a real recorder against these neighbours and drives it by direct calls, by
// RunPass over rows in the database, by its timer or by bus requests. Results are read from the
// requests the neighbours recorded and from the table. Members are destroyed in reverse order, so
// the recorder goes before its neighbours and before the folder with its database.
class PVRRecordingNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, but googletest still calls TearDown. m_started is false
        // then, so TearDown closes nothing. Only the presence of the two variables counts, not
        // their values.
        if (!std::getenv("KIV_IN_NETNS") || !std::getenv("KIV_PVR_BUS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivpvr_bus_netns)";
        InProcessDirectory& directory = InProcessDirectory::get(bin() + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set before the connections are asserted, so a failed Connect below still gets the full
        // clean-up.
        m_started = true;
        // Four TV tuners: a running recording leaves room for the next start.
        streamer.answer(L"GetTVInfo", [](const VARIANT&, VARIANT* out) {
            // Element 0 is the number of tuners and elements 1 to 4 are the entries, hence five.
            // An entry has its MIME type in element 2.
            VUtil::CreateArray(*out, VT_VARIANT, 5);
            VUtil::PutElement_long(*out, 0, 4);
            for (LONG i = 1; i <= 4; ++i) {
                HeldVariant entry;
                VUtil::CreateArray(entry.v, VT_VARIANT, 3);
                VUtil::PutElement_wstring(entry.v, 2, L"video/x-tv");
                VUtil::PutElement_VARIANT(*out, i, entry.v);
            }
            return 0;
        });
        ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        ASSERT_EQ(images.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
        ASSERT_EQ(tray.Connect(L"127.0.0.1", L"KivLauncher"), 0);
        video = root.path() + "/video";
        ::mkdir(video.c_str(), 0700);
        pvr.setReadyPolling(20, 10000);
        ASSERT_TRUE(pvr.Initialize(L"127.0.0.1"));
        // The manager's start-up stores the default folders: let it finish first.
        for (int i = 0; i < 200 && !pvr.schedules().initialized(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop gives up after 200 waits of 10 ms, about 2 s. A slower start-up fails here
        // instead of overwriting the folder set on the next line.
        ASSERT_TRUE(pvr.schedules().initialized());
        Config::SetString(L"Video Recording Directory", utf8ToWide(video));
        // The global pointer refers to a member of this fixture, and googletest builds a new
        // fixture for each test, so TearDown has to clear it.
        PVRVek::setInstance(&pvr);
        file = pvrFolder(root) + "/KivPVR.db";
    }
    void TearDown() override
    {
        if (!m_started)
            return;
        // The pointer goes first, then the recorder while its neighbours can still answer, then
        // the neighbours, and last the directory through which all of them are connected.
        PVRVek::setInstance(nullptr);
        pvr.Shutdown();
        for (VekSatellite* s : std::initializer_list<VekSatellite*>{&media, &streamer, &images, &tray})
            s->Disconnect();
        InProcessDirectory::get(bin() + "/VekDirectory.so").close(0);
    }
    std::wstring inVideo(const std::string& name) { return utf8ToWide(video + "/" + name); }
    /// A TV schedule starting in `in` seconds for 600 s; its ID.
    int due(const std::string& name, int64_t in = 5)
    {
        // The ID is looked up by path, so a test must give each schedule a name of its own. With
        // the default of 5 s the start still lies ahead, yet the next RunPass is expected to take
        // it.
        Schedule s = sampleSchedule(inVideo(name));
        s.Name = utf8ToWide(name);
        s.StartTime = static_cast<int64_t>(std::time(nullptr)) + in;
        s.EndTime = s.StartTime + 600;
        s.Duration = 600;
        EXPECT_TRUE(s.Insert());
        return GetIdFromPath(s.FilePath);
    }
    std::string statusOf(int id)
    {
        // Reads the column from the database file and not through a Schedule, so the test sees
        // what was stored. An unknown ID gives an empty text.
        const auto rows = rawRows(file, "SELECT Status FROM Schedules WHERE ID = " + std::to_string(id));
        return rows.empty() ? "" : rows[0];
    }

    TempRoot root;
    ScopedTimeZone utc{"UTC"};
    StandIn media{{L"IsReady", L"AddMedium", L"AddMedia", L"RemoveImportedMedia"}};
    StandIn streamer{{L"StartStream", L"StopStream", L"GetTVInfo", L"ProcessTranscodeUrl", L"GetStreamInfo"}};
    StandIn images{{L"Extract Image From Video", L"Is Thumbnail In DB", L"Are Thumbnails In DB", L"RemoveThumbDB"}};
    StandIn tray{{L"NotifyStartRecording", L"NotifyStopRecording", L"NotifyPVRRecordingChange"}};
    PVRVek pvr;
    std::string file, video;

private:
    bool m_started{false};
};

} // namespace

// Follows one recording from start to stop: the stream number sent at the start is kept under the
// path, the stop sends that number alone, and the entry is then dropped.
TEST_F(PVRRecordingNetns, StartStreamCarriesTheRequestAndStopEndsItOnce)
{
    // A variable is needed because the start may replace the path with the destination the service
    // names. No answer is set here, so the asked path has to come back.
    std::wstring path = inVideo("News.asf");
    ASSERT_EQ(DVR::StartGeneralRecording(L"anna", L"ch-1", L"", L"video/x-tv", path, 1800, L"20240301200000"), 0);
    EXPECT_EQ(path, inVideo("News.asf"));
    auto starts = streamer.received(L"StartStream");
    ASSERT_EQ(starts.size(), 1u);
    const VARIANT& in = starts[0]->input.v;
    ASSERT_EQ(VUtil::GetArrayLength(in), 13);
    const int stream = VUtil::GetElement_long(in, 1);
    EXPECT_NE(stream, 0);
    EXPECT_EQ(stream, DVR::StreamNumberOf(path));
    // In this text "_" is an empty element. By index: 0 user, 1 stream number, 3 channel, 6
    // encoding settings, 10 duration in seconds, 11 file, 12 the time text as passed in. Numbers
    // among the settings travel as text, so "1500000" has quotes and 1800 has none.
    EXPECT_EQ(shape(in), "[\"anna\"," + std::to_string(stream) +
                             ",\"pvr\",\"ch-1\",_,_,[[\"audioContainer\",\"asf\"],[\"audioCodec\",\"wma\"],"
                             "[\"audioExtension\",\"wma\"],[\"videoContainer\",\"asf\"],[\"videoCodec\",\"wmv\"],"
                             "[\"videoAudioCodec\",\"wma\"],[\"videoExtension\",\"wmv\"],[\"bitrate\",\"1500000\"],"
                             "[\"x\",\"1920\"],[\"y\",\"1080\"],[\"scale\",\"auto\"],[\"crop\",\"no\"]],_,_,_,1800,\"" +
                             video + "/News.asf\",\"20240301200000\"]");

    EXPECT_EQ(DVR::StopRecording(path), 0);
    auto stops = streamer.received(L"StopStream");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(shape(stops[0]->input.v), "[" + std::to_string(stream) + "]");
    EXPECT_EQ(DVR::StopRecording(path), 111) << "a second stop asks nobody";
    EXPECT_EQ(streamer.received(L"StopStream").size(), 1u);
    // A refused stop: 111 and the entry is cleared.
    std::wstring other = inVideo("Other.asf");
    ASSERT_EQ(DVR::StartGeneralRecording(L"anna", L"ch-2", L"", L"video/x-tv", other, 60, L""), 0);
    streamer.answer(L"StopStream", [](const VARIANT&, VARIANT*) { return 5; });
    LogCapture log;
    // The service's own code 5 is not passed on: the caller sees 111, the same as for a path
    // without a stream.
    EXPECT_EQ(DVR::StopRecording(other), 111);
    // Zero means that no stream is known for the path. The entry goes even though the service
    // refused to stop.
    EXPECT_EQ(DVR::StreamNumberOf(other), 0);
    EXPECT_EQ(log.count("DVR::StopRecording: "), 1);
}

TEST_F(PVRRecordingNetns, RefusalsAndDestinations)
{
    const std::string outside = root.path() + "/elsewhere";
    ::mkdir(outside.c_str(), 0700);
    struct Row {
        int code;
        std::wstring destination;
        int result;
        std::wstring path; // after the start
        int stops;
    };
    // Only the first destination is taken over. The next three lie outside the video folder, end
    // in .sh, or climb out of it: video/../elsewhere/Up.asf is elsewhere/Up.asf. Those starts
    // still succeed and keep the asked path. Code 1111 becomes 116 and code 7 becomes 115, each
    // with one stop request sent by the start itself.
    const Row rows[] = {
        {0, inVideo("Moved.asf"), 0, inVideo("Moved.asf"), 0},
        {0, utf8ToWide(outside + "/Evil.asf"), 0, inVideo("Asked.asf"), 0},
        {0, inVideo("Moved.sh"), 0, inVideo("Asked.asf"), 0},
        {0, inVideo("../elsewhere/Up.asf"), 0, inVideo("Asked.asf"), 0},
        {1111, L"", 116, inVideo("Asked.asf"), 1},
        {7, L"", 115, inVideo("Asked.asf"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(wideToUtf8(row.destination) + " " + std::to_string(row.code));
        streamer.clear();
        streamer.answer(L"StartStream", startAnswer(row.code, row.destination));
        std::wstring path = inVideo("Asked.asf");
        EXPECT_EQ(DVR::StartGeneralRecording(L"anna", L"ch-1", L"", L"video/x-tv", path, 60, L""), row.result);
        EXPECT_EQ(path, row.path);
        // Counted before the explicit stop that follows, which sends a StopStream of its own when
        // a stream is running.
        EXPECT_EQ(streamer.received(L"StopStream").size(), static_cast<size_t>(row.stops));
        DVR::StopRecording(path);
    }
    // No element 8: a warning, the path kept, the stream number still kept.
    streamer.answer(L"StartStream", [](const VARIANT&, VARIANT*) { return 0; });
    LogCapture log;
    std::wstring path = inVideo("Plain.asf");
    EXPECT_EQ(DVR::StartGeneralRecording(L"anna", L"ch-1", L"", L"video/x-tv", path, 60, L""), 0);
    EXPECT_NE(DVR::StreamNumberOf(path), 0);
    // No streaming service at all: 115, nothing to stop.
    streamer.Disconnect();
    std::wstring lost = inVideo("Lost.asf");
    EXPECT_EQ(DVR::StartGeneralRecording(L"anna", L"ch-1", L"", L"video/x-tv", lost, 60, L""), 115);
    const std::string logged = log.text();
    // Also the missing service gives no element 8.
    EXPECT_EQ(occurrences(logged, "StartGeneralRecording cannot parse stream specs"), 2);
    EXPECT_EQ(occurrences(logged, "DVR::StartGeneralRecording: "), 1);
}

// A web channel takes two requests: the address is turned into a transcoding id, then the stream
// is started with that id. A bad address has to be refused before the first of them.
TEST_F(PVRRecordingNetns, WebAddressesMustBeNetworkAddresses)
{
    LogCapture log;
    for (const wchar_t* bad : {L"file:///etc/passwd", L"/etc/shadow"}) {
        std::wstring path = inVideo("Web.asf");
        EXPECT_EQ(DVR::StartGeneralRecording(L"anna", L"ch-1", bad, L"video/x-webwin", path, 60, L""), 115);
    }
    EXPECT_TRUE(streamer.received(L"StartStream").empty());
    EXPECT_TRUE(streamer.received(L"ProcessTranscodeUrl").empty());
    EXPECT_EQ(log.count("refused address"), 2);

    streamer.answer(L"ProcessTranscodeUrl", [](const VARIANT&, VARIANT* out) {
        VariantClear(out);
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(L"W7");
        return 0;
    });
    std::wstring path = inVideo("Web.asf");
    EXPECT_EQ(DVR::StartGeneralRecording(L"anna", L"ch-1", L"http://127.0.0.1/live", L"video/x-webwin", path, 60, L""),
              0);
    auto starts = streamer.received(L"StartStream");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(VUtil::GetElementWString(starts[0]->input.v, 3), L"W7") << "the transcoding id replaces the channel";
}

TEST_F(PVRRecordingNetns, DueSchedulesStartOnTheirPassWithTheirStatus)
{
    const int ok = due("Ok.asf");
    pvr.schedules().RunPass();
    EXPECT_EQ(statusOf(ok), "DVRSTATE_RECORDING");
    EXPECT_EQ(tray.received(L"NotifyStartRecording").size(), 1u);
    auto starts = streamer.received(L"StartStream");
    ASSERT_EQ(starts.size(), 1u);
    // The duration holds the wait and the end padding.
    const int seconds = VUtil::GetElement_long(starts[0]->input.v, 10);
    // A 600 s programme with at least 30 s of padding and no wait left gives 630. A 5 s wait and
    // 60 s of padding give 665. A range is needed because the wait depends on the moment the pass
    // runs.
    EXPECT_GE(seconds, 600 + 30);
    EXPECT_LE(seconds, 600 + 5 + 60);

    // The successful start above notified the tray, which would spoil the last check that failed
    // starts notify nobody.
    tray.clear();
    struct Row {
        const char* name;
        int code;
        const char* status;
        const char* shown;
    };
    const Row rows[] = {{"Refused.asf", 1111, "DVRSTATE_COULD_NOT_CONNECT", "invalid"},
                        {"Broken.asf", 9, "DVRSTATE_ERROR", "error"}};
    for (const Row& row : rows) {
        streamer.answer(L"StartStream", [code = row.code](const VARIANT&, VARIANT*) { return code; });
        const int id = due(row.name);
        // Cleared after the insert and just before the pass, so only what the pass itself tells
        // the library is examined.
        media.clear();
        pvr.schedules().RunPass();
        EXPECT_EQ(statusOf(id), row.status) << row.name;
        // The library is told the failure, never "recording" a file that is not there.
        std::string told;
        for (const StandIn::Received* r : media.received(L"AddMedium"))
            told += shape(r->input.v);
        EXPECT_EQ(occurrences(told, "\"pvrState\",\"recording\""), 0) << row.name << ": " << told;
        EXPECT_GE(occurrences(told, std::string("\"pvrState\",\"") + row.shown + "\""), 1) << row.name << ": " << told;
    }
    EXPECT_TRUE(tray.received(L"NotifyStartRecording").empty());

    // Another destination: FilePath changes with the status.
    streamer.answer(L"StartStream", startAnswer(0, inVideo("Written.asf")));
    const int moved = due("Asked.asf");
    pvr.schedules().RunPass();
    // rawRows joins the columns of a row with "|", so status and path are compared as one text.
    EXPECT_EQ(rawRows(file, "SELECT Status, FilePath FROM Schedules WHERE ID = " + std::to_string(moved)),
              std::vector<std::string>{"DVRSTATE_RECORDING|" + video + "/Written.asf"});
}

// The start code does not show this case, as it is 0. Only the medium reported by GetStreamInfo
// tells that the stream is an error message. The recorder then has to stop the stream, delete the
// file and store the busy state.
TEST_F(PVRRecordingNetns, AStartThatStreamsTheTunerInUseMessageFailsAsBusy)
{
    // The streaming service answers 0 and streams its message for a tuner
    // that another recording holds.
    auto playing = [this](const wchar_t* medium) {
        // The answer owns a copy of the text, since playing has returned by the time the recorder
        // asks.
        streamer.answer(L"GetStreamInfo", [medium = std::wstring(medium)](const VARIANT&, VARIANT* out) {
            VUtil::CreateArray(*out, VT_VARIANT, 2);
            VUtil::PutElement_long(*out, 0, 0);
            VUtil::PutElement_wstring(*out, 1, medium);
            return 0;
        });
    };
    playing(L"kiverror://This device is already in use.");
    const int busy = due("Busy.asf");
    { std::ofstream(video + "/Busy.asf") << "the message"; }
    pvr.schedules().RunPass();
    EXPECT_EQ(statusOf(busy), "DVRSTATE_TUNER_BUSY");
    EXPECT_EQ(streamer.received(L"StopStream").size(), 1u);
    EXPECT_NE(::access((video + "/Busy.asf").c_str(), F_OK), 0) << "no file of the message is kept";
    EXPECT_TRUE(tray.received(L"NotifyStartRecording").empty());
    // The end the streaming service reports for that stream leaves the failure.
    pvr.schedules().NotifyRecordComplete(1, inVideo("Busy.asf"));
    EXPECT_EQ(statusOf(busy), "DVRSTATE_TUNER_BUSY");

    // A stream of the channel itself records.
    playing(L"TC12");
    const int fine = due("Fine.asf");
    pvr.schedules().RunPass();
    EXPECT_EQ(statusOf(fine), "DVRSTATE_RECORDING");
}

TEST_F(PVRRecordingNetns, OverrunRecordingsStopOnePerPassAndRetryStartsNow)
{
    std::wstring first = inVideo("First.asf"), second = inVideo("Second.asf");
    for (std::wstring* path : {&first, &second}) {
        Schedule s = sampleSchedule(*path);
        s.Status = L"DVRSTATE_RECORDING";
        // Started 4000 s ago for 3600 s, the first recording ended 400 s ago and the second 390 s
        // ago. Both are overdue, and the 10 s between them decide which stops first.
        s.StartTime = static_cast<int64_t>(std::time(nullptr)) - 4000;
        s.EndTime = s.StartTime + 3600 + (path == &first ? 0 : 10);
        ASSERT_TRUE(s.Insert());
        // The row alone is not enough: this start gives the path a stream number, and a stop
        // without one asks nobody.
        ASSERT_EQ(DVR::StartGeneralRecording(L"anna", L"ch-1", L"", L"video/x-tv", *path, 60, L""), 0);
    }
    streamer.clear();
    pvr.schedules().RunPass();
    EXPECT_EQ(streamer.received(L"StopStream").size(), 1u);
    EXPECT_EQ(DVR::StreamNumberOf(first), 0) << "the earlier end goes first";
    EXPECT_NE(DVR::StreamNumberOf(second), 0);

    // A failed schedule retried: starts now for its Duration.
    Schedule failed = sampleSchedule(inVideo("Retry.asf"));
    failed.Status = L"DVRSTATE_ERROR";
    failed.Duration = 600;
    ASSERT_TRUE(failed.Insert());
    const int id = GetIdFromPath(failed.FilePath);
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    EXPECT_EQ(pvr.schedules().RetrySchedule(id), 0);
    const Schedule retried(id);
    EXPECT_EQ(retried.Status, L"DVRSTATE_RECORDING");
    // The clock was read before the call, so the new start may be slightly later than that; 2 s
    // are allowed.
    EXPECT_NEAR(static_cast<double>(retried.StartTime), static_cast<double>(before), 2.0);
    EXPECT_EQ(retried.EndTime - retried.StartTime, 600);
    // An unknown ID changes nothing and still answers 0.
    EXPECT_EQ(pvr.schedules().RetrySchedule(0), 0);
}

TEST_F(PVRRecordingNetns, TheTimerThreadStartsADueScheduleByItself)
{
    const int id = due("Timed.asf", 3);
    // The row went straight into the table, so the timer is armed again to take it into account.
    // This test makes no RunPass call.
    pvr.schedules().RearmRecordingTimer();
    // Waits at most 100 times 50 ms, 5 s in all, for a start 3 s ahead.
    for (int i = 0; i < 100 && statusOf(id) != "DVRSTATE_RECORDING"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(statusOf(id), "DVRSTATE_RECORDING");
    EXPECT_TRUE(pvr.schedules().timerThreadRunning());
    // Shutdown while the thread waits: it ends within a slice, and the
    // last arming is 10 ms (no later wake-up left behind).
    const auto before = std::chrono::steady_clock::now();
    pvr.schedules().Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_FALSE(pvr.schedules().timerThreadRunning());
    EXPECT_EQ(pvr.schedules().timer().lastMs(), 10);
}

TEST_F(PVRRecordingNetns, TunersAndThumbnails)
{
    // Replaces the answer from SetUp. Element 0 holds the count 3, so entry i goes to i + 1 and
    // the array has 4 elements.
    streamer.answer(L"GetTVInfo", [](const VARIANT&, VARIANT* out) {
        VUtil::CreateArray(*out, VT_VARIANT, 4);
        VUtil::PutElement_long(*out, 0, 3);
        const wchar_t* types[] = {L"video/x-tv", L"video/x-tv-atsc", L"video/x-tv"};
        for (LONG i = 0; i < 3; ++i) {
            HeldVariant entry;
            VUtil::CreateArray(entry.v, VT_VARIANT, 3);
            VUtil::PutElement_wstring(entry.v, 2, types[i]);
            VUtil::PutElement_VARIANT(*out, i + 1, entry.v);
        }
        return 0;
    });
    // The map starts with a foreign entry to show that a good answer replaces the content: "old"
    // must be gone afterwards.
    std::map<std::wstring, int> tuners{{L"old", 1}};
    Schedules::GetNumberOfTuners(tuners);
    EXPECT_EQ(tuners, (std::map<std::wstring, int>{{L"video/x-tv", 2}, {L"video/x-tv-atsc", 1}}));
    streamer.answer(L"GetTVInfo", [](const VARIANT&, VARIANT*) { return 4; });
    Schedules::GetNumberOfTuners(tuners);
    EXPECT_EQ(tuners.size(), 2u) << "a failure keeps the map";

    images.answer(L"Is Thumbnail In DB", [](const VARIANT&, VARIANT* out) {
        VariantClear(out);
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_TRUE;
        return 0;
    });
    images.answer(L"Are Thumbnails In DB", [](const VARIANT&, VARIANT* out) {
        VUtil::CreateArray(*out, VT_VARIANT, 2);
        VUtil::PutElement_bool(*out, 0, true);
        VUtil::PutElement_bool(*out, 1, false);
        return 0;
    });
    Schedules::CreateThumbnail(L"/v/a.asf");
    EXPECT_TRUE(Schedules::DoesThumbnailExist(L"/v/a.asf"));
    std::vector<bool> exist;
    EXPECT_TRUE(Schedules::DoThumbnailsExistInDB({L"/v/a.asf", L"/v/b.asf"}, exist));
    EXPECT_EQ(exist, (std::vector<bool>{true, false}));
    DVR::DeleteThumbnail(L"/v/a.asf.jpg");
    // The create and exist calls take the video's path and add ".jpg" to it. DeleteThumbnail is
    // given the picture's name and sends it unchanged.
    EXPECT_EQ(shape(images.received(L"Extract Image From Video")[0]->input.v), R"(["/v/a.asf","/v/a.asf.jpg",false])");
    EXPECT_EQ(shape(images.received(L"Is Thumbnail In DB")[0]->input.v), R"(["/v/a.asf.jpg"])");
    EXPECT_EQ(shape(images.received(L"Are Thumbnails In DB")[0]->input.v), R"([["/v/a.asf.jpg","/v/b.asf.jpg"]])");
    EXPECT_EQ(shape(images.received(L"RemoveThumbDB")[0]->input.v), R"(["/v/a.asf.jpg"])");
    LogCapture log;
    images.answer(L"RemoveThumbDB", [](const VARIANT&, VARIANT*) { return 1; });
    DVR::DeleteThumbnail(L"/v/none.jpg");
    EXPECT_EQ(log.count("DVR::DeleteThumbnail: "), 1);
}

TEST_F(PVRRecordingNetns, FolderServicesOnTheBus)
{
    class Client : public VekSatellite {
    public:
        ~Client() override { Disconnect(); }

    protected:
        void DeclareServices() override {}
    } client;
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"Someone"), 0);
    const std::string other = root.path() + "/other";
    ::mkdir(other.c_str(), 0700);
    // Two results are kept apart: Request's own value says whether the bus carried the request and
    // must be 0, while the service's code is returned to the test.
    auto send = [&client](const wchar_t* service, const VARIANT& input, VARIANT* output) {
        HeldVariant codes;
        EXPECT_EQ(client.Request(L"TzPVR", service, input, output, VEK_NOFLAGS, &codes.v), 0);
        return static_cast<int>(VUtil::GetSingleRetcode(codes.v));
    };
    HeldVariant folder, out;
    folder.v.vt = VT_BSTR;
    folder.v.bstrVal = SysAllocString(utf8ToWide(other).c_str());
    EXPECT_EQ(send(L"SetPVRVideoRecordingDirectory", folder.v, &out.v), 0);
    HeldVariant none, got;
    EXPECT_EQ(send(L"GetPVRVideoRecordingDirectory", none.v, &got.v), 0);
    // The output arrives as the first element of a list of answers, hence the brackets around the
    // folder.
    EXPECT_EQ(shape(got.v), "[\"" + other + "\"]");
    // This folder has just become the video folder, and the same one for audio is refused with
    // 121.
    EXPECT_EQ(send(L"SetPVRAudioRecordingDirectory", folder.v, &out.v), 121);

    HeldVariant number;
    number.v.vt = VT_I4;
    number.v.lVal = 7;
    EXPECT_EQ(send(L"SetPVRDiskFreeSpaceRequired", number.v, &out.v), 0);
    // The value sent is multiplied by 1000, so 7 becomes 7000. The padding below is kept as sent.
    EXPECT_EQ(pvr.schedules().freeSpaceRequired(), 7000);
    EXPECT_EQ(send(L"SetPVRRecordPadding", number.v, &out.v), 0);
    EXPECT_EQ(GetPaddingTime(), 7);
    number.v.lVal = -1;
    EXPECT_EQ(send(L"SetPVRRecordPadding", number.v, &out.v), 403);
    // The refused -1 stored nothing, so the earlier 7 is still in force.
    EXPECT_EQ(GetPaddingTime(), 7);
}
