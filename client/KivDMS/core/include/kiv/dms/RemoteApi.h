#pragma once
// The media server's client of the web service's API (HTTPS, XML replies):
// web searches and the lists of external sources. It logs in with the
// account's credentials, keeps the session id the server hands out, adds it
// to every call, and logs in again once when the server reports that the
// session is no longer valid (codes 2 and 7).
//
// The host and the key are the launcher's settings "portalserver" and
// "apikey"; nothing is sent while the host is empty. Secrets (the key, the
// password's digest, the session id) never reach the log: failures are
// logged with the method and the code, addresses without their query.

#include "kiv/dms/ExternalSource.h"
#include "kiv/dms/SearchQuery.h"
#include "kiv/dms/SearchResult.h"
#include "kiv/foundation/PMutex.h"

#include <QString>

#include <cstdint>
#include <list>
#include <string>

class QDomDocument;

class RemoteApi {
public:
    RemoteApi() = default;
    virtual ~RemoteApi() = default;
    RemoteApi(const RemoteApi&) = delete;
    RemoteApi& operator=(const RemoteApi&) = delete;

    /// A new login drops the session; the same login keeps it.
    void setCredentials(const std::wstring& login, const std::wstring& password);
    /// false when the request failed (result untouched); items without a
    /// stream URL are dropped.
    bool search(const SearchQuery& query, SearchResult& result);
    /// false when the request failed (list untouched); else the list is replaced.
    bool getExternalSources(const std::wstring& mediaType, std::list<ExternalSource>& sources);

    /// text with every query (from "?" up to the next blank) cut out.
    static std::wstring withoutQueries(const std::wstring& text);

private:
    bool login();
    /// One call of method with the encoded query items; fills document and
    /// code when given. A call other than the login renews an invalid session
    /// once and repeats itself once.
    void request(const QString& method, const QString& items, QDomDocument* document, int32_t* code,
                 bool mayRelogin);

    PMutex m_lock;
    std::wstring m_login;
    std::wstring m_password;
    std::wstring m_sessionId;
};
