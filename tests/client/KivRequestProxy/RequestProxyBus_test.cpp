// KivRequestProxy.so on the real bus (the directory in process, in a private
// network namespace) beside a stand-in of the media library: files in
// chunks and who may read them, sizes, zips and their removal, log tails,
// grouped requests, configuration and the crash hook.
#include "kiv/requestproxy/KivRequestProxySatellite.h"
#include "kiv/requestproxy/MediumListResolver.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/FolderId.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "LibraryStandIn.h"
#include "TempRoot.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Handed to posix_spawn so that the crash host inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

const std::string kBin = KIV_REQUESTPROXY_BIN_DIR;
const wchar_t kProxy[] = L"AllTzMediaProxy";

/// The VT_I8 element index of a parameter list.
int64_t int64At(const VARIANT& list, LONG index)
{
    // The expectation reports a wrong type, and -1 is then returned so that the wrong member of
    // the union is not read.
    HeldVariant value;
    VUtil::GetElement_VARIANT(list, index, value.v);
    EXPECT_EQ(value.v.vt, VT_I8);
    return value.v.vt == VT_I8 ? value.v.llVal : -1;
}

// Builds ids by the module's own encoding: "/m/My Song.mp3" becomes "F*|m|My*Song>mp3".
std::wstring fileId(const std::string& path) { return pathToMediumId(CStdStr<wchar_t>(utf8ToWide(path))); }

// SetUp brings up the directory and the library but not the proxy. Each test calls startModule
// itself, because several must write settings, or leave the directory out of reach, before the
// module initializes.
class RequestProxyNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves the test body out but still runs TearDown, which is why m_directory
        // and the module pointers start out empty.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivrequestproxy_bus_netns)";
        music = root.path() + "/Music";
        fs::create_directories(music);
        // The music folder is the only root of "ann". Everything else below the temporary root
        // counts as outside the library.
        library.roots[L"ann"] = {utf8ToWide(music)};
        // One extension has its dot and the other does not, as both forms must match.
        library.extensions[L"audio"] = {L".mp3"};
        library.extensions[L"document"] = {L"pdf"};
        InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only once the directory has started, so TearDown does not close one that never ran.
        m_directory = true;
        ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    }
    // The order matters: the module is closed before its code is unmapped, and the directory goes
    // last because the satellites are connected through it.
    void TearDown() override
    {
        stopModule();
        if (m_module)
            ::dlclose(m_module);
        library.Disconnect();
        if (m_directory)
            InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
    }
    // The expected code is a parameter because one test wants initialization to fail. m_close is
    // stored before that call, so a module that failed to start is still closed in TearDown.
    void startModule(int expected = 0)
    {
        m_module = ::dlopen((kBin + "/KivRequestProxy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << ::dlerror();
        auto initialize = reinterpret_cast<int (*)(const char*)>(::dlsym(m_module, "Initialize"));
        m_close = reinterpret_cast<int (*)(int)>(::dlsym(m_module, "Close"));
        ASSERT_TRUE(initialize && m_close);
        ASSERT_EQ(initialize(""), expected);
    }
    // May be called twice: once the pointer is cleared, the call from TearDown does nothing. The
    // library stays loaded until then.
    void stopModule()
    {
        if (m_close)
            m_close(0);
        m_close = nullptr;
    }
    std::string write(const std::string& path, const std::string& bytes)
    {
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a request can ask for it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    /// The code of service on the proxy; its answer in answer.
    LONG call(const wchar_t* service, const VARIANT& in, HeldVariant* answer = nullptr)
    {
        // Failure has two levels folded into one result: a code other than 0 from the bus when the
        // request was not carried out, else the code of the service itself. The output is a list
        // of answers, of which only the first is taken, and answer is left alone when the list is
        // empty.
        HeldVariant out, codes;
        const LONG sent = library.Request(kProxy, service, in, &out.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0)
            return sent;
        if (answer && VUtil::GetArrayLengthEmpty(out.v) > 0)
            VUtil::GetElement_VARIANT(out.v, 0, answer->v);
        return VUtil::GetSingleRetcode(codes.v);
    }
    static void list(HeldVariant& in, const std::vector<std::wstring>& texts)
    {
        VUtil::CreateVariantArray(in.v, static_cast<LONG>(texts.size()));
        for (std::size_t i = 0; i < texts.size(); ++i)
            VUtil::PutElement_wstring(in.v, static_cast<LONG>(i), texts[i]);
    }
    /// GetFile of path with optional offset and maxBytes given as VARIANTs.
    LONG getFile(const std::string& path, std::string& bytes, const VARIANT* offset = nullptr,
                 const VARIANT* maxBytes = nullptr)
    {
        HeldVariant in, answer;
        // The list is only as long as the parameters given, so the proxy's defaults for a missing
        // offset or limit are tested too.
        VUtil::CreateVariantArray(in.v, maxBytes ? 3 : offset ? 2 : 1);
        VUtil::PutElement_wstring(in.v, 0, kiv::platform::fileNameToWide(path));
        if (offset)
            VUtil::PutElement_VARIANT(in.v, 1, *offset);
        if (maxBytes)
            VUtil::PutElement_VARIANT(in.v, 2, *maxBytes);
        const LONG code = call(L"GetFile", in.v, &answer);
        // Cleared before the code is looked at, so a refused request leaves an empty text that
        // tests can check. Code 0 with anything other than a byte array is reported as a failure.
        bytes.clear();
        if (code == 0 && answer.v.vt == (VT_ARRAY | VT_UI1)) {
            const LONG n = VUtil::GetArrayLength(answer.v);
            bytes.resize(static_cast<std::size_t>(n));
            VUtil::GetBinaryData(answer.v, bytes.data(), 0, static_cast<unsigned>(n));
        } else if (code == 0) {
            ADD_FAILURE() << "GetFile answered type " << answer.v.vt;
        }
        return code;
    }
    // Numbers are sent both as VT_I8 and as VT_I4, since the proxy takes either. These hold no
    // allocated data, so nobody has to clear them.
    static VARIANT i8(int64_t value)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I8;
        v.llVal = value;
        return v;
    }
    static VARIANT i4(LONG value)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        return v;
    }
    /// CreateZip of ids for ann: the code, the zip path and the size answered.
    LONG createZip(const std::vector<std::wstring>& ids, std::string& zip, int64_t& size)
    {
        // The request is one flat list, the login first and then the ids. On a failure zip and
        // size keep their former values.
        std::vector<std::wstring> texts = {L"ann"};
        texts.insert(texts.end(), ids.begin(), ids.end());
        HeldVariant in, answer;
        list(in, texts);
        const LONG code = call(L"CreateZip", in.v, &answer);
        if (code == 0) {
            zip = wideToUtf8(VUtil::GetElementWString(answer.v, 0));
            size = int64At(answer.v, 1);
        }
        return code;
    }
    LONG deleteTempFile(const std::string& path)
    {
        HeldVariant in;
        // The path is the second element. The first is sent empty.
        list(in, {L"", utf8ToWide(path)});
        return call(L"DeleteTempFile", in.v);
    }

    // Declared before the library, so the temporary root is made first and removed last.
    TempRoot root;
    std::string music;
    LibraryStandIn library;

private:
    void* m_module{nullptr};
    int (*m_close)(int){nullptr};
    bool m_directory{false};
};

