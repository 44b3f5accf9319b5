// The application's channel resynchronisation against the real sink.
#include "../indexing/IndexingTestSupport.h"
#include "../indexing/sources/ChannelListSupport.h"

#include "kiv/store/CUser.h"
#include "kiv/foundation/ResultCodes.h"

namespace {

// Imports a written channel list into the libraries of alice and bob and reads the result back
// from each database. The tests start media first, run the import, push a COMMIT; behind it and
// wait twice for the queue to be applied; only then do the counts of webMedia() hold.
class ResyncTest : public TwoLoginTest {
protected:
    static long long webMedia(const std::string& db)
    {
        // The leading "0" keeps stoll from throwing on an empty result: "" is read as 0 and "2" as
        // 2.
        return std::stoll("0" + scalar(
                                db, "SELECT count(DISTINCT mpm.MediumID) FROM MediumPropMap AS mpm JOIN Property AS p ON "
                                    "p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue "
                                    "AS pv ON pv.PropValueID=p.PropValueID WHERE pn.Text='mediaType' AND pv.Text IN "
                                    "('audio.web','tv.web')"));
    }
};

} // namespace

TEST_F(ResyncTest, ImportsTheListIntoEveryLibraryAndAgainWithoutDuplicates)
{
    writeChannelList(channelList("2024-05-01", {channel("c1", "audio.web", "Rock&apos;n Radio"),
                                                channel("c2", "tv.web", "TV Two"),
                                                channel("c3", "audio.web", "Relay", "r")}));
    media->start();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(app->resyncInternetChannels(), 0);
        pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
        // The source's own DB_UPDATED may end the first wait early.
        ASSERT_TRUE(waitApplied() && waitApplied());
        // The list has three channels, but c3, made with the extra "r", is not imported. The
        // second run must find the same two.
        EXPECT_EQ(webMedia(alice), 2);
        EXPECT_EQ(webMedia(bob), 2);
        EXPECT_EQ(valueOf(alice, "http://stream.example/c1", "title"), "Rock'n Radio");
        // The date of the list itself is stored as the mark of the last synchronisation.
        EXPECT_EQ(CUser(L"bob", L"", L"", L"", L"").getSettingValue(L"webChannel.lastSynchronized"), L"2024-05-01");
    }
    const std::map<std::wstring, std::wstring> channels = app->getWebChannels(L"alice", {L"audio.web", L"tv.web"});
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels.begin()->second.empty(), false);
    EXPECT_EQ(app->webSyncInternetChannels(), E_ABORT);
}

TEST_F(ResyncTest, TheServiceRunsTheImportToItsEndOnTheApplicationsWorker)
{
    writeChannelList(channelList("2024-05-01", {channel("c1", "audio.web", "One"), channel("c2", "tv.web", "Two")}));
    media->start();
    EXPECT_EQ(app->ResyncInternetChannels(), 0);
    // The import goes on after the service has answered; pushing COMMIT; before its end could
    // leave channels behind that commit.
    ASSERT_TRUE(app->waitChannelImport(20000));
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    ASSERT_TRUE(waitApplied() && waitApplied());
    EXPECT_EQ(webMedia(alice), 2);
    EXPECT_EQ(webMedia(bob), 2);
}
