/*
 * Tells the web service how long a stream has been watched, and hands one record to the sink when
 * it ends. A pooled thread sends the pending seconds at intervals through refreshSession; once the
 * end signal comes, it works out a closing duration and settles it. The book, asked by refresh
 * address, decides whether and how much may be reported. The pooled job uses this object, so
 * endStats has to return before the object goes, which the destructor sees to. The closing record
 * needs no thread and works without a profile too.
 */
#include "kiv/streamerproxy/StreamStatsReporter.h"

#include "kiv/streamer/NetworkRequestThread.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/platform/Text.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <cwctype>

namespace kiv::streamerproxy {

const wchar_t* const kTrayIconKey = L"Software\\Dorvane\\Kiv\\KivTrayIcon";

namespace {

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

/// An error text may quote the address: its query (the session's tokens) is cut.
std::string withoutQueries(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '?') {
            out += text[i];
            continue;
        }
        out += "?\xE2\x80\xA6";
        while (i + 1 < text.size() && text[i + 1] != ' ')
            ++i;
    }
    return out;
}

std::wstring trimmed(const std::wstring& text)
{
    const std::size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos)
        return std::wstring();
    return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

} // namespace

// Members are initialised in the order of their declaration, so m_source must be declared before
// m_refreshUrl, which reads the profile from it. The book is held by reference and must outlive
// the reporter.
StreamStatsReporter::StreamStatsReporter(StreamStatsSource source, StreamStatsBook& book, StatsSink sink)
    : m_source(std::move(source)),
      m_refreshUrl(m_source.profile ? m_source.profile->text() : std::wstring()),
      m_book(book),
      m_sink(std::move(sink))
{
}

StreamStatsReporter::~StreamStatsReporter() { endStats(); }

kiv::foundation::RequestWorkers& StreamStatsReporter::statsThreads()
{
    // Every stream has one, a player's short byte range too: a thread made
    // for each cost more than the rest of the range's work after its answer.
    // Never destroyed: a relay still ending at exit may use it.
    static auto* const threads = [] {
        kiv::foundation::RequestWorkers::Limits limits;
        limits.mostIdle = kMostWaitingThreads;
        return new kiv::foundation::RequestWorkers(limits);
    }();
    return *threads;
}

// True also means that no thread is needed: for a post, without a profile, or when one already
// runs. Only a refusal by the worker pool gives false.
bool StreamStatsReporter::startStatsThread(bool post)
{
    if (post || !m_source.profile)
        return true;
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_threadRuns)
        return true;
    // The job marks its end under the lock, which is held here until the job
    // is known to run.
    if (!statsThreads().run([this] {
            statsThread();
            // Notified while the lock is held, so that endStats cannot return, and the destructor
            // cannot free the condition variable, before the notification is done.
            std::lock_guard<std::mutex> ended(m_threadLock);
            m_threadRuns = false;
            m_threadEnded.notify_all();
        })) {
        logError(L"The statistics thread could not be made");
        return false;
    }
    m_threadRuns = true;
    return true;
}

void StreamStatsReporter::endStats()
{
    // The signal has to come before the wait: it cuts short the pause between two refreshes, which
    // could otherwise hold up the caller for a whole interval. If no thread was started the wait
    // ends at once.
    m_endSignal.signal();
    std::unique_lock<std::mutex> lock(m_threadLock);
    m_threadEnded.wait(lock, [this] { return !m_threadRuns; });
}

int32_t StreamStatsReporter::refreshInterval(int32_t sessionTimeout)
{
    // Both branches meet at 239: 239 - 180 = 59, and anything shorter also gives 59. A time-out of
    // 3600 gives 3420, so the refresh comes 180 seconds before the session would run out.
    return sessionTimeout >= 239 ? sessionTimeout - 180 : 59;
}

std::string StreamStatsReporter::statsAddress() const
{
    int32_t speed = m_source.bitrateKbps;
    // The source's own bit rate wins; only when it is below 1 is the profile asked for the
    // medium's rate.
    if (speed < 1 && m_source.profile)
        speed = m_source.profile->rateOfMedium(m_source.mediumId);
    const std::string refresh = narrow(m_refreshUrl).substr(0, 1000);
    char figures[160];
    // The figures start with "&", so they continue a query that the refresh address already has.
    // They are appended last, which keeps the start of the address intact for the "none" test in
    // statsThread.
    std::snprintf(figures, sizeof figures, "&speed=%d&isDirectStream=%d&isLanStream=%d&isRestreaming=%d",
                  static_cast<int>(speed), m_source.directStream ? 1 : 0, m_source.lanStream ? 1 : 0,
                  m_source.fromDisk ? 0 : 1);
    return refresh + figures;
}

std::wstring StreamStatsReporter::serviceHost()
{
    std::wstring host;
    readRegistryString(kTrayIconKey, L"portalserver", host);
    return trimmed(host);
}

