#include "ModelTestSupport.h"

#include "kiv/store/CUser.h"
#include "kiv/store/PasswordStorage.h"

#include "kiv/vek/VUtil.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

const std::wstring kDigest = L"8855ebcddcd6e92910e25e541e21bf847e956cc1"; // SHA-1 of "p@ss wörd"

/// The texts of a VARIANT array of texts or of VARIANTs holding texts.
std::wstring elementText(const VARIANT& array, LONG index)
{
    VARIANT element;
    VariantInit(&element);
    VUtil::GetElement_VARIANT(array, index, element);
    std::wstring text = element.vt == VT_BSTR && element.bstrVal ? element.bstrVal : L"";
    VariantClear(&element);
    return text;
}

/// The pairs of a VARIANT array of two-text arrays.
std::vector<std::pair<std::wstring, std::wstring>> pairsOf(const VARIANT& array)
{
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (array.vt == VT_EMPTY) return pairs;
    for (LONG i = 0; i < VUtil::GetArrayLength(array); ++i) {
        VARIANT pair;
        VariantInit(&pair);
        VUtil::GetElement_VARIANT(array, i, pair);
        pairs.emplace_back(elementText(pair, 0), elementText(pair, 1));
        VariantClear(&pair);
    }
    return pairs;
}

/// A login "bob" with a built file, held open.
class UserTest : public BuiltLibraryTest {
protected:
    UserTest() : BuiltLibraryTest(L"bob") {}
    int32_t createBob(const std::wstring& password, int mode, bool folders = false)
    {
        CUser user(L"bob", password, L"", L"Bob", L"bob@example.org");
        EXPECT_TRUE(holder->connection->BeginTransaction());
        const int32_t code = user.create(*holder, mode, folders);
        if (code >= 0) {
            EXPECT_TRUE(holder->connection->CommitTransaction());
        }
        return code;
    }
    std::string query(const std::string& sql) { return scalar(db, sql); }
};

TEST_F(UserTest, PlainAndDigestAccountsStoreTheSameDigest)
{
    ASSERT_EQ(createBob(L"p@ss w\u00f6rd", CUser::PASSWORD_PLAIN), 0);
    EXPECT_EQ(query("SELECT length(Password) FROM Users"), "89");
    EXPECT_EQ(query("SELECT count(*) FROM Users WHERE Password LIKE '%" + kiv::platform::wideToUtf8(kDigest) + "%'"),
              "0");
    EXPECT_EQ(mode(db), 0600);
    EXPECT_EQ(mode(folderBytes), 0700);
    CUser fresh(L"bob", L"", L"", L"", L"");
    EXPECT_EQ(fresh.getDecryptPassword(), kDigest);
    passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(fresh.getWinLogin(false), L"");
    EXPECT_EQ(fresh.getWinLogin(true), kiv::platform::fileNameToWide(entry->pw_name));
    EXPECT_EQ(query("SELECT Name || ',' || Email FROM Users"), "Bob,bob@example.org");

    // The same account taken over with its digest replaces the row.
    ASSERT_EQ(createBob(kDigest, CUser::PASSWORD_SHA1), 0);
    EXPECT_EQ(query("SELECT count(*) FROM Users"), "1");
    EXPECT_EQ(query("SELECT length(Password) FROM Users"), "89");
    EXPECT_EQ(CUser(L"bob", L"", L"", L"", L"").getDecryptPassword(), kDigest);
}

TEST_F(UserTest, ChangedPasswordIsReadByAFreshRecord)
{
    ASSERT_EQ(createBob(L"old", CUser::PASSWORD_PLAIN), 0);
    CUser user(L"bob", L"", L"", L"", L"");
    EXPECT_EQ(user.changePassword(*holder, L"newpass", CUser::PASSWORD_PLAIN), 0);
    EXPECT_EQ(CUser(L"bob", L"", L"", L"", L"").getDecryptPassword(), L"6c55803d6f1d7a177a0db3eb4b343b0d50f9c111");
    EXPECT_EQ(user.changePassword(*holder, kDigest, CUser::PASSWORD_SHA1), 0);
    EXPECT_EQ(CUser(L"bob", L"", L"", L"", L"").getDecryptPassword(), kDigest);
}

