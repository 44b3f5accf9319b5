/*
 * Follows a medium through its life in the database: getting an id, taking and losing properties,
 * being sorted into containers, and being removed with whatever it alone used. Tests mostly start
 * from created(), change the medium through its property calls, and compare its getters with SQL
 * counts. Properties drive much of the rest: grouping values, containers, favourite state,
 * authorization and the delayed removal are read from or derived from them. Order matters in
 * places, as containers need both a media type and a path, and a delayed removal builds on the
 * stamp left by an earlier call.
 */
#include "MediumTestSupport.h"

#include "kiv/store/CContainer.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"

#include "kiv/store/KivMediaAppLink.h"
#include "kiv/platform/OleAuto.h"

#include <cwctype>
#include <memory>
#include <string>
#include <vector>

class CMediumTest : public MediumTest {};

TEST_F(CMediumTest, NewIdsAndTheTwoIdentities)
{
    CMedium medium = created();
    const std::wstring id = medium.getKivId();
    // A generated id is K followed by seven letters or digits.
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id[0], L'K');
    for (size_t i = 1; i < id.size(); ++i)
        EXPECT_TRUE(std::iswalnum(id[i])) << i;
    EXPECT_GT(medium.getDBId(), 0);
    // The id string and the numeric key each lead to the same row, and either can be had from the
    // other.
    EXPECT_EQ(CMedium(holder.get(), id).getDBId(), medium.getDBId());
    EXPECT_EQ(CMedium(holder.get(), medium.getDBId()).getKivId(), id);
    // A new row is not yet visible to its user.
    EXPECT_EQ(count(L"SELECT count(*) FROM Mediums WHERE MediumID=" + std::to_wstring(medium.getDBId()) +
                    L" AND Available IS NULL"),
              1);
    // Linking turns Available from NULL into 1; the call returns 1 here, not 0.
    EXPECT_EQ(medium.linkWithUser(true), 1);
    EXPECT_EQ(count(L"SELECT Available FROM Mediums WHERE MediumID=" + std::to_wstring(medium.getDBId())), 1);

    // A given id string is stored as given; a used one is refused.
    CMedium given(holder.get(), std::wstring(L"given-1"));
    EXPECT_EQ(given.addToDB(), 0);
    CMedium again(holder.get(), std::wstring(L"given-1"));
    // The id string is unique. The second add fails and leaves the first row as it was.
    EXPECT_EQ(again.addToDB(), E_FAIL);
    EXPECT_EQ(count(L"SELECT count(*) FROM Mediums WHERE MediumIDStr='given-1'"), 1);

    medium.setPropertyValue(L"path", L"/music/a.mp3");
    // This constructor finds the medium through its path property, so the property has to be
    // stored first.
    CMedium byPath(L"/music/a.mp3", holder.get(), std::wstring());
    EXPECT_EQ(byPath.getKivId(), id);
    EXPECT_EQ(byPath.getDBId(), medium.getDBId());
}

TEST_F(CMediumTest, WithoutARowTheResultsAreNeutral)
{
    CMedium none(holder.get(), std::wstring(L"missing"));
    // The object exists without a row, and its numeric key is then 0.
    EXPECT_EQ(none.getDBId(), 0);
    EXPECT_EQ(none.linkWithUser(true), E_FAIL);
    // Two kinds of result follow from a missing row: the map and id updates have nothing to change
    // and report 0, while linking with the user and changing properties fail with E_FAIL.
    EXPECT_EQ(none.addPropMediumMap(1, 1), 0);
    EXPECT_EQ(none.removePropMap(1), 0);
    EXPECT_EQ(none.updateKivMediumId(L"other"), 0);
    EXPECT_EQ(none.setPropertyValue(L"title", L"x"), E_FAIL);
    EXPECT_EQ(none.updatePropertyValue(L"title", L"x", nullptr, false), E_FAIL);
    EXPECT_EQ(none.deleteProperty(1, false), E_FAIL);
    EXPECT_EQ(none.getProperty(L"title"), L"");
    EXPECT_FALSE(none.isFav());
}

