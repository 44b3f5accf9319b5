/*
 * Serves the statistics requests of the bus. A finished stream is read from its array, completed
 * with the medium's pairs by a second request over the bus, and then handed to the store. The two
 * queries go to the store directly and write their answer only when the caller gave a place for
 * it. Failures come back as return codes, and a missing store is one of them.
 */
#include "kiv/stats/CVekKivStats.h"

#include "kiv/stats/CStreamInfoEx.h"
#include "kiv/stats/CUserProfile.h"
#include "kiv/stats/IStatDB.h"
#include "kiv/stats/StreamCategory.h"

#include "kiv/contracts/GetMediumInfoFromId.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <new>
#include <vector>

// Leaves the bus while this object is still whole, because the registered delegates call its
// members.
CVekKivStats::~CVekKivStats() { Disconnect(); }

void CVekKivStats::DeclareServices()
{
    AddService(L"StreamInfo", L"StreamInfo", new VekSatelliteDelegateMember<CVekKivStats>(this, &CVekKivStats::streamInfo));
    AddService(L"GetUserStreamProfile", L"GetUserStreamProfile",
               new VekSatelliteDelegateMember<CVekKivStats>(this, &CVekKivStats::getUserStreamProfile));
    AddService(L"GetLastTVStreamDate", L"GetLastTVStreamDate",
               new VekSatelliteDelegateMember<CVekKivStats>(this, &CVekKivStats::getLastTVStreamDate));
}

int CVekKivStats::streamInfo(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    // Only the array flag is tested here; length and element type are checked by fromVariant,
    // whose exceptions become -1 below.
    if (!(parameters.vt & VT_ARRAY))
        return 1;
    CStreamInfoEx info;
    try {
        info = CStreamInfoEx::fromVariant(parameters);
    } catch (const VekException&) {
        return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    HeldVariant input, answer, codes, pairs;
    // The streaming service's own medium is asked with the same two slots.
    kiv::contracts::GetMediumInfoFromIdRequest request;
    request.login = info.login;
    request.mediumId = info.mediumId;
    kiv::contracts::encode(request, input.v);
    // A web page or web stream played by URL is the streaming service's own
    // medium ("Z" and a number), never the library's.
    const bool urlMedium = !info.mediumId.empty() && info.mediumId[0] == L'Z';
    const wchar_t* service = urlMedium ? L"GetExternalUrlInfoFromId" : L"GetMediumInfoFromId";
    const LONG sent = Request(L"Any", service, input.v, &answer.v, VEK_NOFLAGS, &codes.v);
    if (sent != 0)
        return sent;
    const LONG code = VUtil::GetSingleRetcode(codes.v);
    // Sending can succeed while the destination itself fails, so both codes are checked, and
    // either goes back to the sender unchanged.
    if (code != 0)
        return code;
    // One answer per destination; the first is the medium's pairs.
    VUtil::GetElement_VARIANT(answer.v, 0, pairs.v);
    // The stream only borrows the pairs, a local of this call, so it has to be recorded before the
    // call returns.
    info.mediumInfo = &pairs.v;
    return m_database && info.record(*m_database) ? 0 : 1;
}

int CVekKivStats::getUserStreamProfile(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const LONG length = VUtil::GetArrayLength(parameters);
    // The list constructor bounds the size: a request for 0 gets 20 entries, one for 50000 gets
    // 10000.
    const LONG size = length < 2 ? StatTopList::kDefaultSize : VUtil::GetElement_long(parameters, 1);
    CUserProfile profile(size);
    if (!m_database)
        return -1;
    int code = 0;
    // A third element, even an empty word list, selects the filtered query; without words that
    // gives the unfiltered lists.
    if (length < 3) {
        code = m_database->GetUserStreamProfile(login, profile);
    } else {
        HeldVariant list;
        VUtil::GetElement_VARIANT(parameters, 2, list.v);
        std::vector<std::wstring> words;
        const LONG count = VUtil::GetArrayLengthEmpty(list.v);
        for (LONG i = 0; i < count; ++i)
            words.push_back(VUtil::GetElementWString(list.v, i));
        code = m_database->GetUserStreamProfileFiltered(login, words, profile);
    }
    if (code != 0)
        return code;
    if (result)
        profile.toVariant(*result);
    return 0;
}

int CVekKivStats::getLastTVStreamDate(const wchar_t*, const VARIANT&, VARIANT* result)
{
    DATE date = 0;
    if (!m_database || !m_database->GetLastStreamDate(kStreamLiveTV, date))
        return 404;
    if (result) {
        // Frees what the caller's variant held before its type and value are overwritten by hand.
        VariantClear(result);
        result->vt = VT_DATE;
        result->date = date;
    }
    return 0;
}
