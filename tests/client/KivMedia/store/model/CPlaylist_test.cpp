/*
 * Checks how a playlist keeps its entries as rows of position and medium in PlaylistMap:
 * appending, inserting, gaps, renumbering, removal and the counts by media type. The tests store
 * media and playlists through the fixture's helpers, change a list through CPlaylist, then read
 * the outcome through the class or straight from the table. One test works on a playlist that has
 * no row, and one fills the table by SQL to make an insert at the front costly.
 */
#include "PropertyTestSupport.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CPlaylist.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

class CPlaylistTest : public PropertyTest {
protected:
    /// A new medium with a media type; its row id.
    int64_t track(const std::wstring& type)
    {
        CMedium medium(holder.get());
        EXPECT_EQ(medium.addToDB(), 0);
        EXPECT_EQ(medium.setPropertyValue(L"mediaType", type), 0);
        return medium.getDBId();
    }
    std::unique_ptr<CPlaylist> playlist()
    {
        // The row is stored first, since its id is what every PlaylistMap entry of this list
        // refers to.
        auto list = std::make_unique<CPlaylist>(holder.get());
        EXPECT_EQ(list->addToDB(), 0);
        list->setPropertyValue(L"mediaType", L"playlist");
        return list;
    }
    /// position:mediumId of every entry, in order.
    std::string layout(CPlaylist& list)
    {
        // The columns of a row come joined by a bar, so medium 7 at position 0 and medium 8 at
        // position 1 read "0|7 1|8". Comparing the whole text also catches surplus rows.
        std::string out;
        for (const auto& row : rowsOf("SELECT Position, MediumID FROM PlaylistMap WHERE PlaylistID=" +
                                      std::to_string(list.getDBId()) + " ORDER BY Position"))
            out += (out.empty() ? "" : " ") + row;
        return out;
    }
};

TEST_F(CPlaylistTest, InsertShiftsTheRunUpToTheFirstGap)
{
    auto list = playlist();
    const int64_t a = track(L"audio"), b = track(L"audio"), c = track(L"audio"), d = track(L"audio"),
                  e = track(L"video");
    list->addTrack(a, -1);
    list->addTrack(b, -1);
    list->addTrack(c, -1);
    // Position 1 is taken, so b moves from 1 to 2 and c from 2 to 3 before d goes in.
    list->addTrack(d, 1);
    EXPECT_EQ(layout(*list), "0|" + std::to_string(a) + " 1|" + std::to_string(d) + " 2|" + std::to_string(b) +
                                 " 3|" + std::to_string(c));
    // Beyond the end: a gap at 4 until rePosition.
    list->addTrack(e, 5);
    // A position without an entry answers 0, not an error.
    EXPECT_EQ(list->getTrackId(4), 0);
    EXPECT_EQ(list->getTrackId(5), e);
    // An insert into the first run leaves the entry after the gap alone.
    list->addTrack(e, 0);
    // The run 0 to 3 moved to 1 to 4 and so filled the gap at 4; the entry at 5 had no need to
    // move.
    EXPECT_EQ(list->getTrackId(0), e);
    EXPECT_EQ(list->getTrackId(4), c);
    EXPECT_EQ(list->getTrackId(5), e);
    // Six entries from five media: e is in the list twice, since an entry is known by its position
    // and not by its medium.
    EXPECT_EQ(list->getTracksCount(), 6);
    EXPECT_EQ(list->getTrackIdStr(1), CMedium(holder.get(), a).getKivId());
    EXPECT_EQ(list->getTrackIdStr(9), L"");
}

TEST_F(CPlaylistTest, NegativePositionAppendsToAnEmptyList)
{
    auto list = playlist();
    const int64_t a = track(L"audio");
    list->addTrack(a, -1);
    EXPECT_EQ(layout(*list), "0|" + std::to_string(a));
}

TEST_F(CPlaylistTest, RemoveAndRePosition)
{
    auto list = playlist();
    const int64_t a = track(L"audio"), b = track(L"audio"), c = track(L"audio");
    for (int64_t m : {a, b, c})
        list->addTrack(m, -1);
    // The argument is a position, not a medium id: b goes, leaving 0 and 2, and rePosition then
    // moves c from 2 to 1.
    list->removeTrack(1);
    EXPECT_EQ(list->rePosition(1), 0);
    EXPECT_EQ(layout(*list), "0|" + std::to_string(a) + " 1|" + std::to_string(c));

    // A gap wider than the window ends the renumbering.
    list->removeMapping();
    list->addTrack(a, 0);
    list->addTrack(b, 5);
    list->rePosition(2);
    EXPECT_EQ(layout(*list), "0|" + std::to_string(a) + " 5|" + std::to_string(b));
    std::map<int64_t, std::wstring> tracks;
    list->getTracks(tracks);
    ASSERT_EQ(tracks.size(), 2u);
    // The map is keyed by position, so the gap shows in the keys 0 and 5.
    EXPECT_EQ(tracks[5], CMedium(holder.get(), b).getKivId());
    // The search reaches the start plus the second argument: 1+3 stops at 4, short of the entry at
    // 5, while 1+4 just reaches it and returns its medium id.
    EXPECT_EQ(list->removeNextTrack(1, 3), 0);
    EXPECT_EQ(list->removeNextTrack(1, 4), b);
}

