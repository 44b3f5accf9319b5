#include "kiv/tunercapture/PredefinedTunerPlugin.h"

#include "kiv/tunercapture/CDeviceManagerImpl.h"
#include "kiv/tunercapture/CDevicesHandler.h"
#include "kiv/tunercapture/DeviceDecodeUtils.h"
#include "kiv/tunercapture/GraphOperations.h"
#include "kiv/tunercapture/ScanEntry.h"
#include "kiv/tunercapture/SystemCountry.h"
#include "kiv/tunercapture/VekHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/MediaType.h"
#include "kiv/streamer/MapGeneric.h"
#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/StreamDescription.h"
#include "kiv/vek/VUtil.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace kiv::capture;
using namespace kiv::streamer;

// The log lines of this plug-in are what its module's log has always said,
// spacing and wording included; whoever follows a capture in the log reads
// them, so they stay as they are.

namespace {

constexpr const wchar_t* kSeparator = L"/#/";

unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// Searches from the start after each erase, so a match formed by joining the remaining ends goes
// as well: taking "ab" out of "aabb" leaves nothing. The part must not be empty, because an empty
// one is found at 0 each time and the loop would not end.
void eraseAll(std::wstring& text, const std::wstring& part)
{
    for (auto at = text.find(part); at != std::wstring::npos; at = text.find(part))
        text.erase(at, part.size());
}

bool isTunerType(const std::wstring& mediumType) { return defaultTunerChannel(mediumType) != nullptr; }

} // namespace

// The code is the position in the table, 0 to 16, and other codes give null. A new name belongs at
// the end, since one inserted before mpeg2 would shift the 3 that describeStreams() passes for it.
const char* videoCodecName(int code)
{
    static const char* const kNames[] = {"none", "raw",  "mpeg1", "mpeg2", "mpeg4", "flv",  "vp6",  "vp6f", "svq",
                                         "h263", "h264", "wmv",   "wmv7",  "wmv8",  "wmv9", "divx", "mjpeg"};
    return code >= 0 && code < static_cast<int>(sizeof kNames / sizeof *kNames) ? kNames[code] : nullptr;
}

const char* audioCodecName(int code)
{
    static const char* const kNames[] = {"none", "raw",    "mp2",    "mp3", "nellymoser", "ac3", "aac",
                                         "amr",  "amr_nb", "amr_wb", "wma", "wma7",       "wma8"};
    return code >= 0 && code < static_cast<int>(sizeof kNames / sizeof *kNames) ? kNames[code] : nullptr;
}

// The duration counts units of 100 nanoseconds, ten million to the second. A duration of 333667
// gives 29 with integral set, as the integer division drops the fraction, and about 29.97 without
// it. Zero or negative durations give 0.0 and never reach the division.
double PredefinedTunerPlugin::frameRate(int64_t avgTimePerFrame, bool integral)
{
    if (avgTimePerFrame <= 0)
        return 0.0;
    return integral ? static_cast<double>(10000000LL / avgTimePerFrame) : 1e7 / static_cast<double>(avgTimePerFrame);
}

