/*
 * Checks the http-get:*:MIME:parameters strings that describe a media stream, and the choice of
 * DLNA profile name that goes into them. Most tests walk a table of inputs and expected texts: an
 * entry is picked by media type and extension, by file or by picture size, and toString() turns it
 * into the text compared. Video profiles are tested twice, first from hand-filled MediaFileFacts
 * passed to dlnaVideoProfileOf, then from real files whose path goes to getFileProtocolInfo. The
 * tests share no state, but the last one runs shell commands and needs mkdir and an ffmpeg with
 * libx264 on the machine.
 */
#include "kiv/dms/ProtocolInfo.h"

#include "kiv/dms/DlnaFileFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

TEST(ProtocolInfo, TextOfEveryKindOfEntry)
{
    // Type and extension select an entry together: .mpeg gives audio/mpeg for DlnaAudio but
    // video/mpeg for DlnaVideo. The match is exact, so L"jpg" without its dot falls back, as does
    // the value 7, which is cast in to stand for a type outside the rows above. The fallback has a
    // bare * as its fourth field and no DLNA parameter.
    const struct {
        DlnaMediaType type;
        const wchar_t* extension;
        const char* text;
    } cases[] = {
        {DlnaAudio, L".mp3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_CI=1;DLNA.ORG_OP=01"},
        {DlnaAudio, L".mpeg", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_CI=1;DLNA.ORG_OP=01"},
        {DlnaAudio, L".wma",
         "http-get:*:audio/x-ms-wma:DLNA.ORG_PN=WMABASE;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
        {DlnaAudio, L".wav", "http-get:*:audio/wav:DLNA.ORG_CI=1"},
        {DlnaAudio, L".pcm", "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM;DLNA.ORG_CI=1"},
        {DlnaVideo, L".mpeg", "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_NTSC;DLNA.ORG_CI=1"},
        {DlnaVideo, L".wmv",
         "http-get:*:video/x-ms-wmv:DLNA.ORG_PN=WMVMED_BASE;DLNA.ORG_CI=1;"
         "DLNA.ORG_FLAGS=01500000000000000000000000000000"},
        {DlnaVideo, L".avi", "http-get:*:video/avi:DLNA.ORG_CI=1"},
        {DlnaImage, L".jpg", "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_CI=1;DLNA.ORG_OP=01"},
        {DlnaImage, L".bmp", "http-get:*:image/bmp:DLNA.ORG_CI=1;DLNA.ORG_OP=01"},
        {DlnaImage, L".txt", "http-get:*:text/plain:DLNA.ORG_CI=1"},
        // Converted streams of the kinds a player's profile may name besides.
        {DlnaAudio, L".m4a", "http-get:*:audio/mp4:DLNA.ORG_CI=1"},
        {DlnaAudio, L".flac", "http-get:*:audio/flac:DLNA.ORG_CI=1"},
        {DlnaVideo, L".ts", "http-get:*:video/mpeg:DLNA.ORG_CI=1"},
        {DlnaVideo, L".mkv", "http-get:*:video/x-matroska:DLNA.ORG_CI=1"},
        // The fallback: absent, upper-case or another type's extension.
        {DlnaAudio, L"", "http-get:*:application/octet-stream:*"},
        {DlnaAudio, L".MP3", "http-get:*:application/octet-stream:*"},
        {DlnaAudio, L".mp4", "http-get:*:application/octet-stream:*"},
        {DlnaVideo, L".mp3", "http-get:*:application/octet-stream:*"},
        {DlnaImage, L"jpg", "http-get:*:application/octet-stream:*"},
        {static_cast<DlnaMediaType>(7), L".mp3", "http-get:*:application/octet-stream:*"},
    };
    for (const auto& c : cases) {
        // Names the failing row. The extension is narrowed character by character, which is enough
        // because the table holds only ASCII.
        const std::string which = std::to_string(c.type) + " " + std::string(c.extension, c.extension + wcslen(c.extension));
        EXPECT_EQ(c.text, getProtocolInfo(c.type, c.extension).toString()) << which;
        // The text made once for the page writers is the same.
        EXPECT_EQ(c.text, getProtocolInfoText(c.type, c.extension)) << which;
    }
}

// A file sent as it is: its own type (the one its stream is answered with),
// byte ranges, no conversion, and a DLNA profile only where the extension
// and the rate fix it.
TEST(ProtocolInfo, FilesSentAsTheyAre)
{
    const std::string av = "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000";
    // The text is a std::string here, not a const char* as in the table above, because each known
    // row is its MIME type and optional profile joined to the shared tail at run time.
    const struct {
        DlnaMediaType type;
        const wchar_t* extension;
        int kbps;
        std::string text;
    } cases[] = {
        {DlnaAudio, L".mp3", 128, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;" + av},
        {DlnaAudio, L".mp3", 0, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;" + av},
        {DlnaAudio, L".m4a", 128, "http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO_320;" + av},
        {DlnaAudio, L".m4a", 320, "http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO_320;" + av},
        // Above 320 kbit/s, or at an unknown rate, no profile is sure.
        {DlnaAudio, L".m4a", 321, "http-get:*:audio/mp4:" + av},
        {DlnaAudio, L".m4a", 0, "http-get:*:audio/mp4:" + av},
        {DlnaAudio, L".flac", 900, "http-get:*:audio/flac:" + av},
        {DlnaVideo, L".mp4", 800, "http-get:*:video/mp4:" + av},
        {DlnaVideo, L".mkv", 800, "http-get:*:video/x-matroska:" + av},
        {DlnaVideo, L".ts", 800, "http-get:*:video/mpeg:" + av},
        {DlnaVideo, L".avi", 800, "http-get:*:video/avi:" + av},
        // Unknown, upper case (the stream URL's extension is lower case) or
        // the other kind's: nothing is claimed.
        {DlnaVideo, L".xyz", 800, "http-get:*:application/octet-stream:*"},
        {DlnaVideo, L".MP4", 800, "http-get:*:application/octet-stream:*"},
        {DlnaAudio, L".mkv", 800, "http-get:*:application/octet-stream:*"},
        {DlnaImage, L".jpg", 0, "http-get:*:application/octet-stream:*"},
        {DlnaAudio, L"", 0, "http-get:*:application/octet-stream:*"},
    };
    // No path is passed, so the video rows expect no DLNA.ORG_PN even for .mp4; the test on real
    // files adds the path as a fourth argument and gets one. For audio the rate can decide: .m4a
    // keeps AAC_ISO_320 at 320 and loses it at 321.
    for (const auto& c : cases)
        EXPECT_EQ(c.text, getFileProtocolInfo(c.type, c.extension, c.kbps).toString())
            << c.type << " " << std::string(c.extension, c.extension + wcslen(c.extension)) << " " << c.kbps;
}

// The JPEG profile of the size sent, at the edges of each (the profiles
// bound the width and the height on their own: a portrait 480x640 is no
// JPEG_SM).
TEST(ProtocolInfo, JpegProfileBySizeSent)
{
    // Each limit is probed on both sides: 640x480 is still JPEG_SM, while 641x480 and 640x481 are
    // JPEG_MED. Past 4096 in either direction, or with a zero or negative side, the profile is an
    // empty string.
    const struct {
        int width, height;
        const char* profile;
    } cases[] = {
        {1, 1, "JPEG_SM"},        {640, 480, "JPEG_SM"},     {320, 240, "JPEG_SM"},     {641, 480, "JPEG_MED"},
        {640, 481, "JPEG_MED"},   {480, 640, "JPEG_MED"},    {800, 600, "JPEG_MED"},    {1024, 768, "JPEG_MED"},
        {1025, 768, "JPEG_LRG"},  {1024, 769, "JPEG_LRG"},   {4096, 4096, "JPEG_LRG"},  {4097, 100, ""},
        {100, 4097, ""},          {0, 0, ""},                {-1, 10, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.profile, jpegProfileFor(c.width, c.height)) << c.width << "x" << c.height;
        // An empty profile must drop the whole parameter, its semicolon included. So 800x600
        // expects DLNA.ORG_PN=JPEG_MED; before DLNA.ORG_CI, while 4097x100 expects DLNA.ORG_CI
        // directly after the MIME type.
        const std::string pn = *c.profile ? std::string("DLNA.ORG_PN=") + c.profile + ";" : std::string();
        EXPECT_EQ("http-get:*:image/jpeg:" + pn + "DLNA.ORG_CI=1;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00d00000000000000000000000000000",
                  getJpegProtocolInfo(c.width, c.height).toString())
            << c.width << "x" << c.height;
    }
}

TEST(ProtocolInfo, ParametersOrderAndNeutralValues)
{
    // One object is filled step by step, so values set earlier stay in later texts: DLNA.ORG_PS=2
    // appears in the last one too. With only a MIME type set, all parameters are neutral and the
    // fourth field is *. The order of the output is fixed by toString(), not by the order of
    // assignment, since the profile name is set after the speed yet printed before it.
    ProtocolInfo info;
    info.mimeType = "video/x";
    EXPECT_EQ("http-get:*:video/x:*", info.toString());
    info.playSpeed = 2;
    EXPECT_EQ("http-get:*:video/x:DLNA.ORG_PS=2", info.toString());
    info.profileName = "P";
    info.conversion = 1;
    // Operations are printed in hexadecimal, so 0x10 must read 10 and not 16. The flags below
    // likewise become eight lower-case hex digits, followed by 24 zeros to fill the 32-digit
    // field.
    info.operations = 0x10;
    info.flags = 0xabcdef01;
    EXPECT_EQ("http-get:*:video/x:DLNA.ORG_PN=P;DLNA.ORG_PS=2;DLNA.ORG_CI=1;DLNA.ORG_OP=10;"
              "DLNA.ORG_FLAGS=abcdef01000000000000000000000000",
              info.toString());
}

} // namespace

namespace {

// Builds the facts of a stereo AAC-LC, H.264 Main profile file that the table below varies. The
// level is ten times the H.264 level number, so the default 30 means level 3.0.
MediaFileFacts avc(const char* container, int width, int height, double rate, int level = 30)
{
    MediaFileFacts f;
    f.container = container;
    // Wrapped in std::string so that the text is compared, not the pointers. Plain transport
    // stream packets are 188 bytes; other containers get 0.
    f.transportPacketSize = std::string(container) == "mpegts" ? 188 : 0;
    f.videoCodec = "h264";
    f.videoProfile = 77; // Main
    f.videoLevel = level;
    f.width = width;
    f.height = height;
    f.frameRate = rate;
    f.audioCodec = "aac";
    f.audioProfile = 1; // LC
    f.channels = 2;
    f.sampleRate = 48000;
    f.bitrate = 2000000;
    return f;
}

} // namespace

TEST(ProtocolInfo, VideoProfileOnlyWhereTheFileFitsOne)
{
    const char* mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
    // Takes the facts by value and returns the changed copy, so a row or the pal object below can
    // be varied without affecting the others.
    const auto with = [](MediaFileFacts f, const std::function<void(MediaFileFacts&)>& change) {
        change(f);
        return f;
    };
    // Many rejected rows alter one fact of an accepted one, which shows what the choice depends
    // on. 720x576 at 25 pictures a second passes at level 30 and fails at 31, and six channels
    // pass in SD but not at 720p. 720p at 50 pictures a second is accepted, but under the 1080i
    // name instead of the 720p one. In the constrained baseline row, 0x200 is the bit FFmpeg adds
    // to profile 66 for the constrained form.
    const struct {
        const char* what;
        MediaFileFacts facts;
        const char* profile;
    } cases[] = {
        {"SD MP4", avc(mp4, 720, 576, 25), "AVC_MP4_MP_SD_AAC_MULT5"},
        {"NTSC MP4, mono 22 kHz", with(avc(mp4, 720, 480, 29.97), [](auto& f) { f.channels = 1; f.sampleRate = 22050; }),
         "AVC_MP4_MP_SD_AAC_MULT5"},
        {"SD MP4, 5.1", with(avc(mp4, 640, 360, 25), [](auto& f) { f.channels = 6; }), "AVC_MP4_MP_SD_AAC_MULT5"},
        {"SD MP4, MP3 sound", with(avc(mp4, 352, 288, 25), [](auto& f) { f.audioCodec = "mp3"; }),
         "AVC_MP4_MP_SD_MPEG1_L3"},
        {"720p30 MP4", avc(mp4, 1280, 720, 30, 31), "AVC_MP4_MP_HD_720p_AAC"},
        {"720p50 MP4", avc(mp4, 1280, 720, 50, 32), "AVC_MP4_MP_HD_1080i_AAC"},
        {"1080p25 MP4", avc(mp4, 1920, 1080, 25, 40), "AVC_MP4_MP_HD_1080i_AAC"},
        {"SD TS", avc("mpegts", 720, 576, 25), "AVC_TS_MP_SD_AAC_MULT5_ISO"},
        {"1080p25 TS", avc("mpegts", 1920, 1080, 25, 40), "AVC_TS_MP_HD_AAC_MULT5_ISO"},
        // What fits no profile, or is not known well enough to tell.
        {"High profile", with(avc(mp4, 640, 360, 25), [](auto& f) { f.videoProfile = 100; }), ""},
        {"constrained baseline", with(avc(mp4, 720, 576, 25), [](auto& f) { f.videoProfile = 66 | 0x200; }), ""},
        {"unknown level", avc(mp4, 720, 576, 25, -1), ""},
        {"SD at level 3.1", avc(mp4, 720, 576, 25, 31), ""},
        {"SD at 50 pictures a second", avc(mp4, 720, 576, 50), ""},
        {"800x600", avc(mp4, 800, 600, 25), ""},
        {"1440x1080", avc(mp4, 1440, 1080, 25, 40), ""},
        {"1080p50", avc(mp4, 1920, 1080, 50, 42), ""},
        {"720p with 5.1", with(avc(mp4, 1280, 720, 25, 31), [](auto& f) { f.channels = 6; }), ""},
        {"no sound", with(avc(mp4, 720, 576, 25), [](auto& f) { f.audioCodec.clear(); f.audioProfile = -1; }), ""},
        {"HE-AAC", with(avc(mp4, 720, 576, 25), [](auto& f) { f.audioProfile = 4; }), ""},
        {"unknown rate", with(avc(mp4, 720, 576, 25), [](auto& f) { f.bitrate = 0; }), ""},
        {"time-stamped TS", with(avc("mpegts", 720, 576, 25), [](auto& f) { f.transportPacketSize = 192; }), ""},
        {"Matroska", avc("matroska,webm", 720, 576, 25), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.profile, dlnaVideoProfileOf(c.facts)) << c.what;

    // The MPEG-2 program stream case, filled by hand because avc() sets H.264 and AAC values.
    MediaFileFacts pal;
    pal.container = "mpeg";
    pal.videoCodec = "mpeg2video";
    pal.videoProfile = 4; // Main
    pal.videoLevel = 8;   // Main
    pal.width = 720;
    pal.height = 576;
    pal.frameRate = 25;
    pal.audioCodec = "mp2";
    pal.channels = 2;
    pal.sampleRate = 48000;
    pal.bitrate = 6000000;
    EXPECT_EQ("MPEG_PS_PAL", dlnaVideoProfileOf(pal));
    // Height and picture rate have to agree: 480 lines at 29.97 is NTSC, while 480 lines left at
    // 25 matches neither name. MPEG-2 level numbers run downwards, so 4 is a higher level than
    // Main's 8.
    EXPECT_EQ("MPEG_PS_NTSC", dlnaVideoProfileOf(with(pal, [](auto& f) { f.height = 480; f.frameRate = 29.97; })));
    EXPECT_EQ("", dlnaVideoProfileOf(with(pal, [](auto& f) { f.height = 480; })));
    EXPECT_EQ("", dlnaVideoProfileOf(with(pal, [](auto& f) { f.videoLevel = 4; }))) << "high level";
}

TEST(ProtocolInfo, AVideoFileNamesTheProfileItsStreamsFit)
{
    // Real files, made as players' sources are: Main profile H.264 with
    // AAC at 720x576, the same in High profile, and the Main one as MPEG-TS.
    const std::string folder = ::testing::TempDir() + "/dlna_profiles";
    ASSERT_EQ(0, std::system(("mkdir -p '" + folder + "'").c_str()));
    // Each case's options and quoted output path are appended to this command, hence the trailing
    // space. testsrc delivers RGB, so yuv420p is forced: Main and High profile cannot hold 4:4:4
    // pictures. No level is given, so the encoder picks it; 720x576 is 1620 macroblocks, and 25
    // pictures make 40500 a second, exactly the ceiling of level 3. -y lets a repeated run
    // overwrite earlier files.
    const std::string source = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=1 "
                               "-f lavfi -i sine=duration=1:sample_rate=48000 -c:a aac -ac 2 -shortest "
                               "-pix_fmt yuv420p -c:v libx264 ";
    const struct {
        const char* name;
        const char* options;
        const char* protocolInfo;
    } cases[] = {
        {"main.mp4", "-profile:v main",
         "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5;DLNA.ORG_OP=01;"
         "DLNA.ORG_FLAGS=01700000000000000000000000000000"},
        {"high.mp4", "-profile:v high", "http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
        {"main.ts", "-profile:v main -f mpegts",
         "http-get:*:video/mpeg:DLNA.ORG_PN=AVC_TS_MP_SD_AAC_MULT5_ISO;DLNA.ORG_OP=01;"
         "DLNA.ORG_FLAGS=01700000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        const std::string path = folder + "/" + c.name;
        // Fatal on failure, because without the file the expectation below would compare an entry
        // that has no profile.
        ASSERT_EQ(0, std::system((source + c.options + " '" + path + "'").c_str())) << "ffmpeg made no " << c.name;
        const std::string name = c.name;
        const std::wstring extension = name.substr(name.rfind('.')) == ".ts" ? L".ts" : L".mp4";
        // The rate is 0, yet main.mp4 must still name a profile, since what is needed is read from
        // the file at the path. high.mp4 differs only in its H.264 profile and loses just the
        // DLNA.ORG_PN part.
        EXPECT_EQ(c.protocolInfo, getFileProtocolInfo(DlnaVideo, extension, 0, path).toString()) << c.name;
    }
    // The extension decides the MIME type; a profile of another one is none.
    EXPECT_EQ("http-get:*:video/mpeg:DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000",
              getFileProtocolInfo(DlnaVideo, L".mpg", 0, folder + "/main.mp4").toString());
    // A path where no file was made costs only the profile; the MIME type, operations and flags
    // still follow from the extension.
    EXPECT_EQ("http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000",
              getFileProtocolInfo(DlnaVideo, L".mp4", 0, folder + "/none.mp4").toString());
}