TEST_F(UserTest, EmptyPasswordRollsTheAccountBack)
{
    ASSERT_TRUE(holder->connection->BeginTransaction());
    ASSERT_TRUE(run(L"INSERT INTO ConfigurationRecords(Name, Value) VALUES ('before', 'x')"));
    CUser user(L"bob", L"", L"", L"", L"");
    EXPECT_EQ(user.create(*holder, CUser::PASSWORD_PLAIN, true), E_FAIL);
    EXPECT_FALSE(holder->connection->isInTransaction());
    EXPECT_EQ(query("SELECT count(*) FROM Users"), "0");
    EXPECT_EQ(query("SELECT count(*) FROM ConfigurationRecords WHERE Name='before'"), "0");
    EXPECT_EQ(user.addToDB(*holder, CUser::PASSWORD_PLAIN), E_FAIL);
    EXPECT_EQ(query("SELECT count(*) FROM Users"), "0");
}

TEST_F(UserTest, AccountOnAFileWithoutSchemaFailsWithoutBlocking)
{
    // A new login's file without template is empty; building the schema
    // inside the caller's transaction would wait on that transaction itself.
    MediaAutoReleaseConnection other(manager->getNewDBConnection(L"carol"));
    ASSERT_NE(other.connection, nullptr);
    ASSERT_TRUE(other.connection->BeginTransaction());
    CUser user(L"carol", L"pw", L"", L"", L"");
    EXPECT_EQ(user.addToDB(other, CUser::PASSWORD_PLAIN), E_FAIL);
    EXPECT_TRUE(other.connection->RollbackTransaction());
}

TEST_F(UserTest, Settings)
{
    CUser user(L"bob", L"", L"", L"", L"");
    const std::size_t preset = pairsOf(user.getWildcardedSetting(L"*")).size(); // the schema's own settings
    for (const wchar_t* name : {L"app.audio.enabled", L"app.video.enabled", L"upload.folder.audio",
                                L"upload.folder.photo", L"uploadXfolder", L"upload_folder"})
        ASSERT_EQ(user.setSetting(*holder, name, std::wstring(L"v-") + name), 0);
    EXPECT_EQ(user.getSettingValue(L"app.audio.enabled"), L"v-app.audio.enabled");
    EXPECT_EQ(user.getSettingValue(L"missing"), L"");

    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    EXPECT_EQ(pairsOf(user.getWildcardedSetting(L"upload.folder.*")),
              (Pairs{{L"upload.folder.audio", L"v-upload.folder.audio"},
                     {L"upload.folder.photo", L"v-upload.folder.photo"}}));
    EXPECT_EQ(pairsOf(user.getWildcardedSetting(L"*")).size(), preset + 6);
    // A "*" inside the pattern is dropped, not a wildcard.
    EXPECT_EQ(pairsOf(user.getWildcardedSetting(L"upload.f*older.a")),
              (Pairs{{L"upload.folder.audio", L"v-upload.folder.audio"}}));
    EXPECT_EQ(pairsOf(user.getSettingsArray(L"upload.folder.p*")),
              (Pairs{{L"upload.folder.photo", L"v-upload.folder.photo"}}));
    VARIANT missing = user.getSettingsArray(L"nothing");
    EXPECT_EQ(elementText(missing, 0), L"");
    EXPECT_EQ(elementText(missing, 1), L"nothing");
    VariantClear(&missing);

    // "_" stays a LIKE wildcard; a plain name deletes that row only.
    EXPECT_EQ(user.deleteSetting(*holder, L"upload_folder"), 0);
    EXPECT_EQ(user.getSettingValue(L"upload_folder"), L"");
    EXPECT_EQ(user.getSettingValue(L"uploadXfolder"), L"");
    EXPECT_EQ(user.deleteSetting(*holder, L"app.audio.enabled"), 0);
    EXPECT_EQ(user.getSettingValue(L"app.audio.enabled"), L"");
    EXPECT_EQ(user.getSettingValue(L"app.video.enabled"), L"v-app.video.enabled");
    EXPECT_EQ(user.deleteSetting(*holder, L"app.*"), 0);
    EXPECT_EQ(pairsOf(user.getWildcardedSetting(L"*")).size(), preset + 2);
    EXPECT_EQ(user.deleteSetting(*holder, L"*"), 0);
    VARIANT none = user.getWildcardedSetting(L"*");
    EXPECT_EQ(none.vt, VT_EMPTY);
}

