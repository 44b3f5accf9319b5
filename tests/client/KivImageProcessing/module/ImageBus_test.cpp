// The image service's satellite on a real bus: the project's directory in
// this process, on 127.0.0.1 of a private network namespace, with a small
// media library ("KivMediaV2") that answers GetMediumFromId, IsMediumShared,
// GetSearchMediaThumbnails and VideoThumbnailCallback.
#include "ModuleTestSupport.h"

#include "kiv/foundation/ScopedLocks.h"
#include "kiv/image/LosslessJpeg.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include "InProcessDirectory.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

/// A medium record as GetMediumFromId answers it.
struct Medium {
    // The tests fill this by position, so the order of the fields matters: MIME text, path, kind,
    // and the id of the medium that serves as thumbnail.
    std::wstring mime, path, kind, thumbnail;
};

// Plays the media library with answers set by the test. The tests fill media and thumbnails before
// connecting and change shared or searchCode only between requests; the callback fields can be
// written while a test waits, so these alone are guarded by a lock.
class MediaLibrary : public VekSatellite {
public:
    std::map<std::wstring, Medium> media;
    int shared{0};
    std::vector<std::wstring> thumbnails;
    int searchCode{0};
    std::wstring lastSearch;
    // Serves both as the lock for callbackCode and callbackPath and as the event that tells the
    // test they have been written.
    PCondMutex callbackSeen{false};
    // The starting value is neither success nor an expected failure, so a test can see whether the
    // callback really stored a code.
    LONG callbackCode{12345};
    std::wstring callbackPath;

protected:
    void DeclareServices() override
    {
        AddService(L"GetMediumFromId", L"", new VekSatelliteDelegateMember<MediaLibrary>(this, &MediaLibrary::medium));
        AddService(L"IsMediumShared", L"", new VekSatelliteDelegateMember<MediaLibrary>(this, &MediaLibrary::isShared));
        AddService(L"GetSearchMediaThumbnails", L"",
                   new VekSatelliteDelegateMember<MediaLibrary>(this, &MediaLibrary::searchThumbnails));
        AddService(L"VideoThumbnailCallback", L"",
                   new VekSatelliteDelegateMember<MediaLibrary>(this, &MediaLibrary::callback));
    }

private:
    // Looks up the id in element 1. An unknown id answers 0x20005, a code the tests expect to find
    // unchanged at the client.
    int medium(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        const auto it = media.find(VUtil::GetElementStdStr(in, 1));
        if (it == media.end()) return 0x20005;
        HeldVariant record;
        VUtil::CreateVariantArray(record.v, 5);
        VUtil::PutElement_wstring(record.v, 0, it->second.mime);
        VUtil::PutElement_wstring(record.v, 1, it->second.path);
        VUtil::PutElement_wstring(record.v, 2, L"");
        VUtil::PutElement_wstring(record.v, 3, it->second.kind);
        VUtil::PutElement_wstring(record.v, 4, it->second.thumbnail);
        // The handler's output is the record; the bus wraps it per destination.
        VariantClear(out);
        *out = record.v;
        // The assignment above copied only the variant's fields, so both variants now refer to one
        // array. Resetting record leaves out as its single owner; otherwise the array would be
        // released along with record.
        VariantInit(&record.v);
        return 0;
    }
    int isShared(const wchar_t*, const VARIANT&, VARIANT*) { return shared; }
    // Records the search text before it looks at searchCode, so the text can be checked for failed
    // searches too. It returns the whole list whatever number was asked for, so any limit on the
    // pictures used has to come from the image service.
    int searchThumbnails(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        lastSearch = VUtil::GetElementStdStr(in, 2);
        if (searchCode != 0) return searchCode;
        HeldVariant paths;
        VUtil::CreateVariantArray(paths.v, static_cast<LONG>(thumbnails.size()));
        for (std::size_t i = 0; i < thumbnails.size(); ++i)
            VUtil::PutElement_wstring(paths.v, static_cast<LONG>(i), thumbnails[i]);
        VariantClear(out);
        *out = paths.v;
        VariantInit(&paths.v);
        return 0;
    }
    // The inner block releases the lock before the signal, so the woken test can take it at once
    // to read the two values.
    int callback(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        {
            PScopedLock lock(callbackSeen);
            callbackPath = VUtil::GetElementStdStr(in, 0);
            callbackCode = VUtil::GetElement_long(in, 4);
        }
        callbackSeen.signal();
        return 0;
    }
};

