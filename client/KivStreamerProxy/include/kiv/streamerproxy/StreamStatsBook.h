#pragma once
// Viewing statistics per refresh address. Several relays may belong to one
// address (a player that reconnects, seeks or plays the next item); one of
// them reports, the others' seconds wait in "pending" until its next report,
// and a newer web click (a larger profile id) supersedes the older ones, so
// that the reported viewing time neither doubles nor gets lost.

#include "kiv/foundation/PMutex.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kiv::streamerproxy {

class StreamStatsBook {
public:
    /// A relay's identity (only compared, never followed).
    using Viewer = const void*;

    /// The process's book.
    static StreamStatsBook& shared();

    StreamStatsBook() = default;
    StreamStatsBook(const StreamStatsBook&) = delete;
    StreamStatsBook& operator=(const StreamStatsBook&) = delete;

    /// True, with the address's pending seconds, when at least interval
    /// seconds have passed since its last refresh (an unknown address was
    /// last refreshed at 0); else interval becomes the seconds left.
    bool canRefreshStats(const std::wstring& url, int32_t& interval, int32_t& pendingOut);
    bool canRefreshStats(const std::wstring& url, int32_t& interval, int32_t& pendingOut, int64_t now);
    /// The address was refreshed now.
    void markStatsRefreshed(const std::wstring& url);
    void markStatsRefreshed(const std::wstring& url, int64_t now);
    /// viewer reports for the address from now on.
    void setStatsViewer(Viewer viewer, const std::wstring& url);
    /// Seconds gathered by other relays and not reported yet.
    int32_t getPendingStats(const std::wstring& url);
    /// A newer profile id forgets the address's report figures.
    void noteStatsProfile(const std::wstring& url, int32_t profile);
    /// The newest profile id seen for the address; 0 when unknown.
    int32_t getStatsProfile(const std::wstring& url);
    /// Counts seconds (in/out) for viewer at now; true when viewer is the
    /// address's reporter and must report the resulting seconds. Reports of
    /// older profiles and of addresses nobody views count nothing; only an
    /// address that never had a viewer is logged as a fault.
    bool settleStats(Viewer viewer, const std::wstring& url, int32_t& seconds, int32_t profile, bool final,
                     int64_t now);
    /// Forgets viewers and report figures (everything stopped); the newest
    /// profiles and the refresh times stay. A relay taken off the manager's
    /// lists still ends on its own thread and settles afterwards: its
    /// address is remembered as forgotten, not unknown.
    void clearViewing();

private:
    PMutex m_statsLock;
    std::map<std::wstring, Viewer> m_viewer;
    std::map<std::wstring, int64_t> m_lastReport;
    std::map<std::wstring, int32_t> m_reported;
    std::map<std::wstring, int32_t> m_pending;
    std::map<std::wstring, int32_t> m_newestProfile;
    /// Addresses whose viewer a clear forgot, until one is set again.
    std::set<std::wstring> m_forgotten;
    PMutex m_refreshLock;
    std::map<std::wstring, int64_t> m_lastRefresh;
};

} // namespace kiv::streamerproxy
