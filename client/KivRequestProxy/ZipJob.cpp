/*
 * Builds a zip on a background thread while other threads wait for it, poll it or cancel it. The
 * worker writes to a ".part" file, renames it on success or removes it on failure, then publishes
 * the outcome under m_lock. Cancelling raises a flag that the build polls and then joins the
 * worker.
 */
#include "kiv/requestproxy/ZipJob.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include <sys/stat.h>

ZipJob::ZipJob(std::string path, std::unique_ptr<ZipTree> tree) : m_path(std::move(path)), m_tree(std::move(tree)) {}

ZipJob::~ZipJob() { cancel(); }

bool ZipJob::start()
{
    try {
        m_thread = std::thread(&ZipJob::run, this);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool ZipJob::waitDone(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate handles spurious wakeups and a build that finished before the wait began;
    // false means the time ran out.
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_done; });
}

bool ZipJob::finished() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_done;
}

bool ZipJob::succeeded() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_done && m_ok;
}

void ZipJob::cancel()
{
    m_cancel = true;
    reap();
}

void ZipJob::reap()
{
    // A thread cannot join itself, so a call from the worker skips the join.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void ZipJob::run()
{
    const auto t0 = std::chrono::steady_clock::now();
    const std::string part = m_path + ".part";
    std::string error;
    // Several files are stored uncompressed; a single file is deflated.
    bool ok = m_tree->Build(part, m_tree->files().size() > 1, m_cancel, error);
    if (ok && std::rename(part.c_str(), m_path.c_str()) != 0) {
        error = "cannot rename the finished zip";
        ok = false;
    }
    const std::wstring wide = kiv::platform::fileNameToWide(m_path);
    if (ok) {
        struct stat info {};
        const long long size = ::stat(m_path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
        logInfo(L"Built %ls zip in %ds. Size=%lldb", wide.c_str(), static_cast<int>(seconds.count()), size);
    } else {
        std::remove(part.c_str());
        if (m_cancel)
            logInfo(L"Zip %ls cancelled", wide.c_str());
        else
            logError(L"Zip %ls failed (%ls); removed", wide.c_str(), kiv::platform::utf8ToWide(error).c_str());
    }
    {
        // Both flags change after the rename, so a waiter that sees success finds the zip under
        // its final name.
        std::lock_guard<std::mutex> guard(m_lock);
        m_done = true;
        m_ok = ok;
    }
    m_changed.notify_all();
}
