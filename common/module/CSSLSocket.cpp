/*
 * Carries traffic plainly or through OpenSSL, depending on whether m_ssl is set. initializeSSL
 * must first build the context that the whole process shares; create or prepareSSL then makes an
 * SSL object from it, and startSSL does the client handshake. Writes collect in a buffer that
 * grows on demand, and flush sends it by whichever path is active. stopSSL drops the SSL object
 * and leaves the descriptor open for plain traffic. Each SSL result goes through checkSSLError,
 * which also logs the cause, except those of shutdown.
 */
#include "kiv/module/CSSLSocket.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Socket.h"
#include "kiv/platform/SocketErrors.h"
#include "kiv/platform/Text.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// The process's client context and whether the CA file was loaded into it.
SSL_CTX* g_context = nullptr;
bool g_caLoaded = false;
// One handshake at a time in the process.
PMutex g_handshakeLock;

std::wstring wide(const char* text) { return kiv::platform::utf8ToWide(text ? text : ""); }

bool isIpAddress(const std::string& host)
{
    // 16 bytes hold the longer of the two forms, an IPv6 address.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

} // namespace

// Mode 0 prepares a client and mode 1 a server, both needing the context; any other mode leaves
// the socket plain. No handshake takes place yet. When the result is null, the descriptor has been
// closed.
std::unique_ptr<CSSLSocket> CSSLSocket::create(int descriptor, int mode)
{
    std::unique_ptr<CSSLSocket> socket(new CSSLSocket(descriptor));
    if (!socket->hasBuffer())
        return nullptr; // the destructor closes the descriptor
    if (mode == 0 || mode == 1) {
        socket->m_ssl = socket->newSSL(mode == 1);
        if (!socket->m_ssl)
            return nullptr;
    }
    return socket;
}

CSSLSocket::~CSSLSocket()
{
    if (m_handshakeDone && m_ssl) {
        // Marked as shut down without the close alert and without waiting
        // for the peer's: the session stays resumable.
        SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_shutdown(m_ssl);
    }
    if (m_ssl)
        SSL_free(m_ssl);
    m_ssl = nullptr;
    // SSL_set_fd leaves the descriptor's ownership with the caller, so SSL_free has not closed it.
    closeDescriptor();
}

SSL* CSSLSocket::newSSL(bool serverSide)
{
    if (!g_context)
        return nullptr;
    SSL* ssl = SSL_new(g_context);
    if (!ssl)
        return nullptr;
    if (SSL_set_fd(ssl, m_socket) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    if (serverSide)
        SSL_set_accept_state(ssl);
    else
        SSL_set_connect_state(ssl);
    // A host stored earlier is applied to each new object. An address is matched as an address and
    // gets no server name indication, which carries host names only.
    if (!m_verifyHost.empty()) {
        const bool ip = isIpAddress(m_verifyHost);
        const int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), m_verifyHost.c_str())
                           : SSL_set1_host(ssl, m_verifyHost.c_str());
        if (set != 1) {
            SSL_free(ssl);
            return nullptr;
        }
        if (!ip)
            SSL_set_tlsext_host_name(ssl, m_verifyHost.c_str());
    }
    return ssl;
}

// Stores the name for SSL objects made later and applies it to the present one. It has to be set
// before the handshake, since that is when the certificate is checked against it.
bool CSSLSocket::setVerifyHost(const std::string& host)
{
    m_verifyHost = host;
    if (!m_ssl || host.empty())
        return true;
    if (isIpAddress(host))
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str()) == 1;
    SSL_set_tlsext_host_name(m_ssl, host.c_str());
    return SSL_set1_host(m_ssl, host.c_str()) == 1;
}

int CSSLSocket::detach()
{
    const int descriptor = m_socket;
    m_socket = -1;
    return descriptor;
}

