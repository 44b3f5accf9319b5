#pragma once
// The streaming service's module object: start-up and shutdown of the core.

#include "kiv/module/KivModuleBaseQT.h"

#include <atomic>
#include <memory>
#include <string>

class CMainStreamer;

class KivStreamer : public KivModuleBaseQT {
public:
    /// rtspWaitMs: how long start-up waits for the RTSP server (see CMainStreamer).
    explicit KivStreamer(int rtspWaitMs = 10000);
    ~KivStreamer() override;

    /// "tunerdetect": nothing starts; "firsttimeconfigure": no waiting.
    /// False when the core could not start.
    bool initialize(const std::wstring& arguments) override;
    /// Sets the stop signal, then takes the core down.
    void shutdown() override;
    /// Sets the stop signal at once: a start still waiting for the RTSP
    /// server ends its wait and fails.
    void closeRequested() override;

    CMainStreamer* getMainStreamer() const { return m_core.get(); }

private:
    int m_rtspWaitMs;
    std::unique_ptr<CMainStreamer> m_core;
    std::atomic<bool> m_closeRequested{false};
};

/// A new module object, or null.
KivStreamer* newKivStreamer();
