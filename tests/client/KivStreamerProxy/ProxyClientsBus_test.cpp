// The stream proxy's clients of the media library, image, RTSP server,
// statistics, streaming and tray services, against stand-ins on a real bus.

#include "kiv/streamerproxy/CKivImageProcessingInterface.h"
#include "kiv/streamerproxy/CKivMediaInterface.h"
#include "kiv/streamerproxy/CKivRTSPServerInterface.h"
#include "kiv/streamerproxy/CKivStatsInterface.h"
#include "kiv/streamerproxy/CKivStreamerInterface.h"
#include "kiv/streamerproxy/CKivTrayInterface.h"

#include "kiv/vek/VUtil.h"

#include "LogCapture.h"
#include "ProxyBusFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kiv::streamerproxy;

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

std::wstring textAt(const VARIANT& list, LONG index) { return VUtil::GetElementWString(list, index); }

// The holder is emptied first, so one HeldVariant can take several elements in turn without
// leaking the previous value, as `row` does in the search test.
void element(const VARIANT& list, LONG index, HeldVariant& out)
{
    VariantClear(&out.v);
    VUtil::GetElement_VARIANT(list, index, out.v);
}

/// A "SearchMedia" answer: [count, -, -, column names, rows of texts].
void searchAnswer(VARIANT& out, int count, const std::vector<std::wstring>& columns,
                  const std::vector<std::vector<std::wstring>>& rows)
{
    VUtil::CreateArray(out, VT_VARIANT, 5);
    // The count is given apart from the rows, so a test can state one that differs from them: the
    // merge test reports 3 with four rows, one of them empty.
    VUtil::PutElement_long(out, 0, count);
    HeldVariant names, all;
    StubServices::texts(names.v, columns);
    VUtil::PutElement_VARIANT(out, 3, names.v);
    VUtil::CreateArray(all.v, VT_VARIANT, static_cast<LONG>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        HeldVariant row;
        StubServices::texts(row.v, rows[i]);
        VUtil::PutElement_VARIANT(all.v, static_cast<LONG>(i), row.v);
    }
    VUtil::PutElement_VARIANT(out, 4, all.v);
}

/// An array whose elements are arrays of name/value pairs.
void entriesOf(VARIANT& out, const std::vector<Pairs>& entries)
{
    // Each entry names its own fields, so entries in one answer may differ in names and length,
    // unlike the rows of a search answer, which share one list of columns.
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        HeldVariant pairs;
        StubServices::pairs(pairs.v, entries[i]);
        VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), pairs.v);
    }
}

/// A "PlaylistGetContent" answer: [name, entries, entry count].
void playlistAnswer(VARIANT& out, const std::vector<Pairs>& entries)
{
    VUtil::CreateArray(out, VT_VARIANT, 3);
    VUtil::PutElement_wstring(out, 0, L"playlist");
    HeldVariant list;
    entriesOf(list.v, entries);
    VUtil::PutElement_VARIANT(out, 1, list.v);
    VUtil::PutElement_long(out, 2, static_cast<LONG>(entries.size()));
}

// The fixed values are part of the expectations elsewhere: 800 is the bitrate in kbit/s, 640 and
// 480 are the width and height that the URL info and transcoding tests compare with. Changing one
// here shifts the results of those tests.
ProxyMediumInfo mediumOfKind(const std::wstring& id, const std::wstring& mediaType, const std::wstring& path = L"/m/a.avi")
{
    ProxyMediumInfo medium(id);
    medium.setProperties(path, mediaType, L"mpeg4", 800, 640, 480, L"mpeg4", L"mp3", L"avi", false, 60, L"");
    return medium;
}

// Gives the tests that need the bus a suite name of their own. ProxyMediaClient below is a plain
// TEST, because the two functions it calls work without a connection.
class ProxyClientsNetns : public ProxyBusFixture {};

} // namespace

TEST(ProxyMediaClient, UrlInfoOfWebAndLibraryMedia)
{
    // The id decides where the numbers come from. F12 and the empty id report 16, 80 and 60 in
    // place of the medium's own values, while the id 12 reports the real 800, 640 and 480. The
    // empty id also has no media type and is given tv.web.
    struct Case {
        const wchar_t *id, *mediaType;
        Pairs expected;
    } cases[] = {
        {L"F12", L"video", {{L"Format", L"mpeg4"}, {L"bitrate", L"16"}, {L"x", L"80"}, {L"y", L"60"}, {L"mediaType", L"video"}}},
        {L"", L"", {{L"Format", L"mpeg4"}, {L"bitrate", L"16"}, {L"x", L"80"}, {L"y", L"60"}, {L"mediaType", L"tv.web"}}},
        {L"12", L"video", {{L"Format", L"mpeg4"}, {L"bitrate", L"800"}, {L"x", L"640"}, {L"y", L"480"}, {L"mediaType", L"video"}}},
    };
    for (const Case& c : cases) {
        HeldVariant out;
        ASSERT_EQ(CKivMediaInterface::GetURLInfo(mediumOfKind(c.id, c.mediaType), &out.v), 0);
        // Fatal on purpose: the loop below reads five pairs by index. The order of the pairs is
        // checked too, since each one is compared with the expectation at the same position.
        ASSERT_EQ(VUtil::GetArrayLength(out.v), 5);
        for (LONG i = 0; i < 5; ++i) {
            std::wstring name, value;
            VUtil::GetPair(out.v, i, name, value);
            EXPECT_EQ(name, c.expected[static_cast<std::size_t>(i)].first) << c.id;
            EXPECT_EQ(value, c.expected[static_cast<std::size_t>(i)].second) << c.id << " " << i;
        }
    }
    // A remote id cannot add terms to the library's search.
    EXPECT_EQ(CKivMediaInterface::quotedSearchValue(L"1\" OR title=\"x\\"), L"\"1\\\" OR title=\\\"x\\\\\"");
}

