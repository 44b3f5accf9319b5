#include "kiv/streamerclient/StreamerClient.h"

#include "kiv/streamer/MediumDescriptionInternal.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/StreamStartFailure.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/HeldVariant.h"

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <vector>

using namespace kiv::streamer;

namespace kiv::streamerclient {

namespace {

constexpr const wchar_t* kServerStream = L"serverstream://";
constexpr int kMaxServerStreamFields = 10;

int hexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

/// Undoes %XX escapes (the bytes read as UTF-8); a malformed escape stays as it is.
std::wstring percentDecoded(const std::wstring& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            bytes += wideToUtf8(std::wstring(1, text[i]));
        }
    }
    return utf8ToWide(bytes);
}

/// The count-th '&' section of text (0-based), or false when there is none.
bool section(const std::wstring& text, int index, std::wstring& out)
{
    std::size_t at = 0;
    for (int i = 0; i < index; ++i) {
        at = text.find(L'&', at);
        if (at == std::wstring::npos)
            return false;
        ++at;
    }
    const std::size_t end = text.find(L'&', at);
    out = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    return true;
}

/// The medium description of one medium map of a request.
std::shared_ptr<MediumDescriptionInternal> mediumFromRequest(const VARIANT& map)
{
    MediumDescriptionInternal::RequestPairs pairs;
    for (const auto& [name, value] : VUtil::toStringAMapNarrow(map, true))
        pairs.emplace_back(name, value);
    return std::make_shared<MediumDescriptionInternal>(pairs);
}

/// A copy of value with every text holding "://" redacted, arrays of VARIANTs walked.
void redactInPlace(VARIANT& value)
{
    if (value.vt == VT_BSTR && value.bstrVal) {
        const std::wstring text(value.bstrVal, SysStringLen(value.bstrVal));
        if (text.find(L"://") != std::wstring::npos) {
            const std::wstring safe = utf8ToWide(redactUrl(wideToUtf8(text)));
            VariantClear(&value);
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocStringLen(safe.c_str(), static_cast<UINT>(safe.size()));
        }
        return;
    }
    if (value.vt != (VT_ARRAY | VT_VARIANT))
        return;
    const LONG n = VUtil::GetArrayLength(value);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(value, i, element.v);
        redactInPlace(element.v);
        VUtil::PutElement_VARIANT(value, i, element.v);
    }
}

LONG low32(uint64_t value) { return static_cast<LONG>(static_cast<uint32_t>(value & 0xFFFFFFFFu)); }

std::wstring wideOf(const char* text) { return text ? utf8ToWide(text) : std::wstring(); }

/// The ten pairs of a medium's information.
void fillMediumInfo(VARIANT& out, MediumDescription* medium, InputStreamDescription* input, bool extensionFallback)
{
    VideoPacketDescription* video = input ? input->getVideoDescription() : nullptr;
    AudioPacketDescription* audio = input ? input->getAudioDescription() : nullptr;
    std::wstring format = wideOf(input ? input->getFormat() : nullptr);
    if (format.empty() && extensionFallback)
        format = wideOf(medium->getExtension());
    VUtil::CreateArray(out, VT_VARIANT, 10);
    VUtil::PutPair_long(out, 0, L"x", medium->getWidth() >= 1 ? medium->getWidth() : (video ? video->getWidth() : 0));
    VUtil::PutPair_long(out, 1, L"y",
                        medium->getHeight() >= 1 ? medium->getHeight() : (video ? video->getHeight() : 0));
    VUtil::PutPair_long(out, 2, L"bitrate", low32(medium->getBitrate() / 1000));
    VUtil::PutPair(out, 3, L"Format", L"u");
    VUtil::PutPair_long(out, 4, L"duration", low32(medium->getDuration()));
    VUtil::PutPair_long(out, 5, L"seekable", medium->isSeekable() ? 1 : 0);
    VUtil::PutPair(out, 6, L"vcodec", wideOf(video ? video->getCodec() : nullptr));
    VUtil::PutPair(out, 7, L"acodec", wideOf(audio ? audio->getCodec() : nullptr));
    VUtil::PutPair(out, 8, L"FileFormat", format);
    VUtil::PutPair(out, 9, L"MimeType", wideOf(medium->getMimeType()));
}

