#pragma once
// The client of the maker's web API: validating an account, creating one,
// changing its password and managing its e-mail addresses. Every call is one
// blocking HTTPS GET whose XML reply is read as XML. The host
// and the API key are settings; the peer verifies against the system's
// certificate authorities, TLS below 1.2 is refused, and a request that
// moves no data for its transfer time-out fails as a connection error. URLs, query strings
// and reply bodies are never logged: they carry passwords and sessions.
// One object serves one request at a time.

#include <QObject>

#include <array>
#include <list>
#include <string>
#include <utility>
#include <vector>

class QUrl;

class WebInterface : public QObject {
public:
    /// One e-mail record of getEmails (three texts; the service's reply does not fill them).
    using EmailRecord = std::array<std::wstring, 3>;
    /// Query items in order: name, value (wide text, sent as UTF-8).
    using Query = std::vector<std::pair<const char*, std::wstring>>;

    /// How long a request may go without data before it counts as failed.
    static constexpr int kTransferTimeoutMs = 30000;

    /// Requests with kTransferTimeoutMs.
    WebInterface();
    /// Requests with another transfer time-out (a test of a silent server
    /// then does not wait 30 s).
    explicit WebInterface(int transferTimeoutMs);
    ~WebInterface() override;

    /// Whether a web service is set ("portalserver" not empty). While none
    /// is, every call fails with 418 and nothing leaves the machine.
    static bool isServiceSet();

    /// "session.login": login becomes the spelling the service answers with;
    /// returns the session identifier. Status 3 gives code 1, 5 gives 403,
    /// 21 gives 419, any other failure -1.
    std::wstring checkValidLogin(std::wstring& login, const std::wstring& password);
    /// "special.user.create": status 8 gives 409; 10, 15, 23 give code 1; others -1.
    void createAccount(const std::wstring& login, const std::wstring& password, const std::wstring& email, bool tellMe);
    /// "user.changePassword": status 5 gives 403, others -1.
    void changePassword(const std::wstring& login, const std::wstring& oldPassword, const std::wstring& newPassword);

    // The e-mail calls validate the account first (checkValidLogin) and throw
    // -1 with the reply's message for any failed status.
    void addEmail(const std::wstring& login, const std::wstring& password, const std::wstring& email);
    void removeEmail(const std::wstring& login, const std::wstring& password, const std::wstring& email);
    /// An empty list on success: the reply's addresses are not read.
    std::list<EmailRecord> getEmails(const std::wstring& login, const std::wstring& password);
    void setDefaultEmail(const std::wstring& login, const std::wstring& password, const std::wstring& email);
    void sendEmailConfirmation(const std::wstring& login, const std::wstring& password, const std::wstring& email);

    /// One blocking GET of url; the reply body decoded from UTF-8. No answer
    /// throws 418 "Connection error. …", a TLS handshake failure -1 "Server
    /// certificate not valid, …". where names the caller in log lines.
    std::wstring getRequest(const QUrl& url, const wchar_t* where = L"WebInterface::getRequest");

    /// The code of the reply's first status element and, for a non-zero one,
    /// the element's content as written; -1 when there is no such element,
    /// its code is no number, or a non-zero one's element does not end.
    static int parseStatusReply(const std::wstring& reply, std::wstring& message);
    /// The status of a login reply; with 0 also the "login" attribute of the
    /// first element that has one and the text of the first kivSessionId
    /// element (-1 when either is missing).
    static int parseLoginReply(const std::wstring& reply, std::wstring& message, std::wstring& login,
                               std::wstring& sessionId);

    /// "https://<host><path>?<items>", each value percent-encoded once from
    /// its UTF-8 bytes (so '+', '&', '=' and '%' arrive as sent).
    static QUrl buildUrl(const std::wstring& host, const std::wstring& path, const Query& items);

    /// The error text of the last request (empty when it succeeded).
    const std::wstring& getErrorText() const { return m_errorText; }
    /// How long a request may go without data, in milliseconds.
    int transferTimeoutMs() const { return m_transferTimeoutMs; }

private:
    /// One e-mail call: validation (login takes the service's spelling), then
    /// the GET of call on the portal host with the item and the session; the
    /// reply's status, and its message when it is not 0.
    int emailCall(const wchar_t* where, const wchar_t* call, std::wstring& login, const std::wstring& password,
                  const char* itemName, const std::wstring& itemValue, std::wstring& message);

    int m_transferTimeoutMs{kTransferTimeoutMs};
    std::wstring m_errorText;
    std::wstring m_replyText;
};
