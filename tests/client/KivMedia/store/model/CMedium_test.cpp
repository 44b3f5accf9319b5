#include "PropertyTestSupport.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"

#include "kiv/platform/OleAuto.h"

#include <cwctype>
#include <memory>
#include <string>

class CMediumTest : public PropertyTest {
protected:
    CMedium created()
    {
        CMedium medium(holder.get());
        EXPECT_EQ(medium.addToDB(), 0);
        return medium;
    }
    long long valuesOf(CMedium& medium, const std::wstring& name)
    {
        return count(L"SELECT count(*) FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN "
                     L"PropName AS pn ON pn.PropNameID=p.PropNameID WHERE mpm.MediumID=" +
                     std::to_wstring(medium.getDBId()) + L" AND pn.Text='" + name + L"'");
    }
};

TEST_F(CMediumTest, NewIdsAndTheTwoIdentities)
{
    CMedium medium = created();
    const std::wstring id = medium.getKivId();
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id[0], L'K');
    for (size_t i = 1; i < id.size(); ++i)
        EXPECT_TRUE(std::iswalnum(id[i])) << i;
    EXPECT_GT(medium.getDBId(), 0);
    EXPECT_EQ(CMedium(holder.get(), id).getDBId(), medium.getDBId());
    EXPECT_EQ(CMedium(holder.get(), medium.getDBId()).getKivId(), id);
    // A new row is not yet visible to its user.
    EXPECT_EQ(count(L"SELECT count(*) FROM Mediums WHERE MediumID=" + std::to_wstring(medium.getDBId()) +
                    L" AND Available IS NULL"),
              1);
    EXPECT_EQ(medium.linkWithUser(true), 1);
    EXPECT_EQ(count(L"SELECT Available FROM Mediums WHERE MediumID=" + std::to_wstring(medium.getDBId())), 1);

    // A given id string is stored as given; a used one is refused.
    CMedium given(holder.get(), std::wstring(L"given-1"));
    EXPECT_EQ(given.addToDB(), 0);
    CMedium again(holder.get(), std::wstring(L"given-1"));
    EXPECT_EQ(again.addToDB(), E_FAIL);
    EXPECT_EQ(count(L"SELECT count(*) FROM Mediums WHERE MediumIDStr='given-1'"), 1);

    medium.setPropertyValue(L"path", L"/music/a.mp3");
    CMedium byPath(L"/music/a.mp3", holder.get(), std::wstring());
    EXPECT_EQ(byPath.getKivId(), id);
    EXPECT_EQ(byPath.getDBId(), medium.getDBId());
}

TEST_F(CMediumTest, WithoutARowTheResultsAreNeutral)
{
    CMedium none(holder.get(), std::wstring(L"missing"));
    EXPECT_EQ(none.getDBId(), 0);
    EXPECT_EQ(none.linkWithUser(true), E_FAIL);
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
    ASSERT_TRUE(run(L"INSERT INTO ShareMap(ShareUserID, MediumIDStr, AccessCount, LastAccessTime, ShareDate) "
                    L"VALUES (1, 'old', 0, '', '');"));
    EXPECT_EQ(medium.updateKivMediumId(L"taken"), E_FAIL);
    EXPECT_EQ(count(L"SELECT count(*) FROM Mediums WHERE MediumIDStr='old'"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM ShareMap WHERE MediumIDStr='old'"), 1);
    EXPECT_EQ(medium.updateKivMediumId(L"new"), 0);
    EXPECT_EQ(medium.getKivId(), L"new");
    EXPECT_EQ(count(L"SELECT count(*) FROM Mediums WHERE MediumIDStr='new'"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM ShareMap WHERE MediumIDStr='new'"), 1);
}

TEST_F(CMediumTest, SetPropertyChecks)
{
    CMedium medium = created();
    EXPECT_EQ(medium.setPropertyValue(L"title", L""), 0);
    EXPECT_EQ(rows(L"MediumPropMap"), 0);
    auto log = std::make_shared<CapturingLog>();
    setModuleLogger(log);
    EXPECT_EQ(medium.setPropertyValue(L"", L"x"), E_FAIL);
    EXPECT_EQ(medium.setPropertyValue(L"a.b", L"x"), E_FAIL);
    setModuleLogger(nullptr);
    EXPECT_TRUE(log->has(LOG_ERROR, L"CMedium::setProperty : error param : propName \"a.b\" propValue \"x\""));
    EXPECT_EQ(rows(L"MediumPropMap"), 0);

    EXPECT_EQ(medium.setPropertyValue(L"title", L"one"), 0);
    EXPECT_EQ(medium.setPropertyValue(L"title", L"two"), 0);
    EXPECT_EQ(medium.getProperty(L"title"), L"one");
    EXPECT_EQ(valuesOf(medium, L"title"), 1);
    EXPECT_EQ(medium.setPropertyValue(L"tags", L"red"), 0);
    EXPECT_EQ(medium.setPropertyValue(L"tags", L"blue"), 0);
    EXPECT_EQ(valuesOf(medium, L"tags"), 2);
    // A sorted property has its sort row.
    EXPECT_EQ(count(L"SELECT count(*) FROM Medium_title WHERE MediumID=" + std::to_wstring(medium.getDBId())), 1);

    EXPECT_EQ(medium.updatePropertyValue(L"title", L"two", nullptr, false), 0);
    EXPECT_EQ(medium.getProperty(L"title"), L"two");
    EXPECT_EQ(valuesOf(medium, L"title"), 1);
    EXPECT_EQ(medium.deleteProperties(L"tags"), 0);
    EXPECT_EQ(valuesOf(medium, L"tags"), 0);
}

TEST_F(CMediumTest, DerivedGroupingProperties)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        const wchar_t* derived;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"duration", L"3600001", L"durationType", L"long"},  {L"duration", L"3600000", L"durationType", L"medium"},
        {L"duration", L"900000", L"durationType", L"short"},  {L"duration", L"abc", L"durationType", L"short"},
        {L"width", L"641", L"sizeType", L"large"},           {L"width", L"161", L"sizeType", L"medium"},
        {L"width", L"wide", L"sizeType", L"small"},          {L"year", L"1987", L"yearDecade", L"1980s"},
    };
    for (const Case& c : cases) {
        CMedium medium = created();
        EXPECT_EQ(medium.setPropertyValue(c.name, c.value), 0);
        EXPECT_EQ(medium.getProperty(c.derived), c.expected) << std::wstring(c.name).size() << " " << c.expected;
        // Removing the source removes what was derived from it.
        CMediumProperty source(c.value, c.name, holder.get());
        EXPECT_EQ(medium.deleteProperty(source, false), 0);
        EXPECT_EQ(medium.getProperty(c.derived), L"");
    }
}

TEST_F(CMediumTest, FavouriteByRatingOrCustomType)
{
    CMedium plain = created();
    plain.setPropertyValue(L"rating", L"0");
    plain.setPropertyValue(L"mediaType", L"audio");
    EXPECT_FALSE(plain.isFav());
    CMedium rated = created();
    rated.setPropertyValue(L"rating", L"3");
    EXPECT_TRUE(rated.isFav());
    CMedium custom = created();
    custom.setPropertyValue(L"mediaType", L"audio/custom");
    EXPECT_TRUE(custom.isFav());
}