PredefinedTunerPlugin::PredefinedTunerPlugin() : PredefinedTuner(nullptr, this)
{
    DWORD raw = 1;
    if (readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", raw))
        m_outputRaw = static_cast<int>(raw);
    setOutputRaw(m_outputRaw);
    // m_bus owns the helper while the base class gets a plain pointer to it, which closeDevice()
    // clears before the helper is destroyed.
    m_bus = std::make_unique<VekHelper>();
    setBus(m_bus.get());
    m_log = std::make_shared<CBBLog>(L"TunerCapture.log", false, 0x80000);
    setModuleLogger(m_log);
    definitionParser().parseDeviceDefinitions();
}

PredefinedTunerPlugin::~PredefinedTunerPlugin()
{
    logDebug(L"PredefinedTuner::~PredefinedTuner");
    closeDevice();
    m_queue.clear();
}

std::size_t PredefinedTunerPlugin::queuedPackets() { return m_queue.packets(); }

// ---- open, channel change, detection -------------------------------------

bool PredefinedTunerPlugin::open(const MediumDescription* medium, Error* error)
{
    MediumDescription* description = const_cast<MediumDescription*>(medium);
    const char* narrow = description ? description->getUrl() : nullptr;
    std::wstring url = kiv::platform::utf8ToWide(narrow ? narrow : "");
    logInfo(L"open with url %ls", url.c_str());
    if (url == L"WebcamDetection") {
        // description can't be null here, since only a URL read from it can equal the detection
        // name. The detection URLs open no device and return true whatever the search finds.
        MapGeneric* map = description->getMetadata();
        const char* login = map ? map->getValue("login") : nullptr;
        logInfo(L"open called for webcam detection in url");
        doDeviceDetection(kiv::platform::utf8ToWide(login ? login : ""), true);
        return true;
    }
    if (url == L"TVTunerDetection") {
        logInfo(L"open called for tuner detection in url");
        doDeviceDetection(L"", false);
        return true;
    }
    if (url.rfind(L"webcam://", 0) == 0) {
        const std::wstring name = url.substr(9);
        const std::wstring path = lookupWebcamPath(name);
        if (!path.empty())
            url = L"device://tv.webcam/#/" + name + kSeparator + path;
    }
    m_scanner.setScanRequest(url, this);
    if (m_bus)
        m_bus->setScanHandler(this);
    const bool tuner = url.find(L"tuner://") != std::wstring::npos;
    const HRESULT hr = tuner ? startScanForDevice(url) : openDevice(url);
    if (hr == 0) {
        if (!tuner)
            rememberTunerChannel(url);
        return true;
    }
    // Only a missing definition is reported as not supported; every other failure, a malformed URL
    // included, is reported as in use. The filter dump runs even if error is null, and its
    // argument is true for types other than analog.
    if (hr == kNoDefinition) {
        if (error) {
            error->setCode(kNotSupported);
            error->setMessage("Kiv CaptureCard error: This device is not supported");
        }
        if (mediumType() != L"tv.webcam")
            DeviceDecodeUtils::dumpTunerFilters(mediumType() != L"tv.channel.analog");
    } else if (error) {
        error->setCode(kInUse);
        error->setMessage("Kiv CaptureCard error: This device is in use or not installed properly");
    }
    return false;
}

HRESULT PredefinedTunerPlugin::openDevice(const std::wstring& url)
{
    logInfo(L"PredefinedTuner::openDevice  %ls", url.c_str());
    std::wstring rest = url;
    eraseAll(rest, L"device://");
    std::vector<std::wstring> parts;
    splitString(rest, kSeparator, parts);
    if (parts.size() < 2) {
        logWarn(L"Wrong path for device %ls", rest.c_str());
        return E_FAIL;
    }
    const std::wstring type = parts[0];
    std::wstring name, path, channel;
    if (type == L"tv.webcam") {
        name = parts[1];
        path = parts.size() > 2 && !parts[2].empty() ? parts[2] : parts[1];
    } else if (isTunerType(type)) {
        channel = parts[1];
        getTunerDevice(type, name, path);
        if (name.empty() || path.empty()) {
            logError(L"Can't find tuner for this mediaType");
            return E_FAIL;
        }
    } else {
        logWarn(L"Unsupported mediaType %ls", type.c_str());
        return E_FAIL;
    }
    // Held from the check for a graph to the end of the build, so that closeDevice() or
    // StartTVScan() on another thread can't act on a half-built graph.
    std::lock_guard<std::recursive_mutex> device(m_deviceLock);
    // An existing graph is kept: a tuner only changes its channel, and a webcam's graph is left
    // alone. A failed retune is logged and the open still returns 0.
    if (filterGraph()) {
        if (type != L"tv.webcam") {
            const HRESULT tuned = setTVChannel(channel);
            if (FAILED(tuned))
                logWarn(L"setTVChannel for channel %ls failed ret is %X", channel.c_str(), hex(tuned));
        }
    } else {
        setMediumType(type);
        const HRESULT hr = buildTunerStreamGraph(name, path, channel);
        DumpFilterGraph(filterGraph());
        if (FAILED(hr)) {
            logError(L"BuildTunerStreamGraph failed  %X", hex(hr));
            // The base version is called because the override would also stop the scanner and
            // release the device manager and m_bus, which a later open() still uses.
            PredefinedTuner::closeDevice();
            return hr;
        }
    }
    logInfo(L"openDevice ret is %X", 0u);
    return 0;
}

HRESULT PredefinedTunerPlugin::startScanForDevice(const std::wstring& url)
{
    return ::startScanForDevice(url, [this](const std::wstring& device) { return openDevice(device); });
}

std::wstring PredefinedTunerPlugin::lookupWebcamPath(const std::wstring& name)
{
    m_deviceManager.reset(CDeviceManager::create(nullptr));
    if (!m_deviceManager)
        return L"";
    m_deviceManager->findAllDevices(0);
    return static_cast<CDeviceManagerImpl*>(m_deviceManager.get())->getDevicePath(name);
}

void PredefinedTunerPlugin::doDeviceDetection(const std::wstring& login, bool webcamMode)
{
    logInfo(L"PredefinedTuner::doDeviceDetection()");
    m_deviceManager.reset(CDeviceManager::create(m_bus.get()));
    if (!m_deviceManager)
        return;
    m_deviceManager->resetDetection();
    m_deviceManager->Update(login, webcamMode);
    if (webcamMode)
        return;
    std::wstring name, path;
    m_deviceManager->findDevice(L"tv.channel.analog", name, path);
    if (!path.empty())
        CDevicesHandler::setSelectedDevice(1, name, path);
    const int country = configuredCountryCode();
    // Cleared so that a digital search that finds nothing can't leave the analog path behind and
    // store that device again under 0.
    name.clear();
    path.clear();
    // Country 1 looks for an ATSC device and every other code for a DVB-T one; 49, for example,
    // gives tv.channel.dvbt. An empty path leaves the earlier selection alone.
    m_deviceManager->findDevice(country == 1 ? L"tv.channel.atsc" : L"tv.channel.dvbt", name, path);
    if (!path.empty())
        CDevicesHandler::setSelectedDevice(0, name, path);
}

bool PredefinedTunerPlugin::updateMedium(const MediumDescription* medium, Error* error)
{
    logInfo(L"updateMedium");
    // Stops the graph and drops the queued samples first, so that none from the old medium are
    // read after the change.
    emptyDataQueue();
    const char* narrow = medium ? const_cast<MediumDescription*>(medium)->getUrl() : nullptr;
    const std::string url = narrow ? narrow : "";
    // A webcam is closed when the new URL doesn't contain its path. Tuners aren't closed here, as
    // openDevice() can retune their graph.
    if (mediumType() == L"tv.webcam" &&
        url.find(kiv::platform::wideToUtf8(devicePath())) == std::string::npos) {
        logInfo(L"new device shutting down old one");
        closeDevice();
    }
    const bool opened = open(medium, error);
    if (opened && grabberSink())
        grabberSink()->startNStop(captureGraphBuilder(), rawOutput());
    return opened;
}

HRESULT PredefinedTunerPlugin::closeDevice()
{
    // The satellite's threads stop calling in before the graph goes.
    if (m_bus)
        m_bus->setScanHandler(nullptr);
    {
        // A scan started by a call already in flight ends before the graph.
        std::lock_guard<std::recursive_mutex> device(m_deviceLock);
        // StartTVScan() gave the scanner the graph and the tune request, so it is stopped and
        // joined before the base class closes the device. Holding the lock meanwhile keeps a new
        // scan from starting in between.
        m_scanning = false;
        m_scanner.stopScan();
        m_scanner.join();
        PredefinedTuner::closeDevice();
    }
    // The manager may have been created with the bus pointer and the base class holds one too, so
    // both let go before the helper is destroyed.
    m_deviceManager.reset();
    setBus(nullptr);
    m_bus.reset();
    return 0;
}

// ---- running -------------------------------------------------------------

bool PredefinedTunerPlugin::close()
{
    m_queue.stopReader(m_running);
    closeDevice();
    return true;
}

bool PredefinedTunerPlugin::start()
{
    const HRESULT hr = runFilterGraph(filterGraph());
    if (FAILED(hr)) {
        logInfo(L"Running the Tuner graph returned error  %X", hex(hr));
        return false;
    }
    logInfo(L"Running the Tuner graph returned  %X", hex(hr));
    m_running = true;
    return true;
}

bool PredefinedTunerPlugin::stop()
{
    const HRESULT hr = stopGraph(filterGraph());
    logDebug(L"stopGraph returned  %X", hex(hr));
    m_queue.stopReader(m_running);
    return true;
}

bool PredefinedTunerPlugin::pause()
{
    // The call that pauses the graph sits in the log line's arguments, so removing the log line
    // would remove the pause. Its result is logged but not returned.
    logDebug(L"PredefinedTuner::pause pauseGraph returned  %X", hex(pauseGraph(filterGraph())));
    return true;
}

bool PredefinedTunerPlugin::resume()
{
    // Here too the log line carries the call that does the work. Pausing and resuming leave
    // m_running unchanged.
    logDebug(L"PredefinedTuner::resume runGraph returned  %X", hex(runFilterGraph(filterGraph())));
    return true;
}

PluginErrorCodes PredefinedTunerPlugin::getPosition(uint64_t& position)
{
    position = 0;
    if (!filterGraph())
        return PLUGIN_OK;
    int64_t current = 0;
    if (FAILED(getGraphCurrentPosition(filterGraph(), current)))
        return PLUGIN_NOT_AVAILABLE;
    // Ten thousand units of 100 nanoseconds make a millisecond, so 25000000 becomes 2500.
    position = static_cast<uint64_t>(current / 10000);
    return PLUGIN_OK;
}

void PredefinedTunerPlugin::getMediumDescription(MediumDescription* description)
{
    if (description)
        description->setLive(true);
}

// ---- packets -------------------------------------------------------------

void PredefinedTunerPlugin::sampleCallBack(std::vector<uint8_t> data, int64_t length, int64_t* start, int64_t* end,
                                           bool, bool syncPoint, int32_t streamId)
{
    // A scan retunes a digital tuner from multiplex to multiplex.
    if (m_scanning && mediumType() != L"tv.channel.analog")
        return;
    m_queue.add(data, length, start, end, syncPoint, streamId, rawOutput());
}

bool PredefinedTunerPlugin::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                                      uint64_t& duration, void*& context, bool& flag)
{
    return m_queue.read(m_running, type, data, size, time, duration, context, flag);
}