// Offers no services; it exists only to send requests as an ordinary bus member.
class Client : public VekSatellite {
protected:
    void DeclareServices() override {}
};

// Starts the directory first, then connects the image satellite and the client to it. The library
// is left unconnected, so each test decides whether it is there and can fill it beforehand.
class ImageBusNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp early, but TearDown still runs. That is why TearDown tests ctrl
        // and m_started before using them.
        if (!std::getenv("KIV_IN_NETNS")) GTEST_SKIP() << "runs in its own network namespace (kivimage_module_bus_netns)";
        InProcessDirectory& directory = InProcessDirectory::get(KIV_IMAGE_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only once the directory has been initialized, so a failed or skipped start is never
        // followed by a close.
        m_started = true;
        ctrl = std::make_unique<CVekCtrl>();
        ASSERT_EQ(ctrl->connectToDirectory(L"127.0.0.1"), 0);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"ImageBusClient"), 0);
        folder = fs::path(root.path()) / "pics";
        fs::create_directories(folder);
    }
    // Takes everything down in the reverse sense: the members leave the bus and the satellite
    // stops its workers while the directory still runs, and the directory closes last.
    void TearDown() override
    {
        client.Disconnect();
        library.Disconnect();
        if (ctrl) ctrl->Shutdown();
        ctrl.reset();
        if (m_started) InProcessDirectory::get(KIV_IMAGE_VEK_DIRECTORY).close(0);
    }
    /// The request through the bus, from the client; the service's return code (or the transport's).
    LONG request(VekSatellite& from, const wchar_t* service, const std::vector<Param>& params)
    {
        makeParams(in.v, params);
        VariantClear(&out.v);
        HeldVariant codes;
        HeldVariant replies;
        const LONG transport = from.Request(L"TzImageProcessor", service, in.v, &replies.v, VEK_NOFLAGS, &codes.v);
        // A negative value means that the request itself failed and no service code exists. It is
        // returned in its place, and out stays empty.
        if (transport < 0) return transport;
        // One output per destination: the service's own is the first.
        if (VUtil::GetArrayLengthEmpty(replies.v) > 0) VUtil::GetElement_VARIANT(replies.v, 0, out.v);
        return VUtil::GetSingleRetcode(codes.v);
    }
    // Asks for a 64 x 64 box. An empty user stands for a request made without naming one, which
    // the sharing test compares with a named guest.
    LONG fromId(const std::wstring& reference, const std::wstring& user = L"")
    {
        return request(client, L"Resize Image And Get Bytes From Id",
                       {L"", reference, 64, 64, false, true, user, 0, 0, true, false});
    }

    TempRoot root;
    fs::path folder;
    MediaLibrary library;
    Client client;
    std::unique_ptr<CVekCtrl> ctrl;
    HeldVariant in, out;

private:
    bool m_started{false};
};

} // namespace

