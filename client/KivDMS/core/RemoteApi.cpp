/*
 * Talks to an XML web API over HTTPS. The public calls build a query and hand it to request(),
 * which waits for the reply, parses it and reports a status code; they then copy the reply's
 * elements into plain structures. Code 0 is success, and -1 stands for a missing host, a failed
 * transfer or an unreadable reply. Login data and session id are shared under m_lock, which is
 * held only to copy or set them, never during a transfer. A call refused for its session logs in
 * and is repeated once.
 */
#include "kiv/dms/RemoteApi.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/streamer/NetworkRequestThread.h"

#include <QDomDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const wchar_t* const kSettingsKey = L"Software\\Dorvane\\Kiv\\KivTrayIcon";
// The launcher's default key, so both clients of the web API speak alike.
const wchar_t* const kDefaultApiKey = L"4qz7wk2pmrtvx";

std::wstring setting(const wchar_t* name)
{
    std::wstring value;
    CRegistry::getInstance()->getString(kSettingsKey, name, value);
    return value;
}

// Encoding the value keeps a "&" or "=" inside it from being read as the start of another item:
// "a&b" is sent as "a%26b".
QString item(const char* name, const std::wstring& value)
{
    return QString::fromLatin1(name) + '=' +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdWString(value)));
}

// A missing attribute reads as empty text, which is no number, so it gives the fallback too.
int32_t decimal(const QDomElement& element, const char* attribute, int32_t fallback)
{
    bool ok = false;
    const int32_t value = element.attribute(QString::fromLatin1(attribute)).toInt(&ok);
    return ok ? value : fallback;
}

std::wstring text(const QDomElement& element, const char* attribute)
{
    return element.attribute(QString::fromLatin1(attribute)).toStdWString();
}

// If a level is missing the result is a null element. Reading on from it gives null elements and
// empty attributes, so the callers' loops simply do not run.
QDomElement response(const QDomDocument& document, const char* part)
{
    return document.documentElement().firstChildElement("response").firstChildElement(part);
}

} // namespace

// Leaves out everything from a "?" up to the next space, tab or line break. Network error texts
// can quote the requested address, whose query may hold the key, login, password or session id,
// and these must stay out of the log. "get x?sid=1 failed" becomes "get x failed".
std::wstring RemoteApi::withoutQueries(const std::wstring& text)
{
    std::wstring out;
    bool inQuery = false;
    for (wchar_t c : text) {
        if (c == L'?') inQuery = true;
        else if (c == L' ' || c == L'\t' || c == L'\n') inQuery = false;
        if (!inQuery) out += c;
    }
    return out;
}

void RemoteApi::setCredentials(const std::wstring& login, const std::wstring& password)
{
    PScopedLock guard(&m_lock);
    // A session belongs to the login that opened it. The comparison has to come before m_login is
    // overwritten; the same login with a new password keeps its session.
    if (login != m_login) m_sessionId.clear();
    m_login = login;
    m_password = password;
}

// Both pointers may be null. With neither, the reply is not parsed, so a refused session goes
// unnoticed and no new login follows. Callers that need the result must pass code and check it for
// 0, since nothing else is returned.
void RemoteApi::request(const QString& method, const QString& items, QDomDocument* document, int32_t* code,
                        bool mayRelogin)
{
    const std::wstring host = setting(L"portalserver");
    if (host.empty()) {
        if (code) *code = -1;
        logWarn(L"Request failed: %ls - no web service host set", method.toStdWString().c_str());
        return;
    }
    QString address = QString::fromLatin1("https://") + QString::fromStdWString(host) + "/kiv/xml/" + method + '?' +
                      items;
    {
        PScopedLock guard(&m_lock);
        // The lock ends with this block, before the blocking transfer, so other threads need not
        // wait for the network to use the session or set credentials.
        if (!m_sessionId.empty()) address += "&sid=" + QString::fromStdWString(m_sessionId);
    }
    // The items are already percent-encoded. fromEncoded() takes them as they are, where encoding
    // again would turn "%26" into "%2526".
    kiv::streamer::NetworkRequestThread thread(QNetworkRequest(QUrl::fromEncoded(address.toUtf8())));
    if (!thread.startGetAndWait()) {
        if (code) *code = -1;
        const QNetworkReply* reply = thread.getReply();
        const std::wstring error = reply ? reply->errorString().toStdWString() : std::wstring(L"no reply");
        logWarn(L"Request failed: %ls", withoutQueries(error).c_str());
        return;
    }
    if (!document && !code) return;
    QDomDocument local;
    QDomDocument& parsed = document ? *document : local;
    QString message;
    int line = 0;
    int column = 0;
    if (!parsed.setContent(thread.body(), false, &message, &line, &column)) {
        logWarn(L"Failed to parse response:%d:%d: %ls", line, column, message.toStdWString().c_str());
        if (code) *code = -1;
        return;
    }
    const QDomElement status = parsed.documentElement().firstChildElement("status");
    bool numeric = false;
    const int32_t result = status.attribute("code").toInt(&numeric);
    // A reply without a numeric status code counts as -1, so well-formed XML of another kind is
    // not taken for success.
    if (code) *code = numeric ? result : -1;
    if (numeric && result == 0) return;
    // Codes 2 and 7 are handled as an invalid session. Leaving out session.login keeps a refused
    // login from calling itself.
    if (numeric && (result == 2 || result == 7) && method != "session.login") {
        if (!mayRelogin) return;
        logDebug(L"Web API session not valid (%ls, code %d), logging in again", method.toStdWString().c_str(),
                 result);
        // The repeat runs with mayRelogin false, which ends the recursion after one more try. It
        // writes to the same document and code, so the caller sees only the second answer; if the
        // login fails, the code stays 2 or 7.
        if (login()) request(method, items, document, code, false);
        return;
    }
    logWarn(L"Request failed: %ls - %ls", status.attribute("code").toStdWString().c_str(),
            status.attribute("desc").toStdWString().c_str());
}

