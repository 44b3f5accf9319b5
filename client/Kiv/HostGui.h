#pragma once

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

/// The host's application object and, with "--gui", its diagnostic window.
/// The window and the Widgets application it needs come from
/// libKivHostWindow.so (the program's own folder first, then the
/// installation's bin folder), opened only for the window: the host's
/// modules need Qt's GUI types (images) and no widgets, and linking Qt
/// Widgets maps it, with its relocations, into every host at start.
class HostGui {
public:
    /// argc must outlive the object (Qt keeps a reference to it). Without
    /// window, or when the window's library does not open (logged), the
    /// application is a QGuiApplication and there is no window.
    HostGui(int& argc, char** argv, bool window);
    ~HostGui();
    HostGui(const HostGui&) = delete;
    HostGui& operator=(const HostGui&) = delete;

    QCoreApplication& application() { return *m_application; }
    /// Titles the window after the running modules' short names; nothing without a window.
    void showModules(const std::vector<std::wstring>& shortNames);

    /// The window's library, beside the host and the modules.
    static constexpr const char* kLibraryName = "libKivHostWindow.so";

private:
    struct Library;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<QCoreApplication> m_application;
    void* m_window = nullptr;
};