// The setting points the module at a port without a directory. The library is connected to the
// real one, so the last request shows that no proxy got registered there.
TEST_F(RequestProxyNetns, AModuleWithoutItsDirectoryReportsTheFailure)
{
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"vekDirectory.host",
                                                    L"127.0.0.1:1"));
    startModule(1);
    HeldVariant none;
    EXPECT_NE(call(L"GetKivDataFolder", none.v), 0);
}

TEST_F(RequestProxyNetns, GetFileReadsInChunksAtAnyOffset)
{
    startModule();
    const std::string song = write(music + "/A/song.mp3", "0123456789");
    std::string bytes;
    EXPECT_EQ(getFile(song, bytes), 0);
    EXPECT_EQ(bytes, "0123456789");
    // An offset at or past the end is not an error: the answer is code 0 with no bytes, which is
    // how a client reading in chunks finds the end.
    const struct {
        VARIANT offset, maxBytes;
        std::string expected;
    } cases[] = {
        {i4(3), i4(4), "3456"},
        {i4(-5), i4(2), "01"},          // negative offset: 0
        {i8(8), i8(0), "89"},           // maxBytes 0: the rest
        {i4(6), i8(-1), "6789"},        // negative maxBytes: the rest
        {i8(10), i4(5), ""},            // at the end
        {i8(1ll << 40), i4(5), ""},     // far beyond it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getFile(song, bytes, &c.offset, &c.maxBytes), 0);
        EXPECT_EQ(bytes, c.expected) << c.offset.llVal;
    }
    HeldVariant text;
    // The text "3" would parse as a number, yet it is refused in either position because the type
    // decides.
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"3");
    EXPECT_EQ(getFile(song, bytes, &text.v), 1); // "Invalid offset type"
    const VARIANT zero = i4(0);
    EXPECT_EQ(getFile(song, bytes, &zero, &text.v), 1);

    // Big sparse files: one answer carries at most 16 MiB; offsets are 64-bit.
    const std::string big = music + "/big.bin";
    // Growing an empty file leaves a hole, so the 5 GiB take almost no disk space. The length and
    // the tail offset of 5368709120 do not fit in 32 bits.
    std::ofstream(big).close();
    fs::resize_file(big, (5ull << 30) + 10);
    {
        // Opened for reading as well as writing, because opening for output alone would cut the
        // file back to nothing.
        std::fstream file(big, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(5ull << 30));
        file << "tail-bytes";
    }
    // A limit of 0 asks for all the rest, but the answer stops at kMaxChunk. A client has to go on
    // at the offset plus the bytes it received.
    EXPECT_EQ(getFile(big, bytes, &zero, &zero), 0);
    EXPECT_EQ(bytes.size(), KivRequestProxySatellite::kMaxChunk);
    const VARIANT high = i8(static_cast<int64_t>(5ull << 30));
    EXPECT_EQ(getFile(big, bytes, &high), 0);
    EXPECT_EQ(bytes, "tail-bytes");
}

