// The image folder: the URLs it hands out, the paths it accepts, the reads
// of fetched bytes and the lifetime of its cache and tables.
#include "kiv/dms/UpnpWebImage.h"

#include "LogCapture.h"
#include "TempRoot.h"
#include "TestImageSource.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <map>
#include <thread>
#include <vector>

namespace {

// Pairs an image folder with a test source that records what it is asked for, and walks pictures
// through the folder's life cycle. A URL is issued, which makes the folder remember the id;
// getInfo on its path fetches the bytes from the source and caches them; open, read and seek serve
// the cached bytes, and close lets them go. Open never fetches, so a test has to call info first.
// The tests watch the source's request count to tell a path refused by the folder from one the
// source could not answer, and cachedPaths and openHandles to see that nothing is left over.
struct ImageFolder {
    // Declared before folder, which is constructed from it. The test keeps this pointer to read
    // requests() and last() afterwards.
    boost::shared_ptr<TestImageSource> source = boost::make_shared<TestImageSource>();
    UpnpWebImage folder{"/images/", source};

    /// The part of an issued URL below the folder, as libupnp hands it over
    /// (already unescaped).
    std::string issue(const std::string& id, int w, int h, const std::string& ext, bool t = false)
    {
        // Only the folder's prefix is cut off here; %XX escapes stay in the result. An id such as
        // "a b" has to go through unescape before its path is given to info.
        const std::string url = folder.getImageUrl(id, w, h, ext, t);
        const std::string prefix = folder.getUrl();
        EXPECT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
        return url.substr(prefix.size());
    }

    // Runs one getInfo and returns its result, copying the fields asked for. A success also leaves
    // the picture cached and waiting for an open, which the tests of the cache count on.
    int info(const std::string& path, std::string* contentType = nullptr, off_t* length = nullptr)
    {
        UpnpFileInfo* fileInfo = UpnpFileInfo_new();
        const int rc = folder.getInfo(nullptr, path.c_str(), fileInfo);
        // Copied into a string before the delete below, because the pointer belongs to fileInfo. A
        // null type becomes an empty string.
        if (contentType)
            *contentType = UpnpFileInfo_get_ContentType_cstr(fileInfo) ? UpnpFileInfo_get_ContentType_cstr(fileInfo) : "";
        if (length)
            *length = UpnpFileInfo_get_FileLength(fileInfo);
        UpnpFileInfo_delete(fileInfo);
        return rc;
    }

