// The condition of one search value: the forms by comparison and property,
// and hostile values and comparisons that must never change the statement's
// structure. Every condition is compiled by SQLite inside a real statement.

#include "kiv/store/PropertyValueCondition.h"

#include "SearchTestDatabase.h"

#include <gtest/gtest.h>

namespace {

/// SQLite's answer to compiling the condition inside the library's value query.
int compileError(sqlite3* db, const std::wstring& condition, std::string& message)
{
    // The alias pv has to match the column name pv.Text that the tests pass to the builder, or no
    // condition would compile.
    const std::string sql = "EXPLAIN SELECT 1 FROM PropValue AS pv WHERE " + kiv::platform::wideToUtf8(condition);
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // The tail is set to the first byte after the first statement, which is how text behind a
    // semicolon is noticed.
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, &tail);
    // The message is copied before the statement is finalized, since later calls on the same
    // connection may replace it.
    message = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
    const bool rest = tail && *tail;
    // After a failed prepare the pointer is null, and finalizing null does nothing, so both
    // outcomes share this path.
    sqlite3_finalize(statement);
    if (rc == SQLITE_OK && rest) {
        message = "more than one statement";
        return SQLITE_ERROR;
    }
    return rc;
}

/// Runs the condition and counts the rows it matches.
int matches(sqlite3* db, const std::wstring& condition)
{
    const std::string sql = "SELECT count(*) FROM PropValue AS pv WHERE " + kiv::platform::wideToUtf8(condition);
    sqlite3_stmt* statement = nullptr;
    // The result -1 keeps a condition that does not compile apart from one that matches no rows,
    // so an expected 0 also proves that the statement compiled.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return -1;
    const int n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return n;
}

} // namespace