TEST_F(RequestProxyNetns, GetFileServesOnlyLibraryLogAndZipFiles)
{
    startModule();
    const std::string outside = write(root.path() + "/private/secret.txt", "secret");
    write(music + "/A/1.mp3", "one");
    // These two links sit inside the library but lead out of it, so the check must use the
    // resolved path and not the name as given.
    fs::create_symlink(outside, music + "/A/link.mp3");
    fs::create_symlink("/etc", music + "/etc");
    // "/Music2" begins with the same letters as the root "/Music", so a plain comparison of text
    // would let it through. The match has to end at a folder boundary.
    write(root.path() + "/Music2/x.mp3", "prefix of the root, not below it");
    const std::string log = write(wideToUtf8(CFileTools::getLogFolder()) + "/Other.log", "a log line");
    std::string bytes;
    // A missing file and the root folder itself get the same 403 as a forbidden file, not a code
    // of their own.
    const std::vector<std::string> refused = {"/etc/passwd", "/etc/shadow", outside, music + "/A/link.mp3",
                                              music + "/etc/passwd", music + "/A/../../private/secret.txt",
                                              root.path() + "/Music2/x.mp3", music + "/missing.mp3", music, ""};
    for (const std::string& path : refused) {
        EXPECT_EQ(getFile(path, bytes), 403) << path;
        EXPECT_TRUE(bytes.empty());
    }
    // A ".." is not refused as such. This path resolves to a file that is still below the root.
    EXPECT_EQ(getFile(music + "/A/../A/1.mp3", bytes), 0);
    EXPECT_EQ(bytes, "one");
    EXPECT_EQ(getFile(log, bytes), 0);
    EXPECT_EQ(bytes, "a log line");
    // The library's folders are asked for at each request.
    library.roots[L"ann"].clear();
    // The same file was served a moment ago without a restart in between, so the module must not
    // keep an earlier list of roots.
    EXPECT_EQ(getFile(music + "/A/1.mp3", bytes), 403);
}

// One forged answer of the library naming /etc and the data root as root
// folders opens neither: not by name, not through a link in the music, not
// by file id for sizes and zips.
TEST_F(RequestProxyNetns, ForgedRootsNamingTheSystemOrTheDataRootServeNothingFromThem)
{
    startModule();
    // The music folder lies below the data root that is also listed here. Refusing the data root
    // must not take the music with it, which the song further down confirms.
    library.roots[L"ann"] = {utf8ToWide(music), L"/etc", utf8ToWide(root.path())};
    const std::string song = write(music + "/A/1.mp3", "one");
    fs::create_symlink("/etc/passwd", music + "/passwd.mp3");
    const std::string digests = write(wideToUtf8(CFileTools::getDataFolder()) + "/ann.db", "digests");
    std::string bytes;
    for (const std::string& path : {std::string("/etc/passwd"), music + "/passwd.mp3", digests}) {
        EXPECT_EQ(getFile(path, bytes), 403) << path;
        EXPECT_TRUE(bytes.empty());
    }
    EXPECT_EQ(getFile(song, bytes), 0);
    EXPECT_EQ(bytes, "one");
    // Sizes and zips name files by id and not by path, so they are asked separately. They must
    // refuse the same three files, including the link.
    for (const std::wstring& id : {fileId("/etc/passwd"), fileId(music + "/passwd.mp3"), fileId(digests)}) {
        HeldVariant in, ids;
        list(ids, {id});
        VUtil::CreateVariantArray(in.v, 2);
        VUtil::PutElement_wstring(in.v, 0, L"ann");
        VUtil::PutElement_VARIANT(in.v, 1, ids.v);
        EXPECT_EQ(call(L"QueryFileSize", in.v), 403) << id;
        std::string zip;
        int64_t size = 0;
        EXPECT_EQ(createZip({id}, zip, size), 403) << id;
    }
}