bool RemoteApi::login()
{
    // The credentials are copied out so that request(), which takes m_lock itself, is called
    // without holding it.
    std::wstring login;
    std::wstring password;
    {
        PScopedLock guard(&m_lock);
        login = m_login;
        password = m_password;
    }
    std::wstring key = setting(L"apikey");
    if (key.empty()) key = kDefaultApiKey;
    const QString items = item("apiKey", key) + '&' + item("l", login) + '&' + item("passwordSHA1", password);
    QDomDocument document;
    int32_t code = -1;
    request("session.login", items, &document, &code, false);
    if (code != 0) return false;
    const std::wstring session = document.documentElement()
                                     .firstChildElement("response")
                                     .firstChildElement("kivSession")
                                     .firstChildElement("kivSessionId")
                                     .text()
                                     .toStdWString();
    {
        PScopedLock guard(&m_lock);
        m_sessionId = session;
    }
    logDebug(L"Web API session opened");
    return true;
}

// Groups and items are appended to what result already holds, so callers pass an empty one. On
// failure it is left untouched.
bool RemoteApi::search(const SearchQuery& query, SearchResult& result)
{
    const QString items = item("q", query.q) + '&' + item("fields", query.fields) + '&' +
                          item("groupBy", query.groupBy) + '&' + item("sortBy", query.sortBy) + '&' +
                          item("start", std::to_wstring(query.start)) + '&' +
                          item("count", std::to_wstring(query.count == 0 ? 100 : query.count));
    QDomDocument document;
    int32_t code = -1;
    request("media.search", items, &document, &code, true);
    if (code != 0) return false;
    const QDomElement answer = response(document, "searchResult");
    // Both counts are the server's own figures. They are not reduced for items dropped below, so
    // itemCount can exceed the number of entries.
    result.groupCount = decimal(answer, "groupCount", 0);
    result.itemCount = decimal(answer, "itemCount", 0);
    for (QDomElement g = answer.firstChildElement("group"); !g.isNull(); g = g.nextSiblingElement("group")) {
        SearchGroup group;
        group.field = text(g, "field");
        group.value = text(g, "value");
        group.title = text(g, "title");
        group.itemCount = decimal(g, "itemCount", 0);
        result.groups.push_back(group);
    }
    bool dropped = false;
    for (QDomElement i = answer.firstChildElement("item"); !i.isNull(); i = i.nextSiblingElement("item")) {
        SearchItem entry;
        entry.properties[L"kivMediumId"] = text(i, "kivMediumId");
        for (QDomElement f = i.firstChildElement("field"); !f.isNull(); f = f.nextSiblingElement("field"))
            entry.properties[text(f, "name")] = f.firstChild().nodeValue().toStdWString();
        // An item without a stream address is left out of the result. The warning is written once
        // per search, however many were dropped.
        if (entry.properties.value(L"streamUrl").empty()) {
            dropped = true;
            continue;
        }
        result.items.push_back(entry);
    }
    if (dropped) logWarn(L"Search '%ls' has invalid items", query.q.c_str());
    return true;
}

bool RemoteApi::getExternalSources(const std::wstring& mediaType, std::list<ExternalSource>& sources)
{
    QDomDocument document;
    int32_t code = -1;
    request("media.getExternalSources", item("mediaType", mediaType), &document, &code, true);
    if (code != 0) return false;
    // Cleared only after a successful answer, so a failed call leaves the caller's earlier list as
    // it was.
    sources.clear();
    const QDomElement list = response(document, "externalSources");
    for (QDomElement s = list.firstChildElement("source"); !s.isNull(); s = s.nextSiblingElement("source")) {
        // Any non-empty value excludes the source, even "0" or "false".
        if (!s.attribute("requiresLogin").isEmpty()) continue;
        ExternalSource source;
        source.value = text(s, "value");
        source.title = text(s, "title");
        source.mediaType = text(s, "mediaType");
        for (QDomElement r = s.firstChildElement("requestType"); !r.isNull();
             r = r.nextSiblingElement("requestType")) {
            // Request types that require a search text are skipped. A source left with no request
            // types is still listed.
            if (r.attribute("search").compare("required", Qt::CaseInsensitive) == 0) continue;
            const std::wstring value = text(r, "value");
            const std::wstring title = text(r, "title");
            // The value serves as the title where none is given, so each entry has something to
            // show.
            source.requestTypes[value] = title.empty() ? value : title;
        }
        sources.push_back(source);
    }
    return true;
}
