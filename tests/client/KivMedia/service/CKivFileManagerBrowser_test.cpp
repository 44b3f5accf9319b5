// The disk folder browser and disk-file descriptions on real folders: the
// switch, fields, window, sort, single files, server paths, and the "F*" ids
// through the satellite's GetMediumInfoFromId.
#include "FileManagerTestSupport.h"

#include "kiv/foundation/CRegistry.h"

#include <cstdlib>

namespace {

class BrowserTest : public FileManagerTest {
protected:
    void SetUp() override
    {
        FileManagerTest::SetUp();
        // The extension table is static and outlives a test. Emptied here, it is filled by the
        // first listing of each test, which the tests of media and mime types rely on.
        CFileTools::mediaTypes.clear();
        tree = root.path() + "/browse";
        ::mkdir(tree.c_str(), 0755);
    }
    void TearDown() override
    {
        // Emptied again, so that later tests in the same process do not start with entries left by
        // this one.
        CFileTools::mediaTypes.clear();
        FileManagerTest::TearDown();
    }
    // The -1 values mark what was not answered, so an untouched page differs from an empty
    // listing, which reports 0.
    struct Page {
        int result{-1};
        std::vector<std::wstring> fields;
        std::vector<std::vector<std::wstring>> rows;
        LONG folders{-1}, files{-1};
    };
    // Asks the file manager directly and unpacks its answer. A negative first leaves both window
    // elements out of the request, and a negative count leaves out just the last one, so the
    // shorter forms are tested as well.
    Page browse(const std::wstring& path, int flags, const std::wstring& filter, const std::wstring& fields,
                const std::wstring& sort, int first = -1, int count = -1)
    {
        HeldVariant in, out;
        if (first < 0) params(in.v, {login, path, flags, filter, fields, sort});
        else if (count < 0) params(in.v, {login, path, flags, filter, fields, sort, first});
        else params(in.v, {login, path, flags, filter, fields, sort, first, count});
        Page page;
        page.result = files->GetDiskFolderContent(in.v, &out.v);
        // On a refusal there is nothing to unpack; the page goes back with its code and the -1
        // counts.
        if (page.result != 0 || out.v.vt == VT_EMPTY) return page;
        HeldVariant names, rows;
        // The answer has four elements: the field names, the rows, the number of folders and the
        // number of files. Each row is an array with its values in the order of the field names.
        VUtil::GetElement_VARIANT(out.v, 0, names.v);
        VUtil::GetElement_VARIANT(out.v, 1, rows.v);
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(names.v); ++i)
            page.fields.push_back(VUtil::GetElementWString(names.v, i));
        for (LONG r = 0; r < VUtil::GetArrayLengthEmpty(rows.v); ++r) {
            HeldVariant row;
            VUtil::GetElement_VARIANT(rows.v, r, row.v);
            std::vector<std::wstring> texts;
            for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(row.v); ++i)
                texts.push_back(VUtil::GetElementWString(row.v, i));
            page.rows.push_back(texts);
        }
        page.folders = VUtil::GetElement_long(out.v, 2);
        page.files = VUtil::GetElement_long(out.v, 3);
        return page;
    }
    std::string tree;
};

TEST_F(BrowserTest, TheWindowCoversItsItemsAndTheCountsCoverAll)
{
    // Makes f00.mp3 to f19.mp3 with 1 to 20 bytes, which with the five folders d0 to d4 gives 25
    // items.
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.mp3", i);
        put(tree + "/" + name, std::string(static_cast<std::size_t>(i + 1), 'x'));
    }
    for (int i = 0; i < 5; ++i) ::mkdir((tree + "/d" + std::to_string(i)).c_str(), 0755);
    // Folders sort before files, so they take positions 0 to 4 and position 10 is f05.mp3. A count
    // of 0 means up to the end: from 10 that is 25 - 10 = 15 rows. From 24 one row is left
    // although 5 are wanted, and from 25 on there is none.
    const struct {
        int first, count;
        std::size_t rows;
        const wchar_t* firstTitle;
    } cases[] = {{10, 10, 10, L"f05.mp3"}, {10, 0, 15, L"f05.mp3"}, {0, 0, 25, L"d0"},
                 {-1, -1, 25, L"d0"},      {24, 5, 1, L"f19.mp3"},  {25, 5, 0, nullptr}, {400, 0, 0, nullptr}};
    for (const auto& c : cases) {
        const Page page = browse(w(tree), 3, L"", L"title,type", L"title", c.first, c.count);
        ASSERT_EQ(page.result, 0) << c.first;
        EXPECT_EQ(page.rows.size(), c.rows) << c.first << "/" << c.count;
        // The counts do not follow the window: they stay 5 and 20 even when it lies past the end
        // and returns no rows.
        EXPECT_EQ(page.folders, 5);
        EXPECT_EQ(page.files, 20);
        // The row count is checked with EXPECT, which does not stop the test, so the index needs
        // its own guard.
        if (c.firstTitle && !page.rows.empty()) {
            EXPECT_EQ(page.rows[0][0], c.firstTitle) << c.first;
        }
    }
    // The counts agree with find.
    const auto find = [&](const char* type) {
        // -mindepth 1 leaves out the folder itself and -maxdepth 1 keeps to its direct entries, as
        // the listing does.
        const std::string command = "find '" + tree + "' -mindepth 1 -maxdepth 1 -type " + type + " | wc -l";
        FILE* pipe = ::popen(command.c_str(), "r");
        int n = -1;
        if (pipe && std::fscanf(pipe, "%d", &n) != 1) n = -1;
        if (pipe) ::pclose(pipe);
        return n;
    };
    const Page all = browse(w(tree), 3, L"", L"title", L"");
    EXPECT_EQ(all.folders, find("d"));
    EXPECT_EQ(all.files, find("f"));
}

