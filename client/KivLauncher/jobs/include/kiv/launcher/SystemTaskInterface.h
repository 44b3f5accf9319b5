#pragma once
// The launcher's two scheduled tasks: "Kiv Index when idle" (the launcher
// with "--indexing" when the computer is idle) and "Kiv auto start" (the
// launcher with "/background" at log-on). The edition test of the registry
// picks the scheduler's rules; it answers false here, so the indexing task
// follows the older scheduler's; the start-up task always the newer one's.
// A Linux desktop starts programs at log-on from XDG autostart entries, so
// "Kiv auto start" comes and goes together with the launcher's entry.

#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/VistaSystemTaskInterface.h"
#include "kiv/launcher/XPSystemTaskInterface.h"

class SystemTaskInterface {
public:
    /// Registers or deletes "Kiv Index when idle".
    void setAutoIndexingTask(bool enable) const;
    /// True when "Kiv Index when idle" is registered.
    bool isAutoIndexingTaskPresent() const;
    /// Registers "Kiv auto start" and writes the autostart entry, or deletes
    /// both; a registration or entry that cannot be written throws.
    void enableVistaStartup(bool enable) const;
    /// True when "Kiv auto start" is registered (any letter case).
    bool isVistaStartupEnabled() const;
    /// Whether a task of that name is registered, by the edition's scheduler rules.
    bool isTaskPresent(const std::wstring& name) const;
    /// Deletes the task of that name by the edition's scheduler rules.
    void deleteTask(const std::wstring& name) const;

private:
    /// Whether the newer scheduler's rules apply.
    bool useNewScheduler() const;

    RegistryInterface m_registry;
    VistaSystemTaskInterface m_vista;
    XPSystemTaskInterface m_xp;
};
