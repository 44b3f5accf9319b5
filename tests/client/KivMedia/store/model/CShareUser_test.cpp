/*
 * Checks the records of people that media are shared with: storing and removing them, sharing
 * media singly or as a VARIANT list, deciding whether a medium is shared, and counting shares. In
 * the sharing calls 0 means done, 1 means the medium was already shared, and E_FAIL stands for an
 * unknown user or a database error, while a malformed list throws. An access found by
 * isMediumShared is put on the property queue and not written to ShareMap, so the fixture empties
 * that queue before and after each test.
 */
#include "ModelTestSupport.h"

#include "kiv/store/CShareUser.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <string>
#include <vector>

namespace {

/// A VARIANT array of VARIANTs holding texts.
VARIANT textArray(const std::vector<std::wstring>& texts)
{
    // The array belongs to the caller, who releases it with VariantClear.
    VARIANT array;
    VariantInit(&array);
    VUtil::CreateVariantArray(array, static_cast<LONG>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) VUtil::PutElement_wstring(array, static_cast<LONG>(i), texts[i]);
    return array;
}

// Gives -1 for an element that is not a VT_I4, so a wrong type can't pass for a count of 0.
LONG longAt(const VARIANT& array, LONG index)
{
    VARIANT element;
    VariantInit(&element);
    VUtil::GetElement_VARIANT(array, index, element);
    const LONG value = element.vt == VT_I4 ? element.lVal : -1;
    VariantClear(&element);
    return value;
}

// Adds to the built library an empty property queue and short cuts for stored users and share
// rows. The queue is reached without the holder, so entries left by one test would otherwise show
// up in the next.
class ShareUserTest : public BuiltLibraryTest {
protected:
    void SetUp() override
    {
        BuiltLibraryTest::SetUp();
        clearPropertyQueue();
    }
    void TearDown() override
    {
        clearPropertyQueue();
        BuiltLibraryTest::TearDown();
    }
    /// A stored share user with key.
    CShareUser stored(const std::wstring& key, const std::wstring& mail = L"p@example.org")
    {
        // The returned object carries the row id that addToDB filled in, so tests can share with
        // it at once.
        CShareUser user(L"alice", key, mail);
        EXPECT_EQ(user.addToDB(*holder), 0);
        EXPECT_GT(user.ShareUserID, 0);
        return user;
    }
    // The default condition is true for every row, so without an argument all shares are counted.
    long long shares(const std::wstring& where = L"1")
    {
        return count(L"SELECT count(*) FROM ShareMap WHERE " + where);
    }
};

TEST_F(ShareUserTest, ShareUserRecords)
{
    CShareUser first = stored(L"key1", L"old@x");
    // The key identifies the user: storing it again takes over the existing row id and updates the
    // mail address instead of adding a row.
    CShareUser again(L"alice", L"key1", L"new@x");
    EXPECT_EQ(again.addToDB(*holder), 0);
    EXPECT_EQ(again.ShareUserID, first.ShareUserID);
    EXPECT_EQ(count(L"SELECT count(*) FROM ShareUsers"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM ShareUsers WHERE ContactEmail='new@x'"), 1);

    // Without a key there is nothing to know the user by, so the record is refused and no row is
    // written.
    CShareUser nokey(L"alice", L"", L"m@x");
    EXPECT_EQ(nokey.addToDB(*holder), E_FAIL);
    EXPECT_EQ(count(L"SELECT count(*) FROM ShareUsers"), 1);

    CShareUser byId = CShareUser::CShareUser_byId(L"alice", first.ShareUserID);
    EXPECT_EQ(byId.getPublicKey(), L"key1");
    EXPECT_EQ(CShareUser(L"alice", L"unknown", L"").getID(), 0);

    stored(L"key2");
    // GetUsers hands out objects that the caller must delete. Their ShareUserID is still 0; getID
    // looks the id up.
    auto users = CShareUser::GetUsers(*holder);
    ASSERT_EQ(users.size(), 2u);
    for (CShareUser* user : users) {
        EXPECT_EQ(user->ShareUserID, 0);
        EXPECT_EQ(user->login, L"alice");
        EXPECT_GT(user->getID(), 0);
        delete user;
    }

    // A share is made first, so that the removal has to clear the user's ShareMap rows as well.
    ASSERT_EQ(first.addMedium(*holder, L"m1", L"2026-01-01"), 0);
    EXPECT_EQ(first.removeFromDB(*holder), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM ShareUsers WHERE PersonPublicKey='key1'"), 0);
    EXPECT_EQ(shares(), 0);
    // Removing a user that was never stored counts as success.
    EXPECT_EQ(CShareUser(L"alice", L"unknown", L"").removeFromDB(*holder), 0);
}

TEST_F(ShareUserTest, SharingAndSharingAgain)
{
    CShareUser user = stored(L"key");
    EXPECT_EQ(user.addMedium(*holder, L"m1", L"2026-01-01"), 0);
    // Puts in traces of earlier use, so that the reset by sharing again can be seen.
    ASSERT_TRUE(run(L"UPDATE ShareMap SET AccessCount=5, LastAccessTime='2026-01-02 10:00:00'"));
    EXPECT_EQ(user.addMedium(*holder, L"m1", L"2026-02-01"), 1);
    EXPECT_EQ(shares(L"MediumIDStr='m1' AND AccessCount=0 AND LastAccessTime='' AND ShareDate='2026-02-01'"), 1);

    VARIANT three = textArray({L"m1", L"m2", L"m3"});
    // The list's result is 1 only if every medium was shared before. Here m1 was but m2 and m3
    // were not, so it is 0; the second call finds all three and gives 1.
    EXPECT_EQ(user.addMedia(*holder, three, L"d"), 0);
    EXPECT_EQ(user.addMedia(*holder, three, L"d"), 1);
    EXPECT_EQ(shares(), 3);
    // Has a key but no row, so each call fails and the three shares of the stored user stay as
    // they are.
    CShareUser stranger(L"alice", L"not stored", L"");
    EXPECT_EQ(stranger.addMedia(*holder, three, L"d"), E_FAIL);
    EXPECT_EQ(stranger.removeMedia(*holder, three), E_FAIL);
    EXPECT_EQ(stranger.addMedium(*holder, L"m9", L"d"), E_FAIL);
    EXPECT_EQ(stranger.removeMedium(*holder, L"m1"), E_FAIL);
    EXPECT_EQ(shares(), 3);

    VARIANT two = textArray({L"m1", L"m2"});
    EXPECT_EQ(user.removeMedia(*holder, two), 0);
    // Taking back a medium that was never shared is no error.
    EXPECT_EQ(user.removeMedium(*holder, L"never"), 0);
    EXPECT_EQ(shares(), 1);
    VariantClear(&three);
    VariantClear(&two);
}

TEST_F(ShareUserTest, BadListsAreRefusedBeforeWriting)
{
    CShareUser user = stored(L"key");
    VARIANT mixed;
    VariantInit(&mixed);
    VUtil::CreateVariantArray(mixed, 2);
    VUtil::PutElement_wstring(mixed, 0, L"m1");
    // The first element is a valid text and only the second is a number. As no share for m1 may
    // remain, the whole list has to be checked before the first write.
    VUtil::PutElement_long(mixed, 1, 7);
    EXPECT_THROW(user.addMedia(*holder, mixed, L"d"), VekInvalidParameterException);
    EXPECT_THROW(user.removeMedia(*holder, mixed), VekInvalidParameterException);
    VARIANT text;
    VariantInit(&text);
    // An array of BSTR is refused as well: the elements must be VARIANTs that hold texts.
    VUtil::CreateArray(text, VT_BSTR, 1);
    EXPECT_THROW(user.addMedia(*holder, text, L"d"), VekInvalidParameterException);
    EXPECT_EQ(shares(), 0);
    VariantClear(&mixed);
    VariantClear(&text);
}

TEST_F(ShareUserTest, DatabaseErrorsAreReported)
{
    CShareUser user = stored(L"key");
    ASSERT_TRUE(run(L"DROP TABLE ShareMap"));
    EXPECT_EQ(user.addMedium(*holder, L"m1", L"d"), E_FAIL);
    EXPECT_EQ(user.removeMedium(*holder, L"m1"), E_FAIL);
    // Not the AND of 1 and the failure code, which would read "all shared again".
    VARIANT list = textArray({L"m1", L"m2"});
    // E_FAIL is 0x80004005 with its lowest bit set, so 1 & E_FAIL gives 1; the failure has to be
    // passed on by itself.
    EXPECT_EQ(user.addMedia(*holder, list, L"d"), E_FAIL);
    VariantClear(&list);
    // The user's shares are removed too, so the missing ShareMap makes the whole removal fail.
    EXPECT_EQ(user.removeFromDB(*holder), E_FAIL);
    ASSERT_TRUE(run(L"DROP TABLE ShareUsers"));
    EXPECT_EQ(CShareUser(L"alice", L"key2", L"").addToDB(*holder), E_FAIL);
}

TEST_F(ShareUserTest, SharedDirectlyThroughAPlaylistOrAsAThumbnail)
{
    CShareUser user = stored(L"key");
    // Sets up one case each: "track" is an entry of the playlist "list", "song" gets the thumbnail
    // "thumb-of-song", and "other" is linked to nothing. Only "list" and "song" are shared below.
    ASSERT_TRUE(run(L"INSERT INTO Mediums(MediumID, MediumIDStr, Available) VALUES "
                    L"(1,'track',1),(2,'list',1),(3,'song',1),(4,'other',1)"));
    ASSERT_TRUE(run(L"INSERT INTO PlaylistMap(PlaylistID, MediumID, Position) VALUES (2,1,1)"));
    // The name may be there already, hence OR IGNORE and the lookup of its id by text in the next
    // statements.
    ASSERT_TRUE(run(L"INSERT OR IGNORE INTO PropName(Text) VALUES ('thumbnailId')"));
    ASSERT_TRUE(run(L"INSERT INTO PropValue(PropValueID, Text) VALUES (900,'thumb-of-song')"));
    ASSERT_TRUE(run(L"INSERT INTO Property(PropID, PropValueID, PropNameID) VALUES "
                    L"(900, 900, (SELECT PropNameID FROM PropName WHERE Text='thumbnailId'))"));
    ASSERT_TRUE(run(L"INSERT INTO MediumPropMap(MediumID, PropID, PropNameID) VALUES "
                    L"(3, 900, (SELECT PropNameID FROM PropName WHERE Text='thumbnailId'))"));
    ASSERT_EQ(user.addMedium(*holder, L"list", L"d"), 0);
    ASSERT_EQ(user.addMedium(*holder, L"song", L"d"), 0);
    ASSERT_TRUE(run(L"UPDATE ShareMap SET AccessCount=4 WHERE MediumIDStr='list'"));

    // With false as second argument the answer is given without queueing an access.
    EXPECT_TRUE(user.isMediumShared(L"song", false));
    EXPECT_TRUE(user.isMediumShared(L"thumb-of-song", false));
    EXPECT_FALSE(user.isMediumShared(L"other", true));
    EXPECT_FALSE(CShareUser(L"alice", L"not stored", L"").isMediumShared(L"song", true));
    VectorInfo_s nothing;
    // Nothing was queued so far: the calls with true were for a medium that is not shared and for
    // an unknown user.
    EXPECT_FALSE(takePropertyQueue(nothing, 10));

    EXPECT_TRUE(user.isMediumShared(L"track", true));
    VectorInfo_s update;
    ASSERT_TRUE(takePropertyQueue(update, 100));
    EXPECT_EQ(update.size(), 6u);
    EXPECT_EQ(update[L"UPDATE_SHARE_COUNTS"], L"UPDATE_SHARE_COUNTS");
    // The access is counted on the share that made it possible, so the update names the playlist
    // and not the track asked for.
    EXPECT_EQ(update[L"kivMediumId"], L"list");
    // One more than the 4 stored above.
    EXPECT_EQ(update[L"shareAccessCounts"], L"5");
    EXPECT_EQ(update[L"shareUserID"], std::to_wstring(user.ShareUserID));
    EXPECT_EQ(update[L"kivLogin"], L"alice");
    // The length of a time written like 2026-01-02 10:00:00.
    EXPECT_EQ(update[L"shareLastAccessTimes"].size(), 19u);
    // Nothing is written by the check itself.
    EXPECT_EQ(shares(L"MediumIDStr='list' AND AccessCount=4"), 1);
}

TEST_F(ShareUserTest, Counts)
{
    CShareUser user = stored(L"key");
    ASSERT_EQ(user.addMedium(*holder, L"a", L"d"), 0);
    ASSERT_EQ(user.addMedium(*holder, L"b", L"d"), 0);
    ASSERT_TRUE(run(L"UPDATE ShareMap SET AccessCount=2 WHERE MediumIDStr='b'"));
    // An empty type counts all shares; only "a" still has an access count of 0.
    std::wstring all;
    int32_t total = 0;
    int32_t never = 0;
    user.getCounts(*holder, all, total, never);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(never, 1);
    // The type is read and written: a leading "shared" is dropped and the next word kept, so
    // "shared.audio.file" comes back as "audio". The total is 0 because the shared ids have no
    // audio medium behind them.
    std::wstring type = L"shared.audio.file";
    total = never = 0;
    user.getCounts(*holder, type, total, never);
    EXPECT_EQ(type, L"audio");
    EXPECT_EQ(total, 0);
    std::wstring other = L"misc.thing";
    user.getCounts(*holder, other, total, never);
    EXPECT_EQ(other, L"misc");

    VARIANT byType = user.getMediaByType();
    // Stops here on a wrong length, since the loop reads four elements. Each is itself an array
    // with the type's name first and a count second.
    ASSERT_EQ(VUtil::GetArrayLength(byType), 4);
    const wchar_t* names[] = {L"audio", L"video", L"photo", L"document"};
    for (LONG i = 0; i < 4; ++i) {
        VARIANT counts;
        VariantInit(&counts);
        VUtil::GetElement_VARIANT(byType, i, counts);
        VARIANT first;
        VariantInit(&first);
        VUtil::GetElement_VARIANT(counts, 0, first);
        EXPECT_EQ(std::wstring(first.bstrVal), names[i]);
        EXPECT_EQ(longAt(counts, 1), 0);
        VariantClear(&first);
        VariantClear(&counts);
    }
    VariantClear(&byType);
}

} // namespace
