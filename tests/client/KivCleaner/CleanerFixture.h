#pragma once
// A temporary installation for the clean-up tool's tests: $KIV_ROOT with its
// registry store, an installation folder with stub programs (copies of
// sleep), a unit folder, and a folder outside both.

#include "TempRoot.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class CleanerFixture {
public:
    CleanerFixture();
    ~CleanerFixture();
    CleanerFixture(const CleanerFixture&) = delete;
    CleanerFixture& operator=(const CleanerFixture&) = delete;

    const std::string& root() const { return m_root.path(); }
    std::string installDir() const { return root() + "/opt/kiv"; }
    std::string dataFolder() const { return root() + "/ProgramData/Dorvane"; }
    std::string unitFolder() const { return root() + "/units"; }
    const std::string& outside() const { return m_outside; }
    std::string autostartEntry() const { return root() + "/.config/autostart/kiv-launcher.desktop"; }

    /// Runs the registry command; its exit status, output in *output.
    int kivreg(const std::vector<std::string>& arguments, std::string* output = nullptr) const;
    /// A copy of sleep named name in folder; returns its path.
    std::string installStub(const std::string& folder, const std::string& name) const;
    /// Starts program (a stub) so that it runs until stopped; its pid.
    pid_t start(const std::string& program, uid_t asUser = static_cast<uid_t>(-1));
    /// Starts program with these arguments (not through a shell); its pid.
    pid_t start(const std::string& program, const std::vector<std::string>& arguments);
    /// True while pid runs (not yet ended, a zombie counting as ended).
    static bool running(pid_t pid);

    /// Writes a file with its folders.
    static void writeFile(const std::string& path, const std::string& bytes);
    /// Every path below folder (links not followed) with the bytes of each
    /// file or the target of each link; folders map to "<dir>".
    static std::map<std::string, std::string> snapshot(const std::string& folder);

private:
    pid_t started(pid_t pid, const std::string& program);

    TempRoot m_root;
    std::string m_outside;
    std::vector<pid_t> m_started;
};
