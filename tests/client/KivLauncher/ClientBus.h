#pragma once
// The bus of the client-API tests: the project's directory (VekDirectory.so)
// run in this process for one test, and the program's own satellite. The
// directory binds its fixed port, so these tests run in a private network
// namespace.

#include "InProcessDirectory.h"

#include "kiv/vek/VekSatellite.h"

#include <string>

/// The program's own satellite; it offers nothing.
class ClientSatellite : public VekSatellite {
protected:
    void DeclareServices() override {}
};

/// The directory from construction to destruction; started() tells whether it runs.
class DirectoryRun {
public:
    DirectoryRun()
    {
        InProcessDirectory& directory = module();
        m_error = directory.error;
        if (m_error.empty() && directory.initialize(0) != 0)
            m_error = "the directory did not start";
    }
    ~DirectoryRun()
    {
        if (m_error.empty())
            module().close(0);
    }
    DirectoryRun(const DirectoryRun&) = delete;
    DirectoryRun& operator=(const DirectoryRun&) = delete;

    /// Why the directory does not run; empty when it does.
    const std::string& error() const { return m_error; }

private:
    static InProcessDirectory& module() { return InProcessDirectory::get(std::string(KIV_API_TEST_BIN_DIR) + "/VekDirectory.so"); }

    std::string m_error;
};
