#include "kiv/launcher/WebInterface.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/QCoreAppThread.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PCondMutex.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QUrl>
#include <QXmlStreamReader>

#include <memory>

namespace {

const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";
const wchar_t* const kTrayIconKey = L"Software\\Dorvane\\Kiv\\KivTrayIcon";
const wchar_t* const kDefaultApiKey = L"4qz7wk2pmrtvx";
const wchar_t* const kApiPath = L"/kiv/xml/";
const wchar_t* const kConnectionError = L"Connection error. Is your computer connected to Internet?";
const wchar_t* const kCertificateError =
    L"Server certificate not valid, please make sure your computer date and time are correct.";

/// A text setting, read at every call; empty when missing.
std::wstring setting(const wchar_t* key, const wchar_t* name)
{
    std::wstring value;
    CRegistry::getInstance()->getString(key, name, value);
    return value;
}

std::wstring portalHost() { return setting(kTrayIconKey, L"portalserver"); }

/// "createaccountserver" when set, else the portal host.
std::wstring accountHost()
{
    const std::wstring server = setting(kTrayIconKey, L"createaccountserver");
    return server.empty() ? portalHost() : server;
}

std::wstring apiKey()
{
    const std::wstring key = setting(kTrayIconKey, L"apikey");
    return key.empty() ? kDefaultApiKey : key;
}

/// What the XML of a reply holds for the client: the first status element
/// (its code and message), the first element with a "login" attribute and
/// the first kivSessionId element. Reading stops at the first XML error;
/// what was complete before it counts.
struct ReplyParts {
    bool hasStatus{false};   ///< a status element with a decimal code
    int code{0};
    bool hasMessage{false};  ///< the status element was read to its end
    std::wstring message;    ///< its content as written, markup included
    bool hasLogin{false};
    std::wstring login;
    bool hasSession{false};
    std::wstring sessionId;
};

ReplyParts readReply(const std::wstring& reply)
{
    ReplyParts parts;
    const QString text = QString::fromStdWString(reply);
    QXmlStreamReader xml(text);
    bool statusSeen = false;
    int depth = 0, statusDepth = 0; // statusDepth > 0 while inside the first status element
    qint64 messageStart = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (!parts.hasLogin && attributes.hasAttribute(QLatin1String("login"))) {
                parts.hasLogin = true;
                parts.login = attributes.value(QLatin1String("login")).toString().toStdWString();
            }
            if (!statusSeen && xml.name() == QLatin1String("status")) {
                statusSeen = true;
                // No code, or one that is no number: the reply has no readable status.
                parts.code = attributes.value(QLatin1String("code")).toInt(&parts.hasStatus, 10);
                statusDepth = depth;
                messageStart = xml.characterOffset();
            } else if (!parts.hasSession && xml.name() == QLatin1String("kivSessionId")) {
                const QString session = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth; // the element's end was read with its text
                parts.hasSession = !xml.hasError();
                if (parts.hasSession)
                    parts.sessionId = session.toStdWString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == statusDepth) {
                // The message as written between the tags, markup included;
                // an element closed in its own tag has none.
                const int start = static_cast<int>(messageStart);
                const int end = text.lastIndexOf(QLatin1Char('<'), static_cast<int>(xml.characterOffset()) - 1);
                if (end > start)
                    parts.message = text.mid(start, end - start).toStdWString();
                parts.hasMessage = true;
                statusDepth = 0;
            }
            --depth;
        }
    }
    return parts;
}

/// The status of the parts (-1 when unreadable) and the message of a non-zero one.
int statusOf(const ReplyParts& parts, std::wstring& message)
{
    if (!parts.hasStatus)
        return -1;
    if (parts.code == 0)
        return 0;
    if (!parts.hasMessage)
        return -1;
    message = parts.message;
    return parts.code;
}

/// What one request left behind, shared with the handlers on the application's thread.
struct Outcome {
    PCondMutex done{false};
    QNetworkReply::NetworkError error{QNetworkReply::NoError};
    QByteArray body;
    QEventLoop* loop{nullptr};
};

/// Sends the GET; runs on the application object's thread, where the
/// network objects live and their signals are delivered.
void startRequest(const QUrl& url, int transferTimeoutMs, const std::shared_ptr<Outcome>& outcome)
{
    auto* manager = new QNetworkAccessManager();
    QNetworkRequest request(url);
    // A server that accepts and then stays silent must not hold the caller forever.
    request.setTransferTimeout(transferTimeoutMs);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::SecureProtocols);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);
    QNetworkReply* reply = manager->get(request);
    // The whole body is read at the end: replies may come in any number of pieces.
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager, outcome]() {
        outcome->error = reply->error();
        outcome->body = reply->readAll();
        reply->deleteLater();
        manager->deleteLater();
        if (outcome->loop)
            outcome->loop->quit();
        outcome->done.signal();
    });
}

} // namespace

