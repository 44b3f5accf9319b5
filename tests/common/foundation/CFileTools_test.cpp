/*
 * Exercises file reading, writing, copying, renaming, deleting, time queries and big-endian
 * descriptor reads on real files. Fixture tests build their inputs under a temporary root with raw
 * system calls or helpers, run one CFileTools operation through a wide-character path, then
 * compare the outcome with raw bytes or lstat. Many tests run a table of cases in a loop, so a
 * case may rely on what earlier ones left on disk. Out arguments are preset to odd values, which
 * shows whether a call wrote them or left them alone.
 */
#include "kiv/foundation/CFileTools.h"

#include "FileToolsTestSupport.h"
#include "TempRoot.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using filetools_test::B;
using filetools_test::W;
using filetools_test::writeRaw;

namespace {

// GoogleTest builds a new fixture object for each test, so each has its own TempRoot and the short
// names such as "f" are resolved against that object's path.
class FileToolsTest : public ::testing::Test {
protected:
    TempRoot root;
    std::string at(const std::string& name) const { return root.path() + "/" + name; }
};

// Uses lstat, not stat, so a dangling link counts as present. The tests on removal and copying
// need that to tell a deleted link from one whose target is gone.
bool isThere(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string rawContent(const std::string& path)
{
    return readFileBytes(path);
}

// The scripts lie beside this file.
std::string scriptFolder()
{
#ifdef KIV_FOUNDATION_TEST_SCRIPTS
    return KIV_FOUNDATION_TEST_SCRIPTS;
#else
    const std::string self = __FILE__;
    // Cuts the source path at its last slash: "tests/common/foundation/CFileTools_test.cpp"
    // becomes "tests/common/foundation".
    return self.substr(0, self.rfind('/'));
#endif
}

// F_GETFD only queries the descriptor flags and fails on a closed number. The system may hand the
// same number to the next open, so this answer means something only when nothing was opened since
// the close.
bool fdIsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

// --- reading --------------------------------------------------------------

TEST_F(FileToolsTest, ReadBytesSeeksByOrigin)
{
    ASSERT_TRUE(writeRaw(at("f"), "0123456789"));
    const CFileTools file(W(at("f")));
    struct Case {
        int64_t offset;
        int origin;
        uint64_t length;
        std::string expected;
    };
    // With ten bytes in the file, offset -4 from origin 2 lands on position 6 and yields "6789".
    // Offset 8 with a request for 10 finds only two bytes, so the length comes back as 2.
    const Case cases[] = {
        {0, 0, 4, "0123"},   // no seek: from the start
        {-4, 2, 4, "6789"},  // the last four bytes
        {2, 7, 3, "234"},    // an unknown origin seeks from the beginning
        {3, 1, 2, "34"},     // from the current position of a fresh open
        {8, 0, 10, "89"},    // a short read gives the count delivered
        {-20, 2, 4, ""},     // a seek before the start reads nothing
        {20, 0, 4, ""},      // past the end
    };
    for (const Case& c : cases) {
        char buf[16] = {};
        // The length goes in as the number of bytes wanted and comes back as the number delivered,
        // so each case needs its own writable copy.
        uint64_t length = c.length;
        file.readBytes(buf, length, c.offset, c.origin);
        EXPECT_EQ(std::string(buf, length), c.expected) << "offset " << c.offset << " origin " << c.origin;
    }
    const CFileTools missing(W(at("missing")));
    char buf[4];
    uint64_t length = 4;
    missing.readBytes(buf, length, 0, 0);
    // A file that cannot be opened is reported only through the length, which must drop from 4 to
    // 0.
    EXPECT_EQ(length, 0u);
}

TEST_F(FileToolsTest, ReadWholeFileGivesNullForMissingEmptyAndFolders)
{
    ASSERT_TRUE(writeRaw(at("empty"), ""));
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    for (const char* name : {"missing", "empty", "dir"}) {
        // Starting at 99 proves that the call itself stores the zero when it returns null.
        uint64_t size = 99;
        EXPECT_EQ(CFileTools(W(at(name))).readWholeFile(size), nullptr) << name;
        EXPECT_EQ(size, 0u) << name;
    }
    // The explicit length of 3 keeps the embedded null byte; building the string from the literal
    // alone would stop after "a".
    ASSERT_TRUE(writeRaw(at("data"), std::string("a\0b", 3)));
    uint64_t size = 0;
    const auto buffer = CFileTools(W(at("data"))).readWholeFile(size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()), size), std::string("a\0b", 3));
}