TEST_F(ProxyClientsNetns, IsAudioAndThumbnailIdsReadTheLibrarysAnswers)
{
    // The first pair shows that the field name is matched without regard to case and that
    // audio.web counts as audio. The second holds the name twice in different spellings, an empty
    // value before tv.web, and is not audio. The third has no media type at all, which is also
    // answered with false.
    const std::pair<Pairs, bool> kinds[] = {
        {{{L"title", L"a"}, {L"mediatype", L"audio.web"}}, true},
        {{{L"MediaType", L""}, {L"mediaType", L"tv.web"}}, false},
        {{{L"title", L"a"}}, false},
    };
    for (const auto& kind : kinds) {
        const Pairs pairs = kind.first;
        media.reply(L"GetMediumInfoFromId", 0, [pairs](VARIANT& out) { StubServices::pairs(out, pairs); });
        EXPECT_EQ(CKivMediaInterface::IsAudio(L"ann", L"7"), kind.second);
    }
    HeldVariant sent;
    media.input(L"GetMediumInfoFromId", sent.v);
    EXPECT_EQ(textAt(sent.v, 0), L"ann");
    EXPECT_EQ(textAt(sent.v, 1), L"7");
    // A refusal by the library cannot be told from a medium that is not audio: both give false.
    media.reply(L"GetMediumInfoFromId", 404);
    EXPECT_FALSE(CKivMediaInterface::IsAudio(L"ann", L"7"));

    media.reply(L"SearchMedia", 0, [](VARIANT& out) { searchAnswer(out, 1, {L"kivMediumId", L"thumbnailId"}, {{L"7", L"T99"}}); });
    std::wstring thumbnail;
    // The quotes inside the id must not end the quoted value. The request below shows the whole id
    // as one value of the filter, each inner quote preceded by a backslash, so the OR remains
    // plain text.
    ASSERT_EQ(CKivMediaInterface::GetThumbnailId(L"ann", L"7\" OR kivMediumId=\"8", thumbnail), 0);
    EXPECT_EQ(thumbnail, L"T99");
    media.input(L"SearchMedia", sent.v);
    ASSERT_EQ(VUtil::GetArrayLength(sent.v), 7);
    EXPECT_EQ(textAt(sent.v, 1), L"kivMediumId=\"7\\\" OR kivMediumId=\\\"8\"");
    EXPECT_EQ(textAt(sent.v, 2), L"thumbnailId");
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 5), 0);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 6), 1);

    // An empty id, no row, a wrong shape: 404; the library's own code is handed back.
    media.reply(L"SearchMedia", 0, [](VARIANT& out) { searchAnswer(out, 1, {L"kivMediumId", L"thumbnailId"}, {{L"7", L""}}); });
    EXPECT_EQ(CKivMediaInterface::GetThumbnailId(L"ann", L"7", thumbnail), 404);
    media.reply(L"SearchMedia", 0, [](VARIANT& out) { searchAnswer(out, 0, {L"thumbnailId"}, {}); });
    EXPECT_EQ(CKivMediaInterface::GetThumbnailId(L"ann", L"7", thumbnail), 404);
    // A number where an array is expected: the client has to check the shape of the answer before
    // it indexes into it.
    media.reply(L"SearchMedia", 0, [](VARIANT& out) { out.vt = VT_I4; out.lVal = 3; });
    EXPECT_EQ(CKivMediaInterface::GetThumbnailId(L"ann", L"7", thumbnail), 404);
    media.reply(L"SearchMedia", 12);
    EXPECT_EQ(CKivMediaInterface::GetThumbnailId(L"ann", L"7", thumbnail), 12);
    // None of the four failed lookups wrote to the output, which still holds the id from the
    // successful call.
    EXPECT_EQ(thumbnail, L"T99");
}

// UpdateNowPlaying takes the list id and kind as in-out parameters: empty ones are filled in from
// the media type of the first medium, and given ones are kept. The library's answer supplies the
// id of the created playlist.
TEST_F(ProxyClientsNetns, NowPlayingChoosesItsListFromTheFirstMedium)
{
    media.reply(L"PlaylistCreate", 0, [](VARIANT& out) { StubServices::texts(out, {L"PL5"}); });
    struct Case {
        const wchar_t* mediaType;
        const wchar_t *id, *kind;
    } cases[] = {{L"video", L"K!L!v", L"nowplaying.video"},
                 {L"audio.mp3", L"K!L!a", L"nowplaying.audio"},
                 {L"tv.channel", L"K!L!t", L"nowplaying.tv"},
                 {L"tv.web", L"K!L!t", L"nowplaying.tv"}};
    for (const Case& c : cases) {
        std::wstring id, kind, created;
        // The second medium is audio in each case, so a choice made from the last medium would
        // fail for the video and tv rows. Both tv.channel and tv.web lead to the same list, K!L!t.
        ASSERT_EQ(CKivMediaInterface::UpdateNowPlaying(L"ann", id, kind,
                                                       {mediumOfKind(L"3", c.mediaType), mediumOfKind(L"4", L"audio")},
                                                       created),
                  0);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(created, L"PL5");
        HeldVariant sent, ids;
        media.input(L"PlaylistCreate", sent.v);
        ASSERT_EQ(VUtil::GetArrayLength(sent.v), 5);
        EXPECT_EQ(textAt(sent.v, 1), L"Now Playing");
        element(sent.v, 2, ids);
        EXPECT_EQ(textAt(ids.v, 0), L"3");
        EXPECT_EQ(textAt(ids.v, 1), L"4");
        EXPECT_EQ(textAt(sent.v, 3), c.id);
        EXPECT_EQ(textAt(sent.v, 4), c.kind);
    }
    // With an id already given, just the empty kind is derived: the id keeps its ending x although
    // the first medium is audio, which would have chosen K!L!a.
    std::wstring id = L"K!L!x", kind, created;
    EXPECT_EQ(CKivMediaInterface::UpdateNowPlaying(L"ann", id, kind, {mediumOfKind(L"3", L"audio")}, created), 0);
    EXPECT_EQ(id, L"K!L!x");
    EXPECT_EQ(kind, L"nowplaying.audio");
    media.reply(L"PlaylistCreate", 9);
    // Id and kind are both set by now, so the empty list of media needs no first medium to choose
    // from. The library's code 9 is not handed on; the caller sees E_FAIL.
    EXPECT_EQ(CKivMediaInterface::UpdateNowPlaying(L"ann", id, kind, {}, created), E_FAIL);
}

TEST_F(ProxyClientsNetns, AccountPasswordsAreKeptButNeverLogged)
{
    // Created before the first request, so that the lines of the successful and of the failing
    // calls are all in the text examined at the end.
    LogCapture log;
    media.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
        VUtil::CreateArray(out, VT_VARIANT, 3);
        for (LONG i = 0; i < 3; ++i) {
            HeldVariant row;
            // The rows are ann, bob, ann. Each password ends in its row number, so the value found
            // tells which row was kept: secret-2 for ann and secret-1 for bob.
            const std::wstring login = i == 2 ? L"ann" : (i == 0 ? L"ann" : L"bob");
            StubServices::texts(row.v, {login, L"win", L"secret-" + std::to_wstring(i)});
            VUtil::PutElement_VARIANT(out, i, row.v);
        }
    });
    AccountPasswords users;
    ASSERT_EQ(CKivMediaInterface::ListUsers(users), 0);
    std::wstring password;
    ASSERT_TRUE(users.find(L"ann", password));
    EXPECT_EQ(password, L"secret-2"); // a later entry replaces an earlier one
    ASSERT_TRUE(users.find(L"bob", password));
    EXPECT_EQ(password, L"secret-1");
    users.clear();
    EXPECT_FALSE(users.find(L"bob", password));

    // A wrongly shaped list: E_FAIL, and still no password in the log.
    media.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
        VUtil::CreateArray(out, VT_VARIANT, 1);
        HeldVariant row;
        // The row has the right length but a number in place of the login, and its second element
        // is left unset. The password is still present, so the error path has something it could
        // wrongly write to the log.
        VUtil::CreateArray(row.v, VT_VARIANT, 3);
        VUtil::PutElement_long(row.v, 0, 5);
        VUtil::PutElement_wstring(row.v, 2, L"secret-9");
        VUtil::PutElement_VARIANT(out, 0, row.v);
    });
    EXPECT_EQ(CKivMediaInterface::ListUsers(users), E_FAIL);
    media.reply(L"ListAccountInfo", 5);
    EXPECT_EQ(CKivMediaInterface::ListUsers(users), E_FAIL);
    // The first check shows that the capture works and that the failure was logged. Without it,
    // the absence of the word secret could simply mean that nothing had been captured.
    const std::string lines = log.text();
    EXPECT_NE(lines.find("[CKivMediaInterface::ListUsers] Kiv media may not be ready"), std::string::npos);
    EXPECT_EQ(lines.find("secret"), std::string::npos);
}