int CSSLSocket::read(void* buffer, int length, int)
{
    if (m_socket < 0)
        return -1;
    if (m_ssl) {
        const int result = SSL_read(m_ssl, buffer, length);
        // Over TLS the peer's orderly close also comes back as -1, whereas the plain path below
        // passes on recv's 0 for it.
        return checkSSLError(result, "Failed SSL read") ? -1 : result;
    }
    const long result = recv(m_socket, buffer, static_cast<std::size_t>(length), 0);
    return result < 0 ? -1 : static_cast<int>(result);
}

int CSSLSocket::sslSend(const char* bytes, int length)
{
    const int result = SSL_write(m_ssl, bytes, length);
    return checkSSLError(result, "Failed SSL write") ? -1 : result;
}

int CSSLSocket::anySend(const char* bytes, int length)
{
    return m_ssl ? sslSend(bytes, length) : plainSend(bytes, length);
}

int CSSLSocket::sendBuffered(const char* bytes, int length)
{
    int sent;
    if (m_ssl) {
        const int result = SSL_write(m_ssl, bytes, length);
        sent = checkSSLError(result, "Failed SSL flush") ? -1 : result;
    } else {
        sent = plainSend(bytes, length);
    }
    // Counted piece by piece, so that a flush failing halfway still counts what went out.
    if (sent > 0)
        countSent(sent);
    return sent;
}

int CSSLSocket::write(const void* buffer, int length, int)
{
    if (!hasBuffer() || m_socket < 0 || length < 0)
        return -1;
    const int need = m_bufferLength + length;
    if (need > m_bufferSize) {
        // Too much for even the largest buffer: the older bytes go first, then the block is sent
        // directly. If some of them remain, the block is refused, as it would overtake them.
        if (need > kMaxBuffer) {
            flush();
            if (m_bufferLength > 0)
                return -1;
            const int sent = anySend(static_cast<const char*>(buffer), length);
            if (sent < 0)
                return -1;
            countSent(sent);
            return sent;
        }
        // Twice the need leaves room for the next writes: a need of 10000 bytes asks for 20000, or
        // for kMaxBuffer if that is less.
        if (!resizeBuffer(std::min(2 * need, kMaxBuffer)))
            return -1;
    }
    append(buffer, length);
    return length;
}

// The buffer is shrunk before sending, and only when the held bytes fit in one segment. After a
// large packet it is therefore a later flush that gives the memory back, even one with nothing to
// send.
int CSSLSocket::flush()
{
    if (!hasBuffer())
        return -1;
    // A buffer grown for one large packet goes back to one segment.
    if (m_bufferLength < kSegmentSize && m_bufferSize > kSegmentSize && !resizeBuffer(kSegmentSize))
        return -1;
    if (m_socket < 0)
        return -1;
    if (m_bufferLength == 0)
        return 0;
    return flushBuffer();
}

// Reading and clearing under one lock puts bytes counted by another thread into this result or the
// next, not into both.
int CSSLSocket::takeByteCount()
{
    PScopedLock lock(m_countLock);
    const int count = m_bytesSent;
    m_bytesSent = 0;
    return count;
}

// Over TLS, the decrypted bytes that OpenSSL already holds, which waiting on the descriptor would
// not reveal. Without TLS, 1 only means that the descriptor is open, not that data has arrived.
int CSSLSocket::pendingInput()
{
    if (m_ssl)
        return SSL_pending(m_ssl);
    return m_socket >= 0 ? 1 : 0;
}

// The caller receives a reference of its own and has to release it with SSL_SESSION_free.
SSL_SESSION* CSSLSocket::getSession() { return m_ssl ? SSL_get1_session(m_ssl) : nullptr; }

bool CSSLSocket::stopSSL()
{
    if (!m_ssl)
        return true;
    SSL* ssl = m_ssl;
    // Cleared first, so that the socket is plain from here on however the shutdown ends. Nothing
    // is flushed here: buffered bytes that belong to the TLS stream must be flushed before.
    m_ssl = nullptr;
    if (m_socket < 0) {
        SSL_free(ssl);
        return false;
    }
    // Limits the wait for the peer's close alert to 15 seconds. Afterwards both timeouts are 20
    // seconds, whatever they were before.
    kiv::platform::setSocketTimeoutMs(m_socket, true, 15000);
    kiv::platform::setSocketTimeoutMs(m_socket, false, 15000);
    if (SSL_shutdown(ssl) == 0)
        SSL_shutdown(ssl); // the peer's close alert had not arrived yet
    kiv::platform::setSocketTimeoutMs(m_socket, true, 20000);
    kiv::platform::setSocketTimeoutMs(m_socket, false, 20000);
    SSL_free(ssl);
    return true;
}

