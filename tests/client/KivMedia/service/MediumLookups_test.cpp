// The look-ups of media by source and by stream URL on a built library, and
// what the library asks the streaming service ("KivStreamer"), answered by a
// stand-in of the service's shapes.

#include "SatelliteTestSupport.h"

#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"

#include "kiv/platform/Text.h"

#include "CiSkip.h"
#include "kiv/foundation/ResultCodes.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <mutex>
#include <vector>

namespace {

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }
std::wstring widen(const std::string& text) { return kiv::platform::utf8ToWide(text); }

/// One request the application sent.
struct StreamerRequest {
    // first is the first request argument as text, empty when the request carried none.
    std::wstring destination, service, first;
    VEKFLAGS flags;
};

/// The streaming service as the library reaches it: it records each request
/// and answers GetUrlStreamInfo with the pairs it is given.
class StreamerStandIn : public ILibrarySatellite {
public:
    LONG connectToDirectory(const std::wstring&) override { return 0; }
    void notifyPlaylistChanged(const std::wstring&, const std::wstring&) override {}
    void shutdown() override {}
    HRESULT request(const std::wstring& destination, const std::wstring& service, const VARIANT* in, VARIANT* out,
                    VEKFLAGS flags, VARIANT* returnCode) override
    {
        // Records first, so even a request that is made to fail can be checked. A set sendFails
        // then returns before out or returnCode is touched, as if the service had never been
        // reached; otherwise the answer and the service's own code are both filled in.
        StreamerRequest sent{destination, service, {}, flags};
        if (in && VUtil::GetArrayLengthEmpty(*in) > 0) sent.first = VUtil::GetElementWString(*in, 0);
        {
            // The lock covers the record only. The tests set answer, code and sendFails before the
            // call that is to use them.
            std::lock_guard<std::mutex> lock(m_lock);
            m_sent.push_back(sent);
        }
        if (sendFails != 0) return sendFails;
        if (out) {
            VariantClear(out);
            // One result per destination, as the bus answers.
            VUtil::CreateArray(*out, VT_VARIANT, 1);
            // The whole prepared answer becomes the single element, so the reader has to unwrap
            // one level before it finds the code and the pairs.
            VUtil::PutElement_VARIANT(*out, 0, answer.v);
        }
        if (returnCode) {
            VariantClear(returnCode);
            VUtil::PutSingleRetcode(*returnCode, code);
        }
        return 0;
    }
    // Hands over the record and leaves it empty, so a later call returns only the requests sent
    // since.
    std::vector<StreamerRequest> taken()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::move(m_sent);
    }

    HeldVariant answer;
    // The service's own verdict, delivered with the answer; any value but 0 stands for a refusal.
    LONG code{0};
    // The result of the request itself. Any value but 0 means there is no answer and no code at
    // all.
    HRESULT sendFails{0};

private:
    std::mutex m_lock;
    std::vector<StreamerRequest> m_sent;
};

/// A GetUrlStreamInfo answer: the service's code, then the pairs.
void streamAnswer(VARIANT& out, const std::vector<std::pair<std::wstring, VARIANT>>& pairs)
{
    // The same variant is filled again and again within one test, so the old content is released
    // first.
    VariantClear(&out);
    // Element 0 holds the code and pair i sits at i + 1, so eleven pairs make twelve elements.
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(pairs.size() + 1));
    VUtil::PutElement_long(out, 0, 0);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        HeldVariant pair;
        VUtil::CreateArray(pair.v, VT_VARIANT, 2);
        VUtil::PutElement_wstring(pair.v, 0, pairs[i].first);
        VUtil::PutElement_VARIANT(pair.v, 1, pairs[i].second);
        VUtil::PutElement_VARIANT(out, static_cast<LONG>(i + 1), pair.v);
    }
}

VARIANT i4(LONG n)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

VARIANT text(const wchar_t* s)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The string is an allocation of its own that VariantClear releases.
    v.bstrVal = SysAllocString(s);
    return v;
}