TEST_F(ProxyClientsNetns, MediumListRebuildsRecordsAndExpandsPlaylists)
{
    // Empty ids have nothing to look up. The client answers 404 by itself, and the call count
    // shows that the library was not asked.
    std::vector<ProxyMediumInfo> none{ProxyMediumInfo(L""), ProxyMediumInfo(L"")};
    HeldVariant answer;
    EXPECT_EQ(CKivMediaInterface::GetMediumInfoList(L"ann", none, &answer.v), 404);
    EXPECT_EQ(media.calls(L"GetMediumListInfoFromId"), 0);

    // Three entries for three paths through the client. The first has both path and Medium, and
    // path wins. The second has neither an id nor a path, so its id comes from the request and its
    // path from medium. The third is a playlist, whose contents need a second request.
    media.reply(L"GetMediumListInfoFromId", 0, [](VARIANT& out) {
        entriesOf(out, {{{L"kivMediumId", L"1"}, {L"mediaType", L"audio.mp3"}, {L"path", L"/m/a.mp3"},
                         {L"Medium", L"/old/a.mp3"}, {L"bitrate", L"128"}, {L"isDRMProtected", L"1"},
                         {L"mimeType", L"audio/mpeg"}},
                        {{L"mediaType", L"video"}, {L"medium", L"/m/b.avi"}, {L"width", L"320"}},
                        {{L"kivMediumId", L"PL1"}, {L"mediaType", L"audio.playlist"}}});
    });
    media.reply(L"PlaylistGetContent", 0, [](VARIANT& out) {
        playlistAnswer(out, {{{L"kivMediumId", L"11"}, {L"path", L"/m/c.mp3"}, {L"mediaType", L"audio"}},
                             {{L"kivMediumId", L"12"}, {L"path", L"/m/d.mp3"}, {L"mediaType", L"audio"}}});
    });
    std::vector<ProxyMediumInfo> records{ProxyMediumInfo(L"1"), ProxyMediumInfo(L"2"), ProxyMediumInfo(L"PL1")};
    ASSERT_EQ(CKivMediaInterface::GetMediumInfoList(L"ann", records, &answer.v), 0);
    // Three records were asked for and four come back: the playlist's record is replaced by its
    // two entries, so 3 - 1 + 2 = 4. The entries stand where the playlist stood, which shifts the
    // positions of whatever follows. Fatal, because the checks below index up to 3.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].path(), L"/m/a.mp3");
    EXPECT_TRUE(records[0].isAudio());
    EXPECT_TRUE(records[0].isDrmProtected());
    EXPECT_EQ(records[0].bitrate(), 128);
    EXPECT_EQ(records[0].mimeType(), L"audio/mpeg");
    EXPECT_EQ(records[1].mediumId(), L"2"); // the id asked for at its position
    EXPECT_EQ(records[1].path(), L"/m/b.avi");
    EXPECT_EQ(records[1].width(), 320);
    EXPECT_EQ(records[2].mediumId(), L"11");
    EXPECT_EQ(records[3].path(), L"/m/d.mp3");
    // The raw answer is not expanded: it still has one entry for each id asked for, so its indexes
    // no longer agree with those of the records.
    EXPECT_EQ(VUtil::GetArrayLength(answer.v), 3);
    HeldVariant sent, ids;
    media.input(L"GetMediumListInfoFromId", sent.v);
    element(sent.v, 1, ids);
    EXPECT_EQ(VUtil::GetArrayLength(ids.v), 3);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 2), 0);
    media.input(L"PlaylistGetContent", sent.v);
    ASSERT_EQ(VUtil::GetArrayLength(sent.v), 10);
    EXPECT_EQ(textAt(sent.v, 1), L"PL1");
    // No search belongs to this request, so the playlist is asked for both audio and video. When a
    // search leads to the playlist, the search's own filter is passed on, as the next test shows.
    EXPECT_EQ(textAt(sent.v, 8), L"mediaType=audio OR mediaType=video");

    // The library's code; a wrong shape; no bus to ask on.
    media.reply(L"GetMediumListInfoFromId", 7);
    // The earlier call expanded this vector in place, so each failing case starts again with one
    // id.
    records = {ProxyMediumInfo(L"1")};
    EXPECT_EQ(CKivMediaInterface::GetMediumInfoList(L"ann", records, &answer.v), 7);
    media.reply(L"GetMediumListInfoFromId", 0, [](VARIANT& out) { out.vt = VT_I4; out.lVal = 1; });
    EXPECT_EQ(CKivMediaInterface::GetMediumInfoList(L"ann", records, &answer.v), 25);
    // The client functions are static and ask through the connected proxy, so disconnecting it
    // takes away their bus. TearDown will call Disconnect a second time.
    proxy->Disconnect();
    records = {ProxyMediumInfo(L"1")};
    EXPECT_EQ(CKivMediaInterface::GetMediumInfoList(L"ann", records, &answer.v), 25);
}

