#pragma once
// The engine host's bus endpoint, satellite "KivStreamerClient<number>": it
// holds at most one engine and turns the streaming service's requests into
// engine calls (start, replace media, seek, pause, resume, stop, positions,
// stream properties, medium information, frame grabs, the error picture and
// device detection). Requests run one after the other under one recursive
// lock; only the streaming service's satellite may send them.

#include "kiv/streamerclient/StreamerEngineImpl.h"

#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/PMutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kiv::streamerclient {

class StreamerClient : public VekSatellite {
public:
    /// The only satellite whose requests are served.
    static constexpr const wchar_t* kCaller = L"KivStreamer";

    /// quit ends the process's event loop (StopProcess, a failed start).
    StreamerClient(int32_t clientNumber, std::function<void()> quit);
    ~StreamerClient() override;

    /// Joins the bus at address: 0, or the negative connection result.
    int run(const wchar_t* address = L"127.0.0.1");
    /// Stops and deletes the engine, then leaves the bus.
    void shutdown();

    const std::wstring& satelliteName() const { return m_name; }
    StreamerEngineImpl* engine() { return m_engine.get(); }

    /// The server-side playlist of "serverstream://" fields in the first pair
    /// of a single medium map: media becomes one copy of the map per medium
    /// field. False when media is no such playlist; throws
    /// VekInvalidParameterException when the fields are malformed.
    static bool preprocessUrl(VARIANT& media, int32_t& startMs, int32_t& stopMs, int32_t& durationSeconds);
    /// The dump of value for a log line, every text with "://" redacted.
    static std::wstring redactedDump(const std::wstring& label, const VARIANT& value);

protected:
    void DeclareServices() override;

private:
    using Handler = int (StreamerClient::*)(const wchar_t*, const VARIANT&, VARIANT*);
    class Guarded;

    int StartStream(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int UpdateMedium(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int StopProcess(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int StopStream(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int SetSeekPosition(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int PauseEncoder(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int RunEncoder(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetMediumInfo(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetStreamSpecs(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetCurrentIndex(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetCurrentPosition(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int PlayErrorVideo(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int JpegFromVideo(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int StreamerClientReady(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int TriggerWebcamDetection(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int TriggerTVTunerDetection(const wchar_t* source, const VARIANT& in, VARIANT* out);

    /// Throws 404 "Stream not found" without an engine.
    StreamerEngineImpl& requireEngine();
    /// Stops and deletes the held engine, then holds a new one.
    StreamerEngineImpl& replaceEngine();
    void fillStreamResult(VARIANT* out, const wchar_t* host);
    void requestQuit();

    int32_t m_clientNumber;
    std::wstring m_name;
    std::unique_ptr<StreamerEngineImpl> m_engine;
    /// The held engine is a stream that StartStream started.
    bool m_streaming{false};
    PMutex m_lock{true};
    std::function<void()> m_quit;
};

} // namespace kiv::streamerclient
