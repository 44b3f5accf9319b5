// Schedules::Add against an interval oracle: on random sets of schedules
// over two TV tuners and two capture devices, Add finds a conflict exactly
// when, at some moment of its span, the schedules that hold a tuner of the
// same kind fill every tuner. Also run under the thread sanitizer, with
// reports and tuner look-ups on parallel threads.

#include "PVRScheduleFixture.h"

#include <random>

namespace {

struct Span {
    std::wstring mime, channel;
    int64_t start, end;
};

/// The oracle: is there a second of [start, end) at which the tuners are full?
bool oracleConflict(const std::vector<Span>& held, const Span& wanted)
{
    const int tuners = wanted.mime == L"video/x-tv" ? 2 : 1;
    for (int64_t t = wanted.start; t < wanted.end; ++t) {
        int busy = 0;
        for (const Span& q : held) {
            if (q.mime == wanted.mime && (q.mime != L"video/x-inputdevice" || q.channel == wanted.channel) &&
                q.start <= t && t < q.end)
                ++busy;
        }
        if (busy >= tuners)
            return true;
    }
    return false;
}

} // namespace

using PVRSchedulePropertyNetns = PVRScheduleFixture;

TEST_F(PVRSchedulePropertyNetns, AddAgreesWithTheIntervalOracle)
{
    const int64_t base = (now() + 86400) / 60 * 60;
    const std::pair<std::wstring, std::wstring> kinds[] = {
        {L"video/x-tv", L"tv-1"}, {L"video/x-inputdevice", L"cam-1"}, {L"video/x-inputdevice", L"cam-2"}};
    int conflicts = 0, admitted = 0;
    const auto began = std::chrono::steady_clock::now();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        ASSERT_TRUE(rawExec(file, "DELETE FROM Schedules"));
        std::mt19937 random(seed);
        std::vector<Span> held;
        for (int i = 0; i < 50 && std::chrono::steady_clock::now() - began < std::chrono::seconds(40); ++i) {
            const auto& kind = kinds[random() % 3];
            const int64_t start = base + static_cast<int64_t>(random() % 240) * 60 + random() % 60;
            const int duration = 30 + static_cast<int>(random() % 5400);
            // Add starts at the whole minute plus one second.
            const Span wanted{kind.first, kind.second, start / 60 * 60 + 1, start / 60 * 60 + 1 + duration};
            const int r = add("P" + std::to_string(seed) + "-" + std::to_string(i), kind.first, kind.second, start,
                              duration);
            const bool expected = oracleConflict(held, wanted);
            ASSERT_EQ(r, expected ? 101 : 0) << "seed " << seed << " step " << i;
            if (r == 0) {
                held.push_back(wanted);
                ++admitted;
            } else {
                ++conflicts;
            }
        }
    }
    EXPECT_GT(conflicts, 10);
    EXPECT_GT(admitted, 10);
}

TEST_F(PVRSchedulePropertyNetns, ReportsAndAddsOnParallelThreads)
{
    pvr.schedules().setSleep([](int) {});
    const int64_t t = now();
    std::vector<std::wstring> paths;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "Par" + std::to_string(i);
        insert(name, L"video/x-tv", L"tv-1", t - 60, 3600, L"DVRSTATE_RECORDING");
        paths.push_back(inVideo(name + ".asf"));
    }
    std::vector<std::thread> threads;
    std::atomic<int> admitted{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this, i, &paths, &admitted, t] {
            HeldVariant in, out, codes;
            VUtil::CreateArray(in.v, VT_VARIANT, 3);
            VUtil::PutElement_long(in.v, 1, 3600);
            VUtil::PutElement_wstring(in.v, 2, paths[i]);
            // Every report on its own bus request; tuner look-ups and adds beside them.
            streamer.Request(L"TzPVR", i % 2 ? L"NotifyTVRecordFinished" : L"NotifyTVRecordStarted", in.v, &out.v,
                             VEK_NOFLAGS, &codes.v);
            pvr.schedules().GetTunerCount(L"video/x-tv");
            if (add("Par-add" + std::to_string(i), L"video/x-inputdevice", L"cam-" + std::to_wstring(i), t + 86400,
                    600) == 0)
                ++admitted;
            pvr.schedules().NotifyRecordComplete(3600, paths[i]);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(admitted.load(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(statusOf(GetIdFromPath(paths[i])), "DVRSTATE_COMPLETE");
}