    // Stops at the end of data and at an error alike. A null handle gives an empty string, since
    // read answers -1 for a handle it does not know.
    std::string readAll(void* handle, unsigned chunk = 700)
    {
        std::string out;
        std::vector<char> buffer(chunk);
        for (int n; (n = folder.read(handle, buffer.data(), chunk)) > 0;)
            out.append(buffer.data(), static_cast<std::size_t>(n));
        return out;
    }
};

// Does the unescaping that the server does before it calls a folder. "%2A" becomes the character
// 0x2A, "*". A "%" with fewer than two characters after it is copied as it stands; two that are
// not hex digits make std::stoi throw, so this is for issued paths.
std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own increment passes the "%".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

TEST(UpnpWebImage, IssuedUrlsCarryTheBoxTheFlagsAndTheEncodedId)
{
    ImageFolder f;
    const std::string remote = "http://cdn.example.org/art/cover one.jpg";
    char key[16];
    // Lower-case hex without leading zeros, the form the key has in a URL. A 32-bit key needs at
    // most 8 digits, so the buffer is large enough.
    std::snprintf(key, sizeof key, "%x", UpnpWebImage::urlKey(remote));
    // The extension is appended even when the id already ends in it, hence ".png.png". Letters,
    // digits and "-._~" stay as they are, and other bytes are escaped one by one, so the two UTF-8
    // bytes of "Ü" give %C3%9C. A remote address is replaced by its key and marked u/true.
    struct Case {
        std::string id;
        int w, h;
        std::string ext;
        bool t;
        std::string expected;
    } cases[] = {
        {"1234", 160, 120, ".jpg", false, "w/160/h/120/t/false/u/false/1234.jpg"},
        {"F*/home/ann/Pictures/a b&c.png", 32, 32, ".png", true,
         "w/32/h/32/t/true/u/false/F%2A%2Fhome%2Fann%2FPictures%2Fa%20b%26c.png.png"},
        {"Ünï-._~", 1, 2, ".gif", false, "w/1/h/2/t/false/u/false/%C3%9Cn%C3%AF-._~.gif"},
        {remote, 640, 480, ".jpg", false, std::string("w/640/h/480/t/false/u/true/") + key + ".jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.issue(c.id, c.w, c.h, c.ext, c.t), c.expected) << c.id;
}

TEST(UpnpWebImage, UrlKeyIsTheHashCombineOfUtf16Units)
{
    // Worked by hand: one unit 'a' (0x61) from key 0 gives 0x61 + 0x9e3779b9.
    EXPECT_EQ(UpnpWebImage::urlKey("a"), 0x9e377a1au);
    // Without units nothing is combined, so the key keeps its start value 0.
    EXPECT_EQ(UpnpWebImage::urlKey(""), 0u);
    // A character beyond the BMP counts as its two surrogates.
    uint32_t key = 0;
    // U+1F3B5 is the pair D83C DFB5 in UTF-16. The first unit gives 0xD83C + 0x9e3779b9 =
    // 0x9e3851f5, and the second is mixed with shifts of that value, so the order of the units
    // matters.
    for (uint32_t unit : {0xD83Cu, 0xDFB5u})
        key ^= unit + 0x9e3779b9u + (key << 6) + (key >> 2);
    EXPECT_EQ(UpnpWebImage::urlKey("\xF0\x9F\x8E\xB5"), key);
}

TEST(UpnpWebImage, RequestPathsAreParsedOrRefusedWithoutABusRequest)
{
    ImageFolder f;
    // A path is forwarded only for an id issued before, so the ids that are to reach the source
    // are issued here. "missing" is among them so that its refusal comes from the source. The box
    // is not tied to the issued one: 10 by 10 here, 160 by 120 in the first case.
    f.issue("1234", 10, 10, ".jpg");
    f.issue("dir/pic.v2", 10, 10, ".png");
    f.issue("missing", 10, 10, ".jpg");
    const std::string remote = "https://img.example.net/x.jpg";
    const std::string remotePath = f.issue(remote, 50, 60, ".jpg");
    // Takes the key out between the last "/" and ".jpg": the 5 is the slash and the four
    // characters of the extension. With an 8-digit key the path has 37 characters and its last
    // slash at 24, and 37 - 24 - 5 = 8.
    const std::string key = remotePath.substr(remotePath.rfind('/') + 1, remotePath.size() - remotePath.rfind('/') - 5);

    // An empty id means that the folder must refuse the path without asking the source. The
    // "missing" row has an id and still -1, because there the request is made and fails. The
    // extension starts at the last dot, after ".resize" suffixes are gone: "dir/pic.v2.png" gives
    // "dir/pic.v2" and ".png", while "1234.resize" has no dot left and is refused.
    struct Case {
        std::string path;
        int rc;
        std::string id, ext;
        int w, h;
        bool t;
    } cases[] = {
        {"w/160/h/120/t/false/u/false/1234.jpg", 0, "1234", ".jpg", 160, 120, false},
        {"t/true/u/false/h/7/w/9/1234.jpg", 0, "1234", ".jpg", 9, 7, true},             // any order
        {"w/1/w/2/h/3/t/true/t/false/1234.jpg", 0, "1234", ".jpg", 2, 3, false},        // last value wins
        {"w/5/h/5/t/false/u/false/1234.jpg.resize", 0, "1234", ".jpg", 5, 5, false},    // suffix stripped
        {"w/5/h/5/u/false/1234.gif.resize.resize", 0, "1234", ".gif", 5, 5, false},
        {"w/5/h/5/u/false/dir/pic.v2.png", 0, "dir/pic.v2", ".png", 5, 5, false},       // id holds "/"
        {"w/5//h/5/u/false/1234.jpg", 0, "1234", ".jpg", 5, 5, false},                   // empty token skipped
        {"w/50/h/60/t/false/u/true/" + key + ".jpg", 0, remote, ".jpg", 50, 60, false},  // remote key
        {"w/50/h/60/u/true/" + key + ".jpg.resize", 0, remote, ".jpg", 50, 60, false},
        {"w/5/h/5/u/false/1234", -1, "", "", 0, 0, false},                               // no dot
        {"w/5/h/5/u/false/1234.resize", -1, "", "", 0, 0, false},
        {"w/5/h/5/u", -1, "", "", 0, 0, false},                                          // missing value
        {"w/5/h", -1, "", "", 0, 0, false},
        {"w/5/h/5", -1, "", "", 0, 0, false},                                            // no id at all
        {"w/0/h/5/1234.jpg", -1, "", "", 0, 0, false},                                   // zero size
        {"w/5/1234.jpg", -1, "", "", 0, 0, false},                                       // height missing
        {"w/abc/h/5/1234.jpg", -1, "", "", 0, 0, false},                                 // non-numeric
        {"w/12x/h/5/1234.jpg", -1, "", "", 0, 0, false},
        {"w/-4/h/5/1234.jpg", -1, "", "", 0, 0, false},
        {"w/5/h/5/u/true/ffffffff.jpg", -1, "", "", 0, 0, false},                        // unknown key
        {"w/5/h/5/u/true/zz.jpg", -1, "", "", 0, 0, false},
        {"w/5/h/5/u/false/999.jpg", -1, "", "", 0, 0, false},                            // never issued
        {"w/5/h/5/u/false/F*/etc/passwd.jpg", -1, "", "", 0, 0, false},
        {"w/5/h/5/u/false/http://10.0.0.1/x.jpg", -1, "", "", 0, 0, false},
        {"w/5/h/5/u/false/" + remote + ".jpg", -1, "", "", 0, 0, false},                 // URL only by key
        {"w/5/h/5/u/false/missing.jpg", -1, "missing", ".jpg", 5, 5, false},             // service: 404
        {"", -1, "", "", 0, 0, false},
    };
    for (const Case& c : cases) {
        const int before = f.source->requests();
        EXPECT_EQ(f.info(c.path), c.rc) << c.path;
        if (c.id.empty()) {
            EXPECT_EQ(f.source->requests(), before) << c.path;
            continue;
        }
        // Exactly one new request, so last() is known to belong to this path and not to an earlier
        // row.
        ASSERT_EQ(f.source->requests(), before + 1) << c.path;
        const TestImageSource::Request r = f.source->last();
        EXPECT_EQ(r.id, c.id) << c.path;
        EXPECT_EQ(r.format, c.ext) << c.path;
        EXPECT_EQ(r.width, c.w) << c.path;
        EXPECT_EQ(r.height, c.h) << c.path;
        EXPECT_EQ(r.flag, c.t) << c.path;
    }
}

TEST(UpnpWebImage, IssuedUrlsRoundTripThroughTheUnescapedPath)
{
    ImageFolder f;
    // The ids hold characters that would break a URL if left bare: "/" looks like a separator, "?"
    // and "#" end the path, and the others need escaping byte by byte.
    for (const std::string id : {"F*/home/ann/Pictures/a b&c.jpg", "Ünï ☃", "T*thumb?x=1#y"}) {
        const std::string path = unescape(f.issue(id, 64, 48, ".jpg", true));
        ASSERT_EQ(f.info(path), 0) << path;
        EXPECT_EQ(f.source->last().id, id);
    }
}

// The size a JPEG's frame header gives, past the segments before it; what
// holds no frame header gives none.
TEST(UpnpWebImage, JpegSizeFromTheFrameHeader)
{
    // The segment length 0x0010 counts its own two bytes but not the marker, so the segment takes
    // 2 + 16 = 18 bytes. The sizes are passed explicitly because the data holds zero bytes, at
    // which a plain literal would end.
    const std::string app0 = std::string("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    const std::string dqt = std::string("\xff\xdb\x00\x04\x00\x00", 6);
    // SOF: length 17, precision 8, height 0x0258 (600), width 0x0320 (800).
    const std::string sof0 = std::string("\xff\xc0\x00\x11\x08\x02\x58\x03\x20\x03", 10) + std::string(9, '\x01');
    // Height 0x00f0 is 240 and width 0x0140 is 320; the height comes first in the frame header.
    const std::string sof2 = std::string("\xff\xc2\x00\x11\x08\x00\xf0\x01\x40\x03", 10) + std::string(9, '\x01');
    const std::string dht = std::string("\xff\xc4\x00\x04\x00\x00", 6);
    const std::string soi = "\xff\xd8";
    // The Huffman marker FF C4 lies among the frame markers' codes but is none and has to be
    // skipped, and the extra FF after it is fill. A frame after the start of scan, FF DA, does not
    // count. The cut header ends after the height, so the width is missing and neither may be
    // reported. The length FF FF claims 65535 bytes where none follow.
    const struct {
        const char* name;
        std::string bytes;
        int width, height;
    } cases[] = {
        {"baseline after APP0 and DQT", soi + app0 + dqt + sof0, 800, 600},
        {"progressive after a Huffman table", soi + dht + std::string("\xff", 1) + sof2, 320, 240},
        {"no frame before the scan", soi + app0 + std::string("\xff\xda\x00\x02", 4) + sof0, 0, 0},
        {"cut in the frame header", soi + sof0.substr(0, 7), 0, 0},
        {"a length past the end", soi + std::string("\xff\xe1\xff\xff", 4), 0, 0},
        {"no JPEG", "\x89PNG\r\n\x1a\n" + sof0, 0, 0},
        {"empty", "", 0, 0},
    };
    for (const auto& c : cases) {
        const ImageSize size = UpnpWebImage::jpegSize(UpnpWebImage::Bytes(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(c.width, size.width) << c.name;
        EXPECT_EQ(c.height, size.height) << c.name;
    }
}

TEST(UpnpWebImage, InfoReportsLengthAndContentTypeByExtension)
{
    ImageFolder f;
    for (const char* ext : {".png", ".jpg", ".gif", ".bmp", ".JPG"})
        f.issue("77", 8, 8, ext);
    // The match is case-sensitive, so ".JPG" is not taken for a JPEG. An extension without a type
    // of its own is still served, as plain bytes.
    struct Case {
        const char* ext;
        const char* type;
    } cases[] = {{".png", "image/png"},
                 {".jpg", "image/jpeg"},
                 {".gif", "image/gif"},
                 {".bmp", "application/octet-stream"},
                 {".JPG", "application/octet-stream"}};
    for (const Case& c : cases) {
        std::string type;
        off_t length = 0;
        ASSERT_EQ(f.info(std::string("w/8/h/8/u/false/77") + c.ext, &type, &length), 0) << c.ext;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(length, static_cast<off_t>(TestImageSource::picture("77", c.ext, 8, 8).size()));
    }
}

TEST(UpnpWebImage, FailingServiceGivesNotFoundAndCachesNothing)
{
    // The id picks the way in which the source fails; logged is the text that has to appear
    // exactly once for it.
    struct Case {
        const char* id;
        const char* logged; // null: nothing at WARN
    } cases[] = {{"missing", nullptr},
                 {"boom", "runtime_error: getImage: hr = -1"},
                 {"broken", "logic_error: getImage: invalid response"},
                 {"refused", "VekException: getImage: retcode = 403"}};
    TempRoot root;
    for (const Case& c : cases) {
        const char* id = c.id;
        // A new folder for each id, so that the cache count below speaks of this failure alone.
        ImageFolder f;
        const std::string path = f.issue(id, 10, 10, ".jpg");
        LogCapture log;
        EXPECT_EQ(f.info(path), -1) << id;
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1) << id << "\n" << log.text();
        }
        EXPECT_EQ(f.folder.cachedPaths(), 0u) << id;
        // A failed getInfo must leave no entry behind that a following open could serve.
        EXPECT_EQ(f.folder.open(nullptr, path.c_str(), UPNP_READ), nullptr) << id;
        // The next request still works.
        EXPECT_EQ(f.info(f.issue("ok", 10, 10, ".jpg")), 0) << id;
    }
    // No service at all.
    UpnpWebImage alone("/images/", nullptr);
    // Issuing a URL needs no source, only fetching does. The id is thus known to the folder, and
    // the -1 below comes from having nobody to ask.
    const std::string url = alone.getImageUrl("1", 4, 4, ".jpg", false);
    UpnpFileInfo* info = UpnpFileInfo_new();
    EXPECT_EQ(alone.getInfo(nullptr, url.substr(alone.getUrl().size()).c_str(), info), -1);
    UpnpFileInfo_delete(info);
}

TEST(UpnpWebImage, OpenReadSeekAndCloseServeTheFetchedBytes)
{
    ImageFolder f;
    const std::string path = f.issue("42", 100, 80, ".png");
    const std::string expected = TestImageSource::picture("42", ".png", 100, 80);
    // The path is issued and valid, but open serves only bytes that a getInfo has put in the
    // cache.
    EXPECT_EQ(f.folder.open(nullptr, path.c_str(), UPNP_READ), nullptr); // nothing fetched yet
    ASSERT_EQ(f.info(path), 0);
    EXPECT_EQ(f.folder.open(nullptr, path.c_str(), UPNP_WRITE), nullptr);
    void* handle = f.folder.open(nullptr, path.c_str(), UPNP_READ);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(f.readAll(handle), expected);

    // Signed, so that -size - 1 below really is negative.
    const off_t size = static_cast<off_t>(expected.size());
    // A seek to a position outside the picture succeeds, and the next read gives nothing; only an
    // unknown origin fails. The offset -(1 << 32) + 5 would become 5 if cut to 32 bits and then
    // wrongly give data. The two largest offsets would overflow when added to the size or to
    // position 14, so the range has to be checked before the sum is made.
    struct Case {
        off_t offset;
        int origin;
        int rc;
        std::string next; // what a 4-byte read gives after the seek
    } cases[] = {
        {0, SEEK_SET, 0, expected.substr(0, 4)},
        {10, SEEK_SET, 0, expected.substr(10, 4)},
        {-4, SEEK_CUR, 0, expected.substr(10, 4)}, // back over the last read
        {-3, SEEK_END, 0, expected.substr(expected.size() - 3)},
        {0, SEEK_END, 0, ""},
        {-1, SEEK_SET, 0, ""},           // before 0
        {-size - 1, SEEK_END, 0, ""},
        {size + 100, SEEK_SET, 0, ""},  // past the end
        {-(off_t(1) << 32) + 5, SEEK_SET, 0, ""},
        {std::numeric_limits<off_t>::max(), SEEK_END, 0, ""}, // the sum would overflow
        {std::numeric_limits<off_t>::max() - 2, SEEK_CUR, 0, ""},
        {std::numeric_limits<off_t>::min(), SEEK_CUR, 0, ""},
        {0, 7, -1, ""},
    };
    char buffer[4];
    for (const Case& c : cases) {
        // Relative seeks start from 14, whatever the row before left: 14 - 4 = 10, where the
        // expected text begins.
        if (c.origin == SEEK_CUR)
            f.folder.seek(handle, 14, SEEK_SET);
        EXPECT_EQ(f.folder.seek(handle, c.offset, c.origin), c.rc) << c.offset << "/" << c.origin;
        if (c.rc != 0)
            continue;
        const int n = f.folder.read(handle, buffer, sizeof buffer);
        // A read error of -1 is taken as length 0; cast as it is, it would become a huge size for
        // the string.
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(n, 0))), c.next) << c.offset << "/" << c.origin;
    }

    EXPECT_EQ(f.folder.writeFunc(handle, buffer, 4), -1);
    EXPECT_EQ(f.folder.close(handle), 0);
    EXPECT_EQ(f.folder.cachedPaths(), 0u);
    // Closed and made-up handles are unknown.
    for (void* unknown : {handle, reinterpret_cast<void*>(uintptr_t(999)), static_cast<void*>(nullptr)}) {
        // The handle has to be looked up and not dereferenced, since one is already closed and
        // another is just the number 999. Reading and seeking report the error, while close
        // answers 0.
        EXPECT_EQ(f.folder.read(unknown, buffer, 4), -1);
        EXPECT_EQ(f.folder.seek(unknown, 0, SEEK_SET), -1);
        EXPECT_EQ(f.folder.close(unknown), 0);
    }
}

TEST(UpnpWebImage, TwoPlayersOnOnePictureBothGetIt)
{
    ImageFolder f;
    const std::string path = f.issue("7", 160, 160, ".jpg");
    const std::string expected = TestImageSource::picture("7", ".jpg", 160, 160);
    // Both players ask before either opens, so the cached bytes are owed to two opens.
    ASSERT_EQ(f.info(path), 0); // player A
    ASSERT_EQ(f.info(path), 0); // player B
    void* a = f.folder.open(nullptr, path.c_str(), UPNP_READ);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(f.readAll(a), expected);
    f.folder.close(a);
    // Player A has closed by now. The bytes must have outlived that close, because B's getInfo has
    // not yet been followed by its open.
    void* b = f.folder.open(nullptr, path.c_str(), UPNP_READ);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(f.readAll(b), expected);
    f.folder.close(b);
    // The last close releases the bytes.
    EXPECT_EQ(f.folder.cachedPaths(), 0u);
    EXPECT_EQ(f.folder.openHandles(), 0u);
    // Both getInfo calls have been used up by an open, so a further open needs a new one.
    EXPECT_EQ(f.folder.open(nullptr, path.c_str(), UPNP_READ), nullptr);
}

TEST(UpnpWebImage, UnopenedBytesExpireButOpenReadsKeepTheirs)
{
    ImageFolder f;
    const std::string kept = f.issue("kept", 20, 20, ".jpg");
    ASSERT_EQ(f.info(kept), 0);
    void* handle = f.folder.open(nullptr, kept.c_str(), UPNP_READ);
    ASSERT_NE(handle, nullptr);
    // Thousands of HEAD requests: get-info with no open.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(f.info(f.issue("head" + std::to_string(i), 20, 20, ".jpg")), 0);
    // The 3000 unopened pictures and the one that is open.
    EXPECT_EQ(f.folder.cachedPaths(), 3001u);

    // The time is handed to expireUnopened, so the test need not wait. It is taken after the last
    // fetch, so one second past the lifetime is late enough for the newest entry too.
    const auto now = UpnpWebImage::Clock::now();
    f.folder.expireUnopened(now + std::chrono::seconds(30));
    EXPECT_EQ(f.folder.cachedPaths(), 3001u);
    f.folder.expireUnopened(now + UpnpWebImage::kUnopenedLifetime + std::chrono::seconds(1));
    // What remains is "kept": its open handle protects it, however old it is.
    EXPECT_EQ(f.folder.cachedPaths(), 1u);
    // Issuing the URL again gives the same path but fetches nothing, so there are no bytes to
    // open.
    EXPECT_EQ(f.folder.open(nullptr, (f.issue("head1", 20, 20, ".jpg")).c_str(), UPNP_READ), nullptr);

    EXPECT_EQ(f.readAll(handle), TestImageSource::picture("kept", ".jpg", 20, 20));
    f.folder.close(handle);
    // With its last handle closed the entry goes at once, without another expiry.
    EXPECT_EQ(f.folder.cachedPaths(), 0u);
}

TEST(UpnpWebImage, IssuedIdsAndUrlsAreBoundedLeastRecentlyUsedFirst)
{
    ImageFolder f;
    // Ids and remote addresses are counted separately. Entries 0 and 1 and the loop from 2 to cap
    // - 1 put exactly cap in each table; in a shared one the first entries would already be gone.
    const std::size_t cap = UpnpWebImage::kTableCapacity;
    const std::string first = f.issue("id0", 9, 9, ".jpg");
    const std::string firstUrl = f.issue("http://h/0.jpg", 9, 9, ".jpg");
    const std::string second = f.issue("id1", 9, 9, ".jpg");
    const std::string secondUrl = f.issue("http://h/1.jpg", 9, 9, ".jpg");
    for (std::size_t i = 2; i < cap; ++i) {
        f.issue("id" + std::to_string(i), 9, 9, ".jpg");
        f.issue("http://h/" + std::to_string(i) + ".jpg", 9, 9, ".jpg");
    }
    // Using the first entries makes them recent; the next ones push out the
    // second entries instead.
    EXPECT_EQ(f.info(first), 0);
    EXPECT_EQ(f.info(firstUrl), 0);
    f.issue("one more", 9, 9, ".jpg");
    f.issue("http://h/one-more.jpg", 9, 9, ".jpg");
    // The evicted entries have to be refused by the folder itself, so the source's count must not
    // move.
    const int before = f.source->requests();
    EXPECT_EQ(f.info(second), -1);
    EXPECT_EQ(f.info(secondUrl), -1);
    EXPECT_EQ(f.source->requests(), before);
    // Checks that entry 0 was spared although it was issued first: its use above left entry 1 as
    // the oldest.
    EXPECT_EQ(f.info(first), 0);
    EXPECT_EQ(f.info(firstUrl), 0);
}

// Four threads each do 200 rounds of getInfo, open, read and close on one path. One player's close
// often falls between another's getInfo and open, and must not take the bytes away from it.
TEST(UpnpWebImage, ConcurrentPlayersAlwaysReadTheWholePicture)
{
    ImageFolder f;
    const std::string path = f.issue("shared", 160, 160, ".jpg");
    const std::string expected = TestImageSource::picture("shared", ".jpg", 160, 160);
    std::atomic<int> complete{0};
    std::vector<std::thread> players;
    for (int p = 0; p < 4; ++p)
        players.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // A failed round is not counted, so it shows in the total below.
                if (f.info(path) != 0)
                    continue;
                void* handle = f.folder.open(nullptr, path.c_str(), UPNP_READ);
                if (handle && f.readAll(handle, 512) == expected)
                    ++complete;
                // Also reached with a null handle when open failed; close takes that and returns
                // 0.
                f.folder.close(handle);
            }
        });
    for (std::thread& player : players)
        player.join();
    // 4 players times 200 rounds, with not one lost or cut short.
    EXPECT_EQ(complete.load(), 800);
    EXPECT_EQ(f.folder.cachedPaths(), 0u);
    EXPECT_EQ(f.folder.openHandles(), 0u);
}

