// Medium resolution of stream starts: error ids, web ids ("Z"), registered
// playlists ("PL") with their login, and the refusals before admission.
// Without Init the core has a satellite but no engine factory.

#include "kiv/kivstreamer/CMainStreamer.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// The list comes from new and passes to registerPlaylist, so the tests keep no pointer to it.
CPlaylist* playlistOf(std::initializer_list<const wchar_t*> ids)
{
    auto* p = new CPlaylist();
    for (const wchar_t* id : ids) p->addItem(new CMedium(id, std::wstring(L"/media/") + id + L".mp3", L"audio"));
    return p;
}

// A new fixture object is made for each test, and the core with it. Ids therefore start again at
// Z1 and PL1 every time, and nothing registered in one test is known in the next.
class StreamStart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            // The application object keeps references to these for as long as it lives, so they
            // must not be locals that end with this function.
            static int argc = 1;
            static char name[] = "kivstreamer_start_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }
    /// A "Z" id for url, registered for login.
    std::wstring webId(const std::wstring& url, const std::wstring& login, int x = 0)
    {
        // The three VARIANTs pass to the call, which clears them.
        VARIANT urlInfo, deviceInfo, formats;
        VariantInit(&urlInfo);
        VariantInit(&deviceInfo);
        VariantInit(&formats);
        VUtil::CreateVariantArray(urlInfo, 3);
        VUtil::PutPair(urlInfo, 0, L"mediaType", L"video");
        VUtil::PutPair_long(urlInfo, 1, L"x", x);
        VUtil::PutPair_long(urlInfo, 2, L"y", x);
        // Starts as true so that the false expected below has to come from the call.
        bool transcode = true;
        std::wstring id;
        EXPECT_EQ(core.ProcessTranscodeUrl(url, urlInfo, deviceInfo, formats, false, transcode, id, login), 0);
        EXPECT_FALSE(transcode);
        return id;
    }
    // Declared before the core, so it is destroyed after it.
    TempRoot root;
    CMainStreamer core;
};

TEST_F(StreamStart, WebIdsAreStablePerUrlAndLogin)
{
    const std::wstring first = webId(L"http://127.0.0.1:9/live.mp3", L"ann");
    EXPECT_EQ(first, L"Z1");
    // Address and login together make the key. A repeated pair returns its old id and uses up no
    // number, so the next address gets Z2, and the same address for another login gets Z3.
    EXPECT_EQ(webId(L"http://127.0.0.1:9/live.mp3", L"ann"), first);
    EXPECT_EQ(webId(L"http://127.0.0.1:9/other.mp3", L"ann"), L"Z2");
    EXPECT_EQ(webId(L"http://127.0.0.1:9/live.mp3", L"bob"), L"Z3");
    EXPECT_EQ(core.GetUrlMedium(first).getPath(), L"http://127.0.0.1:9/live.mp3");
    // The helper sent "video", yet the ".mp3" in the address makes it an audio medium.
    EXPECT_EQ(core.GetUrlMedium(first).getMediaType(), L"audio.web");
    // An id that is unknown or of another kind gives a medium with an empty path, not an error.
    EXPECT_EQ(core.GetUrlMedium(L"Z9").getPath(), L"");
    EXPECT_EQ(core.GetUrlMedium(L"PL1").getPath(), L"");

    // A value that no case expects, so a status the call leaves untouched would show.
    int status = -5;
    auto own = core.GetMediaInfo(L"ann", first, 0, L"", status);
    ASSERT_TRUE(own);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(own->count(), 1);
    EXPECT_EQ(own->getItem(0)->getPath(), L"http://127.0.0.1:9/live.mp3");
    // "bob" has registered the same address, but under Z3. The id of another login is answered
    // just like one that does not exist.
    EXPECT_FALSE(core.GetMediaInfo(L"bob", first, 0, L"", status));
    EXPECT_EQ(status, 404);
    EXPECT_FALSE(core.GetMediaInfo(L"ann", L"Z77", 0, L"", status));
    EXPECT_EQ(status, 404);
}

