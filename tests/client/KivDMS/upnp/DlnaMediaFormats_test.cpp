/*
 * Checks the table that gives a media kind and file extension their MIME type, DLNA profile and
 * protocolInfo text. The first test looks up known and unknown pairs and then counts the entries,
 * as a look-up must leave the table unchanged. The second pins the metadata field names.
 */
#include "kiv/dms/DlnaMediaFormats.h"

#include <gtest/gtest.h>

namespace {

TEST(DlnaMediaFormats, LookUpByKindAndExactExtension)
{
    const struct {
        // An int, so that 9, which is no key of the table, can be passed too.
        int kind;
        // The same extension depends on the kind: ".mpeg" is MP3 for 0, MPEG_PS_NTSC for 1 and
        // unknown for 2. Case counts, so ".JPG" is unknown.
        const wchar_t* extension;
        const char* mime;
        const char* profile;
        // Without a profile the last field is a bare "*".
        const char* protocolInfo;
    } cases[] = {
        {0, L".mpeg", "audio/mpeg", "MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_CI=1;DLNA.ORG_OP=01"},
        {1, L".mpeg", "video/mpeg", "MPEG_PS_NTSC", "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_NTSC;DLNA.ORG_CI=1"},
        {1, L".wmv", "video/x-ms-wmv", "WMVMED_BASE",
         "http-get:*:video/x-ms-wmv:DLNA.ORG_PN=WMVMED_BASE;DLNA.ORG_CI=1;"
         "DLNA.ORG_FLAGS=01500000000000000000000000000000"},
        {2, L".png", "image/png", "PNG_LRG", "http-get:*:image/png:DLNA.ORG_PN=PNG_LRG;DLNA.ORG_CI=1;DLNA.ORG_OP=01"},
        {2, L".JPG", "application/octet-stream", "", "http-get:*:application/octet-stream:*"},
        {2, L".mpeg", "application/octet-stream", "", "http-get:*:application/octet-stream:*"},
        {9, L".mp3", "application/octet-stream", "", "http-get:*:application/octet-stream:*"},
    };
    for (const auto& c : cases) {
        const DlnaMediaFormat& format = lookupDlnaMediaFormat(static_cast<UpnpMediaKind>(c.kind), c.extension);
        EXPECT_EQ(c.mime, format.mimeType) << c.kind;
        EXPECT_EQ(c.profile, format.profileName) << c.kind;
        EXPECT_EQ(c.protocolInfo, format.toString()) << c.kind;
    }
    // A look-up of an unknown kind or extension adds nothing to the table.
    EXPECT_EQ(3u, dlnaMediaFormats().size());
    // Must stay after the loop, whose failed look-ups could have added entries.
    EXPECT_EQ(12u, dlnaMediaFormats().at(DlnaAudio).size());
    EXPECT_EQ(9u, dlnaMediaFormats().at(DlnaVideo).size());
    EXPECT_EQ(9u, dlnaMediaFormats().at(DlnaImage).size());
}

TEST(DlnaMediaFormats, FieldNames)
{
    using namespace webApiMediaFields;
    const std::wstring joined = FieldKivMediumId + L"," + FieldMediaType + L"," + FieldThumbnailId + L"," + FieldTitle +
                                L"," + FieldArtist + L"," + FieldComposer + L"," + FieldAlbum + L"," +
                                FieldTrackNumber + L"," + FieldGenre + L"," + FieldBitrate + L"," + FieldDuration +
                                L"," + FieldRating + L"," + FieldCreationDate + L"," + FieldThumbnailUrl;
    // One comparison catches a changed name as well as two swapped ones.
    EXPECT_EQ(L"kivMediumId,mediaType,thumbnailId,title,artist,composer,album,trackNumber,genre,bitrate,duration,"
              L"rating,creationDate,thumbnailUrl",
              joined);
}

} // namespace
