// The image service's satellite, its handlers called directly (no bus):
// the service table, the resize path with its store, the services' errors
// and limits, the save-path rule, the queues and the standby control.
#include "ModuleTestSupport.h"

#include "kiv/imagemodule/KivImageProcessingModule.h"
#include "kiv/imagestore/CThumbnailCache.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/FolderId.h"
#include "kiv/vek/VekException.h"

#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

namespace fs = std::filesystem;

namespace {

/// Records what DeclareServices declares, without a bus.
class RecordingCtrl : public CVekCtrl {
public:
    // Pairs are kept in the order of the AddService calls, so comparing the whole vector checks
    // order, names and help texts at once.
    std::vector<std::pair<std::wstring, std::wstring>> declared;
    // Runs the declaration after construction is complete, so the virtual AddService calls made by
    // DeclareServices reach the recording override below.
    void declare() { DeclareServices(); }

protected:
    // The handler arrives as an owned pointer. The recording has no use for it, so it is deleted
    // here; storing it nowhere and not deleting it would leak one delegate per service.
    void AddService(const wchar_t* name, const wchar_t* help, VekSatelliteDelegateGeneric* handler) override
    {
        declared.emplace_back(name, help);
        delete handler;
    }
};

// Fixture for calling handlers on a satellite that is never connected to a bus. Each test gets its
// own root, picture folder and satellite, so store entries from one test cannot answer another.
class ImageSatellite : public ::testing::Test {
protected:
    // The satellite is created here and not as a plain member, so the root already exists when its
    // constructor runs, and a test can destroy it early with ctrl.reset().
    void SetUp() override
    {
        ctrl = std::make_unique<CVekCtrl>();
        folder = fs::path(root.path()) / "pictures";
        fs::create_directories(folder);
    }
    // Packs the parameters into in, runs the handler and returns its code; the answer stays in out
    // until the next call. Exceptions from the handler pass straight through, which the tests of
    // bad parameters rely on. The source plays the part of the calling satellite's name: the
    // default stands for a local caller, CVekCtrl::kRemoteSource for a relayed one.
    int call(const std::wstring& service, const std::vector<Param>& params, const wchar_t* source = L"KivMediaV2")
    {
        makeParams(in.v, params);
        // Clearing first keeps an answer of the previous call from being taken for this one when
        // the handler fails without writing any output.
        VariantClear(&out.v);
        return CVekCtrlTestAccess::call(*ctrl, service, in.v, &out.v, source);
    }
    std::wstring picture(const char* name, int w, int h)
    {
        return kiv::platform::utf8ToWide(writePicture((folder / name).string(), w, h));
    }
    // Asks the store directly, past the services, whether this key has an entry for this box. The
    // result is 1 or 0, not a count, and the id and time are discarded.
    int storedRows(const std::wstring& key, int w, int h)
    {
        int32_t id = 0;
        int64_t time = 0;
        return ctrl->cache()->GetFileLastInfo(key, w, h, false, id, time) ? 1 : 0;
    }

    // Declared before ctrl, so it is destroyed after it: the satellite goes away while its root is
    // still in place.
    TempRoot root;
    fs::path folder;
    std::unique_ptr<CVekCtrl> ctrl;
    HeldVariant in, out;
};

// Callers append a file name directly, so they rely on the returned path ending in a separator.
// The data folder used further down gets its slash added by hand.
std::wstring tempFolder() { return CFileTools::getTempSubFolder(L"imgtest"); }

} // namespace

