// The thumbnail services end to end on a built library, with a stand-in of
// the image processor behind the application's outgoing requests: pictures
// set from bytes and URLs, look-ups, resets, regeneration and the playlist
// thumbnail listing.

#include "SatelliteTestSupport.h"

#include "CiSkip.h"

#include "kiv/store/CPlaylist.h"
#include "kiv/store/ILibrarySatellite.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/ResultCodes.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

/// One request the application sent.
struct Sent {
    std::wstring destination;
    std::wstring service;
    // Stays empty unless the first argument is a string, so an empty value can also mean a missing
    // or differently typed argument.
    std::wstring first;
    // Counts the elements of the second argument when that is a byte array, and stays 0 otherwise.
    LONG bytes{0};
};

/// The image processor (and any other satellite) as the application reaches
/// them: it records each request and answers in the processor's shapes.
class ImageProcessorStandIn : public ILibrarySatellite {
public:
    LONG connectToDirectory(const std::wstring&) override { return 0; }
    void notifyPlaylistChanged(const std::wstring&, const std::wstring&) override {}
    void shutdown() override {}
    HRESULT request(const std::wstring& destination, const std::wstring& service, const VARIANT* in, VARIANT* out,
                    VEKFLAGS, VARIANT* returnCode) override
    {
        Sent sent{destination, service, {}, 0};
        // A null argument variant counts as no arguments, so the request is still recorded, with
        // an empty first text and 0 bytes.
        const LONG n = in ? VUtil::GetArrayLengthEmpty(*in) : 0;
        if (n > 0) {
            HeldVariant first;
            VUtil::GetElement_VARIANT(*in, 0, first.v);
            if (first.v.vt == VT_BSTR) sent.first = VUtil::GetElementWString(*in, 0);
        }
        if (n > 1) {
            HeldVariant second;
            VUtil::GetElement_VARIANT(*in, 1, second.v);
            // Only the size is kept, not the content: a 16-byte picture is recorded as 16.
            if (second.v.vt == (VT_ARRAY | VT_UI1)) sent.bytes = VUtil::GetArrayLength(second.v);
        }
        {
            // The lock covers just the append, so a request arriving on another thread cannot
            // collide with a test that is taking the record.
            std::lock_guard<std::mutex> lock(m_lock);
            m_sent.push_back(sent);
        }
        // Services without a branch below leave the result empty, so for them the caller sees a
        // successful request with no answer data.
        if (out) VariantClear(out);
        // One result per destination, as the bus answers.
        if (service == L"Is Thumbnail In DB" && out) {
            // The reply is nested: the outer array has one entry for the one destination, and that
            // entry is itself an array holding the boolean.
            HeldVariant answer;
            VUtil::CreateArray(answer.v, VT_VARIANT, 1);
            VUtil::PutElement_bool(answer.v, 0, inDb);
            VUtil::CreateArray(*out, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(*out, 0, answer.v);
        } else if (service == L"Resize Image And Get Bytes" && out) {
            // Same nesting, but the inner array has two entries: a status text, then the picture
            // as the three bytes 0, 1 and 2.
            HeldVariant answer, picture;
            VUtil::CreateArray(picture.v, VT_UI1, 3);
            for (LONG i = 0; i < 3; ++i) VUtil::PutElement_uchar(picture.v, i, static_cast<unsigned char>(i));
            VUtil::CreateArray(answer.v, VT_VARIANT, 2);
            VUtil::PutElement_wstring(answer.v, 0, L"ok");
            VUtil::PutElement_VARIANT(answer.v, 1, picture.v);
            VUtil::CreateArray(*out, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(*out, 0, answer.v);
        }
        // The configured code travels only in the return code variant. The method itself still
        // returns 0, so tests see how the application treats a delivered request that the receiver
        // turned down.
        if (returnCode) {
            VariantClear(returnCode);
            VUtil::PutSingleRetcode(*returnCode, code);
        }
        return 0;
    }
    // Hands over the whole record and leaves it empty, so the next call sees only requests sent
    // after this one. Tests also call it just to discard what earlier steps sent.
    std::vector<Sent> taken()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::move(m_sent);
    }
    std::vector<Sent> takenOf(const std::wstring& service)
    {
        // This drains the full record too: requests for other services are dropped, not kept for a
        // later look. To check two services after one step, call taken() once and filter the
        // result.
        std::vector<Sent> out;
        for (const Sent& s : taken())
            if (s.service == service) out.push_back(s);
        return out;
    }

    // The answer to the look-up service. Like the code below it is read without the lock, so
    // change it only while no request is running.
    bool inDb{true};
    LONG code{0};

private:
    std::mutex m_lock;
    std::vector<Sent> m_sent;
};

/// A VT_BOOL element.
struct Flag {
    // VARIANT_TRUE is -1, not 1, so the value is chosen explicitly instead of being converted from
    // the bool.
    explicit Flag(bool value) { v.v.vt = VT_BOOL; v.v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; }
    HeldVariant v;
};

// Drains the property queue and returns the maps in the order they were taken. A second call
// returns only what was queued in between, so tests can check a single step.
std::vector<VectorInfo_s> queued()
{
    std::vector<VectorInfo_s> maps;
    VectorInfo_s map;
    while (takePropertyQueue(map, 10)) maps.push_back(map);
    return maps;
}

/// A free loopback port (bound and released at once).
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves port 0, which makes the system choose a free port at bind;
    // getsockname then reads back the number it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    // The socket address holds the port in network byte order, so it is converted before use as a
    // plain number.
    return ntohs(address.sin_port);
}

