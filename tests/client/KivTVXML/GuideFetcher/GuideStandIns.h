#pragma once
// The grabber's outside peers on 127.0.0.1: the web-API stand-in (token
// calls) and the data-service stand-in (titan_standin.py), both HTTPS with a
// certificate for 127.0.0.1 made by openssl at test time, trusted by the
// grabber's requests only; a fresh root with the host settings pointing at them.

#include "TempRoot.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

/// titan_standin.py started in a folder.
class TitanStandIn {
public:
    TitanStandIn(const std::string& folder, const std::string& certificate, const std::string& key);
    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    /// "https://127.0.0.1:PORT" + pathAndQuery.
    std::wstring url(const std::string& pathAndQuery) const;
    /// The paths (with queries) of every request so far.
    std::vector<std::string> paths() const;
    void setMode(const std::string& mode) const;

private:
    ServerProcess m_process;
    std::string m_folder;
    int m_port{0};
};

class GuideServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Sets the portal's reply mode.
    void setPortalMode(const std::string& mode) const;
    /// How many requests of the portal's log went to a path ending in call.
    int portalCalls(const std::string& call) const;
    /// $KIV_ROOT/ProgramData/Dorvane/KivTV/Data/<type>.
    std::string lineupFolder(const std::string& type) const;

    TempRoot m_root;
    std::string m_cert, m_key;
    std::unique_ptr<StandInServer> m_portal;
    std::unique_ptr<TitanStandIn> m_titan;

private:
    std::string m_oldRuntime;
    bool m_hadRuntime{false};
};

/// Makes a self-signed certificate for the name in cert/key; false when openssl fails.
bool makeCertificate(const std::string& cert, const std::string& key, const std::string& altName);
