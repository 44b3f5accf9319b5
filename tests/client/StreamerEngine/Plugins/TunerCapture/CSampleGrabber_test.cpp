/*
 * Drives the sample grabber directly, without a graph: samples are handed to receive() on its
 * input pin, and a recording callback collects what comes out. The grabber holds back one sample
 * until the next timed one arrives, so the tests feed one sample more than they expect. Flushing,
 * the first-sample signal and the list of accepted media types are tested on the same object.
 * SetCallback() comes before the samples whose delivery is checked.
 */
#include "kiv/tunercapture/CSampleGrabber.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/platform/capture/CaptureResults.h"

#include "GrabberTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace kiv::capture;

namespace {

struct In {
    const char* data;
    std::optional<int64_t> start; // none: the sample has no time stamps
    bool sync{false};
};

struct Out {
    const char* data;
    int64_t start;
    int64_t end;
};

// The end lies 5 after the start, which lets the tables show whether a correction moved both times
// or just the start. Without a start the times are 0 and 5, but hasTime is false and tells the
// grabber to ignore them.
MediaSample sampleOf(const In& in)
{
    MediaSample s;
    s.data.assign(in.data, in.data + std::char_traits<char>::length(in.data));
    s.hasTime = in.start.has_value();
    s.start = in.start.value_or(0);
    s.end = s.start + 5;
    s.syncPoint = in.sync;
    return s;
}

// The delivery rules: one sample late, untimed samples merged into the one
// before them, starts never going back (+10), empty buffers skipped, and
// the time offset of a flush.
TEST(CSampleGrabber, DeliversSamplesByItsOrderingRules)
{
    // In "going back", B starts at 200 after 500, so it gets 500 + 10 = 510, while its end stays
    // 205. In "after flush below the offset", A becomes -50 + 1000 = 950, which is below 1000 and
    // is raised to 1010; its end is -45 + 1000 = 955. The last timed sample of a row is missing
    // from the output, since it is still held.
    struct Case {
        const char* name;
        std::vector<In> in;
        std::vector<Out> out;
        int64_t flushAt{-1}; // >= 0: FlushBuffers with it before the samples
    } cases[] = {
        {"one late: C waits", {{"A", 100}, {"B", 200}, {"C", 300}}, {{"A", 100, 105}, {"B", 200, 205}}},
        {"untimed merged in order", {{"A", 100}, {"b", {}}, {"c", {}}, {"D", 400}}, {{"Abc", 100, 105}}},
        {"going back gets +10", {{"A", 500}, {"B", 200}, {"C", 600}, {"D", 700}},
         {{"A", 500, 505}, {"B", 510, 205}, {"C", 600, 605}}},
        {"equal start kept", {{"A", 500}, {"B", 500}, {"C", 600}}, {{"A", 500, 505}, {"B", 500, 505}}},
        {"empty buffer skipped, held sample kept", {{"A", 100}, {"", 150}, {"B", 200}, {"C", 300}},
         {{"A", 100, 105}, {"B", 200, 205}}},
        {"untimed first sample held with time 0", {{"a", {}}, {"B", 200}, {"C", 300}},
         {{"a", 0, 0}, {"B", 200, 205}}},
        {"flush offsets every time", {{"A", 100}, {"B", 200}, {"C", 300}}, {{"A", 1100, 1105}, {"B", 1200, 1205}}, 1000},
        {"after flush below the offset", {{"A", -50}, {"B", 100}}, {{"A", 1010, 955}}, 1000},
    };
    for (const auto& c : cases) {
        // Last start, offset and held sample live in the grabber, so each case needs a new one.
        auto grabber = std::make_shared<CSampleGrabber>();
        RecordingCallback callback;
        grabber->SetCallback(&callback, 1, nullptr);
        if (c.flushAt >= 0)
            grabber->FlushBuffers(c.flushAt);
        for (const auto& in : c.in) {
            MediaSample s = sampleOf(in);
            EXPECT_EQ(grabber->receive(*grabber->inputPin(), s), S_FALSE) << c.name; // output unconnected
        }
        // Has to be an ASSERT, because the loop below indexes the recorded samples by the expected
        // count.
        ASSERT_EQ(callback.samples.size(), c.out.size()) << c.name;
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(callback.samples[i].data, c.out[i].data) << c.name << " #" << i;
            EXPECT_EQ(callback.samples[i].start, c.out[i].start) << c.name << " #" << i;
            EXPECT_EQ(callback.samples[i].end, c.out[i].end) << c.name << " #" << i;
            EXPECT_EQ(callback.samples[i].streamId, 1) << c.name;
        }
        EXPECT_TRUE(callback.lengthsMatch) << c.name;
    }
}