bool StreamStatsReporter::isServiceAddress(const std::string& url, const std::wstring& serviceHost)
{
    if (serviceHost.empty())
        return false;
    const QUrl service(QStringLiteral("https://") + QString::fromStdWString(serviceHost), QUrl::StrictMode);
    if (!service.isValid() || service.host().isEmpty() || !service.userInfo().isEmpty() ||
        !(service.path().isEmpty() || service.path() == QLatin1String("/")))
        return false;
    const QUrl address(QString::fromUtf8(url.c_str()), QUrl::StrictMode);
    return address.isValid() && address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           address.userInfo().isEmpty() && address.host().compare(service.host(), Qt::CaseInsensitive) == 0 &&
           address.port(443) == service.port(443);
}

// Returns 0 when refreshing may go on, also when nothing was sent, and 1 when the service refused
// or did not answer; statsThread then stops refreshing. A higher profile id noted for the same
// refresh address means that a newer stream has taken over the reporting.
int32_t StreamStatsReporter::refreshSession(const std::string& address, int32_t seconds)
{
    const int32_t profileId = m_source.profile ? m_source.profile->profileId() : 0;
    if (m_book.getStatsProfile(m_refreshUrl) > profileId) {
        logInfo(L"Stats not refreshed, a new web clicked has occured in the mean time");
        return 0;
    }
    // Marked before the address is checked and the request is made, so the book counts this
    // refresh even if the call is skipped or fails.
    m_book.markStatsRefreshed(m_refreshUrl);
    if (seconds > kMaxDuration)
        seconds = 0;
    // The address comes with the registration, possibly from outside: only
    // the web service itself is told anything.
    if (!isServiceAddress(address, serviceHost())) {
        if (!m_refreshUrl.empty() && !m_warned.exchange(true))
            logWarn(L"Refresh address %s is not an https address of the web service, not called",
                    redactUrl(address).c_str());
        return 0;
    }
    const std::string full = address + "&duration=" + std::to_string(seconds);
    const std::string shown = redactUrl(full);
    logInfo(L"Stats refreshed: %s", shown.c_str());

    QNetworkRequest request(QUrl::fromEncoded(QByteArray(full.c_str())));
    request.setTransferTimeout(kRefreshTimeoutMs);
    kiv::streamer::NetworkRequestThread thread(request);
    // Five seconds longer than the transfer's own time-out, so that the request normally ends by
    // itself, with an error that can be logged, before this wait gives up.
    const int waitMs = kRefreshTimeoutMs + 5000;
    const auto before = std::chrono::steady_clock::now();
    const bool answered = thread.startGetAndWait(waitMs, 65536);
    if (answered) {
        if (thread.body().contains("status code=\"0\""))
            return 0;
        logError(L"Session Refresh Failed, stopping the refresh for %s", shown.c_str());
        return 1;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    int code = -1;
    std::string text = "no answer within " + std::to_string(waitMs / 1000) + " s";
    // Before the wait ran out the reply has finished and may be read.
    if (waited.count() < waitMs - 1000) {
        if (QNetworkReply* reply = thread.getReply()) {
            code = static_cast<int>(reply->error());
            text = reply->errorString().toStdString();
        }
    }
    logError(L"Failed to get refresh URL: %d - %s", code, withoutQueries(text).c_str());
    return 1;
}

// A missing or unreadable rate counts as 0 and therefore as real time; "1.0" is real time too, "2"
// is not. Streams from disk never are.
bool StreamStatsReporter::isRealTimeRate() const
{
    if (m_source.fromDisk || !m_source.profile)
        return false;
    const std::wstring value =
        m_source.profile->deviceValue(m_source.audio ? L"audioEncodingRate" : L"videoEncodingRate");
    wchar_t* end = nullptr;
    double rate = std::wcstod(value.c_str(), &end);
    if (end == value.c_str())
        rate = 0;
    return rate <= 1.1;
}

bool StreamStatsReporter::isPartialDownload() const
{
    const StreamTransfer figures = m_source.transfer ? m_source.transfer() : StreamTransfer();
    if (figures.totalSize <= 0)
        return false;
    // From 80 % on, the download counts as whole: of 1000 bytes, 799 sent are partial and 800 are
    // not. An unknown size was ruled out above.
    if (figures.bytesSent >= figures.totalSize * 8 / 10)
        return false;
    logInfo(L"Partial download (%lld/%lld), log stats only for download time",
            static_cast<long long>(figures.bytesSent), static_cast<long long>(figures.totalSize));
    return true;
}

// Needs a profile, which statsThread guarantees. When the stream is being stopped or the client
// ended it, the time watched counts in full; real-time and partial streams get 15 seconds less,
// which can be negative: 10 - 15 = -5.
int32_t StreamStatsReporter::finalDuration(int64_t start, int64_t now) const
{
    const int64_t watched = now - start;
    const bool stopping = m_source.stopping && m_source.stopping();
    const bool clientEnded = m_source.clientEnded && m_source.clientEnded();
    if (stopping || clientEnded)
        return static_cast<int32_t>(watched);
    if (isRealTimeRate() || isPartialDownload())
        return static_cast<int32_t>(watched - 15);
    // Faster than real time: the player got the whole medium, or as many
    // seconds of it as its bytes carry.
    int64_t seconds = m_source.profile->entryValueOfToken(m_source.token) / 1000;
    const StreamTransfer figures = m_source.transfer ? m_source.transfer() : StreamTransfer();
    if (figures.totalSize >= 1 && m_source.bitrateKbps > 0) {
        // Bytes divided by bytes per second: 30,000,000 bytes at 1000 kbps are 30,000,000 /
        // 125,000 = 240 s. This replaces the medium's length only if it is less than half of it: a
        // length of 600 s becomes 240, one of 400 s stays.
        const int64_t t = figures.totalSize / (static_cast<int64_t>(m_source.bitrateKbps) * 1000 / 8);
        if (t > 0 && 2 * t < seconds)
            seconds = t;
    }
    if (seconds < 1)
        seconds = watched - 15;
    return static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX));
}

