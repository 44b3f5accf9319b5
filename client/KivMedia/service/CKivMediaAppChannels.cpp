#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/InternetChannelsMediaSource.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ResultCodes.h"

#include <chrono>
#include <condition_variable>
#include <thread>

/// One forced channel import running on its own thread to its end; the
/// destruction stops the source and joins the thread.
class ChannelImport {
public:
    explicit ChannelImport(CKivMediaApp* app)
        : m_source(app, MediaSource::libraryUsers(), L"iTVListing", true), m_thread([this] { run(); })
    {
    }
    ~ChannelImport()
    {
        m_source.stopScan();
        m_thread.join();
    }
    bool finished()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_done;
    }
    bool waitFinished(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
    }

private:
    void run()
    {
        m_source.setPass(1);
        m_source.scan();
        std::lock_guard<std::mutex> lock(m_lock);
        m_done = true;
        m_finished.notify_all();
    }

    InternetChannelsMediaSource m_source;
    std::mutex m_lock;
    std::condition_variable m_finished;
    bool m_done{false};
    std::thread m_thread;
};

int32_t CKivMediaApp::resyncInternetChannels()
{
    // The import runs here to its end rather than on a thread that the
    // source's destruction would stop at its first test.
    InternetChannelsMediaSource source(this, MediaSource::libraryUsers(), L"iTVListing", true);
    source.setPass(1);
    source.scan();
    return 0;
}

int32_t CKivMediaApp::ResyncInternetChannels()
{
    std::lock_guard<std::mutex> lock(m_channelLock);
    if (m_stopping.load()) return 0;
    auto running = std::static_pointer_cast<ChannelImport>(m_channelImport);
    // A request during an import leaves it alone: it imports the same list.
    if (running && !running->finished()) return 0;
    m_channelImport.reset();
    m_channelImport = std::make_shared<ChannelImport>(this);
    logInfo(L"CKivMediaApp::ResyncInternetChannels : import started");
    return 0;
}

bool CKivMediaApp::waitChannelImport(int timeoutMs)
{
    std::shared_ptr<ChannelImport> running;
    {
        std::lock_guard<std::mutex> lock(m_channelLock);
        running = std::static_pointer_cast<ChannelImport>(m_channelImport);
    }
    return !running || running->waitFinished(timeoutMs);
}

int32_t CKivMediaApp::webSyncInternetChannels()
{
    return E_ABORT;
}

std::map<std::wstring, std::wstring> CKivMediaApp::getWebChannels(const std::wstring& login,
                                                                  const std::vector<std::wstring>& types)
{
    return InternetChannelsMediaSource::getWebChannels(login, types);
}