// Clients address a service by its exact name, so a changed letter here is a changed interface.
// The comparison covers the full list: an added, dropped or moved service fails it too.
TEST(ImageSatelliteTable, DeclaresTheEighteenServicesInOrderWithTheirHelpTexts)
{
    TempRoot root;
    RecordingCtrl ctrl;
    ctrl.declare();
    // The first two services declare this same text, while the third declares an empty one.
    const std::wstring resize = L"Resize the specified image and returns the file in a byte array. "
                                L"inparams(0)=(string)filename; inparams(1)=(int)newWidth; inparams(2)=(int)newHeight";
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"Resize Image And Get Bytes", resize},
        {L"Resize Image And Get Bytes From Id", resize},
        {L"Resize Image And Get Bytes From Bytes", L""},
        {L"IsReady", L"Check if the Thumbnail DB is created and ready"},
        {L"Is Thumbnail In DB", L""},
        {L"Are Thumbnails In DB", L""},
        {L"Add To Thumb DB", L""},
        {L"RemoveThumbDB", L"Remove a thumbnail from the database"},
        {L"RefreshThumb", L"Refresh a thumbnail"},
        {L"ClearDB", L"Remove all the thumbnails from the database"},
        {L"Convert Image", L""},
        {L"Extract Image From Video",
         L"Extract an image from a video. InParams(0) = (string)videoPath; InParams(1) = (string)imagePath"},
        {L"Extract Image From Audio",
         L"Extract an image from an audio. InParams(0) = (string)audioPath; InParams(1) = (string)imagePath"},
        {L"CropImageFromId", L"Crop an image"},
        {L"Get Multiple Image Thumbnail", L"Get a thumbnail of mutliple images"},
        {L"Rotate Image From Id", L""},
        {L"Save bitmap to file", L""},
        {L"Generate Text Image",
         L"In: [backgroundImage (path, array of data and header, or empty), text, width, height]. Out: RGB24 bytes"},
    };
    EXPECT_EQ(ctrl.declared, expected);
}

