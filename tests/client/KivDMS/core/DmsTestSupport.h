#pragma once
// What the media server's core tests share: files and settings in a
// TempRoot, a Qt event loop for downloads, and an HTTP stand-in on
// 127.0.0.1 for the profile host.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dmstest {

void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
/// The registry's "Version" of the program.
void setProgramVersion(const std::string& version);
/// "dms.profileHost" (host or host:port).
void setProfileHost(const std::string& host);
/// $KIV_ROOT's data sub-folder "KivDMS", created.
std::string dataFolder();
/// A QCoreApplication for the process, made on first use.
void ensureQtApplication();

/// A stand-in web host: answers every request with one configured reply and
/// keeps the requests it received.
class ProfileStandIn {
public:
    ProfileStandIn();
    ~ProfileStandIn();
    ProfileStandIn(const ProfileStandIn&) = delete;
    ProfileStandIn& operator=(const ProfileStandIn&) = delete;

    uint16_t port() const { return m_port; }
    std::string authority() const { return "127.0.0.1:" + std::to_string(m_port); }
    void reply(int status, const std::string& body);
    /// Sends only the first bytes of each answer, then keeps the connection
    /// open without a word until the stand-in ends.
    void stallAfter(size_t bytes);
    std::vector<std::string> requests();

private:
    void serve();

    int m_socket{-1};
    uint16_t m_port{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    int m_status{200};
    std::string m_body;
    size_t m_stallAfter{std::string::npos};
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace dmstest