TEST_F(CPlaylistTest, CountsByMediaType)
{
    auto nested = playlist();
    // The nested list has no entries; its stored videoCount alone must reach the outer list.
    nested->updatePropertyValue(L"videoCount", L"3", nullptr, true);
    auto list = playlist();
    for (int64_t m : {track(L"audio"), track(L"audio/mp3"), track(L"photo"), nested->getDBId()})
        list->addTrack(m, -1);
    EXPECT_EQ(list->updateCounts(), 0);
    // Two audio, one photo and the three videos of the nested list make a trackCount of 6,
    // although the list has only four entries.
    const std::map<std::wstring, std::wstring> expected{{L"audioCount", L"2"},    {L"videoCount", L"3"},
                                                        {L"photoCount", L"1"},    {L"documentCount", L"0"},
                                                        {L"tvCount", L"0"},       {L"trackCount", L"6"}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(list->getProperty(name), value) << std::string(name.begin(), name.end());

    // tv vs. none of the words: document in the counts, trackCount in the lookup.
    auto other = playlist();
    other->addTrack(track(L"tvshow"), -1);
    other->addTrack(track(L"blob"), -1);
    other->updateCounts();
    EXPECT_EQ(other->getMediaTypeCount(L"tv"), 1);
    EXPECT_EQ(other->getMediaTypeCount(L"document"), 1);
    // An unknown word gets the trackCount, here 2 for the two entries, rather than 0.
    EXPECT_EQ(other->getMediaTypeCount(L"blob"), 2);

    // Removing the entries resets the stored counts too, with no call of updateCounts.
    list->removeMapping();
    EXPECT_EQ(list->getTracksCount(), 0);
    EXPECT_EQ(list->getProperty(L"trackCount"), L"0");
    EXPECT_EQ(list->getMediaTypeCount(L"audio"), 0);
}

TEST_F(CPlaylistTest, WithoutARowOperationsAreNeutral)
{
    // No medium has this id, so there is no playlist row for an entry to refer to; calls return 0
    // and write nothing.
    CPlaylist list(holder.get(), std::wstring(L"Knothere"));
    list.addTrack(1, 0);
    EXPECT_EQ(rows(L"PlaylistMap"), 0);
    EXPECT_EQ(list.getTracksCount(), 0);
    EXPECT_EQ(list.removeNextTrack(0, 5), 0);
    EXPECT_EQ(list.getMediaTypeCount(L"audio"), 0);
    EXPECT_EQ(list.updateCounts(), 0);
}

// Each insert used to move the occupied run by one nested call per entry,
// so the stack grew with the playlist; now it is two statements.
TEST_F(CPlaylistTest, InsertAtTheFrontOfALargeListDoesNotRecurse)
{
    auto list = playlist();
    const int64_t a = track(L"audio"), b = track(L"audio");
    constexpr int kEntries = 20000;
    ASSERT_TRUE(holder->connection->BeginTransaction());
    // Fills positions 0 to 19999 with one medium directly, so that the only shift measured is the
    // one of the addTrack below.
    ASSERT_TRUE(run(L"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" +
                    std::to_wstring(kEntries - 1) + L") INSERT INTO PlaylistMap(PlaylistID, MediumID, Position) "
                    L"SELECT " + std::to_wstring(list->getDBId()) + L", " + std::to_wstring(a) + L", i FROM n;"));
    const auto start = std::chrono::steady_clock::now();
    list->addTrack(b, 0);
    ASSERT_TRUE(holder->connection->CommitTransaction());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(list->getTracksCount(), kEntries + 1);
    EXPECT_EQ(list->getTrackId(0), b);
    EXPECT_EQ(list->getTrackId(kEntries), a);
    // The shift must leave no row below zero, and the old last entry moves from 19999 to 20000.
    EXPECT_EQ(count(L"SELECT count(*) FROM PlaylistMap WHERE Position<0"), 0);
    EXPECT_EQ(count(L"SELECT max(Position) FROM PlaylistMap"), kEntries);
}
