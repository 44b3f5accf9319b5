#include "GuideStandIns.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CWin32HttpRequest.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

TitanStandIn::TitanStandIn(const std::string& folder, const std::string& certificate, const std::string& key)
    : m_folder(folder)
{
    std::filesystem::create_directories(folder);
    // If the script can't be started, m_port stays 0 and ok() reports false.
    if (!m_process.start({"/usr/bin/python3", KIV_TITAN_STANDIN, folder + "/requests.log", certificate, key}, true))
        return;
    std::string line;
    pollfd p{m_process.outFd(), POLLIN, 0};
    // The port arrives as the first line of output and may come in pieces, so reading goes on
    // until a newline. Each wait lasts at most 5 s; silence, end of output or an error leaves the
    // loop with what has been read.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        char c[64];
        const ssize_t n = ::read(m_process.outFd(), c, sizeof c);
        if (n <= 0)
            break;
        line.append(c, static_cast<size_t>(n));
    }
    // "40123\n" gives 40123; empty or non-numeric text gives 0, which ok() treats as not started.
    m_port = std::atoi(line.c_str());
}

std::wstring TitanStandIn::url(const std::string& pathAndQuery) const
{
    const std::string u = "https://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
    return std::wstring(u.begin(), u.end());
}

std::vector<std::string> TitanStandIn::paths() const
{
    std::vector<std::string> out;
    std::ifstream in(m_folder + "/requests.log");
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        // The path is the second tab-separated field: a line "GET\t/a?b\tx" yields "/a?b". Without
        // a second tab the rest of the line is taken, and a line without tabs is skipped.
        const std::size_t next = line.find('\t', tab + 1);
        if (tab != std::string::npos)
            out.push_back(line.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1));
    }
    return out;
}

void TitanStandIn::setMode(const std::string& mode) const { std::ofstream(m_folder + "/mode") << mode << "\n"; }

bool makeCertificate(const std::string& cert, const std::string& key, const std::string& altName)
{
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + altName.substr(altName.find(':') + 1) +
                                " -addext subjectAltName=" + altName + " -keyout '" + key + "' -out '" + cert +
                                "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void GuideServiceTest::SetUp()
{
    // A runtime folder of this test's own: the grabber's temporary files are
    // counted there, and parallel tests must not add theirs.
    const std::string runtime = m_root.path() + "/run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_oldRuntime = old;
    // Kept apart from the value, so that TearDown can tell a variable that was unset from one that
    // was empty.
    m_hadRuntime = std::getenv("XDG_RUNTIME_DIR") != nullptr;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    m_cert = m_root.path() + "/cert.pem";
    m_key = m_root.path() + "/key.pem";
    ASSERT_TRUE(makeCertificate(m_cert, m_key, "IP:127.0.0.1")) << "openssl could not make a certificate";
    const std::string portal = m_root.path() + "/portal";
    std::filesystem::create_directories(portal);
    std::ofstream(portal + "/accounts.json") << R"({"Anna": {"password": "p&ss=w rd+1", "active": true, "emails": []}})";
    m_portal = std::make_unique<StandInServer>(portal, m_cert, m_key);
    ASSERT_TRUE(m_portal->ok());
    m_titan = std::make_unique<TitanStandIn>(m_root.path() + "/titan", m_cert, m_key);
    ASSERT_TRUE(m_titan->ok());
    auto registry = CRegistry::getInstance();
    registry->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4); // every line, URLs included
    registry->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver",
                        L"127.0.0.1:" + std::to_wstring(m_portal->port()));
    registry->setString(L"Software\\Dorvane\\Kiv\\Config", L"kiv.titan.host",
                        L"127.0.0.1:" + std::to_wstring(m_titan->port()));
    CWin32HttpRequest::setTrustedCaFile(m_cert);
}

void GuideServiceTest::TearDown()
{
    // The CA file is a process-wide setting, and this one lies in the test's own root.
    CWin32HttpRequest::setTrustedCaFile("");
    if (m_hadRuntime)
        setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

void GuideServiceTest::setPortalMode(const std::string& mode) const
{
    std::ofstream(m_root.path() + "/portal/mode") << mode << "\n";
}

int GuideServiceTest::portalCalls(const std::string& call) const
{
    int count = 0;
    for (const RecordedRequest& r : m_portal->requests()) {
        // The query is cut off first, so "/x/getToken?a=b" counts for "getToken". With no '?',
        // find returns npos and substr keeps the whole path.
        const std::string path = r.path.substr(0, r.path.find('?'));
        if (path.size() >= call.size() && path.compare(path.size() - call.size(), call.size(), call) == 0)
            ++count;
    }
    return count;
}

std::string GuideServiceTest::lineupFolder(const std::string& type) const
{
    return m_root.path() + "/ProgramData/Dorvane/KivTV/Data/" + type;
}
