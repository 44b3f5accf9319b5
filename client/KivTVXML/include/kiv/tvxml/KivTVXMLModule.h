#pragma once
// The TV-guide module: loads the grabber that "guide.grabber" names, drives
// it once per lineup on a thread of its own, and serves the guide on the bus
// as the satellite "KivTVXML". Logs to "KivTVXML.log".

#include "kiv/module/KivModuleBase.h"
#include "kiv/tvxml/GuideGrabber.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace kiv::tvxml {

class CKivTVXMLSatellite;

class KivTVXMLModule : public KivModuleBase {
public:
    KivTVXMLModule();
    ~KivTVXMLModule() override;

    bool start(const std::wstring& arguments) override;
    void stop() override;

private:
    /// How long the listings grabber waits for the library's account at
    /// start, as the recorder waits for the library; and how often it asks.
    static constexpr std::chrono::milliseconds kLibraryWait{1800000};
    static constexpr int kLibraryPollMs = 1000;

    /// Once the library tells the account (for the grabber that signs in):
    /// Open, then per lineup setLoginInfo, setProvider, Configure, update.
    void driveGrabber();

    GuideGrabber m_grabber;
    std::unique_ptr<CKivTVXMLSatellite> m_satellite;
    std::thread m_worker;
    std::atomic<bool> m_stopping{false};
};

} // namespace kiv::tvxml