// Pins the limit for storing on both sides separately: 128 x 128 is kept, 129 x 128 is too wide
// and 64 x 129 is too high, although the scaled picture itself would be only 64 x 48.
TEST_F(ImageSatellite, ResizeCachesUpTo128AndAnswersTheSecondRequestFromTheStore)
{
    const std::wstring source = picture("a.png", 400, 300);
    struct Case {
        int w, h;
        bool cached;
    };
    for (const Case& c : {Case{128, 128, true}, Case{129, 128, false}, Case{64, 129, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ASSERT_EQ(call(L"Resize Image And Get Bytes", {source, c.w, c.h, false}), 0);
        EXPECT_EQ(VUtil::GetElementStdStr(out.v, 0), L"image/jpeg");
        const QImage first = decode(bytesAt(out.v, 1));
        // The picture is fitted into the box with its proportions kept, so one side touches the
        // box and the other may be shorter: 400 x 300 in 128 x 128 gives 128 x 96.
        EXPECT_TRUE(first.width() == c.w || first.height() == c.h);
        EXPECT_LE(first.width(), c.w);
        // The store key is the source path with the output extension appended, here ending in
        // "a.png.jpg", and the lookup uses the requested box, not the size of the resulting
        // picture.
        EXPECT_EQ(storedRows(source + L".jpg", c.w, c.h), c.cached ? 1 : 0);
    }
    // The second request is the stored bytes, even with the file gone.
    const std::vector<unsigned char> before = (call(L"Resize Image And Get Bytes", {source, 128, 128, false}),
                                               bytesAt(out.v, 1));
    // With the file renamed, reading the source must fail, so an equal answer can only come from
    // the store.
    fs::path moved = folder / "away.png";
    fs::rename(kiv::platform::wideToUtf8(source), moved);
    ASSERT_EQ(call(L"Resize Image And Get Bytes", {source, 128, 128, false}), 0);
    EXPECT_EQ(bytesAt(out.v, 1), before);
    // After ClearDB the file is needed again.
    EXPECT_EQ(call(L"ClearDB", {}), 0);
    // The box and path are the same as before; only the emptied store turns the answer into "not
    // found".
    EXPECT_EQ(call(L"Resize Image And Get Bytes", {source, 128, 128, false}), VEK_R_NOTFOUND);
}

// The MIME text is passed by reference and overwritten. Round 0 encodes the picture and round 1
// finds it in the store, since 40 x 40 is within the limit for storing; both paths have to replace
// the caller's text.
TEST_F(ImageSatellite, TheMimeTextIsTheKindEncodedNotTheCallers)
{
    const std::wstring source = picture("b.png", 50, 50);
    for (int round = 0; round < 2; ++round) {
        std::wstring mime = L"video/x-caller";
        std::vector<unsigned char> bytes;
        ASSERT_EQ(CVekCtrlTestAccess::resize(*ctrl, source, mime, 40, 40, bytes), 0) << round;
        EXPECT_EQ(mime, L"image/jpeg") << (round ? "from the store" : "freshly encoded");
    }
}

// Each case is either one element too short or has one element of the wrong type, such as the text
// "ten" for a width or a bool for a text image's width. The error must surface as the getter's
// exception and not as a return code.
TEST_F(ImageSatellite, MissingOrMistypedElementsRaiseTheGettersError)
{
    const std::wstring source = picture("c.jpg", 20, 20);
    struct Case {
        const wchar_t* service;
        std::vector<Param> params;
    };
    const std::vector<Case> cases = {
        {L"Resize Image And Get Bytes", {source, 10, 10}},
        {L"Resize Image And Get Bytes", {source, L"ten", 10, false}},
        {L"Extract Image From Audio", {L"/nowhere.mp3", L"key"}},
        {L"Generate Text Image", {Param::empty(), L"x", true, 10}},
        {L"Save bitmap to file", {Param::empty(), L"/tmp/x.jpg"}},
        {L"Convert Image", {L"", L".png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.service));
        // The exception is caught by hand because its code is checked as well. Any other exception
        // type leaves the test body and fails the test.
        try {
            call(c.service, c.params);
            ADD_FAILURE() << "no exception";
        } catch (const VekInvalidParameterException& e) {
            EXPECT_EQ(e.getCode(), 1);
        }
    }
    // The first two cases ask for a box small enough to be stored, so a missing entry shows that
    // the parameters are read before anything is kept.
    EXPECT_EQ(storedRows(source + L".jpg", 10, 10), 0);
}

// Bytes that cannot be decoded answer "not found", while an empty array answers E_FAIL. Callers
// can therefore tell a bad picture from no picture.
TEST_F(ImageSatellite, HostileBytesAndSizesAnswerCodesNeverCrash)
{
    std::vector<unsigned char> junk(300, 0xAB);
    std::vector<unsigned char> truncated = pictureBytes(64, 64, "JPG");
    // Forty bytes still begin with the JPEG start marker, so looking at the signature alone would
    // accept them; only decoding shows that the picture is cut off.
    truncated.resize(40);
    EXPECT_EQ(call(L"Resize Image And Get Bytes From Bytes", {L".jpg", 10, 10, false, junk}), VEK_R_NOTFOUND);
    EXPECT_EQ(call(L"Resize Image And Get Bytes From Bytes", {L".jpg", 10, 10, false, truncated}), VEK_R_NOTFOUND);
    EXPECT_EQ(call(L"Resize Image And Get Bytes From Bytes", {L".jpg", 10, 10, false, std::vector<unsigned char>{}}),
              static_cast<int>(E_FAIL));
    EXPECT_EQ(call(L"Convert Image", {L"", L".png", junk}), VEK_R_NOTFOUND);
    // A box of 1,000,000 x 1,000,000 is 10^12 pixels, about 4 TB at four bytes each. Only a
    // non-zero code is required, so the request may be refused at whichever step notices it.
    EXPECT_NE(call(L"Resize Image And Get Bytes From Bytes",
                   {L".jpg", 1000000, 1000000, false, pictureBytes(8, 8, "PNG")}), 0);
    EXPECT_EQ(call(L"Resize Image And Get Bytes", {L"/no/such/file.jpg", 100, 100, false}), VEK_R_NOTFOUND);

    // The extension selects the output format, whatever the input is: JPEG bytes go in and PNG
    // comes out. A 40 x 20 picture fitted into 10 x 10 becomes 10 x 5.
    ASSERT_EQ(call(L"Resize Image And Get Bytes From Bytes", {L".png", 10, 10, false, pictureBytes(40, 20, "JPG")}), 0);
    // This service answers the bare byte array, not a list of MIME text and bytes, so the data is
    // read from the array itself and not through bytesAt.
    const QImage small = QImage::fromData(out.v.parray ? static_cast<const uchar*>(out.v.parray->pvData) : nullptr,
                                          static_cast<int>(VUtil::GetArrayLength(out.v)), "PNG");
    EXPECT_EQ(small.width(), 10);
    // Every GIF file starts with the letters "GIF", so three bytes are enough to tell that the
    // conversion really changed the format.
    ASSERT_EQ(call(L"Convert Image", {L"", L".gif", pictureBytes(12, 12, "PNG")}), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(out.v.parray->pvData), 3), "GIF");
}

// The medium reference is element 1 and the user is element 6. Refusals must come from the source
// and the reference alone, because this satellite has no bus on which to ask the media library.
TEST_F(ImageSatellite, FromIdAnswersOneAtOnceAndRefusesRemotePathsAndUrls)
{
    // A 1 x 1 request answers 1 straight away: medium "42" could not be looked up here, so no
    // lookup can be part of that answer.
    EXPECT_EQ(call(L"Resize Image And Get Bytes From Id", {L"", L"42", 1, 1, false, true, L"", 0, 0, false, false}), 1);
    const std::wstring source = picture("d.jpg", 30, 30);
    // Gives the path the form of a medium id. The remote source must not get at a file by wrapping
    // its path this way.
    CStdStr<wchar_t> encoded = pathToMediumId(CStdStr<wchar_t>(source));
    struct Case {
        std::wstring reference;
        std::wstring user;
    };
    // Three cases have a user but name a URL, an encoded path and a plain path. The fourth is an
    // ordinary id without a user, which shows that the remote source must also say for whom it
    // asks.
    for (const Case& c : {Case{L"http://127.0.0.1:9/a.jpg", L"ann"}, Case{encoded, L"ann"}, Case{source, L"ann"},
                          Case{L"42", L""}}) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.reference));
        EXPECT_EQ(call(L"Resize Image And Get Bytes From Id",
                       {L"", c.reference, 20, 20, false, true, c.user, 0, 0, false, false},
                       CVekCtrl::kRemoteSource),
                  CVekCtrl::kNotShared);
    }
    // The service that takes a path directly refuses the same source, even though the file exists
    // and a local caller would be served.
    EXPECT_EQ(call(L"Resize Image And Get Bytes", {source, 20, 20, false}, CVekCtrl::kRemoteSource),
              CVekCtrl::kNotShared);
    // A local caller may name the encoded file.
    ASSERT_EQ(call(L"Resize Image And Get Bytes From Id", {L"", std::wstring(encoded), 20, 20, false, true, L"", 0, 0,
                                                            true, false}),
              0);
    EXPECT_EQ(decode(bytesAt(out.v, 1)).width(), 20);
}

