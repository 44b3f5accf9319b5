// Property edits for every medium of a login keep the sort tables in step:
// sorted and grouped searches see the new values, and the search cache is
// told which sorted property changed.

#include "SatelliteTestSupport.h"

#include "CiSkip.h"

#include "kiv/service/IKivMediaApp.h"
#include "kiv/service/KivMediaAppLink.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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

} // namespace