TEST(UpnpWebImage, ATaggedUrlIsServedByTheNextFolderAndAWrongTagIsNot)
{
    // The tag as the module derives it: from the id and a secret of the installation.
    const UpnpWebImage::IdTag tag = [](const std::string& id) { return "t" + std::to_string(std::hash<std::string>{}(id + "secret")); };
    const struct {
        std::string id, other;
    } cases[] = {
        {"photo 7", "photo 8"},
        {"http://cdn.example.org/art/cover one.jpg?size=big", "http://10.0.0.1/art/cover one.jpg?size=big"},
    };
    for (const auto& c : cases) {
        // Declared outside the inner block, so the path outlives the folder that issued it; that
        // folder and its tables are gone before the next one is made.
        std::string path;
        {
            ImageFolder before;
            before.folder.setIdTag(tag);
            path = before.issue(c.id, 40, 30, ".jpg");
            EXPECT_NE(path.find("/k/" + tag(c.id) + "/"), std::string::npos) << path;
        }
        // The module started again: a new folder that issued nothing yet.
        ImageFolder after;
        // Both folders need the same function, because the tag in the path has to agree with the
        // one for the id it names.
        after.folder.setIdTag(tag);
        const std::string unescaped = unescape(path);
        EXPECT_EQ(after.info(unescaped), 0) << unescaped;
        ASSERT_EQ(after.source->requests(), 1) << unescaped;
        // For the remote address this means that a tagged path carries the address itself: a new
        // folder could not get it back from a hash key.
        EXPECT_EQ(after.source->last().id, c.id);

        // Another id or address under this tag, a changed tag, no tag, or the
        // other kind of image: only issued ids, as before.
        const std::size_t name = unescaped.find("/k/") + 4 + tag(c.id).size();
        // name is the offset just past the tag: 3 for "/k/", the tag's length and 1 for the slash
        // after it. The id behind it is swapped and the tag kept.
        const std::string otherId = unescaped.substr(0, name) + c.other + ".jpg";
        std::string otherTag = unescaped;
        // Offset 4 is the first digit after the tag's "t". Flipping its lowest bit gives another
        // digit, 6 becoming 7 for example, so the tag still looks well formed but is wrong.
        otherTag[otherTag.find("/k/") + 4] ^= 1;
        std::string otherKind = unescaped;
        const bool remote = otherKind.find("/u/true/") != std::string::npos;
        // The lengths 8 and 9 are those of "/u/true/" and "/u/false/", so the tag and the id stay
        // untouched.
        otherKind.replace(otherKind.find(remote ? "/u/true/" : "/u/false/"), remote ? 8 : 9, remote ? "/u/false/" : "/u/true/");
        // Keeps the path up to the slash before "k" and puts the id right after it, which leaves
        // out both "k" and the tag.
        const std::string untagged = unescaped.substr(0, unescaped.find("/k/") + 1) + c.id + ".jpg";
        for (const std::string& refused : {otherId, otherTag, otherKind, untagged})
            EXPECT_EQ(after.info(refused), -1) << refused;
        // Still the one request of the accepted path: the refused ones never reached the source.
        EXPECT_EQ(after.source->requests(), 1);

        // Without a tag function the folder serves only what it issued.
        ImageFolder untaggedFolder;
        EXPECT_EQ(untaggedFolder.info(unescaped), -1);
    }
}

