// libFuzzer target: a playlist's content, page by page, on a built library
// whose playlist repeats its media. Each input picks a start, a count, the
// order and, now and then, a hostile grouping or further query; a plain
// request's page must equal the slice [start, start+count) of the expected
// list, and no request may crash, read out of bounds or leak.

#include "FormattingFuzzLog.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds a five-media library and an eleven-entry playlist once, along with the two lists of ids
// that answers are checked against. Each input turns five bytes into a PlaylistGetContent call.
// Plain requests are compared with a slice of the matching list, while for hostile ones it is
// enough that the call returns without throwing. The library is shared by all inputs and the
// target itself adds nothing to it, so the expected lists stay valid for the whole run.
struct Library {
    std::shared_ptr<FormattingLog> log = std::make_shared<FormattingLog>();
    std::unique_ptr<CKivMediaApp> app;
    std::shared_ptr<CKivMediaDBManager> manager;
    // Passed empty to PlaylistCreate, then used to name the playlist in every request.
    std::wstring playlist;
    /// The playlist's media in playlist order, and sorted by title.
    std::vector<std::wstring> inOrder, byTitle;

    Library()
    {
        char root[] = "/tmp/kiv-playlist-fuzz-XXXXXX";
        if (!mkdtemp(root)) std::abort();
        setenv("KIV_ROOT", root, 1);
        setenv("HOME", root, 1);
        setModuleLogger(log);
        app = std::make_unique<CKivMediaApp>();
        manager =
            std::make_shared<CKivMediaDBManager>(app.get(), std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2");
        app->setDBManager(manager);
        if (app->buildDBScheme(L"alice") != S_OK) std::abort();
        std::vector<std::wstring> media;
        {
            MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
            // A title's position here is the index used by media, by order and by the sorted list
            // below, so changing one means changing all.
            const wchar_t* const titles[] = {L"delta", L"alpha", L"echo", L"charlie", L"bravo"};
            for (const wchar_t* title : titles) {
                CMedium medium(&holder);
                if (medium.addToDB() != 0) std::abort();
                medium.setPropertyValue(L"mediaType", L"audio.file");
                medium.setPropertyValue(L"title", title);
                // Gives alpha and echo jazz and the other three a genre with a percent sign, which
                // would show up any stored text used as a format string.
                medium.setPropertyValue(L"genre", title[0] == L'a' || title[0] == L'e' ? L"jazz" : L"100% rock");
                medium.linkWithUser(true);
                media.push_back(medium.getKivId());
            }
        }
        // Titles: delta alpha echo charlie bravo; sorted: alpha bravo charlie delta echo.
        const int order[] = {0, 1, 0, 2, 3, 1, 4, 0, 2, 2, 3};
        // Of the eleven entries, delta and echo come three times, alpha and charlie twice and
        // bravo once. Paging that dropped repeats would give a wrong slice or total.
        HeldVariant list, none;
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(sizeof order / sizeof order[0]));
        for (std::size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
            VUtil::PutElement_wstring(list.v, static_cast<LONG>(i), media[order[i]]);
            inOrder.push_back(media[order[i]]);
        }
        if (app->PlaylistCreate(L"alice", playlist, L"fuzz", list.v, none.v, L"", 1) != 0) std::abort();
        // Walks the media in title order and adds each as often as the playlist holds it: alpha
        // twice, bravo once, charlie twice, delta and echo three times. Entries with equal titles
        // are the same medium, so their order among themselves cannot matter.
        for (int m : {1, 4, 3, 0, 2})
            for (int at : order)
                if (at == m) byTitle.push_back(media[m]);
        app->setStarted(true);
    }
};

// Format directives, quotes, a backslash and a closing bracket, mixed with plain field names and
// well-formed conditions so that accepted text is tried too.
const wchar_t* const kHostile[] = {L"%n%n%s", L"genre", L"we'ird%n", L"back\\slash", L"genre,kivMediumId",
                                   L"shareEmails,sharePersonKeys", L"title) OR (genre=jazz", L"genre=\"100% rock\"",
                                   L"kivMediumId=x", L"artist,album,genre"};

// Element 1 of the answer is the page. Each item in it is an array of pairs, and the first pair
// must hold the medium's id as its second element, in the form getKivId returns.
std::vector<std::wstring> pageIds(const VARIANT& answer)
{
    std::vector<std::wstring> ids;
    HeldVariant page;
    VUtil::GetElement_VARIANT(answer, 1, page.v);
    for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(page.v); ++i) {
        HeldVariant item, pair;
        VUtil::GetElement_VARIANT(page.v, i, item.v);
        VUtil::GetElement_VARIANT(item.v, 0, pair.v);
        ids.push_back(VUtil::GetElementWString(pair.v, 1));
    }
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Library library;
    if (size < 5) return 0;
    // The byte is taken as signed and the remainder keeps its sign, so values run from -15 to 15:
    // 0xFF gives -1, 0x7F gives 15 and 0x80 gives 0.
    int32_t start = static_cast<int8_t>(data[0]) % 16;
    int32_t count = static_cast<int8_t>(data[1]) % 16;
    const bool sorted = data[2] & 1;
    const bool hostile = data[2] & 2;
    const std::wstring text = hostile ? kHostile[data[3] % (sizeof kHostile / sizeof kHostile[0])] : L"";
    // Bit 0 sends the text to either the grouping or the query, never both; the remaining bits
    // give a field count from 0 to 127. In a plain request both texts are empty.
    const std::wstring groupBy = data[4] & 1 ? text : L"";
    const std::wstring query = data[4] & 1 ? L"" : text;
    int32_t fieldCount = data[4] >> 1;
    HeldVariant answer;
    try {
        library.app->PlaylistGetContent(L"alice", {}, library.playlist, query, groupBy, sorted ? L"title" : L"",
                                        L"title,genre", fieldCount, count, start, &answer.v);
    } catch (const VekException&) {
        // A VekException counts as a failure even for hostile text: bad input has to be answered,
        // not thrown back.
        std::abort();
    }
    if (!hostile) {
        const std::vector<std::wstring>& full = sorted ? library.byTitle : library.inOrder;
        // Start and count are worked out again from the input because the call can change the
        // variables it was given; count comes back as the page's length. A negative start is
        // expected to act as 0.
        const int32_t from = std::max<int32_t>(0, static_cast<int8_t>(data[0]) % 16);
        const int32_t wanted = static_cast<int8_t>(data[1]) % 16;
        std::vector<std::wstring> expected;
        // A count of zero or less means everything from the start on. With start 9 and count 4,
        // only entries 9 and 10 exist, so the page has two ids, count must come back as 2 and the
        // total must still be 11.
        for (int32_t i = from; i < static_cast<int32_t>(full.size()); ++i) {
            if (wanted > 0 && static_cast<int32_t>(expected.size()) == wanted) break;
            expected.push_back(full[i]);
        }
        if (pageIds(answer.v) != expected || count != static_cast<int32_t>(expected.size()) ||
            VUtil::GetElement_long(answer.v, 2) != static_cast<LONG>(full.size())) {
            std::fprintf(stderr, "page differs from the slice: start %d count %d sorted %d\n", from, wanted, sorted);
            std::abort();
        }
    }
    clearPropertyQueue();
    return 0;
}