int32_t atLeastZero(LONG value) { return value < 0 ? 0 : static_cast<int32_t>(value); }

/// The options array of a stream request, as StartStream and UpdateStream take it.
struct StartOptions {
    int32_t index{0};
    int32_t start{0};
    int32_t option{0};
    bool audioOnly{false};
    std::wstring destination;
    HeldVariant settings;
    HeldVariant limits;
};

/// Reads options into read; slot 2 is not read. The destination ([7]) is
/// required, so an array that holds it holds the device limits ([6]) too.
void readStartOptions(const VARIANT& options, StartOptions& read)
{
    read.index = atLeastZero(VUtil::GetElement_long(options, 0));
    read.start = VUtil::GetElement_long(options, 1);
    read.option = atLeastZero(VUtil::GetElement_long(options, 3));
    read.destination = VUtil::GetElementWString(options, 7);
    read.audioOnly = VUtil::GetElement_bool(options, 4);
    VUtil::GetElement_VARIANT(options, 5, read.settings.v);
    VUtil::GetElement_VARIANT(options, 6, read.limits.v);
}

} // namespace

/// A service handler that serves only the streaming service's satellite.
class StreamerClient::Guarded : public VekSatelliteDelegateGeneric {
public:
    Guarded(StreamerClient* client, Handler handler, const wchar_t* service, bool open)
        : m_client(client), m_handler(handler), m_service(service), m_open(open)
    {
    }
    int Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override
    {
        if (!m_open && (!source || std::wcscmp(source, kCaller) != 0)) {
            logWarn(L"StreamerClient : %ls refused for the satellite %ls", m_service.c_str(),
                    source ? source : L"(none)");
            throw VekAccessDeniedException(L"Only the streaming service may send this request");
        }
        return (m_client->*m_handler)(source, parameters, result);
    }

private:
    StreamerClient* m_client;
    Handler m_handler;
    std::wstring m_service;
    bool m_open;
};

StreamerClient::StreamerClient(int32_t clientNumber, std::function<void()> quit)
    : m_clientNumber(clientNumber), m_quit(std::move(quit))
{
    wchar_t name[64];
    std::swprintf(name, 64, L"KivStreamerClient%d", clientNumber);
    m_name = name;
}

StreamerClient::~StreamerClient() { shutdown(); }

void StreamerClient::DeclareServices()
{
    struct Row {
        const wchar_t* name;
        const wchar_t* help;
        Handler handler;
    };
    static const Row kServices[] = {
        {L"StartStream", L"Starts the Stream", &StreamerClient::StartStream},
        {L"UpdateStream", L"Update stream input medium", &StreamerClient::UpdateMedium},
        {L"StopProcess", L"Stops stream and the process exits.", &StreamerClient::StopProcess},
        {L"StopStream", L"Stops the Stream", &StreamerClient::StopStream},
        {L"SetSeekPosition", L"Sets the position of in the file being streamed", &StreamerClient::SetSeekPosition},
        {L"PauseStreamerClient", L"Pauses the stream", &StreamerClient::PauseEncoder},
        {L"RunStreamerClient", L"Run the encoder", &StreamerClient::RunEncoder},
        {L"GetMediumInfo", L"Get all the info for this url or file", &StreamerClient::GetMediumInfo},
        {L"GetStreamSpecs", L"Get specification of this stream, width, height, etc.", &StreamerClient::GetStreamSpecs},
        {L"GetCurrentIndex", L"Get the index being stream of a server-side playlist", &StreamerClient::GetCurrentIndex},
        {L"GetCurrentPosition", L"Get the position of the file being streamed", &StreamerClient::GetCurrentPosition},
        {L"PlayErrorVideo", L"Stream an error bitmap", &StreamerClient::PlayErrorVideo},
        {L"JpegFromVideo", L"Extract the thumbnail for this video file", &StreamerClient::JpegFromVideo},
        {L"StreamerClientReady", L"Used to check whether the Service is running", &StreamerClient::StreamerClientReady},
        {L"TriggerWebcamDetection", L"Calls each plugin with extra capability WebcamDetection",
         &StreamerClient::TriggerWebcamDetection},
        {L"TriggerTVTunerDetection", L"Calls each plugin with extra capability TVTunerDetection",
         &StreamerClient::TriggerTVTunerDetection},
    };
    for (const Row& row : kServices) {
        // The readiness check answers anyone: the directory's availability report depends on it.
        const bool open = row.handler == &StreamerClient::StreamerClientReady;
        AddService(row.name, row.help, new Guarded(this, row.handler, row.name, open));
    }
}

