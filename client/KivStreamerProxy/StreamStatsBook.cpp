/*
 * Counts viewing seconds per stream URL and lets one viewer report them. settleStats takes reports
 * from that viewer and from others; the others' seconds wait in m_pending until the reporter's
 * next call collects them. setStatsViewer has to name the reporter first, and a newer profile
 * starts the counts afresh. m_refreshLock guards the refresh times and m_statsLock the other maps;
 * canRefreshStats takes them in that order.
 */
#include "kiv/streamerproxy/StreamStatsBook.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"

#include <ctime>

namespace kiv::streamerproxy {

namespace {

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// A missing key reads as zero without being inserted, as operator[] would do.
template <typename Map>
typename Map::mapped_type valueOf(const Map& map, const std::wstring& url)
{
    auto found = map.find(url);
    return found == map.end() ? typename Map::mapped_type{} : found->second;
}

} // namespace

StreamStatsBook& StreamStatsBook::shared()
{
    static StreamStatsBook book;
    return book;
}

bool StreamStatsBook::canRefreshStats(const std::wstring& url, int32_t& interval, int32_t& pendingOut)
{
    return canRefreshStats(url, interval, pendingOut, nowSeconds());
}

// On false, interval is rewritten to the seconds left: last 1000, interval 30 and now 1010 give
// 20. A URL not yet refreshed has last 0 and passes. The time is not recorded here;
// markStatsRefreshed does that.
bool StreamStatsBook::canRefreshStats(const std::wstring& url, int32_t& interval, int32_t& pendingOut, int64_t now)
{
    PScopedLock refresh(m_refreshLock);
    const int64_t last = valueOf(m_lastRefresh, url);
    if (now >= last + interval) {
        PScopedLock stats(m_statsLock);
        pendingOut = valueOf(m_pending, url);
        return true;
    }
    interval = static_cast<int32_t>(last + interval - now);
    logDebug(L"Skip the refresh but refresh next in %ds", static_cast<int>(interval));
    return false;
}

void StreamStatsBook::markStatsRefreshed(const std::wstring& url) { markStatsRefreshed(url, nowSeconds()); }

void StreamStatsBook::markStatsRefreshed(const std::wstring& url, int64_t now)
{
    PScopedLock refresh(m_refreshLock);
    m_lastRefresh[url] = now;
}

void StreamStatsBook::setStatsViewer(Viewer viewer, const std::wstring& url)
{
    PScopedLock stats(m_statsLock);
    m_viewer[url] = viewer;
    m_forgotten.erase(url);
}

int32_t StreamStatsBook::getPendingStats(const std::wstring& url)
{
    PScopedLock stats(m_statsLock);
    return valueOf(m_pending, url);
}

void StreamStatsBook::noteStatsProfile(const std::wstring& url, int32_t profile)
{
    PScopedLock stats(m_statsLock);
    if (valueOf(m_newestProfile, url) >= profile)
        return;
    // Sums of an older profile must not mix with the new one's; settleStats also refuses late
    // reports of the older profile.
    m_lastReport.erase(url);
    m_reported.erase(url);
    m_pending.erase(url);
    m_newestProfile[url] = profile;
}

int32_t StreamStatsBook::getStatsProfile(const std::wstring& url)
{
    PScopedLock stats(m_statsLock);
    return valueOf(m_newestProfile, url);
}

// Returns true when the viewer is the reporter, with seconds then holding the total; otherwise
// false.
bool StreamStatsBook::settleStats(Viewer viewer, const std::wstring& url, int32_t& seconds, int32_t profile,
                                  bool final, int64_t now)
{
    PScopedLock stats(m_statsLock);
    if (profile < valueOf(m_newestProfile, url)) {
        logDebug(L"Don't update the stats, it concerns an older web click");
        return false;
    }
    const int64_t last = valueOf(m_lastReport, url);
    const int32_t previous = valueOf(m_reported, url);
    auto reporter = m_viewer.find(url);
    if (reporter == m_viewer.end()) {
        if (m_forgotten.count(url) != 0) {
            logDebug(L"A relay ended after its stream statistics were cleared, nothing counted");
            return false;
        }
        // The address carries the session's tokens in its query.
        logError(L"stats url %s not handled by anyone", redactUrl(kiv::platform::wideToUtf8(url)).c_str());
        return false;
    }
    const int32_t passed = seconds;
    m_lastReport[url] = now;
    m_reported[url] = passed;
    // A report sooner than the previous one's length overlaps it: only the
    // time since then counts.
    const bool overlapping = now - last < previous - 10;
    const int32_t sinceLast = static_cast<int32_t>(now - last);
    if (reporter->second == viewer) {
        const int32_t pending = valueOf(m_pending, url);
        seconds += pending;
        if (overlapping) {
            seconds = sinceLast + pending + passed - previous;
            logDebug(L"Shorter stats than anticipated, add only %ds", static_cast<int>(seconds));
        }
        // A negative total is kept even on a final report, so that it is deducted from the next
        // one.
        if (!final || seconds < 0)
            m_pending[url] = seconds;
        else
            m_pending.erase(url);
        return true;
    }
    if (overlapping) {
        seconds = sinceLast + passed - previous;
        logDebug(L"Shorter stats than anticipated, add only %ds", static_cast<int>(seconds));
    }
    m_pending[url] += seconds;
    return false;
}

void StreamStatsBook::clearViewing()
{
    PScopedLock stats(m_statsLock);
    // Remembered before the viewers are cleared, so a late report is not logged as an error.
    // m_newestProfile stays, so outdated profiles are still refused.
    for (const auto& viewed : m_viewer)
        m_forgotten.insert(viewed.first);
    m_viewer.clear();
    m_lastReport.clear();
    m_reported.clear();
    m_pending.clear();
}

} // namespace kiv::streamerproxy
