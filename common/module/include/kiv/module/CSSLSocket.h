#pragma once
// A service-link socket that carries an SSL session over OpenSSL, and works as
// plain TCP while no SSL object is attached. The process-wide client context
// (TLS 1.2 or later, peer verification against "kivcacert.pem" in the
// installation's bin folder, client-side session cache) lives here too.

#include "kiv/module/CMySocket.h"

#include <memory>
#include <string>

typedef struct ssl_st SSL;

class CSSLSocket : public CMySocket {
public:
    /// The SSL write buffer grows up to this size for one packet.
    static constexpr int kMaxBuffer = 0x20000;

    /// On a connected descriptor: mode 0 an SSL client, 1 an SSL server, any
    /// other mode plain TCP. Null (the descriptor closed) when mode 0 or 1
    /// finds no context or no SSL object, or the buffer cannot be made.
    static std::unique_ptr<CSSLSocket> create(int descriptor, int mode);
    ~CSSLSocket() override;

    int detach() override;
    int read(void* buffer, int length, int flags) override;
    int write(const void* buffer, int length, int flags) override;
    bool isSSL() const override { return m_ssl != nullptr; }
    bool getUserFlag1() const override { return m_userFlag1; }
    void setUserFlag1(bool value) override { m_userFlag1 = value; }
    void raiseUserFlag2() override { m_userFlag2 = true; }
    bool getUserFlag2() const override { return m_userFlag2; }
    int takeByteCount() override;
    int pendingInput() override;
    /// With TLS 1.3 the server's session ticket arrives after the handshake:
    /// a session taken before the first read cannot be resumed.
    SSL_SESSION* getSession() override;
    int flush() override;
    bool stopSSL() override;
    bool prepareSSL(bool serverSide, SSL_SESSION* savedSession) override;
    bool sessionReused(SSL_SESSION* savedSession) override;

    /// The name the server's certificate must carry (the host connected
    /// to); checked in the handshake. Applies to later SSL objects too.
    bool setVerifyHost(const std::string& host);
    /// The client handshake, offering savedSession when given (not freed).
    bool startSSL(SSL_SESSION* savedSession);
    /// True when result is an SSL error; logs it with context.
    bool checkSSLError(int result, const char* context);
    /// 0 when the server certificate was verified against the CA file; -1
    /// without CA file, SSL or certificate; else the verification code.
    int verifyServerCertificate();
    /// Logs the cipher and compression in use.
    void logConnectionInfo();
    /// The certificate verification code of the last handshake, also of one
    /// that failed on it (X509_V_OK when it passed); -1 without SSL object.
    long lastVerifyResult() const;

    /// The process's context: 0, or -1 when it cannot be set up.
    static int initializeSSL();
    /// Library locks: nothing to install since OpenSSL 1.1.0; 0.
    static int installSSLLocking();
    /// Logs and empties the library's error queue.
    static void logSSLErrors();
    /// Forgets the context so that the next initializeSSL makes a new one.
    static void resetSSLContext();

private:
    explicit CSSLSocket(int descriptor) : CMySocket(descriptor) {}
    /// A new SSL object on the descriptor; null when there is no context.
    SSL* newSSL(bool serverSide);
    int sslSend(const char* bytes, int length);
    int anySend(const char* bytes, int length);
    int sendBuffered(const char* bytes, int length) override;

    SSL* m_ssl{nullptr};
    bool m_handshakeDone{false};
    bool m_userFlag1{true};
    bool m_userFlag2{false};
    std::string m_verifyHost;
};
