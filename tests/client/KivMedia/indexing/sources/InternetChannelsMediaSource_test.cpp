// The internet channel list over hand-made lists, the real store and, where
// old entries matter, the real sink.
#include "ChannelListSupport.h"
#include "SourcesTestSupport.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/InternetChannelsMediaSource.h"

#include <mutex>

namespace {

// Runs the internet channel import over list files written by the tests and checks the property
// maps it puts on the queue. pass() scans with no sink started, so what it returns is what the
// source asked for, not what a database made of it. Tests that need older entries first store them
// through addWebMedium(), which runs the real sink to the end and then leaves the queue empty for
// the next pass. The property queue is shared by both paths, so a sink still running would take
// the maps that drain() is meant to collect.
class ChannelSourceTest : public ImportSourceTest {
protected:
    // Number 0 is the counting pass and 1 the importing one. drain() stops at the first take that
    // yields nothing, so this relies on scan() having queued its maps by the time it returns.
    std::vector<VectorInfo_s> pass(int number, bool force)
    {
        InternetChannelsMediaSource source(app.get(), MediaSource::libraryUsers(), L"iTVListing", force);
        source.setPass(number);
        source.scan();
        return drain();
    }
    /// Stores a web medium through the sink; its id string.
    std::string addWebMedium(const VectorInfo_s& properties)
    {
        VectorInfo_s map = properties;
        // The sink is told what to do by a key whose value repeats it, so the command travels in
        // the same map as the properties of the medium.
        map[L"ADD_FILE"] = L"ADD_FILE";
        map[L"source"] = L"web";
        map[L"kivLogin"] = L"alice";
        media->start();
        pushPropertyQueue(std::move(map));
        // The commit goes in behind the medium, so that the row is in the store before its id
        // string is read below.
        pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
        EXPECT_TRUE(waitApplied());
        // The order matters: the sink has to stop before the queue is cleared, and the abort state
        // has to be reset afterwards so that the next pass can queue its maps again. The new
        // manager stays unstarted until the next call.
        media->shutdown();
        clearPropertyQueue();
        resetPropertyQueueAbort();
        media = std::make_unique<CMediumManager>(app.get());
        // The highest MediumID is taken as the entry just stored. That holds while every call
        // brings a path of its own; an entry merged into an older row would make this return
        // another medium's id.
        return scalar(alice, "SELECT MediumIDStr FROM Mediums ORDER BY MediumID DESC LIMIT 1");
    }
};

} // namespace

