#pragma once
// Tells the bus that the library's content may have changed. Players'
// listings that the media server keeps stay valid only while nothing has
// been written: after every commit that changed rows (on any of the
// process's connections), the notice waits a short settle time, so that
// the commit's search-cache drops are done and a burst of commits (an
// indexing run) gives one notice, then sends "KivMediaLibraryChanged" to
// every satellite that offers it, with the write count as its one text.
// The send itself is the owner's (the library's satellite).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class LibraryChangeNotice {
public:
    /// The bus event's service name.
    static constexpr const wchar_t* kService = L"KivMediaLibraryChanged";
    /// Between a write and its notice; also the least time between two notices.
    static constexpr std::chrono::milliseconds kSettle{100};

    using Send = std::function<void(uint64_t writeCount)>;

    /// Starts the watching thread; send is called on it, never concurrently.
    explicit LibraryChangeNotice(Send send, std::chrono::milliseconds settle = kSettle);
    /// Stops and joins the thread; a write still settling is not announced.
    ~LibraryChangeNotice();
    LibraryChangeNotice(const LibraryChangeNotice&) = delete;
    LibraryChangeNotice& operator=(const LibraryChangeNotice&) = delete;

private:
    void run();

    const Send m_send;
    const std::chrono::milliseconds m_settle;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_stopped;
    std::thread m_thread;
};