void PredefinedTunerPlugin::freeFrame(unsigned char*, void* context) { CaptureSampleQueue::release(context); }

int PredefinedTunerPlugin::emptyDataQueue()
{
    stopGraph(filterGraph());
    logDebug(L"PredefinedTuner::emptyDataQueue");
    // Goes on only after the graph reports state 0, looking every 10 milliseconds. state starts at
    // 0 in each pass, so a query that leaves it untouched ends the wait as well.
    for (;;) {
        int32_t state = 0;
        getGraphState(filterGraph(), state);
        if (state == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (grabberSink())
        grabberSink()->resetGrabbers(0);
    // Cleared only once the graph has stopped, so that no late samples follow. The stream change
    // is marked afterwards, so that the clear can't take the mark away.
    const std::size_t dropped = m_queue.clear();
    logDebug(L"PredefinedTuner::emptyDataQueue queue size %d", static_cast<int>(dropped));
    if (!m_queue.markStreamChanged()) {
        logWarn(L"PredefinedTuner::emptyDataQueue can't create SamplePacket()");
        return -1;
    }
    return 0;
}

// ---- output description --------------------------------------------------

void PredefinedTunerPlugin::getOutputStreamDescription(OutputStreamDescription* description)
{
    if (!description || !grabberSink())
        return;
    MediaType video, audio;
    grabberSink()->getVideoMediaType(video);
    grabberSink()->getAudioMediaType(audio);
    describeStreams(video, audio, description);
}

void PredefinedTunerPlugin::describeStreams(const MediaType& video, const MediaType& audio,
                                            OutputStreamDescription* description)
{
    if (!description)
        return;
    VideoPacketDescription* v = description->getVideoDescription();
    if (v && video.majorType == guids::kMediaVideo) {
        v->setNumber(static_cast<int>(video.sampleSize * 8));
        v->setFlagA(video.temporalCompression);
        v->setFlagB(!video.fixedSizeSamples);
        // Bits per pixel, used only where the header in the first branch below gives no bit rate.
        // RGB24 and unlisted subtypes keep 24, and an unlisted subtype sets no pixel format.
        int bits = 24;
        if (video.formatType == guids::kFormatVideoInfo || video.formatType == guids::kFormatVideoInfo2) {
            logDebug(L"RAW_VIDEO_CODEC");
            v->setCodec(videoCodecName(1));
            if (video.subtype == guids::kSubYuy2) {
                v->setPixelFormat(5);
                bits = 12;
            } else if (video.subtype == guids::kSubRgb24) {
                v->setPixelFormat(1);
            } else if (video.subtype == guids::kSubRgb32) {
                v->setPixelFormat(3);
                bits = 32;
            } else if (video.subtype == guids::kSubIyuv) {
                v->setPixelFormat(4);
                bits = 12;
            }
        } else {
            logDebug(L"MPEG2_VIDEO_CODEC");
            v->setCodec(videoCodecName(3));
            v->setPixelFormat(4);
        }
        const bool yuy2 = video.subtype == guids::kSubYuy2;
        VideoInfoHeader info;
        VideoInfoHeader2 info2;
        Mpeg2VideoInfo mpeg2;
        // An MPEG-1 video block begins with a whole video info header.
        if ((video.formatType == guids::kFormatVideoInfo || video.formatType == guids::kFormatMpegVideo) &&
            VideoInfoHeader::fromBytes(video.format, info)) {
            // A negative height in this kind of bitmap header means rows stored from the top down.
            // The size is reported without the sign, which survives in the extra value: -480 gives
            // height 480 and value 1. YUY2 gives 1 for either sign.
            const int height = std::abs(info.bitmap.height);
            v->setBitrate(info.bitRate ? static_cast<int>(info.bitRate) : height * info.bitmap.width * bits);
            v->setFrameRate(frameRate(info.avgTimePerFrame, true));
            v->setWidth(info.bitmap.width);
            v->setHeight(height);
            v->setExtraVideoValue(yuy2 || info.bitmap.height < 0 ? 1 : 0);
            v->setExtraVideoFlag(false);
            logDebug(L" biWidth %d biHeight %d ", info.bitmap.width, info.bitmap.height);
            logDebug(L" biCompression %d ", static_cast<int>(info.bitmap.compression));
        } else if ((video.formatType == guids::kFormatVideoInfo2 && VideoInfoHeader2::fromBytes(video.format, info2)) ||
                   (video.formatType == guids::kFormatMpeg2Video && Mpeg2VideoInfo::fromBytes(video.format, mpeg2) &&
                    (info2 = mpeg2.header, true))) {
            // Both header kinds meet here: for an MPEG-2 block the comma expression copies its
            // inner header into info2 once parsing has succeeded. If parsing fails, size and rate
            // are not set. A bit rate of 0 is passed on as it is.
            v->setBitrate(static_cast<int>(info2.bitRate));
            v->setFrameRate(frameRate(info2.avgTimePerFrame, false));
            v->setWidth(info2.bitmap.width);
            v->setHeight(std::abs(info2.bitmap.height));
            v->setExtraVideoValue(yuy2 || info2.bitmap.height < 0 ? 1 : 0);
            v->setAspectX(static_cast<int>(info2.pictAspectRatioX));
            v->setAspectY(static_cast<int>(info2.pictAspectRatioY));
            v->setExtraVideoFlag((info2.interlaceFlags & 1) != 0);
            logDebug(L"VideoInfo2 biWidth %d biHeight %d ", info2.bitmap.width, info2.bitmap.height);
            logDebug(L"VideoInfo2 biCompression %d ", static_cast<int>(info2.bitmap.compression));
        }
    }
    AudioPacketDescription* a = description->getAudioDescription();
    WaveFormatEx wave;
    if (a && audio.majorType == guids::kMediaAudio && WaveFormatEx::fromBytes(audio.format, wave)) {
        a->setSampleRate(static_cast<int>(wave.samplesPerSec));
        a->setChannels(wave.channels);
        a->setBitsPerSample(wave.bitsPerSample);
        a->setNumber(static_cast<int>(audio.sampleSize * 8));
        a->setFlagA(audio.temporalCompression);
        a->setFlagB(!audio.fixedSizeSamples);
        // Bytes per second become bits per second. If the header gives none, the rate is computed
        // from the format: 2 channels of 16 bits at 48000 samples give 1536000.
        a->setBitrate(wave.avgBytesPerSec ? static_cast<int>(wave.avgBytesPerSec * 8)
                                          : wave.channels * wave.bitsPerSample * static_cast<int>(wave.samplesPerSec));
        if (audio.subtype == guids::kSubPcm) {
            logDebug(L"RAW_AUDIO");
            a->setCodec(audioCodecName(1));
        } else if (audio.subtype == guids::kSubDolbyAc3) {
            logDebug(L"AC3_AUDIO_CODEC ");
            a->setCodec(audioCodecName(5));
        } else {
            logDebug(L"MP2_AUDIO_CODEC ");
            a->setCodec(audioCodecName(2));
        }
    }
}

// ---- scans ---------------------------------------------------------------

int PredefinedTunerPlugin::StartTVScan(const wchar_t*, const VARIANT&, VARIANT*)
{
    // The lock joins the check and the start, so closeDevice() can't remove the graph between
    // them.
    std::lock_guard<std::recursive_mutex> device(m_deviceLock);
    if (!m_running || !filterGraph()) {
        logWarn(L"PredefinedTuner::StartTVScan() ERROR plugin not started");
        return E_FAIL;
    }
    // Set before the scanner starts, so that sampleCallBack() already drops digital samples at the
    // first retune.
    m_scanning = true;
    return m_scanner.startScanChannels(mediumType(), filterGraph(), tuneRequest());
}

int PredefinedTunerPlugin::StopTVScan(const wchar_t*, const VARIANT&, VARIANT*)
{
    // Takes no device lock, so a stop request gets through while another call holds it.
    m_scanning = false;
    return m_scanner.stopScan();
}

int PredefinedTunerPlugin::SetTunerInputSource(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    int inputType = 0, channel = 0;
    std::wstring tuner;
    try {
        tuner = VUtil::GetElementWString(parameters, 0);
        inputType = VUtil::GetElement_int(parameters, 1);
        channel = VUtil::GetElement_int(parameters, 2);
    } catch (const VekException& error) {
        logWarn(L"SetTunerInputSource parameters: %ls", error.getMessage());
        return E_FAIL;
    }
    logInfo(L"SetTunerInputSource %ls input type %d channel %d", tuner.c_str(), inputType, channel);
    std::lock_guard<std::recursive_mutex> device(m_deviceLock);
    TuneRequest* request = tuneRequest();
    if (!request) {
        logWarn(L"setTVChannel pTuneRequest not created ");
        return E_FAIL;
    }
    // Types 0 and 1 use tuning space 2 with the type itself as channel, and the channel argument
    // is ignored. Type 2 uses space 20, where the argument counts: 3 sets tuning channel 3. Other
    // types change nothing in the request.
    if (inputType == 0 || inputType == 1) {
        request->setTuningSpace(2);
        request->setTuningChannel(inputType);
    } else if (inputType == 2) {
        request->setTuningSpace(20);
        request->setTuningChannel(channel);
        request->setTunerInput(0);
    }
    const HRESULT hr = setTVChannel(L"4");
    return hr < 0 ? hr : 0;
}

void PredefinedTunerPlugin::scanProgress(int index, int total, std::wstring name, std::wstring path, int signalQuality)
{
    if (m_bus)
        m_bus->TVScanCallback(index, total, name, path, signalQuality);
}

void PredefinedTunerPlugin::scanResult(std::wstring deviceUrl, std::vector<ScanChannelEntry> channels)
{
    if (!channels.empty())
        rememberTunerChannel(channels.front().path);
    if (m_bus)
        m_bus->TVScanResult(deviceUrl, channels);
}

void PredefinedTunerPlugin::scanFailed(std::wstring deviceUrl, std::wstring reason)
{
    if (m_bus)
        m_bus->TVScanResult(deviceUrl, {}, reason);
}

void PredefinedTunerPlugin::TVScanResolutionChangeBegin()
{
    // Stops the graph, which TVScanResolutionChangeEnd() runs again, so the two calls belong
    // together.
    emptyDataQueue();
    logDebug(L"PredefinedTuner::TVScanResolutionChangeBegin() returned");
}

void PredefinedTunerPlugin::TVScanResolutionChangeEnd()
{
    if (grabberSink())
        grabberSink()->startNStop(captureGraphBuilder(), rawOutput());
    m_queue.wake();
    const HRESULT hr = runFilterGraph(filterGraph());
    logDebug(L"PredefinedTuner::TVScanResolutionChangeEnd() returned");
    (void)hr;
}