TEST(CSampleGrabber, FlushDropsTheHeldSampleAndNoCallbackMeansNoDelivery)
{
    auto grabber = std::make_shared<CSampleGrabber>();
    RecordingCallback callback;
    grabber->SetCallback(&callback, 0, nullptr);
    // The second sample pushes out the first, so 100 is delivered with its sync flag and 200 is
    // held.
    for (int64_t t : {100, 200}) {
        MediaSample s = sampleOf({"X", t, true});
        grabber->receive(*grabber->inputPin(), s);
    }
    ASSERT_EQ(callback.samples.size(), 1u);
    EXPECT_TRUE(callback.samples[0].sync);
    grabber->FlushBuffers(0);
    MediaSample s = sampleOf({"Y", 300});
    grabber->receive(*grabber->inputPin(), s);
    EXPECT_EQ(callback.samples.size(), 1u); // the held 200 is gone, 300 waits
    s = sampleOf({"Z", 400});
    grabber->receive(*grabber->inputPin(), s);
    ASSERT_EQ(callback.samples.size(), 2u);
    EXPECT_EQ(callback.samples[1].data, "Y");
    EXPECT_EQ(callback.samples[1].streamId, 0);

    grabber->SetCallback(nullptr, 0, nullptr);
    // Three samples would give two deliveries if the old callback were still used; the count must
    // stay at 2.
    for (int64_t t : {500, 600, 700}) {
        s = sampleOf({"W", t});
        grabber->receive(*grabber->inputPin(), s);
    }
    EXPECT_EQ(callback.samples.size(), 2u);
}

TEST(CSampleGrabber, BroadcastsTheFirstSampleSignalForSamplesAndTypeChecks)
{
    auto grabber = std::make_shared<CSampleGrabber>();
    PCondMutex signal;
    // No callback is set, so the signal must work without one.
    grabber->SetCallback(nullptr, 1, &signal);
    for (int round = 0; round < 2; ++round) {
        // The lock is taken before the feeder starts, and the feeder sleeps first, so the wait has
        // begun when the broadcast comes. A broadcast without a waiter would be lost.
        signal.lock();
        std::thread feeder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The first round signals through a sample, the second through a type check with no
            // sample at all.
            if (round == 0) {
                MediaSample s = sampleOf({"A", 1});
                grabber->receive(*grabber->inputPin(), s);
            } else {
                grabber->checkMediaType(*grabber->inputPin(), MediaType{});
            }
        });
        EXPECT_EQ(signal.timedWait(5000), 0) << round;
        // Released before join(), so a feeder that still needs the lock can finish.
        signal.unlock();
        feeder.join();
    }
    EXPECT_FALSE(signal.isSet());
}

// In a list entry a subtype or format left at its default means that any will do; in an offered
// type it is just not set.
MediaType typeOf(Guid major, Guid sub = Guid{}, Guid format = Guid{})
{
    MediaType t;
    t.majorType = major;
    t.subtype = sub;
    t.formatType = format;
    return t;
}

