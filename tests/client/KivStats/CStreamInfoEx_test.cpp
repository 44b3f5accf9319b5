// Reading a reported stream and choosing its category from the medium's
// information: one table of pair lists, each recorded into a real store.
#include "kiv/stats/CSQLiteStatDB.h"
#include "kiv/stats/CStreamInfoEx.h"
#include "kiv/stats/CUserProfile.h"
#include "kiv/stats/StatTimeText.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "StatsTestSupport.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Builds variant arrays and streams by hand, lets the statistics classes read, record or write
// them, and compares the outcome with fixed values. The category table turns its pair lists into
// variants with putPairs, records them through CSQLiteStatDB into a database file, then finds the
// new row with plain SQL by its start time. The other tests need no database: they cover reading a
// reported stream from an array, the time texts that the row lookup also relies on, and the array
// form of a user profile.
void putPairs(VARIANT& out, const Pairs& pairs)
{
    VUtil::CreateVariantArray(out, static_cast<LONG>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i)
        VUtil::PutPair(out, static_cast<LONG>(i), pairs[i].first, pairs[i].second);
}

TEST(StreamInfoRecordTest, PairListsChooseTheCategoryAndNames)
{
    TempRoot root;
    CSQLiteStatDB db;
    ASSERT_EQ(db.Init(), 0);
    const std::string file = kiv::platform::wideToUtf8(db.getPath());
    struct Case {
        const char* what;
        std::wstring mediumId;
        Pairs pairs;
        bool result;
        // "category|detail name" of the new row; empty: nothing recorded.
        std::string row;
    };
    const std::string noDetail = "";
    // The result and the row are separate checks: an unknown type such as image/jpeg gives true
    // but leaves no row, while a list without any type gives false. Key names appear in several
    // spellings (mimetype, mimeType, MimeType) and are still found, whereas the value Video/MP4 is
    // not taken for video/mp4.
    const Case cases[] = {
        {"webcam type", L"M", {{L"mediaType", L"tv.webcam.usb"}, {L"mimetype", L"video/x-tv"}}, true, "5|"},
        {"D id", L"D12", {{L"mimetype", L"audio/mpeg"}}, true, "5|"},
        {"live channel", L"TC1", {{L"mediaType", L"tv.channel.dvb"}, {L"Channel", L"One"}, {L"Title", L"News"}, {L"Genre", L"Info"}}, true, "0|One/News/Info"},
        {"library channel named by its title", L"12", {{L"mediaType", L"tv.channel.dvbt"}, {L"mimeType", L"video/x-tv-dvbt"}, {L"title", L"Kiv One"}}, true, "0|Kiv One//"},
        {"web page", L"Z1", {{L"mediaType", L"tv.web"}, {L"title", L"Kiv Stream"}}, true, "4|"},
        {"web radio", L"Z2", {{L"mediaType", L"audio.web"}}, true, "4|"},
        {"live by mimetype", L"M", {{L"MimeType", L"video/x-tv"}, {L"channel", L"Two"}, {L"title", L"Quiz"}}, true, "0|Two/Quiz/"},
        {"recorded type wins over video", L"M", {{L"mediaType", L"video.file.recorded"}, {L"mimetype", L"video/mp4"}, {L"Channel", L"One"}, {L"Name", L"Rec"}, {L"Title", L"T"}, {L"Genre", L"G"}}, true, "1|One/Rec/G"},
        {"recorded by mimetype, title stands in", L"M", {{L"mimetype", L"video/x-ms-dvr"}, {L"Channel", L"Three"}, {L"Title", L"Late"}}, true, "1|Three/Late/"},
        {"MPEG-4 video without mediaType", L"M", {{L"mimetype", L"video/mp4"}, {L"Title", L"Clip"}}, true, "2|Clip"},
        {"video file with a name", L"M", {{L"mediaType", L"video.file"}, {L"Name", L"Film"}, {L"Title", L"Other"}}, true, "2|Film"},
        {"MPEG audio", L"M", {{L"mimetype", L"audio/mpeg"}, {L"Artist", L"Band"}, {L"Genre", L"Rock"}}, true, "3|Band/Rock"},
        {"audio file type", L"M", {{L"mediaType", L"audio.file"}}, true, "3|/"},
        {"types compared with case", L"M", {{L"mimetype", L"Video/MP4"}}, true, ""},
        {"unknown type", L"M", {{L"mimetype", L"image/jpeg"}, {L"mediaType", L"image.file"}}, true, ""},
        {"no type at all", L"M", {{L"Title", L"x"}}, false, ""},
    };
    // The coalesce takes the first detail that exists: TV names, then the video name, then artist
    // and genre, and an empty text for categories without a detail row, which gives "5|". Inner
    // joins make a TV or audio detail appear only if its name rows exist, so "3|/" means artist
    // and genre rows with empty names. The text ends inside an open quote that the loop closes
    // after the start time.
    const std::string detail =
        "select s.category || '|' || coalesce((select c.name || '/' || p.name || '/' || g.name from TVStream t "
        "join TVChannel c on c.id=t.channel_id join TVProgram p on p.id=t.program_id join Genre g on g.id=p.genre_id "
        "where t.stream_id=s.id), (select v.name from VideoStream vs join VideoInfo v on v.id=vs.video_id where "
        "vs.stream_id=s.id), (select a.name || '/' || g.name from AudioStream au join Artist a on a.id=au.artist_id "
        "join Genre g on g.id=au.genre_id where au.stream_id=s.id), '') from Stream s where s.startTime = '";
    int64_t start = 1000;
    // The cases share one store, so the start time has to differ per case: it is raised before
    // use, giving 1001 for the first, and the query then sees no row of an earlier case.
    for (const Case& c : cases) {
        HeldVariant pairs;
        putPairs(pairs.v, c.pairs);
        CStreamInfoEx info;
        // makeStream returns a plain CStreamInfo, so only the base part is assigned; its medium id
        // M1 is then replaced by the one of the case.
        static_cast<CStreamInfo&>(info) = makeStream(L"ann", ++start, 10);
        info.mediumId = c.mediumId;
        // info keeps a pointer to the variant, so pairs must live until record has returned.
        info.mediumInfo = &pairs.v;
        EXPECT_EQ(info.record(db), c.result) << c.what;
        EXPECT_EQ(queryOne(file, detail + kiv::platform::wideToUtf8(statTimeText(start)) + "'"), c.row) << c.what;
    }
}