TEST_F(RequestProxyNetns, QueryFileSizeResolvesLibraryAndFileIds)
{
    startModule();
    const std::string a = write(music + "/A/1.mp3", std::string(1000, 'a'));
    const std::string b = write(music + "/B/2.mp3", std::string(2000, 'b'));
    const std::string outside = write(root.path() + "/other/3.mp3", "x");
    library.media[L"11"] = utf8ToWide(a);
    library.media[L"12"] = utf8ToWide(b);
    library.media[L"13"] = utf8ToWide(outside);
    // Ids fail in two ways. One that yields no path is left out and lowers the count, as with 11
    // and 99: one file, 1000 bytes. One that yields a path outside the library refuses the whole
    // request with 403, even beside a good id.
    const struct {
        std::vector<std::wstring> ids;
        LONG code;
        LONG count;
        int64_t total;
    } cases[] = {
        {{fileId(a), fileId(b)}, 0, 2, 3000},
        {{L"11", L"12"}, 0, 2, 3000},
        {{L"11", L"99"}, 0, 1, 1000},               // unknown library id: no path
        {{fileId(a), L"Fx" + fileId(b).substr(2)}, 0, 1, 1000}, // no "*": no file id
        {{fileId(a), L"F*%zz"}, 0, 1, 1000},        // broken escape
        {{fileId(a), fileId(music) + L"|..|other|3>mp3"}, 0, 1, 1000}, // ".." refused
        {{fileId(a), fileId(outside)}, 403, 0, 0},
        {{L"13"}, 403, 0, 0},
        {{fileId("/etc/shadow")}, 403, 0, 0},
        {{L""}, 1, 0, 0},
        {{}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        HeldVariant in, ids, answer;
        list(ids, c.ids);
        VUtil::CreateVariantArray(in.v, 2);
        VUtil::PutElement_wstring(in.v, 0, L"ann");
        VUtil::PutElement_VARIANT(in.v, 1, ids.v);
        ASSERT_EQ(call(L"QueryFileSize", in.v, &answer), c.code) << (c.ids.empty() ? L"" : c.ids.back());
        // After a failure there is no count or total to look at, so those columns are fillers in
        // the failing rows.
        if (c.code != 0)
            continue;
        EXPECT_EQ(VUtil::GetElement_long(answer.v, 0), c.count);
        EXPECT_EQ(int64At(answer.v, 1), c.total);
    }
    // The second element has to be an array of ids, and a single text gives code 1.
    HeldVariant wrong;
    list(wrong, {L"ann", L"not an array"});
    EXPECT_EQ(call(L"QueryFileSize", wrong.v), 1);
}

// Uses the resolver directly, without loading the module, with the library satellite as its
// connection to the bus.
TEST_F(RequestProxyNetns, FileIdsGetTypesFromTheLibraryExtensions)
{
    MediumListResolver resolver(library);
    // "MP3" must match ".mp3" whatever its case, and the dot in the folder "a.b" must not be taken
    // for an extension. An extension the library does not list gives plain "file" with the
    // download type.
    const struct {
        std::wstring path, mimeType, mediaType, name;
    } cases[] = {
        {L"/m/My Song.MP3", L"audio/x-unknown", L"audio.file", L"My Song"},
        {L"/m/a.b/paper.pdf", L"application/x-download", L"document.file", L"paper"},
        {L"/m/notes.xyz", L"application/x-download", L"file", L"notes"},
        {L"/m/README", L"application/x-download", L"file", L"README"},
    };
    // Comes before the decoding loop, because the types there depend on the lists fetched here.
    resolver.LoadExtensionTypes(L"ann");
    for (const auto& c : cases) {
        FileMediumInfo info;
        ASSERT_EQ(resolver.DecodeFileId(fileId(wideToUtf8(c.path)), info), 0) << c.path;
        EXPECT_EQ(info.path, c.path);
        EXPECT_EQ(info.mimeType, c.mimeType) << c.path;
        EXPECT_EQ(info.mediaType, c.mediaType) << c.path;
        EXPECT_EQ(info.name, c.name) << c.path;
    }
    FileMediumInfo info;
    // Neither is a file id: the first lacks the star after the F, and the second is a library id.
    // Both give 404.
    EXPECT_EQ(resolver.DecodeFileId(L"F|m|x", info), 404);
    EXPECT_EQ(resolver.DecodeFileId(L"12", info), 404);
    // After the "F*" mark, a slash becomes "|", a space becomes "*" and the dot becomes ">".
    EXPECT_EQ(fileId("/m/My Song.mp3"), L"F*|m|My*Song>mp3");
}

TEST_F(RequestProxyNetns, ZipsAreBuiltServedAndDeleted)
{
    startModule();
    const std::string a = write(music + "/A/1.mp3", "first");
    const std::string b = write(music + "/B/2.mp3", "second");
    std::string zip;
    int64_t size = 0;
    ASSERT_EQ(createZip({fileId(a), fileId(b)}, zip, size), 0);
    EXPECT_EQ(fs::path(zip).parent_path(), fs::path(KivRequestProxySatellite::zipFolder()));
    ASSERT_TRUE(fs::exists(zip));
    // A zip this small is complete before the answer, so the size is the real one and not an
    // estimate.
    EXPECT_EQ(size, static_cast<int64_t>(fs::file_size(zip)));
    std::string bytes;
    ASSERT_EQ(getFile(zip, bytes), 0);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), size);
    // Zip files start with the letters PK, and entry names are stored uncompressed, so a plain
    // search in the bytes finds them.
    EXPECT_EQ(bytes.substr(0, 2), "PK");
    EXPECT_NE(bytes.find("Music/A/1.mp3"), std::string::npos);
    EXPECT_EQ(deleteTempFile(zip), 0);

    EXPECT_EQ(createZip({fileId(root.path() + "/x.mp3")}, zip, size), 403);
    HeldVariant none;
    list(none, {L"ann"});
    EXPECT_EQ(call(L"CreateZip", none.v), 1);

    // Only the zips this module made, named as made, are deleted.
    ASSERT_EQ(createZip({fileId(a)}, zip, size), 0);
    // Sits in the zip folder with a name that begins like a zip's, yet the module did not make it.
    // The location and the prefix are therefore not enough to allow deletion.
    const std::string stranger = write(KivRequestProxySatellite::zipFolder() + "/zipforeign", "not ours");
    for (const std::string& path : {stranger, std::string("/etc/passwd"), a,
                                    KivRequestProxySatellite::zipFolder() + "/../" + fs::path(zip).filename().string(),
                                    zip + "/.."}) {
        EXPECT_EQ(deleteTempFile(path), 403) << path;
    }
    EXPECT_TRUE(fs::exists(stranger));
    EXPECT_TRUE(fs::exists(zip));
    EXPECT_TRUE(fs::exists(a));
    fs::remove(stranger);
    // Another spelling of the same path is accepted, so paths are normalized before they are
    // compared with the zips on record.
    EXPECT_EQ(deleteTempFile(KivRequestProxySatellite::zipFolder() + "/./" + fs::path(zip).filename().string()), 0);
    EXPECT_FALSE(fs::exists(zip));
    // Two different answers: 403 once a zip has been deleted through the service and forgotten,
    // but 404 below for one still on record whose file has vanished.
    EXPECT_EQ(deleteTempFile(zip), 403); // forgotten once deleted

    ASSERT_EQ(createZip({fileId(b)}, zip, size), 0);
    fs::remove(zip);
    EXPECT_EQ(deleteTempFile(zip), 404);
}