// Makes one connection attempt and closes it again. True means that something listens on the
// loopback port at this moment, which serve() uses to learn when its child process is ready.
bool accepting(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

} // namespace

class ThumbnailServicesTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        SatelliteTest::SetUp();
        auto standIn = std::make_unique<ImageProcessorStandIn>();
        processor = standIn.get();
        app->attachSatellite(std::move(standIn));
    }
    /// A medium with a type and a path; its id.
    std::wstring medium(const std::wstring& type, const std::wstring& path)
    {
        CMedium m = created(type);
        // An empty path leaves the property unset, which tests use for media without a file, such
        // as a webcam.
        if (!path.empty()) {
            EXPECT_EQ(m.setPropertyValue(L"path", path), 0);
        }
        return m.getKivId();
    }
    std::wstring property(const std::wstring& id, const std::wstring& name)
    {
        return CMedium(holder.get(), id).getProperty(name);
    }
    /// The path of the medium's thumbnail medium.
    std::wstring thumbnailPath(const std::wstring& id) { return property(property(id, L"thumbnailId"), L"path"); }
    // Fills the variant with n bytes counting up from 0xA0, so 4 gives A0, A1, A2, A3. A size of 0
    // gives an array without elements, which is different from an empty variant.
    static void bytes(VARIANT& out, LONG n)
    {
        VariantClear(&out);
        VUtil::CreateArray(out, VT_UI1, n);
        for (LONG i = 0; i < n; ++i) VUtil::PutElement_uchar(out, i, static_cast<unsigned char>(0xA0 + i));
    }
    /// A python web server on loopback serving the root; its port, 0 without python.
    int serve()
    {
        const int port = freePort();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the server starts. Its content is no image: the address check in these tests
        // needs only a file that the server can deliver.
        std::ofstream(root.path() + "/cover.png") << "not really a png";
        // The child replaces itself with the interpreter. If that fails it leaves through _exit
        // with 127, so it never runs on into the test code or the parent's exit handlers.
        server = ::fork();
        if (server == 0) {
            const std::string portText = std::to_string(port);
            ::execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                     root.path().c_str(), portText.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A loaded machine may take many seconds to start the interpreter.
        for (int i = 0; i < 400 && !accepting(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The wait above ends either on a connection or after 400 rounds of 50 ms, about 20
        // seconds. Asking once more tells the two apart.
        return accepting(port) ? port : 0;
    }
    void TearDown() override
    {
        // The check matters because -1, the value when no server was started or the fork failed,
        // would make kill address every process the user may signal. Waiting for the child
        // afterwards keeps it from staying behind as a zombie.
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        SatelliteTest::TearDown();
    }
    ImageProcessorStandIn* processor{nullptr};
    // Process id of the web server; -1 until serve() has forked.
    pid_t server{-1};
};

TEST_F(ThumbnailServicesTest, SetThumbnailStoresThePictureForOneOrSeveralMedia)
{
    const std::wstring a = medium(L"video.file", L"/v/a.avi"), b = medium(L"video.file", L"/v/b.avi"),
                       c = medium(L"audio.file", L"/m/c.mp3");
    HeldVariant picture, out;
    bytes(picture.v, 16);
    EXPECT_EQ(call(L"SetThumbnail", {a, picture.v, Param::empty(), login}, &out.v), 0);
    ASSERT_EQ(out.v.vt, VT_BSTR);
    // The service returns the id of the thumbnail record, the same one the medium is now linked
    // to. The record's path is the medium's path with ".jpg" appended.
    EXPECT_EQ(std::wstring(out.v.bstrVal), property(a, L"thumbnailId"));
    EXPECT_EQ(thumbnailPath(a), L"/v/a.avi.jpg");
    EXPECT_EQ(property(property(a, L"thumbnailId"), L"mediaType"), L"thumbnail");
    EXPECT_EQ(property(property(a, L"thumbnailId"), L"isGenerated"), L"1");
    auto sent = processor->takenOf(L"Add To Thumb DB");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, L"TzImageProcessor");
    EXPECT_EQ(sent[0].first, L"/v/a.avi.jpg");
    EXPECT_EQ(sent[0].bytes, 16);

    HeldVariant list;
    texts(list.v, {a, b, c});
    EXPECT_EQ(call(L"SetThumbnail", {list.v, picture.v, 0 /* any flag type */}, &out.v), 0);
    // The earlier look already emptied the record, so the three requests all belong to this call,
    // one per medium. The first medium has a thumbnail by now and its picture is sent again all
    // the same.
    EXPECT_EQ(processor->takenOf(L"Add To Thumb DB").size(), 3u);
    EXPECT_EQ(thumbnailPath(b), L"/v/b.avi.jpg");
    EXPECT_EQ(thumbnailPath(c), L"/m/c.mp3.jpg");
}

TEST_F(ThumbnailServicesTest, SetThumbnailRefusesMissingBytesUnknownMediaAndMediaWithoutPath)
{
    const std::wstring a = medium(L"video.file", L"/v/a.avi"), bare = medium(L"video.file", L"");
    // The row count taken here is compared after the refused calls, to show that none of them
    // leaves a half-made thumbnail record behind.
    const long long media = rows(L"Mediums");
    HeldVariant empty, picture;
    bytes(empty.v, 0);
    bytes(picture.v, 4);
    // An empty byte array and a missing argument both give E_FAIL, while an argument of the wrong
    // type gives 1. An unknown medium and a medium without a path both give 404.
    EXPECT_EQ(call(L"SetThumbnail", {a, empty.v}), E_FAIL);
    EXPECT_TRUE(log->has(LOG_ERROR, L"SetThumbnail data empty !!!"));
    EXPECT_EQ(call(L"SetThumbnail", {a}), E_FAIL);
    EXPECT_EQ(call(L"SetThumbnail", {a, L"text"}), 1);
    EXPECT_EQ(call(L"SetThumbnail", {L"Kmissing", picture.v, 0, login}), 404);
    EXPECT_EQ(call(L"SetThumbnail", {L"Kmissing", picture.v}), 404);
    EXPECT_EQ(call(L"SetThumbnail", {bare, picture.v, 0, login}), 404);
    EXPECT_EQ(rows(L"Mediums"), media);
    EXPECT_TRUE(property(a, L"thumbnailId").empty());
    EXPECT_TRUE(processor->taken().empty());
    // Bytes the image processor refuses leave no record and no link.
    processor->code = E_FAIL;
    EXPECT_EQ(call(L"SetThumbnail", {a, picture.v, 0, login}), E_FAIL);
    // An empty medium id with the flag set asks for a stand-alone thumbnail, so the clean-up after
    // a refusal is checked for that route as well.
    EXPECT_EQ(call(L"SetThumbnail", {L"", picture.v, true}), E_FAIL);
    EXPECT_EQ(rows(L"Mediums"), media);
    EXPECT_TRUE(property(a, L"thumbnailId").empty());
    processor->code = 0;
    processor->taken();
    // The service link may not stand for every user of the machine.
    HeldVariant in, out;
    params(in.v, {a, picture.v});
    EXPECT_EQ(ctl->call(L"SetThumbnail", in.v, &out.v, L"myKIVClient"), 1);
}

TEST_F(ThumbnailServicesTest, SetThumbnailRebuildsALostPathAndMakesStandAloneThumbnails)
{
    const std::wstring a = medium(L"video.file", L"/v/a.avi");
    const std::wstring orphan = medium(L"thumbnail", L"");
    // Sets up a link to a thumbnail record that has no path. The call must repair this record and
    // return its id instead of creating a second one.
    CMedium(holder.get(), a).setPropertyValue(L"thumbnailId", orphan);
    HeldVariant picture, out;
    bytes(picture.v, 8);
    EXPECT_EQ(call(L"SetThumbnail", {a, picture.v, false, login}, &out.v), 0);
    EXPECT_EQ(property(orphan, L"path"), L"/v/a.avi.jpg");
    EXPECT_EQ(std::wstring(out.v.bstrVal), orphan);

    EXPECT_EQ(call(L"SetThumbnail", {L"", picture.v, true}, &out.v), 0);
    const std::wstring standAlone = out.v.bstrVal;
    // With no medium to derive a path from, the record's own id serves as its path, and the same
    // id is the key sent to the processor.
    EXPECT_EQ(property(standAlone, L"path"), standAlone);
    EXPECT_EQ(property(standAlone, L"isGenerated"), L"1");
    auto sent = processor->takenOf(L"Add To Thumb DB");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].first, standAlone);
}