/// The rows of a GetMediaFromSource answer, each element as text ("" when empty, "a|b" for a list).
std::vector<std::vector<std::wstring>> rowsIn(const VARIANT& answer)
{
    std::vector<std::vector<std::wstring>> rows;
    // An empty answer counts as length 0 and gives no rows, so callers need not check for it
    // first.
    const LONG n = VUtil::GetArrayLengthEmpty(answer);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant row;
        VUtil::GetElement_VARIANT(answer, i, row.v);
        std::vector<std::wstring> cells;
        for (LONG c = 0; c < VUtil::GetArrayLengthEmpty(row.v); ++c) {
            HeldVariant cell;
            VUtil::GetElement_VARIANT(row.v, c, cell.v);
            std::wstring joined;
            // Only strings and arrays are turned into text. A cell of another type, such as a
            // number, also shows up as "", so an expected number has to arrive as a string to be
            // seen.
            if (cell.v.vt == VT_BSTR) joined = cell.v.bstrVal;
            else if (cell.v.vt & VT_ARRAY)
                for (LONG k = 0; k < VUtil::GetArrayLength(cell.v); ++k)
                    joined += (k ? L"|" : L"") + VUtil::GetElementWString(cell.v, k);
            cells.push_back(joined);
        }
        rows.push_back(cells);
    }
    return rows;
}

} // namespace

class MediumLookupsTest : public SatelliteTest {
protected:
    // The base class goes first because app is used here. The raw pointer has to be taken before
    // the move, which leaves standIn null.
    void SetUp() override
    {
        SatelliteTest::SetUp();
        auto standIn = std::make_unique<StreamerStandIn>();
        streamer = standIn.get();
        app->attachSatellite(std::move(standIn));
    }
    /// An available medium of the login's library with the properties.
    CMedium stored(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> properties)
    {
        CMedium m = created();
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a medium.
        for (const auto& [name, value] : properties) EXPECT_EQ(m.setPropertyValue(name, value), 0);
        // Searches see the media the indexing has made available.
        EXPECT_TRUE(run(L"UPDATE Mediums SET Available=1 WHERE MediumID=" + std::to_wstring(m.getDBId())));
        return m;
    }
    // Owned by app once attached; the tests use it only to prepare answers and read the record.
    StreamerStandIn* streamer{nullptr};
};

TEST_F(MediumLookupsTest, ADatabaseErrorFailsTheLookUpsInsteadOfAnsweringAPartialMedium)
{
    CMedium m = stored({{L"mediaType", L"audio.file"}, {L"path", L"/m/a.mp3"}});
    // Every statement that reads property values now fails, while the medium's own row is still
    // there. This separates a database error from a medium that does not exist.
    ASSERT_TRUE(run(L"ALTER TABLE PropValue RENAME TO PropValueAway;"));
    HeldVariant out;
    EXPECT_EQ(app->getMediumFromId(login, m.getKivId(), {}, true, &out.v), E_FAIL);
    // On failure the output must stay empty, so that no caller takes a half-filled medium for a
    // whole one.
    EXPECT_EQ(out.v.vt, VT_EMPTY);
    EXPECT_EQ(app->getMediumInfoFromId(login, m.getKivId(), {}, true, &out.v), E_FAIL);
    EXPECT_EQ(out.v.vt, VT_EMPTY);
    // A channel that cannot be looked up is no analog default.
    EXPECT_EQ(app->getMediumInfoFromId(login, L"TC12", {}, true, &out.v), E_FAIL);
    EXPECT_EQ(out.v.vt, VT_EMPTY);
    EXPECT_TRUE(log->mentions(L"CKivMediaApp::getMedium : statement threw exception"));
    EXPECT_TRUE(log->mentions(L"CKivMediaApp::getMediumInfo : statement threw exception"));
    // With the table back the same medium is found, which shows that the errors came from the
    // missing table alone.
    ASSERT_TRUE(run(L"ALTER TABLE PropValueAway RENAME TO PropValue;"));
    EXPECT_EQ(app->getMediumFromId(login, m.getKivId(), {}, false, &out.v), 0);
}

