#pragma once

#include "CleanerDialogs.h"

#include <memory>

class CleanerWindow;

/// The clean-up's boxes as Qt message boxes titled "Kiv Cleanup Utility",
/// and its window. Needs a QApplication.
class MessageBoxDialogs : public CleanerDialogs {
public:
    static const char* const kTitle;
    static const char* const kConfirmText;

    MessageBoxDialogs();
    ~MessageBoxDialogs() override;

    void notPermitted() override;
    bool confirm() override;
    void showWindow(CleanerLog& log) override;
    void finished() override;

    /// The window once shown; null before.
    CleanerWindow* window() const { return m_window.get(); }

private:
    std::unique_ptr<CleanerWindow> m_window;
};