// The block belongs to the caller and is released with free, not delete. Content with a null byte
// and 0xFF shows that the size, not a terminator, marks the end.
TEST_F(FileToolsTest, LoadFileReadsTheWholeFileIntoAMallocBlock)
{
    const std::string content("x\0y\xff", 4);
    ASSERT_TRUE(writeRaw(at("data"), content));
    void* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(CFileTools(W(at("data"))).loadFile(buffer, size), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), content);
    std::free(buffer);

    ASSERT_TRUE(writeRaw(at("empty"), ""));
    buffer = nullptr;
    size = 5;
    // An empty file is a success here with size 0, whereas readWholeFile gives null for it. The
    // test does not fix whether the buffer is null, and free accepts both.
    ASSERT_EQ(CFileTools(W(at("empty"))).loadFile(buffer, size), 0);
    EXPECT_EQ(size, 0u);
    std::free(buffer);
}

TEST_F(FileToolsTest, LoadFileFailuresLeaveBufferAndSizeUntouched)
{
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    // 4 GiB does not fit the 32-bit size: refused, not truncated.
    const int fd = ::open(at("huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extends the empty file to 4294967296 bytes, one more than a uint32_t can hold. A truncated
    // size would become 0 and look like an empty file.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
    ::close(fd);

    struct Case {
        const char* name;
        int code;
    };
    for (const Case& c : {Case{"missing", CFileTools::kLoadFileMissing}, Case{"huge", CFileTools::kLoadFileTooLarge},
                          Case{"dir", CFileTools::kLoadFileUnreadable}}) {
        int marker = 0;
        // Pointing the buffer at a local variable gives a known non-null address, so even a reset
        // to null on failure would be noticed.
        void* buffer = &marker;
        uint32_t size = 77;
        EXPECT_EQ(CFileTools(W(at(c.name))).loadFile(buffer, size), c.code) << c.name;
        EXPECT_EQ(buffer, &marker) << c.name;
        EXPECT_EQ(size, 77u) << c.name;
    }
}

TEST_F(FileToolsTest, LoadFileZeroFillsWhatAShortReadLeavesOut)
{
    // A sysfs attribute reports a size of a page but delivers a few bytes.
    const std::string attribute = "/sys/kernel/uevent_seqnum";
    struct stat st{};
    // A reported size above 64 is required because the text is later checked to be shorter than 64
    // bytes. Together the two guarantee that there is a tail to inspect.
    if (::stat(attribute.c_str(), &st) != 0 || st.st_size <= 64)
        KIV_SKIP_OR_FAIL("no sysfs attribute with a short read here");
    void* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(CFileTools(W(attribute)).loadFile(buffer, size), 0);
    // The size handed back is the one stat reports, not the count of bytes delivered. A caller
    // therefore sees the padding as part of the content.
    ASSERT_EQ(size, static_cast<uint32_t>(st.st_size));
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t text = 0;
    // The first null byte marks where the delivered text ends. From there to the reported size
    // each byte must be zero, so no uninitialised malloc memory shows through.
    while (text < size && bytes[text] != 0)
        ++text;
    EXPECT_GT(text, 0u);
    EXPECT_LT(text, 64u);
    for (std::size_t i = text; i < size; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    std::free(buffer);
}

TEST_F(FileToolsTest, UnreadableFileReadsNothingAndGivesNoBlock)
{
    // The child may need to reach the file as another user.
    ASSERT_EQ(::chmod(root.path().c_str(), 0711), 0);
    // Mode 0000 takes away read and write permission, yet stat still works because it needs only
    // search permission on the folders above.
    ASSERT_TRUE(writeRaw(at("secret"), "hidden", 0000));
    const CStdStr<wchar_t> path = W(at("secret"));
    // The lambda reports by number instead of by assertion, and the parent checks that number.
    // Zero means that all checks passed; otherwise it names the first one that failed.
    const int result = filetools_test::runUnprivileged([&] {
        CFileTools file(path);
        // Existence and size must still be right without read permission; 6 is the length of
        // "hidden".
        if (!file.exists() || file.getFileSize() != 6)
            return 1;
        int marker = 0;
        void* buffer = &marker;
        uint32_t size = 77;
        const int code = file.loadFile(buffer, size);
        // The code may be any failure except the one for a missing file, since the file does
        // exist. Buffer and size must keep their preset values, as for the other failures.
        if (code == 0 || code == CFileTools::kLoadFileMissing || buffer != &marker || size != 77)
            return 2;
        char buf[8];
        uint64_t length = sizeof buf;
        file.readBytes(buf, length, 0, 0);
        if (length != 0)
            return 3;
        uint64_t whole = 5;
        if (!file.readWholeFile(whole) || whole != 0) // exists but unreadable: a buffer of size 0
            return 4;
        if (!file.readTextFile().empty())
            return 5;
        if (file.getFileHandle() != kInvalidFileHandle)
            return 6;
        // Taken before the queries, so a time that falls back to the current clock can't be
        // smaller.
        const int64_t before = std::time(nullptr);
        if (file.getCreationTime() < before || file.getLastAccessTime() < before)
            return 7;
        if (file.writeBytes("x", 1) || file.writeText(L"x"))
            return 8;
        return 0;
    });
    EXPECT_EQ(result, 0) << "the numbered check in the child failed";
    EXPECT_EQ(rawContent(at("secret")), "hidden");
}

TEST_F(FileToolsTest, ReadTextFileDecodesUtf8AndKeepsTheByteOrderMark)
{
    struct Case {
        std::string bytes;
        std::wstring text;
    };
    // The byte order mark EF BB BF stays in the text as U+FEFF, and the lone byte FF turns into
    // one U+FFFD without losing its neighbours. That literal is split before "b" because b is a
    // hex digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"caf\xC3\xA9\n", L"caf\u00e9\n"},
        {"\xEF\xBB\xBFx", L"\uFEFFx"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"a\xFF" "b", L"a\uFFFDb"},
        {"", L""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeRaw(at("t"), c.bytes));
        EXPECT_EQ(CFileTools(W(at("t"))).readTextFile(), c.text);
    }
    EXPECT_TRUE(CFileTools(W(at("missing"))).readTextFile().empty());
}

// --- writing --------------------------------------------------------------

TEST_F(FileToolsTest, WriteTextWritesUtf8WithCrLf)
{
    struct Case {
        std::wstring text;
        std::string bytes;
    };
    // Each line feed gains a carriage return, so the three characters of "a\nb" become four bytes.
    // The euro sign U+20AC takes three bytes in UTF-8 and U+1F600 takes four.
    const Case cases[] = {
        {L"a\nb", "a\r\nb"},
        {L"\n\n", "\r\n\r\n"},
        {L"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"", ""},
    };
    // The old content is longer than any case's output, so a write that did not truncate would
    // leave a visible tail. Later cases reuse the file, and the final empty text must reduce it to
    // nothing.
    ASSERT_TRUE(writeRaw(at("t"), "a much longer old content"));
    for (const Case& c : cases) {
        ASSERT_TRUE(CFileTools(W(at("t"))).writeText(c.text));
        EXPECT_EQ(rawContent(at("t")), c.bytes);
    }
    // Missing parent folders are not created on the way; the write simply returns false.
    EXPECT_FALSE(CFileTools(W(at("no/such/t"))).writeText(L"x"));
}

TEST_F(FileToolsTest, WriteBytesReplacesTheWholeFile)
{
    ASSERT_TRUE(writeRaw(at("b"), "old old old"));
    const CFileTools file(W(at("b")));
    // The literal holds a null byte, "n", a line feed and "w". The count of 4 is needed because
    // the first byte would end a C string at once.
    ASSERT_TRUE(file.writeBytes("\0n\nw", 4));
    EXPECT_EQ(rawContent(at("b")), std::string("\0n\nw", 4)); // no line-feed translation
    EXPECT_FALSE(CFileTools(W(at("missing/b"))).writeBytes("x", 1));
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    EXPECT_FALSE(CFileTools(W(at("dir"))).writeBytes("x", 1));
}

// --- the file system ------------------------------------------------------

TEST_F(FileToolsTest, ExistsAndSizeFollowLinks)
{
    ASSERT_TRUE(writeRaw(at("file"), "12345"));
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(at("file").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("gone").c_str(), at("dangling").c_str()), 0);
    struct Case {
        const char* name;
        bool exists;
        uint64_t size;
    };
    // A link reports the 5 bytes of its target, not the length of the path stored in it. A
    // dangling link has no target to follow and so counts as missing, and a folder exists but has
    // size 0.
    for (const Case& c : {Case{"file", true, 5}, Case{"dir", true, 0}, Case{"link", true, 5},
                          Case{"dangling", false, 0}, Case{"missing", false, 0}}) {
        const CFileTools item(W(at(c.name)));
        EXPECT_EQ(item.exists(), c.exists) << c.name;
        EXPECT_EQ(item.getFileSize(), c.size) << c.name;
    }
}

TEST_F(FileToolsTest, IsDirectoryNamesExistingFolders)
{
    ASSERT_TRUE(writeRaw(at("file"), "x"));
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(at("dir").c_str(), at("dirlink").c_str()), 0);
    struct Case {
        const char* name;
        bool folder;
    };
    for (const Case& c : {Case{"dir", true}, Case{"dirlink", true}, Case{"file", false}, Case{"missing", false}}) {
        const CStdStr<wchar_t> path = W(at(c.name));
        EXPECT_EQ(path.IsDirectory(), c.folder) << c.name;
        EXPECT_EQ(path, W(at(c.name))); // the text is kept
    }
}

TEST_F(FileToolsTest, CreateDirectoryReportsErrorsOnStandardOutput)
{
    ASSERT_TRUE(writeRaw(at("file"), "x"));
    ASSERT_EQ(::mkdir(at("old").c_str(), 0755), 0);
    // The two flags separate three outcomes: created, already a folder (false and silent), and a
    // real error (false with a message). A plain file in the way belongs to the last group.
    struct Case {
        std::string path;
        bool created;
        bool printed;
    };
    const Case cases[] = {
        {at("new"), true, false},
        {at("old"), false, false},
        {at("missing/child"), false, true},
        {at("file"), false, true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const bool created = CFileTools::createDirectory(W(c.path));
        // Fetching the output also ends the capture, which must happen before the next round
        // starts a new one.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(created, c.created) << c.path;
        if (c.printed) {
            // Only the start of the line is compared, up to the path and the colon. The error text
            // after it is left open.
            const std::string start = "std::exception in CreateDirectory " + c.path + ": ";
            EXPECT_EQ(out.compare(0, start.size(), start), 0) << out;
            EXPECT_EQ(out.back(), '\n');
        } else {
            EXPECT_EQ(out, "") << c.path;
        }
    }
    struct stat st{};
    EXPECT_TRUE(::stat(at("new").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST_F(FileToolsTest, CopyPathNeverOverwrites)
{
    // Mode 0640 is set on purpose so that the later check can see the copy taking over the
    // permissions of its source.
    ASSERT_TRUE(writeRaw(at("src"), "source", 0640));
    ASSERT_TRUE(writeRaw(at("taken"), "keep me"));
    ASSERT_TRUE(writeRaw(at("victim"), "not through a link"));
    ASSERT_EQ(::symlink(at("victim").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);

    ASSERT_TRUE(CFileTools::copyPath(W(at("src")), W(at("copy"))));
    EXPECT_EQ(rawContent(at("copy")), "source");
    struct stat st{};
    ASSERT_EQ(::stat(at("copy").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode carries beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    struct Case {
        const char* from;
        const char* to;
    };
    // A link as target is refused whether or not it leads anywhere. Following "link" would
    // overwrite "victim", and following "dangling" would create "nowhere", so both are checked
    // afterwards.
    for (const Case& c : {Case{"src", "taken"}, Case{"src", "link"}, Case{"src", "dangling"}, Case{"missing", "x"},
                          Case{"dir", "dircopy"}}) {
        EXPECT_FALSE(CFileTools::copyPath(W(at(c.from)), W(at(c.to)))) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(rawContent(at("taken")), "keep me");
    EXPECT_EQ(rawContent(at("victim")), "not through a link");
    EXPECT_FALSE(isThere(at("nowhere")));
    EXPECT_FALSE(isThere(at("x")));
    EXPECT_FALSE(isThere(at("dircopy")));
}

TEST_F(FileToolsTest, RenamePathRefusesAnExistingTarget)
{
    ASSERT_TRUE(writeRaw(at("a"), "A"));
    ASSERT_TRUE(writeRaw(at("b"), "B"));
    ASSERT_EQ(::mkdir(at("d1").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("d2").c_str(), 0755), 0);

    // The POSIX rename call would silently replace "b", and an empty folder "d2" as well. The
    // refusal is therefore a rule of renamePath itself and must survive any change to how it
    // renames.
    EXPECT_FALSE(CFileTools::renamePath(W(at("a")), W(at("b"))));
    EXPECT_EQ(rawContent(at("a")), "A");
    EXPECT_EQ(rawContent(at("b")), "B");
    EXPECT_FALSE(CFileTools::renamePath(W(at("d1")), W(at("d2"))));
    EXPECT_FALSE(CFileTools::renamePath(W(at("missing")), W(at("c"))));

    ASSERT_TRUE(CFileTools::renamePath(W(at("a")), W(at("c"))));
    EXPECT_FALSE(isThere(at("a")));
    EXPECT_EQ(rawContent(at("c")), "A");
    ASSERT_TRUE(CFileTools::renamePath(W(at("d1")), W(at("d3"))));
    EXPECT_TRUE(isThere(at("d3")));
}

TEST_F(FileToolsTest, RemovePathRemovesFilesLinksAndEmptyFolders)
{
    ASSERT_TRUE(writeRaw(at("file"), "x"));
    ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("full").c_str(), 0755), 0);
    ASSERT_TRUE(writeRaw(at("full/inner"), "x"));
    ASSERT_EQ(::symlink(at("file").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("gone").c_str(), at("dangling").c_str()), 0);
    struct Case {
        const char* name;
        bool removed;
    };
    // Removing something that is already absent counts as success. "link" comes before "file" so
    // that its target still exists at that moment, while "dangling" covers a link without one.
    for (const Case& c : {Case{"missing", true}, Case{"link", true}, Case{"dangling", true}, Case{"file", true},
                          Case{"empty", true}, Case{"full", false}}) {
        EXPECT_EQ(CFileTools::removePath(W(at(c.name))), c.removed) << c.name;
        // Only "full" may remain after its round, since a folder with content is refused rather
        // than emptied.
        EXPECT_EQ(isThere(at(c.name)), !c.removed && std::string(c.name) != "missing") << c.name;
    }
    EXPECT_TRUE(isThere(at("full/inner")));
}

// --- times and the read handle ---------------------------------------------

TEST_F(FileToolsTest, TimesComeFromTheFile)
{
    ASSERT_TRUE(writeRaw(at("f"), "x"));
    // The two times differ widely, so mixing up access and modification time can't pass unnoticed.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}}; // access, modification
    ASSERT_EQ(::utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);
    CFileTools file(W(at("f")));
    EXPECT_EQ(file.getLastWriteTime(), 1200000000);
    EXPECT_EQ(file.getLastAccessTime(), 1000000000);
}

TEST_F(FileToolsTest, TimesOfMissingItemsAndFoldersAreTheCurrentTime)
{
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    // The folder gets times far in the past, which makes its real times easy to tell from a
    // fallback to the current clock.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("dir").c_str(), old, 0), 0);
    const int64_t before = std::time(nullptr);
    CFileTools missing(W(at("missing")));
    CFileTools folder(W(at("dir")));
    // All the queries run between two clock readings, so each fallback must lie within that range,
    // ends included.
    const int64_t results[] = {missing.getLastWriteTime(), missing.getCreationTime(), missing.getLastAccessTime(),
                               folder.getCreationTime(), folder.getLastAccessTime()};
    const int64_t after = std::time(nullptr);
    for (const int64_t t : results) {
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }
    // A folder yields no read handle, yet its last write time below is the real one. So that query
    // works without the handle, while creation and access time fall back to the clock.
    EXPECT_EQ(folder.getFileHandle(), kInvalidFileHandle);
    EXPECT_EQ(folder.getLastWriteTime(), 1000000000);
}

TEST_F(FileToolsTest, CreationTimeIsNotTheChangeTime)
{
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(writeRaw(at("f"), "x"));
    // Times are compared in whole seconds, so the pause must be longer than one second. A file
    // made at 10.9 counts as 10, and the chmod then comes no earlier than 12.0.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(::chmod(at("f").c_str(), 0600), 0); // moves only the change time
    CFileTools file(W(at("f")));
    const int64_t created = file.getCreationTime();
    EXPECT_GE(created, before);
    EXPECT_LT(created, std::time(nullptr)) << "the change time was taken";
}

TEST_F(FileToolsTest, ReadHandleStaysOpenUntilClose)
{
    ASSERT_TRUE(writeRaw(at("f"), "x"));
    int fd = kInvalidFileHandle;
    {
        CFileTools file(W(at("f")));
        EXPECT_GT(file.getCreationTime(), 0);
        // The number is kept outside the block so that it can still be checked once the objects
        // are gone.
        fd = file.getFileHandle();
        ASSERT_NE(fd, kInvalidFileHandle);
        EXPECT_EQ(file.getFileHandle(), fd); // reused by repeated queries
        file.getLastAccessTime();
        EXPECT_EQ(file.getFileHandle(), fd);
        file.close();
        // Must follow the close directly: the files opened below could be given the same
        // descriptor number.
        EXPECT_FALSE(fdIsOpen(fd));
        EXPECT_TRUE(CFileTools::removePath(W(at("f"))));

        ASSERT_TRUE(writeRaw(at("g"), "y"));
        CFileTools other(W(at("g")));
        fd = other.getFileHandle();
        ASSERT_TRUE(fdIsOpen(fd));
    }
    EXPECT_FALSE(fdIsOpen(fd)) << "the destructor closes the handle";
}

// --- descriptor readers and time conversion --------------------------------

TEST_F(FileToolsTest, BigEndianReadersAdvanceAndZeroFillShortReads)
{
    std::string bytes;
    // The bytes run from 01 to 0F. The reads of 1, 2, 3 and 4 bytes consume ten of them, which
    // leaves 0B to 0F for the eight-byte read.
    for (int i = 1; i <= 15; ++i)
        bytes.push_back(static_cast<char>(i));
    ASSERT_TRUE(writeRaw(at("be"), bytes));
    CFileTools file(W(at("be")));
    const int fd = file.getFileHandle();
    ASSERT_NE(fd, kInvalidFileHandle);
    EXPECT_EQ(readUInt8(fd), 0x01);
    EXPECT_EQ(readUInt16BE(fd), 0x0203);
    EXPECT_EQ(readUInt24BE(fd), 0x040506u);
    EXPECT_EQ(readUInt32BE(fd), 0x0708090Au);
    EXPECT_EQ(readUInt64BE(fd), 0x0B0C0D0E0F000000ull); // five bytes were left
    // At the end of the file a read yields 0, which a caller can't tell from a stored zero byte.
    EXPECT_EQ(readUInt8(fd), 0);
    ASSERT_TRUE(seekFromStart(fd, 0, 0));
    // The bytes 01 02 03 give 65536 + 512 + 3 = 66051, which confirms that the seek went back to
    // the start.
    EXPECT_EQ(readUInt24BE(fd), 66051u);
    EXPECT_FALSE(seekFromStart(kInvalidFileHandle, 0, 0));
}

// File times count steps of 100 nanoseconds, 10000000 to the second. Half a second before 1970
// must give 0, where rounding down would give -1, so the difference has to be signed before it is
// divided.
TEST(FileTimes, FileTimeToTime64TruncatesTowardZero)
{
    constexpr uint64_t k1970 = 116444736000000000ull;
    struct Case {
        uint64_t fileTime;
        int64_t seconds;
    };
    for (const Case& c : {Case{k1970, 0}, Case{k1970 + 10000000, 1}, Case{k1970 - 10000000, -1},
                          Case{k1970 + 5000000, 0}, Case{k1970 - 5000000, 0}, Case{0, -11644473600}}) {
        // The result is both returned and stored, and the odd start value shows that the store
        // takes place.
        int64_t out = 12345;
        EXPECT_EQ(fileTimeToTime64(c.fileTime, out), c.seconds) << c.fileTime;
        EXPECT_EQ(out, c.seconds);
    }
}

// --- files past 4 GiB ------------------------------------------------------

TEST_F(FileToolsTest, SparseFileIsReadPastThreeGiB)
{
    const std::string file = at("sparse");
    const std::string script = scriptFolder() + "/make_sparse_file.sh";
    ASSERT_EQ(std::system(("sh " + filetools_test::quoted(script) + " " + filetools_test::quoted(file)).c_str()), 0);
    // The stat command serves as an independent source for the size and, through %Y, the
    // modification time in seconds.
    const std::string statSize = filetools_test::commandOutput("stat -c %s " + filetools_test::quoted(file));
    const std::string statTime = filetools_test::commandOutput("stat -c %Y " + filetools_test::quoted(file));

    CFileTools tools(W(file));
    EXPECT_EQ(std::to_string(tools.getFileSize()), statSize);
    EXPECT_EQ(std::to_string(tools.getLastWriteTime()), statTime);

    // 3 GiB is 3221225472, above the largest signed 32-bit value of 2147483647, so an offset
    // narrowed to int would go wrong.
    constexpr int64_t k3GiB = int64_t{3} << 30;
    struct Case {
        int64_t offset;
        int origin;
    };
    for (const Case& c : {Case{k3GiB, 0}, Case{-(int64_t{2} << 30), 2}}) {
        // Prefilled with question marks so that the zero expected in the second byte must have
        // been read from the file.
        char buf[2] = {'?', '?'};
        uint64_t length = 2;
        tools.readBytes(buf, length, c.offset, c.origin);
        ASSERT_EQ(length, 2u);
        EXPECT_EQ(buf[0], 'Z') << "offset " << c.offset << " origin " << c.origin;
        EXPECT_EQ(buf[1], 0);
    }
    const int fd = tools.getFileHandle();
    ASSERT_NE(fd, kInvalidFileHandle);
    // 0xC0000000 is 3221225472 when unsigned; sign extension would turn it into -1073741824 and
    // the seek would fail.
    ASSERT_TRUE(seekFromStart(fd, 0xC0000000u, 0)); // the low half is unsigned
    EXPECT_EQ(readUInt8(fd), 'Z');
}

TEST_F(FileToolsTest, SeekFromStartUsesTheHighHalf)
{
    const std::string file = at("big");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The position is 4831838209, which splits into a high half of 1 and a low half of 0x20000001.
    // Those are the two arguments passed to seekFromStart below.
    constexpr off_t kAt = (off_t{1} << 32) + 0x20000001; // 4.5 GiB and a byte
    ASSERT_EQ(::ftruncate(fd, kAt + 16), 0);
    ASSERT_EQ(::pwrite(fd, "H", 1, kAt), 1);
    ::close(fd);

    CFileTools tools(W(file));
    const int handle = tools.getFileHandle();
    ASSERT_TRUE(seekFromStart(handle, 0x20000001u, 1));
    EXPECT_EQ(readUInt8(handle), 'H');
    ASSERT_TRUE(seekFromStart(handle, 0x20000001u, 0)); // the same low half alone is 512 MiB in
    // That position lies in the part the file gained by ftruncate and nobody wrote to, which reads
    // as zero.
    EXPECT_EQ(readUInt8(handle), 0);
    char c = 0;
    uint64_t length = 1;
    tools.readBytes(&c, length, kAt, 0);
    EXPECT_EQ(c, 'H');
    EXPECT_EQ(tools.getFileSize(), static_cast<uint64_t>(kAt + 16));
}

// --- names ----------------------------------------------------------------

TEST_F(FileToolsTest, EveryOperationKeepsNamesThatAreNotUtf8)
{
    // Linux accepts any bytes in a name except the slash and null, so a path must survive the trip
    // to wide characters and back even when it is not valid UTF-8. The later operations all depend
    // on that round trip.
    const std::string names[] = {
        "plain.txt",
        "caf\xC3\xA9",            // UTF-8
        "latin1-caf\xE9",         // a Latin-1 byte
        "emoji-\xF0\x9F\x98\x80", // above U+FFFF
        "bad-\xFF\xFE",
        "cesu-\xED\xA0\xBD",      // an encoded surrogate
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string raw = at(name);
        const CStdStr<wchar_t> path = W(raw);
        EXPECT_EQ(B(path), raw);

        CFileTools file(path);
        ASSERT_TRUE(file.writeText(L"x\n"));
        EXPECT_EQ(rawContent(raw), "x\r\n");
        EXPECT_TRUE(file.exists());
        EXPECT_EQ(file.getFileSize(), 3u);
        // Reading does not undo the translation made by writeText: the carriage return stays,
        // which also explains the size of 3.
        EXPECT_EQ(file.readTextFile(), L"x\r\n");
        EXPECT_NE(file.getFileHandle(), kInvalidFileHandle);
        file.close();
        void* block = nullptr;
        uint32_t size = 0;
        // Loading works after close, so an object can still be used once its read handle is gone.
        EXPECT_EQ(file.loadFile(block, size), 0);
        std::free(block);

        const CStdStr<wchar_t> shown = CFileTools::getShellDisplayName(path);
        EXPECT_EQ(B(shown), name);

        ASSERT_TRUE(CFileTools::copyPath(path, W(raw + "-copy")));
        EXPECT_EQ(rawContent(raw + "-copy"), "x\r\n");
        ASSERT_TRUE(CFileTools::renamePath(W(raw + "-copy"), W(raw + "-moved")));
        EXPECT_TRUE(isThere(raw + "-moved"));

        ASSERT_TRUE(CFileTools::createDirectory(W(raw + "-dir")));
        EXPECT_TRUE(W(raw + "-dir").IsDirectory());

        ASSERT_EQ(::symlink(raw.c_str(), (raw + "-link").c_str()), 0);
        // Resolving gives back the target path byte for byte, including bytes that have no meaning
        // in UTF-8.
        EXPECT_EQ(B(CFileTools::resolveShortcut(W(raw + "-link"))), raw);

        // The original goes first, so the link is already dangling when its turn comes and must
        // still be removed.
        for (const char* suffix : {"", "-moved", "-dir", "-link"}) {
            EXPECT_TRUE(CFileTools::removePath(W(raw + suffix))) << suffix;
            EXPECT_FALSE(isThere(raw + suffix)) << suffix;
        }
    }
}

TEST(FileToolsShortcut, IsShortcutIsTheLnkEnding)
{
    struct Case {
        const wchar_t* path;
        bool shortcut;
    };
    // The comparison ignores case and needs the dot: "lnk" alone is no shortcut, while ".lnk" with
    // nothing before it is one.
    for (const Case& c : {Case{L"a.LNK", true}, Case{L"/x/y.lnk", true}, Case{L".lnk", true}, Case{L"lnk", false},
                          Case{L"a.lnk2", false}, Case{L"", false}}) {
        EXPECT_EQ(CFileTools(CStdStr<wchar_t>(c.path)).isShortcut(), c.shortcut) << B(c.path);
    }
}