TEST_F(ThumbnailServicesTest, SetThumbnailUrlChecksSchemesAndTheServersAnswer)
{
    const std::wstring a = medium(L"video.file", L"/v/a.avi");
    const Flag yes(true), no(false);
    HeldVariant out;
    EXPECT_EQ(call(L"SetThumbnailUrl", {a, L"http://127.0.0.1/x.png", 1}), 1);
    // Counted before the refused schemes, which must return 404 without adding a record.
    const long long media = rows(L"Mediums");
    for (const wchar_t* url : {L"file:///etc/passwd", L"ftp://127.0.0.1/x.png", L"gopher://h/x"})
        EXPECT_EQ(call(L"SetThumbnailUrl", {a, url, no.v.v, no.v.v, login}), 404) << std::wstring(url).size();
    EXPECT_EQ(rows(L"Mediums"), media);

    // Without a scheme "http://" goes in front; unchecked it is stored as it stands.
    EXPECT_EQ(call(L"SetThumbnailUrl", {a, L"example.invalid/p.jpg", no.v.v, no.v.v, login}, &out.v), 0);
    // Names under ".invalid" never resolve, so the result 0 also shows that with the check flag
    // off no answer from the server is needed.
    EXPECT_EQ(thumbnailPath(a), L"http://example.invalid/p.jpg");

    const int port = serve();
    if (port == 0) {
        KIV_SKIP_OR_FAIL("python3 -m http.server cannot run here");
    }
    const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(port);
    // With the first flag on, the server is asked: the existing file gives 0 and the missing one
    // 404.
    EXPECT_EQ(call(L"SetThumbnailUrl", {a, base + L"/cover.png", yes.v.v, no.v.v, login}, &out.v), 0);
    EXPECT_EQ(thumbnailPath(a), base + L"/cover.png");
    EXPECT_EQ(call(L"SetThumbnailUrl", {a, base + L"/missing.png", yes.v.v, no.v.v, login}), 404);
    EXPECT_TRUE(log->mentions(L"CKivMediaApp::SetThumbnailUrl : url not valid " + base + L"/missing.png"));
    // Nothing is expected to listen on the fresh port, so the call must fail, and do so in under
    // 15 seconds instead of hanging.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(L"SetThumbnailUrl", {a, L"http://127.0.0.1:" + std::to_wstring(freePort()) + L"/x.png", yes.v.v,
                                        no.v.v, login}),
              404);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // The two failed calls leave the link from the last successful one in place.
    EXPECT_EQ(thumbnailPath(a), base + L"/cover.png");
}

