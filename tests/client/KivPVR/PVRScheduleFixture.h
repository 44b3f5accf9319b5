#pragma once
// The recorder on a real bus (the project's directory in this process, in a
// private network namespace) for the schedule tests: a stand-in streaming
// service whose "GetTVInfo" reports the tuners the test chooses, a stand-in
// media library that knows the channels, and the image service and tray.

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
#include "PVRStandIns.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <sys/stat.h>
#include <thread>

class PVRScheduleFixture : public ::testing::Test {
protected:
    static std::string bin() { return KIV_PVR_TEST_BIN_DIR; }

    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS") || !std::getenv("KIV_PVR_BUS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivpvr_bus_netns)";
        InProcessDirectory& directory = InProcessDirectory::get(bin() + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_started = true;
        setTuners({L"video/x-tv", L"video/x-tv"});
        streamer.answer(L"StartStream", [](const VARIANT&, VARIANT* out) {
            VUtil::CreateArray(*out, VT_VARIANT, 13);
            return 0;
        });
        media.answer(L"SearchMedia", [this](const VARIANT& in, VARIANT* out) { return searchMedia(in, out); });
        media.answer(L"GetMediumFromId", [](const VARIANT&, VARIANT*) { return 7; });
        ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        ASSERT_EQ(images.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
        ASSERT_EQ(tray.Connect(L"127.0.0.1", L"KivLauncher"), 0);
        video = root.path() + "/video";
        ::mkdir(video.c_str(), 0700);
        pvr.setReadyPolling(readyPollMs, 10000);
        file = pvrFolder(root) + "/KivPVR.db";
        ASSERT_TRUE(pvr.Initialize(L"127.0.0.1"));
        if (!waitsForTheStart) {
            // As the module runs it: the instance is the global one from the start.
            PVRVek::setInstance(&pvr);
            return;
        }
        // Up to 10 s: the full suite beside it kept the first load of the
        // schedules past 2 s once.
        for (int i = 0; i < 1000 && !pvr.schedules().initialized(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(pvr.schedules().initialized());
        Config::SetString(L"Video Recording Directory", kiv::platform::utf8ToWide(video));
        Schedules::SetPaddingTime(0);
        pvr.schedules().setFreeSpace([](const std::wstring&) { return int64_t{1} << 40; });
        PVRVek::setInstance(&pvr);
    }
    void TearDown() override
    {
        if (!m_started)
            return;
        PVRVek::setInstance(nullptr);
        pvr.Shutdown();
        for (VekSatellite* s : std::initializer_list<VekSatellite*>{&media, &streamer, &images, &tray})
            s->Disconnect();
        InProcessDirectory::get(bin() + "/VekDirectory.so").close(0);
    }

    /// "GetTVInfo" answers one tuner entry per type given (none: an error).
    void setTuners(std::vector<std::wstring> types)
    {
        streamer.answer(L"GetTVInfo", [types](const VARIANT&, VARIANT* out) {
            if (types.empty())
                return 4;
            VUtil::CreateArray(*out, VT_VARIANT, static_cast<LONG>(types.size()) + 1);
            VUtil::PutElement_long(*out, 0, static_cast<LONG>(types.size()));
            for (size_t i = 0; i < types.size(); ++i) {
                HeldVariant entry;
                VUtil::CreateArray(entry.v, VT_VARIANT, 3);
                VUtil::PutElement_wstring(entry.v, 2, types[i]);
                VUtil::PutElement_VARIANT(*out, static_cast<LONG>(i) + 1, entry.v);
            }
            return 0;
        });
    }

    /// The library knows the channels "tv-1" (a TV channel) and "cam-1",
    /// "cam-2" (capture devices), for the user "anna" only.
    int searchMedia(const VARIANT& in, VARIANT* out)
    {
        const std::wstring user = VUtil::GetElementWString(in, 0);
        const std::wstring query = VUtil::GetElementWString(in, 1);
        std::wstring type;
        if (query.find(L"\"tv-1\"") != std::wstring::npos)
            type = L"tv.channel";
        else if (query.find(L"\"cam-") != std::wstring::npos)
            type = L"tv.webcam";
        HeldVariant answer, results, first;
        VUtil::CreateArray(answer.v, VT_VARIANT, 5);
        const bool known = user == L"anna" && !type.empty();
        VUtil::PutElement_long(answer.v, 0, known ? 1 : 0);
        if (known) {
            VUtil::CreateArray(first.v, VT_VARIANT, 7);
            VUtil::PutElement_wstring(first.v, 1, L"");
            VUtil::PutElement_wstring(first.v, 2, type);
            VUtil::CreateArray(results.v, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(results.v, 0, first.v);
            VUtil::PutElement_VARIANT(answer.v, 4, results.v);
        }
        VariantCopy(out, &answer.v);
        return 0;
    }

    static int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }
    std::wstring inVideo(const std::string& name) { return kiv::platform::utf8ToWide(video + "/" + name); }

    /// Stores a row directly; its ID.
    int insert(const std::string& name, const std::wstring& mime, const std::wstring& channel, int64_t start,
               int duration, const std::wstring& status = L"DVRSTATE_SCHEDULED", const std::wstring& owner = L"")
    {
        Schedule s = sampleSchedule(inVideo(name + ".asf"));
        s.Name = kiv::platform::utf8ToWide(name);
        s.ChannelMimetype = mime;
        s.Channel = channel;
        s.StartTime = start;
        s.EndTime = start + duration;
        s.Duration = duration;
        s.Status = status;
        s.Owner = owner;
        EXPECT_TRUE(s.Insert());
        return GetIdFromPath(s.FilePath);
    }
    /// Schedules::Add of a hand-made schedule; the result code.
    int add(const std::string& name, const std::wstring& mime, const std::wstring& channel, int64_t start,
            int duration, int recordNow = 0, int force = 0, VARIANT* result = nullptr)
    {
        HeldVariant out;
        return pvr.schedules().Add(L"anna", L"Das Erste", mime, channel, L"", L"", L"", start, duration,
                                   kiv::platform::utf8ToWide(name), L"Info", L"", L"3", L"any", L"", 1, recordNow,
                                   L"", force, result ? result : &out.v, false, 0);
    }
    std::string column(int id, const std::string& name)
    {
        const auto rows = rawRows(file, "SELECT " + name + " FROM Schedules WHERE ID = " + std::to_string(id));
        return rows.empty() ? "" : rows[0];
    }
    std::string statusOf(int id) { return column(id, "Status"); }
    int rowCount() { return static_cast<int>(rawRows(file, "SELECT ID FROM Schedules").size()); }

    TempRoot root;
    ScopedTimeZone utc{"UTC"};
    StandIn media{{L"IsReady", L"AddMedium", L"AddMedia", L"RemoveImportedMedia", L"SearchMedia", L"GetMediumFromId"}};
    StandIn streamer{{L"StartStream", L"StopStream", L"GetTVInfo", L"ProcessTranscodeUrl"}};
    StandIn images{{L"Extract Image From Video", L"Is Thumbnail In DB", L"Are Thumbnails In DB", L"RemoveThumbDB"}};
    StandIn tray{{L"NotifyStartRecording", L"NotifyStopRecording", L"NotifyPVRRecordingChange",
                  L"Display Tray Icon Balloon Tip"}};
    PVRVek pvr;
    std::string file, video;

    /// How often the start asks whether the library is ready, and whether
    /// SetUp waits for the start to end (then with the test's own folder).
    int readyPollMs{20};
    bool waitsForTheStart{true};

private:
    bool m_started{false};
};