TEST_F(BrowserTest, FieldsSortsFiltersAndSingleFiles)
{
    // The sizes are 1, 5 and 3 bytes, so sorting by size downwards gives big.jpg, mid.txt,
    // small.mp3, an order that sorting by name would not give.
    put(tree + "/small.mp3", "1");
    put(tree + "/big.jpg", "12345");
    put(tree + "/mid.txt", "123");
    ::mkdir((tree + "/Folder").c_str(), 0755);
    // Fields are taken as written: " path" (with its blank) is no property.
    Page page = browse(w(tree), 3, L"", L"title, path,path,mediaType", L"size:desc");
    ASSERT_EQ(page.result, 0);
    EXPECT_EQ(page.fields, (std::vector<std::wstring>{L"title", L" path", L"path", L"mediaType"}));
    ASSERT_EQ(page.rows.size(), 4u);
    // The folder leads even though the rows are sorted by size.
    EXPECT_EQ(page.rows[0][0], L"Folder");
    EXPECT_EQ(page.rows[1][0], L"big.jpg");
    EXPECT_EQ(page.rows[3][0], L"small.mp3");
    // The unknown field keeps its column with an empty text, so the columns after it do not shift.
    EXPECT_EQ(page.rows[1][1], L"");
    EXPECT_EQ(page.rows[1][2], w(tree + "/big.jpg"));
    // The first listing filled the extension tables from the login's lists.
    EXPECT_EQ(page.rows[1][3], L"photo.file");
    EXPECT_EQ(page.rows[3][3], L"audio.file");

    // Flag 2 asks for files alone, where 3 also brings the folders. The filter names extensions
    // without a dot and drops mid.txt, and the folder count is 0 although the folder exists.
    page = browse(w(tree), 2, L"mp3,jpg", L"title", L"title");
    EXPECT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.folders, 0);

    // A file's path lists that one file; a missing path lists nothing.
    page = browse(w(tree + "/mid.txt"), 3, L"", L"title,type", L"title");
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0], (std::vector<std::wstring>{L"mid.txt", L"file"}));
    EXPECT_EQ(page.folders, 0);
    EXPECT_EQ(page.files, 1);
    page = browse(w(tree + "/none"), 3, L"", L"title", L"");
    // A missing path is an empty success, unlike the server paths below, which are refused with
    // 404.
    EXPECT_EQ(page.result, 0);
    EXPECT_TRUE(page.rows.empty());
    EXPECT_EQ(page.files, 0);

    // Backslashes are separators; a server path is refused.
    page = browse(w(tree) + L"\\mid.txt", 3, L"", L"title", L"");
    EXPECT_EQ(page.files, 1);
    // After C++ escaping this is two backslashes, the server, one backslash and the share; the
    // form with slashes must be refused in the same way.
    EXPECT_EQ(browse(L"\\\\server\\share", 3, L"", L"title", L"").result, 404);
    EXPECT_EQ(browse(L"//server/share", 3, L"", L"title", L"").result, 404);
}

