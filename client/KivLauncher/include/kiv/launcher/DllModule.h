#pragma once
// One component that runs inside the launcher's process (the bus directory
// "VekDirectory", the service link "VekClient"), reached through its two
// exports Initialize and Close. The library is <name>.so beside the running
// program, else in <InstallDir>/bin, loaded by that absolute path only (never
// through LD_LIBRARY_PATH or the working folder), and only when neither it
// nor its folder can be changed by group, others or another user. It is
// never unloaded. Every failure is an ERROR line naming the path and why.

#include <string>

class DllModule {
public:
    /// name: the component's base name ("VekDirectory"); nothing is loaded yet.
    explicit DllModule(std::wstring name);
    DllModule(const DllModule&) = delete;
    DllModule& operator=(const DllModule&) = delete;

    /// Loads the library on first use and calls Initialize(argument): its
    /// result, or -1 (with the loader's text logged) when the library or the
    /// export cannot be had.
    int initialize(int argument);
    /// Calls Close(argument): its result; 0 when nothing was loaded, -1 when
    /// the export is missing.
    int close(int argument);

    /// The component's base name.
    const std::wstring& name() const { return m_name; }

private:
    /// The export's address, or null with the loader's text logged.
    void* exportNamed(const char* symbol);

    std::wstring m_name;
    std::string m_path;
    void* m_module{nullptr};
};
