// Property edits for every medium of a login keep the sort tables in step:
// sorted and grouped searches see the new values, and the search cache is
// told which sorted property changed. A renamed value also brings along what
// the indexing derives from a value: its words, its virtual folders and its
// grouping property.

#include "SatelliteTestSupport.h"

#include "CiSkip.h"

#include "kiv/store/IKivMediaApp.h"
#include "kiv/store/KivMediaAppLink.h"
#include "kiv/store/CContainer.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/CPropValue.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string narrowText(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

class MaskRecorder : public IKivMediaApp {
public:
    HRESULT vekRequest(std::wstring, std::wstring, const VARIANT&, VARIANT*, VEKFLAGS, VARIANT*) override { return 0; }
    void invalidateSearchCache(uint32_t mask) override { masks |= mask; }
    uint32_t masks = 0;
};

class PropertyEditSortingTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        SatelliteTest::SetUp();
        setKivMediaApp(&recorder);
    }
    void TearDown() override
    {
        setKivMediaApp(nullptr);
        SatelliteTest::TearDown();
    }
    /// A medium of the user with a title (so that searches list it) and a genre.
    CMedium withGenre(const wchar_t* genre)
    {
        CMedium medium = created(L"audio");
        EXPECT_EQ(medium.setPropertyValue(L"title", L"t"), 0);
        EXPECT_EQ(medium.setPropertyValue(L"genre", genre), 0);
        medium.linkWithUser(true);
        return medium;
    }
    /// The genre text that the medium's sort row names ("" without a row).
    std::string sortedGenre(CMedium& medium)
    {
        const auto found = rowsOf("SELECT v.Text FROM Medium_genre g JOIN PropValue v ON v.PropValueID=g.PropValueID "
                                  "WHERE g.mediumId=" + std::to_string(medium.getDBId()));
        return found.empty() ? std::string() : found[0];
    }
    /// Sort rows whose value row is gone, counted by the sqlite3 command.
    std::string danglingSortRows()
    {
        return sqliteCommand("SELECT COUNT(*) FROM Medium_genre g LEFT JOIN PropValue v ON "
                             "v.PropValueID=g.PropValueID WHERE v.PropValueID IS NULL");
    }
    /// The ids that a search for genre=value answers, in id order.
    std::vector<std::wstring> searchGenre(const std::wstring& value)
    {
        HeldVariant out, items, item;
        EXPECT_EQ(call(L"SearchMedia", {login, L"genre=" + value, L"title", L"", L"", 0, 50}, &out.v), 0);
        std::vector<std::wstring> ids;
        if (VUtil::GetArrayLength(out.v) < 5) return ids;
        VUtil::GetElement_VARIANT(out.v, 4, items.v);
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(items.v); ++i) {
            VUtil::GetElement_VARIANT(items.v, i, item.v);
            ids.push_back(VUtil::GetElementWString(item.v, 0));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    /// The ids that SearchMedia answers for q, in the answer's order.
    std::vector<std::wstring> found(const std::wstring& q, const std::wstring& sortBy = std::wstring())
    {
        HeldVariant out, items, item;
        EXPECT_EQ(call(L"SearchMedia", {login, q, L"title", L"", sortBy, 0, 50}, &out.v), 0);
        std::vector<std::wstring> ids;
        if (VUtil::GetArrayLength(out.v) < 5) return ids;
        VUtil::GetElement_VARIANT(out.v, 4, items.v);
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(items.v); ++i) {
            VUtil::GetElement_VARIANT(items.v, i, item.v);
            ids.push_back(VUtil::GetElementWString(item.v, 0));
        }
        return ids;
    }
    /// "value:members" of the virtual folders of property name, by value.
    std::vector<std::string> folders(const std::string& name)
    {
        return rowsOf("SELECT v.Text || ':' || (SELECT count(DISTINCT cm.MediumID) FROM ContainerMap cm WHERE cm.ContainerID=c.ContainerID) "
                      "FROM Containers c JOIN PropName n ON n.PropNameID=c.PropNameID JOIN PropValue v ON "
                      "v.PropValueID=c.PropValueID WHERE n.Text='" + name + "' ORDER BY v.Text");
    }
    /// Makes name a property with virtual folders, as a library that has
    /// any folder of it is: one empty folder of a value no medium has.
    void foldersFor(const std::wstring& name)
    {
        CMediumProperty seed(L"Unused", name, holder.get());
        ASSERT_EQ(seed.addToDB(), 0);
        CContainer container(holder.get(), seed, CPropValue(holder.get(), std::wstring(L"audio")));
        ASSERT_EQ(container.addToDB(nullptr), 0);
    }
    static std::vector<std::wstring> sorted(std::vector<std::wstring> ids)
    {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    MaskRecorder recorder;
};

