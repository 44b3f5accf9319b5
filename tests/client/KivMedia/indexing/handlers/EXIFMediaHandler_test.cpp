// EXIF facts of pictures written by exiftool, keywords, and tags written back.
#include "HandlerTestSupport.h"

#include "kiv/indexing/CEXIFTagWrapper.h"
#include "kiv/indexing/EXIFMediaHandler.h"
#include "kiv/indexing/PhotoMediaHandler.h"

#include <utility>
#include <vector>

namespace {

class EXIFHandlerTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) requireTools({"exiftool"});
    }
    /// A 64x48 JPEG with the exiftool assignments.
    std::string jpeg(const std::string& name, const std::string& assignments)
    {
        const std::string path = ffmpeg(name, "-f lavfi -i color=blue:s=64x48 -frames:v 1");
        if (!assignments.empty()) {
            EXPECT_TRUE(run("exiftool -q -overwrite_original " + assignments + " '" + path + "'"));
        }
        return path;
    }
    FileRecord read(const std::string& path, FileRecord r = {})
    {
        if (r.path.empty()) r = record(path, L"photo.file");
        exif.processMetadata(r);
        return r;
    }
    EXIFMediaHandler exif;
};

TEST_F(EXIFHandlerTest, TagsBecomeProperties)
{
    const FileRecord r = read(jpeg("p.jpg", "-Artist=X -Make=Maker -Model=M1 '-ImageDescription=  Sea view ' "
                                            "-UserComment=Said -DateTimeOriginal='2024:05:06 07:08:09' "
                                            "-Orientation#=6 -IFD0:Rating=4 '-XPKeywords=sea;sun;x-ray'"));
    EXPECT_EQ(r.value(L"width"), L"64");
    EXPECT_EQ(r.value(L"height"), L"48");
    EXPECT_EQ(r.value(L"orientation"), L"6");
    EXPECT_EQ(r.value(L"title"), L"Sea view");
    EXPECT_EQ(r.value(L"description"), L"Said");
    EXPECT_EQ(r.value(L"camManufacturer"), L"Maker");
    EXPECT_EQ(r.value(L"camModel"), L"M1");
    EXPECT_EQ(r.value(L"artist"), L"X");
    EXPECT_EQ(r.value(L"creationDate"), L"2024-05-06 07:08:09");
    EXPECT_EQ(r.value(L"rating"), L"4");
    EXPECT_EQ(r.value(L"tags1"), L"sea");
    EXPECT_EQ(r.value(L"tags2"), L"sun");
    EXPECT_EQ(r.value(L"tags3"), L"ray");
    EXPECT_FALSE(r.properties.count(L"tags4"));
}

TEST_F(EXIFHandlerTest, KeywordTextThenXPKeywordsAfterTheRecordsTags)
{
    const std::string path = jpeg("k.jpg", "-XPKeywords=sea");
    exif.setTag(wide(path), L"tags", L"Beach, Sun");
    FileRecord r = read(path);
    EXPECT_EQ(r.value(L"tags1"), L"beach");
    EXPECT_EQ(r.value(L"tags2"), L"sun");
    EXPECT_EQ(r.value(L"tags3"), L"sea");

    FileRecord given = record(path, L"photo.file");
    given.properties[L"tags1"] = L"a1";
    given.properties[L"tags2"] = L"a2";
    r = read(path, given);
    EXPECT_EQ(r.value(L"tags3"), L"beach");
    EXPECT_EQ(r.value(L"tags5"), L"sea");
}