int StreamerClient::run(const wchar_t* address)
{
    const LONG result = Connect(address, m_name.c_str());
    if (result == 0)
        return 0;
    logFatal(L"StreamerClient::run : failed to register to vek 0x%X", static_cast<unsigned>(result));
    // A positive failure code of the bus is a failed start as well.
    return result < 0 ? result : -static_cast<int>(result);
}

void StreamerClient::shutdown()
{
    {
        std::lock_guard<PMutex> lock(m_lock);
        if (m_engine) {
            m_engine->stop();
            m_engine.reset();
        }
        m_streaming = false;
    }
    if (isConnected())
        Disconnect();
}

void StreamerClient::requestQuit()
{
    logInfo(L" - StreamerClient::StopProcess() - ");
    if (m_quit)
        m_quit();
}

StreamerEngineImpl& StreamerClient::requireEngine()
{
    if (!m_engine)
        throw VekNotFoundException(L"Stream not found");
    return *m_engine;
}

StreamerEngineImpl& StreamerClient::replaceEngine()
{
    if (m_engine) {
        m_engine->stop();
        m_engine.reset();
    }
    m_engine = std::make_unique<StreamerEngineImpl>();
    m_streaming = false;
    return *m_engine;
}

void StreamerClient::fillStreamResult(VARIANT* out, const wchar_t* host)
{
    StreamerEngineImpl& engine = *m_engine;
    StreamDecoder* decoder = engine.getDecoder();
    OutputManager* manager = engine.getOutputManager();
    LONG port = 0;
    if (manager)
        port = manager->getOutputDriver() ? manager->getOutputDriver()->getPort() : -1;
    MediumDescription* output = engine.getOutputMedium();
    const bool skipping = decoder && decoder->isSkippingDecoding();
    VUtil::CreateArray(*out, VT_VARIANT, 9);
    VUtil::PutElement_wchars(*out, 0, host);
    VUtil::PutElement_long(*out, 1, port);
    VUtil::PutElement_long(*out, 2, m_clientNumber);
    VUtil::PutElement_long(*out, 3, low32(engine.getTotalDuration()));
    VUtil::PutElement_long(*out, 4, output && output->isSeekable() ? 1 : 0);
    VUtil::PutElement_bool(*out, 5, decoder && decoder->isSingleInstance());
    VUtil::PutElement_bool(*out, 6, skipping);
    VUtil::PutElement_wstring(*out, 7, skipping ? L"skipTranscoding=1" : L"");
}