TEST_F(PropertyEditSortingTest, EditPropertiesMovesTheSortRowsToTheNewValue)
{
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) KIV_SKIP_OR_FAIL("sqlite3 is not installed");
    CMedium a = withGenre(L"Rock"), b = withGenre(L"Rock"), pop = withGenre(L"Pop");
    CMedium jazz = withGenre(L"Jazz");
    // The new value exists already, or is made by the edit.
    const struct {
        const wchar_t* from;
        const wchar_t* to;
        std::vector<std::wstring> found;
    } cases[] = {{L"Rock", L"Pop", sorted({a.getKivId(), b.getKivId(), pop.getKivId()})},
                 {L"Jazz", L"Blues", {jazz.getKivId()}}};
    for (const auto& c : cases) {
        recorder.masks = 0;
        EXPECT_EQ(call(L"EditProperties", {login, L"genre", c.from, c.to}), 0);
        EXPECT_EQ(danglingSortRows(), "0\n") << c.to;
        EXPECT_EQ(searchGenre(c.to), c.found) << c.to;
        EXPECT_TRUE(searchGenre(c.from).empty()) << c.from;
        // The genre's bit reaches the search cache after the commit.
        EXPECT_NE(recorder.masks & 0x40u, 0u) << c.to;
    }
    EXPECT_EQ(sortedGenre(a), "Pop");
    EXPECT_EQ(sortedGenre(jazz), "Blues");
}

TEST_F(PropertyEditSortingTest, EditPropertiesOfTheSameValueInAnotherCaseKeepsEveryLink)
{
    CMedium a = withGenre(L"Rock");
    // Stored values ignore letter case: "rock" names the same pair.
    EXPECT_EQ(call(L"EditProperties", {login, L"genre", L"Rock", L"rock"}), 0);
    EXPECT_EQ(a.getProperty(L"genre"), L"Rock");
    EXPECT_EQ(sortedGenre(a), "Rock");
    EXPECT_EQ(searchGenre(L"Rock"), std::vector<std::wstring>{a.getKivId()});
}

TEST_F(PropertyEditSortingTest, RemovePropertiesLeavesEachMediumSortedByAValueItStillHas)
{
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) KIV_SKIP_OR_FAIL("sqlite3 is not installed");
    CMedium both = withGenre(L"Pop"), only = withGenre(L"Pop"), other = withGenre(L"Jazz");
    // A second value links as a list property's would; the sort row names Pop.
    ASSERT_TRUE(run(L"INSERT INTO MediumPropMap(MediumID, PropID, PropNameID) SELECT " + std::to_wstring(both.getDBId()) +
                    L", p.PropID, p.PropNameID FROM Property p JOIN PropValue pv ON pv.PropValueID=p.PropValueID "
                    L"WHERE pv.Text='Jazz';"));
    ASSERT_EQ(sortedGenre(both), "Pop");
    recorder.masks = 0;
    EXPECT_EQ(call(L"RemoveProperties", {login, L"genre", L"Pop"}), 0);
    EXPECT_EQ(sortedGenre(both), "Jazz");
    EXPECT_EQ(sortedGenre(only), "");
    EXPECT_EQ(sortedGenre(other), "Jazz");
    EXPECT_EQ(danglingSortRows(), "0\n");
    EXPECT_TRUE(searchGenre(L"Pop").empty());
    EXPECT_EQ(searchGenre(L"Jazz"), sorted({both.getKivId(), other.getKivId()}));
    EXPECT_NE(recorder.masks & 0x40u, 0u);
}

