/*
 * Owns a row of encoder receivers, binds them to consecutive UDP ports, starts their threads and
 * finds the one whose current stream has a requested name. Initialize has to run before the
 * lookups, which walk the receivers it made. The SDP request goes through the same lookup and is
 * then passed to the receiver found.
 */
#include "kiv/rtsp/CEncRecManager.h"

#include "kiv/foundation/CBBLog.h"

#include <chrono>
#include <thread>

CEncRecManager::CEncRecManager(std::string bindAddress, int receiveBuffer)
    : m_bindAddress(std::move(bindAddress)), m_receiveBuffer(receiveBuffer)
{
}

CEncRecManager::~CEncRecManager()
{
    for (int i = 0; i < m_count; ++i) {
        CEncReceiver* r = m_receivers[i];
        if (r) {
            r->Stop();
            delete r;
        }
    }
    m_receivers.clear();
}

// The result is 0 even when no port range could be bound; the receivers then run without a socket.
int CEncRecManager::Initialize(int firstPort, int count)
{
    for (int i = 0; i < count; ++i)
        m_receivers[i] = new CEncReceiver(m_bindAddress, m_receiveBuffer);
    m_count = count < 0 ? 0 : count;
    if (count < 1) {
        logInfo(L"Bound on UDP ports %d-%d", firstPort, firstPort - 1);
    } else {
        // A range counts only when every port in it binds, otherwise the next whole block is
        // tried: with 4 receivers from 7000, a failure on 7002 moves on to 7004-7007. Initialize
        // on a receiver first closes the socket of its earlier attempt.
        for (int base = firstPort; base <= firstPort + kPortSpan; base += count) {
            bool all = true;
            for (int i = 0; i < count; ++i) {
                if (m_receivers[i]->Initialize(base + i) != 0) {
                    logInfo(L"Failed to bind on UDP port %d", base + i);
                    all = false;
                    break;
                }
            }
            if (all) {
                logInfo(L"Bound on UDP ports %d-%d", base, base + count - 1);
                m_firstPort = base;
                break;
            }
        }
        if (m_firstPort == 0) {
            // Sockets of a partly bound last attempt are of no use.
            for (int i = 0; i < count; ++i)
                m_receivers[i]->Close();
        }
    }
    for (int i = 0; i < m_count; ++i)
        m_receivers[i]->Start();
    return 0;
}

CEncReceiver* CEncRecManager::receiver(int index) const
{
    const auto found = m_receivers.find(index);
    return found == m_receivers.end() ? nullptr : found->second;
}

// Returns 1 with the receiver set, 0 when no active stream matches and -1 when the stem contains a
// slash. Each pass after the first sleeps kFindWaitMs, which gives an encoder time to announce its
// stream. The caller's path loses its "/trackID" suffix.
int CEncRecManager::GetEncReceiver(std::string& path, CEncReceiver** receiver, int passes)
{
    logDebug(L"GetEncReceiver(): Finding receiver: %hs", path.c_str());
    const std::string stem = streamStem(path);
    const std::size_t track = path.find("/trackID");
    if (track != std::string::npos)
        path.erase(track);
    if (stem.find('/') != std::string::npos)
        return -1;
    logDebug(L"GetEncReceiver(): Finding encoder: %hs", path.c_str());
    // An empty stem names no stream: it must not find whichever stream runs.
    if (!stem.empty()) {
        for (int pass = 0; pass < passes; ++pass) {
            if (pass > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(kFindWaitMs));
            for (int i = 0; i < m_count; ++i) {
                CEncReceiver* r = m_receivers[i];
                const std::string name = r->GetStreamName();
                if (name.empty())
                    continue;
                logDebug(L"GetEncReceiver(): Active encoder: %hs", name.c_str());
                // Both sides are compared up to their first dot, so a request for "news.rm" finds
                // an encoder that sends "news.sdp".
                if (name.substr(0, name.find('.')) == stem) {
                    *receiver = r;
                    return 1;
                }
            }
        }
    }
    logWarn(L"GetEncReceiver () did not find the receiver");
    return 0;
}

// The prefix "broadcast/" is ten characters long: "broadcast/news.rm" gives "news", and the bare
// prefix gives an empty stem, which the lookup refuses.
std::string CEncRecManager::streamStem(const std::string& path)
{
    const std::size_t broadcast = path.find("broadcast/");
    const std::string rest =
        broadcast == std::string::npos ? path : (path.size() > 10 ? path.substr(10) : std::string());
    return rest.substr(0, rest.find('.'));
}

// The size goes in with the caller's value and comes back as the receiver's result, which is also
// returned; -1 leaves it untouched.
int CEncRecManager::GetSDPFile(const char* control, const char* host, const char* name, char* buffer, int* size)
{
    logDebug(L"CEncRecManager::GetSDPFile() Initiating SDP retrieval from encoder session: %hs", name ? name : "");
    std::string path = name ? name : "";
    CEncReceiver* r = nullptr;
    const int found = GetEncReceiver(path, &r);
    if (found < 0) {
        logError(L"CEncRecManager::GetSDPFile() No Encoder Session Found");
        return -1;
    }
    if (found == 0) {
        logWarn(L"CEncRecManager::GetSDPFile() No Encoder Session Found");
        return -1;
    }
    logDebug(L"CEncRecManager::GetSDPFile() Retrieving SDP file from encoder session: %hs", r->GetStreamName().c_str());
    *size = r->GetSDPFile(control, host, buffer, *size);
    return *size;
}
