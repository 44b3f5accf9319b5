// The value lists of schedules: states, keep rules, media types and the
// MIME types of library media.

#include "kiv/pvr/CVekAtl.h"
#include "kiv/pvr/ScheduleValues.h"

#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using kiv::platform::wideToUtf8;

// Pins the fixed tables that translate schedule values: status to word and kind, keep rule to name
// and back, MIME type to media type, and library medium to MIME type. The tests walk literal cases
// through free functions and include unknown input, because each translation has its own fallback.
// The last test covers thumbnail flags, which are shared state keyed by ID and written from
// several threads at once.
TEST(PVRScheduleValues, StatusesHaveTheirWordsAndKinds)
{
    // The planned states here are a subset of the waiting ones: an error or a failed connection
    // still waits but is no longer planned. The two flags must therefore not be merged.
    struct Case {
        const wchar_t* status;
        const wchar_t* word;
        bool waiting;
        bool planned;
    };
    const Case cases[] = {
        {L"DVRSTATE_SCHEDULED", L"schedule", true, true},
        {L"DVRSTATE_RECORDING", L"recording", false, false},
        {L"DVRSTATE_COMPLETE", L"complete", false, false},
        {L"DVRSTATE_ERROR", L"error", true, false},
        {L"DVRSTATE_COULD_NOT_CONNECT", L"invalid", true, false},
        {L"DVRSTATE_CONFLICT", L"conflict", true, true},
        {L"DVRSTATE_SKIP", L"skip", true, true},
        {L"DVRSTATE_DELETED", L"deleted", false, false},
        {L"dvrstate_scheduled", L"", false, false}, // compared exactly
        {L"", L"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetPvrState(c.status), c.word) << wideToUtf8(c.status);
        EXPECT_EQ(IsWaitingStatus(c.status), c.waiting) << wideToUtf8(c.status);
        EXPECT_EQ(IsPlannedStatus(c.status), c.planned) << wideToUtf8(c.status);
    }
}

TEST(PVRScheduleValues, KeepUntilNamesAndNumbersWithDefaults)
{
    EXPECT_EQ(KeepUntilName(5), L"UNTIL_SPACE_NEEDED");
    // A number outside the list gets the name of rule 1; there is no error result.
    EXPECT_EQ(KeepUntilName(-1), L"UNTIL_SPACE_NEEDED");
    EXPECT_EQ(KeepUntilName(2), L"UNTIL_MANUALLY_DELETED");
    // Rules 11 to 17 are 10 plus the number of days, so 17 means seven days.
    EXPECT_EQ(KeepUntilName(17), L"AT_LEAST_7_DAYS");
    EXPECT_EQ(KeepUntilFromName(L"AT_LEAST_3_DAYS"), 13);
    EXPECT_EQ(KeepUntilFromName(L""), 1);
    EXPECT_EQ(KeepUntilFromName(L"at_least_3_days"), 1);
    // The round trip catches a number missing from either table: it would fall back to 1 and
    // differ from n, except for 1 itself.
    for (int n : {1, 2, 11, 12, 13, 14, 15, 16, 17})
        EXPECT_EQ(KeepUntilFromName(KeepUntilName(n)), n);
}

TEST(PVRScheduleValues, MediaTypesFollowTheFirstMatchingPrefix)
{
    struct Case {
        const wchar_t* mime;
        const wchar_t* recording;
        const wchar_t* pass;
    };
    // The two functions divide the types differently: audio/x-ms-asf is a web recording but gets
    // the plain audio pass. A type that is neither audio nor video becomes "video.file.recorded"
    // in one and empty text in the other. Values are compared exactly, including the trailing
    // space some passes have.
    const Case cases[] = {
        {L"audio/x-webreal", L"audio.file.recorded.web", L"schedulePass.audio.file.recorded.web "},
        {L"audio/x-ms-asf", L"audio.file.recorded.web", L"schedulePass.audio"},
        {L"video/x-tv", L"video.file.recorded.tv", L"schedulePass.tv.channel"},
        {L"video/x-webwin", L"video.file.recorded.web", L"schedulePass.tv.web "},
        {L"video/x-inputdevice", L"video.file.recorded.webcam", L"schedulePass.tv.webcam "},
        {L"video/x-videomail", L"video.file.uploaded.videomail", L"schedulePass.video"},
        {L"audio/x-videomail", L"audio.file.uploaded.videomail", L"schedulePass.audio"},
        {L"audio/mpeg", L"audio.file", L"schedulePass.audio"},
        {L"image/jpeg", L"video.file.recorded", L""},
        {L"", L"video.file.recorded", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetMediaType(c.mime), c.recording) << wideToUtf8(c.mime);
        EXPECT_EQ(GetSeasonPassMediaType(c.mime), c.pass) << wideToUtf8(c.mime);
    }
    EXPECT_EQ(ScheduleModeToText(2), L"ONLY_NEW_EPISODES");
    EXPECT_EQ(ScheduleModeToText(6), L"WEEKENDS_AT_SAME_TIME");
    EXPECT_EQ(ScheduleModeToText(0), L"ALL_EPISODES");
    // A mode outside the list, such as 7, also reads as all episodes.
    EXPECT_EQ(ScheduleModeToText(7), L"ALL_EPISODES");
}

TEST(PVRScheduleValues, MimeTypeOfALibraryMedium)
{
    struct Case {
        const wchar_t* mediaType;
        const wchar_t* format;
        const wchar_t* mime;
    };
    // Media types match whole dotted parts, so "tv.webcam.front" is not taken for "tv.web". The
    // format matters for web media only: "r", "wr" and "real" choose the real type, while "w" and
    // empty text choose the win type. The webcam row ignores its "r".
    const Case cases[] = {
        {L"tv.web.abc", L"wr", L"video/x-webreal"},
        {L"tv.web.abc", L"w", L"video/x-webwin"},
        {L"tv.web", L"", L"video/x-webwin"},
        {L"tv.webcam.front", L"r", L"video/x-inputdevice"},
        {L"video.file.recorded.webcam", L"", L"video/x-inputdevice"},
        {L"video.file.recorded.web", L"real", L"video/x-webreal"},
        {L"audio.file.recorded.web", L"r", L"audio/x-real"},
        {L"audio.file.recorded.web", L"", L"audio/x-win"},
        {L"audio.web.news", L"r", L"audio/x-real"},
        {L"audio.file", L"", L"audio/x-videomail"},
        {L"video.file.uploaded.videomail", L"", L"video/x-videomail"},
        {L"video.file.recorded.tv", L"", L"video/x-tv"},
        {L"schedule.tv.channel.analog", L"", L"video/x-tv"},
        {L"tv.channel.analog", L"", L"video/x-tv"},
        {L"tv.channel", L"", L"video/x-tv"},
        // Digital channels: the type of their kind, both counted as the
        // streaming service's digital tuners.
        {L"tv.channel.dvbt", L"", L"video/x-tv-dvbt"},
        {L"schedule.tv.channel.dvbt", L"", L"video/x-tv-dvbt"},
        {L"schedule.tv.channel.atsc", L"", L"video/x-tv-atsc"},
        {L"tv.webber", L"r", L""}, // neither "tv.web" nor below it
        {L"video.file", L"", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVekAtl::MimeTypeOfMedium(c.mediaType, c.format), c.mime) << wideToUtf8(c.mediaType);
}

TEST(PVRScheduleValues, ThumbnailEntriesRememberFlagsAcrossThreads)
{
    // Entries outlive a single call, so the test uses IDs that other tests are unlikely to touch.
    EXPECT_FALSE(GetThumbnailEntry(424242)); // unknown: false, and now known
    SetThumbnailEntry(424242, true);
    EXPECT_TRUE(GetThumbnailEntry(424242));
    SetThumbnailEntry(424242, false);
    EXPECT_FALSE(GetThumbnailEntry(424242));

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                // Each thread writes only its own block of IDs, for example 501000 to 501499 for t
                // = 1, so the final values do not depend on timing.
                SetThumbnailEntry(500000 + t * 1000 + i, i % 2 == 0);
                // Reads the next thread's block while that thread may be writing it. The result is
                // ignored because either answer is valid at this moment.
                GetThumbnailEntry(500000 + ((t + 1) % 4) * 1000 + i);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Checked only after all threads have been joined. The odd step of 97 samples even and odd
    // positions, so both true and false are verified.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 500; i += 97)
            EXPECT_EQ(GetThumbnailEntry(500000 + t * 1000 + i), i % 2 == 0);
}