TEST_F(BrowserTest, TheSwitchTurnsBrowsingAndDiskFileIdsOff)
{
    // The name has an inner dot and a plus sign, so the id must bring both back unchanged, and
    // just the last extension may be cut from the name.
    put(tree + "/a.b+c.mp3", "x");
    const std::wstring id = CFileTools::pathToMediumId(CStdStr<wchar_t>(w(tree + "/a.b+c.mp3")));
    // Before any listing the extension table is empty.
    HeldVariant out;
    ASSERT_EQ(files->buildFileInfoPairs(id, &out.v), 0);
    std::wstring value;
    EXPECT_TRUE(VUtil::FindPair_string(out.v, L"mimeType", value));
    EXPECT_EQ(value, L"application/x-download");
    // Called for its side effect: listing fills the extension table, after which the same file is
    // described as audio instead of a plain download.
    browse(w(tree), 3, L"", L"title", L"");
    // The satellite's medium look-up answers disk-file ids with their description.
    HeldVariant in;
    params(in.v, {login, id});
    ASSERT_EQ(ctl->call(L"GetMediumInfoFromId", in.v, &out.v), 0);
    EXPECT_TRUE(VUtil::FindPair_string(out.v, L"Path", value));
    EXPECT_EQ(value, w(tree + "/a.b+c.mp3"));
    EXPECT_TRUE(VUtil::FindPair_string(out.v, L"Name", value));
    EXPECT_EQ(value, L"a.b+c");
    FileDescription description;
    // The same description as a struct, without the detour through name and value pairs.
    ASSERT_EQ(files->describeFileId(id, description), 0);
    EXPECT_EQ(description.path, w(tree + "/a.b+c.mp3"));
    EXPECT_EQ(description.name, L"a.b+c");
    EXPECT_EQ(description.mediaType, L"audio.file");
    EXPECT_EQ(description.mimeType, L"audio/x-unknown");
    // Folders, missing files and malformed ids describe nothing.
    for (const std::wstring& bad : {std::wstring(CFileTools::pathToMediumId(CStdStr<wchar_t>(w(tree)))),
                                    std::wstring(L"F*|nothing|here>mp3"), std::wstring(L"F*|tmp|>>|>>|etc|passwd"),
                                    std::wstring(L"Kabc"), std::wstring(L"F")})
        EXPECT_EQ(files->describeFileId(bad, description), 404) << kiv::platform::wideToUtf8(bad);

    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"app.fileBrowser.enabled",
                                                    L"false"));
    // The setting is read on each call, so the change takes effect at once. Listing answers 403,
    // while a disk-file id answers 404 as if the file did not exist.
    EXPECT_EQ(browse(w(tree), 3, L"", L"title", L"").result, 403);
    EXPECT_EQ(files->describeFileId(id, description), 404);
    EXPECT_EQ(files->buildFileInfoPairs(id, &out.v), 404);
    // The variant still held the pairs of the earlier look-up, so this shows that a refused call
    // clears it.
    EXPECT_EQ(out.v.vt, VT_EMPTY);
    // Of the values tried, "false" switches browsing off; "no" leaves it on.
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"app.fileBrowser.enabled",
                                                    L"no"));
    EXPECT_EQ(browse(w(tree), 3, L"", L"title", L"").result, 0);
}

TEST_F(BrowserTest, WrongTypesAndMissingElementsAnswerOne)
{
    HeldVariant in, out;
    // Each request breaks one thing: the flags sent as text, the path sent as a number, the sort
    // element left out. The window is treated more mildly: the text "x" reads as 0, so the listing
    // starts at the first item.
    params(in.v, {login, w(tree), L"3", L"", L"title", L""});
    EXPECT_EQ(ctl->call(L"GetDiskFolderContent", in.v, &out.v), 1);
    params(in.v, {login, 5, 3, L"", L"title", L""});
    EXPECT_EQ(ctl->call(L"GetDiskFolderContent", in.v, &out.v), 1);
    params(in.v, {login, w(tree), 3, L"", L"title"});
    EXPECT_EQ(ctl->call(L"GetDiskFolderContent", in.v, &out.v), 1);
    params(in.v, {login, w(tree), 3, L"", L"title", L"", L"x"});
    EXPECT_EQ(ctl->call(L"GetDiskFolderContent", in.v, &out.v), 0) << "an unreadable window counts as 0";
}

TEST(SplitText, PiecesBetweenSeparators)
{
    // Each separator ends a piece, so n separators give n + 1 pieces and empty ones are kept: "a,"
    // gives "a" and "". The empty text is the exception and gives no piece at all.
    const struct {
        const wchar_t* text;
        std::vector<std::wstring> pieces;
    } cases[] = {{L"a,b", {L"a", L"b"}}, {L"a,,b", {L"a", L"", L"b"}}, {L"a,", {L"a", L""}}, {L"", {}},
                 {L",", {L"", L""}},     {L"one", {L"one"}}};
    for (const auto& c : cases) {
        std::vector<std::wstring> pieces;
        // The return value is the number of pieces, checked apart from the list itself.
        EXPECT_EQ(CKivFileManager::splitText(c.text, L",", pieces), static_cast<int>(c.pieces.size()));
        EXPECT_EQ(pieces, c.pieces) << kiv::platform::wideToUtf8(c.text);
    }
}

} // namespace