TEST_F(ThumbnailServicesTest, IsThumbnailInDBAsksTheProcessorOnlyForAThumbnailPath)
{
    const std::wstring a = medium(L"video.file", L"/v/a.avi"), b = medium(L"video.file", L"/v/b.avi");
    HeldVariant picture;
    bytes(picture.v, 4);
    ASSERT_EQ(call(L"SetThumbnail", {a, picture.v, false, login}), 0);
    processor->taken();
    // This medium has no thumbnail, so the result is 1 and the processor receives no request at
    // all.
    EXPECT_EQ(call(L"IsThumbnailInDB", {b, login}), 1);
    EXPECT_TRUE(processor->taken().empty());
    EXPECT_EQ(call(L"IsThumbnailInDB", {a}), 0);  // the first login of the library
    auto sent = processor->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, L"any");
    EXPECT_EQ(sent[0].service, L"Is Thumbnail In DB");
    // The processor is asked by the thumbnail's path, not by the id of the medium or of its
    // thumbnail.
    EXPECT_EQ(sent[0].first, L"/v/a.avi.jpg");
    processor->inDb = false;
    EXPECT_EQ(call(L"IsThumbnailInDB", {a, login}), 1);
    processor->inDb = true;
    // The look-up would say yes here, but a nonzero return code outweighs it and the result is 1.
    processor->code = 5;
    EXPECT_EQ(call(L"IsThumbnailInDB", {a, login}), 1);
    EXPECT_EQ(call(L"IsThumbnailInDB", {L"Kmissing", login}), 404);
    HeldVariant in;
    params(in.v, {a});
    HeldVariant result;
    EXPECT_EQ(ctl->call(L"IsThumbnailInDB", in.v, &result.v, L"myKIVClient"), 1);
}