// Checks the rule on the resolved target and not on the spelling of the path, and looks at the
// disk as well as the return code after each attempt.
TEST_F(ImageSatellite, SaveBitmapWritesOnlyBelowTheTemporaryAndDataFolders)
{
    // Four by two pixels of three bytes are 24 bytes. A row is 12 bytes, already a multiple of
    // four, so the bitmap needs no padding at the row ends.
    std::vector<unsigned char> pixels(4 * 2 * 3, 0x7f);
    // A 40-byte bitmap info header with little-endian fields. All values are below 256, so setting
    // the lowest byte of each field is enough.
    std::vector<unsigned char> header(40, 0);
    header[0] = 40;
    header[4] = 4;  // width
    header[8] = 2;  // height
    header[12] = 1; // planes
    header[14] = 24;
    HeldVariant bitmap;
    // The bitmap is a list of pixels and header. It is later passed as a single element, nested in
    // the parameter list of the service.
    makeParams(bitmap.v, {pixels, header});

    const std::string temp = kiv::platform::wideToUtf8(tempFolder());
    ASSERT_FALSE(temp.empty());
    const std::string link = temp + "escape";
    // Removes a link left by an interrupted run, because create_symlink throws when the name
    // already exists.
    fs::remove(link);
    // By its name the link lies in a permitted folder, yet it leads to /etc. A check that only
    // compared the beginning of the path would let it through.
    fs::create_symlink("/etc", link);
    const std::string data = kiv::platform::wideToUtf8(CFileTools::getDataFolder());
    struct Case {
        std::string path;
        bool allowed;
    };
    // The refused paths climb out with "..", are relative, pass through the link, or name a folder
    // that does not exist. The permitted ones cover both base folders and two output formats.
    const std::vector<Case> cases = {
        {"/tmp/../etc/kiv-image-test.jpg", false},
        {"relative/x.jpg", false},
        {link + "/x.jpg", false},
        {"/no/such/folder/x.jpg", false},
        {temp + "snap.jpg", true},
        {temp + "snap.png", true},
        {data + "/shot.jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int result = call(L"Save bitmap to file", {bitmap.v, kiv::platform::utf8ToWide(c.path)});
        EXPECT_EQ(result, c.allowed ? 0 : static_cast<int>(E_FAIL));
        EXPECT_EQ(fs::exists(c.path), c.allowed);
        if (c.allowed) {
            // Reading the file back with width 4 shows that a complete picture was written, not
            // just a file of that name.
            EXPECT_EQ(QImage(QString::fromStdString(c.path)).width(), 4);
            fs::remove(c.path);
        }
    }
    EXPECT_FALSE(fs::exists("/etc/kiv-image-test.jpg"));
    // No half-written temporary file is left beside the targets.
    for (const auto& entry : fs::directory_iterator(temp))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    // Removes the link itself; its target is not touched.
    fs::remove(link);
    // Bitmaps from the relayed remote source are never written.
    EXPECT_EQ(call(L"Save bitmap to file", {bitmap.v, kiv::platform::utf8ToWide(temp + "r.jpg")}, CVekCtrl::kRemoteSource),
              static_cast<int>(E_FAIL));
}

// Width and height are limited separately: 4097 x 10 and 10 x 5000 are both refused although each
// holds few pixels.
TEST_F(ImageSatellite, TextImagesAreCappedAndHaveTheAskedSize)
{
    EXPECT_EQ(call(L"Generate Text Image", {Param::empty(), L"hi", 4097, 10}), static_cast<int>(E_FAIL));
    EXPECT_EQ(call(L"Generate Text Image", {Param::empty(), L"hi", 10, 5000}), static_cast<int>(E_FAIL));
    ASSERT_EQ(call(L"Generate Text Image", {Param::empty(), L"hi", 64, 32}), 0);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 1), 64);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 2), 32);
    // 64 x 32 pixels of three bytes give exactly 6144 bytes: raw RGB24 data with no header.
    EXPECT_EQ(bytesAt(out.v, 0).size(), 64u * 32u * 3u);
    // An empty background is accepted above, but a number in its place is a type error and raises,
    // instead of being treated as no background.
    EXPECT_THROW(call(L"Generate Text Image", {1, L"hi", 64, 32}), VekInvalidParameterException);
}