TEST_F(UserTest, WildcardBeyondLatin1)
{
    CUser user(L"bob", L"", L"", L"", L"");
    ASSERT_EQ(user.setSetting(*holder, L"k.\u0101", L"1"), 0);
    ASSERT_EQ(user.setSetting(*holder, L"k.\u0101x", L"2"), 0);
    ASSERT_EQ(user.setSetting(*holder, L"k.\u0102", L"3"), 0);
    ASSERT_EQ(user.setSetting(*holder, L"k.\U0001F600", L"4"), 0);
    EXPECT_EQ(pairsOf(user.getWildcardedSetting(L"k.\u0101*")).size(), 2u);
    EXPECT_EQ(pairsOf(user.getWildcardedSetting(L"k.\U0001F600*")).size(), 1u);
}

TEST_F(UserTest, ExtensionsAndUploadNames)
{
    ASSERT_EQ(createBob(L"pw", CUser::PASSWORD_PLAIN), 0);
    CUser user(L"bob", L"", L"", L"", L"");
    EXPECT_EQ(user.getExtensions(L"audio")[L".mp3"], L"audio");
    EXPECT_EQ(user.getUploadSettingName(L"Song.MP3"), L"audio.file.uploaded");
    EXPECT_EQ(user.getUploadSettingName(L"x.unknownext"), L"");
    // Only the final extension counts.
    EXPECT_NE(user.getUploadSettingName(L"x.mp3.zzz"), L"audio.file.uploaded");
    EXPECT_EQ(user.getUploadSettingName(L"x.mp3.zzz"), L"");
    EXPECT_EQ(user.getUploadSettingName(L"dir.mp3/readme"), L"");

    const long long rows = count(L"SELECT count(*) FROM Extensions");
    EXPECT_EQ(user.addExtension(*holder, L"abc", L"audio/mpeg"), 0);
    EXPECT_EQ(user.addExtension(*holder, L".abc", L"application/vnd.ms-wpl"), 0);
    EXPECT_EQ(user.addExtension(*holder, L"zz1", L"text/plain"), 0);
    EXPECT_EQ(user.addExtension(*holder, L"zz2", L"IMAGE/png"), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM Extensions"), rows + 3);
    EXPECT_EQ(count(L"SELECT count(*) FROM ExtensionTypes NATURAL JOIN Extensions WHERE Extension='.abc'"), 2);
    const auto all = CUser(L"bob", L"", L"", L"", L"").getAllExtensions();
    EXPECT_EQ(all.count(L".abc"), 2u);
    auto types = CUser(L"bob", L"", L"", L"", L"").getExtensions(L"");
    EXPECT_EQ(types[L".zz1"], L"text");
    EXPECT_EQ(types[L".zz2"], L"photo");
    EXPECT_EQ(user.getExtensions(L"playlist")[L".abc"], L"playlist");

    EXPECT_EQ(user.removeExtension(*holder, L"abc", L"audio/mpeg"), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM Extensions WHERE Extension='.abc'"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM ExtensionTypes NATURAL JOIN Extensions WHERE Extension='.abc'"), 1);
    EXPECT_EQ(user.removeExtension(*holder, L"never", L"audio/mpeg"), 0);
}

/// Real folders under the temporary root: Music, Music/Rock, Music/Jazz, Music2, Musicals, a file.
class RootFolderTest : public UserTest {
protected:
    void SetUp() override
    {
        UserTest::SetUp();
        base = root.path() + "/tree";
        for (const char* dir : {"Music/Rock", "Music/Jazz", "Music2", "Musicals", "music", "Photos"})
            std::filesystem::create_directories(base + "/" + dir);
        std::ofstream(base + "/file.txt") << "x";
    }
    std::wstring at(const std::string& relative) const { return kiv::platform::fileNameToWide(base + "/" + relative); }
    int32_t add(const std::string& relative, const wchar_t* type, std::vector<int64_t>* removed = nullptr)
    {
        std::vector<int64_t> ids;
        const int32_t code = user.addRootPath(*holder, at(relative), type, ids);
        if (removed) *removed = ids;
        return code;
    }
    std::string rows()
    {
        DBResultTable table;
        holder->connection->Execute(L"SELECT rp.Text, urp.MediaType FROM RootPath AS rp JOIN RootPathTypes AS urp "
                                    L"USING (RootPathID) ORDER BY rp.Text, urp.MediaType",
                                    table);
        std::string out;
        const std::string prefix = base + "/";
        for (std::size_t i = 0; i < table.getRowCount(); ++i) {
            if (i == 0) table.first();
            else table.next();
            std::string text = kiv::platform::wideToUtf8(table.getString(0));
            if (text.rfind(prefix, 0) == 0) text = text.substr(prefix.size());
            out += text + ":" + kiv::platform::wideToUtf8(table.getString(1)) + ";";
        }
        return out;
    }

