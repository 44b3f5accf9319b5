// Blob parameters and columns of prepared statements: the bytes go in and
// come back whole (embedded zeros included), copied on both sides.
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "StoreTestSupport.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each test gets a fresh connection with a table b, writes blobs through BindBlob and reads them
// back through ColumnBlob. ColumnBlob returns a buffer that the caller must release with
// std::free, or a null pointer and size 0 when there are no bytes. Because statements come from
// the connection's cache, each is reset after use so that the next user of the same text can bind
// again.
class DBStatementBlobTest : public StoreTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, c.OpenDatabase(widePath("b.db")));
        ASSERT_TRUE(c.Execute(L"CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB);"));
    }

    /// Inserts bytes through BindBlob and reads them back through ColumnBlob.
    std::vector<unsigned char> roundTrip(const void* data, int32_t size, bool& isNull)
    {
        DBStatement insert = c.GetStatement(L"INSERT INTO b(data) VALUES(?)");
        insert.BindBlob(1, data, size);
        insert.Step();
        // A later call gets this same cached statement, and SQLite refuses to bind to one that has
        // been stepped and not reset.
        insert.Reset();
        DBStatement select = c.GetStatement(L"SELECT data FROM b WHERE id=?");
        // id is an INTEGER PRIMARY KEY and therefore the row id itself, so this finds the row just
        // inserted.
        select.BindInt64(1, c.LastInsertRowId());
        EXPECT_TRUE(select.Step());
        int32_t got = -1;
        unsigned char* copy = select.ColumnBlob(0, got);
        select.Reset();
        isNull = copy == nullptr;
        // For a null copy both ends are the same null pointer, which gives an empty vector.
        std::vector<unsigned char> bytes(copy, copy + (copy ? got : 0));
        EXPECT_EQ(copy ? got : 0, static_cast<int32_t>(bytes.size()));
        std::free(copy);
        return bytes;
    }

    DBConnection c;
};

TEST_F(DBStatementBlobTest, BytesComeBackWholeAndTheBoundBufferIsCopied)
{
    // 70000 exceeds 65535, so a size cut to 16 bits would show.
    std::vector<unsigned char> picture(70000);
    // Every seventh byte is zero, the very first included, so a copy that stops at a zero would
    // return nothing. The others wrap at 256: index 8 holds 8 and index 257 holds 1.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<unsigned char>(i % 7 == 0 ? 0 : i);
    std::vector<unsigned char> sent = picture;
    DBStatement insert = c.GetStatement(L"INSERT INTO b(data) VALUES(?)");
    insert.BindBlob(1, sent.data(), static_cast<int32_t>(sent.size()));
    // SQLite must hold its own copy: the caller's buffer may go before the step.
    std::fill(sent.begin(), sent.end(), 0xEE);
    sent.clear();
    sent.shrink_to_fit();
    insert.Step();
    insert.Reset();

    DBStatement select = c.GetStatement(L"SELECT data, length(data), typeof(data) FROM b");
    ASSERT_TRUE(select.Step());
    int32_t size = 0;
    unsigned char* copy = select.ColumnBlob(0, size);
    EXPECT_EQ(L"blob", select.ColumnText(2));
    EXPECT_EQ(70000, select.ColumnInt(1));
    // The comparison comes after the reset, when SQLite's own column memory is no longer valid, so
    // it passes only if ColumnBlob made a copy.
    select.Reset();
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(std::vector<unsigned char>(copy, copy + size), picture);
    std::free(copy);
}

TEST_F(DBStatementBlobTest, EmptyAndNullValuesGiveNoBuffer)
{
    // sqlite3_bind_blob stores SQL NULL for a null pointer, so BindBlob has to treat that case
    // separately for the row to count as a blob below. Reading cannot show the difference, since
    // both give a null buffer.
    struct Case {
        const char* what;
        const void* data;
        int32_t size;
    } const cases[] = {
        {"null pointer", nullptr, 0},
        {"zero length", "x", 0},
    };
    for (const Case& k : cases) {
        bool isNull = false;
        EXPECT_TRUE(roundTrip(k.data, k.size, isNull).empty()) << k.what;
        EXPECT_TRUE(isNull) << k.what;
    }
    ASSERT_TRUE(c.Execute(L"INSERT INTO b(data) VALUES(NULL);"));
    DBStatement select = c.GetStatement(L"SELECT data FROM b WHERE data IS NULL");
    ASSERT_TRUE(select.Step());
    // Starting from 5 shows that ColumnBlob writes the size even when it returns no buffer.
    int32_t size = 5;
    EXPECT_EQ(nullptr, select.ColumnBlob(0, size));
    EXPECT_EQ(0, size);
    select.Reset();
    // An empty picture is still a blob, not SQL NULL.
    DBStatement kinds = c.GetStatement(L"SELECT count(*) FROM b WHERE typeof(data)='blob'");
    ASSERT_TRUE(kinds.Step());
    // The two rows from the cases count; the row inserted as NULL has typeof 'null' and does not.
    EXPECT_EQ(2, kinds.ColumnInt(0));
    kinds.Reset();
}

TEST_F(DBStatementBlobTest, ABindOutOfRangeThrowsWithItsLine)
{
    DBStatement insert = c.GetStatement(L"INSERT INTO b(data) VALUES(?)");
    std::wstring message;
    try {
        // Parameters count from 1 and the statement has one, so index 2 is out of range, which
        // SQLite reports as code 25. Columns, in contrast, count from 0.
        insert.BindBlob(2, "abc", 3);
    } catch (const SQLException& e) {
        message = e.getMessage();
    }
    EXPECT_EQ(L"line 117: error 25\n", message);
    // A null handle reads as no column.
    DBStatement none;
    int32_t size = 9;
    EXPECT_EQ(nullptr, none.ColumnBlob(0, size));
    EXPECT_EQ(0, size);
}

} // namespace