// Runs on a pooled thread and only with a profile, which startStatsThread has checked. A set
// m_refreshIntervalSeconds takes the place of the interval derived from the session's time-out.
void StreamStatsReporter::statsThread()
{
    const int32_t interval =
        m_refreshIntervalSeconds > 0 ? m_refreshIntervalSeconds : refreshInterval(m_source.profile->timeoutSeconds());
    const int64_t start = nowSeconds();
    bool stopped = false;
    const bool upnp = m_source.profile->sessionKey().rfind(L"UPNPAV", 0) == 0;
    const int32_t profileId = m_source.profile->profileId();

    const std::string address = statsAddress();
    if (address.rfind("none", 0) == 0)
        return;
    m_book.noteStatsProfile(m_refreshUrl, profileId);
    int32_t wait = interval;
    // Sessions whose key starts with "UPNPAV" skip the first and the periodic refreshes; only
    // their closing duration may be sent. For the others the book may also set a different first
    // wait.
    if (!upnp) {
        int32_t pending = 0;
        if (m_book.canRefreshStats(m_refreshUrl, wait, pending) && refreshSession(address, pending) != 0)
            stopped = true;
    }
    m_book.setStatsViewer(this, m_refreshUrl);

    while (!(m_source.stopping && m_source.stopping())) {
        // Waits of up to an hour each, so that no long time-out overflows.
        bool signalled = false;
        for (int64_t left = static_cast<int64_t>(wait) * 1000; left > 0 && !signalled;) {
            const int step = static_cast<int>(std::min<int64_t>(left, 3600000));
            signalled = m_endSignal.waitFor(step);
            left -= step;
        }
        // With a wait of 0 the loop above never runs, so the signal is looked at once more here.
        signalled = signalled || m_endSignal.isSet();
        wait = interval;
        if (signalled) {
            // After a refused or unanswered refresh nothing more is sent, not even the closing
            // duration.
            if (stopped)
                return;
            const int64_t now = nowSeconds();
            int32_t seconds = finalDuration(start, now);
            if (m_book.settleStats(this, m_refreshUrl, seconds, profileId, true, now) && seconds > 2)
                refreshSession(address, seconds);
            return;
        }
        if (!upnp && !stopped && refreshSession(address, m_book.getPendingStats(m_refreshUrl)) != 0)
            stopped = true;
    }
}

int32_t StreamStatsReporter::logStreamStats(int64_t startTime, int64_t endTime, int64_t bytesSent)
{
    const ProfileInfo* profile = m_source.profile.get();
    const std::wstring user = profile ? profile->user() : std::wstring();
    const unsigned id = profile ? static_cast<unsigned>(profile->profileId()) : 0u;
    const int duration = static_cast<int>(endTime - startTime);
    if (m_source.directStream)
        logInfo(L"DirectStream, user %.256ls, mediumId %.1024ls, profile %u, duration %ds", user.c_str(),
                m_source.mediumId.c_str(), id, duration);
    else
        logInfo(L"ServerStream, user %.256ls, mediumId %.1024ls, profile %u, duration %ds", user.c_str(),
                m_source.mediumId.c_str(), id, duration);
    if (!m_sink)
        return 0;
    // Only settings that have a value are entered, so the sink can tell a missing one by its
    // absence.
    auto settings = std::make_shared<StreamProfileSettings>();
    if (profile) {
        for (const wchar_t* name : {L"scale", L"resolution", L"videoContainer", L"model"}) {
            const std::wstring value = profile->deviceValue(name);
            if (!value.empty())
                (*settings)[name] = value;
        }
    }
    return m_sink(user, m_source.mediumId, startTime, endTime, bytesSent, m_source.directStream, settings);
}

} // namespace kiv::streamerproxy