TEST_F(MediumLookupsTest, GetMediaFromSourceListsTheSourcesMediaWithTheirFields)
{
    CMedium a = stored({{L"source", L"itunes"}, {L"path", L"/m/a.mp3"}, {L"lastModified", L"100"},
                        {L"genre", L"Rock"}, {L"mediaType", L"audio.file"}});
    CMedium b = stored({{L"source", L"itunes"}, {L"path", L"/m/b.mp3"}, {L"lastModified", L"200"},
                        {L"genre", L"Jazz"}, {L"mediaType", L"audio.file"}});
    stored({{L"source", L"local"}, {L"path", L"/m/c.mp3"}, {L"lastModified", L"300"}, {L"genre", L"Rock"}});
    HeldVariant out;
    EXPECT_EQ(app->GetMediaFromSource(L"itunes", login, L"", L"", {L"genre", L"path"}, &out.v), 0);
    auto rows = rowsIn(out.v);
    ASSERT_EQ(rows.size(), 2u);
    // Each row begins with path, modification date and id, followed by the fields asked for. path
    // was asked for as well, but is not repeated after the fixed cells.
    EXPECT_EQ(rows[0], (std::vector<std::wstring>{L"/m/a.mp3", L"100", a.getKivId(), L"Rock"}));
    EXPECT_EQ(rows[1], (std::vector<std::wstring>{L"/m/b.mp3", L"200", b.getKivId(), L"Jazz"}));
    EXPECT_TRUE(log->has(LOG_INFO, L"- GetMediaFromSource : source itunes"));

    // The same through the bus service: [source, login, [filter name, value], fields].
    HeldVariant filter, fields;
    texts(filter.v, {L"genre", L"Jazz"});
    texts(fields.v, {L"genre"});
    EXPECT_EQ(call(L"GetMediaFromSource", {L"itunes", login, Param(filter.v), Param(fields.v)}, &out.v), 0);
    rows = rowsIn(out.v);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::wstring>{L"/m/b.mp3", L"200", b.getKivId(), L"Jazz"}));

    // Without any fields asked for, the rows still have their three fixed cells, and the id is at
    // index 2.
    EXPECT_EQ(app->GetMediaFromSource(L"itunes", login, L"genre", L"Jazz", {}, &out.v), 0);
    rows = rowsIn(out.v);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], b.getKivId());

    // A filter can add no conditions of its own: a name that is no property
    // name is refused, a value with quotes stays one value.
    for (const wchar_t* name : {L"genre=\"x\" OR source", L"genre)", L"a b", L"genre\""}) {
        EXPECT_THROW(app->GetMediaFromSource(L"itunes", login, name, L"Jazz", {}, &out.v), VekInvalidParameterException)
            << name;
    }
    // Read as part of the expression, this value would bring in the medium whose source is local.
    // Taken as one genre value it matches nothing.
    EXPECT_EQ(app->GetMediaFromSource(L"itunes", login, L"genre", L"x\" OR source==\"local", {}, &out.v), 0);
    EXPECT_EQ(rowsIn(out.v).size(), 0u);
    // An unknown source is not an error: the result is 0 and the output is an empty variant.
    EXPECT_EQ(app->GetMediaFromSource(L"nosuchsource", login, L"", L"", {}, &out.v), 0);
    EXPECT_EQ(out.v.vt, VT_EMPTY);

    // A full scan asked for: nothing is known, the caller indexes it all.
    CUser user(login, L"", L"", L"", L"");
    // The setting is stored for the login that the next call uses. Both itunes media still exist,
    // so the empty answer below comes from the setting and not from missing data.
    ASSERT_EQ(user.setSetting(*holder, L"FullScan", L"1"), 0);
    VariantClear(&out.v);
    EXPECT_EQ(app->GetMediaFromSource(L"itunes", login, L"", L"", {}, &out.v), 0);
    EXPECT_EQ(out.v.vt, VT_EMPTY);
    EXPECT_TRUE(log->has(LOG_INFO, L"CKivMediaApp::GetMediaFromSource : full scan requested !!"));
}

