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

#include <cstdlib>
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

/// Position of needle in text from from on; npos also for a match at 0,
/// which the reply format never has (a reply starts with its declaration).
std::size_t findAfterStart(const std::wstring& text, const wchar_t* needle, std::size_t from = 0)
{
    const std::size_t at = text.find(needle, from);
    return at == 0 ? std::wstring::npos : at;
}

/// The message between the ">" after quote and the next "</status>"; false when either is missing.
bool statusMessage(const std::wstring& reply, std::size_t quote, std::wstring& message)
{
    const std::size_t open = findAfterStart(reply, L">", quote);
    if (open == std::wstring::npos)
        return false;
    const std::size_t close = findAfterStart(reply, L"</status>", open + 1);
    if (close == std::wstring::npos)
        return false;
    message = reply.substr(open + 1, close - open - 1);
    return true;
}

/// The status digits of reply: start and end (the closing quote); false without them.
bool statusDigits(const std::wstring& reply, std::size_t& start, std::size_t& quote)
{
    static const wchar_t kStatusOpen[] = L"<status code=\"";
    const std::size_t at = findAfterStart(reply, kStatusOpen);
    if (at == std::wstring::npos)
        return false;
    start = at + (sizeof kStatusOpen / sizeof kStatusOpen[0] - 1);
    quote = findAfterStart(reply, L"\"", start);
    return quote != std::wstring::npos;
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
void startRequest(const QUrl& url, const std::shared_ptr<Outcome>& outcome)
{
    auto* manager = new QNetworkAccessManager();
    QNetworkRequest request(url);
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

WebInterface::WebInterface() = default;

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
        startRequest(url, outcome);
        if (!outcome->done.isSet())
            loop.exec();
        outcome->loop = nullptr;
    } else {
        QMetaObject::invokeMethod(application, [url, outcome]() { startRequest(url, outcome); }, Qt::QueuedConnection);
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
    std::size_t start = 0, quote = 0;
    if (!statusDigits(reply, start, quote))
        return -1;
    const std::string digits(reply.begin() + static_cast<std::ptrdiff_t>(start),
                             reply.begin() + static_cast<std::ptrdiff_t>(quote));
    const int status = std::atoi(digits.c_str());
    if (status == 0)
        return 0;
    return statusMessage(reply, quote, message) ? status : -1;
}

int WebInterface::parseLoginReply(const std::wstring& reply, std::wstring& message, std::wstring& login,
                                  std::wstring& sessionId)
{
    sessionId.clear();
    std::size_t start = 0, quote = 0;
    if (!statusDigits(reply, start, quote))
        return -1;
    const int status = static_cast<int>(std::wcstol(reply.substr(start, quote - start).c_str(), nullptr, 10));
    if (status != 0)
        return statusMessage(reply, quote, message) ? status : -1;

    static const wchar_t kLoginOpen[] = L"login=\"";
    const std::size_t loginAt = findAfterStart(reply, kLoginOpen);
    if (loginAt == std::wstring::npos)
        return -1;
    const std::size_t loginStart = loginAt + (sizeof kLoginOpen / sizeof kLoginOpen[0] - 1);
    const std::size_t loginEnd = findAfterStart(reply, L"\"", loginStart);
    if (loginEnd == std::wstring::npos)
        return -1;
    login = reply.substr(loginStart, loginEnd - loginStart);

    const std::size_t sessionAt = findAfterStart(reply, L"kivSessionId");
    if (sessionAt == std::wstring::npos)
        return -1;
    const std::size_t sessionStart = sessionAt + 13; // behind the name and its ">"
    const std::size_t sessionEnd = findAfterStart(reply, L"</kivSessionId>", sessionStart);
    if (sessionEnd == std::wstring::npos)
        return -1;
    sessionId = reply.substr(sessionStart, sessionEnd - sessionStart);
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