TEST_F(ThumbnailServicesTest, RefreshStopsAtTheFirstMediumThatIsNoVideo)
{
    const std::wstring v1 = medium(L"video.file", L"/v/1.avi"), song = medium(L"audio.file", L"/m/s.mp3"),
                       v2 = medium(L"video.file", L"/v/2.avi");
    HeldVariant list, out;
    texts(list.v, {v1, song, v2});
    EXPECT_EQ(call(L"RefreshVideoThumbnail", {login, list.v}, &out.v), 404);
    // The call fails at the song, yet the output still lists the thumbnail made for the video
    // before it. The second video is never reached, so only one frame is requested.
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 1);
    EXPECT_EQ(property(VUtil::GetElementWString(out.v, 0), L"path"), L"/v/1.avi.jpg");
    auto sent = processor->takenOf(L"Extract Image From Video");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, L"/v/1.avi");

    // Synchronous: the answer links the picture through the sink's commands.
    clearPropertyQueue();
    EXPECT_EQ(call(L"RefreshVideoThumbnail", {login, v2, true}, &out.v), 0);
    bool linked = false;
    // The link is recognised by a queued command whose value is the video's path. The key is
    // looked for before at(), which throws when it is absent.
    for (const auto& map : queued()) linked = linked || (map.count(L"SET_THUMBNAIL") && map.at(L"SET_THUMBNAIL") == L"/v/2.avi");
    EXPECT_TRUE(linked);

    // The file notification refreshes the medium of that path.
    processor->taken();
    EXPECT_EQ(call(L"NotifyThumbnailNeeded", {L"/v/1.avi"}), 0);
    EXPECT_EQ(processor->takenOf(L"Extract Image From Video").size(), 1u);
    EXPECT_EQ(call(L"NotifyThumbnailNeeded", {L"/nowhere.avi"}), 404);
}

TEST_F(ThumbnailServicesTest, ResetsFollowTheMediaType)
{
    const std::wstring photo = medium(L"photo.file", L"/p/x.jpg"), cam = medium(L"webcam", L""),
                       other = medium(L"document.file", L"/d/x.pdf"), video = medium(L"video.file", L"/v/x.avi"),
                       song = medium(L"audio.file", L"/m/x.mp3");
    HeldVariant list;
    texts(list.v, {photo, cam, other});
    EXPECT_EQ(call(L"ResetThumbnail", {login, list.v}), 0);
    // A photo becomes its own thumbnail without a request, the webcam is asked for a snapshot, and
    // the document is left untouched. That is why exactly one request is recorded.
    EXPECT_EQ(property(photo, L"thumbnailId"), photo);
    EXPECT_TRUE(property(other, L"thumbnailId").empty());
    auto sent = processor->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].service, L"CamSnapshotToJpegBytes");
    EXPECT_EQ(sent[0].destination, L"Any");
    processor->code = 7;
    // The processor's code is passed through unchanged as the service result.
    EXPECT_EQ(call(L"ResetThumbnail", {login, cam}), 7);

    clearPropertyQueue();
    EXPECT_EQ(call(L"ResetThumbnails", {}), 0);
    std::vector<std::wstring> reset;
    for (const auto& map : queued())
        if (map.count(L"RESET_THUMBNAIL")) reset.push_back(map.at(L"kivMediumId"));
    // Both lists are sorted because only the set of reset media matters, not the order in which
    // they were queued.
    std::sort(reset.begin(), reset.end());
    std::vector<std::wstring> expected{video, song};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reset, expected);

    // Only videos without a thumbnail are asked a frame for.
    processor->code = 0;
    processor->taken();
    // Two media are given a thumbnail, a song and a second video, which leaves x.avi as the only
    // video without one.
    CMedium(holder.get(), song).setPropertyValue(L"thumbnailId", photo);
    const std::wstring shown = medium(L"video.file", L"/v/shown.avi");
    CMedium(holder.get(), shown).setPropertyValue(L"thumbnailId", photo);
    EXPECT_EQ(call(L"RequestThumbnails", {}), 0);
    sent = processor->takenOf(L"Extract Image From Video");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, L"/v/x.avi");
}

