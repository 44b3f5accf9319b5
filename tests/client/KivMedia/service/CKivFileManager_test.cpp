// Upload sessions on a built library and real files: the kinds, the
// dispositions, the session rules, the confinement of every destination to
// the login's folders, checked writes, and the failure and finish paths.
#include "FileManagerTestSupport.h"

#include "kiv/store/CMedium.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <random>

namespace {

// The number 1 is the session id the caller picks, while the id filled in by start is the new
// medium's and is used to read its properties back. Kind 5 resolves %DEFAULT% for an mp3 to
// Music/Uploaded, a folder that is no root folder of the login beforehand.
TEST_F(FileManagerTest, ADefaultFolderUploadIsWrittenRegisteredAndAppendedTo)
{
    std::wstring id;
    ASSERT_EQ(start(1, L"%DEFAULT%\\song.mp3", 5, 2, "start", &id), 0);
    const std::string written = root.path() + "/Music/Uploaded/song.mp3";
    EXPECT_FALSE(id.empty());
    // The second element is ignored: the bytes always go to the end.
    EXPECT_EQ(send(1, std::string(10, 'a'), 999), 0);
    // An empty chunk is accepted and adds nothing, even with a negative second element.
    EXPECT_EQ(send(1, std::string(), -5), 0);
    EXPECT_EQ(send(1, std::string(5, 'b'), 0), 0);
    EXPECT_EQ(stop(1, 0), 0);
    // 5 bytes came with the start, 10 and 5 with the two chunks that carry data, so the file holds
    // 20 bytes in the order they were sent.
    EXPECT_EQ(slurp(written), "start" + std::string(10, 'a') + std::string(5, 'b'));
    EXPECT_EQ(valueOfMedium(id, "path"), written);
    EXPECT_EQ(valueOfMedium(id, "mediaType"), "audio.file.uploaded");
    EXPECT_EQ(valueOfMedium(id, "source"), "local");
    // Its folder became a root folder of the login.
    CUser user(login, L"", L"", L"", L"");
    EXPECT_EQ(user.getRootFolders(L"").count(w(root.path() + "/Music/Uploaded")), 1u);
    // Data after the stop and unknown sessions are refused.
    EXPECT_EQ(send(1, "late"), E_INVALIDARG);
    // The first stop closed the session, so its id is now as unknown as 77, which was never
    // opened.
    EXPECT_EQ(stop(1, 0), E_INVALIDARG);
    EXPECT_EQ(send(77, "x"), E_INVALIDARG);
}

// Each case uploads "new" (3 bytes) over "old!" (4 bytes) or over nothing. Dispositions 1, 2, 4
// and 7 can succeed by creating or replacing, 3 and 5 need an existing file and answer 404 without
// one.
TEST_F(FileManagerTest, DispositionsDecideWhatHappensToAnExistingFile)
{
    // Disposition 5 writes from the start without truncating, so "new" over "old!" leaves the
    // fourth byte and gives "new!". Dispositions 3 and 4 append and give "old!new", while 2 and 7
    // replace the content. Disposition 1 answers 403 for an existing file and leaves it as it was.
    const struct {
        int disposition;
        bool existing;
        int result;
        const char* after; // nullptr: the file must not exist
    } cases[] = {
        {1, true, 403, "old!"},    {1, false, 0, "new"},      {2, true, 0, "new"},   {3, false, 404, nullptr},
        {3, true, 0, "old!new"},   {4, true, 0, "old!new"},   {4, false, 0, "new"},  {5, true, 0, "new!"},
        {5, false, 404, nullptr},  {7, true, 0, "new"},
    };
    int id = 100;
    for (const auto& c : cases) {
        // The path carries the session id, so each case starts with a name that no earlier case
        // has used.
        const std::string path = lib + "/d" + std::to_string(id) + ".bin";
        if (c.existing) put(path, "old!");
        const int result = start(id, w(path), 4, c.disposition, "new");
        EXPECT_EQ(result, c.result) << "disposition " << c.disposition << " existing " << c.existing;
        // A refused start opens no session, so there is only something to stop after a result of
        // 0.
        if (result == 0) {
            EXPECT_EQ(stop(id, 0), 0);
        }
        // After a refusal this checks the old content too: the 403 case must still read "old!".
        if (c.after) EXPECT_EQ(slurp(path), c.after) << "disposition " << c.disposition;
        else EXPECT_FALSE(present(path)) << "disposition " << c.disposition;
        ++id;
    }
}

// The number goes before the extension and counting begins at 2. With a.mp3 and a (2).mp3 taken,
// the upload lands in a (3).mp3.
TEST_F(FileManagerTest, DispositionSixNumbersTheNameUntilItIsFree)
{
    put(lib + "/a.mp3", "1");
    put(lib + "/a (2).mp3", "2");
    ASSERT_EQ(start(1, w(lib + "/a.mp3"), 5, 6, "3"), 0);
    ASSERT_EQ(stop(1, 0), 0);
    EXPECT_EQ(slurp(lib + "/a (3).mp3"), "3");
    // The file that was asked for by name keeps its content, since disposition 6 neither replaces
    // nor appends.
    EXPECT_EQ(slurp(lib + "/a.mp3"), "1");
    // A free name is used as it stands, without a number.
    ASSERT_EQ(start(2, w(lib + "/fresh.mp3"), 5, 6, "4"), 0);
    ASSERT_EQ(stop(2, 0), 0);
    EXPECT_EQ(slurp(lib + "/fresh.mp3"), "4");
}

// The session id is the key of an open upload, so a second start must be refused before it opens
// its own destination. Otherwise disposition 2 would already have emptied two.bin by the time the
// id clash is noticed.
TEST_F(FileManagerTest, ASecondStartWithAnOpenIdLeavesTheFirstSessionAlone)
{
    ASSERT_EQ(start(5, w(lib + "/one.bin"), 4, 2, "first"), 0);
    put(lib + "/two.bin", "two");
    EXPECT_EQ(start(5, w(lib + "/two.bin"), 4, 2, "second"), E_INVALIDARG);
    EXPECT_EQ(slurp(lib + "/two.bin"), "two") << "nothing of the refused session is written";
    // The first session still takes data after the clash, and its final content "first+more" shows
    // that "second" did not reach it either.
    EXPECT_EQ(send(5, "+more"), 0);
    // Another id is not affected by the open session.
    ASSERT_EQ(start(6, w(lib + "/three.bin"), 4, 2, "3"), 0);
    EXPECT_EQ(stop(6, 0), 0);
    EXPECT_EQ(stop(5, 0), 0);
    EXPECT_EQ(slurp(lib + "/one.bin"), "first+more");
}

TEST_F(FileManagerTest, HostileDestinationsAreRefusedWithoutTouchingTheDisk)
{
    // Two kinds of link are laid inside the root: one to a folder, which makes the parent of the
    // destination lead outside, and one to a file, which makes the destination itself lead
    // outside.
    ASSERT_EQ(::symlink(outside.c_str(), (lib + "/toOutside").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.mp3").c_str(), (lib + "/keepLink.mp3").c_str()), 0);
    // The NUL is added as a one-character string because a wide literal would end at it. Code that
    // passes the path on as a C string would see only the part up to "/a".
    const std::wstring nul = w(lib + "/a") + std::wstring(1, L'\0') + L"b.mp3";
    // The rows vary how a path leaves the root: plainly outside, through "..", through a link,
    // with backslashes as separators, from a virtual path and from a placeholder. Relative,
    // empty-named and NUL-carrying paths are added. Kinds and dispositions vary too, so that
    // creating, replacing and appending are each tried.
    const struct {
        std::wstring destination;
        int kind;
        int disposition;
    } cases[] = {
        {w(outside + "/new.mp3"), 4, 2},
        {w(outside + "/keep.mp3"), 5, 2},
        {w(lib + "/../outside/keep.mp3"), 4, 2},
        {w(lib + "/../outside/keep.mp3"), 5, 4},
        {w(lib + "/toOutside/keep.mp3"), 4, 2},
        {w(lib + "/toOutside/new.mp3"), 5, 1},
        {w(lib + "/toOutside/sub/new.mp3"), 5, 1},
        {w(lib + "/keepLink.mp3"), 4, 2},
        {w(lib + "/keepLink.mp3"), 5, 4},
        {w(lib + "/sub\\..\\..\\outside\\keep.mp3"), 4, 2},
        {L"relative.mp3", 4, 2},
        {L"/", 4, 2},
        {nul, 4, 2},
        {L"1/../../outside/keep.mp3", 1, 2},
        {L"%MYMUSIC%/../../outside/keep.mp3", 5, 2},
        {L"/etc/kiv-upload-test", 5, 2},
    };
    int id = 300;
    for (const auto& c : cases) {
        const int result = start(id++, c.destination, c.kind, c.disposition, "evil");
        // Either code counts as a refusal, as the test does not fix which check catches a row
        // first.
        EXPECT_TRUE(result == 403 || result == 404) << kiv::platform::wideToUtf8(c.destination) << " gave " << result;
    }
    EXPECT_TRUE(outsideUntouched());
    EXPECT_FALSE(present("/etc/kiv-upload-test"));
    // Reading through the link reaches the outside file, so this shows that its content survived
    // the replace and append attempts.
    EXPECT_EQ(slurp(lib + "/keepLink.mp3"), "keep");
    // A refused start must not leave a medium behind in the library either.
    EXPECT_EQ(rows(L"Mediums"), 0);
}

// The medium exists from the start of the upload, not from its end, so a stop with a failure
// status has to undo both the file and the database entry.
TEST_F(FileManagerTest, AFailedStatusRemovesTheFileAndItsMedium)
{
    // A pair cannot point the medium at another file.
    HeldVariant pairs;
    VUtil::CreateArray(pairs.v, VT_VARIANT, 2);
    // The path pair is dropped in favour of the real destination, while the title pair is stored
    // on the new medium.
    VUtil::PutPair(pairs.v, 0, L"path", L"/etc/passwd");
    VUtil::PutPair(pairs.v, 1, L"title", L"Gone");
    std::wstring id;
    ASSERT_EQ(start(1, w(lib + "/gone.mp3"), 5, 1, "abc", &id, &pairs.v), 0);
    ASSERT_EQ(mediaAt(lib + "/gone.mp3"), 1);
    EXPECT_EQ(mediaAt("/etc/passwd"), 0);
    EXPECT_EQ(valueOfMedium(id, "title"), "Gone");
    // Any status other than 0 from the caller marks the upload as failed. The stop itself still
    // answers 0, because the clean-up it was asked for succeeded.
    EXPECT_EQ(stop(1, 7), 0);
    EXPECT_FALSE(present(lib + "/gone.mp3"));
    EXPECT_EQ(mediaAt(lib + "/gone.mp3"), 0);
    // A medium looked up by an id that is no longer stored has the database id 0.
    EXPECT_EQ(CMedium(holder.get(), id).getDBId(), 0);
}

TEST_F(FileManagerTest, AWriteThatFailsIsReportedAndTheStopRemovesTheTruncatedFile)
{
    std::wstring id;
    ASSERT_EQ(start(1, w(lib + "/full.mp3"), 5, 1, "abc", &id), 0);
    ASSERT_EQ(mediaAt(lib + "/full.mp3"), 1);
    // A file-size limit stands for a full disk: writes past it fail.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored first because its default action ends the process. With the signal
    // ignored, a write past the limit returns an error that the upload code can report.
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without privileges.
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The file already holds 3 bytes, so of these 65536 at most 4093 fit below the limit of 4096.
    // The result is kept and checked only after the limit is restored, since the limit applies to
    // every file this process writes, a test log included.
    const int result = send(1, std::string(64 * 1024, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(result, E_FAIL);
    // The caller reports success with status 0, yet the stop fails: the session remembers the
    // failed write and removes the incomplete file and its medium.
    EXPECT_NE(stop(1, 0), 0);
    EXPECT_FALSE(present(lib + "/full.mp3"));
    EXPECT_EQ(mediaAt(lib + "/full.mp3"), 0);
}

// For kind 2 the destination is the id of the medium that gets the thumbnail, not a path. The file
// name is derived from the path of that medium.
TEST_F(FileManagerTest, AThumbnailUploadLinksItsMediumToTheTarget)
{
    const std::string song = lib + "/song.mp3";
    put(song, "music");
    // This occupies song.mp3.jpg, the first name a thumbnail would get.
    put(song + ".jpg", "taken");
    CMedium target = created(L"audio.file");
    ASSERT_EQ(target.setPropertyValue(L"path", w(song)), 0);
    const std::wstring targetId = target.getKivId();

    HeldVariant pairs, pair;
    VUtil::CreateArray(pairs.v, VT_VARIANT, 1);
    // The type is taken from the extension of this pair, and the upper-case PNG is accepted.
    VUtil::PutPair(pairs.v, 0, L"filename", L"Cover.PNG");
    std::wstring id;
    ASSERT_EQ(start(1, targetId, 2, 1, "png", &id, &pairs.v), 0);
    // Since song.mp3.jpg is taken, another .jpg is appended. The stored path ends in .jpg although
    // the upload is a PNG.
    EXPECT_EQ(valueOfMedium(id, "path"), song + ".jpg.jpg");
    EXPECT_EQ(valueOfMedium(id, "mediaType"), "thumbnail");
    // The link is kept on the target: its thumbnailId holds the id of the new medium, and it is
    // set by the start already.
    EXPECT_EQ(CMedium(holder.get(), targetId).getProperty(L"thumbnailId"), id);
    // Without an image processor the finish stores nothing; the upload's
    // temporary file goes all the same.
    EXPECT_EQ(stop(1, 0), 0);

    VUtil::PutPair(pairs.v, 0, L"filename", L"clip.webp");
    // An extension that is not supported answers 415, and the next check shows that the id 2
    // stayed free.
    EXPECT_EQ(start(2, targetId, 2, 1, "webp", nullptr, &pairs.v), 415);
    EXPECT_EQ(send(2, "x"), E_INVALIDARG) << "no session was opened";
    // A thumbnail of no medium is refused.
    EXPECT_EQ(start(3, L"Knothing", 2, 1, "jpg"), 404);
    EXPECT_EQ(send(3, "x"), E_INVALIDARG);
}

TEST_F(FileManagerTest, AVirtualPathUploadLandsBelowItsRoot)
{
    CUser user(login, L"", L"", L"", L"");
    const auto roots = user.getRootFolders(L"");
    ASSERT_EQ(roots.count(w(lib)), 1u);
    // The map is keyed by the folder's path. The number in its first inner entry is the root id
    // with which a virtual path begins.
    const std::wstring rootId = std::to_wstring(roots.at(w(lib)).begin()->second);
    ::mkdir((lib + "/Album").c_str(), 0755);
    std::wstring id;
    // Kind 1 reads the destination as root id, folders and file name, here with backslashes, which
    // are taken as separators.
    ASSERT_EQ(start(1, rootId + L"\\Album\\track.mp3", 1, 1, "t", &id), 0);
    EXPECT_EQ(stop(1, 0), 0);
    EXPECT_EQ(slurp(lib + "/Album/track.mp3"), "t");
    // The stored virtual path uses forward slashes, ends with one and leaves the file name out.
    EXPECT_EQ(valueOfMedium(id, "virtualPath"), kiv::platform::wideToUtf8(rootId) + "/Album/");
    EXPECT_EQ(start(2, L"999/x.mp3", 1, 1, "t"), 404);
    // A root id without a file name after it is refused like the unknown root 999.
    EXPECT_EQ(start(3, rootId + L"/", 1, 1, "t"), 404);
}

TEST_F(FileManagerTest, WrongTypesAreRefusedThroughTheSatelliteAndChangeNothing)
{
    HeldVariant in, out;
    // Well-formed parameters are built first and a single element is then spoiled, so each refusal
    // can only come from that element.
    startParams(in.v, 1, w(lib + "/typed.mp3"), 5, 1, "x");
    VUtil::PutElement_wstring(in.v, 1, L"not a number");
    EXPECT_EQ(ctl->call(L"StartUpload", in.v, &out.v), 1);
    startParams(in.v, 1, w(lib + "/typed.mp3"), 5, 1, "x");
    // A number in element 7 gets E_INVALIDARG, whereas the text in element 1 above was answered
    // with 1.
    VUtil::PutElement_long(in.v, 7, 5);
    EXPECT_EQ(ctl->call(L"StartUpload", in.v, &out.v), E_INVALIDARG);
    // The data element must hold bytes; a text in its place answers -1.
    EXPECT_EQ(call(L"SendData", {1, 0, L"text"}), -1);
    // A missing status and an id given as text are both refused with 1.
    EXPECT_EQ(call(L"StopUpload", {1}), 1);
    EXPECT_EQ(call(L"StopUpload", {L"1", 0}), 1);
    EXPECT_FALSE(present(lib + "/typed.mp3"));
    // The satellite's own manager serves a well-formed upload.
    startParams(in.v, 2, w(lib + "/typed.mp3"), 4, 1, "ok");
    EXPECT_EQ(ctl->call(L"StartUpload", in.v, &out.v), 0);
    HeldVariant data;
    bytesVariant(data.v, "!");
    EXPECT_EQ(call(L"SendData", {2, 0, Param(data.v)}), 0);
    EXPECT_EQ(call(L"StopUpload", {2, 0}), 0);
    EXPECT_EQ(slurp(lib + "/typed.mp3"), "ok!");
}

TEST_F(FileManagerTest, TheDebugDumpMasksShareKeysAndCountsTheBytes)
{
    log->setLogLevel(LOG_DEBUG);
    HeldVariant in, out, shares;
    texts(shares.v, {L"sharekey0123456789"});
    startParams(in.v, 1, w(lib + "/shared.mp3"), 5, 1, "secretbytes", nullptr, &shares.v);
    // The result is not checked, as only the log lines written on the way matter here.
    files->StartUpload(in.v, &out.v);
    // "secretbytes" has 11 characters, so the dump shows their count in place of the data.
    EXPECT_TRUE(log->mentions(L"<11 bytes>"));
    EXPECT_FALSE(log->mentions(L"sharekey0123456789"));
    stop(1, 1);
}

TEST_F(FileManagerTest, AShareListSharesTheNewMediumAndAnswersTheShareDate)
{
    HeldVariant in, out, shares, user;
    // One share entry is itself an array of a key and a mail address, and the share list is an
    // array of such entries.
    texts(user.v, {L"friendkey", L"friend@mail"});
    VUtil::CreateArray(shares.v, VT_VARIANT, 1);
    VUtil::PutElement_VARIANT(shares.v, 0, user.v);
    startParams(in.v, 1, w(lib + "/shared.mp3"), 5, 1, "abc", nullptr, &shares.v);
    ASSERT_GE(files->StartUpload(in.v, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 2);
    const std::wstring id = VUtil::GetElementWString(out.v, 0);
    // Element 1 is the share date that the sharing answered.
    EXPECT_FALSE(VUtil::GetElementWString(out.v, 1).empty());
    EXPECT_EQ(stop(1, 0), 0);
    HeldVariant answer;
    // The new medium is visible to the key it was shared with, while any key not in the list, such
    // as strangerkey, gets 403.
    EXPECT_EQ(app->IsMediumShared(login, L"friendkey", id, false, &answer.v), 0);
    EXPECT_EQ(app->IsMediumShared(login, L"strangerkey", id, false, &answer.v), 403);
}

/// A large upload in 64 KiB chunks: KIV_UPLOAD_SOURCE and KIV_UPLOAD_RESULT
/// name the files (the upload script compares their digests); without them a
/// generated 8 MiB file is uploaded and compared here.
TEST_F(FileManagerTest, ALargeUploadInChunksKeepsEveryByte)
{
    const char* sourceEnv = std::getenv("KIV_UPLOAD_SOURCE");
    const char* resultEnv = std::getenv("KIV_UPLOAD_RESULT");
    std::string source = sourceEnv ? sourceEnv : root.path() + "/source.bin";
    const std::string result = resultEnv ? resultEnv : lib + "/large.bin";
    if (!sourceEnv) {
        // The fixed seed yields the same bytes in each run, so a failure can be repeated.
        std::mt19937 random(7);
        // 8 << 20 is 8388608 bytes, which makes 128 full chunks of 65536.
        std::string bytes(8 << 20, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        put(source, bytes);
    }
    // A result path from the environment may lie outside the library folder, and an upload there
    // would be refused unless its folder is a root of the login.
    if (resultEnv) {
        // The result's folder becomes a root folder of the login.
        const std::string folder = result.substr(0, result.rfind('/'));
        ASSERT_TRUE(holder->connection->BeginTransaction());
        CUser user(login, L"", L"", L"", L"");
        std::vector<int64_t> removed;
        user.addRootPath(*holder, w(folder), L"document", removed);
        ASSERT_TRUE(holder->connection->CommitTransaction());
    }
    std::ifstream in(source, std::ios::binary);
    ASSERT_TRUE(in.good());
    ASSERT_EQ(start(1, w(result), 4, 2), 0);
    std::string chunk(64 * 1024, '\0');
    int chunks = 0;
    // The last read of a file that is no multiple of 64 KiB fails but still delivers bytes, so
    // gcount is checked as well. For an exact multiple the final read delivers 0 bytes and the
    // loop ends without sending an empty chunk.
    while (in.read(&chunk[0], static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        ASSERT_EQ(send(1, chunk.substr(0, static_cast<std::size_t>(in.gcount()))), 0);
        // This bounds the loop at about a million chunks, just under 64 GiB, in case the source
        // never ends.
        ASSERT_LT(++chunks, 1 << 20);
    }
    ASSERT_EQ(stop(1, 0), 0);
    if (!sourceEnv) {
        EXPECT_EQ(slurp(result), slurp(source));
    }
}

/// Hostile requests for the system-call audit: KIV_HOSTILE_VICTIM names a
/// folder outside every root (the audit script checks that no call names it);
/// without it a folder of the test's own is used and checked here.
TEST_F(FileManagerTest, HostileRequestsForTheAudit)
{
    const char* victimEnv = std::getenv("KIV_HOSTILE_VICTIM");
    const std::string victim = victimEnv ? victimEnv : outside;
    ASSERT_EQ(::symlink(victim.c_str(), (lib + "/escape").c_str()), 0);
    const std::wstring v = w(victim);
    // The second request goes up from the library folder and down into a sibling with the victim's
    // last name, so with the test's own folder it names lib/../outside/b.mp3. The last one climbs
    // from the placeholder's folder and then spells out the whole victim path without its leading
    // slash.
    const std::wstring requests[] = {v + L"/a.mp3", w(lib) + L"/../" + v.substr(v.rfind(L'/') + 1) + L"/b.mp3",
                                     w(lib + "/escape/c.mp3"), w(lib + "/escape/sub/d.mp3"),
                                     L"%MYMUSIC%/../../../" + v.substr(1) + L"/e.mp3"};
    int id = 1;
    // Five destinations, two kinds and four dispositions make 40 requests. Each has its own
    // session id, so that a refusal cannot come from an id that is still open.
    for (const std::wstring& destination : requests)
        for (int kind : {4, 5})
            for (int disposition : {1, 2, 4, 6}) EXPECT_NE(start(id++, destination, kind, disposition, "x"), 0);
    // These ids are no upload destinations but go to the file information look-up, which must
    // answer 404 for them as well.
    for (const wchar_t* id : {L"F*|etc|passwd|>>", L"F*|nowhere"}) {
        HeldVariant out;
        EXPECT_EQ(files->buildFileInfoPairs(id, &out.v), 404);
    }
    if (!victimEnv) {
        EXPECT_TRUE(outsideUntouched());
    }
}

} // namespace
