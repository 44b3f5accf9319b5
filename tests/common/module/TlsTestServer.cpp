/*
 * Makes a throwaway CA and localhost certificates once per process, and runs the openssl tool's
 * s_server with one of them on a loopback port for a test to connect to. The first call of
 * testCertificates builds the folder and later calls share it, so the server's output files land
 * there too. Child processes start through spawn: runQuietly waits for its child at once, while a
 * server's child stays until the destructor ends it. Failures are not thrown but kept in the error
 * text, a port of 0 or a descriptor of -1, which callers have to check.
 */
#include "TlsTestServer.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Starts argv[0], found through PATH and without a shell, and returns its pid, or -1 when it could
// not be started. The caller has to reap the child with waitpid. argv must not be empty, since
// args[0] is the program.
pid_t spawn(const std::vector<std::string>& argv, const std::string& output)
{
    // These pointers lead into the strings of argv, which outlive the call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added: descriptor 1 is opened first, then copied to
    // 2, so errors and normal output share one file and one write position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, and pid has no dependable
    // value after a failure, hence the reset.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Binds to port 0 so that the kernel picks an unused port, reads the choice back and lets it go.
// Nothing reserves the port afterwards, which is why the server's constructor tries more than
// once. Returns 0 on failure.
int freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// A file that cannot be opened reads as an empty string, so polling an output file needs no check
// that it exists.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A server certificate valid from tomorrow: the tool has no start date.
bool makeFutureCertificate(const TestCertificates& c, const std::string& out)
{
    // Gives null both for a file that cannot be opened and for one that holds no readable key.
    auto readKey = [](const std::string& path) {
        FILE* f = fopen(path.c_str(), "r");
        EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
        if (f)
            fclose(f);
        return key;
    };
    FILE* f = fopen(c.caFile.c_str(), "r");
    X509* ca = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f)
        fclose(f);
    EVP_PKEY* caKey = readKey(c.folder + "/ca.key");
    EVP_PKEY* key = readKey(c.serverKey);
    X509* cert = X509_new();
    // The four objects are checked together and freed together at the end; the OpenSSL free
    // functions accept null.
    bool ok = ca && caKey && key && cert;
    if (ok) {
        // The version field counts from zero, so 2 means X.509 v3, which extensions require.
        X509_set_version(cert, 2);
        // Differs from serials 2 and 3, which the tool's steps use under the same CA.
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 9);
        // The offsets are seconds from now: valid from one day ahead until two days ahead.
        X509_gmtime_adj(X509_getm_notBefore(cert), 86400);
        X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(ca));
        X509_set_pubkey(cert, key);
        X509V3_CTX context;
        X509V3_set_ctx(&context, ca, cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:localhost");
        // Signing comes last because the signature covers all fields and extensions. X509_add_ext
        // stores a copy, so san is freed here in either case.
        ok = san && X509_add_ext(cert, san, -1) == 1 && X509_sign(cert, caKey, EVP_sha256()) > 0;
        X509_EXTENSION_free(san);
    }
    if (ok) {
        FILE* o = fopen(out.c_str(), "w");
        ok = o && PEM_write_X509(o, cert) == 1;
        if (o)
            fclose(o);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    X509_free(ca);
    return ok;
}

// Returns at the first failure with error set and made still false. The folder name is kept even
// then, so that the holder can remove what was written.
TestCertificates makeCertificates()
{
    TestCertificates c;
    char folder[] = "/tmp/kiv-tls-XXXXXX";
    if (!mkdtemp(folder)) {
        c.error = "no temporary folder";
        return c;
    }
    c.folder = folder;
    c.caFile = c.folder + "/ca.pem";
    c.serverKey = c.folder + "/server.key";
    c.goodCert = c.folder + "/good.pem";
    c.expiredCert = c.folder + "/expired.pem";
    c.futureCert = c.folder + "/future.pem";
    const std::string csr = c.folder + "/server.csr", ext = c.folder + "/server.ext";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl reads it.
    std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    // The order matters: the CA must exist before it signs, and the request before it is signed.
    // All server certificates share one key, so a test can swap the certificate alone.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", c.folder + "/ca.key", "-out",
         c.caFile, "-subj", "/CN=Kiv Test CA", "-days", "2"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.serverKey, "-out", csr, "-subj",
         "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", csr, "-CA", c.caFile, "-CAkey", c.folder + "/ca.key", "-set_serial", "2",
         "-days", "2", "-extfile", ext, "-out", c.goodCert},
        // A negative validity: the certificate ended before it was made.
        {"openssl", "x509", "-req", "-in", csr, "-CA", c.caFile, "-CAkey", c.folder + "/ca.key", "-set_serial", "3",
         "-days", "-1", "-extfile", ext, "-out", c.expiredCert},
    };
    for (const auto& step : steps) {
        if (runQuietly(step) != 0) {
            c.error = "openssl " + step[1] + " failed";
            return c;
        }
    }
    if (!makeFutureCertificate(c, c.futureCert)) {
        c.error = "the not-yet-valid certificate could not be made";
        return c;
    }
    c.made = true;
    return c;
}

// Ties the temporary folder to the life of the static object in testCertificates.
struct CertificatesHolder {
    TestCertificates certificates = makeCertificates();
    ~CertificatesHolder()
    {
        std::error_code ignored;
        if (!certificates.folder.empty())
            std::filesystem::remove_all(certificates.folder, ignored);
    }
};

} // namespace

const TestCertificates& testCertificates()
{
    static CertificatesHolder holder;
    return holder.certificates;
}

// Gives 0 to 255 for a child that exited, and -1 when it could not be started or waited for, or
// was ended by a signal.
int runQuietly(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv, "/dev/null");
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // A test never waits long for a peer that went quiet.
    const timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// Makes up to three attempts, each with a newly chosen port and an output file named after it.
// m_port is set only once the server accepts, so it stays 0 if no attempt succeeds.
TlsTestServer::TlsTestServer(const std::string& certificate, const std::vector<std::string>& arguments)
{
    const TestCertificates& c = testCertificates();
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        const int port = freeLoopbackPort();
        m_output = c.folder + "/s_server." + std::to_string(getpid()) + "." + std::to_string(port) + ".txt";
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-cert", certificate, "-key", c.serverKey, "-www"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_pid = spawn(argv, m_output);
        if (m_pid < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            // s_server prints ACCEPT once it listens; polling its output avoids a trial
            // connection.
            if (readAll(m_output).find("ACCEPT") != std::string::npos) {
                m_port = port;
                break;
            }
            int status = 0;
            // WNOHANG gives 0 while the child lives. A match means it has been reaped, so m_pid is
            // cleared to keep the destructor from signalling a reused pid.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) { // the port was taken meanwhile
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// Waits after SIGTERM, so no zombie is left and the server has finished with its output file
// before that is removed.
TlsTestServer::~TlsTestServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    std::remove(m_output.c_str());
}

int TlsTestServer::connect() const { return m_port > 0 ? connectLoopback(m_port) : -1; }
