// Listing properties and sort orders of the file tools on a real folder: the
// property texts, medium identifiers of hostile names, folder rules for links,
// the sort texts and their fallbacks, and sorts that survive files vanishing
// meanwhile (this program runs under AddressSanitizer).

#include "kiv/foundation/CFileTools.h"

#include "FileToolsTestSupport.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using filetools_test::B;
using filetools_test::W;
using filetools_test::writeRaw;

namespace {

constexpr int64_t kJuly2009 = 1247661296; // 2009-07-15 12:34:56 UTC

void setTimes(const std::string& path, int64_t when)
{
    const timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

class Listing : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
        m_hadTz = std::getenv("TZ") != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
        dir = root.path() + "/m";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        CFileTools::mediaTypes.clear();
    }
    std::string file(const std::string& name, const std::string& bytes = "")
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(writeRaw(path, bytes)) << path;
        return path;
    }
    std::string folder(const std::string& name)
    {
        const std::string path = dir + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
        return path;
    }

    TempRoot root;
    std::string dir;

private:
    std::string m_oldTz;
    bool m_hadTz{false};
};

std::vector<std::wstring> titles(std::vector<CFileTools*>& list)
{
    std::vector<std::wstring> out;
    for (CFileTools* item : list)
        out.push_back(item->getName());
    return out;
}

} // namespace

TEST_F(Listing, TextPropertiesComeFromThePathAndTheName)
{
    struct Case {
        std::wstring path, property, text;
    };
    const Case cases[] = {
        {L"dir/file.txt", L"path", L"/dir/file.txt"},
        {L"/m/file.txt", L"path", L"/m/file.txt"}, // a slash already in front
        {L"", L"path", L"/"},
        {L"/m/My Music/", L"title", L""},
        {L"relative", L"title", L"relative"},
        {L"/top", L"title", L"/top"}, // the only slash is the first character
        {L"/m/song.mp3", L"path.filename", L"song.mp3"},
        {L"/m/a.b/file", L"path.extension", L""}, // a dot of a folder is no extension
        {L"/m/file.tar.GZ", L"path.extension", L"GZ"},
        {L"/m/.hidden", L"path.extension", L"hidden"},
        {L"/m/sub/file.txt", L"path.directory", L"/m/sub"},
        {L"/file.txt", L"path.directory", L"/"},
        {L"/m/sub/", L"path.directory", L"/m"},
        {L"/", L"path.directory", L""},
        {L"plain", L"path.directory", L""},
        {L"/m/a.b/file", L"mediaType", L"file"},
        {L"/m/x.MP3", L"mediaType", L"audio.file"},
        {L"/m/x.ogg", L"mediaType", L"file"}, // in the table with an empty name
        {L"/m/x.avi", L"mediaType", L"file"}, // not in the table
        {L"/m/x.mp3", L"title2", L""},
        {L"/m/x.mp3", L"Title", L""},
        {L"/m/x.mp3", L"kivMediumId", L"F*|m|x>mp3"},
    };
    CFileTools::mediaTypes = {{L".mp3", L"audio"}, {L".ogg", L""}};
    for (const Case& c : cases) {
        CFileTools item{CStdStr<wchar_t>(c.path)};
        EXPECT_EQ(item.getPropertyText(c.property), c.text) << testing::PrintToString(c.path) << " "
                                                            << testing::PrintToString(c.property);
    }
    EXPECT_EQ(CFileTools::mediaTypes.size(), 2u) << "a look-up adds nothing";
    CFileTools named(L"/m/x.mp3", L"Shown");
    EXPECT_EQ(named.getPropertyText(L"title"), L"Shown");
    EXPECT_EQ(named.getPropertyText(L"path.filename"), L"Shown");
}