// Follows one search through the client: its column list is completed, the library answers,
// playlist rows are replaced by their contents, and both the records and the answer array carry
// the merged result. The later parts go through the answers that end in a code.
TEST_F(ProxyClientsNetns, SearchCompletesItsColumnsAndMergesPlaylists)
{
    // The order matters: the rows are read by position under these names, and the playlist's
    // entries, which arrive as name/value pairs, have to be put into the same order.
    const std::vector<std::wstring> columns{L"kivMediumId", L"path", L"title", L"mediaType"};
    media.reply(L"SearchMedia", 0, [columns](VARIANT& out) {
        searchAnswer(out, 3, columns,
                     {{L"1", L"/m/a.avi", L"A", L"video"}, {L"PL", L"", L"P", L"video.playlist"}, {}, {L"2", L"/m/b.avi", L"B", L"video"}});
    });
    media.reply(L"PlaylistGetContent", 0, [](VARIANT& out) {
        playlistAnswer(out, {{{L"kivMediumId", L"21"}, {L"path", L"/m/x.avi"}, {L"title", L"X"}},
                             {{L"kivMediumId", L"22"}, {L"path", L"/m/y.avi"}, {L"title", L"Y"}}});
    });
    HeldVariant search, nothing, answer;
    // The four elements after the column list stay unset; the client has to accept that and
    // complete just the columns.
    VUtil::CreateArray(search.v, VT_VARIANT, 7);
    VUtil::PutElement_wstring(search.v, 0, L"ann");
    VUtil::PutElement_wstring(search.v, 1, L"mediaType=video");
    VUtil::PutElement_wstring(search.v, 2, L"path title");
    std::vector<ProxyMediumInfo> records;
    LogCapture log;
    // The same empty variant stands for the id list and for the playlist request, so of the three
    // sources the search alone runs.
    ASSERT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, search.v, nothing.v, &answer.v), 0);
    HeldVariant sent;
    media.input(L"SearchMedia", sent.v);
    // The caller separates its columns with a space, the client appends with commas. path is left
    // out of the appended names because the caller already has it; compare the request with title
    // alone further down, where path is added after streamFormat.
    EXPECT_EQ(textAt(sent.v, 2), L"path title,streamFormat,mediaType,vcodec,acodec,bitrate,container,isDRMProtected,"
                                 L"width,height,duration,pvrState");
    // Of four rows, the empty one gives no record and the playlist gives two, hence 1, 21, 22, 2.
    // The reported count of 3 does not limit what is read: the row with id 2 is the fourth.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].mediumId(), L"1");
    EXPECT_EQ(records[1].mediumId(), L"21");
    EXPECT_EQ(records[2].path(), L"/m/y.avi");
    EXPECT_EQ(records[3].mediumId(), L"2");
    // The index in the message starts at 0 and the second number is the number of rows, not the
    // count of 3 that the answer states.
    EXPECT_NE(log.text().find("KivMedia returned an empty element (index 2/4)"), std::string::npos);
    media.input(L"PlaylistGetContent", sent.v);
    EXPECT_EQ(textAt(sent.v, 8), L"mediaType=video");

    // The playlist's two entries took its row: five rows, values under their columns.
    HeldVariant rows, row;
    element(answer.v, 4, rows);
    // The four rows become 4 - 1 + 2 = 5, in the order 1, 21, 22, the empty row, 2. The empty row
    // keeps its place here although it has no record, so the medium with id 2 is row 4 but record
    // 3.
    ASSERT_EQ(VUtil::GetArrayLength(rows.v), 5);
    element(rows.v, 2, row);
    EXPECT_EQ(textAt(row.v, 0), L"22");
    EXPECT_EQ(textAt(row.v, 2), L"Y");
    element(rows.v, 4, row);
    EXPECT_EQ(textAt(row.v, 0), L"2");

    // A count of 0 becomes 404, and the library's own code is handed back as it is. An answer of
    // the wrong shape is E_FAIL here, whereas GetThumbnailId reports 404 for one.
    media.reply(L"SearchMedia", 0, [](VARIANT& out) { searchAnswer(out, 0, {L"kivMediumId"}, {}); });
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, search.v, nothing.v, &answer.v), 404);
    media.reply(L"SearchMedia", 31);
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, search.v, nothing.v, &answer.v), 31);
    media.reply(L"SearchMedia", 0, [](VARIANT& out) { StubServices::texts(out, {L"1"}); });
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, search.v, nothing.v, &answer.v), E_FAIL);

    // A caller's request of another shape reaches the library as it came,
    // only its fields completed, for the library to judge; fields that are
    // no text are refused here.
    HeldVariant odd;
    VUtil::CreateArray(odd.v, VT_VARIANT, 3);
    VUtil::PutElement_long(odd.v, 0, 5);
    VUtil::PutElement_wstring(odd.v, 1, L"mediaType=video");
    VUtil::PutElement_wstring(odd.v, 2, L"title");
    media.reply(L"SearchMedia", 0, [](VARIANT& out) { searchAnswer(out, 0, {L"kivMediumId"}, {}); });
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, odd.v, nothing.v, &answer.v), 404);
    media.input(L"SearchMedia", sent.v);
    ASSERT_EQ(VUtil::GetArrayLength(sent.v), 3);
    // The number where a login would be expected is passed on unchanged; the column text next to
    // it was still completed.
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 0), 5);
    EXPECT_EQ(textAt(sent.v, 2), L"title,streamFormat,path,mediaType,vcodec,acodec,bitrate,container,isDRMProtected,"
                                 L"width,height,duration,pvrState");
    VUtil::PutElement_long(odd.v, 2, 1);
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, odd.v, nothing.v, &answer.v), E_FAIL);
}

// A playlist request names its properties in an array inside element 2, not in one text as a
// search does. The client has to extend that array so that it can build full records from the
// entries.
TEST_F(ProxyClientsNetns, PlaylistRequestsAskForTheRecordsProperties)
{
    HeldVariant playlist, names, nothing, answer;
    VUtil::CreateArray(playlist.v, VT_VARIANT, 10);
    VUtil::PutElement_wstring(playlist.v, 0, L"ann");
    VUtil::PutElement_wstring(playlist.v, 1, L"PL3");
    StubServices::texts(names.v, {L"title", L"path"});
    VUtil::PutElement_VARIANT(playlist.v, 2, names.v);
    media.reply(L"PlaylistGetContent", 0, [](VARIANT& out) {
        playlistAnswer(out, {{{L"kivMediumId", L"5"}, {L"path", L"/m/e.mp3"}, {L"duration", L"61"}}});
    });
    std::vector<ProxyMediumInfo> records;
    ASSERT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, nothing.v, playlist.v, &answer.v), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].duration(), 61);
    HeldVariant sent, asked;
    media.input(L"PlaylistGetContent", sent.v);
    element(sent.v, 2, asked);
    // The caller's two names stay in front and ten are added, so 2 + 10 = 12. The first one added
    // is mediaType, whereas a search has streamFormat before it, and path is not asked for twice.
    ASSERT_EQ(VUtil::GetArrayLength(asked.v), 12);
    EXPECT_EQ(textAt(asked.v, 0), L"title");
    EXPECT_EQ(textAt(asked.v, 1), L"path");
    EXPECT_EQ(textAt(asked.v, 2), L"mediaType");
    EXPECT_EQ(textAt(asked.v, 11), L"pvrState");

    // An empty playlist is reported like a search that finds nothing, with 404, although the
    // library itself answered with success.
    media.reply(L"PlaylistGetContent", 0, [](VARIANT& out) { playlistAnswer(out, {}); });
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, nothing.v, playlist.v, &answer.v), 404);
    media.reply(L"PlaylistGetContent", 14);
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, nothing.v, playlist.v, &answer.v), 14);
    proxy->Disconnect();
    // Without a bus each kind of request has its own code: 28 for a playlist, 26 for a search, and
    // 25 for a list of ids in the test above. The code therefore tells the caller which step could
    // not be made.
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, nothing.v, playlist.v, &answer.v), 28);
    HeldVariant search;
    StubServices::texts(search.v, {L"ann", L"q", L"title"});
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", nothing.v, records, search.v, nothing.v, &answer.v), 26);
}