bool StreamerClient::preprocessUrl(VARIANT& media, int32_t& startMs, int32_t& stopMs, int32_t& durationSeconds)
{
    logInfo(L"StreamerClient::preprocessUrl()...");
    const LONG count = VUtil::GetArrayLength(media);
    if (isDebugLogEnabled())
        logDebug(L"StreamerClient::preprocessUrl: number of medium in mediasInfo= %d", static_cast<int>(count));
    std::wstring path;
    HeldVariant map;
    if (count == 1) {
        VUtil::GetElement_VARIANT(media, 0, map.v);
        HeldVariant pair;
        VUtil::GetElement_VARIANT(map.v, 0, pair.v);
        path = VUtil::GetElementWString(pair.v, 1);
    }
    if (count != 1 || path.find(kServerStream) == std::wstring::npos) {
        logInfo(L"StreamerClient::preprocessUrl: done without changes\n");
        return false;
    }
    for (std::size_t at = path.find(kServerStream); at != std::wstring::npos; at = path.find(kServerStream, at))
        path.erase(at, std::wcslen(kServerStream));

    std::vector<std::wstring> names;
    std::vector<std::wstring> fields;
    for (int i = 0; i < kMaxServerStreamFields; ++i) {
        std::wstring text;
        if (!section(path, i, text)) {
            logDebug(L"StreamerClient::preprocessUrl: section is NULL: break with i=%d", i);
            break;
        }
        logDebug(L"StreamerClient::preprocessUrl: section[%d]:\n\t %ls", i,
                 utf8ToWide(redactUrl(wideToUtf8(text))).c_str());
        const std::size_t first = text.find(L'=');
        const std::size_t second = first == std::wstring::npos ? first : text.find(L'=', first + 1);
        names.push_back(text.substr(0, first));
        fields.push_back(first == std::wstring::npos
                             ? std::wstring()
                             : percentDecoded(text.substr(first + 1, second == std::wstring::npos
                                                                         ? std::wstring::npos
                                                                         : second - first - 1)));
    }
    // Media fields "u", then one each of "s", "e", "d": the positions that the
    // fields are read by must be the ones their names say.
    const std::size_t n = fields.size();
    bool wellFormed = n >= 3 && names[n - 3] == L"s" && names[n - 2] == L"e" && names[n - 1] == L"d";
    for (std::size_t i = 0; wellFormed && i + 3 < n; ++i)
        wellFormed = names[i] == L"u";
    if (!wellFormed)
        throw VekInvalidParameterException(L"Malformed server-side playlist");

    const LONG mediaCount = static_cast<LONG>(n - 3);
    VUtil::RedimArray(media, mediaCount);
    for (LONG i = 0; i < mediaCount; ++i) {
        HeldVariant copy;
        VariantCopy(&copy.v, &map.v);
        VUtil::PutPair(copy.v, 0, L"path", fields[static_cast<std::size_t>(i)]);
        VUtil::PutElement_VARIANT(media, i, copy.v);
    }
    startMs = static_cast<int32_t>(std::wcstol(fields[n - 3].c_str(), nullptr, 10));
    stopMs = static_cast<int32_t>(std::wcstol(fields[n - 2].c_str(), nullptr, 10));
    durationSeconds = static_cast<int32_t>(std::wcstol(fields[n - 1].c_str(), nullptr, 10));
    logDebug(L"StreamerClient::preprocessUrl: start offset= %d stop offset %d", startMs, stopMs);
    logInfo(L"StreamerClient::preprocessUrl: done, the media and session info have been adapted");
    return true;
}

std::wstring StreamerClient::redactedDump(const std::wstring& label, const VARIANT& value)
{
    HeldVariant copy;
    VariantCopy(&copy.v, &value);
    redactInPlace(copy.v);
    return VUtil::dumpVariant(label, copy.v);
}