TEST_F(MediumLookupsTest, MediaFromSourceOptPairsPathsWithDatesWhateverTheNamesCase)
{
    // Of the four media only this one qualifies. The others have the modification date 0, no path,
    // or a different source.
    CMedium a = stored({{L"source", L"local"}, {L"path", L"/m/a.mp3"}, {L"lastModified", L"100"}});
    stored({{L"source", L"local"}, {L"path", L"/m/b.mp3"}, {L"lastModified", L"0"}});
    stored({{L"source", L"local"}, {L"lastModified", L"300"}});
    stored({{L"source", L"itunes"}, {L"path", L"/m/d.mp3"}, {L"lastModified", L"400"}});
    for (const wchar_t* name : {L"local", L"LOCAL", L"Local"}) {
        const auto media = app->getMediaFromSourceOpt(name, login, false, false);
        ASSERT_EQ(media.size(), 1u) << name;
        // The result maps path to modification date to id, so a caller can see from one look-up
        // whether a file is known with the same date.
        EXPECT_EQ(media.at(L"/m/a.mp3").at(L"100"), a.getKivId());
    }
    // A quote in a source name is a value, not SQL.
    EXPECT_TRUE(app->getMediaFromSourceOpt(L"x' OR '1'='1", login, false, false).empty());
}

TEST_F(MediumLookupsTest, UrlStreamInfoReadsTheServicesPairsAndRefusesOtherShapes)
{
    // X, Format and ACODEC show that the case of the names does not matter, and the unknown pair
    // at the end must be passed over without an error. The numbers come back as text, so 640 is
    // read as "640".
    streamAnswer(streamer->answer.v, {{L"X", i4(640)}, {L"y", i4(480)}, {L"bitrate", i4(128000)},
                                      {L"duration", i4(61)}, {L"Format", text(L"mpegts")},
                                      {L"seekable", i4(1)}, {L"vcodec", text(L"h264")}, {L"ACODEC", text(L"aac")},
                                      {L"isvbr", i4(0)}, {L"isdrm", i4(0)}, {L"other", text(L"ignored")}});
    HeldVariant input;
    texts(input.v, {L"http://127.0.0.1/stream", login});
    CKivMediaApp::UrlStreamInfo info;
    ASSERT_EQ(app->getUrlStreamInfo(input.v, info), 0);
    auto sent = streamer->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, L"Any");
    EXPECT_EQ(sent[0].service, L"GetUrlStreamInfo");
    EXPECT_EQ(sent[0].first, L"http://127.0.0.1/stream");
    const std::vector<std::wstring> got{info.x,        info.y,      info.bitrate, info.duration, info.format,
                                        info.seekable, info.vcodec, info.acodec,  info.isvbr,    info.isdrm};
    EXPECT_EQ(got, (std::vector<std::wstring>{L"640", L"480", L"128000", L"61", L"mpegts", L"1", L"h264", L"aac",
                                              L"0", L"0"}));

    // A number as text: the wrong shape, the caller's texts as they were.
    CKivMediaApp::UrlStreamInfo kept;
    // A marker value: if it survives, the failed call wrote nothing into the caller's structure.
    kept.x = L"keep";
    // x has to be a number. The text "640" is refused, although it looks just like the result of a
    // correct answer.
    streamAnswer(streamer->answer.v, {{L"x", text(L"640")}});
    EXPECT_EQ(app->getUrlStreamInfo(input.v, kept), E_INVALIDARG);
    EXPECT_EQ(kept.x, L"keep");
    EXPECT_TRUE(log->mentions(L"GetUrlStreamInfo threw exception : "));
    // Not an array of pairs.
    VariantClear(&streamer->answer.v);
    // The answer takes over the string, and the next streamAnswer releases it.
    streamer->answer.v = text(L"garbage");
    EXPECT_EQ(app->getUrlStreamInfo(input.v, kept), E_INVALIDARG);
    // The service refuses: its request's own result, nothing read.
    streamAnswer(streamer->answer.v, {{L"x", i4(1)}});
    streamer->code = 5;
    // The result is 0 although the service refused, so callers cannot tell a refusal from the
    // result alone; they get their texts back unchanged. The answer holds a well-formed x, so only
    // the code can have kept it from being read.
    EXPECT_EQ(app->getUrlStreamInfo(input.v, kept), 0);
    EXPECT_EQ(kept.x, L"keep");
    // No streaming service reachable: the request's failure, logged.
    streamer->code = 0;
    // The code is back at 0, so the failure below comes from the request itself, and its result is
    // passed on as it is.
    streamer->sendFails = E_ACCESSDENIED;
    EXPECT_EQ(app->getUrlStreamInfo(input.v, kept), E_ACCESSDENIED);
    EXPECT_TRUE(log->mentions(L"GetUrlStreamInfo request failed"));
    EXPECT_EQ(kept.x, L"keep");
}