// GetThumbnail works in two steps: the media library turns the medium id into a thumbnail id, then
// the image service delivers the bytes for that id. GetImage takes the image id directly and needs
// the second step alone.
TEST_F(ProxyClientsNetns, ImagesAndThumbnailsComeAsBytesOrACode)
{
    image.reply(L"Resize Image And Get Bytes From Id", 0, [](VARIANT& out) {
        VUtil::CreateArray(out, VT_VARIANT, 2);
        VUtil::PutElement_wstring(out, 0, L"image/jpeg");
        HeldVariant bytes;
        PutBinaryIntoVariant(bytes.v, "\xff\xd8\xff\xe0", 4);
        VUtil::PutElement_VARIANT(out, 1, bytes.v);
    });
    media.reply(L"SearchMedia", 0, [](VARIANT& out) { searchAnswer(out, 1, {L"kivMediumId", L"thumbnailId"}, {{L"7", L"T7"}}); });
    unsigned char* data = nullptr;
    int length = 0;
    ASSERT_EQ(CKivImageProcessingInterface::GetThumbnail(L"ann", L"7", &data, &length), 0);
    ASSERT_EQ(length, 4);
    EXPECT_EQ(data[1], 0xd8);
    // The buffer belongs to the caller and is released with delete[]. The pointer keeps its old
    // value afterwards, so the checks for nullptr below also show that a failing call resets it;
    // otherwise a caller could free the same buffer twice.
    delete[] data;
    HeldVariant sent;
    image.input(L"Resize Image And Get Bytes From Id", sent.v);
    ASSERT_EQ(VUtil::GetArrayLength(sent.v), 11);
    // The image service is asked for T7, the id found by the search, and not for the medium's id
    // 7. GetThumbnail chooses the size of 256 by 256 itself.
    EXPECT_EQ(textAt(sent.v, 1), L"T7");
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 2), 256);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 3), 256);
    EXPECT_TRUE(VUtil::GetElement_bool(sent.v, 9));
    EXPECT_FALSE(VUtil::GetElement_bool(sent.v, 10));

    // No bytes, a refusal, no thumbnail: a non-zero code and no data.
    image.reply(L"Resize Image And Get Bytes From Id", 0, [](VARIANT& out) {
        VUtil::CreateArray(out, VT_VARIANT, 2);
        HeldVariant bytes;
        // The service reports success but sends a byte array of length 0. The client turns this
        // into -1, so a return of 0 can be relied on to come with data.
        PutBinaryIntoVariant(bytes.v, "", 0);
        VUtil::PutElement_VARIANT(out, 1, bytes.v);
    });
    EXPECT_EQ(CKivImageProcessingInterface::GetImage(L"ann", L"T7", 10, 10, &data, &length), -1);
    EXPECT_EQ(data, nullptr);
    image.reply(L"Resize Image And Get Bytes From Id", 404);
    EXPECT_NE(CKivImageProcessingInterface::GetImage(L"ann", L"T7", 10, 10, &data, &length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    // With no row there is no thumbnail id to ask an image for, and the 404 of the lookup becomes
    // the result.
    media.reply(L"SearchMedia", 0, [](VARIANT& out) { searchAnswer(out, 0, {L"thumbnailId"}, {}); });
    EXPECT_EQ(CKivImageProcessingInterface::GetThumbnail(L"ann", L"7", &data, &length), 404);
}

TEST_F(ProxyClientsNetns, RtspServerReadinessPortSdpAndDirectFiles)
{
    EXPECT_TRUE(CKivRTSPServerInterface::IsReady());
    // Readiness is read from the service's return code alone: 0 is ready, 1 is not, and no answer
    // array is needed.
    rtsp.reply(L"IsReady", 1);
    EXPECT_FALSE(CKivRTSPServerInterface::IsReady());

    rtsp.reply(L"GetSDPFileRTSPServer", 0, [](VARIANT& out) { StubServices::texts(out, {L"v=0\r\n"}); });
    HeldVariant sdp;
    // The arguments change places on the way: the client is given host, URL and number, while the
    // service receives the URL first, then the host, then a file name made from the number, 7.3gp.
    ASSERT_EQ(CKivRTSPServerInterface::GetSDPFileFromRTSPServer(L"127.0.0.1", L"rtsp://x/7", 7, &sdp.v), 0);
    EXPECT_EQ(textAt(sdp.v, 0), L"v=0\r\n");
    HeldVariant sent;
    rtsp.input(L"GetSDPFileRTSPServer", sent.v);
    EXPECT_EQ(textAt(sent.v, 0), L"rtsp://x/7");
    EXPECT_EQ(textAt(sent.v, 1), L"127.0.0.1");
    EXPECT_EQ(textAt(sent.v, 2), L"7.3gp");
    rtsp.reply(L"GetSDPFileRTSPServer", 3);
    // A new holder starts as VT_EMPTY, so the check after the call shows that a refusal leaves the
    // output alone.
    HeldVariant untouched;
    EXPECT_EQ(CKivRTSPServerInterface::GetSDPFileFromRTSPServer(L"h", L"u", 1, &untouched.v), E_FAIL);
    EXPECT_EQ(untouched.v.vt, VT_EMPTY);

    // A ListenPort of 0 is no usable port, and a configuration may lack the name altogether. In
    // both cases the port ends up as 554 and the call still returns 0.
    const std::pair<Pairs, uint16_t> ports[] = {
        {{{L"ListenPort", L"8554"}}, 8554}, {{{L"ListenPort", L"0"}}, 554}, {{{L"Other", L"1"}}, 554}};
    for (const auto& p : ports) {
        const Pairs pairs = p.first;
        rtsp.reply(L"GetConfiguration", 0, [pairs](VARIANT& out) {
            VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(pairs.size()));
            for (std::size_t i = 0; i < pairs.size(); ++i)
                VUtil::PutPair_long(out, static_cast<LONG>(i), pairs[i].first, std::stoi(pairs[i].second));
        });
        uint16_t port = 554;
        EXPECT_EQ(CKivRTSPServerInterface::GetPortFromRTSPServer(port), 0);
        EXPECT_EQ(port, p.second);
    }
    rtsp.reply(L"GetConfiguration", 2);
    uint16_t port = 554;
    // A refusal is different from a missing setting: the call fails, and the caller's port remains
    // as it was.
    EXPECT_EQ(CKivRTSPServerInterface::GetPortFromRTSPServer(port), E_FAIL);
    EXPECT_EQ(port, 554);

    // Neither medium has a direct file path yet, so there is nothing to register: the result is
    // success, and no request is made.
    std::vector<ProxyMediumInfo> files{mediumOfKind(L"1", L"audio", L"/m/song.MP4"), mediumOfKind(L"2", L"video")};
    EXPECT_EQ(CKivRTSPServerInterface::RegisterDirectFileStream(files), 0);
    EXPECT_EQ(rtsp.calls(L"RegisterDirectlFileStream"), 0);
    files[0].setDirectFilePath(L"direct/1");
    ASSERT_EQ(CKivRTSPServerInterface::RegisterDirectFileStream(files), 0);
    HeldVariant entry;
    rtsp.input(L"RegisterDirectlFileStream", sent.v);
    // Two media go in and one entry is sent, because the second still has no direct file path.
    ASSERT_EQ(VUtil::GetArrayLength(sent.v), 1);
    element(sent.v, 0, entry);
    EXPECT_EQ(textAt(entry.v, 0), L"direct/1");
    EXPECT_EQ(textAt(entry.v, 1), L"/m/song.MP4");
    // The upper-case extension of song.MP4 is recognised. The type does not follow the container,
    // which mediumOfKind sets to avi.
    EXPECT_EQ(textAt(entry.v, 2), L"audio/mp4");
    rtsp.reply(L"RegisterDirectlFileStream", 8);
    EXPECT_EQ(CKivRTSPServerInterface::RegisterDirectFileStream(files), E_FAIL);
}

