#pragma once
// The stream proxy's satellite "KivStreamProxy": the one of the process,
// through which every client of another module's services sends, and which
// answers the proxy's own services: stream registration and URLs, ports,
// UPnP, speeds, public address, stream ids and connection checks. It also
// owns the firewall notice shown in the tray when a stream registered on
// the local network is never fetched.

#include "kiv/streamerproxy/Timer.h"

#include "kiv/vek/VekSatellite.h"

#include <atomic>
#include <cstdint>

namespace kiv::streamerproxy {

class CVekCtl : public VekSatellite {
public:
    /// The name under which the stream proxy joins the bus.
    static constexpr const wchar_t* kSatelliteName = L"KivStreamProxy";

    /// Becomes the process's satellite.
    CVekCtl();
    /// Stops being the process's satellite.
    ~CVekCtl() override;

    /// The process's satellite; null when none exists.
    static CVekCtl* instance();
    /// Sends through the process's satellite; 1 (as a bus that is not
    /// connected) when there is none.
    static LONG send(const wchar_t* destination, const wchar_t* service, const VARIANT& parameters, VARIANT* result,
                     VEKFLAGS flags, VARIANT* returnCodes);

    /// "SearchMedia" to "Any": the library's return code, or 26 when the request failed.
    LONG _raw_SearchMedia(const VARIANT& parameters, VARIANT* result);
    /// "PlaylistGetContent" to "Any": the library's return code, or 28 when the request failed.
    LONG _raw_PlaylistGetContent(const VARIANT& parameters, VARIANT* result);

    // The services, in the order they are declared.
    int TranscodeToFile(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int SetUPnPEnabled(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetUPnPEnabled(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int CheckDirectStreaming(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int SetDirectStreamPorts(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetDirectStreamPorts(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int RegisterStream(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int RegisterProfile(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetStreamURL(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetUPnPAVMediaRenderers(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int CheckStreaming(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetStreamId(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int PublicIPChanged(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int UploadSpeedChanged(const wchar_t* source, const VARIANT& in, VARIANT* out);

    /// How long a LAN stream may stay unfetched before the notice, and how
    /// long after a LAN connection the notice stays off.
    static constexpr int kFirewallNoticeMs = 30000;
    static constexpr int64_t kNoticeQuietSeconds = 86400;
    /// Arms the firewall notice unless a LAN stream was seen in the last day.
    void armFirewallNotice();
    /// The timer's callback: tray status 7.
    void showFirewallNotice();
    /// A player connected (lan: on the local network): hides a shown notice
    /// and cancels a pending one.
    void notifyStreamActivity(bool lan);
    /// The firewall notice is armed.
    bool firewallNoticeArmed() { return m_timer.armed(); }
    /// Whether the process shows the firewall warning.
    static bool firewallWarningShown();

protected:
    void DeclareServices() override;

private:
    int registerStream(const VARIANT& in, VARIANT* out);
    int registerProfile(const VARIANT& in);
    int getStreamUrl(const VARIANT& in, VARIANT* out);

    LONG rawRequest(const wchar_t* service, const VARIANT& parameters, VARIANT* result, LONG failure,
                    const wchar_t* failureLine);

    std::atomic<int64_t> m_lastLanActivity{0}; ///< seconds since 1970; 0 never
    Timer<CVekCtl> m_timer;
};

} // namespace kiv::streamerproxy