TEST_F(ChannelSourceTest, RowsBecomeWebChannelsOfEveryLibraryOncePerUser)
{
    // The two extra fields check a renaming and an empty value: lastUpdated has to come out as
    // lastModified, and genre has to stay in the map as an empty string instead of being dropped.
    ChannelRow radio = channel("c1", "audio.web", "Radio One");
    radio.emplace_back("lastUpdated", "2024-01-02");
    radio.emplace_back("genre", "");
    // A row at the edge of the format: it has no media type, one field whose name attribute comes
    // second, one field without attributes, and a value element in place of a field. The row is
    // still imported; its bitrate is read, while "ignored" is not.
    const std::string odd = "<row><field name=\"id\">c4</field><field name=\"path\">http://s/4</field>"
                            "<field kind=\"x\" name=\"ignored\">v</field><field>no attribute</field>"
                            "<value name=\"bitrate\">128</value></row>\n";
    // The third channel is marked "r" and yields no added map, so of the four rows in the finished
    // list c1, c2 and c4 remain.
    std::string list = channelList("2024-05-01", {radio, channel("c2", "tv.web", "TV Two"),
                                                  channel("c3", "audio.web", "Relay", "r")});
    list.insert(list.find("</resultset>"), odd);
    writeChannelList(list);
    // Nothing applies the queued settings, so the forced round leaves no synchronisation date
    // behind and the second round still sees a newer list.
    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "forced" : "newer list");
        const std::vector<VectorInfo_s> maps = pass(1, force);
        const std::vector<VectorInfo_s> added = withKey(maps, L"ADD_WEBCHANNEL");
        ASSERT_EQ(added.size(), 6u); // three rows for each of the two users
        for (const VectorInfo_s& m : added) {
            EXPECT_EQ(at(m, L"ADD_WEBCHANNEL"), force ? L"ADD_FILE" : L"ADD_ONLY");
            // at() answers "<absent>" for a missing key, so an empty result means that the key is
            // there without a value.
            EXPECT_EQ(at(m, L"kivLogin"), L"");
            EXPECT_EQ(at(m, L"kivMediumId"), L"");
            EXPECT_EQ(at(m, L"source"), L"web");
            EXPECT_EQ(at(m, L"id"), L"<absent>");
        }
        EXPECT_EQ(at(added[0], L"channelId"), L"c1");
        EXPECT_EQ(at(added[0], L"path"), L"http://stream.example/c1");
        EXPECT_EQ(at(added[0], L"lastModified"), L"2024-01-02");
        EXPECT_EQ(at(added[0], L"genre"), L"");
        EXPECT_EQ(at(added[0], L"title"), L"Radio One");
        EXPECT_EQ(at(added[1], L"mediaType"), L"tv.web");
        // The maps keep the order of the list: c4 follows c2 directly because c3 was passed over.
        EXPECT_EQ(at(added[2], L"channelId"), L"c4");
        EXPECT_EQ(at(added[2], L"bitrate"), L"128");
        EXPECT_EQ(at(added[2], L"ignored"), L"<absent>");
        const std::vector<VectorInfo_s> stamped = withKey(maps, L"SET_USER_SETTING");
        ASSERT_EQ(stamped.size(), 2u);
        EXPECT_EQ(at(stamped[0], L"kivLogin"), L"alice");
        EXPECT_EQ(at(stamped[1], L"kivLogin"), L"bob");
        EXPECT_EQ(at(stamped[0], L"SETTING_NAME"), L"webChannel.lastSynchronized");
        EXPECT_EQ(at(stamped[0], L"SETTING_VALUE"), L"2024-05-01");
        EXPECT_EQ(maps.back(), (VectorInfo_s{{L"DB_UPDATED", L"DB_UPDATED"}}));
    }

    // The counting pass counts the importable rows of the first user (the
    // row without media type counts as no web channel).
    const uint32_t before = IndexingProgress::snapshot().found[IndexingProgress::WEB];
    EXPECT_TRUE(pass(0, true).empty());
    EXPECT_EQ(IndexingProgress::snapshot().found[IndexingProgress::WEB] - before, 2u);
}

// The table covers alice's decision. needUpdate "true" imports even over IN_PROCESS; force imports
// an equal date but not over IN_PROCESS; otherwise the list date has to be later than the stored
// one, with an empty date counting as older.
TEST_F(ChannelSourceTest, EachUserImportsOnlyANewerListUnlessForcedOrAskedToRefresh)
{
    writeChannelList(channelList("2024-05-01", {channel("c1", "audio.web", "One")}));
    const struct {
        const wchar_t* lastSynchronized;
        const wchar_t* needUpdate;
        bool force;
        bool imported;
    } cases[] = {
        {L"2024-05-01", L"", false, false},        {L"", L"", false, true},
        {L"2024-04-30", L"", false, true},         {L"2024-06-01", L"FALSE", false, false},
        {L"2024-05-01", L"", true, true},          {L"IN_PROCESS", L"", true, false},
        {L"2024-05-01", L"true", false, true},     {L"IN_PROCESS", L"true", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "last '" << kiv::platform::wideToUtf8(c.lastSynchronized) << "' needUpdate '"
                                        << kiv::platform::wideToUtf8(c.needUpdate) << "' force " << c.force);
        setSetting(L"alice", L"webChannel.lastSynchronized", c.lastSynchronized);
        setSetting(L"alice", L"webChannel.needUpdate", c.needUpdate);
        // The far date keeps bob out unless the pass is forced, so his share of the counts follows
        // from force alone.
        setSetting(L"bob", L"webChannel.lastSynchronized", L"2099-01-01");
        // The log of the case before has to go first, or its lines would be counted again.
        std::remove((kiv::platform::logFolder() + "/Capture.log").c_str());
        LogCapture log;
        const std::vector<VectorInfo_s> maps = pass(1, c.force);
        const bool bobImported = c.force;
        // For IN_PROCESS with force and no needUpdate, alice is skipped and bob imports: one added
        // map and one "up to date" line.
        EXPECT_EQ(withKey(maps, L"ADD_WEBCHANNEL").size(), (c.imported ? 1u : 0u) + (bobImported ? 1u : 0u));
        EXPECT_EQ(log.count("---- Internet channels up to date"), (c.imported ? 0 : 1) + (bobImported ? 0 : 1));
    }
}

