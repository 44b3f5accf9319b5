#pragma once
// The launcher's first-run check and the post-setup step it runs at every
// start.

class KivFirstTimeSetup {
public:
    KivFirstTimeSetup() = default;

    /// The post-setup step. Its one migration moved a log-on Run value of
    /// Windows 7 to a scheduled task; no system here has that edition, so
    /// there is nothing to do. Always true.
    bool runPostSetup() const;
    /// True when the DWORD "FirstTime" of the product key is 1: the setup
    /// wizard has not been completed. Missing, of another type or another
    /// number: false.
    bool isFirstTime() const;
};