// The array has ten elements to show that a tenth is ignored, while eight are too few and throw.
TEST(StreamInfoRecordTest, ReadsTheNineElementsOrThrows)
{
    HeldVariant in;
    VUtil::CreateVariantArray(in.v, 10);
    VUtil::PutElement_wstring(in.v, 0, L"ann");
    VUtil::PutElement_wstring(in.v, 1, L"M7");
    VUtil::PutElement_time(in.v, 2, 1700000000);
    VUtil::PutElement_long(in.v, 3, 60);
    VUtil::PutElement_long(in.v, 4, 800);
    VUtil::PutElement_long(in.v, 5, 2);
    VUtil::PutElement_wstring(in.v, 6, L"Phone X");
    VUtil::PutElement_long(in.v, 7, 1);
    VUtil::PutElement_long(in.v, 8, 9);
    VUtil::PutElement_wstring(in.v, 9, L"ignored");
    const CStreamInfoEx info = CStreamInfoEx::fromVariant(in.v);
    EXPECT_EQ(info.login, L"ann");
    EXPECT_EQ(info.mediumId, L"M7");
    EXPECT_EQ(info.startTime, 1700000000);
    EXPECT_EQ(info.duration, 60);
    EXPECT_EQ(info.bitrate, 800);
    EXPECT_EQ(info.deviceType, 2);
    EXPECT_EQ(info.deviceName, L"Phone X");
    EXPECT_EQ(info.streamType, 1);
    EXPECT_EQ(info.streamFormat, 9);

    HeldVariant wrongType;
    // VariantCopy duplicates the array, so replacing element 3 leaves the valid input as it was.
    // The text "60" is refused although it reads as a number: the element type counts.
    VariantCopy(&wrongType.v, &in.v);
    VUtil::PutElement_wstring(wrongType.v, 3, L"60");
    EXPECT_THROW(CStreamInfoEx::fromVariant(wrongType.v), VekException);
    HeldVariant eight;
    VUtil::CreateVariantArray(eight.v, 8);
    EXPECT_THROW(CStreamInfoEx::fromVariant(eight.v), VekException);
}

// 1700000000 is 19675 full days of 86400 seconds plus 80000 seconds, which is 22:13:20 in UTC; a
// conversion in local time would shift the hour. Both an empty text and the word NULL give a
// result that tests false rather than time 0.
TEST(StatTimeTextTest, TextsAreUtcAndRoundTrip)
{
    EXPECT_EQ(statTimeText(0), L"1970/01/01 00:00:00");
    EXPECT_EQ(statTimeText(1700000000), L"2023/11/14 22:13:20");
    EXPECT_EQ(statTimeFromText(L"2023/11/14 22:13:20"), 1700000000);
    EXPECT_FALSE(statTimeFromText(L""));
    EXPECT_FALSE(statTimeFromText(L"NULL"));
}

TEST(UserProfileTest, AnswerHasTotalsThenFourListsOfLow32Bits)
{
    CUserProfile p(5);
    p.liveTV = 1;
    p.recordedTV = 2;
    p.video = 3;
    // One above the 32-bit range on purpose: the answer carries the low 32 bits, so 2^32 + 4 comes
    // out as 4.
    p.music = (int64_t{1} << 32) + 4;
    p.devices.add(L"Phone", 10, 20);
    p.devices.add(L"Tablet", 5, 7);
    p.artists.add(L"Band", 1, 2);
    HeldVariant out;
    p.toVariant(out.v);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 8);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 0), 1);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 1), 2);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 2), 3);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 3), 4);
    // Pairs of answer index and expected entries: devices at 4, two empty lists, artists at 7. A
    // list starts with its count, so two devices make three elements and an empty list still has
    // one.
    const std::pair<LONG, LONG> counts[] = {{4, 2}, {5, 0}, {6, 0}, {7, 1}};
    for (const auto& [index, count] : counts) {
        HeldVariant list;
        VUtil::GetElement_VARIANT(out.v, index, list.v);
        ASSERT_EQ(VUtil::GetArrayLength(list.v), count + 1) << index;
        EXPECT_EQ(VUtil::GetElement_long(list.v, 0), count);
    }
    HeldVariant devices, second;
    VUtil::GetElement_VARIANT(out.v, 4, devices.v);
    // Index 2 is the second device, as index 0 holds the count; entries keep the order in which
    // they were added.
    VUtil::GetElement_VARIANT(devices.v, 2, second.v);
    EXPECT_EQ(VUtil::GetElementWString(second.v, 0), L"Tablet");
    EXPECT_EQ(VUtil::GetElement_long(second.v, 1), 5);
    EXPECT_EQ(VUtil::GetElement_long(second.v, 2), 7);
}

} // namespace