TEST_F(ChannelSourceTest, ChannelsThatLeftTheListAndChannelsWithoutIdAreRemoved)
{
    const std::string kept = addWebMedium({{L"path", L"http://s/kept"}, {L"mediaType", L"audio.web"}, {L"channelId", L"c1"}});
    const std::string relay = addWebMedium({{L"path", L"http://s/relay"}, {L"mediaType", L"tv.web"}, {L"channelId", L"c3"}});
    const std::string gone = addWebMedium({{L"path", L"http://s/gone"}, {L"mediaType", L"audio.web"}, {L"channelId", L"c9"}});
    const std::string bare = addWebMedium({{L"path", L"http://s/bare"}, {L"mediaType", L"audio.web"}});
    // This entry shares c9 with the one that gets removed, but as audio.file it is no web channel,
    // so it has to be missing from the map below and from the deletions.
    addWebMedium({{L"path", L"http://s/other"}, {L"mediaType", L"audio.file"}, {L"channelId", L"c9"}});
    const std::map<std::wstring, std::wstring> channels =
        InternetChannelsMediaSource::getWebChannels(L"alice", {L"audio.web", L"tv.web"});
    using kiv::platform::utf8ToWide;
    EXPECT_EQ(channels, (std::map<std::wstring, std::wstring>{{utf8ToWide(kept), L"c1"}, {utf8ToWide(relay), L"c3"},
                                                               {utf8ToWide(gone), L"c9"}, {utf8ToWide(bare), L""}}));

    // The relay row adds no channel, yet it still counts as listed: the stored c3 has to survive.
    writeChannelList(channelList("2024-05-01", {channel("c1", "audio.web", "One"), channel("c3", "tv.web", "Relay", "r")}));
    std::set<std::wstring> deleted;
    for (const VectorInfo_s& m : withKey(pass(1, false), L"DELETE_FILE"))
        deleted.insert(at(m, L"kivMediumId"));
    EXPECT_EQ(deleted, (std::set<std::wstring>{utf8ToWide(gone), utf8ToWide(bare)}));
}

// One row matches two stored entries. The one found by path is updated and the other is deleted,
// so a single entry is left for the channel.
TEST_F(ChannelSourceTest, RefreshFindsOldEntriesByRawTitleAndCountryAndLinksWithTheLogin)
{
    const std::string old = addWebMedium({{L"path", L"http://old/rock"}, {L"mediaType", L"audio.web"},
                                          {L"title", L"Rock'n Radio"}, {L"country", L"FR"}});
    const std::string twin = addWebMedium({{L"path", L"http://new/rock"}, {L"mediaType", L"audio.web"}});
    setSetting(L"alice", L"webChannel.needUpdate", L"true");
    setSetting(L"bob", L"webChannel.lastSynchronized", L"2099-01-01");
    ChannelRow rock = channel("c7", "audio.web", "rock'n radio");
    // The fields are replaced by position, so this depends on the order in which channel() lays
    // out a row: path second, country fourth.
    rock[1].second = "http://new/rock";
    rock[3].second = "fr";
    writeChannelList(channelList("2024-05-01", {rock, channel("c8", "tv.web", "Fresh")}));

    const std::vector<VectorInfo_s> maps = pass(1, false);
    using kiv::platform::utf8ToWide;
    // The row's path finds the twin first, its title and country the old entry.
    const std::vector<VectorInfo_s> updated = withKey(maps, L"UPDATE_FILE");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(at(updated[0], L"kivMediumId"), utf8ToWide(twin));
    EXPECT_EQ(at(updated[0], L"channelId"), L"c7");
    EXPECT_EQ(at(updated[0], L"path"), L"http://new/rock");
    std::set<std::wstring> deleted;
    for (const VectorInfo_s& m : withKey(maps, L"DELETE_FILE"))
        deleted.insert(at(m, L"kivMediumId"));
    // The twin has no channel id in the store either, but it escapes removal because the update
    // has just given it c7.
    EXPECT_EQ(deleted, std::set<std::wstring>{utf8ToWide(old)});
    const std::vector<VectorInfo_s> linked = withKey(maps, L"LINK_USER_MEDIUM");
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(at(linked[0], L"path"), L"http://stream.example/c8");
    EXPECT_EQ(at(linked[0], L"kivLogin"), L"alice");
    const std::vector<VectorInfo_s> settings = withKey(maps, L"SET_USER_SETTING");
    ASSERT_EQ(settings.size(), 2u);
    // The refresh request is reset by the first of the two settings, in a map that carries no
    // login at all, unlike the stamps of an ordinary import.
    EXPECT_EQ(at(settings[0], L"SETTING_NAME"), L"webChannel.needUpdate");
    EXPECT_EQ(at(settings[0], L"SETTING_VALUE"), L"FALSE");
    EXPECT_EQ(at(settings[0], L"kivLogin"), L"<absent>");
}