TEST_F(RequestProxyNetns, ASlowZipAnswersTheEstimateAndStopsWhenDeleted)
{
    startModule();
    const std::string big = music + "/Video/big.bin";
    fs::create_directories(music + "/Video");
    std::ofstream(big).close();
    // The file is sparse and costs little disk space, but every one of its 2 GiB still has to be
    // read and compressed.
    fs::resize_file(big, 2ull << 30); // deflating it takes far longer than 5 s
    std::string zip;
    int64_t size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(createZip({fileId(big)}, zip, size), 0);
    // CreateZip waits about 5 s for the build before it answers with an estimate. The lower limit
    // of 4.5 s leaves some slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4500));
    // The estimate takes the data as if it did not shrink: 2147483648 bytes plus 22 + 2 x 13 + 102
    // = 150 for the zip's structure. The name has 13 characters and counts twice, since a zip
    // stores it before the data and again in its directory.
    EXPECT_EQ(size, static_cast<int64_t>((2ull << 30) + 22 + 2 * std::string("Video/big.bin").size() + 102));
    EXPECT_FALSE(fs::exists(zip)); // nothing under its name until whole
    std::string bytes;
    // A zip still being built answers code 0 without bytes, although no file has that name yet. A
    // path the module does not know would give 403.
    EXPECT_EQ(getFile(zip, bytes), 0);
    EXPECT_TRUE(bytes.empty());
    // Deleting must also stop the build, or the worker would go on writing the ".part" file or put
    // the zip back under its name.
    EXPECT_EQ(deleteTempFile(zip), 0);
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_FALSE(fs::exists(zip + ".part"));
    // A build still running at module stop is stopped and leaves nothing.
    ASSERT_EQ(createZip({fileId(big)}, zip, size), 0);
    // Closing has to end the build before TearDown unmaps the library, because the worker would
    // otherwise run code that is gone.
    stopModule();
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_FALSE(fs::exists(zip + ".part"));
}