TEST_F(ProxyClientsNetns, StreamStatisticsOfLongEnoughStreams)
{
    auto profile = std::make_shared<StreamProfileSettings>(StreamProfileSettings{
        {L"scale", L"Always"}, {L"resolution", L"640x480"}, {L"videoContainer", L"MP4"}, {L"model", L"Phone 2"}});
    const int64_t start = 1700000000; // 2023-11-14 22:13:20
    // Three calls that must not be counted: a stream of three seconds, one that sent no bytes, and
    // one without a profile. Each is refused with E_FAIL, while the fourth call differs from the
    // third just by its profile and is accepted.
    EXPECT_EQ(CKivStatsInterface::StreamInfo(L"ann", L"7", start, start + 3, 10000000, true, profile), E_FAIL);
    EXPECT_EQ(CKivStatsInterface::StreamInfo(L"ann", L"7", start, start + 60, 0, true, profile), E_FAIL);
    EXPECT_EQ(CKivStatsInterface::StreamInfo(L"ann", L"7", start, start + 60, 7500000, true, nullptr), E_FAIL);
    EXPECT_EQ(CKivStatsInterface::StreamInfo(L"ann", L"7", start, start + 60, 7500000, true, profile), 0);
    ASSERT_TRUE(stats.waitCalls(L"StreamInfo", 1, 5000));
    HeldVariant sent, date;
    stats.input(L"StreamInfo", sent.v);
    ASSERT_EQ(VUtil::GetArrayLength(sent.v), 9);
    EXPECT_EQ(textAt(sent.v, 0), L"ann");
    element(sent.v, 2, date);
    ASSERT_EQ(date.v.vt, VT_DATE);
    // A VT_DATE counts days from 30 December 1899, and 1 January 1970 is day 25569. The start time
    // is 19675 * 86400 + 80000 seconds, so the day is 19675 + 25569 and the fraction is 80000 /
    // 86400, which is 22:13:20 in UTC.
    EXPECT_DOUBLE_EQ(date.v.date, 19675 + 25569 + 80000.0 / 86400);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 3), 60);
    // The average rate in kbit/s: 7500000 bytes * 8 / 60 seconds / 1000 = 1000. The loop below
    // sends 100000 bytes in 10 seconds, which gives 80.
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 4), 1000);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 5), 2);
    EXPECT_EQ(textAt(sent.v, 6), L"Phone 2");
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 7), 1);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 8), 4);

    // The first number is the container code expected in element 8, the second the resolution code
    // in element 5. Container names are matched without regard to case, and mpeg2ts shares code 4
    // with the MP4 above. The resolution code is 0 for AUTO even when scaling is on, and also when
    // no scaling is asked for; 640x480 with scaling gave 2.
    const std::pair<StreamProfileSettings, std::pair<int, int>> profiles[] = {
        {{{L"videoContainer", L"3GP"}, {L"scale", L"always"}, {L"resolution", L"AUTO"}}, {2, 0}},
        {{{L"videoContainer", L"asf"}}, {0, 0}},
        {{{L"videoContainer", L"Rm"}}, {1, 0}},
        {{{L"videoContainer", L"flv"}, {L"scale", L"never"}}, {3, 0}},
        {{{L"videoContainer", L"mpeg2ts"}}, {4, 0}},
    };
    int sentCount = 1;
    for (const auto& p : profiles) {
        ASSERT_EQ(CKivStatsInterface::StreamInfo(L"ann", L"7", start, start + 10, 100000, false,
                                                 std::make_shared<StreamProfileSettings>(p.first)),
                  0);
        // The counter starts at 1 for the call made above and is raised before the wait. Waiting
        // for the new total makes sure that the input read next belongs to this pass and not to
        // the one before.
        ASSERT_TRUE(stats.waitCalls(L"StreamInfo", ++sentCount, 5000));
        stats.input(L"StreamInfo", sent.v);
        EXPECT_EQ(VUtil::GetElement_long(sent.v, 8), p.second.first);
        EXPECT_EQ(VUtil::GetElement_long(sent.v, 5), p.second.second);
        EXPECT_EQ(VUtil::GetElement_long(sent.v, 4), 80);
        EXPECT_EQ(VUtil::GetElement_long(sent.v, 7), 0);
    }
}

TEST_F(ProxyClientsNetns, StartAndStopStreamsOnTheStreamingService)
{
    CKivStreamerInterface& streams = CKivStreamerInterface::getInstance();
    // Builds the service's answer with or without bitrates. The inner function captures the flag
    // by value because it outlives the call that creates it. Elements 2 and 5 are left unset,
    // which the client has to accept.
    auto answerWith = [](bool rates) {
        return [rates](VARIANT& out) {
            VUtil::CreateArray(out, VT_VARIANT, 9);
            VUtil::PutElement_wstring(out, 0, L"127.0.0.1");
            VUtil::PutElement_long(out, 1, 31000);
            VUtil::PutElement_long(out, 3, 90000);
            VUtil::PutElement_long(out, 4, rates ? 1 : 0);
            VUtil::PutElement_bool(out, 6, true);
            VUtil::PutElement_wstring(out, 7, L"note");
            HeldVariant spec;
            VUtil::CreateArray(spec.v, VT_VARIANT, rates ? 3 : 1);
            VUtil::PutPair(spec.v, 0, L"format", L"flv");
            if (rates) {
                // The two rates are in bit/s and are added up: 128000 + 872000 = 1000000, reported
                // as 1000 kbit/s. Without them the speed is 0, not an error.
                VUtil::PutPair_long(spec.v, 1, L"abps", 128000);
                VUtil::PutPair_long(spec.v, 2, L"vbps", 872000);
            }
            VUtil::PutElement_VARIANT(out, 8, spec.v);
        };
    };
    HeldVariant device, rates, second;
    StubServices::pairs(device.v, {{L"videoCodec", L"h264"}});
    StreamStart start;
    start.login = L"ann";
    start.thirdKey = L"key";
    start.mediumId = L"42";
    // StreamStart holds pointers to the variants and not the values, so device, rates and second
    // must live as long as start is used.
    start.deviceInfo = &device.v;
    start.bitrates = &rates.v;
    start.secondParameters = &second.v;
    start.sharer = L"bob";
    start.startIndex = 2;
    start.startOffset = 1500;
    start.audioOnly = true;
    for (bool withRates : {true, false}) {
        streamer.reply(L"StartStreamFromId", 0, answerWith(withRates));
        StartedStream started;
        ASSERT_EQ(streams.StartStream(start, started), 0);
        EXPECT_EQ(started.host, L"127.0.0.1");
        EXPECT_EQ(started.port, 31000);
        EXPECT_EQ(started.durationMs, 90000);
        EXPECT_EQ(started.firstFlag, withRates);
        EXPECT_TRUE(started.secondFlag);
        EXPECT_EQ(started.text, L"note");
        EXPECT_EQ(started.speedKbps, withRates ? 1000 : 0);
        HeldVariant sent;
        streamer.input(L"StartStreamFromId", sent.v);
        ASSERT_EQ(VUtil::GetArrayLength(sent.v), 19);
        // The id in the request equals the one handed back to the caller, while the scripted
        // answer contains no such id: it is the client that chooses the number of the stream.
        EXPECT_EQ(VUtil::GetElement_long(sent.v, 1), started.streamId);
        EXPECT_EQ(textAt(sent.v, 3), L"42");
        EXPECT_EQ(VUtil::GetElement_long(sent.v, 5), 1500);
        EXPECT_EQ(textAt(sent.v, 7), L"bob");
        EXPECT_TRUE(VUtil::GetElement_bool(sent.v, 8));
        EXPECT_FALSE(VUtil::GetElement_bool(sent.v, 17));
        HeldVariant empty;
        element(sent.v, 12, empty);
        EXPECT_EQ(empty.v.vt, VT_EMPTY);
    }
    StartedStream refused;
    // Sets no bitrates and no second parameters, so the two optional pointers keep their defaults.
    StreamStart plain;
    plain.login = L"ann";
    plain.thirdKey = L"k";
    plain.mediumId = L"42";
    plain.deviceInfo = &device.v;
    plain.admission = true;
    streamer.reply(L"StartStreamFromId", 503);
    // The service's 503 is not passed on; a refusal and an answer that is too short both end in
    // -1.
    EXPECT_EQ(streams.StartStream(plain, refused), -1);
    streamer.reply(L"StartStreamFromId", 0, [](VARIANT& out) { StubServices::texts(out, {L"host"}); });
    EXPECT_EQ(streams.StartStream(plain, refused), -1);

    // Two lists are joined into one request with an [id, reason] entry for each stream. The ids
    // run from 5 to 8, so 5 + i checks both the contents and the order: the first list has an
    // empty reason, the second kMainUserReason.
    ASSERT_EQ(streams.StopStreams({5, 6}, {7, 8}), 0);
    HeldVariant stopped;
    streamer.input(L"StopStreams", stopped.v);
    ASSERT_EQ(VUtil::GetArrayLength(stopped.v), 4);
    for (LONG i = 0; i < 4; ++i) {
        HeldVariant entry;
        element(stopped.v, i, entry);
        EXPECT_EQ(VUtil::GetElement_long(entry.v, 0), 5 + i);
        EXPECT_EQ(textAt(entry.v, 1), i < 2 ? L"" : CKivStreamerInterface::kMainUserReason);
    }
    streamer.reply(L"StopStreams", 4);
    EXPECT_EQ(streams.StopStreams({5}, {}), E_FAIL);

    // This service answers with a bare string and not an array. The string is allocated with
    // SysAllocString because a VT_BSTR variant owns its text and frees it when cleared.
    streamer.reply(L"BuildPlaylist", 0, [](VARIANT& out) { out.vt = VT_BSTR; out.bstrVal = SysAllocString(L"PL9"); });
    std::wstring playlist;
    ASSERT_EQ(streams.BuildServerSidePlaylist(L"ann", {mediumOfKind(L"1", L"video"), mediumOfKind(L"2", L"video")}, playlist), 0);
    EXPECT_EQ(playlist, L"PL9");
    HeldVariant built, ids;
    streamer.input(L"BuildPlaylist", built.v);
    element(built.v, 1, ids);
    EXPECT_EQ(textAt(ids.v, 1), L"2");
    streamer.reply(L"BuildPlaylist", 2);
    EXPECT_EQ(streams.BuildServerSidePlaylist(L"ann", {}, playlist), E_FAIL);
}