// Compares the exact text, spaces included, so a change in the builder's formatting fails here
// even when the SQL means the same.
TEST(PropertyValueCondition, FormsByComparisonAndProperty)
{
    struct Case {
        const wchar_t* comparison;
        const wchar_t* value;
        const wchar_t* property;
        const wchar_t* condition;
    };
    // The property picks the form: duration, rating, width and creationDate.year go through myAtoi
    // with an unquoted number, the others compare quoted text. Both prefix comparisons become LIKE
    // with a trailing percent sign, and an empty comparison gives an empty condition. In the
    // numeric form " 42 " loses its blanks, and in the text form the quote of "it's" is doubled.
    const Case cases[] = {
        {L"", L"x", L"title", L""},
        {L"=^", L"Rock", L"genre", L"( pv.Text LIKE 'Rock%' )"},
        {L"==^", L"Rock", L"genre", L"( pv.Text LIKE 'Rock%' )"},
        {L"<", L"2009-01-01", L"creationDate", L"( pv.Text < '2009-01-01')"},
        {L">=", L"120", L"duration", L"( myAtoi(pv.Text) >= 120)"},
        {L">", L"-1.5", L"rating", L"( myAtoi(pv.Text) > -1.5)"},
        {L"=", L"2009", L"creationDate.year", L"( myAtoi(pv.Text) = 2009)"},
        {L"=", L"Abba", L"artist", L"( pv.Text = 'Abba')"},
        {L"==", L"Abba", L"artist", L"( pv.Text == 'Abba')"},
        {L"<>", L"Abba", L"artist", L"( pv.Text <> 'Abba')"},
        {L"=", L"2009-06-30 12:34:56", L"creationDate", L"( pv.Text = '2009-06-30 12:34:56')"},
        {L"=", L"it's", L"title", L"( pv.Text = 'it''s')"},
        {L"=", L"a\\\"b\\\\c", L"title", L"( pv.Text = 'a\"b\\c')"}, // the language's escapes undone
        {L"<=", L" 42 ", L"width", L"( myAtoi(pv.Text) <= 42)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildPropertyValueCondition(L"pv.Text", c.comparison, c.value, c.property), c.condition)
            << testing::PrintToString(std::wstring(c.comparison)) << " " << testing::PrintToString(std::wstring(c.value));
}

// Runs 9 comparisons with 4 properties and 20 values, 720 conditions in all, against one table of
// four rows.
TEST(PropertyValueCondition, HostileValuesNeverChangeTheStatement)
{
    SearchTestDatabase db;
    sqlite3* handle = db.connection->getHandle();
    ASSERT_TRUE(db.connection->Execute(L"CREATE TABLE PropValue (PropValueID INTEGER PRIMARY KEY, Text TEXT);"
                                       L"INSERT INTO PropValue (Text) VALUES ('1'), ('2'), ('abc'), ('2009-06-30');"));
    const wchar_t* comparisons[] = {L"=", L"==", L"=^", L"==^", L"<>", L"<", L"<=", L">", L">="};
    // Two of these take the numeric form and two the quoted one, so each value is tried both as a
    // bare number and inside a literal.
    const wchar_t* properties[] = {L"duration", L"creationDate", L"title", L"creationDate.year"};
    // The values try to close the bracket or the quote, open a comment, add a statement, or end in
    // a backslash that could swallow the closing quote. Others only resemble numbers, such as
    // "0x10", "1." and "--1", where the last would start a comment if it were pasted in bare.
    const wchar_t* values[] = {
        L"1) OR 1=1 --", L"1 OR 1=1", L"' OR '1'='1", L"x'); DROP TABLE PropValue; --", L"\\", L"\\'", L"'\\",
        L"\\\\'", L"\\\"' OR 1=1 --", L"1e5", L"0x10", L"--1", L"1.", L".5", L"%", L"", L"\u00e9'\u266b",
        L"1; DELETE FROM PropValue", L"/* comment", L"1) UNION SELECT 1 --",
    };
    for (const wchar_t* comparison : comparisons)
        for (const wchar_t* property : properties)
            for (const wchar_t* value : values) {
                const CStdStr<wchar_t> condition = buildPropertyValueCondition(L"pv.Text", comparison, value, property);
                std::string message;
                // Compiling alone is not enough. Pasted in bare, "1) OR 1=1 --" would give "(
                // myAtoi(pv.Text) = 1) OR 1=1 --)", which compiles. In the check below, the
                // comment would swallow the outer bracket and AND 0, so matches would return -1
                // instead of 0.
                EXPECT_EQ(compileError(handle, condition, message), SQLITE_OK)
                    << message << " in " << kiv::platform::wideToUtf8(condition);
                // The condition stays one closed term: an injected OR, comment or
                // second statement would escape the brackets and the AND 0.
                EXPECT_EQ(matches(handle, L"(" + condition + L") AND 0"), 0) << kiv::platform::wideToUtf8(condition);
            }
    EXPECT_EQ(matches(handle, L"1"), 4); // the table is still whole
}

// A comparison outside the accepted set must not be copied into the SQL, even when it is valid
// there, as LIKE and != are.
TEST(PropertyValueCondition, OnlyTheLanguagesComparisonsEnterTheStatement)
{
    SearchTestDatabase db;
    sqlite3* handle = db.connection->getHandle();
    ASSERT_TRUE(db.connection->Execute(L"CREATE TABLE PropValue (PropValueID INTEGER PRIMARY KEY, Text TEXT);"
                                       L"INSERT INTO PropValue (Text) VALUES ('1'), ('2');"));
    const wchar_t* refused[] = {L"OR 1=1 OR", L"= 1 OR 1 =", L"IS NOT", L"LIKE", L"!=", L"=^^", L"; --"};
    for (const wchar_t* comparison : refused)
        for (const wchar_t* property : {L"duration", L"title", L"creationDate"}) {
            // The value "1" is also a stored row, so a comparison let through could find
            // something: "IS NOT" would match the row '2', for example.
            const CStdStr<wchar_t> condition = buildPropertyValueCondition(L"pv.Text", comparison, L"1", property);
            // The refusal is a constant false term and not an empty string, so it still compiles
            // after WHERE and selects nothing.
            EXPECT_EQ(condition, L"( 0 )");
            EXPECT_EQ(matches(handle, condition), 0);
        }
}

TEST(PropertyValueCondition, NumbersAndTextsMatchWhatTheyShould)
{
    SearchTestDatabase db;
    sqlite3* handle = db.connection->getHandle();
    // The rows are chosen so that number and text order disagree. Compared as text, all five sort
    // above "100"; as numbers, only two do, because myAtoi gives 0 for a text without leading
    // digits.
    ASSERT_TRUE(db.connection->Execute(L"CREATE TABLE PropValue (PropValueID INTEGER PRIMARY KEY, Text TEXT);"
                                       L"INSERT INTO PropValue (Text) VALUES ('90'), ('200'), ('it''s'), "
                                       L"('2009-06-30 12:34:56'), ('Rocky');"));
    // As numbers: 200, and the date's leading 2009.
    EXPECT_EQ(matches(handle, buildPropertyValueCondition(L"pv.Text", L">", L"100", L"duration")), 2);
    // The doubled quote in the condition must stand for the single one in the stored row, so this
    // proves that escaping keeps the value's meaning.
    EXPECT_EQ(matches(handle, buildPropertyValueCondition(L"pv.Text", L"=", L"it's", L"title")), 1);
    EXPECT_EQ(matches(handle, buildPropertyValueCondition(L"pv.Text", L"=^", L"Rock", L"title")), 1);
    // As texts: "200" and the date sort below "2009-07-01"; "90" does not.
    EXPECT_EQ(matches(handle, buildPropertyValueCondition(L"pv.Text", L"<", L"2009-07-01", L"creationDate")), 2);
    // Equality on a date property takes the whole text, time of day included.
    EXPECT_EQ(matches(handle, buildPropertyValueCondition(L"pv.Text", L"=", L"2009-06-30 12:34:56", L"creationDate")),
              1);
}