    std::string base;
    CUser user{L"bob", L"", L"", L"", L""};
};

TEST_F(RootFolderTest, ParentsChildrenAndSiblings)
{
    EXPECT_EQ(add("Music", L"audio"), 0);
    EXPECT_EQ(add("Music/./", L"audio"), 7);
    EXPECT_EQ(add("music", L"audio.file"), 7); // the row is compared without case
    EXPECT_EQ(add("Music/Rock", L"audio"), 12);
    EXPECT_EQ(add("Music/Jazz/../Rock", L"audio"), 12);
    EXPECT_EQ(add("Musicals", L"audio"), 0);
    EXPECT_EQ(add("Music/Rock", L"photo"), 0);
    EXPECT_EQ(add("Music", L"photo"), 0);
    EXPECT_EQ(rows(), "Music:audio;Music:photo;Musicals:audio;");

    EXPECT_TRUE(user.hasRootPath(*holder, at("Music"), L"audio"));
    EXPECT_TRUE(user.hasRootPath(*holder, at("Music/Jazz"), L"audio"));
    EXPECT_FALSE(user.hasRootPath(*holder, at("Music2"), L"audio"));
    EXPECT_FALSE(user.hasRootPath(*holder, at("Photos"), L"audio"));
    EXPECT_FALSE(user.hasRootPath(*holder, at("Music/Jazz"), L"video"));
    EXPECT_FALSE(user.hasRootPath(*holder, at("Music/none"), L"audio"));
    std::filesystem::create_directory_symlink("/etc", base + "/Music/out");
    EXPECT_FALSE(user.hasRootPath(*holder, at("Music/out"), L"audio"));
    // A symlink into a root is inside it.
    std::filesystem::create_directory_symlink(base + "/Music/Jazz", base + "/Photos/jazz");
    EXPECT_TRUE(user.hasRootPath(*holder, at("Photos/jazz"), L"audio"));
}

TEST_F(RootFolderTest, NotAFolderAndTheRoot)
{
    for (const std::wstring& folder : {at("missing"), at("file.txt"), std::wstring(L"/"), std::wstring(L"/.."),
                                       std::wstring(L"")}) {
        std::vector<int64_t> ids;
        EXPECT_EQ(user.addRootPath(*holder, folder, L"audio", ids), 404) << kiv::platform::wideToUtf8(folder);
    }
    EXPECT_EQ(rows(), "");
}

TEST_F(RootFolderTest, AParentReplacesItsChildren)
{
    ASSERT_EQ(add("Music/Rock", L"audio"), 0);
    ASSERT_EQ(add("Music/Jazz", L"audio"), 0);
    ASSERT_EQ(add("Music/Jazz", L"photo"), 0);
    const long long jazz = count(L"SELECT RootPathID FROM RootPath WHERE Text LIKE '%/Music/Jazz'");
    const long long rock = count(L"SELECT RootPathID FROM RootPath WHERE Text LIKE '%/Music/Rock'");
    std::vector<int64_t> removed;
    EXPECT_EQ(add("Music", L"audio", &removed), 0);
    EXPECT_EQ(removed, (std::vector<int64_t>{jazz, rock}));
    EXPECT_EQ(rows(), "Music:audio;Music/Jazz:photo;");
    EXPECT_EQ(count(L"SELECT count(*) FROM RootPath"), 2);

    EXPECT_EQ(user.removeRootPath(*holder, at("Photos"), L"audio"), 0);
    EXPECT_EQ(user.removeRootPath(*holder, at("Music/Jazz/"), L"photo"), 0);
    EXPECT_EQ(rows(), "Music:audio;");
    EXPECT_EQ(count(L"SELECT count(*) FROM RootPath"), 1);
}