TEST_F(EXIFHandlerTest, IptcKeywordsAndXmpSubjectsBecomeTagsOnce)
{
    struct Case {
        const char* assignments;
        std::vector<std::wstring> tags;
    } const cases[] = {
        {"-IPTC:Keywords=holiday -XMP-dc:Subject=beach", {L"holiday", L"beach"}},
        // Windows keywords first, then IPTC, then XMP; a keyword in two blocks is one tag.
        {"'-XPKeywords=sea;coast' -IPTC:Keywords=sea -IPTC:Keywords=lighthouse -XMP-dc:Subject=sea "
         "-XMP-dc:Subject=summer",
         {L"sea", L"coast", L"lighthouse", L"summer"}},
        {"-IPTC:Keywords=Beach -IPTC:Keywords=beach '-XMP-dc:Subject=Old Town'", {L"beach", L"old", L"town"}},
        // Without a character set mark the IPTC text is Latin-1; with the UTF-8 mark it is UTF-8.
        {"-IPTC:Keywords=caf\xc3\xa9", {L"caf\u00e9"}},
        {"-IPTC:CodedCharacterSet=UTF8 -IPTC:Keywords=caf\xc3\xa9 -XMP-dc:Subject=th\xc3\xa9",
         {L"caf\u00e9", L"th\u00e9"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const FileRecord r = read(jpeg("kw" + std::to_string(++n) + ".jpg", c.assignments));
        std::vector<std::wstring> tags;
        for (int i = 1; r.properties.count(L"tags" + std::to_wstring(i)); ++i)
            tags.push_back(r.value(L"tags" + std::to_wstring(i)));
        EXPECT_EQ(tags, c.tags) << c.assignments;
    }
}

TEST_F(EXIFHandlerTest, PictureWithoutSizeLeavesSizeToDecoding)
{
    // The EXIF block kept, the image itself cut away before its frame header.
    const std::string full = bytesOf(jpeg("full.jpg", "-Artist=X"));
    const std::size_t frame = full.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    const FileRecord r = read(write("cut.jpg", full.substr(0, frame) + "\xFF\xD9"));
    EXPECT_EQ(r.value(L"artist"), L"X");
    EXPECT_FALSE(r.properties.count(L"width"));
    EXPECT_FALSE(r.properties.count(L"height"));
}

TEST_F(EXIFHandlerTest, EmptyOrKnownValues)
{
    const std::string path = jpeg("n.jpg", "'-ImageDescription=Other'");
    FileRecord given = record(path, L"photo.file");
    given.properties[L"title"] = L"Kept";
    given.properties[L"width"] = L"1000";
    const FileRecord r = read(path, given);
    EXPECT_EQ(r.value(L"title"), L"Kept");
    EXPECT_EQ(r.value(L"width"), L"1000");
    EXPECT_EQ(r.value(L"height"), L"48");
    // Absent texts are stored empty; a missing rating or orientation reads 0.
    ASSERT_TRUE(r.properties.count(L"artist"));
    EXPECT_EQ(r.value(L"artist"), L"");
    EXPECT_EQ(r.value(L"rating"), L"0");
    EXPECT_EQ(r.value(L"orientation"), L"0");
    EXPECT_EQ(r.value(L"creationDate"), L"");
}

TEST_F(EXIFHandlerTest, SetTagWritesDescriptionWhereItIsRead)
{
    const std::string path = jpeg("w.jpg", "'-ImageDescription=The title'");
    exif.setTag(wide(path), L"artist", L"Ana");
    exif.setTag(wide(path), L"description", L"Long day");
    exif.setTag(wide(path), L"camModel", L"M2");
    exif.setTag(wide(path), L"title", L"ignored");
    const FileRecord r = read(path);
    EXPECT_EQ(r.value(L"artist"), L"Ana");
    EXPECT_EQ(r.value(L"description"), L"Long day");
    EXPECT_EQ(r.value(L"title"), L"The title");
    EXPECT_EQ(r.value(L"camModel"), L"M2");
}

TEST_F(EXIFHandlerTest, BadFilesGiveNothingAndStayUntouched)
{
    const std::string bytes = bytesOf(jpeg("good.jpg", "-Artist=X"));
    const std::string files[] = {write("text.jpg", "not a picture\n"), write("zero.tif", ""),
                                 write("cut.jpg", bytes.substr(0, 40)), dir + "/vanished.jpg"};
    for (const std::string& path : files) {
        EXPECT_EQ(read(path).properties.size(), 1u) << path;
        const std::string before = bytesOf(path);
        exif.setTag(wide(path), L"artist", L"Y");
        EXPECT_EQ(bytesOf(path), before) << path;
    }
    const std::string readOnly = jpeg("ro.jpg", "-Artist=X");
    const std::string before = bytesOf(readOnly);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    asUnprivileged([&] { exif.setTag(wide(readOnly), L"artist", L"Y"); });
    EXPECT_EQ(bytesOf(readOnly), before);
}

// The metadata library reads video containers too, and its readers of them
// overrun their buffers on damaged files: a "photo" that is a video is not
// opened, whatever its name.
TEST_F(EXIFHandlerTest, AVideoContainerNamedAsAPhotoIsNotOpened)
{
    const std::string clip = "-f lavfi -i testsrc=duration=0.4:size=32x24:rate=5 ";
    const std::pair<const char*, const char*> videos[] = {
        {"asf.jpg", "-c:v wmv2 -f asf"}, {"riff.jpg", "-c:v mpeg4 -f avi"},
        {"mkv.tif", "-c:v mpeg4 -f matroska"}, {"mov.jpg", "-c:v mpeg4 -f mov"}};
    for (const auto& video : videos) {
        const std::string path = ffmpeg(video.first, clip + video.second);
        CEXIFTagWrapper wrapper(wide(path));
        EXPECT_EQ(wrapper.openR(), E_FAIL) << video.first;
        EXPECT_EQ(read(path).properties.size(), 1u) << video.first;
    }
}

TEST_F(EXIFHandlerTest, CanHandleJpegAndTiffNames)
{
    for (const char* path : {"/m/a.JPG", "/m/a.jpeg", "/m/a.jpe", "/m/a.tif", "/m/a.TIFF"})
        EXPECT_TRUE(exif.canHandle(record(path, L"document.file"))) << path;
    for (const char* path : {"/m/a.png", "/m/a.pcx", "/m/jpg/a"})
        EXPECT_FALSE(exif.canHandle(record(path, L"photo.file"))) << path;
}

} // namespace