TEST_F(MediumLookupsTest, DeviceDetectionAsksTheStreamerAndLogsItsRefusal)
{
    app->detectTuners();
    app->detectWebcams(login);
    auto sent = streamer->taken();
    // One request per call, in the order of the calls. The webcam request carries the login as its
    // first argument.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].destination, L"KivStreamer");
    EXPECT_EQ(sent[0].service, L"DetectTVTuners");
    EXPECT_EQ(sent[0].flags, VEK_REPLYLIMIT);
    EXPECT_EQ(sent[1].service, L"DetectWebcams");
    EXPECT_EQ(sent[1].first, login);

    // Two kinds of failure with separate messages: first the service answers with a code, then the
    // request itself fails.
    streamer->code = 3;
    app->detectWebcams(login);
    EXPECT_TRUE(log->mentions(L"[CKivMediaApp::detectDevices] Unexpected error: "));
    streamer->sendFails = -7;
    app->detectTuners();
    // The run of tabs is part of the expected message.
    EXPECT_TRUE(log->has(LOG_ERROR,
                         L"[CKivMediaApp::detectTuners] Vek error trying to execute\t\t\t\t\t\t\t DetectTVTuners request: -7"));
}

TEST_F(MediumLookupsTest, InformationOfAThousandMediaMatchesAJoinOfThePropertyTables)
{
    // The expected values are read with the sqlite3 program, so the library's answers are compared
    // with something other than its own queries.
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) KIV_SKIP_OR_FAIL("sqlite3 is not installed");
    const wchar_t* const names[] = {L"path", L"title", L"artist", L"genre", L"duration", L"comment", L"thumbnailId"};
    std::vector<std::wstring> ids;
    // One transaction for all thousand media saves a commit for each single write.
    ASSERT_TRUE(holder->connection->BeginTransaction());
    for (int i = 0; i < 1000; ++i) {
        CMedium m = created(i % 3 ? L"audio.file" : L"video.file");
        // Each medium some of the names, values shared between media.
        for (int k = 0; k < 7; ++k)
            if ((i + k) % 4 != 0) {
                // One name in four is left out, shifting with the medium: medium 0 lacks path and
                // duration. Values repeat modulo 13: medium 1 gets (7 + 2) % 13 = 9 for artist, so
                // "artist 9", which other media have too.
                ASSERT_EQ(m.setPropertyValue(names[k], std::wstring(names[k]) + L" " + std::to_wstring((i * 7 + k) % 13)), 0);
            }
        ids.push_back(m.getKivId());
    }
    // Every seventh medium has a second artist.
    ASSERT_TRUE(run(L"INSERT OR IGNORE INTO MediumPropMap(MediumID, PropID, PropNameID) SELECT m.MediumID, p.PropID, "
                    L"p.PropNameID FROM Mediums m, Property p JOIN PropValue pv ON pv.PropValueID=p.PropValueID "
                    L"WHERE pv.Text='artist 5' AND m.MediumID % 7 = 0;"));
    // Has to come before sqliteCommand, because another connection does not see rows that are not
    // yet committed.
    holder->connection->CommitTransaction();

    // The names the information is expected to cover, as a quoted list for IN. comment was stored
    // above but is not in this list, so an answer that contained it would fail the comparison.
    std::string asked;
    for (const wchar_t* name : {L"path", L"mimeType", L"lastPlayPosition", L"streamFormat", L"mediaType", L"title",
                                L"artist", L"album", L"duration", L"genre", L"width", L"height", L"bitrate",
                                L"acodec", L"vcodec", L"thumbnailId", L"pvrState"})
        asked += std::string(asked.empty() ? "'" : ",'") + narrow(name) + "'";
    const std::string joined = sqliteCommand(
        "SELECT m.MediumIDStr, pn.Text, pv.Text FROM Mediums m JOIN MediumPropMap mpm ON mpm.MediumID=m.MediumID "
        "JOIN Property p ON p.PropID=mpm.PropID JOIN PropName pn ON pn.PropNameID=p.PropNameID JOIN PropValue pv "
        "ON pv.PropValueID=p.PropValueID WHERE pn.Text IN (" + asked + ")");
    std::map<std::wstring, std::vector<std::wstring>> expected;
    std::size_t start = 0;
    while (start < joined.size()) {
        // A last line without a line break gives npos. substr then takes the rest of the text, and
        // start is set to the end so that the loop stops.
        const std::size_t end = joined.find('\n', start);
        const std::string line = joined.substr(start, end - start);
        start = end == std::string::npos ? joined.size() : end + 1;
        // A line is id|name|value. Everything after the second bar belongs to the value, so
        // "7|artist|artist 5" is stored under "7" as "artist=artist 5".
        const std::size_t bar = line.find('|'), bar2 = line.find('|', bar + 1);
        expected[widen(line.substr(0, bar))].push_back(widen(line.substr(bar + 1, bar2 - bar - 1)) + L"=" +
                                                       widen(line.substr(bar2 + 1)));
    }
    // Every medium must appear: at most two of its seven names are left out and one may be
    // comment, so at least four covered ones remain.
    ASSERT_EQ(expected.size(), ids.size());
    for (const std::wstring& id : ids) {
        HeldVariant out;
        ASSERT_EQ(app->getMediumInfoFromId(login, id, {}, false, &out.v), 0);
        std::vector<std::wstring> pairs;
        for (LONG i = 0; i < VUtil::GetArrayLength(out.v); ++i) {
            std::wstring name, value;
            VUtil::GetPair(out.v, i, name, value);
            pairs.push_back(name + L"=" + value);
        }
        ASSERT_FALSE(pairs.empty());
        // The id is added after the properties and is no property itself. It is removed before the
        // comparison because the join does not return it.
        EXPECT_EQ(pairs.back(), L"kivMediumId=" + id);
        pairs.pop_back();
        // "path" first, the others in name order.
        std::vector<std::wstring> names;
        for (const auto& pair : pairs) names.push_back(pair.substr(0, pair.find(L'=')));
        // Media whose index is divisible by four have no path, so the sorted part may begin at the
        // very first name. Equal neighbours count as sorted, which lets a medium have two artists.
        auto rest = names.begin() + (names.front() == L"path" ? 1 : 0);
        EXPECT_TRUE(std::is_sorted(rest, names.end())) << narrow(id);
        // The order has been checked by now. Sorting both sides makes the comparison independent
        // of the order in which the join returns its rows, while a value that is missing or
        // doubled still shows.
        std::sort(pairs.begin(), pairs.end());
        auto want = expected[id];
        std::sort(want.begin(), want.end());
        ASSERT_EQ(pairs, want) << narrow(id);
    }
}
