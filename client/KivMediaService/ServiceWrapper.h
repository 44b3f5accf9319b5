#pragma once

#include "KivStartup.h"

#include <ostream>
#include <string>

/// The service program's work: install, remove, start and stop the unit, and
/// run the launcher in the foreground. Messages go to out; each operation
/// returns the program's exit status (0 success, 1 an error was printed).
class ServiceWrapper {
public:
    ServiceWrapper(std::string name, std::ostream& out);
    ServiceWrapper(const ServiceWrapper&) = delete;
    ServiceWrapper& operator=(const ServiceWrapper&) = delete;

    /// Stores the login (empty user: three empty values), then writes and
    /// enables the unit. An existing unit is left as it is, silently.
    int install(const std::string& user, const std::string& domain, bool withLogin);
    /// Disables and removes the unit; silent when there is none.
    int uninstall();
    /// Starts the unit.
    int start();
    /// Stops the unit; silent when there is none.
    int stop();
    /// Runs the launcher in the foreground and again 60 s after each end,
    /// until Escape on the terminal, SIGINT or SIGTERM.
    int runConsole(int relaunchDelayMs = 60000);

    /// The exit status after a usage text.
    static constexpr int kUsageStatus = 2;
    /// Prints the usage text.
    static void printUsage(std::ostream& out);

private:
    int fail(const std::string& text);
    /// The unit folder is where units are managed; false (with the error) when it is unusable.
    bool openManager();
    static bool systemdRunning();
    /// Runs systemctl with the arguments; true when it succeeded.
    static bool systemctl(const std::string& verb, const std::string& unit);

    KivStartup m_startup;
    std::string m_name;
    std::ostream& m_out;
    std::string m_folder;
};