TEST_F(RequestProxyNetns, TailLogReadsTheEndOfALogFile)
{
    startModule();
    const std::string logs = wideToUtf8(CFileTools::getLogFolder());
    // 36 + 1 + 3 = 40 bytes. The byte 0xff is not valid UTF-8 and turns into one replacement
    // character, so characters and bytes still agree in number.
    write(logs + "/forty.log", std::string(36, 'a') + "\xff" + "end");
    // One million bytes over the 5000000 that one answer carries, so both a negative and an
    // oversized count end at that limit.
    write(logs + "/big.log", std::string(6000000, 'b'));
    write(root.path() + "/outside.log", "outside");
    fs::create_symlink(root.path() + "/outside.log", logs + "/link.log");
    // size is the length of the whole file and read the part returned from its end. A plain name
    // that does not exist gives 404, while names that lead out of the log folder, links included,
    // give 403.
    const struct {
        std::wstring name;
        LONG count;
        LONG code;
        LONG size, read;
    } cases[] = {
        {L"forty.log", 100, 0, 40, 40},
        {L"forty.log", 4, 0, 40, 4},
        {L"big.log", -1, 0, 6000000, 5000000},
        {L"big.log", 10000000, 0, 6000000, 5000000},
        {L"missing.log", 10, 404, 0, 0},
        {L"../outside.log", 10, 403, 0, 0},
        {utf8ToWide(root.path() + "/outside.log"), 10, 403, 0, 0},
        {L"link.log", 10, 403, 0, 0},
        {L"..", 10, 403, 0, 0},
        {L"", 10, 403, 0, 0},
    };
    for (const auto& c : cases) {
        HeldVariant in, answer;
        VUtil::CreateVariantArray(in.v, 2);
        VUtil::PutElement_wstring(in.v, 0, c.name);
        VUtil::PutElement_long(in.v, 1, c.count);
        ASSERT_EQ(call(L"my-KIV_TailLog", in.v, &answer), c.code) << c.name;
        if (c.code != 0)
            continue;
        EXPECT_EQ(VUtil::GetElement_long(answer.v, 0), c.size);
        EXPECT_EQ(VUtil::GetElement_long(answer.v, 1), c.read);
        // Comparing characters with bytes works only because each byte in these files becomes one
        // character.
        EXPECT_EQ(static_cast<LONG>(VUtil::GetElementWString(answer.v, 2).size()), c.read);
    }
    HeldVariant in, answer;
    VUtil::CreateVariantArray(in.v, 2);
    VUtil::PutElement_wstring(in.v, 0, L"forty.log");
    VUtil::PutElement_long(in.v, 1, 4);
    ASSERT_EQ(call(L"my-KIV_TailLog", in.v, &answer), 0);
    // The last four bytes are 0xff and "end". The literal is split because "e" is a hex digit and
    // would otherwise become part of the escape.
    EXPECT_EQ(VUtil::GetElementWString(answer.v, 2), L"\xFFFD" L"end");
}

