#pragma once
// One-shot runs of the module host "Kiv" with a single module, for the jobs
// the launcher and the setup programs share: registering the first login
// with the media library and checking an account with VekClient. The host is
// started with an argument vector, never through a shell. A password never
// goes on a command line (where the process list shows it to everyone): it
// goes on the child's standard input, which the host reads for "-password -".

#include <QStringList>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class KivExeInterface {
public:
    /// How long a waited job may run before it is stopped and counts as failed.
    static constexpr int kJobLimitMs = 120000;
    /// How long a stopped job has to end before it is killed.
    static constexpr int kJobTermGraceMs = 5000;

    /// The two waits of a waited job, in milliseconds.
    struct JobLimits {
        int runMs{kJobLimitMs};
        int termGraceMs{kJobTermGraceMs};
    };

    /// programFolder: where "Kiv" lies; empty for the folder of the running
    /// program's own executable, or "InstallDir"/bin when only that holds it.
    explicit KivExeInterface(std::string programFolder = std::string());
    /// The same with other waits than kJobLimitMs and kJobTermGraceMs (a
    /// test of the hung-job path then does not wait two minutes).
    KivExeInterface(std::string programFolder, JobLimits limits);

    /// Runs "<folder>/Kiv" with arguments (the module file, then each of its
    /// arguments as one element). input, with a line end added, is written to
    /// the child's standard input; without input the child reads /dev/null.
    /// With wait: the exit code, or -1 when the start failed, the child was
    /// killed by a signal or ran past the run limit (it is then sent SIGTERM,
    /// and SIGKILL after the grace time). Without: the child's pid (reaped
    /// when it ends), or -1.
    int runKivJob(const std::vector<std::wstring>& arguments, bool wait, const std::wstring& input = std::wstring()) const;

    /// configure: runs "KivIR.so -configure" to its end; a failed start or a
    /// non-zero exit code throws -1 "error occured while launching IR Config".
    /// Otherwise starts "KivIR.so -clean" without waiting; never throws.
    void launchIRConfig(bool configure) const;

    /// Registers the first login with the media library ("KivMedia.so <login>
    /// -password -"). Code 1 for an empty login or password; -1 "Error trying
    /// to save your login." when the run fails.
    void addFirstLogin(const std::wstring& login, const std::wstring& password) const;

    /// Checks an account with "VekClient.so --checkpassword -login <login>
    /// -password -", then reads the answer "ValidLogin" (set to -1 before the
    /// run): 0 true, 1 false, otherwise throws (code 1 for an empty login or
    /// password, before any run; 430 when the run failed; 418, 409 or -1 by
    /// the answer).
    bool isAccountAvailable(const std::wstring& login, const std::wstring& password) const;

    /// Whether this computer's media library holds login with this password,
    /// by "KivMedia.so <login> -checkpassword -", which only reads: true for
    /// exit code 0, false for 1. Code 1 for an empty login or password,
    /// before any run; 430 when the run failed otherwise.
    bool isLibraryAccount(const std::wstring& login, const std::wstring& password) const;

    // Programs of the installation started detached, each argument one
    // element; a start that fails is only logged.
    /// "KivSetupWizard" with the arguments.
    void startSetupWizard(const QStringList& arguments) const;
    /// "KivSetupWizard -tv <login>", with "-tuner <type>" when a type is given.
    void startTVSetupWizard(const std::wstring& login, const std::wstring& tunerType) const;
    /// "KivLauncher --refreshTrayIcon", which the running launcher takes over.
    void refreshTrayIcon() const;
    /// "KivLauncher --restartKiv", which the running launcher takes over.
    void restartKiv() const;
    /// Starts "KivIR" unless its process lock names a live one.
    void startKivIR() const;

    /// Stops the launcher: the process pid, or with 0 (not known) this user's
    /// first "KivLauncher"; each is given 30 s to end before it is killed.
    void stopLauncher(int64_t pid) const;

    /// The folder "Kiv" is started from.
    const std::string& programFolder() const { return m_folder; }
    /// The waits of a waited job.
    const JobLimits& jobLimits() const { return m_limits; }

private:
    void startTask(const wchar_t* task, const QStringList& arguments) const;

    std::string m_folder;
    JobLimits m_limits;
};