TEST_F(CMediumTest, UpdateKivMediumIdMovesSharesAndRefusesATakenId)
{
    CMedium medium(holder.get(), std::wstring(L"old"));
    ASSERT_EQ(medium.addToDB(), 0);
    CMedium taken(holder.get(), std::wstring(L"taken"));
    ASSERT_EQ(taken.addToDB(), 0);
    // Shares refer to a medium by its id string, not by its number, so a new id has to be carried
    // over to this table or the share would point to nothing.
    ASSERT_TRUE(run(L"INSERT INTO ShareMap(ShareUserID, MediumIDStr, AccessCount, LastAccessTime, ShareDate) "
                    L"VALUES (1, 'old', 0, '', '');"));
    // A refused id must leave both tables untouched; changing the shares before the refusal would
    // part them from their medium.
    EXPECT_EQ(medium.updateKivMediumId(L"taken"), E_FAIL);
    EXPECT_EQ(count(L"SELECT count(*) FROM Mediums WHERE MediumIDStr='old'"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM ShareMap WHERE MediumIDStr='old'"), 1);
    EXPECT_EQ(medium.updateKivMediumId(L"new"), 0);
    // The object itself takes on the new id as well, not just the rows.
    EXPECT_EQ(medium.getKivId(), L"new");
    EXPECT_EQ(count(L"SELECT count(*) FROM Mediums WHERE MediumIDStr='new'"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM ShareMap WHERE MediumIDStr='new'"), 1);
}

TEST_F(CMediumTest, SetPropertyChecks)
{
    CMedium medium = created();
    // An empty value is accepted with 0 but stores nothing, in contrast to a bad name.
    EXPECT_EQ(medium.setPropertyValue(L"title", L""), 0);
    EXPECT_EQ(rows(L"MediumPropMap"), 0);
    auto log = std::make_shared<CapturingLog>();
    setModuleLogger(log);
    EXPECT_EQ(medium.setPropertyValue(L"", L"x"), E_FAIL);
    // A name containing a dot is refused just like an empty one, and the message quotes both name
    // and value.
    EXPECT_EQ(medium.setPropertyValue(L"a.b", L"x"), E_FAIL);
    setModuleLogger(nullptr);
    EXPECT_TRUE(log->has(LOG_ERROR, L"CMedium::setProperty : error param : propName \"a.b\" propValue \"x\""));
    EXPECT_EQ(rows(L"MediumPropMap"), 0);

    EXPECT_EQ(medium.setPropertyValue(L"title", L"one"), 0);
    // A title holds one value: the second call returns 0 but the first value stays. Tags, below,
    // collect their values instead.
    EXPECT_EQ(medium.setPropertyValue(L"title", L"two"), 0);
    EXPECT_EQ(medium.getProperty(L"title"), L"one");
    EXPECT_EQ(valuesOf(medium, L"title"), 1);
    EXPECT_EQ(medium.setPropertyValue(L"tags", L"red"), 0);
    EXPECT_EQ(medium.setPropertyValue(L"tags", L"blue"), 0);
    EXPECT_EQ(valuesOf(medium, L"tags"), 2);
    // A sorted property has its sort row.
    EXPECT_EQ(count(L"SELECT count(*) FROM Medium_title WHERE MediumID=" + std::to_wstring(medium.getDBId())), 1);

    // Replacing a single value takes updatePropertyValue; setPropertyValue above left the old one
    // in place.
    EXPECT_EQ(medium.updatePropertyValue(L"title", L"two", nullptr, false), 0);
    EXPECT_EQ(medium.getProperty(L"title"), L"two");
    EXPECT_EQ(valuesOf(medium, L"title"), 1);
    // Removes by name, so both tags go with one call.
    EXPECT_EQ(medium.deleteProperties(L"tags"), 0);
    EXPECT_EQ(valuesOf(medium, L"tags"), 0);
}

TEST_F(CMediumTest, DerivedGroupingProperties)
{
    // One row of the table: the property to set, its value, the property expected to follow from
    // it, and that one's value.
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        const wchar_t* derived;
        const wchar_t* expected;
    };
    // The rows mark the limits. A duration of 3600000 is still medium and one more makes it long;
    // 900000 is still short. A width of 641 is large and 161 is medium. Text that is no number
    // falls into the lowest group, and 1987 becomes 1980s.
    const Case cases[] = {
        {L"duration", L"3600001", L"durationType", L"long"},  {L"duration", L"3600000", L"durationType", L"medium"},
        {L"duration", L"900000", L"durationType", L"short"},  {L"duration", L"abc", L"durationType", L"short"},
        {L"width", L"641", L"sizeType", L"large"},           {L"width", L"161", L"sizeType", L"medium"},
        {L"width", L"wide", L"sizeType", L"small"},          {L"year", L"1987", L"yearDecade", L"1980s"},
    };
    for (const Case& c : cases) {
        // A new medium for each row keeps a derived value of an earlier row out of the comparison.
        CMedium medium = created();
        EXPECT_EQ(medium.setPropertyValue(c.name, c.value), 0);
        EXPECT_EQ(medium.getProperty(c.derived), c.expected) << std::wstring(c.name).size() << " " << c.expected;
        // Removing the source removes what was derived from it.
        CMediumProperty source(c.value, c.name, holder.get());
        // The pair is described by value and name, not by key; that is enough to find the stored
        // one.
        EXPECT_EQ(medium.deleteProperty(source, false), 0);
        EXPECT_EQ(medium.getProperty(c.derived), L"");
    }
}

TEST_F(CMediumTest, FavouriteByRatingOrCustomType)
{
    CMedium plain = created();
    plain.setPropertyValue(L"rating", L"0");
    plain.setPropertyValue(L"mediaType", L"audio");
    // A rating of 0 counts as no rating, and a plain media type adds nothing. The two media below
    // show that either condition is enough without the other.
    EXPECT_FALSE(plain.isFav());
    CMedium rated = created();
    rated.setPropertyValue(L"rating", L"3");
    EXPECT_TRUE(rated.isFav());
    CMedium custom = created();
    custom.setPropertyValue(L"mediaType", L"audio/custom");
    EXPECT_TRUE(custom.isFav());
}

namespace {

/// Counts the requests that reach the application; answers nothing.
class CountingApp : public IKivMediaApp {
public:
    HRESULT vekRequest(std::wstring, std::wstring, const VARIANT&, VARIANT*, VEKFLAGS, VARIANT*) override
    {
        // Returning 0 with the reply untouched says nothing about the request, so the counter is
        // what the test looks at.
        ++requests;
        return 0;
    }
    void invalidateSearchCache(uint32_t) override {}
    int requests{0};
};

} // namespace

TEST_F(CMediumTest, ContainersFollowTheMediumsProperties)
{
    // Media type first, then the virtual path: one container per level.
    CMedium a = created(L"audio.file");
    EXPECT_EQ(a.setPropertyValue(L"virtualPath", L"/Music/Rock/AC"), 0);
    // The levels are /Music, /Music/Rock and /Music/Rock/AC.
    EXPECT_EQ(rows(L"Containers"), 3);
    // A medium has one map row more than its path has levels: 4 rows for three levels here, 3 rows
    // for the two levels of b below.
    EXPECT_EQ(rowsFor(L"ContainerMap", a.getDBId()), 4);
    // The virtual path first: nothing until the media type comes.
    CMedium b = created();
    EXPECT_EQ(b.setPropertyValue(L"virtualPath", L"/Music/Pop"), 0);
    EXPECT_EQ(rowsFor(L"ContainerMap", b.getDBId()), 0);
    EXPECT_EQ(b.setPropertyValue(L"mediaType", L"audio.file"), 0);
    EXPECT_EQ(rowsFor(L"ContainerMap", b.getDBId()), 3);
    // The path of b adds just /Music/Pop, since /Music exists already: 3 + 1 = 4.
    EXPECT_EQ(rows(L"Containers"), 4);

    // Dropping the media type leaves every level of that type; the shared top stays for b.
    CMediumProperty type(L"audio.file", L"mediaType", holder.get());
    // The path property of a stays, but without a media type it no longer places the medium. Rock
    // and AC lose their last member and go with it.
    EXPECT_EQ(a.deleteProperty(type, false), 0);
    EXPECT_EQ(rowsFor(L"ContainerMap", a.getDBId()), 0);
    EXPECT_EQ(rowsOf("SELECT pv.Text FROM Containers AS c JOIN PropValue AS pv ON pv.PropValueID=c.PropValueID "
                     "ORDER BY c.ContainerID"),
              (std::vector<std::string>{"/Music", "/Music/Pop"}));
    // Dropping the virtual path leaves its chain.
    CMediumProperty path(L"/Music/Pop", L"virtualPath", holder.get());
    EXPECT_EQ(b.deleteProperty(path, false), 0);
    EXPECT_EQ(rows(L"Containers"), 0);
    EXPECT_EQ(rows(L"ContainerMap"), 0);

    // A name that already has containers is entered too; another name is not.
    CMediumProperty rock(L"Rock", L"genre", holder.get());
    // The pair has to be stored before a container is built on it.
    ASSERT_EQ(rock.addToDB(), 0);
    // This container makes genre a name that media are grouped by. No container for Jazz exists
    // yet, but the name alone decides, so the medium below is still entered. Artist has no
    // container and is skipped.
    CContainer genre(holder.get(), rock, CPropValue(holder.get(), std::wstring(L"audio.file")));
    ASSERT_EQ(genre.addToDB(nullptr), 0);
    CMedium c = created(L"audio.file");
    EXPECT_EQ(c.setPropertyValue(L"artist", L"Nobody"), 0);
    EXPECT_EQ(rowsFor(L"ContainerMap", c.getDBId()), 0);
    EXPECT_EQ(c.setPropertyValue(L"genre", L"Jazz"), 0);
    EXPECT_EQ(rowsFor(L"ContainerMap", c.getDBId()), 2);
    CMediumProperty jazz(L"Jazz", L"genre", holder.get());
    EXPECT_EQ(c.deleteProperty(jazz, false), 0);
    EXPECT_EQ(rowsFor(L"ContainerMap", c.getDBId()), 0);
}

TEST_F(CMediumTest, RemovalTakesLinksSharesAndEmptiedContainers)
{
    // The two media overlap in two places, the /Music level and the comment "shared"; everything
    // else of a belongs to it alone. The removal has to tell these apart.
    CMedium a = created(L"audio.file");
    a.setPropertyValue(L"virtualPath", L"/Music/Rock/AC");
    a.setPropertyValue(L"comment", L"only a");
    a.setPropertyValue(L"comment", L"shared");
    a.setPropertyValue(L"title", L"Only A Title");
    a.linkWithUser(true);
    CMedium b = created(L"audio.file");
    b.setPropertyValue(L"virtualPath", L"/Music/Pop");
    b.setPropertyValue(L"comment", L"shared");
    ASSERT_TRUE(run(L"INSERT INTO ShareMap(ShareUserID, MediumIDStr, AccessCount, LastAccessTime, ShareDate) "
                    L"VALUES (1, '" + a.getKivId() + L"', 0, '', '');"));
    // The key is kept because the tables are searched for it after the row is gone.
    const int64_t id = a.getDBId();

    EXPECT_EQ(a.removeFromDB(L"forceDeletion", 1000), 0);
    EXPECT_FALSE(hasRow(id));
    EXPECT_EQ(rowsFor(L"MediumPropMap", id), 0);
    EXPECT_EQ(rowsFor(L"ContainerMap", id), 0);
    EXPECT_EQ(rows(L"ShareMap"), 0);
    // Its own levels go; the top that b still fills stays.
    EXPECT_EQ(rowsOf("SELECT pv.Text FROM Containers AS c JOIN PropValue AS pv ON pv.PropValueID=c.PropValueID "
                     "ORDER BY c.ContainerID"),
              (std::vector<std::string>{"/Music", "/Music/Pop"}));
    // Its own pair and value go; the shared pair stays with b.
    EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text='only a'"), 0);
    // Its sort records go too, and with them the last use of the title's value.
    EXPECT_EQ(count(L"SELECT count(*) FROM Medium_title WHERE mediumId=" + std::to_wstring(id)), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text='Only A Title'"), 0);
    // Reading through b shows that the shared pair is still whole, not merely that its link
    // remains.
    EXPECT_EQ(b.getProperty(L"comment"), L"shared");
    // Removing a medium that is already gone reports 0 again.
    EXPECT_EQ(a.removeFromDB(L"forceDeletion", 1000), 0);

    // The last member of its containers takes all of them.
    EXPECT_EQ(b.removeFromDB(L"forceDeletion", 1000), 0);
    EXPECT_EQ(rows(L"Containers"), 0);
    EXPECT_EQ(rows(L"ContainerMap"), 0);
    EXPECT_EQ(rows(L"MediumPropMap"), 0);
    EXPECT_EQ(rows(L"Property"), 0);
}

TEST_F(CMediumTest, LocalRemovalWaitsFourteenDaysFromItsFirstStamp)
{
    const int64_t t = 1700000000;
    CMedium medium = created(L"audio.file");
    medium.linkWithUser(true);
    const int64_t id = medium.getDBId();
    // A result of 1 means the removal was put off, 0 that it was carried out. Meanwhile the time
    // is kept in the deleteTimeOut property and Available drops to 0, which hides the medium while
    // its row stays.
    EXPECT_EQ(medium.removeFromDB(L"local", t), 1);
    EXPECT_EQ(medium.getProperty(L"deleteTimeOut"), std::to_wstring(t));
    EXPECT_EQ(count(L"SELECT Available FROM Mediums WHERE MediumID=" + std::to_wstring(id)), 0);
    // Later deferrals keep the first stamp.
    EXPECT_EQ(medium.removeFromDB(L"local", t + 1209600), 1);
    EXPECT_EQ(medium.getProperty(L"deleteTimeOut"), std::to_wstring(t));
    EXPECT_TRUE(hasRow(id));
    EXPECT_EQ(medium.removeFromDB(L"local", t + 1209601), 0);
    EXPECT_FALSE(hasRow(id));

    // Any other reason, or no time, removes at once.
    const struct {
        const wchar_t* reason;
        int64_t now;
    } immediate[] = {{L"local", 0}, {L"forceDeletion", t}, {L"forceDeletion", 0}, {L"rename", t}};
    for (const auto& c : immediate) {
        CMedium other = created(L"audio.file");
        EXPECT_EQ(other.removeFromDB(c.reason, c.now), 0) << c.now;
        EXPECT_FALSE(hasRow(other.getDBId())) << c.now;
    }
    // A stamp that is no time is replaced, so the medium can still expire.
    CMedium garbled = created(L"audio.file");
    garbled.setPropertyValue(L"deleteTimeOut", L"soon");
    // "soon" cannot be compared with a time. It is overwritten with t, and from there the usual
    // wait runs.
    EXPECT_EQ(garbled.removeFromDB(L"local", t), 1);
    EXPECT_EQ(garbled.getProperty(L"deleteTimeOut"), std::to_wstring(t));
    EXPECT_EQ(garbled.removeFromDB(L"local", t + 1209601), 0);
    CMedium none(holder.get(), std::wstring(L"missing"));
    EXPECT_EQ(none.removeFromDB(L"forceDeletion", t), 0);
}

TEST_F(CMediumTest, AVoiceTagGoesWithTheLastMediumThatNamesIt)
{
    CMedium voice = created(L"audio.voice");
    CMedium a = created(L"audio.file");
    CMedium b = created(L"audio.file");
    // The property holds the id string of the voice medium, which is how the removal finds it.
    a.setPropertyValue(L"voiceTagId", voice.getKivId());
    b.setPropertyValue(L"voiceTagId", voice.getKivId());
    EXPECT_EQ(a.removeFromDB(L"forceDeletion", 0), 0);
    // b still names the voice medium, so it survives the removal of a.
    EXPECT_TRUE(hasRow(voice.getDBId()));
    EXPECT_EQ(b.removeFromDB(L"forceDeletion", 0), 0);
    EXPECT_FALSE(hasRow(voice.getDBId()));
    EXPECT_EQ(rows(L"MediumPropMap"), 0);
    // A medium that names itself ends.
    CMedium self = created(L"audio.voice");
    // The removal would follow the tag back to the medium it is working on; it has to end instead
    // of calling itself without limit.
    self.setPropertyValue(L"voiceTagId", self.getKivId());
    EXPECT_EQ(self.removeFromDB(L"forceDeletion", 0), 0);
    EXPECT_FALSE(hasRow(self.getDBId()));
}

TEST_F(CMediumTest, AuthorizationWithoutABusRequest)
{
    // With the module's application cleared, app is the one application the calls below can be
    // given.
    setKivMediaApp(nullptr);
    CountingApp app;
    CMedium plain = created(L"audio.file");
    CMedium imported = created(L"audio.file");
    imported.setPropertyValue(L"sourceSatellite", L"KivImport");
    imported.setPropertyValue(L"updateCallback", L"ConfirmChange");
    CMedium noCallback = created(L"audio.file");
    noCallback.setPropertyValue(L"sourceSatellite", L"KivImport");
    // The first medium has neither source nor callback and the second lacks the callback; both are
    // granted without asking anyone.
    EXPECT_EQ(plain.getAuthorization(&app, 1, L"KivDMS", nullptr, L"alice"), 0);
    EXPECT_EQ(noCallback.getAuthorization(&app, 1, L"KivDMS", nullptr, L"alice"), 0);
    // This medium has source and callback, but the caller is its own source and the second
    // argument is 0. No request goes out.
    EXPECT_EQ(imported.getAuthorization(&app, 0, L"KivImport", nullptr, L"alice"), 0);
    EXPECT_EQ(app.requests, 0);
    // No satellite: the bus result comes back as it is.
    EXPECT_EQ(imported.getAuthorization(nullptr, 1, L"KivDMS", nullptr, L"alice"), E_ACCESSDENIED);
}

TEST_F(CMediumTest, ACascadeGoesOnPastAFailedStep)
{
    CMedium medium = created(L"audio.file");
    medium.setPropertyValue(L"virtualPath", L"/Music/Rock");
    medium.setPropertyValue(L"comment", L"alone");
    // The first step's table is gone: every later step still runs.
    ASSERT_TRUE(run(L"DROP TABLE ShareMap;"));
    // Taken before the removal, as the checks below search for the key afterwards.
    const int64_t id = medium.getDBId();
    // The failed share step does not show in the result: 0 is returned because the medium itself
    // is gone. Stopping at the failure would have left container entries, links and the value
    // "alone" behind.
    EXPECT_EQ(medium.removeFromDB(L"forceDeletion", 0), 0);
    EXPECT_FALSE(hasRow(id));
    EXPECT_EQ(rowsFor(L"ContainerMap", id), 0);
    EXPECT_EQ(rows(L"Containers"), 0);
    EXPECT_EQ(rowsFor(L"MediumPropMap", id), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text='alone'"), 0);
}
