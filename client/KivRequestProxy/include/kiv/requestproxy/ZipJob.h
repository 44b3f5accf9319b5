#pragma once
// One zip being built on its own thread. The zip is written beside its final
// name (".part") and renamed into place only when it is whole, so a zip that
// failed, was cancelled or is still being written is never found under the
// name its client was given. The owner joins the thread: reap() once
// finished, or cancel() (which also runs on destruction).

#include "kiv/requestproxy/ZipTree.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ZipJob {
public:
    /// A job that will write tree to path (UTF-8 bytes).
    ZipJob(std::string path, std::unique_ptr<ZipTree> tree);
    /// Cancels and joins.
    ~ZipJob();
    ZipJob(const ZipJob&) = delete;
    ZipJob& operator=(const ZipJob&) = delete;

    /// Starts the builder thread; false when it cannot be started.
    bool start();
    /// Waits up to ms for the build to end; true when it has.
    bool waitDone(int ms);
    /// The build has ended (whole, failed or cancelled).
    bool finished() const;
    /// The build ended with the zip in place.
    bool succeeded() const;
    /// Asks the builder to stop, then joins it; an unfinished zip is removed.
    void cancel();
    /// Joins the thread of a finished build.
    void reap();

    const std::string& path() const { return m_path; }
    const ZipTree& tree() const { return *m_tree; }

private:
    void run();

    const std::string m_path;
    const std::unique_ptr<ZipTree> m_tree;
    std::atomic<bool> m_cancel{false};
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done{false};
    bool m_ok{false};
    std::thread m_thread;
};
