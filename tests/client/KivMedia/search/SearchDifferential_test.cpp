// The compiled statements against an evaluation of their own: a Python
// script generates queries and evaluates them over the same 1,000 media,
// reading the login file with plain SQL; the ids must match.

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"

#include "CiSkip.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#ifndef KIV_SEARCH_TEST_DIR
#error "KIV_SEARCH_TEST_DIR must name the folder of the search tests"
#endif

namespace {

const wchar_t* const kArtists[] = {L"Abba", L"Queen", L"Muse", L"Blur", L"Oasis", L"Kiss", L"Yes", L"Toto"};
const wchar_t* const kGenres[] = {L"jazz", L"rock", L"pop", L"folk", L"soul"};
const wchar_t* const kTags[] = {L"live", L"demo", L"remix", L"acoustic", L"cover", L"rare"};
const wchar_t* const kKinds[] = {L"audio.file", L"video.file", L"photo.file"};

class SearchDifferential : public BuiltLibraryTest {};

} // namespace

TEST_F(SearchDifferential, CompiledStatementsSelectWhatAnIndependentEvaluationFinds)
{
    // One transaction holds all the writes. It has to be committed before the script runs, because
    // another connection to the file does not see uncommitted rows.
    ASSERT_TRUE(holder->connection->BeginTransaction(true));
    for (int i = 0; i < 1000; ++i) {
        wchar_t id[16];
        // The zero padding makes text order equal number order, K0002 before K0010, so the id
        // lists can be compared as plain strings.
        std::swprintf(id, 16, L"K%04d", i);
        CMedium medium(holder.get(), id);
        ASSERT_EQ(medium.addToDB(), 0);
        std::vector<std::pair<std::wstring, std::wstring>> properties = {{L"artist", kArtists[(i * 7) % 8]},
                                                                         {L"mediaType", kKinds[i % 3]}};
        // Leaving out the genre of every 4th medium, and other properties at other steps, gives
        // the queries media on which a property is missing.
        if (i % 4) properties.emplace_back(L"genre", kGenres[(i * 3) % 5]);
        if (i % 3) properties.emplace_back(L"tags", kTags[i % 6]);
        // Some media get a second tag, unless it would repeat the first: medium 5 has "rare" and
        // "demo", while medium 0 is skipped as both indexes are 0.
        if (i % 5 == 0 && (i / 3) % 6 != i % 6) properties.emplace_back(L"tags", kTags[(i / 3) % 6]);
        // Years run from 1976 to 2024. Skipping every 10th medium also removes 1975, 1985, 1995,
        // 2005 and 2015 altogether.
        if (i % 10) properties.emplace_back(L"year", std::to_wstring(1975 + (i * 37) % 50));
        // Widths have three or four digits, so comparing them as text would show: medium 2 has 362
        // and medium 8 has 1148.
        if (i % 2 == 0) properties.emplace_back(L"width", std::to_wstring(100 + (i * 131) % 1900));
        for (const auto& [name, value] : properties) {
            CMediumProperty property(value, name, holder.get());
            ASSERT_EQ(medium.setProperty(property), 0);
        }
        medium.linkWithUser(true);
    }
    ASSERT_TRUE(holder->connection->CommitTransaction());

    const std::string script = std::string(KIV_SEARCH_TEST_DIR) + "/search_differential.py";
    const std::string out = root.path() + "/queries.tsv";
    // The 200 is the number of queries that the count after the loop expects. Error output is
    // joined to standard output so that a script failure appears in the test's own output.
    const std::string command = "python3 '" + script + "' '" + db + "' '" + out + "' 200 42 2>&1";
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) KIV_SKIP_OR_FAIL("python3 not found");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream lines(out);
    std::string line;
    int count = 0, nonEmpty = 0;
    while (std::getline(lines, line)) {
        // A line holds the query, a tab and the expected ids joined by commas, with nothing after
        // the tab when no medium matches.
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::wstring query = kiv::platform::utf8ToWide(line.substr(0, tab));
        const std::wstring expected = kiv::platform::utf8ToWide(line.substr(tab + 1));
        CKivSearchAPI api;
        std::unique_ptr<CBinaryTree> tree;
        ASSERT_EQ(api.parse(tree, query), 0) << line;
        // Conditions are merged before the SQL is built, so the comparison covers the merged tree
        // and not just the parsed one.
        CBinaryTree::mergeConditions(tree.get());
        std::wstring sql;
        CBinaryTree::getOptQuery(tree.get(), holder.get(), sql, {}, L"", L"", 0, L"");
        DBResultTable table;
        ASSERT_TRUE(holder->connection->Execute(
            L"SELECT MediumIDStr FROM Mediums WHERE MediumID IN (" + sql + L") ORDER BY MediumIDStr", table))
            << line;
        // The ids are joined in the script's format. With no rows the loop does not run, and the
        // empty string equals an empty expectation.
        std::wstring found;
        table.first();
        for (std::size_t i = 0; i < table.getRowCount(); ++i, table.next())
            found += (found.empty() ? L"" : L",") + table.getString(0);
        EXPECT_EQ(found, expected) << line;
        ++count;
        if (!expected.empty()) ++nonEmpty;
    }
    // Without this check, an empty or shortened query file would pass the loop unnoticed.
    EXPECT_EQ(count, 200);
    // The generated queries are not all trivially empty.
    EXPECT_GT(nonEmpty, 100);
}