TEST_F(ProxyClientsNetns, TranscodingIsAskedForOnlyWhenTheMediumDoesNotSuit)
{
    CKivStreamerInterface& streams = CKivStreamerInterface::getInstance();
    streamer.reply(L"ProcessTranscodeUrl", 0, [](VARIANT& out) { out.vt = VT_BSTR; out.bstrVal = SysAllocString(L"Z3"); });
    // The medium: mpeg4 at 800 kbit/s, 640 × 480.
    const ProxyMediumInfo video = mediumOfKind(L"9", L"video");
    // The codec mpeg4-asp suits an mpeg4 medium. Case is ignored for a codec from the format list
    // but not for one from the device. The device's rate is in bit/s and is not a strict limit:
    // the medium's 800 kbit/s still suits at 700000 and no longer at 600000. A picture of exactly
    // the device's size suits, one side that is too large is enough to ask for transcoding, and so
    // is a missing size.
    struct Case {
        const char* label;
        Pairs device;
        std::vector<Pairs> formats;
        bool needed;
    } cases[] = {
        {"suits", {{L"videoCodec", L"mpeg4-asp"}, {L"bitrate", L"700000"}, {L"x", L"640"}, {L"y", L"480"}}, {}, false},
        {"codec from the format list", {{L"bitrate", L"700000"}, {L"x", L"800"}, {L"y", L"600"}}, {{{L"videoCodec", L"MPEG4"}}}, false},
        {"codec case differs on the device", {{L"videoCodec", L"MPEG4"}, {L"bitrate", L"700000"}, {L"x", L"640"}, {L"y", L"480"}}, {}, true},
        {"rate too high", {{L"videoCodec", L"mpeg4"}, {L"bitrate", L"600000"}, {L"x", L"640"}, {L"y", L"480"}}, {}, true},
        {"picture too large", {{L"videoCodec", L"mpeg4"}, {L"bitrate", L"900000"}, {L"x", L"320"}, {L"y", L"480"}}, {}, true},
        {"no size given", {{L"videoCodec", L"mpeg4"}, {L"bitrate", L"900000"}}, {}, true},
    };
    int requests = 0;
    for (const Case& c : cases) {
        HeldVariant device, formats;
        StubServices::pairs(device.v, c.device);
        if (!c.formats.empty())
            entriesOf(formats.v, c.formats);
        std::wstring id;
        // Starts with a value the client would not report here, so that the 0 checked below has to
        // be written by the call, even when no request is made.
        int error = -5;
        EXPECT_EQ(streams.TranscodeNeeded(video, device.v, formats.v, true, id, error), c.needed) << c.label;
        EXPECT_EQ(error, 0);
        if (c.needed) {
            EXPECT_EQ(id, L"Z3") << c.label;
            ++requests;
        }
        EXPECT_EQ(streamer.calls(L"ProcessTranscodeUrl"), requests) << c.label;
    }
    HeldVariant sent, device, info;
    streamer.input(L"ProcessTranscodeUrl", sent.v);
    ASSERT_EQ(VUtil::GetArrayLength(sent.v), 5);
    EXPECT_EQ(textAt(sent.v, 0), L"/m/a.avi");
    element(sent.v, 1, info);
    EXPECT_EQ(VUtil::GetArrayLength(info.v), 5);
    EXPECT_FALSE(VUtil::GetElement_bool(sent.v, 3));
    // Without the check the service is always asked; an empty answer is no.
    std::wstring id;
    int error = 0;
    // The device variant is still empty here; with the check switched off, nothing in it is needed
    // to decide whether to ask.
    EXPECT_TRUE(streams.TranscodeNeeded(video, device.v, device.v, false, id, error));
    streamer.reply(L"ProcessTranscodeUrl", 0, [](VARIANT& out) { out.vt = VT_BSTR; out.bstrVal = SysAllocString(L""); });
    EXPECT_FALSE(streams.TranscodeNeeded(video, device.v, device.v, false, id, error));
    streamer.reply(L"ProcessTranscodeUrl", 6);
    EXPECT_FALSE(streams.TranscodeNeeded(video, device.v, device.v, false, id, error));
    EXPECT_EQ(error, 6); // the service's refusal reaches the caller
}

