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
