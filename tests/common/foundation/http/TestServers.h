#pragma once
// The HTTP servers of the stream client's tests, on 127.0.0.1: the python
// stand-in with canned answers (tests/…/standin_server.py) and lighttpd.

#include <string>
#include <sys/types.h>
#include <vector>

/// One request as the stand-in recorded it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;

    bool has(const std::string& name) const;
    /// The header's value; empty when absent.
    std::string header(const std::string& name) const;
};

/// A child process stopped (SIGTERM, then waited for) on destruction.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// Runs argv; its stdout is readable through outFd() when captured.
    bool start(const std::vector<std::string>& argv, bool captureStdout);
    void stop();
    int outFd() const { return m_out; }

private:
    pid_t m_pid{-1};
    int m_out{-1};
};

/// The python stand-in, started in folder (its request log lives there);
/// with a certificate and key it speaks https.
class StandInServer {
public:
    explicit StandInServer(const std::string& folder, const std::string& certificate = {},
                           const std::string& key = {});
    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    /// "http://127.0.0.1:PORT" + pathAndQuery.
    std::string url(const std::string& pathAndQuery) const;
    std::wstring wurl(const std::string& pathAndQuery) const;
    /// Every request so far, oldest first.
    std::vector<RecordedRequest> requests() const;

private:
    ServerProcess m_process;
    std::string m_log;
    std::string m_scheme{"http"};
    int m_port{0};
};

/// lighttpd serving documentRoot; the access log has one line per request:
/// method, path and the Range header ("-" without one).
class LighttpdServer {
public:
    /// extraConfig: more lines for its configuration file (modules with
    /// "server.modules += (...)").
    LighttpdServer(const std::string& folder, const std::string& documentRoot,
                   const std::vector<std::string>& extraConfig = {});
    bool ok() const { return m_port > 0; }
    std::string url(const std::string& path) const;
    std::wstring wurl(const std::string& path) const;
    /// Stops the server (so its log is written out) and returns the log lines.
    std::vector<std::string> stopAndReadLog();

private:
    ServerProcess m_process;
    std::string m_log;
    int m_port{0};
};

/// A loopback port that nothing listens on now (bound once, then released).
int freePort();
/// True when a connection to 127.0.0.1:port is accepted.
bool accepts(int port);

/// The path of lighttpd, empty when it is not installed.
std::string lighttpdPath();