bool CSSLSocket::prepareSSL(bool serverSide, SSL_SESSION* savedSession)
{
    if (!g_context || m_socket < 0)
        return false;
    // The new object is built before the old one is freed, so a failure leaves the present state
    // untouched.
    SSL* ssl = newSSL(serverSide);
    if (!ssl)
        return false;
    if (m_ssl)
        SSL_free(m_ssl);
    m_ssl = ssl;
    // OpenSSL takes its own reference; the caller still owns savedSession.
    if (savedSession)
        SSL_set_session(m_ssl, savedSession);
    return true;
}

// Meaningful after the handshake. If the session was not resumed, the caller's reference is
// released here and the pointer must not be used again; without an SSL object the reference stays
// with the caller.
bool CSSLSocket::sessionReused(SSL_SESSION* savedSession)
{
    if (!m_ssl || !savedSession)
        return false;
    if (SSL_session_reused(m_ssl))
        return true;
    SSL_SESSION_free(savedSession);
    return false;
}

bool CSSLSocket::startSSL(SSL_SESSION* savedSession)
{
    if (!m_ssl)
        return false;
    if (savedSession)
        SSL_set_session(m_ssl, savedSession);
    PScopedLock lock(g_handshakeLock);
    // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
    // would be taken for a failure of this handshake.
    ERR_clear_error();
    const int result = SSL_connect(m_ssl);
    if (checkSSLError(result, "Failed to initiate SSL connection")) {
        // With SSL_VERIFY_PEER a rejected certificate breaks off the handshake, and only this
        // result says which check failed.
        const long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK)
            logError(L"Server certificate verify failed: %d", static_cast<int>(verify));
        return false;
    }
    logConnectionInfo();
    m_handshakeDone = true;
    return true;
}

// True means failure. Without an SSL object the number alone decides: 0 fails, 1 passes. With one,
// a request to retry, such as SSL_ERROR_WANT_READ after a timeout, counts as failure too.
bool CSSLSocket::checkSSLError(int result, const char* context)
{
    if (result >= 1 || !m_ssl)
        return result < 1;
    const int kind = SSL_get_error(m_ssl, result);
    if (kind == SSL_ERROR_NONE)
        return false;
    if (kind == SSL_ERROR_SYSCALL) {
        if (ERR_peek_error() != 0) {
            logError(L"%ls", wide(context).c_str());
            logSSLErrors();
        } else if (result != 0) {
            logError(L"%ls: SSL syscall error: %d", wide(context).c_str(), kiv::platform::lastWinsockError());
        } else {
            logError(L"%ls: EOF violating SSL protocol", wide(context).c_str());
        }
        return true;
    }
    char text[256];
    ERR_error_string_n(static_cast<unsigned long>(kind), text, sizeof text);
    logError(L"%ls: SSL error: %d - %ls", wide(context).c_str(), kind, wide(text).c_str());
    // The queue tells the cause (a failed verification, a refused version)
    // and must not linger into the next call's report.
    if (ERR_peek_error() != 0)
        logSSLErrors();
    return true;
}

// Empties the calling thread's queue, oldest entry first, so the next report starts clear of
// these.
void CSSLSocket::logSSLErrors()
{
    const char* file = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    unsigned long code = ERR_get_error_all(&file, &line, nullptr, &data, &flags);
    if (code == 0) {
        logWarn(L"No SSL error queued");
        return;
    }
    for (; code != 0; code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        // The extra data is printable text only when ERR_TXT_STRING is set.
        logError(L"[SSL] %lu:%ls:%ls:%d:%ls", static_cast<unsigned long>(pthread_self()), wide(text).c_str(),
                 wide(file).c_str(), line, wide((flags & ERR_TXT_STRING) ? data : "").c_str());
    }
}

