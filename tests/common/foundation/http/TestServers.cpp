#include "TestServers.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Each byte becomes one wide character with no UTF-8 decoding, so the text has to be ASCII, as
// these URLs are.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A file that cannot be opened gives an empty list, the same as an empty file.
std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// A free loopback port: bound once by us, then released for the server.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0 from the value initialisation, which makes bind pick an unused one;
    // getsockname then tells which.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool RecordedRequest::has(const std::string& name) const
{
    // Header names are compared without case, as HTTP requires. This tells a header sent with an
    // empty value from an absent one, which header() cannot.
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

std::string RecordedRequest::header(const std::string& name) const
{
    // With a repeated header the first one wins.
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return {};
}

bool ServerProcess::start(const std::vector<std::string>& argv, bool captureStdout)
{
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (captureStdout) {
        // O_CLOEXEC keeps both pipe ends out of the new program; the copy that dup2 puts on
        // descriptor 1 does not inherit the flag and stays open.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    }
    const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or a read would never see end of file after the child
    // exits. The read end is kept even when the spawn failed, and stop() closes it.
    if (captureStdout) {
        ::close(pipeFds[1]);
        m_out = pipeFds[0];
    }
    // posix_spawn returns an error number and may leave the pid undefined, so it is reset for
    // stop().
    if (rc != 0)
        m_pid = -1;
    return rc == 0;
}

void ServerProcess::stop()
{
    // The check matters because kill with -1 would signal every process it may. waitpid blocks
    // until the child is gone and reaps it; setting -1 then makes a second stop() harmless.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_out >= 0) {
        ::close(m_out);
        m_out = -1;
    }
}

StandInServer::StandInServer(const std::string& folder, const std::string& certificate, const std::string& key)
    : m_log(folder + "/requests.log")
{
    std::vector<std::string> argv{"/usr/bin/python3", KIV_STANDIN_SERVER, m_log};
    if (!certificate.empty()) {
        argv.push_back(certificate);
        argv.push_back(key);
        m_scheme = "https";
    }
    if (!m_process.start(argv, true))
        return;
    // The first line is the port; allow the interpreter five seconds.
    std::string line;
    pollfd p{m_process.outFd(), POLLIN, 0};
    // The output may arrive in pieces, so chunks are joined until a newline. If the child exits
    // early or stays silent, the text is empty and atoi gives 0, so ok() is false.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        char c[64];
        const ssize_t n = ::read(m_process.outFd(), c, sizeof c);
        if (n <= 0)
            break;
        line.append(c, static_cast<size_t>(n));
    }
    m_port = std::atoi(line.c_str());
}

std::string StandInServer::url(const std::string& pathAndQuery) const
{
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

std::wstring StandInServer::wurl(const std::string& pathAndQuery) const { return widen(url(pathAndQuery)); }

std::vector<RecordedRequest> StandInServer::requests() const
{
    std::vector<RecordedRequest> out;
    // A line such as "GET, tab, /a, tab, Range: bytes=0-9" gives method GET, path /a and one
    // header. The split is at the first ": ", so a value may contain another; a field without one
    // is dropped.
    for (const std::string& line : readLines(m_log)) {
        std::istringstream fields(line);
        RecordedRequest r;
        std::getline(fields, r.method, '\t');
        std::getline(fields, r.path, '\t');
        for (std::string h; std::getline(fields, h, '\t');) {
            const size_t colon = h.find(": ");
            if (colon != std::string::npos)
                r.headers.emplace_back(h.substr(0, colon), h.substr(colon + 2));
        }
        out.push_back(r);
    }
    return out;
}

std::string lighttpdPath()
{
    for (const char* p : {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

LighttpdServer::LighttpdServer(const std::string& folder, const std::string& documentRoot,
                               const std::vector<std::string>& extraConfig)
    : m_log(folder + "/access.log")
{
    const std::string binary = lighttpdPath();
    if (binary.empty())
        return;
    const int port = freePort();
    // The inner block closes the stream, so the configuration is on disk before lighttpd reads it.
    const std::string config = folder + "/lighttpd.conf";
    {
        std::ofstream out(config);
        out << "server.document-root = \"" << documentRoot << "\"\n"
            << "server.bind = \"127.0.0.1\"\n"
            << "server.port = " << port << "\n"
            << "server.modules = (\"mod_accesslog\")\n"
            << "server.errorlog = \"" << folder << "/error.log\"\n"
            << "accesslog.filename = \"" << m_log << "\"\n"
            << "accesslog.format = \"%m %U %{Range}i\"\n"
            << "mimetype.assign = (\".bin\" => \"application/octet-stream\")\n";
        // These lines come last so that a "+=" extends the module list set above.
        for (const std::string& line : extraConfig)
            out << line << "\n";
    }
    // -D keeps lighttpd in the foreground, so the pid we hold is the server's own and stop()
    // reaches it.
    if (!m_process.start({binary, "-D", "-f", config}, false))
        return;
    // Up to 250 tries with 20 ms between them, about five seconds. The port is stored only once a
    // connection succeeded.
    for (int i = 0; i < 250; ++i) {
        if (accepts(port)) {
            m_port = port;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string LighttpdServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::wstring LighttpdServer::wurl(const std::string& path) const { return widen(url(path)); }

std::vector<std::string> LighttpdServer::stopAndReadLog()
{
    // stop() returns after the process has exited, so the log is no longer being written when it
    // is read.
    m_process.stop();
    return readLines(m_log);
}
