// The stream proxy's medium record: kinds from the media type, extensions,
// default formats, the MIME table and the identifier digest.

#include "kiv/streamerproxy/MediaTypes.h"
#include "kiv/streamerproxy/ProxyMediumInfo.h"

#include <gtest/gtest.h>

using kiv::streamerproxy::md5Hex;
using kiv::streamerproxy::mimeTypeForExtension;
using kiv::streamerproxy::ProxyMediumInfo;

namespace {

// Builds a medium with a non-empty id, so that any remoteness a test sees comes from the path.
// Everything but path and media type is empty or zero, which leaves container and codecs open for
// fillDefaultFormat.
ProxyMediumInfo withPath(const std::wstring& path, const std::wstring& mediaType = L"video")
{
    ProxyMediumInfo medium(L"42");
    medium.setProperties(path, mediaType, L"", 0, 0, 0, L"", L"", L"", false, 0, L"");
    return medium;
}

} // namespace

TEST(ProxyMediumInfo, ANewRecordIsRemoteOnlyWithoutAnId)
{
    // Without an id or properties the record reports itself remote and in need of transcoding,
    // with no audio flag and width 0.
    ProxyMediumInfo anonymous(L"");
    EXPECT_TRUE(anonymous.isRemote());
    EXPECT_TRUE(anonymous.needsTranscoding());
    EXPECT_FALSE(anonymous.isAudio());
    EXPECT_EQ(anonymous.width(), 0);
    // The library's kind then decides.
    anonymous.setProperties(L"/m/a.avi", L"video", L"", 0, 0, 0, L"", L"", L"", false, 0, L"");
    // The id is still empty here: once setProperties has supplied a local path and a library kind,
    // the missing id no longer makes the medium remote.
    EXPECT_FALSE(anonymous.isRemote());

    const ProxyMediumInfo known(L"17");
    EXPECT_FALSE(known.isRemote());
    // This record has the id 42, yet its http path makes it remote, so an id alone does not settle
    // the question.
    EXPECT_TRUE(withPath(L"http://host/a.mp3").isRemote());
}

TEST(ProxyMediumInfo, KindFlagsFollowTheMediaType)
{
    // The kinds match whole dotted segments: "tv.web.live" is web, while "tv.webcam" is not,
    // although it begins with the same letters. "audio.web" sets two flags at once, "Audio" sets
    // none because case counts, and the download MIME type makes a plain video web.
    struct Case {
        const wchar_t* mediaType;
        const wchar_t* mimeType;
        bool web, tvChannel, audio;
    } cases[] = {
        {L"tv.webcam", L"", false, false, false},   {L"tv.webcam.usb", L"", false, false, false},
        {L"tv.web", L"", true, false, false},       {L"tv.web.live", L"", true, false, false},
        {L"audio.web", L"", true, false, true},     {L"tv.channel", L"", false, true, false},
        {L"tv.channel.hd", L"", false, true, false}, {L"audio.mp3", L"", false, false, true},
        {L"video", L"application/x-download", true, false, false}, {L"Audio", L"", false, false, false},
    };
    for (const Case& c : cases) {
        ProxyMediumInfo medium(L"1");
        // The MIME type goes in before setProperties, so it is already in place when the media
        // type arrives.
        medium.setMimeType(c.mimeType);
        medium.setProperties(L"/m/x", c.mediaType, L"", 0, 0, 0, L"", L"", L"", false, 0, L"");
        EXPECT_EQ(medium.isWeb(), c.web) << c.mediaType;
        EXPECT_EQ(medium.isTvChannel(), c.tvChannel) << c.mediaType;
        EXPECT_EQ(medium.isAudio(), c.audio) << c.mediaType;
    }
    EXPECT_TRUE(withPath(L"/m/x", L"audio.playlist").isPlaylist());
    EXPECT_FALSE(withPath(L"/m/x", L"audio").isPlaylist());
}

