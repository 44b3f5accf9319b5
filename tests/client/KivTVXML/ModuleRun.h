#pragma once
// KivTVXML.so on the real bus for a test: the directory loaded in process
// (a private network namespace, since it binds its fixed port), a fresh root
// with an installation whose bin folder holds the grabbers the test puts
// there, the module started through its entry points, and a plain client
// satellite "GuideClient".

#include "kiv/vek/VekSatellite.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class GuideClient : public VekSatellite {
protected:
    void DeclareServices() override {}
};

class TVXMLModuleRun : public ::testing::Test {
protected:
    /// ctest: the ctest entry that runs the test in its namespace (for the skip message).
    explicit TVXMLModuleRun(const char* ctest) : m_ctest(ctest) {}
    void SetUp() override;
    void TearDown() override;

    /// Installs a library of the build under name in the installation's bin.
    void install(const std::string& built, const std::string& name) const;
    void setGrabber(const std::wstring& value) const;
    /// The lineup folder of type below the guide's data folder, created.
    std::string lineupFolder(const std::string& type) const;
    /// Copies the named files of a fixture folder into the lineup folder of type.
    void copyLineup(const std::string& fixtures, const std::string& type, const std::vector<std::string>& names) const;
    /// Initialize, then the client's connection.
    void startModule();
    /// Close and the client's disconnection; startModule may follow.
    void stopModule();

    /// Every file called name below folder, concatenated.
    static std::string logText(const std::string& folder, const std::string& name);
    /// The log is written by a thread of its own: a line logged a moment ago
    /// may not be in the file yet, so the file is read again for up to three seconds.
    static bool logShows(const std::string& folder, const std::string& name, const std::string& line);

    static const std::string kBin;
    TempRoot m_root;
    std::string m_install;
    GuideClient m_client;

private:
    const char* m_ctest;
    void* m_module{nullptr};
    int (*m_initialize)(const char*){nullptr};
    int (*m_close)(int){nullptr};
    bool m_directory{false}, m_started{false};
};