TEST_F(ProxyClientsNetns, TunerStatesAndMediaKindsFromTheStreamingService)
{
    CKivStreamerInterface& streams = CKivStreamerInterface::getInstance();
    using Entry = std::tuple<int, std::wstring, std::wstring>;
    // Builds an answer of [count, entry, entry, ...], which is why the array has one element more
    // than there are tuners and the entries start at 1. Each entry is [state, text, kind]. The
    // list is captured by value, since it must outlive this call.
    auto tuners = [](std::vector<Entry> entries) {
        return [entries](VARIANT& out) {
            VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(entries.size() + 1));
            VUtil::PutElement_long(out, 0, static_cast<LONG>(entries.size()));
            for (std::size_t i = 0; i < entries.size(); ++i) {
                HeldVariant entry;
                VUtil::CreateArray(entry.v, VT_VARIANT, 3);
                VUtil::PutElement_long(entry.v, 0, std::get<0>(entries[i]));
                VUtil::PutElement_wstring(entry.v, 1, std::get<1>(entries[i]));
                VUtil::PutElement_wstring(entry.v, 2, std::get<2>(entries[i]));
                VUtil::PutElement_VARIANT(out, static_cast<LONG>(i + 1), entry.v);
            }
        };
    };
    // Tuners of another kind are passed over, and with none left the state is 4. A free tuner
    // gives 0 and ends the walk, so a busy one after it no longer counts. A recording gives 2
    // unless it is on ch1, the channel asked for, which gives 0. x-dvb and x-atsc are treated as
    // one kind, separate from x-tv.
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        const wchar_t* mime;
        int state;
    } cases[] = {
        {"no tuner", {}, L"video/x-tv", 4},
        {"free", {{0, L"", L"video/x-tv"}}, L"video/x-tv", 0},
        {"free stops the walk", {{0, L"", L"video/x-tv"}, {3, L"0", L"video/x-tv"}}, L"video/x-tv", 0},
        {"media center", {{3, L"", L"video/x-tv"}}, L"video/x-tv", 3},
        {"held by the streaming service", {{0, L"0", L"video/x-tv"}}, L"video/x-tv", 0},
        {"held by media center", {{3, L"0", L"video/x-tv"}}, L"video/x-tv", 3},
        {"recording another channel", {{2, L"ch5", L"video/x-tv"}}, L"video/x-tv", 2},
        {"recording this channel", {{2, L"ch1", L"video/x-tv"}}, L"video/x-tv", 0},
        {"other kinds count together", {{3, L"0", L"video/x-dvb"}}, L"video/x-atsc", 3},
        {"another kind", {{3, L"0", L"video/x-dvb"}}, L"video/x-tv", 4},
    };
    for (const Case& c : cases) {
        streamer.reply(L"GetTVInfo", 0, tuners(c.entries));
        EXPECT_EQ(streams.GetTVInfo(L"ch1", c.mime), c.state) << c.label;
    }
    // The first element is a text where the number of tuners belongs. E_FAIL is negative and so
    // cannot be mistaken for one of the states from 0 to 4.
    streamer.reply(L"GetTVInfo", 0, [](VARIANT& out) { StubServices::texts(out, {L"x"}); });
    EXPECT_EQ(streams.GetTVInfo(L"ch1", L"video/x-tv"), E_FAIL);
    streamer.reply(L"GetTVInfo", 9);
    EXPECT_EQ(streams.GetTVInfo(L"ch1", L"video/x-tv"), E_FAIL);

    // This IsAudio asks the streaming service, not the media library, about an external URL. It
    // follows the same rules as the library's client: the field name may have any case, and a
    // refusal means false.
    streamer.reply(L"GetExternalUrlInfoFromId", 0, [](VARIANT& out) { StubServices::pairs(out, {{L"MEDIATYPE", L"audio.web"}}); });
    EXPECT_TRUE(streams.IsAudio(L"ann", L"Z1"));
    streamer.reply(L"GetExternalUrlInfoFromId", 0, [](VARIANT& out) { StubServices::pairs(out, {{L"mediaType", L"tv.web"}}); });
    EXPECT_FALSE(streams.IsAudio(L"ann", L"Z1"));
    streamer.reply(L"GetExternalUrlInfoFromId", 404);
    EXPECT_FALSE(streams.IsAudio(L"ann", L"Z1"));
}

TEST_F(ProxyClientsNetns, TrayStatusAndModuleQuit)
{
    ASSERT_EQ(CKivTrayInterface::SetConnectionStatus(CKivTrayInterface::kFirewallWarning, L"ports closed"), 0);
    ASSERT_TRUE(tray.waitCalls(L"SetKivStatus", 1, 5000));
    HeldVariant sent;
    tray.input(L"SetKivStatus", sent.v);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 0), 7);
    EXPECT_EQ(textAt(sent.v, 1), L"ports closed");

    quitStreamProxyModule(); // no module object: nothing happens
    int quits = 0;
    // The handler refers to a local counter, so it has to be removed before the test ends; a later
    // quit would otherwise write to a variable that no longer exists.
    setStreamProxyModuleQuit([&quits] { ++quits; });
    quitStreamProxyModule();
    setStreamProxyModuleQuit(nullptr);
    quitStreamProxyModule();
    // Of the three calls just the middle one found a handler: the first came before it was set,
    // the last after it was removed.
    EXPECT_EQ(quits, 1);
}

TEST_F(ProxyClientsNetns, IdListsAskForTheirRecordsAndAnEmptyListGoesOnToTheSearch)
{
    media.reply(L"GetMediumListInfoFromId", 0, [](VARIANT& out) {
        entriesOf(out, {{{L"kivMediumId", L"1"}, {L"path", L"/m/a.mp3"}, {L"mediaType", L"audio"}},
                        {{L"kivMediumId", L"2"}, {L"path", L"/m/b.mp3"}, {L"mediaType", L"audio"}}});
    });
    HeldVariant ids, nothing, answer, first, second;
    // Each element of the list is itself an array with the id as its first text. The client takes
    // these out and sends the library a flat list of ids.
    VUtil::CreateArray(ids.v, VT_VARIANT, 2);
    StubServices::texts(first.v, {L"1", L""});
    StubServices::texts(second.v, {L"2", L""});
    VUtil::PutElement_VARIANT(ids.v, 0, first.v);
    VUtil::PutElement_VARIANT(ids.v, 1, second.v);
    std::vector<ProxyMediumInfo> records;
    ASSERT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", ids.v, records, nothing.v, nothing.v, &answer.v), 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].path(), L"/m/b.mp3");
    HeldVariant sent, asked;
    media.input(L"GetMediumListInfoFromId", sent.v);
    element(sent.v, 1, asked);
    EXPECT_EQ(textAt(asked.v, 0), L"1");
    EXPECT_EQ(textAt(asked.v, 1), L"2");

    // Ids that are all empty (web media) find nothing in the library: their
    // records stay as they are, and the search still runs.
    VUtil::PutElement_VARIANT(ids.v, 0, nothing.v);
    VUtil::PutElement_VARIANT(ids.v, 1, nothing.v);
    media.reply(L"SearchMedia", 0, [](VARIANT& out) { searchAnswer(out, 1, {L"kivMediumId", L"path"}, {{L"9", L"/m/z.mp3"}}); });
    HeldVariant search;
    StubServices::texts(search.v, {L"ann", L"title=z", L"path"});
    // GetMediaInfo appends to the vector it is given, so the records of the first request are
    // removed before the next one is counted.
    records.clear();
    ASSERT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", ids.v, records, search.v, nothing.v, &answer.v), 0);
    // Two records for the empty ids come first and the one found by the search follows, so 2 + 1 =
    // 3. An empty id marks a record as remote.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].mediumId().empty());
    EXPECT_TRUE(records[1].isRemote());
    EXPECT_EQ(records[2].mediumId(), L"9");
    // Still the one call from the first part of the test: a list of nothing but empty ids is not
    // sent to the library.
    EXPECT_EQ(media.calls(L"GetMediumListInfoFromId"), 1);
    media.reply(L"GetMediumListInfoFromId", 21);
    // One real id is enough for the library to be asked again. The search is still set to succeed,
    // so the 21 shows that a failed id lookup decides the result of the whole request.
    VUtil::PutElement_VARIANT(ids.v, 0, first.v);
    EXPECT_EQ(CKivMediaInterface::GetMediaInfo(L"ann", ids.v, records, search.v, nothing.v, &answer.v), 21);
}