// Returns 0 for a verified peer, -1 when there was nothing to check with or no certificate, and
// otherwise OpenSSL's verify code, for example 10 for an expired certificate.
int CSSLSocket::verifyServerCertificate()
{
    if (!g_caLoaded || !m_ssl)
        return -1;
    X509* certificate = SSL_get1_peer_certificate(m_ssl);
    // Has to come before the verify result is read, because OpenSSL reports X509_V_OK also when
    // the peer sent no certificate.
    if (!certificate) {
        logWarn(L"\t Failed to get server certificate");
        return -1;
    }
    char name[512];
    logDebug(L"SSL server certificate subject: %ls",
             wide(X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name)).c_str());
    logDebug(L"SSL server certificate issuer: %ls",
             wide(X509_NAME_oneline(X509_get_issuer_name(certificate), name, sizeof name)).c_str());
    const long verify = SSL_get_verify_result(m_ssl);
    X509_free(certificate);
    if (verify == X509_V_OK)
        return 0;
    logError(L"Server certificate verify failed: %d", static_cast<int>(verify));
    return static_cast<int>(verify);
}

long CSSLSocket::lastVerifyResult() const { return m_ssl ? SSL_get_verify_result(m_ssl) : -1; }

void CSSLSocket::logConnectionInfo()
{
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(m_ssl))
        logDebug(L"SSL using cipher: %ls", wide(SSL_CIPHER_get_name(cipher)).c_str());
    if (const COMP_METHOD* compression = SSL_get_current_compression(m_ssl))
        logDebug(L"SSL using compression: %ls", wide(SSL_COMP_get_name(compression)).c_str());
}

int CSSLSocket::initializeSSL()
{
    // Belongs to the context about to be replaced; while it is false, verifyServerCertificate
    // answers -1.
    g_caLoaded = false;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // TLS 1.2 or later, no compression (both older protocols and compressed
    // TLS are broken), and the server must prove its name.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        logError(L"Could not initiate SSL CTX");
        return 0;
    }
    if (g_context)
        SSL_CTX_free(g_context); // live SSL objects hold their own reference
    g_context = context;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    // This list governs the suites up to TLS 1.2; those of TLS 1.3 are configured separately.
    if (SSL_CTX_set_cipher_list(context, "DEFAULT:!AES128-SHA") != 1)
        logError(L"Failed to set the SSL cipher list");
    // OpenSSL does not look up client sessions by itself: one is resumed only when it is passed to
    // prepareSSL or startSSL.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);

    CStdStr<wchar_t> caFile = CFileTools::getInstallBinFolder();
    caFile.CombinePath(L"kivcacert.pem");
    const std::string caPath = kiv::platform::wideToUtf8(caFile);
    // The only source of trusted issuers for this context. Without it the context stays in place,
    // but client handshakes fail at the certificate check.
    if (SSL_CTX_load_verify_locations(context, caPath.c_str(), nullptr) == 1) {
        g_caLoaded = true;
    } else {
        // No file is the normal case while no service host is set; a file
        // that does not load is worth a warning.
        struct stat info {};
        if (::stat(caPath.c_str(), &info) != 0)
            logInfo(L"No CA certificate %ls: peers cannot be verified until it is installed", caFile.c_str());
        else
            logWarn(L"Failed to load the CA certificate %ls", caFile.c_str());
        // Otherwise the failed load's entries would show up in the report of a later, unrelated
        // call.
        ERR_clear_error();
    }
    return installSSLLocking();
}

// OpenSSL does its own locking, so there is nothing to install.
int CSSLSocket::installSSLLocking() { return 0; }

// SSL objects already made keep their own reference and go on working; newSSL returns null until
// initializeSSL has run again.
void CSSLSocket::resetSSLContext()
{
    if (g_context)
        SSL_CTX_free(g_context);
    g_context = nullptr;
}