// The medium has to be looked up at a satellite that is not there. The test leaves the exact code
// open but requires an error, and well before any long timeout.
TEST_F(ImageBusNetns, WithoutTheMediaLibraryTheRequestFailsQuicklyWithTheBusError)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(fromId(L"7"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A photo is served directly, while a video is served through the medium named as its thumbnail,
// and that step is taken only once.
TEST_F(ImageBusNetns, FromIdFollowsOneThumbnailRedirectionAndChecksSharing)
{
    const std::wstring photo = kiv::platform::utf8ToWide(writePicture((folder / "p.jpg").string(), 300, 200));
    // The library's MIME text is deliberately not a real one: the answer must carry the type of
    // the encoded bytes, image/jpeg, and not this text.
    library.media[L"1"] = {L"image/x-from-library", photo, L"photo", L""};
    library.media[L"2"] = {L"video/mp4", L"/videos/v.mp4", L"video", L"1"};
    library.media[L"3"] = {L"video/mp4", L"/videos/w.mp4", L"video", L""};
    // A and B are videos that name each other as thumbnail. Following one step from A ends at B,
    // which is no photo, so the answer is "not found"; following every step would never end.
    library.media[L"A"] = {L"video/mp4", L"/videos/a.mp4", L"video", L"B"};
    library.media[L"B"] = {L"video/mp4", L"/videos/b.mp4", L"video", L"A"};
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);

    // The 300 x 200 photo is limited by its width in a 64 x 64 box, so the result is exactly 64
    // wide and lower than that.
    ASSERT_EQ(fromId(L"1"), 0);
    EXPECT_EQ(VUtil::GetElementStdStr(out.v, 0), L"image/jpeg");
    EXPECT_EQ(decode(bytesAt(out.v, 1)).width(), 64);
    ASSERT_EQ(fromId(L"2"), 0) << "the video's thumbnail medium";
    EXPECT_EQ(decode(bytesAt(out.v, 1)).width(), 64);
    struct Case {
        const wchar_t* reference;
        LONG code;
    };
    for (const Case& c : {Case{L"3", VEK_R_NOTFOUND}, Case{L"A", VEK_R_NOTFOUND}, Case{L"9", 0x20005}})
        EXPECT_EQ(fromId(c.reference), c.code) << kiv::platform::wideToUtf8(c.reference);

    // The library answers with a return code, so 0 means shared and 1 means not shared. Only the
    // code changes between the two requests; the medium and the guest stay the same.
    library.shared = 1;
    EXPECT_EQ(fromId(L"1", L"guest"), CVekCtrl::kNotShared);
    library.shared = 0;
    EXPECT_EQ(fromId(L"1", L"guest"), 0);
}

// The request is answered when the job has been queued. What became of the job arrives later as a
// separate call to whoever sent the request.
TEST_F(ImageBusNetns, AQueuedVideoJobWithoutTheStreamingServiceCallsTheRequesterBackWithTheFailure)
{
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    // Sent from the library and not from the client, because the requester is the one called back
    // and only the library offers VideoThumbnailCallback. The 0 says that the job was accepted,
    // not that it succeeded.
    ASSERT_EQ(request(library, L"Extract Image From Video", {L"/videos/none.mp4", L"/videos/none.mp4", false}), 0);
    // Waits before taking the lock: the callback needs the same lock to store its values.
    ASSERT_TRUE(library.callbackSeen.waitFor(15000));
    PScopedLock lock(library.callbackSeen);
    EXPECT_EQ(library.callbackPath, L"/videos/none.mp4");
    EXPECT_NE(library.callbackCode, 0);
    // Rules out the starting value, so the failure code must have come from a callback.
    EXPECT_NE(library.callbackCode, 12345);
}

// Sends the request through the bus twice to the library: once with an explicit grid, margins and
// format, once with only the size.
TEST_F(ImageBusNetns, MultipleImageThumbnailIsAMosaicOfTheFirstFourThumbnailsTheLibraryFinds)
{
    // Four clearly different colours show which picture landed in which cell. The fifth picture is
    // black and would stand out if it took the place of one of the first four.
    const QRgb colours[] = {qRgb(230, 20, 20), qRgb(20, 200, 20), qRgb(20, 20, 230), qRgb(230, 230, 20),
                            qRgb(0, 0, 0)};
    for (std::size_t i = 0; i < 5; ++i) {
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(colours[i]);
        const std::string path = (folder / ("t" + std::to_string(i) + ".png")).string();
        ASSERT_TRUE(picture.save(QString::fromStdString(path)));
        library.thumbnails.push_back(kiv::platform::utf8ToWide(path));
    }
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);

    // 208 x 108 with margins of 2: cells of 100 x 50, 4 pixels apart.
    ASSERT_EQ(request(client, L"Get Multiple Image Thumbnail",
                      {L"user", L"", L"genre=Jazz", 5, 208, 108, 2, 2, 2, 2, L".PNG"}),
              0);
    // The service appends its own condition to the caller's search text, so only media that have a
    // thumbnail are found.
    EXPECT_EQ(library.lastSearch, L"genre=Jazz thumbnailId!=0");
    // The extension was given as ".PNG", so its case must not matter.
    EXPECT_EQ(VUtil::GetElementStdStr(out.v, 0), L"image/png");
    const QImage mosaic = decode(bytesAt(out.v, 1)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(mosaic.size(), QSize(208, 108));
    // The first cell starts at (2, 2), so its centre is (2 + 50, 2 + 25) = (52, 27). The next
    // column starts at 2 + 100 + 4 = 106 and the next row at 2 + 50 + 4 = 56, which gives 156 and
    // 81.
    const QPoint centres[] = {{52, 27}, {156, 27}, {52, 81}, {156, 81}};
    for (int i = 0; i < 4; ++i) {
        const QRgb c = mosaic.pixel(centres[i]);
        // The differences of the three channels are added up, and a total below 30 leaves room for
        // rounding in scaling while still telling the colours apart.
        EXPECT_LT(std::abs(qRed(c) - qRed(colours[i])) + std::abs(qGreen(c) - qGreen(colours[i])) +
                      std::abs(qBlue(c) - qBlue(colours[i])),
                  30)
            << "cell " << i;
    }
    // The cells cover columns 2 to 101 and 106 to 205, so column 104 lies between them and must
    // stay transparent.
    EXPECT_EQ(qAlpha(mosaic.pixel(104, 27)), 0) << "the gap between cells";
    EXPECT_EQ(qAlpha(mosaic.pixel(1, 1)), 0) << "the margin";

    // Without an extension: JPEG.
    ASSERT_EQ(request(client, L"Get Multiple Image Thumbnail", {L"user", L"", L"", 5, 64, 48}), 0);
    EXPECT_EQ(VUtil::GetElementStdStr(out.v, 0), L"image/jpeg");
    EXPECT_EQ(decode(bytesAt(out.v, 1)).size(), QSize(64, 48));

    // The library's failure is the answer.
    library.searchCode = 0x20005;
    EXPECT_EQ(request(client, L"Get Multiple Image Thumbnail", {L"user", L"", L"", 5, 64, 48}), 0x20005);
}

// Compares the rotated file with the original turned by LosslessJpeg, so the service has to use an
// equivalent block rotation.
TEST_F(ImageBusNetns, RotateImageFromIdTurnsTheMediumsPhotoInPlaceWithoutLoss)
{
    // 96 and 64 are multiples of 16, so the picture consists of whole JPEG blocks and can be
    // turned without trimming a partial block at an edge.
    const std::string path = writePicture((folder / "turn.jpg").string(), 96, 64);
    // Read now, because the service overwrites this very file and the expected result is built
    // from the original bytes.
    const std::string before = readFileBytes(path);
    library.media[L"R"] = {L"image/jpeg", kiv::platform::utf8ToWide(path), L"photo", L""};
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    // The angle travels as a double. Param has no kind of its own for that, so it is passed as a
    // ready-made variant.
    HeldVariant angle;
    angle.v.vt = VT_R8;
    angle.v.dblVal = 90.0;
    ASSERT_EQ(request(client, L"Rotate Image From Id", {L"", L"R", Param(angle.v)}), 0);

    // The same pixels as the blocks turned: no second compression.
    std::vector<uint8_t> turned;
    ASSERT_TRUE(LosslessJpeg::transform(reinterpret_cast<const uint8_t*>(before.data()), before.size(),
                                        LosslessJpeg::Operation::Rotate90, turned));
    const std::string after = readFileBytes(path);
    const QImage ours = decode(std::vector<unsigned char>(after.begin(), after.end()));
    ASSERT_EQ(ours.size(), QSize(64, 96));
    // Compares decoded pixels and not file bytes, so differences in headers or metadata do not
    // matter.
    EXPECT_TRUE(ours == decode(std::vector<unsigned char>(turned.begin(), turned.end())));
    EXPECT_EQ(request(client, L"Rotate Image From Id", {L"", L"9", Param(angle.v)}), 0x20005) << "unknown medium";
}
