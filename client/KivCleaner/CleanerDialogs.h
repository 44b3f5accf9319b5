#pragma once

class CleanerLog;

/// What the clean-up shows the user: its boxes and its window. The quiet run
/// uses SilentDialogs, which shows nothing and agrees to the clean-up.
class CleanerDialogs {
public:
    virtual ~CleanerDialogs() = default;
    /// "You need to be an Administrator..."
    virtual void notPermitted() = 0;
    /// The warning with Yes, No and Cancel; true only for Yes.
    virtual bool confirm() = 0;
    /// Shows the main window with the log pane following log.
    virtual void showWindow(CleanerLog& log) = 0;
    /// "Kiv has been completely removed from your system".
    virtual void finished() = 0;
};

/// Shows nothing and agrees to everything.
class SilentDialogs : public CleanerDialogs {
public:
    void notPermitted() override {}
    bool confirm() override { return true; }
    void showWindow(CleanerLog&) override {}
    void finished() override {}
};