bool WebInterface::isServiceSet() { return !portalHost().empty(); }

WebInterface::WebInterface() = default;

WebInterface::WebInterface(int transferTimeoutMs) : m_transferTimeoutMs(transferTimeoutMs) {}

WebInterface::~WebInterface() = default;

QUrl WebInterface::buildUrl(const std::wstring& host, const std::wstring& path, const Query& items)
{
    QByteArray query;
    for (const auto& item : items) {
        if (!query.isEmpty())
            query += '&';
        query += item.first;
        query += '=';
        query += QUrl::toPercentEncoding(QString::fromStdWString(item.second));
    }
    QUrl url(QString::fromStdWString(L"https://" + host + path), QUrl::StrictMode);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

std::wstring WebInterface::getRequest(const QUrl& url, const wchar_t* where)
{
    m_errorText.clear();
    m_replyText.clear();
    QCoreApplication* application = QCoreAppThread::ensureApplication(where);
    auto outcome = std::make_shared<Outcome>();
    if (!url.isValid() || url.host().isEmpty() || !application) {
        // No server configured: nothing is sent.
        outcome->error = QNetworkReply::HostNotFoundError;
    } else if (QThread::currentThread() == application->thread()) {
        QEventLoop loop;
        outcome->loop = &loop;
        startRequest(url, m_transferTimeoutMs, outcome);
        if (!outcome->done.isSet())
            loop.exec();
        outcome->loop = nullptr;
    } else {
        const int timeoutMs = m_transferTimeoutMs;
        QMetaObject::invokeMethod(
            application, [url, timeoutMs, outcome]() { startRequest(url, timeoutMs, outcome); }, Qt::QueuedConnection);
        outcome->done.wait();
    }

    if (outcome->error != QNetworkReply::NoError) {
        logError(L"[WebInterface::getRequestFinished] request failed (%d)", static_cast<int>(outcome->error));
        m_errorText = outcome->error == QNetworkReply::SslHandshakeFailedError ? kCertificateError : kConnectionError;
        if (m_errorText == kConnectionError)
            throw KivAPIConnectionFailedException(m_errorText.c_str());
        throw KivAPIException(-1, m_errorText.c_str());
    }
    // Bytes that are not UTF-8 become U+FFFD.
    m_replyText = QString::fromUtf8(outcome->body).toStdWString();
    return m_replyText;
}

int WebInterface::parseStatusReply(const std::wstring& reply, std::wstring& message)
{
    return statusOf(readReply(reply), message);
}

int WebInterface::parseLoginReply(const std::wstring& reply, std::wstring& message, std::wstring& login,
                                  std::wstring& sessionId)
{
    sessionId.clear();
    const ReplyParts parts = readReply(reply);
    const int status = statusOf(parts, message);
    if (status != 0)
        return status;
    if (!parts.hasLogin)
        return -1;
    login = parts.login;
    if (!parts.hasSession)
        return -1;
    sessionId = parts.sessionId;
    return 0;
}

std::wstring WebInterface::checkValidLogin(std::wstring& login, const std::wstring& password)
{
    const QUrl url = buildUrl(accountHost(), std::wstring(kApiPath) + L"session.login",
                              {{"apiKey", apiKey()}, {"l", login}, {"password", password}, {"lang", setting(kProductKey, L"lang")}});
    const std::wstring reply = getRequest(url, L"WebInterface::checkValidLogin");
    std::wstring message, answeredLogin, sessionId;
    const int status = parseLoginReply(reply, message, answeredLogin, sessionId);
    if (status != 0) {
        logError(L"[WebInterface::checkValidLogin] account validation failed (response) (%d): %ls", status, message.c_str());
        switch (status) {
        case 3:
            throw KivAPIInvalidParameterException(message.c_str());
        case 5:
            throw KivAPIAccessDeniedException(message.c_str());
        case 21:
            throw KivAPIInactivatedAccountException(message.c_str());
        default:
            throw KivAPIException(-1, message.c_str());
        }
    }
    login = answeredLogin;
    return sessionId;
}

void WebInterface::createAccount(const std::wstring& login, const std::wstring& password, const std::wstring& email,
                                 bool tellMe)
{
    std::wstring path = setting(kTrayIconKey, L"createaccounturl");
    if (path.empty())
        path = L"/kiv/xml/special.user.create";
    const QUrl url = buildUrl(accountHost(), path,
                              {{"apiKey", apiKey()},
                               {"lg", login},
                               {"p1", password},
                               {"p2", password},
                               {"tellme", tellMe ? L"1" : L"0"},
                               {"em", email},
                               {"pm", setting(kProductKey, L"promocode")},
                               {"sk", setting(kProductKey, L"skin")},
                               {"lang", setting(kProductKey, L"lang")}});
    const std::wstring reply = getRequest(url, L"WebInterface::createAccount");
    std::wstring message;
    const int status = parseStatusReply(reply, message);
    if (status == 0)
        return;
    logError(L"[WebInterface::createAccount] account creation failed (response) (%d): %ls", status, message.c_str());
    switch (status) {
    case 8:
        throw KivAPIAlreadyExistingException(message.c_str());
    case 10:
    case 15:
    case 23:
        throw KivAPIInvalidParameterException(message.c_str());
    default:
        throw KivAPIException(-1, message.c_str());
    }
}

void WebInterface::changePassword(const std::wstring& login, const std::wstring& oldPassword,
                                  const std::wstring& newPassword)
{
    const QUrl url = buildUrl(accountHost(), std::wstring(kApiPath) + L"user.changePassword",
                              {{"login", login},
                               {"oldPassword", oldPassword},
                               {"newPassword1", newPassword},
                               {"newPassword2", newPassword}});
    const std::wstring reply = getRequest(url, L"WebInterface::changePassword");
    std::wstring message;
    const int status = parseStatusReply(reply, message);
    if (status != 0) {
        logError(L"[WebInterface::changePassword] error changing password: %ls", message.c_str());
        if (status == 5)
            throw KivAPIAccessDeniedException(message.c_str());
        throw KivAPIException(-1, message.c_str());
    }
    logInfo(L"[WebInterface::changePassword] password successfully changeed for login: %ls", login.c_str());
}

int WebInterface::emailCall(const wchar_t* where, const wchar_t* call, std::wstring& login, const std::wstring& password,
                            const char* itemName, const std::wstring& itemValue, std::wstring& message)
{
    const std::wstring sessionId = checkValidLogin(login, password);
    const QUrl url = buildUrl(portalHost(), std::wstring(kApiPath) + call, {{itemName, itemValue}, {"kivSessionId", sessionId}});
    return parseStatusReply(getRequest(url, where), message);
}

void WebInterface::addEmail(const std::wstring& login, const std::wstring& password, const std::wstring& email)
{
    std::wstring account = login, message;
    if (emailCall(L"WebInterface::addEmail", L"user.addEmail", account, password, "email", email, message) != 0) {
        logError(L"[WebInterface::addEmail] error adding email: %ls", message.c_str());
        throw KivAPIException(-1, message.c_str());
    }
    logInfo(L"[WebInterface::addEmail] email %ls succefully added for login: %ls", email.c_str(), account.c_str());
}

void WebInterface::removeEmail(const std::wstring& login, const std::wstring& password, const std::wstring& email)
{
    std::wstring account = login, message;
    if (emailCall(L"WebInterface::removeEmail", L"user.removeEmail", account, password, "email", email, message) != 0)
        throw KivAPIException(-1, message.c_str());
    logInfo(L"[WebInterface::removeEmail] removed succefully email %ls for user %ls ", email.c_str(), account.c_str());
}

std::list<WebInterface::EmailRecord> WebInterface::getEmails(const std::wstring& login, const std::wstring& password)
{
    std::wstring account = login, message;
    if (emailCall(L"WebInterface::getEmails", L"user.getEmails", account, password, "login", account, message) != 0)
        throw KivAPIException(-1, message.c_str());
    logInfo(L"[WebInterface::getEmails] getEmails succefully returned for login: %ls", account.c_str());
    return {};
}

void WebInterface::setDefaultEmail(const std::wstring& login, const std::wstring& password, const std::wstring& email)
{
    std::wstring account = login, message;
    if (emailCall(L"WebInterface::setDefaultEmail", L"setDefaultEmail", account, password, "email", email, message) != 0) {
        logError(L"[WebInterface::setDefaultEmail] error setting default email %ls for login %ls", email.c_str(),
                 account.c_str());
        throw KivAPIException(-1, message.c_str());
    }
    logInfo(L"[WebInterface::setDefaultEmail] email %ls correctly set for user %ls ", email.c_str(), account.c_str());
}

void WebInterface::sendEmailConfirmation(const std::wstring& login, const std::wstring& password, const std::wstring& email)
{
    std::wstring account = login, message;
    if (emailCall(L"WebInterface::sendEmailConfirmation", L"sendEmailConfirmation", account, password, "email", email,
                  message) != 0) {
        logError(L"[WebInterface::sendEmailConfirmation] error sending confirmation mail to %ls", email.c_str());
        throw KivAPIException(-1, message.c_str());
    }
    logInfo(L"[WebInterface::sendEmailConfirmation] confirmation mail succefully sent to %ls", email.c_str());
}
