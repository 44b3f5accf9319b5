#include "kiv/dms/ProtocolInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(ProtocolInfo, TextOfEveryKindOfEntry)
{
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
    for (const auto& c : cases)
        EXPECT_EQ(c.text, getFileProtocolInfo(c.type, c.extension, c.kbps).toString())
            << c.type << " " << std::string(c.extension, c.extension + wcslen(c.extension)) << " " << c.kbps;
}

// The JPEG profile of the size sent, at the edges of each (the profiles
// bound the width and the height on their own: a portrait 480x640 is no
// JPEG_SM).
TEST(ProtocolInfo, JpegProfileBySizeSent)
{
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
        const std::string pn = *c.profile ? std::string("DLNA.ORG_PN=") + c.profile + ";" : std::string();
        EXPECT_EQ("http-get:*:image/jpeg:" + pn + "DLNA.ORG_CI=1;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00d00000000000000000000000000000",
                  getJpegProtocolInfo(c.width, c.height).toString())
            << c.width << "x" << c.height;
    }
}

TEST(ProtocolInfo, ParametersOrderAndNeutralValues)
{
    ProtocolInfo info;
    info.mimeType = "video/x";
    EXPECT_EQ("http-get:*:video/x:*", info.toString());
    info.playSpeed = 2;
    EXPECT_EQ("http-get:*:video/x:DLNA.ORG_PS=2", info.toString());
    info.profileName = "P";
    info.conversion = 1;
    info.operations = 0x10;
    info.flags = 0xabcdef01;
    EXPECT_EQ("http-get:*:video/x:DLNA.ORG_PN=P;DLNA.ORG_PS=2;DLNA.ORG_CI=1;DLNA.ORG_OP=10;"
              "DLNA.ORG_FLAGS=abcdef01000000000000000000000000",
              info.toString());
}

} // namespace