int StreamerClient::StartStream(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    std::lock_guard<PMutex> lock(m_lock);
    if (m_engine && m_streaming)
        return 0;
    logInfo(L" - StreamerClient::StartStream() - ");
    // The engine becomes the client's only once it runs: a request that fails
    // before leaves no engine, so that a corrected retry starts a stream.
    auto engine = std::make_unique<StreamerEngineImpl>();
    const LONG streamNumber = VUtil::GetElement_long(in, 0);
    HeldVariant media, options;
    VUtil::GetElement_VARIANT(in, 1, media.v);
    VUtil::GetElement_VARIANT(in, 2, options.v);
    StartOptions read;
    readStartOptions(options.v, read);
    const int32_t index = read.index;
    int32_t start = read.start;
    int32_t stop = 0;
    int32_t durationSeconds = 0;
    const bool expanded = preprocessUrl(media.v, start, stop, durationSeconds);
    const LONG count = VUtil::GetArrayLength(media.v);
    if (count < 1) {
        if (isDebugLogEnabled())
            logDebug(L"StreamerClient::StartStream () FileCount is %d", static_cast<int>(count));
        throw VekInvalidParameterException(L"No file to stream");
    }
    engine->setStreamNumbers(streamNumber, read.option);
    engine->setCurrentIndex(index);
    engine->setPositions(start, stop);
    engine->setDeviceProfile(read.destination, read.settings.v, read.limits.v, read.audioOnly);
    uint64_t total = 0;
    for (LONG i = index; i < count; ++i) {
        HeldVariant map;
        VUtil::GetElement_VARIANT(media.v, i, map.v);
        if (isDebugLogEnabled())
            logDebug(L"StreamerClient::StartStream : medium %d\n%ls", static_cast<int>(i),
                     redactedDump(L"", map.v).c_str());
        auto medium = mediumFromRequest(map.v);
        total += medium->getDuration();
        engine->addMedium(medium);
    }
    if (count <= 1)
        total = 0;
    if (expanded) {
        total = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(
            static_cast<uint32_t>(durationSeconds) * 1000u)));
        logDebug(L"StreamerClient::StartStream : duration= %d", static_cast<int>(total));
    }
    engine->setTotalDuration(total);
    // An engine of another service (medium information, a frame grab, the
    // error picture, detection) makes way for the stream.
    if (m_engine) {
        m_engine->stop();
        m_engine.reset();
    }
    const int result = engine->start();
    if (result != 0) {
        logInfo(L"StreamerClient::StartStream(): Start() failed 0x%X", static_cast<unsigned>(result));
        engine->stop();
        requestQuit();
        if (result != kiv::foundation::kMediumUnreadable)
            return 3;
        // The reason travels with the code, up to the player.
        VUtil::CreateArray(*out, VT_VARIANT, 1);
        VUtil::PutElement_wstring(*out, 0, utf8ToWide(engine->startFailure()));
        return result;
    }
    m_engine = std::move(engine);
    m_streaming = true;
    fillStreamResult(out, L"127.0.0.1");
    logInfo(L" - StreamerClient::StartStream() done - ");
    return 0;
}

int StreamerClient::UpdateMedium(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    std::lock_guard<PMutex> lock(m_lock);
    logInfo(L" - StreamerClient::UpdateMedium() - ");
    if (!m_engine)
        return 3;
    StreamerEngineImpl& engine = *m_engine;
    const LONG streamNumber = VUtil::GetElement_long(in, 0);
    HeldVariant media, options;
    VUtil::GetElement_VARIANT(in, 1, media.v);
    VUtil::GetElement_VARIANT(in, 2, options.v);
    const LONG count = VUtil::GetArrayLength(media.v);
    if (count < 1) {
        if (isDebugLogEnabled())
            logDebug(L"StreamerClient::UpdateMedium() FileCount is %d", static_cast<int>(count));
        throw VekInvalidParameterException(L"No file to stream");
    }
    // Everything is read before the engine changes: a bad request leaves it as it was.
    StartOptions read;
    readStartOptions(options.v, read);
    std::vector<std::shared_ptr<MediumDescriptionInternal>> playlist;
    for (LONG i = read.index; i < count; ++i) {
        HeldVariant map;
        VUtil::GetElement_VARIANT(media.v, i, map.v);
        playlist.push_back(mediumFromRequest(map.v));
    }
    engine.clearPlaylist();
    engine.setStreamNumbers(streamNumber, read.option);
    engine.setCurrentIndex(read.index);
    engine.setPositions(read.start, 0);
    engine.setDeviceProfile(read.destination, read.settings.v, read.limits.v, read.audioOnly);
    for (const auto& medium : playlist)
        engine.addMedium(medium);
    const int result = engine.start();
    if (result == kiv::foundation::kMediumUnreadable) {
        // The process stays for another medium; the caller learns why.
        VUtil::CreateArray(*out, VT_VARIANT, 1);
        VUtil::PutElement_wstring(*out, 0, utf8ToWide(engine.startFailure()));
        return result;
    }
    if (result < 0) {
        logInfo(L"StreamerClient::UpdateMedium(): Start() failed 0x%X", static_cast<unsigned>(result));
        requestQuit();
        return 3;
    }
    fillStreamResult(out, L"");
    logInfo(L" - StreamerClient::UpdateMedium() done - ");
    return 0;
}