TEST(ProxyMediumInfo, ExtensionIsTheLastSegmentsLowerCasedSuffix)
{
    // The dot must lie in the last segment, with either slash as separator: "/my.dir/file" has no
    // extension, and neither has "/a/b." with nothing after its dot. Of "archive.tar.GZ" just "gz"
    // remains.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"/music/Song.MP3", L"mp3"},       {L"http://host/dir/track.MP3", L"mp3"},
        {L"C:\\my.dir\\file", L""},         {L"/my.dir/file", L""},
        {L"C:\\media\\clip.WmV", L"wmv"},   {L"noextension", L""},
        {L"/a/b.", L""},                    {L"/a/archive.tar.GZ", L"gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withPath(c.first).extension(), c.second) << c.first;
}

TEST(ProxyMediumInfo, DefaultFormatFillsOnlyWhatIsEmpty)
{
    // For the Windows Media names the extension is not the container: wma, wmv and asf all become
    // "asf". An audio-only extension leaves the video codec empty, and avi leaves both codecs
    // empty because the name does not tell them.
    struct Case {
        const wchar_t* path;
        const wchar_t *container, *audio, *video;
    } cases[] = {
        {L"/a.wma", L"asf", L"wma", L""}, {L"/a.WMV", L"asf", L"wma", L"wmv"}, {L"/a.asf", L"asf", L"wma", L"wmv"},
        {L"/a.flac", L"flac", L"flac", L""}, {L"/a.mp4", L"mp4", L"mp4", L""}, {L"/a.avi", L"avi", L"", L""},
        {L"/a.midi", L"midi", L"midi", L""},
    };
    for (const Case& c : cases) {
        ProxyMediumInfo medium = withPath(c.path);
        medium.fillDefaultFormat();
        EXPECT_EQ(medium.container(), c.container) << c.path;
        EXPECT_EQ(medium.audioCodec(), c.audio) << c.path;
        EXPECT_EQ(medium.videoCodec(), c.video) << c.path;
    }
    // Container and video codec are given and must survive, though ".wmv" would suggest "asf" and
    // "wmv". The empty audio codec is the one field filled, with "wma".
    ProxyMediumInfo known(L"1");
    known.setProperties(L"/a.wmv", L"video", L"", 0, 0, 0, L"vc1", L"", L"mkv", false, 0, L"");
    known.fillDefaultFormat();
    EXPECT_EQ(known.container(), L"mkv");
    EXPECT_EQ(known.videoCodec(), L"vc1");
    EXPECT_EQ(known.audioCodec(), L"wma");

    for (const wchar_t* yes : {L"/a.mid", L"/a.RMI", L"/a.kar", L"/a.smf", L"/a.gp5", L"/a.gpx", L"/a.midi"})
        EXPECT_TRUE(withPath(yes).hasMidiOrGpExtension()) << yes;
    // The dot in "/g.p/x" belongs to a directory, so it gives no extension to match.
    for (const wchar_t* no : {L"/a.mp3", L"/a", L"/g.p/x"})
        EXPECT_FALSE(withPath(no).hasMidiOrGpExtension()) << no;
}

TEST(MediaTypes, MimeTypesByExtensionAndAudioFlag)
{
    // The audio flag matters just for containers that can hold either kind, such as mp4 or webm.
    // "mp3" stays audio and "wmv" stays video whatever the flag. Case is ignored, and an empty
    // extension yields the bare "video/" or "audio/" prefix.
    struct Case {
        const wchar_t* extension;
        const wchar_t *video, *audio;
    } cases[] = {
        {L"mp3", L"audio/mpeg", L"audio/mpeg"},
        {L"3GP", L"video/3gpp", L"audio/3gpp"},
        {L"rmid", L"audio/midi", L"audio/midi"},
        {L"raw", L"audio/L16;rate=44100;channels=2", L"audio/L16;rate=44100;channels=2"},
        {L"wmv", L"video/x-ms-wmv", L"video/x-ms-wmv"},
        {L"mpeg", L"video/mpeg", L"video/mpeg"},
        {L"mp4", L"video/mp4", L"audio/mp4"},
        {L"m4v", L"video/mp4", L"video/mp4"},
        {L"rm", L"video/vnd.rn-realvideo", L"audio/x-pn-realaudio"},
        {L"MKV", L"video/x-matroska", L"audio/x-matroska"},
        {L"ts", L"video/mpeg", L"video/mpeg"},
        {L"m2ts", L"video/mpeg", L"video/mpeg"},
        {L"Webm", L"video/webm", L"audio/webm"},
        {L"", L"video/", L"audio/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mimeTypeForExtension(c.extension, false), c.video) << c.extension;
        EXPECT_EQ(mimeTypeForExtension(c.extension, true), c.audio) << c.extension;
    }
}

// The digest is 32 lower-case hex digits, and an empty text is digested like any other instead of
// giving an empty result.
TEST(MediaTypes, Md5HexOfKnownTexts)
{
    EXPECT_EQ(md5Hex(L""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex(L"abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Hex(L"The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    // Digested as UTF-8: "é" is the two bytes c3 a9.
    EXPECT_EQ(md5Hex(L"\u00e9"), "66ddcd97cfdeabb2f6fb8a999b4bc76f");
}
