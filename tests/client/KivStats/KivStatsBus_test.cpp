// KivStats.so on the real bus (the directory in process, in a private network
// namespace), with a small stand-in of the media library's satellite that
// answers GetMediumInfoFromId from fixture pair lists.
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "InProcessDirectory.h"
#include "MediaLibraryStandIn.h"
#include "StatsTestSupport.h"
#include "TempRoot.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

namespace {

const std::string kBin = KIV_STATS_BIN_DIR;

class StatsBusNetns : public ::testing::Test {
protected:
    // A skip or a failed assertion ends the set-up early and the test body does not run, but
    // TearDown still does; the members therefore record how far it came. The module is loaded here
    // but not initialized, which lets a test prepare the data folder first.
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivstats_bus_netns)";
        // The media are filled in before Connect, because handler threads read these maps
        // afterwards.
        library.media[L"TV1"] = {{L"mediaType", L"tv.channel.dvb"}, {L"Channel", L"One"}, {L"Title", L"News"},
                                 {L"Genre", L"Info"}};
        library.media[L"MP3"] = {{L"mimeType", L"audio/mpeg"}, {L"Artist", L"Band"}, {L"Genre", L"Rock"}};
        library.media[L"BAD"] = {{L"Title", L"no type"}};
        library.media[L"IMG"] = {{L"mimeType", L"image/png"}};
        library.urlMedia[L"Z1"] = {{L"path", L"http://127.0.0.1/page.html"}, {L"mediaType", L"tv.web"}};
        InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_directory = true;
        // RTLD_NOW resolves the module's functions at load time, so a missing one fails here with
        // a dlerror text instead of in the middle of a test.
        m_module = ::dlopen((kBin + "/KivStats.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << ::dlerror();
        m_initialize = reinterpret_cast<int (*)(const char*)>(::dlsym(m_module, "Initialize"));
        m_close = reinterpret_cast<int (*)(int)>(::dlsym(m_module, "Close"));
        ASSERT_TRUE(m_initialize && m_close);
        ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    }
    // Undoes the set-up in reverse order. Close has to run before dlclose, since m_close points
    // into the loaded module, and the directory goes last because the others use it.
    void TearDown() override
    {
        library.Disconnect();
        if (m_started)
            m_close(0);
        if (m_module)
            ::dlclose(m_module);
        if (m_directory)
            InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
    }
    // m_started is set only after Initialize returned 0, so TearDown does not call Close on a
    // module that failed to start.
    void startModule()
    {
        ASSERT_EQ(m_initialize(""), 0);
        m_started = true;
    }
    std::string file() const { return root.path() + "/ProgramData/Dorvane/KivStats/KivStats.db"; }

    /// The code of service on KivStats; its answer in answer.
    LONG call(const wchar_t* service, const VARIANT& in, HeldVariant* answer = nullptr)
    {
        HeldVariant out, codes;
        const LONG sent = library.Request(L"KivStats", service, in, &out.v, VEK_NOFLAGS, &codes.v);
        // A request that could not be sent returns the bus code in place of the service's code and
        // leaves answer untouched.
        if (sent != 0)
            return sent;
        if (answer)
            VUtil::GetElement_VARIANT(out.v, 0, answer->v);
        return VUtil::GetSingleRetcode(codes.v);
    }
    // Elements other than the texts, the start and the duration are filled with 1. With elements =
    // 8 the loop stops after index 7, which gives a request that is one element short.
    static void stream(HeldVariant& in, const std::wstring& login, const std::wstring& medium, int64_t start,
                       LONG duration, LONG elements = 9)
    {
        VUtil::CreateVariantArray(in.v, elements);
        const wchar_t* texts[] = {login.c_str(), medium.c_str()};
        for (LONG i = 0; i < elements; ++i) {
            if (i < 2)
                VUtil::PutElement_wstring(in.v, i, texts[i]);
            else if (i == 2)
                VUtil::PutElement_time(in.v, i, start);
            else if (i == 6)
                VUtil::PutElement_wstring(in.v, i, L"Phone");
            else
                VUtil::PutElement_long(in.v, i, i == 3 ? duration : 1);
        }
    }
    // The array grows with what is given: login alone, login and size, or login, size and words. A
    // null words leaves the third element out, while an empty vector still sends an empty list.
    static void profileRequest(HeldVariant& in, const std::wstring& login, std::optional<LONG> size,
                               const std::vector<std::wstring>* words)
    {
        VUtil::CreateVariantArray(in.v, words ? 3 : size ? 2 : 1);
        VUtil::PutElement_wstring(in.v, 0, login);
        // Words sit at index 2, so index 1 must be filled even without a size; 20 equals the size
        // the service uses by default.
        if (size || words)
            VUtil::PutElement_long(in.v, 1, size ? *size : 20);
        if (words) {
            HeldVariant list;
            VUtil::CreateVariantArray(list.v, static_cast<LONG>(words->size()));
            for (std::size_t i = 0; i < words->size(); ++i)
                VUtil::PutElement_wstring(list.v, static_cast<LONG>(i), (*words)[i]);
            VUtil::PutElement_VARIANT(in.v, 2, list.v);
        }
    }
    /// Element count of list index of a profile answer (its count element).
    static LONG listCount(const HeldVariant& profile, LONG index)
    {
        HeldVariant list;
        VUtil::GetElement_VARIANT(profile.v, index, list.v);
        return VUtil::GetElement_long(list.v, 0);
    }

    // Built before SetUp and destroyed after TearDown, so the database folder exists for as long
    // as the module runs.
    TempRoot root;
    MediaLibraryStandIn library;

private:
    void* m_module{nullptr};
    // Both point into the loaded module and are invalid once it is unloaded.
    int (*m_initialize)(const char*){nullptr};
    int (*m_close)(int){nullptr};
    bool m_started{false}, m_directory{false};
};

TEST_F(StatsBusNetns, StreamsAreRecordedAndAnswered)
{
    startModule();
    HeldVariant date, none;
    VariantInit(&none.v);
    // Without any TV stream there is no date to give, and the service answers 404.
    EXPECT_EQ(call(L"GetLastTVStreamDate", none.v, &date), 404);

    HeldVariant tv, music, again, missing, bad, image, eight, notArray, wrongType;
    stream(tv, L"ann", L"TV1", 1700000000, 120);
    EXPECT_EQ(call(L"StreamInfo", tv.v), 0);
    stream(music, L"ann", L"MP3", 1700000100, 60);
    EXPECT_EQ(call(L"StreamInfo", music.v), 0);
    stream(again, L"ann", L"MP3", 1700000100, 99);
    EXPECT_EQ(call(L"StreamInfo", again.v), 0); // same user, same start second: a stream of its own
    stream(missing, L"ann", L"NOPE", 1700000200, 5);
    EXPECT_EQ(call(L"StreamInfo", missing.v), 404); // the library's own code
    stream(bad, L"ann", L"BAD", 1700000300, 5);
    EXPECT_EQ(call(L"StreamInfo", bad.v), 1);
    stream(image, L"ann", L"IMG", 1700000400, 5);
    // A medium of an unknown type is accepted with 0 but not stored, unlike BAD, which has no type
    // and gives 1.
    EXPECT_EQ(call(L"StreamInfo", image.v), 0);
    stream(eight, L"ann", L"TV1", 1700000500, 5, 8);
    EXPECT_EQ(call(L"StreamInfo", eight.v), -1);
    // A value that is no array gives 1, whereas an array of the wrong length or with a wrong
    // element type gives -1.
    notArray.v.vt = VT_I4;
    notArray.v.lVal = 3;
    EXPECT_EQ(call(L"StreamInfo", notArray.v), 1);
    stream(wrongType, L"ann", L"TV1", 1700000600, 5);
    VUtil::PutElement_wstring(wrongType.v, 4, L"fast");
    EXPECT_EQ(call(L"StreamInfo", wrongType.v), -1);
    // Three rows: tv, music and again. The refused requests and the image left nothing behind.
    EXPECT_EQ(queryOne(file(), "select count(*) from Stream"), "3");

    ASSERT_EQ(call(L"GetLastTVStreamDate", none.v, &date), 0);
    ASSERT_EQ(date.v.vt, VT_DATE);
    // The music streams started later but do not count here; the date is that of the TV1 stream.
    EXPECT_EQ(VUtil::DateToUnixTime(date.v.date), 1700000000);

    HeldVariant in, profile;
    profileRequest(in, L"ann", std::nullopt, nullptr);
    ASSERT_EQ(call(L"GetUserStreamProfile", in.v, &profile), 0);
    ASSERT_EQ(VUtil::GetArrayLength(profile.v), 8);
    EXPECT_EQ(VUtil::GetElement_long(profile.v, 0), 120);
    EXPECT_EQ(VUtil::GetElement_long(profile.v, 1), 0);
    EXPECT_EQ(VUtil::GetElement_long(profile.v, 2), 0);
    // The two music streams add up: 60 + 99 = 159, although they share user, medium and start.
    EXPECT_EQ(VUtil::GetElement_long(profile.v, 3), 159);
    const LONG counts[] = {1, 1, 1, 1}; // devices, channels, programs, artists
    for (LONG i = 0; i < 4; ++i)
        EXPECT_EQ(listCount(profile, 4 + i), counts[i]) << i;

    // An empty word list is the unfiltered answer; a word that fits nothing empties the lists.
    const std::vector<std::wstring> noWords, oddWord = {L"') OR 1=1 --"};
    HeldVariant emptyFilter, emptyAnswer, odd, oddAnswer;
    profileRequest(emptyFilter, L"ann", std::nullopt, &noWords);
    ASSERT_EQ(call(L"GetUserStreamProfile", emptyFilter.v, &emptyAnswer), 0);
    std::wstring plain, filtered;
    // Comparing the XML texts covers the whole nested answer at once, totals and lists alike.
    VUtil::variantToXml(profile.v, &plain);
    VUtil::variantToXml(emptyAnswer.v, &filtered);
    EXPECT_EQ(plain, filtered);
    // Read as SQL, this word would fit every row; the empty lists show that it is compared as
    // plain text. The total of 120 stays, since words filter the lists and not the totals.
    profileRequest(odd, L"ann", std::nullopt, &oddWord);
    ASSERT_EQ(call(L"GetUserStreamProfile", odd.v, &oddAnswer), 0);
    for (LONG i = 4; i < 8; ++i)
        EXPECT_EQ(listCount(oddAnswer, i), 0);
    EXPECT_EQ(VUtil::GetElement_long(oddAnswer.v, 0), 120);

    HeldVariant noLogin;
    VUtil::CreateVariantArray(noLogin.v, 1);
    VUtil::PutElement_long(noLogin.v, 0, 5);
    EXPECT_NE(call(L"GetUserStreamProfile", noLogin.v), 0);
}

// Z1 is present in urlMedia alone, so asking for it through GetMediumInfoFromId gives 404. A
// recorded row therefore shows that the module obtained the description through
// GetExternalUrlInfoFromId; tv.web makes it category 4.
TEST_F(StatsBusNetns, AStreamOfAUrlIsDescribedByTheStreamingService)
{
    startModule();
    HeldVariant web;
    stream(web, L"ann", L"Z1", 1700000000, 30);
    EXPECT_EQ(call(L"StreamInfo", web.v), 0);
    EXPECT_EQ(queryOne(file(), "select category || '/' || duration from Stream"), "4/30");
}

TEST_F(StatsBusNetns, ListSizesAreBounded)
{
    startModule();
    for (int i = 0; i < 25; ++i) {
        library.media[L"C" + std::to_wstring(i)] = {{L"mediaType", L"tv.channel"}, {L"Channel", L"Ch" + std::to_wstring(i)}};
        HeldVariant in;
        stream(in, L"ann", L"C" + std::to_wstring(i), 1000 + i, 10 + i);
        ASSERT_EQ(call(L"StreamInfo", in.v), 0);
    }
    // With 25 channels stored, a missing, zero or negative size falls back to 20, a size of 1 is
    // kept, and 20000 returns the 25 that exist.
    const std::pair<std::optional<LONG>, LONG> cases[] = {
        {std::nullopt, 20}, {0, 20}, {-3, 20}, {INT32_MIN, 20}, {1, 1}, {20000, 25}};
    for (const auto& [size, expected] : cases) {
        HeldVariant in, profile;
        profileRequest(in, L"ann", size, nullptr);
        ASSERT_EQ(call(L"GetUserStreamProfile", in.v, &profile), 0);
        EXPECT_EQ(listCount(profile, 5), expected) << size.value_or(99);
    }
}

TEST_F(StatsBusNetns, UnwritableDataFolderStillStartsAndRefuses)
{
    std::filesystem::create_directories(root.path() + "/ProgramData/Dorvane");
    // A plain file takes the name of the module's data folder, so the folder cannot be created.
    // This must happen before startModule, which still has to succeed; afterwards the services
    // answer with codes, and the date request gives the same 404 as an empty store.
    std::ofstream(root.path() + "/ProgramData/Dorvane/KivStats") << "in the way";
    startModule();
    HeldVariant tv, in, none;
    stream(tv, L"ann", L"TV1", 1700000000, 120);
    EXPECT_EQ(call(L"StreamInfo", tv.v), 1);
    profileRequest(in, L"ann", std::nullopt, nullptr);
    EXPECT_EQ(call(L"GetUserStreamProfile", in.v), -1);
    EXPECT_EQ(call(L"GetLastTVStreamDate", none.v), 404);
}

} // namespace
