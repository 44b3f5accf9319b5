#pragma once
// What the Pemko listener asks of the launcher.

class IPemkoLauncher {
public:
    virtual ~IPemkoLauncher() = default;

    /// Starts the setup wizard's Pemko page. Called on the launcher's main
    /// thread only: the process manager is not made for other threads.
    virtual bool startPemkoSetup() = 0;
};