TEST_F(ChannelSourceTest, BadListsImportNothingAndLeaveTheSettings)
{
    // Nine levels, b to j, each name the level below ten times, so expanding &j; in the title
    // would give a thousand million copies of the text of a.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE iTVListing [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    for (char level = 'b'; level <= 'j'; ++level) {
        bomb += std::string("<!ENTITY ") + level + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += std::string("&") + static_cast<char>(level - 1) + ";";
        bomb += "\">\n";
    }
    // The start of the made list is cut off so that the rest can follow the declaration above. The
    // 39 is tied to the text channelList() writes first and has to change with it.
    bomb += "]>\n" + channelList("2024-05-01", {channel("c1", "audio.web", "&j;")}).substr(39);
    const struct {
        const char* name;
        std::string text;
        const char* line;
        std::size_t added;
    } cases[] = {
        {"another root", channelList("2024-05-01", {channel("c1", "audio.web", "One")}, "Listing"),
         "CInternetChannelsScan::scan : No iTVListing in the XML file", 0},
        {"no date", "<iTVListing><resultset><row/></resultset></iTVListing>",
         "CInternetChannelsScan::scan : No date in the XML file", 0},
        {"no resultset", "<iTVListing><date>2024-05-01</date></iTVListing>",
         "CInternetChannelsScan::scan : No resultset in the XML file", 0},
        {"truncated", channelList("2024-05-01", {channel("c1", "audio.web", "One")}).substr(0, 120),
         "CInternetChannelsScan::scan : XML file cannot be loaded! : ", 0},
        // The reader takes no document type declaration: the list is not found.
        {"entity bomb", bomb, "CInternetChannelsScan::scan : No iTVListing in the XML file", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeChannelList(c.text);
        std::remove((kiv::platform::logFolder() + "/Capture.log").c_str());
        LogCapture log;
        // Forcing rules out the stored date as the reason why nothing is imported.
        const std::vector<VectorInfo_s> maps = pass(1, true);
        EXPECT_EQ(withKey(maps, L"ADD_WEBCHANNEL").size(), c.added);
        // Without a stamp the broken list does not pass for synchronised, so a later pass tries
        // again.
        if (c.added == 0) {
            EXPECT_TRUE(withKey(maps, L"SET_USER_SETTING").empty());
            EXPECT_TRUE(withKey(maps, L"DB_UPDATED").empty());
        }
        // No queued value may be long, which would show that entity text had been expanded on the
        // way.
        for (const VectorInfo_s& m : maps)
            for (const auto& entry : m)
                EXPECT_LT(entry.second.size(), 100u);
        EXPECT_GE(log.count(c.line), 1);
    }
    // A missing list: the pass reports the library as updated and ends.
    std::remove(channelListPath().c_str());
    std::remove((kiv::platform::logFolder() + "/Capture.log").c_str());
    LogCapture log;
    // Unlike a list that is there but broken, a missing one does queue the notice, and nothing
    // else.
    EXPECT_EQ(pass(1, true), (std::vector<VectorInfo_s>{{{L"DB_UPDATED", L"DB_UPDATED"}}}));
    EXPECT_EQ(log.count("---- Import internet channels done"), 1);
}
