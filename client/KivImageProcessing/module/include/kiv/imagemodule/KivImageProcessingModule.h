#pragma once
// The image service's module object: makes the satellite "TzImageProcessor"
// and connects it to the bus directory.

#include "kiv/module/KivModuleBaseQT.h"

#include <memory>
#include <string>

class CVekCtrl;

class KivImageProcessingModule : public KivModuleBaseQT {
public:
    /// The module named "KivImageProcessing".
    KivImageProcessingModule();
    ~KivImageProcessingModule() override;

    /// Reads the directory host, makes the satellite and connects it; true when connected.
    bool initialize(const std::wstring& arguments) override;
    /// Shuts the satellite down and deletes it; nothing when there is none.
    void shutdown() override;

    /// The directory host: "vekDirectory.host", else the bus's own "vek.listenAddress", else 127.0.0.1.
    static std::wstring directoryHost();
    CVekCtrl* satellite() const { return m_satellite.get(); }

private:
    std::unique_ptr<CVekCtrl> m_satellite;
};

/// A new module object, or null.
KivImageProcessingModule* newKivImageProcessingModule();