TEST(CSampleGrabber, AcceptsOnlyTheTypesOfItsList)
{
    using namespace guids;
    const MediaType yuy2 = typeOf(kMediaVideo, kSubYuy2);
    const MediaType rgb24 = typeOf(kMediaVideo, kSubRgb24, kFormatVideoInfo);
    const MediaType rgb32 = typeOf(kMediaVideo, kSubRgb32);
    const MediaType pcm = typeOf(kMediaAudio, kSubPcm);
    const MediaType anyVideo = typeOf(kMediaVideo);
    const MediaType rgb24Format = typeOf(kMediaVideo, kSubRgb24, kFormatVideoInfo);
    // An entry is compared field by field, and a field it leaves open matches everything. So the
    // yuy2 entry takes a different format, while the rgb24 entry, which names its format, refuses
    // one.
    struct Case {
        const char* name;
        std::vector<MediaType> list;
        MediaType offered;
        HRESULT expected;
    } cases[] = {
        {"empty list accepts all", {}, pcm, S_OK},
        {"listed subtype", {yuy2, rgb24}, yuy2, S_OK},
        {"second entry", {yuy2, rgb24}, rgb24, S_OK},
        {"other subtype", {yuy2, rgb24}, rgb32, kInvalidMediaType},
        {"other major", {yuy2, rgb24}, pcm, kInvalidMediaType},
        {"entry without subtype", {anyVideo}, rgb32, S_OK},
        {"format must match", {rgb24Format}, typeOf(kMediaVideo, kSubRgb24, kFormatVideoInfo2), kInvalidMediaType},
        {"entry without format", {yuy2}, typeOf(kMediaVideo, kSubYuy2, kFormatVideoInfo2), S_OK},
    };
    for (const auto& c : cases) {
        auto grabber = std::make_shared<CSampleGrabber>();
        for (size_t i = 0; i < c.list.size(); ++i)
            ASSERT_EQ(grabber->SetAcceptedMediaType(static_cast<int16_t>(i), &c.list[i]), S_OK);
        EXPECT_EQ(grabber->checkMediaType(*grabber->inputPin(), c.offered), c.expected) << c.name;
    }

    // Ten entries at most; a later entry ends the list after itself.
    auto grabber = std::make_shared<CSampleGrabber>();
    // Valid indexes are 0 to 9. A null type is refused at index 3 but has a meaning at index 0,
    // where it empties the list, as shown further down.
    EXPECT_EQ(grabber->SetAcceptedMediaType(10, &yuy2), E_INVALIDARG);
    EXPECT_EQ(grabber->SetAcceptedMediaType(-1, &yuy2), E_INVALIDARG);
    EXPECT_EQ(grabber->SetAcceptedMediaType(3, nullptr), E_INVALIDARG);
    for (int16_t i = 0; i < 10; ++i)
        ASSERT_EQ(grabber->SetAcceptedMediaType(i, &rgb32), S_OK);
    EXPECT_EQ(grabber->checkMediaType(*grabber->inputPin(), yuy2), kInvalidMediaType);
    // Writing entry 1 of a full list cuts the eight entries behind it: rgb32 and yuy2 remain. A
    // list therefore has to be filled in rising order.
    ASSERT_EQ(grabber->SetAcceptedMediaType(1, &yuy2), S_OK); // ends the list at 2
    MediaType out;
    EXPECT_EQ(grabber->getInputMediaType(1, out), S_OK);
    EXPECT_EQ(out.subtype, kSubYuy2);
    EXPECT_EQ(grabber->getInputMediaType(2, out), kNoMoreItems);
    // An index past the end is the normal end of an enumeration, even when it exceeds the
    // capacity, while a negative one is an invalid argument.
    EXPECT_EQ(grabber->getInputMediaType(10, out), kNoMoreItems);
    EXPECT_EQ(grabber->getInputMediaType(-1, out), E_INVALIDARG);
    EXPECT_EQ(grabber->inputPin()->preferredTypes().size(), 2u);
    ASSERT_EQ(grabber->SetAcceptedMediaType(0, nullptr), S_OK); // accept anything again
    EXPECT_EQ(grabber->checkMediaType(*grabber->inputPin(), pcm), S_OK);
    // Accepting a type in a check connects nothing, so there is still no connected type to report.
    EXPECT_EQ(grabber->GetConnectedMediaType(out), kNotConnected);
}

} // namespace
