#pragma once
// The bus directory "MainRegister": a satellite whose services are the
// registrations of all others. It tells watchers when providers come and
// go, announces itself on the discovery group and, right before each
// announcement, pings every registered satellite that has not answered a
// ping for a while: a satellite registers again when an announcement finds
// it unpinged for 12.5 s, and one that misses its pings is dropped. Between
// announcements nothing is pinged, so an idle bus sleeps.

#include "DirectoryAnnouncer.h"
#include "DirectoryTable.h"

#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

class VekDirectorySatellite : public VekSatellite {
public:
    /// A satellite that answered a ping this recently is not pinged before
    /// an announcement (one that answers a SEARCH soon after the last).
    static constexpr uint32_t kPingFreshMs = 5000;
    /// Interval of the pings where no announcements can be made.
    static constexpr int kPingEveryMs = 20000;
    /// Registry value that keeps the server id across restarts.
    static constexpr const wchar_t* kServerIdValue = L"vek.directory.serverId";

    VekDirectorySatellite();
    ~VekDirectorySatellite() override;

    /// Connects on the listen address, starts the pings and the announcements: 0 or the failure code.
    LONG start();
    /// BYEBYE, then disconnects.
    void stop();

    /// The directory's server id (created and stored on first use).
    const std::string& serverId() const { return m_serverId; }
    /// The registrations.
    DirectoryTable& table() { return m_table; }

    /// The service handlers, with the connection handle of the request first.
    int onRegister(int connection, const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int onUnRegister(int connection, const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int onRemoveSatellite(int connection, const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int onGetServiceReg(int connection, const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int onAddListener(int connection, const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int onRemoveListener(int connection, const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    /// Reads or creates the stored server id.
    static std::string loadServerId();

protected:
    void DeclareServices() override;

private:
    /// The pinger's thread: every kPingEveryMs, a ping of every satellite.
    /// It runs only when the announcer cannot start (its sockets cannot be
    /// bound); otherwise the pings go right before each announcement, on
    /// the announcer's thread, and no pinger is made.
    int pingLoop(PThreadArg);
    /// Pings each satellite that has not answered one within freshMs.
    void pingSatellites(uint32_t freshMs);
    void send(const std::vector<DirectoryNotice>& notices);

    DirectoryTable m_table;
    std::string m_serverId;
    std::string m_listenAddress;
    std::unique_ptr<DirectoryAnnouncer> m_announcer;
    PCondMutex m_stopPings{false};
    std::unique_ptr<PThread> m_pinger;
    /// Satellite id → tick of its last answered ping; used by the one
    /// thread that pings (the announcer's, else the pinger).
    std::map<int, uint32_t> m_answered;
};