TEST_F(RootFolderTest, CacheServesEveryType)
{
    ASSERT_EQ(add("Music", L"audio"), 0);
    ASSERT_EQ(add("Photos", L"photo"), 0);
    CUser reader(L"bob", L"", L"", L"", L"");
    const auto photos = reader.getRootFolders(L"photo");
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos.begin()->first, at("Photos"));
    const auto all = reader.getRootFolders(L"");
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at(at("Music")).count(L"audio"), 1u);
    EXPECT_EQ(reader.getRootFolders(L"audio").size(), 1u);
    EXPECT_EQ(reader.getRootFolders(L"video").size(), 0u);
}

TEST_F(RootFolderTest, DefaultFoldersOfANewAccount)
{
    CUser created(L"bob", L"pw", L"", L"", L"");
    created.audioFolders = {L"%NOT_A_FOLDER%", L"~/Music", at("Musicals/")};
    created.videoFolders = {at("Music2")};
    created.videoEnabled = false;
    created.photoFolders = {at("Photos")};
    ASSERT_TRUE(holder->connection->BeginTransaction());
    ASSERT_EQ(created.create(*holder, CUser::PASSWORD_PLAIN, true), 0);
    ASSERT_TRUE(holder->connection->CommitTransaction());
    EXPECT_TRUE(created.audioFolders.empty());
    EXPECT_EQ(created.videoFolders.size(), 1u);
    const std::wstring home = kiv::platform::fileNameToWide(std::getenv("HOME"));
    EXPECT_EQ(created.getRootFolders(L"audio").count(home + L"/Music"), 1u);
    EXPECT_EQ(created.getRootFolders(L"").size(), 3u);
    EXPECT_EQ(count(L"SELECT count(*) FROM RootPath WHERE Text LIKE '%NOT_A%'"), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM ExtensionTypes WHERE MediaType='audio'") > 0, true);
    EXPECT_EQ(created.getAllExtensions().count(L".mp3"), 1u);
    // Each video container the indexer reads is a video of a new account.
    std::map<std::wstring, std::wstring> videos = created.getExtensions(L"video");
    for (const wchar_t* extension : {L".mp4", L".mkv", L".avi", L".ts"})
        EXPECT_EQ(videos[extension], L"video") << kiv::platform::wideToUtf8(extension);
}

TEST_F(UserTest, ShareUsersOfAnAccount)
{
    ASSERT_TRUE(run(L"INSERT INTO ShareUsers(ShareUserID, PersonPublicKey, ContactEmail) VALUES "
                    L"(1,'keyB','b1@x'),(2,'keyB','b2@x'),(3,'keyA','a@x'),(4,'keyC','c@x')"));
    ASSERT_TRUE(run(L"INSERT INTO ShareMap(MediumIDStr, ShareUserID, AccessCount, LastAccessTime, ShareDate) VALUES "
                    L"('m1',1,0,'',''),('m2',2,0,'',''),('m1',3,0,'','')"));
    VARIANT list;
    VariantInit(&list);
    ASSERT_EQ(CUser(L"bob", L"", L"", L"", L"").listShareUsers(list), 0);
    ASSERT_EQ(VUtil::GetArrayLength(list), 2);
    std::vector<std::wstring> keys;
    std::vector<size_t> mails;
    for (LONG i = 0; i < 2; ++i) {
        VARIANT pair;
        VariantInit(&pair);
        VUtil::GetElement_VARIANT(list, i, pair);
        keys.push_back(elementText(pair, 0));
        VARIANT addresses;
        VariantInit(&addresses);
        VUtil::GetElement_VARIANT(pair, 1, addresses);
        mails.push_back(static_cast<size_t>(VUtil::GetArrayLength(addresses)));
        VariantClear(&addresses);
        VariantClear(&pair);
    }
    VariantClear(&list);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"keyA", L"keyB"}));
    EXPECT_EQ(mails, (std::vector<size_t>{1, 2}));
}

} // namespace
