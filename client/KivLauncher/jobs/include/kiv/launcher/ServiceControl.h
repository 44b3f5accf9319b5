#pragma once
// One system service of the installation by name ("KivMediaService"): its
// systemd unit "<name>.service" is started or stopped through systemctl, and
// only where systemd runs (/run/systemd/system exists); elsewhere both
// operations report failure.

#include <string>

class ServiceControl {
public:
    explicit ServiceControl(std::string name) : m_name(std::move(name)) {}

    /// Whether a service manager runs here to start and stop services.
    static bool managerRunning();
    /// True when the start request succeeded.
    bool start() const;
    /// True when the service is stopped afterwards.
    bool stop() const;

private:
    /// Runs "systemctl --quiet <verb> <name>.service"; true when it exits 0.
    bool systemctl(const char* verb) const;

    std::string m_name;
};