TEST_F(Listing, TypeFollowsShellItemsFoldersAndLinkTargets)
{
    const std::string sub = folder("sub");
    const std::string plain = file("plain.txt", "abc");
    ASSERT_EQ(::symlink(plain.c_str(), (dir + "/tofile.lnk").c_str()), 0);
    ASSERT_EQ(::symlink(sub.c_str(), (dir + "/tofolder.lnk").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/dangling.lnk").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);
    struct Case {
        std::string path;
        bool folderFlag;
        const wchar_t* type;
    };
    const Case cases[] = {
        {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", false, L"folder"},
        {sub, false, L"folder"},
        {"/", false, L"folder"},
        {plain, false, L"file"},
        {plain, true, L"folder"},
        {dir + "/tofile.lnk", true, L"file"}, // a link's target decides, not the flag
        {dir + "/tofolder.lnk", false, L"folder"},
        {dir + "/dangling.lnk", true, L"file"},
        {dir + "/dangling", false, L"file"},
        {dir + "/missing", false, L"file"},
    };
    for (const Case& c : cases) {
        CFileTools item(W(c.path));
        item.setFolder(c.folderFlag);
        EXPECT_EQ(item.getPropertyText(L"type"), c.type) << c.path << " flag " << c.folderFlag;
    }
}

TEST_F(Listing, SizeAndDatesAreFormattedAndEmptyWithoutDetails)
{
    const std::string path = file("song.mp3", "12345");
    setTimes(path, kJuly2009);
    CFileTools item(W(path));
    EXPECT_EQ(item.getPropertyText(L"size"), L"5");
    EXPECT_EQ(item.getPropertyText(L"dateModified"), L"2009-07-15 12:34:56");
    EXPECT_EQ(item.getPropertyText(L"lastModified"), L"2009-07-15 12:34:56");
    EXPECT_EQ(item.getPropertyText(L"lastAccessTime"), L"2009-07-15 12:34:56");
    // The birth time is now: the file was just made.
    std::tm tm{};
    const std::time_t now = std::time(nullptr);
    gmtime_r(&now, &tm);
    wchar_t year[8], month[8];
    std::swprintf(year, 8, L"%04d", tm.tm_year + 1900);
    std::swprintf(month, 8, L"%04d", tm.tm_mon + 1);
    EXPECT_EQ(item.getPropertyText(L"creationDate.year"), year);
    EXPECT_EQ(item.getPropertyText(L"creationDate.month"), month);
    EXPECT_EQ(item.getPropertyText(L"creationDate").size(), 19u);

    CFileTools folderItem(W(folder("sub")));
    EXPECT_EQ(folderItem.getPropertyText(L"size"), L"0");

    CFileTools hidden(W(path));
    hidden.setNoDetails(true);
    for (const wchar_t* property : {L"size", L"dateModified", L"lastModified", L"lastAccessTime", L"creationDate",
                                    L"creationDate.year", L"creationDate.month"})
        EXPECT_EQ(hidden.getPropertyText(property), L"") << testing::PrintToString(std::wstring(property));
    EXPECT_EQ(hidden.getPropertyText(L"title"), L"song.mp3") << "the other properties ignore the flag";
}

TEST_F(Listing, HostileNamesGetDistinctIdentifiersThatRoundTrip)
{
    const std::string names[] = {"a|b", "a*b", "a<b", "a>b", "a%b", "a b", "a+b", "a.b", "a%7Cb", "\xff\xfe x",
                                 "caf\xc3\xa9 .mp3"};
    std::set<std::wstring> ids;
    for (const std::string& name : names) {
        const std::string path = file(name);
        CFileTools item(W(path));
        const CStdStr<wchar_t> id = item.getPropertyText(L"mediumId");
        EXPECT_EQ(id.substr(0, 2), L"F*");
        EXPECT_EQ(id.find_first_of(L"/ .+", 2), std::wstring::npos) << name;
        EXPECT_TRUE(ids.insert(id).second) << name;
        CStdStr<wchar_t> back;
        ASSERT_TRUE(CFileTools::mediumIdToPath(id, back)) << name;
        EXPECT_EQ(B(back), path);
        EXPECT_EQ(item.getMediumId(), id);
    }
    EXPECT_EQ(CFileTools::pathToMediumId(L"/My Music/a.b+c.mp3"), L"F*|My*Music|a>b<c>mp3");
    for (const wchar_t* refused : {L"X*|etc|passwd", L"F*|m|..|etc", L"F*|m|a%00", L""}) {
        CStdStr<wchar_t> path(L"kept");
        EXPECT_FALSE(CFileTools::mediumIdToPath(refused, path)) << testing::PrintToString(std::wstring(refused));
        EXPECT_EQ(path, L"kept");
    }
}

TEST_F(Listing, SortTextsPickTheOrderAndUnknownOnesFallBackToNames)
{
    folder("Folder");
    const std::string big = file("b.txt", std::string(300, 'x'));
    const std::string small = file("C.mp3", "x");
    const std::string medium = file("a.wav", std::string(20, 'x'));
    setTimes(big, 1000);
    setTimes(small, 3000);
    setTimes(medium, 2000);
    std::vector<std::unique_ptr<CFileTools>> owned;
    for (const char* name : {"b.txt", "Folder", "C.mp3", "a.wav"})
        owned.emplace_back(new CFileTools(W(dir + "/" + name)));
    struct Case {
        const wchar_t* text;
        bool known;
        std::vector<std::wstring> order;
    };
    const Case cases[] = {
        {L"title:asc", true, {L"Folder", L"a.wav", L"b.txt", L"C.mp3"}},
        {L"path:desc", true, {L"Folder", L"C.mp3", L"b.txt", L"a.wav"}},
        {L"path.extension:asc", true, {L"Folder", L"C.mp3", L"b.txt", L"a.wav"}},
        {L"path.extension:desc", true, {L"Folder", L"a.wav", L"b.txt", L"C.mp3"}},
        {L"size:desc,title:asc", true, {L"Folder", L"b.txt", L"a.wav", L"C.mp3"}},
        {L"size:asc", true, {L"Folder", L"C.mp3", L"a.wav", L"b.txt"}},
        {L"lastModified:asc", true, {L"Folder", L"b.txt", L"a.wav", L"C.mp3"}},
        {L"lastModified:desc", true, {L"Folder", L"C.mp3", L"a.wav", L"b.txt"}},
        {L"lastAccessTime:asc", true, {L"Folder", L"b.txt", L"a.wav", L"C.mp3"}},
        {L"size:DESC", false, {L"Folder", L"a.wav", L"b.txt", L"C.mp3"}},
        {L",size:asc", false, {L"Folder", L"a.wav", L"b.txt", L"C.mp3"}},
        {L"", false, {L"Folder", L"a.wav", L"b.txt", L"C.mp3"}},
    };
    for (const Case& c : cases) {
        std::vector<CFileTools*> list;
        for (auto& item : owned)
            list.push_back(item.get());
        EXPECT_EQ(CFileTools::SortFiles(list, c.text), c.known) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(titles(list), c.order) << testing::PrintToString(std::wstring(c.text));
    }
    // Equal keys keep their order: the sort is stable.
    std::vector<std::unique_ptr<CFileTools>> same;
    std::vector<CFileTools*> list;
    for (const char* name : {"z1", "y2", "x3"}) {
        same.emplace_back(new CFileTools(W(file(name, "same"))));
        list.push_back(same.back().get());
    }
    EXPECT_TRUE(CFileTools::SortFiles(list, L"size:desc"));
    EXPECT_EQ(titles(list), (std::vector<std::wstring>{L"z1", L"y2", L"x3"}));
}

TEST_F(Listing, EveryPredicatePutsFoldersFirstThenComparesItsKey)
{
    CFileTools sub(W(folder("sub")));
    const std::string early = file("A.bin", "1"), late = file("b.txt", "1234");
    setTimes(early, 1000);
    setTimes(late, 2000);
    CFileTools a(W(early)), b(W(late));
    using Predicate = bool (*)(CFileTools*, CFileTools*);
    const std::pair<Predicate, bool> predicates[] = {
        {&CFileTools::lessByName, true},           {&CFileTools::greaterByName, false},
        {&CFileTools::lessByExtension, true},      {&CFileTools::greaterByExtension, false},
        {&CFileTools::lessBySize, true},           {&CFileTools::greaterBySize, false},
        {&CFileTools::lessByLastWriteTime, true},  {&CFileTools::greaterByLastWriteTime, false},
        {&CFileTools::lessByLastAccessTime, true}, {&CFileTools::greaterByLastAccessTime, false},
    };
    for (const auto& p : predicates) {
        EXPECT_TRUE(p.first(&sub, &a));
        EXPECT_FALSE(p.first(&a, &sub));
        EXPECT_EQ(p.first(&a, &b), p.second);
        EXPECT_EQ(p.first(&b, &a), !p.second);
        EXPECT_FALSE(p.first(&a, &a)) << "strict";
    }
    // Birth times cannot be set: equal or ordered by creation, never both ways.
    EXPECT_FALSE(CFileTools::lessByCreationTime(&a, &b) && CFileTools::greaterByCreationTime(&a, &b));
    EXPECT_TRUE(CFileTools::lessByCreationTime(&sub, &a));
    EXPECT_TRUE(CFileTools::greaterByCreationTime(&sub, &a));
}

TEST_F(Listing, FilesVanishingDuringASortCrashNothing)
{
    constexpr int kFiles = 400;
    std::vector<std::unique_ptr<CFileTools>> owned;
    for (int i = 0; i < kFiles; ++i)
        owned.emplace_back(new CFileTools(W(file("f" + std::to_string(i), std::string(i % 17, 'x')))));
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // Removes and remakes the files, as another program might, for a bounded time.
        for (int round = 0; round < 200 && !stop; ++round)
            for (int i = round % 3; i < kFiles; i += 3) {
                const std::string path = dir + "/f" + std::to_string(i);
                if (round % 2 == 0)
                    ::unlink(path.c_str());
                else
                    writeRaw(path, std::string((i + round) % 23, 'y'));
            }
    });
    const char* texts[] = {"creationDate:asc", "lastAccessTime:desc", "size:asc", "lastModified:desc", "title:asc"};
    for (int pass = 0; pass < 20; ++pass) {
        std::vector<CFileTools*> list;
        for (auto& item : owned) {
            item->close(); // the times reopen the files each pass
            list.push_back(item.get());
        }
        const std::string text = texts[pass % 5];
        EXPECT_TRUE(CFileTools::SortFiles(list, W(text)));
        EXPECT_EQ(std::set<CFileTools*>(list.begin(), list.end()).size(), static_cast<size_t>(kFiles));
    }
    stop = true;
    churn.join();
}