TEST(UpnpWebImage, AnIdsTagIsComputedOnceWhileTheFolderRemembersTheId)
{
    // Declared before the folder, whose tag function refers to it, so it is destroyed after the
    // folder.
    std::map<std::string, int> computed;
    ImageFolder f;
    f.folder.setIdTag([&computed](const std::string& id) {
        ++computed[id];
        return "t" + std::to_string(std::hash<std::string>{}(id + "secret"));
    });
    // A picture's every size, on every page that shows it again: one tag.
    const std::string ids[] = {"photo 7", "http://cdn.example.org/art/cover.jpg"};
    std::map<std::string, std::string> first;
    for (int page = 0; page < 3; ++page)
        for (const std::string& id : ids)
            for (int box : {32, 200, 640}) {
                // Size and flag vary, but the tag depends on the id alone. Three pages with three
                // boxes make nine URLs for an id and one computation.
                const std::string path = f.issue(id, box, box, ".jpg", box != 640);
                if (page == 0 && box == 32) first[id] = path;
                EXPECT_NE(path.find("/k/t"), std::string::npos) << path;
            }
    for (const std::string& id : ids) EXPECT_EQ(computed[id], 1) << id;
    EXPECT_EQ(first[ids[0]], f.issue(ids[0], 32, 32, ".jpg", true)) << "the same URL as before";

    // Once the folder has let the id go, its tag is computed anew.
    for (std::size_t i = 0; i < UpnpWebImage::kTableCapacity; ++i) f.folder.issueImage("other" + std::to_string(i));
    // As many other ids as the table holds have pushed "photo 7" out. Its tag is computed from the
    // same id and comes out equal, so the URL does not change for a client that kept it.
    EXPECT_EQ(first[ids[0]], f.issue(ids[0], 32, 32, ".jpg", true));
    // One computation for the first page and one after the id was dropped.
    EXPECT_EQ(computed[ids[0]], 2);
}
