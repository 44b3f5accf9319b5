// The library's search service: one request on a connection of the login's library.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/search/CKivSearchAPI.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/vek/VekErrorKinds.h"

void CKivMediaApp::SearchMedia(const std::wstring& login, const std::wstring& sharedTo, const std::wstring& q,
                               const std::wstring& fields, const std::wstring& groupBy, const std::wstring& sortBy,
                               int32_t start, int32_t count, VARIANT* groups, VARIANT* fieldNames, VARIANT* items,
                               int* itemTotal, int* groupTotal, std::vector<int64_t> shareUserIds)
{
    const std::shared_ptr<CKivMediaDBManager> manager = getDBManager();
    if (!manager) throw VekAccessDeniedException();
    // An unknown login throws its 404 here.
    MediaAutoReleaseConnection holder(manager, manager->getConnection(login));
    if (!holder.connection) throw VekAccessDeniedException();
    CKivSearchAPI search(login, sharedTo, q, fields, groupBy, sortBy, start, count, &holder, this);
    int32_t items32 = 0;
    int32_t groups32 = 0;
    search.search(groups, fieldNames, items, &items32, &groups32, std::move(shareUserIds));
    // A typo must not read as "no match": the bus's bad-parameter code, with
    // the parser's reason in the service log (the answer has no message).
    if (!search.parseError().empty())
        throw VekInvalidParameterException((L"search query: " + search.parseError()).c_str());
    *itemTotal = items32;
    *groupTotal = groups32;
}