int StreamerClient::StopProcess(const wchar_t*, const VARIANT&, VARIANT*)
{
    requestQuit();
    return 0;
}

int StreamerClient::StopStream(const wchar_t*, const VARIANT& in, VARIANT*)
{
    std::lock_guard<PMutex> lock(m_lock);
    StreamerEngineImpl& engine = requireEngine();
    logInfo(L" - StreamerClient::StopStream() - ");
    // With a reason the viewer is told why its stream ends: it runs on with
    // the reason's picture until the streaming service ends the process.
    const std::wstring reason = VUtil::GetElementWString(in, 1);
    if (reason.empty() || !engine.cutToCard(wideToUtf8(reason)))
        engine.stopStream();
    logInfo(L" - StreamerClient::StopStream(): done - ");
    return 0;
}

int StreamerClient::SetSeekPosition(const wchar_t*, const VARIANT& in, VARIANT*)
{
    std::lock_guard<PMutex> lock(m_lock);
    StreamerEngineImpl& engine = requireEngine();
    logInfo(L" - StreamerClient::SetSeekPosition () - ");
    const int64_t position = VUtil::GetElement_long(in, 1);
    const int result = engine.seek(static_cast<uint64_t>(position));
    if (result < 0) {
        logError(L"StreamerClient::SetSeekPosition() failed %d", result);
        return result;
    }
    logInfo(L" - StreamerClient::SetSeekPosition () done - ");
    return 0;
}

int StreamerClient::PauseEncoder(const wchar_t*, const VARIANT&, VARIANT*)
{
    std::lock_guard<PMutex> lock(m_lock);
    StreamerEngineImpl& engine = requireEngine();
    logInfo(L" - StreamerClient::PauseEncoder() - ");
    if (engine.pause() < 0) {
        logError(L"StreamerClient::PauseEncoder(): Pause() failed");
        return E_FAIL;
    }
    logInfo(L" - StreamerClient::PauseEncoder() done - ");
    return 0;
}

int StreamerClient::RunEncoder(const wchar_t*, const VARIANT& in, VARIANT*)
{
    std::lock_guard<PMutex> lock(m_lock);
    StreamerEngineImpl& engine = requireEngine();
    logInfo(L" - StreamerClient::RunEncoder() called - ");
    VUtil::GetElement_double(in, 1);
    const int result = engine.resume();
    if (result < 0) {
        logError(L"StreamerClient::RunEncoder(): Run() Failed");
        return result;
    }
    logInfo(L" - StreamerClient::RunEncoder() done - ");
    return 0;
}

int StreamerClient::GetMediumInfo(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    std::lock_guard<PMutex> lock(m_lock);
    logDebug(L" - StreamerClient::GetMediumInfo() - ");
    const std::wstring url = VUtil::GetElementWString(in, 1);
    StreamerEngineImpl& engine = replaceEngine();
    MediumDescription* medium = nullptr;
    InputStreamDescription* input = nullptr;
    if (engine.openMediumForInfo(wideToUtf8(url).c_str(), medium, input) != 0 || !medium) {
        logError(L"StreamerClient::GetMediumInfo() failed");
        return 1;
    }
    try {
        fillMediumInfo(*out, medium, input, true);
    } catch (const VekException& e) {
        logError(L"StreamerClient::GetMediumInfo(): FillMediaInfo() Threw Exception %ls ", e.getMessage());
        return E_FAIL;
    }
    logDebug(L" - StreamerClient::GetMediumInfo() done - ");
    return 0;
}

