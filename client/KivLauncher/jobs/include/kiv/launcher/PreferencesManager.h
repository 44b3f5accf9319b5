#pragma once
// The general preferences of the control panel in one place: the registry
// settings it shows and the start at log-on, which the editions with the
// newer task scheduler keep as the "Kiv auto start" task instead of the Run
// value. Holds no state of its own.

#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/SystemTaskInterface.h"

class PreferencesManager {
public:
    bool isAutoUpdatesEnabled() const { return m_registry.isAutoUpdatesEnabled(); }
    void enableAutoUpdates(bool enable) const { m_registry.enableAutoUpdates(enable); }
    bool isFileBrowsingEnabled() const { return m_registry.isFileBrowsingEnabled(); }
    void enableFileBrowsing(bool enable) const { m_registry.enableFileBrowsing(enable); }
    /// A failure is only logged.
    void enableLeopardStyleMenuIcons(bool enable) const { m_registry.enableLeopardStyleMenuIcons(enable); }
    bool isDebugLogLevel() const { return m_registry.isDebugLogLevel(); }
    void setDebugLogLevel(bool debug) const { m_registry.setDebugLogLevel(debug); }

    /// The Run value, or on the newer scheduler's editions the "Kiv auto start" task.
    bool isAutoStartEnabled() const;
    /// Sets or clears the start at log-on where isAutoStartEnabled looks.
    void enableAutoStart(bool enable) const;

private:
    /// Whether this edition keeps the start at log-on as a task.
    bool startsByTask() const { return m_registry.isVista() || m_registry.isWindows7(); }

    RegistryInterface m_registry;
    SystemTaskInterface m_tasks;
};
