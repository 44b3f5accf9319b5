#pragma once
// The "Kiv Index when idle" task of the task table, run by the launcher
// itself: the processor load is sampled at a fixed period, and once the
// machine has stayed below the idle load for the task's idle time the
// indexing start runs, once per idle stretch. A busy sample (or one that
// cannot be read) ends the stretch.

#include <QObject>
#include <QTimer>

#include <functional>

class IdleIndexingWatch : public QObject {
    Q_OBJECT

public:
    /// The task's name in the task table.
    static constexpr const char* kTaskName = "Kiv Index when idle";
    /// Sampling period.
    static constexpr int kSampleMs = 60000;
    /// Below this load (percent) a sample counts as idle.
    static constexpr int kIdleLoadPercent = 10;
    /// Idle time when the task names none: 10 minutes.
    static constexpr int kDefaultIdleMs = 600000;

    /// True when the task is in the table; idleMs gets its "idleWaitMinutes"
    /// (or the default).
    static bool readTask(int& idleMs);
    /// The idle time of a task's settings text ("name=value;..."), in ms.
    static int idleMsOfSettings(const std::string& settings);

    /// Samples cpuLoad every sampleMs on the caller's thread and calls start
    /// once per idle stretch of idleMs.
    IdleIndexingWatch(int idleMs, int sampleMs, std::function<int()> cpuLoad, std::function<void()> start);
    ~IdleIndexingWatch() override;
    IdleIndexingWatch(const IdleIndexingWatch&) = delete;
    IdleIndexingWatch& operator=(const IdleIndexingWatch&) = delete;

    /// One sample of load taken elapsedMs after the previous one; true when
    /// it ran the start.
    bool onSample(int load, int elapsedMs);

private:
    int m_idleMs{0};
    int m_sampleMs{0};
    std::function<int()> m_cpuLoad;
    std::function<void()> m_start;
    QTimer m_timer;
    long long m_idleFor{0};
    bool m_startedThisStretch{false};
};