int StreamerClient::GetStreamSpecs(const wchar_t*, const VARIANT&, VARIANT* out)
{
    std::lock_guard<PMutex> lock(m_lock);
    StreamerEngineImpl& engine = requireEngine();
    OutputStreamDescription* description = engine.getOutputDescription();
    if (!description) {
        logWarn(L"StreamerClient::GetStreamSpecs(): Profile is empty!");
        throw VekNotFoundException(L"Profile is empty");
    }
    try {
        AudioPacketDescription* audio = description->getAudioDescription();
        VideoPacketDescription* video = description->getVideoDescription();
        wchar_t number[32];
        VUtil::CreateArray(*out, VT_VARIANT, 10);
        VUtil::PutPair_long(*out, 0, L"a", description->hasAudio() ? 1 : 0);
        VUtil::PutPair_long(*out, 1, L"v", description->hasVideo() ? 1 : 0);
        std::swprintf(number, 32, L"%d", audio->getBitrate());
        VUtil::PutPair(*out, 2, L"abps", number);
        std::swprintf(number, 32, L"%d", video->getBitrate());
        VUtil::PutPair(*out, 3, L"vbps", number);
        VUtil::PutPair_long(*out, 4, L"x", video->getWidth());
        VUtil::PutPair_long(*out, 5, L"y", video->getHeight());
        VUtil::PutPair_long(*out, 6, L"fps", static_cast<LONG>(video->getFrameRate()));
        VUtil::PutPair_long(*out, 7, L"ch", audio->getChannels());
        VUtil::PutPair_long(*out, 8, L"srate", audio->getSampleRate());
        VUtil::PutPair(*out, 9, L"destination", wideOf(description->getStreamText()));
    } catch (const VekException& e) {
        logError(L"StreamerClient::GetStreamSpecs (): PutPair() Threw Exception: %ls", e.getMessage());
        return E_FAIL;
    }
    return 0;
}

int StreamerClient::GetCurrentIndex(const wchar_t*, const VARIANT&, VARIANT* out)
{
    std::lock_guard<PMutex> lock(m_lock);
    StreamerEngineImpl& engine = requireEngine();
    VUtil::CreateArray(*out, VT_VARIANT, 1);
    VUtil::PutElement_long(*out, 0, engine.getCurrentIndex());
    return 0;
}

int StreamerClient::GetCurrentPosition(const wchar_t*, const VARIANT&, VARIANT* out)
{
    std::lock_guard<PMutex> lock(m_lock);
    StreamerEngineImpl& engine = requireEngine();
    uint64_t position = 0;
    if (engine.getPosition(position) != 0)
        position = 0;
    VUtil::CreateArray(*out, VT_VARIANT, 2);
    VUtil::PutElement_long(*out, 0, engine.getCurrentIndex());
    VUtil::PutElement_long(*out, 1, low32(position));
    return 0;
}