TEST_F(StreamStart, UnreachableWebPlaylistBecomesAnErrorItemOfThisStreamOnly)
{
    // Port 9 on the loopback is closed: the scrape gives 404.
    const std::wstring id = webId(L"http://127.0.0.1:9/list.m3u", L"ann", 640);
    int status = -5;
    // The failed scrape does not refuse the call: the result is a playlist whose one item carries
    // the message and the address in its path.
    auto playlist = core.GetMediaInfo(L"ann", id, 0, L"", status);
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->count(), 1);
    EXPECT_EQ(playlist->getItem(0)->getPath(), L"kiverror://URL not found:\nhttp://127.0.0.1:9/list.m3u");
    // The registered medium keeps its own address; the error path went only into the playlist
    // returned above.
    EXPECT_EQ(core.GetUrlMedium(id).getPath(), L"http://127.0.0.1:9/list.m3u");
    EXPECT_EQ(core.GetUrlMedium(id).getMediaType(), L"tv.web");
}

TEST_F(StreamStart, PlaylistIdsAndTheirRefusals)
{
    EXPECT_EQ(core.registerPlaylist(playlistOf({L"a", L"b", L"c"}), L"ann"), L"PL1");
    // Equal items under another login do not share an entry, unlike equal lists under one login.
    EXPECT_EQ(core.registerPlaylist(playlistOf({L"a", L"b", L"c"}), L"bob"), L"PL2");
    struct Case {
        const wchar_t* login;
        const wchar_t* id;
        // The number after the dash has to lie within the three items, so 2 is accepted and 3 is
        // not. A negative, missing or unreadable number, an unknown id and a list of another login
        // all give 404. "P" and the empty text are no playlist ids at all and give 1.
        int status;
        int offset;
    } cases[] = {
        {L"ann", L"PL1", 0, 0},   {L"ann", L"PL1-2", 0, 2}, {L"ann", L"PL1-3", 404, 0}, {L"ann", L"PL1--1", 404, 0},
        {L"ann", L"PL", 404, 0},  {L"ann", L"PLx", 404, 0}, {L"ann", L"PL1-", 404, 0},  {L"ann", L"PL9", 404, 0},
        {L"bob", L"PL1", 404, 0}, {L"bob", L"PL2-1", 0, 1}, {L"ann", L"P", 1, 0},      {L"ann", L"", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(std::wstring(c.login) + L" " + c.id));
        int status = -5;
        auto playlist = core.GetMediaInfo(c.login, c.id, 1, L"", status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(bool(playlist), c.status == 0);
        if (playlist) {
            EXPECT_EQ(playlist->count(), 3);
            EXPECT_EQ(playlist->getOffset(), 0) << "no factory: the registered playlist as it stands";
            // The caller's copy may change; the registry's does not.
            playlist->clear();
        }
    }
    // Several of the calls above returned PL1 and had their result cleared; the registered list
    // must still have its three items.
    CPlaylist registered;
    ASSERT_TRUE(core.findPlaylist(L"PL1", registered));
    EXPECT_EQ(registered.count(), 3);
}

TEST_F(StreamStart, StartRefusalsBeforeAnyEngine)
{
    // An id without a known form gives 1, one that has the form but is not registered gives 404,
    // and an error id gives E_FAIL. PL5 and Z3 are unknown here because this test registers
    // nothing.
    struct Case {
        const wchar_t* id;
        int result;
    } cases[] = {{L"x", 1}, {L"PL5", 404}, {L"Z3", 404}, {L"kiverror://Nothing here", E_FAIL}};
    for (const Case& c : cases) {
        StreamRequest request;
        request.streamId = 7;
        request.mediumId = c.id;
        request.login = L"ann";
        EXPECT_EQ(core.StartStream(request), c.result) << kiv::platform::wideToUtf8(c.id);
    }
}

} // namespace
