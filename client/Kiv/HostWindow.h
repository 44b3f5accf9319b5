#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

class QWidget;

/// The diagnostic window of "--gui": 200 by 120 pixels with one "Quit"
/// button that quits the application.
class HostWindow {
public:
    /// Builds and shows the window; a QApplication must exist.
    HostWindow();
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    /// Titles the window after the running modules' short names.
    void showModules(const std::vector<std::wstring>& shortNames);
    /// "Kiv - " and each name followed by ", ", without the final two characters.
    static QString titleFor(const std::vector<std::wstring>& shortNames);

    QWidget* widget() const { return m_window.get(); }

private:
    std::unique_ptr<QWidget> m_window;
};