TEST_F(RequestProxyNetns, MultiRequestRunsAllowedRequestsTogetherInOrder)
{
    // Set before the module starts. NoSuchSatellite is on the list so that its request gets as far
    // as the bus and fails there, while GetKivConfig is not listed and is refused with 403.
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\VekClient", L"relayAllowList",
                                                    L"SleepA/Sleep;SleepB/Sleep;SleepC/Sleep;NoSuchSatellite/Sleep"));
    startModule();
    // Declared before the satellites that refer to it, so it is destroyed after them.
    SleeperStandIn::Meeting meeting;
    SleeperStandIn sleepers[3] = {SleeperStandIn(meeting), SleeperStandIn(meeting), SleeperStandIn(meeting)};
    const wchar_t* names[] = {L"SleepA", L"SleepB", L"SleepC"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sleepers[i].Connect(L"127.0.0.1", names[i]), 0);

    // Each request is a list of satellite, service and parameters. The third element stays empty.
    auto group = [](HeldVariant& in, const std::vector<std::pair<std::wstring, std::wstring>>& requests) {
        VUtil::CreateVariantArray(in.v, static_cast<LONG>(requests.size()));
        for (std::size_t i = 0; i < requests.size(); ++i) {
            HeldVariant element;
            VUtil::CreateVariantArray(element.v, 3);
            VUtil::PutElement_wstring(element.v, 0, requests[i].first);
            VUtil::PutElement_wstring(element.v, 1, requests[i].second);
            VUtil::PutElement_VARIANT(in.v, static_cast<LONG>(i), element.v);
        }
    };
    HeldVariant in, answer;
    group(in, {{L"SleepC", L"Sleep"}, {L"SleepA", L"Sleep"}, {L"AllTzMediaProxy", L"GetKivConfig"},
               {L"SleepB", L"Sleep"}, {L"NoSuchSatellite", L"Sleep"}});
    // The group as a whole succeeds even though two of its five requests fail. Each failure shows
    // only in its own element.
    ASSERT_EQ(call(L"MultiRequest", in.v, &answer), 0);
    EXPECT_EQ(meeting.most, 3); // all three ran at once
    ASSERT_EQ(VUtil::GetArrayLength(answer.v), 5);
    // Listed in the order of the requests, not of completion. The -2 is this test's own mark for
    // the missing satellite and not a code to expect from the bus.
    const struct {
        LONG code;
        std::wstring result;
    } expected[] = {{7, L"SleepC"}, {7, L"SleepA"}, {403, L""}, {7, L"SleepB"}, {-2, L""}};
    for (LONG i = 0; i < 5; ++i) {
        HeldVariant element, codes, result;
        VUtil::GetElement_VARIANT(answer.v, i, element.v);
        VUtil::GetElement_VARIANT(element.v, 0, codes.v);
        VUtil::GetElement_VARIANT(element.v, 1, result.v);
        if (expected[i].code == -2) { // no such satellite: the bus's failure, nothing else
            EXPECT_TRUE(codes.v.vt == VT_EMPTY || VUtil::GetSingleRetcode(codes.v) != 0) << i;
            EXPECT_EQ(VUtil::GetArrayLengthEmpty(result.v), 0) << i;
            continue;
        }
        EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), expected[i].code) << i;
        // The result is itself a list of answers, as in call, so the name is its first element. A
        // refused request has no result and compares as an empty text.
        HeldVariant first;
        if (result.v.vt != VT_EMPTY)
            VUtil::GetElement_VARIANT(result.v, 0, first.v);
        EXPECT_EQ(first.v.vt == VT_BSTR ? std::wstring(first.v.bstrVal) : L"", expected[i].result) << i;
    }
    HeldVariant empty, tooMany;
    // An empty group gives -1 and a group one over kMaxGroup gives 1. The limit is tested with an
    // allowed request, so the allow list cannot be the cause.
    VUtil::CreateVariantArray(empty.v, 0);
    EXPECT_EQ(call(L"MultiRequest", empty.v), -1);
    std::vector<std::pair<std::wstring, std::wstring>> many(KivRequestProxySatellite::kMaxGroup + 1,
                                                            {L"SleepA", L"Sleep"});
    group(tooMany, many);
    EXPECT_EQ(call(L"MultiRequest", tooMany.v), 1);
}

