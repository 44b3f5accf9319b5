#include "kiv/launcher/app/IdleIndexingWatch.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/TaskTable.h"

#include <cstdlib>
#include <string>
#include <vector>

bool IdleIndexingWatch::readTask(int& idleMs)
{
    std::vector<kiv::platform::TaskTable::Task> tasks;
    if (!kiv::platform::TaskTable().list(tasks))
        return false;
    for (const auto& task : tasks)
        if (task.name == kTaskName) {
            idleMs = idleMsOfSettings(task.settings);
            return true;
        }
    return false;
}

int IdleIndexingWatch::idleMsOfSettings(const std::string& settings)
{
    const std::string key = "idleWaitMinutes=";
    std::size_t at = 0;
    while (at < settings.size()) {
        std::size_t end = settings.find(';', at);
        if (end == std::string::npos)
            end = settings.size();
        const std::string item = settings.substr(at, end - at);
        if (item.compare(0, key.size(), key) == 0) {
            const long minutes = std::strtol(item.c_str() + key.size(), nullptr, 10);
            // A week at most: longer waits never end in practice.
            if (minutes > 0 && minutes <= 7 * 24 * 60)
                return static_cast<int>(minutes * 60000);
            return kDefaultIdleMs;
        }
        at = end + 1;
    }
    return kDefaultIdleMs;
}

IdleIndexingWatch::IdleIndexingWatch(int idleMs, int sampleMs, std::function<int()> cpuLoad, std::function<void()> start)
    : m_idleMs(idleMs), m_sampleMs(sampleMs), m_cpuLoad(std::move(cpuLoad)), m_start(std::move(start))
{
    logInfo(L"[IdleIndexingWatch] indexing when idle for %d s", m_idleMs / 1000);
    m_cpuLoad(); // the first reading only sets the base of the next
    connect(&m_timer, &QTimer::timeout, this, [this]() { onSample(m_cpuLoad(), m_sampleMs); });
    m_timer.start(m_sampleMs);
}

IdleIndexingWatch::~IdleIndexingWatch() { m_timer.stop(); }

bool IdleIndexingWatch::onSample(int load, int elapsedMs)
{
    if (load < 0 || load >= kIdleLoadPercent) {
        m_idleFor = 0;
        m_startedThisStretch = false;
        return false;
    }
    m_idleFor += elapsedMs;
    if (m_startedThisStretch || m_idleFor < m_idleMs)
        return false;
    m_startedThisStretch = true;
    logInfo(L"[IdleIndexingWatch] idle for %lld s: starting the indexing", m_idleFor / 1000);
    m_start();
    return true;
}
