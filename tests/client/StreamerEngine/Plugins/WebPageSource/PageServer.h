#pragma once
// The fixture pages served on 127.0.0.1 by the serving script, for the
// length of one test; and a listener that never answers.

#include <string>

namespace kiv::test {

class PageServer {
public:
    /// Starts the script on the fixture folder; port() is 0 when it failed.
    PageServer();
    /// Ends the server.
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return m_port; }
    /// "http://127.0.0.1:<port>/<page>".
    std::string url(const std::string& page) const;

private:
    int m_pid{-1};
    int m_port{0};
};

/// A socket that listens on 127.0.0.1 and never accepts: a page there never loads.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }

private:
    int m_socket{-1};
    int m_port{0};
};

} // namespace kiv::test