int StreamerClient::PlayErrorVideo(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    std::lock_guard<PMutex> lock(m_lock);
    logInfo(L" - StreamerClient::PlayErrorVideo () called - ");
    // Parameters first: a bad request leaves the held engine as it was.
    const LONG streamNumber = VUtil::GetElement_long(in, 0);
    VUtil::GetElement_long(in, 2);
    const int32_t option = atLeastZero(VUtil::GetElement_long(in, 3));
    HeldVariant settings, limits;
    VUtil::GetElement_VARIANT(in, 4, settings.v);
    StreamerEngineImpl& engine = replaceEngine();
    engine.setStreamNumbers(streamNumber, option);
    auto medium = std::make_shared<MediumDescriptionInternal>("kiverror://Error");
    medium->setTitle("Error");
    medium->setAlbum("Error");
    medium->setAuthor("Error");
    engine.addMedium(medium);
    engine.setDeviceProfile(L"", settings.v, limits.v, false);
    engine.start();
    try {
        OutputManager* manager = engine.getOutputManager();
        LONG port = 0;
        if (manager)
            port = manager->getOutputDriver() ? manager->getOutputDriver()->getPort() : -1;
        MediumDescription* output = engine.getOutputMedium();
        VUtil::CreateArray(*out, VT_VARIANT, 5);
        VUtil::PutElement_wstring(*out, 0, L"");
        VUtil::PutElement_long(*out, 1, port);
        VUtil::PutElement_long(*out, 2, m_clientNumber);
        VUtil::PutElement_long(*out, 3, low32(engine.getTotalDuration()));
        VUtil::PutElement_long(*out, 4, output && output->isSeekable() ? 1 : 0);
    } catch (const VekException& e) {
        logError(L"StreamerClient::PlayErrorVideo (): PutElement() Threw Exception: %ls ", e.getMessage());
        return E_FAIL;
    }
    return 0;
}

int StreamerClient::JpegFromVideo(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    std::lock_guard<PMutex> lock(m_lock);
    logDebug(L" - StreamerClient::JpegFromVideo() - ");
    const std::wstring url = VUtil::GetElementWString(in, 1);
    uint32_t position = 10000;
    bool given = false;
    if (VUtil::GetArrayLength(in) >= 4) {
        position = static_cast<uint32_t>(VUtil::GetElement_int(in, 3));
        given = true;
    }
    if (isDebugLogEnabled())
        logDebug(L"StreamerClient::JpegFromVideo - %u \n%ls", position, redactedDump(L"InParams", in).c_str());
    StreamerEngineImpl& engine = replaceEngine();
    std::vector<uint8_t> picture;
    std::array<uint8_t, ThumbnailProcessor::kHeaderSize> header{};
    MediumDescription* medium = nullptr;
    std::unique_ptr<InputStreamDescription> input;
    if (engine.extractVideoThumbnailAndDescription(wideToUtf8(url).c_str(), position, given, picture, header, medium,
                                                   input) != 0) {
        logError(L"StreamerClient::JpegFromVideo() failed");
        return 1;
    }
    try {
        VUtil::CreateArray(*out, VT_VARIANT, 3);
        HeldVariant bytes, head, info;
        PutBinaryIntoVariant(bytes.v, reinterpret_cast<const char*>(picture.data()), static_cast<int>(picture.size()));
        PutBinaryIntoVariant(head.v, reinterpret_cast<const char*>(header.data()), static_cast<int>(header.size()));
        fillMediumInfo(info.v, medium, input.get(), false);
        VUtil::PutElement_VARIANT(*out, 0, bytes.v);
        VUtil::PutElement_VARIANT(*out, 1, head.v);
        VUtil::PutElement_VARIANT(*out, 2, info.v);
    } catch (const VekException& e) {
        logError(L"StreamerClient::JpegFromVideo(): FillMediaInfo() Threw Exception %ls ", e.getMessage());
        return E_FAIL;
    }
    logDebug(L" - StreamerClient::JpegFromVideo() done - ");
    return 0;
}

int StreamerClient::StreamerClientReady(const wchar_t*, const VARIANT&, VARIANT*) { return 0; }

int StreamerClient::TriggerWebcamDetection(const wchar_t*, const VARIANT& in, VARIANT*)
{
    std::lock_guard<PMutex> lock(m_lock);
    const std::wstring login = VUtil::GetElementWString(in, 0);
    logInfo(L" - StreamerClient::TriggerWebcamDetection() - %ls ", login.c_str());
    replaceEngine().detectWebcams(login);
    return 0;
}

int StreamerClient::TriggerTVTunerDetection(const wchar_t*, const VARIANT&, VARIANT*)
{
    std::lock_guard<PMutex> lock(m_lock);
    logInfo(L" - StreamerClient::TriggerTVTunerDetection() - ");
    replaceEngine().detectTVTuners();
    return 0;
}

} // namespace kiv::streamerclient