TEST_F(PropertyEditSortingTest, EditPropertiesRefreshesWordsFoldersSortOrderAndGroupingAsTheIndexingDoes)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* from;
        const wchar_t* to;
        const wchar_t* newWord;
        const wchar_t* oldWord;
        const wchar_t* between; // the third medium's value, sorted between the two
    };
    const Case cases[] = {
        {L"title", L"Amber Lights", L"Zinc Nights", L"Nights", L"Lights", L"Marble Hall"},
        {L"artist", L"Alpha Band", L"Zulu Band", L"Zulu", L"Alpha", L"Mike Trio"},
        {L"genre", L"Acid Jazz", L"Zydeco Jazz", L"Zydeco", L"Acid", L"Mambo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrowText(c.name));
        const std::string name = narrowText(c.name);
        const auto quoted = [&](const std::wstring& value) { return std::wstring(c.name) + L"=\"" + value + L"\""; };
        std::vector<CMedium> media{created(L"audio"), created(L"audio"), created(L"audio")};
        foldersFor(c.name);
        const wchar_t* values[] = {c.from, c.from, c.between};
        for (std::size_t i = 0; i < media.size(); ++i) {
            if (std::wstring(c.name) != L"title") {
                EXPECT_EQ(media[i].setPropertyValue(L"title", L"t"), 0);
            }
            EXPECT_EQ(media[i].setPropertyValue(c.name, values[i]), 0);
            media[i].linkWithUser(true);
        }
        const std::vector<std::wstring> renamed = sorted({media[0].getKivId(), media[1].getKivId()});
        const std::wstring third = media[2].getKivId();
        // The case's three media, sorted by the property.
        const auto inOrder = [&](const wchar_t* value) {
            return found(quoted(value) + L" OR " + quoted(c.between), c.name);
        };
        ASSERT_EQ(inOrder(c.from).size(), 3u);
        ASSERT_EQ(inOrder(c.from).back(), third);
        ASSERT_EQ(folders(name), (std::vector<std::string>{narrowText(c.from) + ":2", narrowText(c.between) + ":1",
                                                           "Unused:0"}));

        EXPECT_EQ(call(L"EditProperties", {login, c.name, c.from, c.to}), 0);
        // Found by the whole new value and by a word of it; the old value
        // and its own word find nothing.
        EXPECT_EQ(sorted(found(quoted(c.to))), renamed);
        EXPECT_EQ(sorted(found(std::wstring(c.name) + L"=" + c.newWord)), renamed);
        EXPECT_TRUE(found(quoted(c.from)).empty());
        EXPECT_TRUE(found(std::wstring(c.name) + L"=" + c.oldWord).empty());
        // Sorted by the new value: the third medium now comes first.
        ASSERT_EQ(inOrder(c.to).size(), 3u);
        EXPECT_EQ(inOrder(c.to).front(), third);
        // The old value's folder went with its last member; the new one holds both.
        EXPECT_EQ(folders(name), (std::vector<std::string>{narrowText(c.between) + ":1", "Unused:0",
                                                           narrowText(c.to) + ":2"}));
        EXPECT_EQ(danglingSortRows(), "0\n");
    }
}

TEST_F(PropertyEditSortingTest, EditPropertiesMovesTheGroupingPropertyDerivedFromTheValue)
{
    CMedium old = withGenre(L"Rock"), other = withGenre(L"Rock");
    ASSERT_EQ(old.setPropertyValue(L"year", L"1999"), 0);
    ASSERT_EQ(other.setPropertyValue(L"year", L"1984"), 0);
    ASSERT_EQ(found(L"yearDecade=1990s"), std::vector<std::wstring>{old.getKivId()});

    EXPECT_EQ(call(L"EditProperties", {login, L"year", L"1999", L"2003"}), 0);
    EXPECT_EQ(old.getProperty(L"year"), L"2003");
    EXPECT_EQ(old.getProperty(L"yearDecade"), L"2000s");
    EXPECT_EQ(found(L"yearDecade=2000s"), std::vector<std::wstring>{old.getKivId()});
    EXPECT_TRUE(found(L"yearDecade=1990s").empty());
    EXPECT_EQ(found(L"yearDecade=1980s"), std::vector<std::wstring>{other.getKivId()});
    EXPECT_EQ(valuesOf(old, L"yearDecade"), 1);
}

} // namespace