TEST_F(ThumbnailServicesTest, SearchMediaThumbnailsListsThePlaylistsDistinctPictures)
{
    const std::wstring a = medium(L"video.file", L"/v/a.avi"), b = medium(L"video.file", L"/v/b.avi");
    HeldVariant picture, tracks, none;
    bytes(picture.v, 4);
    ASSERT_EQ(call(L"SetThumbnail", {a, picture.v, false, login}), 0);
    ASSERT_EQ(call(L"SetThumbnail", {b, picture.v, false, login}), 0);
    // The first medium appears twice, so three tracks give two distinct pictures. A limit of 1
    // then cuts the list to one.
    texts(tracks.v, {a, b, a});
    std::wstring id;
    ASSERT_EQ(app->PlaylistCreate(login, id, L"t", tracks.v, none.v, L"", 1), 0);
    HeldVariant out;
    EXPECT_EQ(call(L"GetSearchMediaThumbnails", {login, id, L"", 10}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 2);
    EXPECT_EQ(call(L"GetSearchMediaThumbnails", {login, id, L"", 1}, &out.v), 0);
    EXPECT_EQ(VUtil::GetArrayLength(out.v), 1);
    HeldVariant zero;
    // A limit of 0 succeeds but leaves the output empty rather than returning an array of length
    // 0. A playlist id that matches nothing behaves the same way.
    EXPECT_EQ(call(L"GetSearchMediaThumbnails", {login, id, L"", 0}, &zero.v), 0);
    EXPECT_EQ(zero.v.vt, VT_EMPTY);
    EXPECT_EQ(call(L"GetSearchMediaThumbnails", {login, L"x' OR '1'='1", L"", 10}, &zero.v), 0);
    EXPECT_EQ(zero.v.vt, VT_EMPTY);
    // Without a playlist and a query there is nothing to select by, which gives -1, as does a
    // query that cannot be parsed. Leaving out the limit gives 1.
    EXPECT_EQ(call(L"GetSearchMediaThumbnails", {login, L"", L"", 10}), -1);
    EXPECT_EQ(call(L"GetSearchMediaThumbnails", {login, id, L"genre=(", 10}), -1);
    EXPECT_EQ(call(L"GetSearchMediaThumbnails", {login, id, L""}), 1);
}

TEST_F(ThumbnailServicesTest, SearchMediaThumbnailsSelectsByQueryAloneOrWithinThePlaylist)
{
    const std::wstring rockIn = medium(L"video.file", L"/v/r1.avi"), rockOut = medium(L"video.file", L"/v/r2.avi");
    const std::wstring pop = medium(L"video.file", L"/v/p.avi");
    HeldVariant picture, tracks, none;
    for (const std::wstring& each : {rockIn, rockOut, pop}) {
        bytes(picture.v, 4);
        ASSERT_EQ(call(L"SetThumbnail", {each, picture.v, false, login}), 0);
    }
    CMedium(holder.get(), rockIn).setPropertyValue(L"genre", L"Rock");
    CMedium(holder.get(), rockOut).setPropertyValue(L"genre", L"Rock");
    CMedium(holder.get(), pop).setPropertyValue(L"genre", L"Pop");
    texts(tracks.v, {rockIn, pop});
    std::wstring id;
    ASSERT_EQ(app->PlaylistCreate(login, id, L"t", tracks.v, none.v, L"", 1), 0);
    const auto pathsOf = [&](const std::wstring& playlist, const std::wstring& query) {
        HeldVariant out;
        EXPECT_EQ(call(L"GetSearchMediaThumbnails", {login, playlist, query, 10}, &out.v), 0);
        // No match leaves the output empty, so that case is counted as 0 before the array length
        // is read.
        return out.v.vt == VT_EMPTY ? 0 : VUtil::GetArrayLength(out.v);
    };
    // Two media are Rock, but only one of them is in the playlist, so the same query gives 2 alone
    // and 1 within it.
    EXPECT_EQ(pathsOf(L"", L"genre=Rock"), 2);
    EXPECT_EQ(pathsOf(id, L"genre=Rock"), 1);
    EXPECT_EQ(pathsOf(id, L"genre=Jazz"), 0);
    // The quoted value is compared as plain text, quotes included, and no medium has that genre.
    EXPECT_EQ(pathsOf(L"", L"genre=\"x' OR '1'='1\""), 0);
}

TEST_F(ThumbnailServicesTest, VideoThumbnailCallbackTakesOnlyFramesThatWereAskedFor)
{
    HeldVariant answer;
    const Flag no(false);
    // No frame was requested for this path, so the callback returns 1 and queues no property
    // changes.
    EXPECT_EQ(call(L"VideoThumbnailCallback", {L"/v/never.avi", answer.v, no.v.v, no.v.v, 0}), 1);
    EXPECT_EQ(call(L"VideoThumbnailCallback", {L"/v/never.avi", answer.v, L"x"}), 1);
    EXPECT_TRUE(queued().empty());
}

TEST_F(ThumbnailServicesTest, CoverTagsAreWrittenAfterTheCommitAndLeaveNoTemporaryPicture)
{
    const std::string file = root.path() + "/song.mp3";
    std::ofstream(file) << "ID3";
    const std::wstring song = medium(L"audio.file", kiv::platform::utf8ToWide(file));
    // Only the folder of this name is used, to learn where temporary pictures are created:
    // "/a/b/c" gives "/a/b".
    const std::string probe = kiv::platform::wideToFileName(CFileTools::createTempFileName());
    const std::string folder = probe.substr(0, probe.rfind('/'));
    // The folder is the user's, shared with other test processes that may
    // have a picture of their own there for a moment: only a picture that
    // came and stays counts.
    auto pictures = [&] {
        std::set<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.size() > 4 && (name.substr(name.size() - 4) == ".jpg" || name.substr(name.size() - 4) == ".png"))
                    names.insert(name);
            }
            ::closedir(dir);
        }
        return names;
    };
    // Pictures already in the folder are noted first, so that only names that appear later can
    // count as left behind.
    const std::set<std::string> before = pictures();
    auto left = [&] {
        std::set<std::string> stayed;
        // Polls for up to 100 rounds of 20 ms, about 2 seconds, and stops as soon as no new
        // picture remains. The set is cleared in each round, so a file that has since been removed
        // is not reported.
        for (int i = 0; i < 100; ++i) {
            stayed.clear();
            for (const std::string& name : pictures())
                if (!before.count(name)) stayed.insert(name);
            if (stayed.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return stayed;
    };
    app->setTagWritingEnabled(true);
    HeldVariant picture;
    bytes(picture.v, 8);
    EXPECT_EQ(call(L"SetThumbnail", {song, picture.v, 0, login}), 0);
    const Flag no(false);
    EXPECT_EQ(call(L"SetThumbnailUrl", {song, L"http://127.0.0.1/cover.png", no.v.v, no.v.v, login}), 0);
    auto sent = processor->takenOf(L"Resize Image And Get Bytes");
    // Only the address route asks the processor for a scaled picture; the call with bytes sends no
    // such request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, L"http://127.0.0.1/cover.png");
    EXPECT_EQ(left(), std::set<std::string>{});
    // Without tag writing the processor is not asked for the scaled picture.
    app->setTagWritingEnabled(false);
    EXPECT_EQ(call(L"SetThumbnailUrl", {song, L"http://127.0.0.1/cover.png", no.v.v, no.v.v, login}), 0);
    EXPECT_TRUE(processor->takenOf(L"Resize Image And Get Bytes").empty());
}