// Covers the queued work: repeated keys, jobs that fail, and a shutdown with jobs still waiting.
TEST_F(ImageSatellite, AddToThumbDbTwiceKeepsOneEntryAndFloodsNeverBlock)
{
    const std::vector<unsigned char> jpg = pictureBytes(16, 16, "JPG");
    EXPECT_EQ(call(L"Add To Thumb DB", {L"/media/k", jpg}), 0);
    EXPECT_EQ(call(L"Add To Thumb DB", {L"/media/k", jpg}), 0);
    // The services only queue the entry, so the store may be read only after the workers have
    // finished.
    ASSERT_TRUE(ctrl->waitIdle(10000));
    int32_t id = 0;
    int64_t time = 0;
    EXPECT_TRUE(ctrl->cache()->IsFileInDB(L"/media/k", id, time));
    ASSERT_EQ(ctrl->cache()->DeleteFiles(L"/media/k"), true);
    EXPECT_FALSE(ctrl->cache()->IsFileInDB(L"/media/k", id, time)) << "more than one entry was left";

    // Audio jobs for missing files fail one by one; the worker goes on.
    for (int i = 0; i < 5; ++i) ctrl->pushExtractFromAudio(L"/no/such" + std::to_wstring(i) + L".mp3", L"k", L"", false);
    EXPECT_TRUE(ctrl->waitIdle(10000));

    // A flood is queued at once; shutdown drops it and joins every worker, twice harmlessly.
    const auto start = std::chrono::steady_clock::now();
    // The loop queues 6000 jobs, two per round. The time limit covers only the queuing, which must
    // not wait for the workers to catch up.
    for (int i = 0; i < 3000; ++i) {
        ctrl->pushExtractVideoImage(L"/v" + std::to_wstring(i), L"k", L"", 1, false, false, false);
        ctrl->pushAddInThumbDB(L"/flood" + std::to_wstring(i), jpg.data(), static_cast<int32_t>(jpg.size()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ctrl->Shutdown();
    ctrl->Shutdown();
    // Destroying the satellite here makes its destructor run inside the test, after the workers
    // have already been stopped twice.
    ctrl.reset();
}

// Compares the service for one key with the one for a list, which keeps one answer for each key at
// the same index.
TEST_F(ImageSatellite, IsThumbnailInDbAndTheListAnswerPerKey)
{
    const std::vector<unsigned char> jpg = pictureBytes(8, 8, "JPG");
    // Written straight into the store and not through the queued service, so no wait is needed
    // before asking for it.
    ASSERT_TRUE(ctrl->cache()->AddFileBytes(L"/have", 0, 0, 1, jpg.data(), static_cast<int32_t>(jpg.size()), false, L""));
    ASSERT_EQ(call(L"Is Thumbnail In DB", {L"/have"}), 0);
    EXPECT_EQ(out.v.vt, VT_BOOL);
    // The single answer is held to the number 1, the list's elements below to VARIANT_TRUE.
    EXPECT_EQ(out.v.boolVal, 1);
    ASSERT_EQ(call(L"Is Thumbnail In DB", {L"/lack"}), 0);
    EXPECT_EQ(out.v.boolVal, 0);

    HeldVariant keys;
    // The number 7 is no usable key. Its place in the answer stays empty, so the answer for
    // "/lack" keeps index 2 and does not move up.
    makeParams(keys.v, {L"/have", 7, L"/lack"});
    ASSERT_EQ(call(L"Are Thumbnails In DB", {keys.v}), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 3);
    HeldVariant e;
    VUtil::GetElement_VARIANT(out.v, 0, e.v);
    EXPECT_EQ(e.v.vt, VT_BOOL);
    EXPECT_EQ(e.v.boolVal, VARIANT_TRUE);
    VUtil::GetElement_VARIANT(out.v, 1, e.v);
    EXPECT_EQ(e.v.vt, VT_EMPTY);
    VUtil::GetElement_VARIANT(out.v, 2, e.v);
    EXPECT_EQ(e.v.boolVal, VARIANT_FALSE);
    // Not a VARIANT list: 1.
    VariantClear(&out.v);
    HeldVariant plain;
    plain.v.vt = VT_BSTR;
    plain.v.bstrVal = SysAllocString(L"x");
    // Goes past the fixture's call(), which would wrap the text in a parameter list and so hide
    // the wrong input type.
    EXPECT_EQ(CVekCtrlTestAccess::call(*ctrl, L"Are Thumbnails In DB", plain.v, &out.v), 1);
    EXPECT_EQ(call(L"RemoveThumbDB", {L"/have"}), 0);
    EXPECT_EQ(call(L"IsReady", {}), 0);
}

namespace {
// The clock is a free function and cannot carry state of its own, so the test sets the time
// through this global.
uint32_t g_tick = 0;
uint32_t fakeTick() { return g_tick; }
} // namespace

// The elapsed time has to be taken as an unsigned 32-bit difference. From 0xFFFFF000 to 0x00000100
// that is 0x1100, or 4352 ms, so the timer still runs; comparing the raw values would see time
// going backwards. At 0x00002800 the difference is 0x3800, or 14336 ms, and a new block is due.
TEST_F(ImageSatellite, KeepAwakeBlocksAgainOnlyAfterTenSecondsAcrossTheTickWrap)
{
    ctrl->setTickSource(&fakeTick);
    struct Step {
        uint32_t tick;
        int blocks;
    };
    // The counts are running totals, so the steps depend on their order. Time is measured from the
    // last block and not from the last call: at 13000 only 7 s have passed since the previous
    // call, but 12 s since the block at 1000.
    const Step steps[] = {
        {1000, 1},         // the first request always blocks, even early after boot
        {6000, 1},         // 5 s later: the running timer goes on
        {13000, 2},        // 12 s after the first: blocks again, timer restarted
        {0xFFFFF000u, 3},  // far later
        {0x00000100u, 3},  // 4.3 s later, across the 32-bit wrap
        {0x00002800u, 4},  // 14 s after the block
    };
    for (const Step& s : steps) {
        g_tick = s.tick;
        ctrl->keepAwake();
        EXPECT_EQ(ctrl->standbyBlockCount(), s.blocks) << std::hex << s.tick;
    }
}

// The settings are added from the weakest to the strongest without removing any, so each new
// answer also proves which setting takes precedence.
TEST(ImageModuleHost, TheDirectoryHostFallsBackToTheBusAddressThenLoopback)
{
    // Must come before the first lookup, which expects a configuration with neither setting in it.
    TempRoot root;
    EXPECT_EQ(KivImageProcessingModule::directoryHost(), L"127.0.0.1");
    const std::string kivreg = KIV_IMAGE_KIVREG;
    // The single quotes are for the shell, which would otherwise take the backslashes in the key
    // as escapes.
    const std::string key = "'SOFTWARE\\Dorvane\\Kiv\\Config'";
    // The value is written by a separate process, and the next lookup must already see it, so
    // directoryHost may not hold on to an earlier answer.
    ASSERT_EQ(std::system((kivreg + " set " + key + " vek.listenAddress --string 127.0.0.2").c_str()), 0);
    EXPECT_EQ(KivImageProcessingModule::directoryHost(), L"127.0.0.2");
    ASSERT_EQ(std::system((kivreg + " set " + key + " vekDirectory.host --string 127.0.0.3").c_str()), 0);
    EXPECT_EQ(KivImageProcessingModule::directoryHost(), L"127.0.0.3");
}

// All three URLs give the same code, so the caller cannot tell a refused scheme from a failed
// download.
TEST_F(ImageSatellite, DownloadsAreHttpOnlyAndLeaveNoTemporaryFile)
{
    // A JPEG under a local path that a file: URL would reach.
    const std::wstring local = picture("local.jpg", 30, 30);
    const std::wstring temp = CFileTools::getTempSubFolder(L"tmp");
    // Uses the error code form of the iterator, so a folder that does not exist yet counts as 0
    // files instead of throwing.
    auto count = [&] {
        std::error_code error;
        int n = 0;
        for (auto it = fs::directory_iterator(kiv::platform::wideToUtf8(temp), error); !error && it != fs::directory_iterator();
             ++it)
            ++n;
        return n;
    };
    const int before = count();
    const auto start = std::chrono::steady_clock::now();
    // The file: URL names a picture that exists, so only the scheme can be the reason for its
    // failure. The http: URL has a permitted scheme but expects nothing to be serving on port 9.
    for (const std::wstring& url : {L"file://" + local, std::wstring(L"http://127.0.0.1:9/none.jpg"),
                                    std::wstring(L"ftp://127.0.0.1:9/x.jpg")}) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(url));
        EXPECT_EQ(call(L"Resize Image And Get Bytes", {url, 20, 20, false}), VEK_R_NOTFOUND);
    }
    // One limit for all three requests together, so none of them may sit through a long connection
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(count(), before);
}
