#pragma once
// Certificates made with the openssl tool (and one the tool cannot date ahead,
// made with the library), and `openssl s_server` on a loopback port, for the
// SSL socket tests.

#include <string>
#include <vector>
#include <sys/types.h>

/// A CA and server certificates for "localhost" and 127.0.0.1, made once per
/// process in a temporary folder: good, expired and not yet valid.
struct TestCertificates {
    std::string folder;
    std::string caFile, serverKey, goodCert, expiredCert, futureCert;
    bool made{false};
    std::string error;
};
const TestCertificates& testCertificates();

/// `openssl s_server -www` with the certificate and the extra arguments, on a
/// free loopback port; stopped by the destructor.
class TlsTestServer {
public:
    TlsTestServer(const std::string& certificate, const std::vector<std::string>& arguments);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    /// True once the server accepts connections.
    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    /// A descriptor connected to the server, -1 on failure.
    int connect() const;

private:
    pid_t m_pid{-1};
    int m_port{0};
    std::string m_output;
};

/// Runs a program (no shell) with its output discarded; its exit status.
int runQuietly(const std::vector<std::string>& argv);
/// A descriptor connected to 127.0.0.1:port, -1 on failure.
int connectLoopback(int port);
