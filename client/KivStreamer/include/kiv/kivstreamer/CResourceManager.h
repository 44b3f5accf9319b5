#pragma once
// Stream admission: whether a new stream may start (processor load and
// bandwidth), and which running streams stop for it (the same user's that
// no player reads any more, and those on the live-TV device it needs).

#include "kiv/kivstreamer/CStreamerClientFactory.h"

#include "kiv/foundation/PMutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CPlaylist;

class CResourceManager {
public:
    /// Stream id -> what its stop is given (an empty reason, the client's prebuffer delay).
    using StopSet = std::map<int, CStreamerClientFactory::StopOrder>;
    /// The total processor usage in percent (-1 when it cannot be read).
    using CpuReading = std::function<int32_t()>;

    /// cpu: the reading to use; the process-wide CPU manager's when empty.
    explicit CResourceManager(CStreamerClientFactory* factory, CpuReading cpu = nullptr);
    /// Lets an admission in progress finish; later calls give 1.
    ~CResourceManager();
    CResourceManager(const CResourceManager&) = delete;
    CResourceManager& operator=(const CResourceManager&) = delete;

    /// 0 admitted, 503 (bandwidth), 504 (processor) or E_FAIL (no factory).
    int HasEnoughStreamResources(const std::wstring& login, const std::wstring& sharer, const std::wstring& thirdKey,
                                 int bitrate, bool audioOnly);
    /// 0 with stops filled, HasEnoughStreamResources's refusal, 3 (the
    /// live-TV device records), or 1 while the manager is going away.
    int GetStreamsToStop(const std::wstring& login, const std::wstring& sharer, const std::wstring& thirdKey,
                         int bitrate, const CPlaylist& playlist, bool recording, bool admission, StopSet& stops);

    /// Starts (stops) sampling the machine's load every 200 ms over 9 samples; 0.
    int startCpuMonitoring();
    int stopCpuMonitoring();

private:
    int32_t cpuUsage();

    CStreamerClientFactory* m_factory;
    CpuReading m_cpu;
    PMutex m_lock{true};
    std::atomic<bool> m_stopping{false};
};
