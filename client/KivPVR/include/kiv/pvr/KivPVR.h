#pragma once
// The recorder module's object: makes, publishes and starts the one PVRVek
// on start, and stops and destroys it on stop.

#include "kiv/module/KivModuleBase.h"

#include <memory>

class PVRVek;

class KivPVR : public KivModuleBase {
public:
    KivPVR();
    ~KivPVR() override;

    bool start(const std::wstring& arguments) override;
    void stop() override;

private:
    std::unique_ptr<PVRVek> m_pvr;
};
