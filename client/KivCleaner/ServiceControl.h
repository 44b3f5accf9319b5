#pragma once

#include <string>

/// The installation's systemd services: a service exists when its unit file
/// "<name>.service" lies in the unit folder; systemctl is used only when
/// systemd runs (/run/systemd/system exists) and the unit exists.
class ServiceControl {
public:
    ServiceControl(std::string unitFolder, bool systemdRuns);

    /// True when systemd manages this machine.
    static bool systemdRunning();

    /// True when the unit file of the service exists.
    bool hasUnit(const std::string& name) const;
    /// Stops and disables the service; true when systemctl stopped it.
    bool stopService(const std::string& name) const;
    /// Disables the service and removes its unit file; true when the file was removed.
    bool deleteService(const std::string& name) const;

    /// "<unit folder>/<name>.service".
    std::string unitPath(const std::string& name) const;

private:
    bool systemctl(const char* verb, const std::string& name) const;

    std::string m_unitFolder;
    bool m_systemdRuns;
};