TEST_F(RequestProxyNetns, ConfigurationDataFolderAndVersionAreAnswered)
{
    auto registry = CRegistry::getInstance();
    ASSERT_TRUE(registry->setString(L"Software\\Dorvane\\Kiv", L"Version", L"4.2.1"));
    ASSERT_TRUE(registry->setString(L"Software\\Dorvane\\Kiv\\Config", L"b.text", L"hello"));
    ASSERT_TRUE(registry->setDWORD(L"Software\\Dorvane\\Kiv\\Config", L"a.number", 42));
    startModule();
    HeldVariant none, config;
    ASSERT_EQ(call(L"GetKivConfig", none.v, &config), 0);
    // Collected in a map so that the order of the pairs does not matter. The number 42 comes back
    // as text like the other value.
    std::map<std::wstring, std::wstring> values;
    for (LONG i = 0; i < VUtil::GetArrayLength(config.v); ++i) {
        HeldVariant pair;
        VUtil::GetElement_VARIANT(config.v, i, pair.v);
        ASSERT_EQ(pair.v.vt, VT_ARRAY | VT_BSTR);
        values[VUtil::GetElementWString(pair.v, 0)] = VUtil::GetElementWString(pair.v, 1);
    }
    EXPECT_EQ(values[L"a.number"], L"42");
    EXPECT_EQ(values[L"b.text"], L"hello");

    HeldVariant folder;
    ASSERT_EQ(call(L"GetKivDataFolder", none.v, &folder), 0);
    ASSERT_EQ(folder.v.vt, VT_BSTR);
    EXPECT_EQ(wideToUtf8(folder.v.bstrVal), root.path() + "/ProgramData/Dorvane");

    HeldVariant version;
    ASSERT_EQ(call(L"my-KIV_GetVersion", none.v, &version), 0);
    ASSERT_EQ(VUtil::GetArrayLength(version.v), 4);
    EXPECT_EQ(VUtil::GetElementWString(version.v, 1), L"4.2.1");
    HeldVariant date, zone;
    VUtil::GetElement_VARIANT(version.v, 2, date.v);
    VUtil::GetElement_VARIANT(version.v, 3, zone.v);
    ASSERT_EQ(date.v.vt, VT_DATE);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The date carries local time, so reading it as Unix time is off by the zone: in a zone one
    // hour ahead of UTC it is 3600 more than now. The 60 s allow for the time between the two
    // readings.
    EXPECT_NEAR(static_cast<double>(VUtil::DateToUnixTime(date.v.date)), static_cast<double>(now + local.tm_gmtoff), 60);
    ASSERT_EQ(zone.v.vt, VT_BSTR);
    ::tzset();
    // tzname is valid only after tzset, and its first entry is the name of standard time, also
    // while summer time is in force.
    EXPECT_EQ(wideToUtf8(zone.v.bstrVal), tzname[0]);
}

// The crash ends the whole process that holds the module, so the module runs in a child and the
// test watches it over the bus.
TEST_F(RequestProxyNetns, GenerateCrashNeedsItsSettingAndReachesTheCrashHandler)
{
    // The module in a host of its own that installs the crash handler.
    const std::string host = KIV_REQUESTPROXY_CRASH_HOST;
    for (const LONG kind : {2, 0}) {
        // Put back to 0 in each pass, because the pass before left it at 1 and the first crash
        // request must be refused.
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\Config", L"kiv.debug.generateCrash", 0);
        std::vector<char*> argv = {const_cast<char*>(host.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        HeldVariant none;
        bool up = false;
        // The child needs time to connect, so it is asked up to 200 times with 50 ms between,
        // about 10 s at the least before giving up.
        for (int i = 0; i < 200 && !up; ++i) {
            up = call(L"GetKivDataFolder", none.v) == 0;
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(up);
        HeldVariant crash;
        crash.v.vt = VT_I4;
        crash.v.lVal = kind;
        EXPECT_EQ(call(L"GenerateCrash", crash.v), 403);
        // The child is already running, so it has to read this setting at the request and not just
        // when it starts.
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\Config", L"kiv.debug.generateCrash", 1);
        // The process ends before it can answer, so the caller gets a failure from the bus.
        EXPECT_NE(call(L"GenerateCrash", crash.v), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The crash handler ends the process by a normal exit and not by the signal. The status is
        // 128 plus the signal number: 134 for SIGABRT with kind 2, and 139 for SIGSEGV with kind
        // 0.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + (kind == 2 ? SIGABRT : SIGSEGV));
    }
    int dumps = 0;
    // The dumps are looked for in the log folder of this process, so the child must resolve to the
    // same folder.
    for (const auto& entry : fs::directory_iterator(wideToUtf8(CFileTools::getLogFolder())))
        dumps += entry.path().extension() == ".dmp" ? 1 : 0;
    EXPECT_GE(dumps, 1);
}

} // namespace
