/*
 * Drives a TV tuner through the video control object and feeds a stream buffer sink, so live TV
 * can be time-shifted and recorded, and offers scanning and input selection on the bus.
 * startTimeShift picks the input device, creates the tune request, adds an encoder for analog TV,
 * adds the sink and runs the graph; stopTimeShift takes these down again. The scan thread shares
 * the one tune request, so channel changes, input changes and teardown end a scan first. A
 * recursive mutex guards the device state, because methods that lock it also call each other.
 */
#include "kiv/tvcontrolsource/CTVCtl.h"

#include "kiv/tunercapture/ScanEntry.h"

#include "kiv/tunercapture/BDATuneRequest.h"
#include "kiv/tvcontrolsource/GraphUtilities.h"
#include "kiv/tvcontrolsource/StreamBufferFiles.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/StreamBufferConfig.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekBus.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekSatelliteDelegate.h"
#include "kiv/foundation/ResultCodes.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwctype>
#include <strings.h>
#include <unistd.h>

using namespace kiv::capture;

namespace {

// HRESULT is signed while %X takes an unsigned argument; after the cast E_FAIL prints as 80004005.
unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }

/// Milliseconds since the machine started.
unsigned long tickCount()
{
    // The monotonic clock doesn't jump when the wall time is set, so later calls give no smaller
    // value.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds are converted apart: 12 s and 345678901 ns give 12000 + 345 = 12345,
    // with the rest of the millisecond dropped.
    return static_cast<unsigned long>(now.tv_sec) * 1000UL + static_cast<unsigned long>(now.tv_nsec / 1000000);
}

std::wstring wide(const std::string& text) { return kiv::platform::utf8ToWide(text); }

/// The bus's address: the setting vek.listenAddress, else loopback.
std::wstring busAddress()
{
    std::wstring address;
    // A setting that exists but is empty counts as missing, so a blank entry doesn't end up as the
    // address given to Connect.
    if (!readRegistryString(kVekConfigKey, kVekListenAddressValue, address) || address.empty())
        address = wide(kVekDefaultListenAddress);
    return address;
}

bool folderExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

/// The sink name: SBErec<tick>.asf in the shared KivTVBuffer folder, else in
/// the user's private temporary folder.
std::wstring chooseSinkName()
{
    std::wstring stem;
    const std::string common = kiv::platform::commonAppDataFolder();
    // The folder is tested after makeFolders rather than trusting that it was created; if it isn't
    // there, stem stays empty and the temporary folder is used.
    if (!kiv::platform::kivRoot().empty() && !common.empty()) {
        const std::string folder = common + "/Dorvane/KivTVBuffer";
        kiv::platform::makeFolders(folder, 0700);
        if (folderExists(folder))
            stem = wide(folder) + L"/SBErec";
    }
    if (stem.empty()) {
        std::wstring temp = CFileTools::getTempSubFolder(CStdStr<wchar_t>(L"")).c_str();
        // Trailing slashes go before the file stem is added, so "/tmp/x/" gives "/tmp/x/SBErec"
        // and not a double slash.
        while (!temp.empty() && temp.back() == L'/')
            temp.pop_back();
        stem = temp + L"/SBErec";
    }
    return stem + std::to_wstring(tickCount()) + L".asf";
}

} // namespace

// Neither failure in here stops the construction. Without a video control startTimeShift later
// returns E_FAIL, and a failed bus connection is only logged. The sink name is chosen once, so
// repeated starts of one object report the same file.
CTVCtl::CTVCtl(std::wstring mediumType, std::wstring tunerUrl, FormatChangeHandler* handler)
    : m_mediumType(std::move(mediumType)), m_tunerUrl(std::move(tunerUrl)), m_formatChangeHandler(handler)
{
    const HRESULT created = VideoControl::create(m_TVControl);
    if (isDebugLogEnabled())
        logDebug(L"CLSID_MSVidCtl CoCreateInstance return %X", hex(created));
    m_sinkName = chooseSinkName();
    // Process id and tick count follow each other without a separator: process 812 at tick 12345
    // becomes TvControlSource81212345. This keeps several processes, and objects made at different
    // ticks, apart on the bus.
    m_satelliteName =
        L"TvControlSource" + std::to_wstring(static_cast<long>(::getpid())) + std::to_wstring(tickCount());
    const LONG connected = Connect(busAddress().c_str(), m_satelliteName.c_str());
    if (connected != 0)
        logFatal(L"CTVCtl:: : failed to register to vek 0x%X", static_cast<unsigned>(connected));
}

CTVCtl::~CTVCtl()
{
    stopTimeShift();
    logInfo(L"CTVCtl::~CTVCtl clearing cache files");
    // The buffer files are cleaned only after stopTimeShift has stopped the graph and let go of
    // the sink that was writing them.
    CleanStreamBufferTempFolder();
    // stopTimeShift returns early when there is no video control and then doesn't reach endScan,
    // so the scan is ended here for that case too.
    m_channelScan.stopScan();
    m_channelScan.join();
    // A running recording is released, not stopped.
    m_recorder.reset();
    m_sbeSink.reset();
    m_haveInput = false;
    // The scan was handed this object and its reports go out through Request, so the bus
    // connection is closed only after the scan thread has been joined.
    Disconnect();
    m_TVControl.reset();
}

void CTVCtl::DeclareServices()
{
    AddService(L"StartTVScan", L"", new VekSatelliteDelegateMember<CTVCtl>(this, &CTVCtl::VekStartTVScan));
    AddService(L"StopTVScan", L"", new VekSatelliteDelegateMember<CTVCtl>(this, &CTVCtl::VekStopTVScan));
    // The service SetTunerInputSource is answered by VekTuneTVChannel, which takes both an input
    // type and a channel.
    AddService(L"SetTunerInputSource", L"", new VekSatelliteDelegateMember<CTVCtl>(this, &CTVCtl::VekTuneTVChannel));
}

// --- The graph ----------------------------------------------------------

HRESULT CTVCtl::startTimeShift(std::wstring channel, std::wstring* sinkName, HRESULT* tuneResult)
{
    // Two results are kept apart: the return value tells whether the graph was built and runs,
    // tuneResult whether the channel was tuned. A failed tuning doesn't end the start, so S_OK can
    // come with a failed tuneResult. sinkName is filled on a re-tune and after the attempt to run,
    // not on the earlier error returns.
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    HRESULT tuned = S_OK;
    // tune stands for the caller's variable when there is one, so each later tuning overwrites
    // what the caller sees. A return before the first tuning leaves the caller's value as it was.
    HRESULT& tune = tuneResult ? *tuneResult : tuned;
    logInfo(L"CTVCtl::StartTimeShift channel is %ls", channel.c_str());
    if (!m_TVControl) {
        logError(L"CoCreateInstance failed ");
        return E_FAIL;
    }
    int32_t state = VideoControl::kUnbuilt;
    HRESULT hr = m_TVControl->get_State(state);
    if (FAILED(hr)) {
        logError(L"m_TVControl->get_State failed %X", hex(hr));
        return hr;
    }
    if (state != VideoControl::kUnbuilt) {
        // The graph exists: only re-tune.
        tune = setTVChannel(channel);
        if (tune < 0)
            logError(L"SetTVChannel for channel %ls failed ret is %X", channel.c_str(), hex(tune));
        if (sinkName)
            *sinkName = m_sinkName;
        return S_OK;
    }
    // The input has to be active before the first setTVChannel, which answers E_FAIL without
    // calling View while m_haveInput is false.
    hr = activateDevice();
    if (FAILED(hr)) {
        logError(L"activateDevice failed %X", hex(hr));
        return hr;
    }
    pTuneRequest = std::make_unique<BDATuneRequest>(nullptr, nullptr, this, m_TVControl.get());
    hr = pTuneRequest->init(m_mediumType);
    if (FAILED(hr)) {
        logError(L"TunerRequest::init failed %X", hex(hr));
        return hr;
    }
    logInfo(L"calling setTVChannel");
    // The channel is set here, again once the sink has been added, and a third time when the graph
    // runs. tune keeps the result of the last attempt, so an early failure can still be replaced
    // by a success.
    tune = setTVChannel(channel);
    logInfo(L"setTVChannel returned %X", hex(tune));
    if (tune < 0)
        logError(L"m_TVControl->View failed %X", hex(tune));
    hr = m_TVControl->DisableAudio();
    if (FAILED(hr)) {
        logError(L"DisableAudio failed %X", hex(hr));
        return hr;
    }
    hr = m_TVControl->DisableVideo();
    if (FAILED(hr)) {
        logError(L"DisableVideo failed %X", hex(hr));
        return hr;
    }
    // Unlike the two calls before it, a failure here is only a warning and the start goes on.
    hr = m_TVControl->put_Enabled(false);
    if (FAILED(hr))
        logWarn(L"put_Enabled failed %X", hex(hr));
    if (m_mediumType == L"tv.channel.analog") {
        // The first try accepts only the encoder that belongs to the tuner. E_ACCESSDENIED, the
        // answer for a tuner on the exceptions list, is final; after another failure a second try
        // takes the first encoder with which the graph builds.
        hr = AddEncoder(true);
        if (hr == E_ACCESSDENIED) {
            logInfo(L"CTVCtl::startTimeShift : tuner is explicitely not supported %X", hex(hr));
            return E_ACCESSDENIED;
        }
        if (FAILED(hr)) {
            logError(L"First addEncoder failed %X", hex(hr));
            hr = AddEncoder(false);
            if (FAILED(hr)) {
                logError(L"Second addEncoder failed %X", hex(hr));
                return hr;
            }
            logInfo(L"Second addEncoder succeeded %X", hex(hr));
        } else {
            logInfo(L"First addEncoder succeeded %X", hex(hr));
        }
    }
    hr = activateOutput();
    if (FAILED(hr)) {
        logError(L"activateOutput failed %X", hex(hr));
        return hr;
    }
    logInfo(L"activateOutput succeeded %X", hex(hr));
    tune = setTVChannel(channel);
    logInfo(L"setTVChannel returned %X", hex(tune));
    const HRESULT run = runTVControl();
    if (SUCCEEDED(run)) {
        tune = setTVChannel(channel);
        logInfo(L"graph started successfully %X", hex(run));
    } else {
        logError(L" TVControl->Run() failed %X", hex(run));
        // Takes the half-started graph apart, so that the next startTimeShift builds from the
        // beginning instead of only re-tuning. The lock is already held here, which the recursive
        // mutex allows.
        stopTimeShift();
    }
    if (sinkName)
        *sinkName = m_sinkName;
    logInfo(L"startTimeShift returned %X and tuneRet %X", hex(run), hex(tune));
    return run;
}

HRESULT CTVCtl::activateDevice()
{
    if (!m_TVControl)
        return E_FAIL;
    logInfo(L"activateDevice #  %d ", m_deviceIndex);
    // An input chosen earlier is kept. stopTimeShift clears the flag, so the next start selects
    // the device again.
    if (m_haveInput)
        return S_OK;
    // m_deviceIndex counts within the list of this category, so the same index can mean one device
    // for analog TV and another for the other medium types.
    const Guid category =
        m_mediumType == L"tv.channel.analog" ? guids::kCategoryTvTuner : guids::kCategoryBdaNetworkProvider;
    std::vector<VideoControlItem> inputs;
    HRESULT hr = m_TVControl->get_InputsAvailable(category, inputs);
    if (FAILED(hr))
        return hr;
    if (inputs.empty()) {
        logWarn(L"No input device present hr %X, lCount %X", hex(hr), 0u);
        return E_FAIL;
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (static_cast<int>(i) != m_deviceIndex)
            continue;
        hr = m_TVControl->put_InputActive(inputs[i]);
        logInfo(L"put_inputActive returned %d for %ls", static_cast<int>(hr), inputs[i].name.c_str());
        m_inputDevice = inputs[i];
        m_haveInput = true;
        return hr;
    }
    return hr;
}

// Goes from the plain way to the more drastic ones: Run, Run once more, then Build and running the
// filter graph directly, and last the repair in runFilterGraphFallback. A failed Build skips the
// direct run and goes straight to that repair, which refuses medium types other than analog. A
// graph that is already playing returns S_OK untouched.
HRESULT CTVCtl::runTVControl()
{
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    if (!m_TVControl)
        return E_FAIL;
    int32_t state = VideoControl::kUnbuilt;
    HRESULT hr = m_TVControl->get_State(state);
    if (FAILED(hr)) {
        logError(L"runTVControl m_TVControl->get_State failed %X", hex(hr));
        return hr;
    }
    if (state == VideoControl::kPlaying)
        return S_OK;
    hr = m_TVControl->Run();
    if (FAILED(hr)) {
        logInfo(L"trying the run one more time after the %X", hex(hr));
        hr = m_TVControl->Run();
    }
    if (FAILED(hr)) {
        logInfo(L"trying with the filtergraph after the %X", hex(hr));
        hr = m_TVControl->Build();
        logDebug(L"Build returned %X", hex(hr));
        if (SUCCEEDED(hr)) {
            hr = RunWithFilterGraph();
            if (FAILED(hr))
                hr = runFilterGraphFallback();
        } else {
            hr = runFilterGraphFallback();
            logDebug(L"runFilterGraphFallback returned %X", hex(hr));
        }
        // Other success codes from the filter graph, such as S_FALSE, become S_OK, the same answer
        // as for a graph that was already playing.
        if (SUCCEEDED(hr))
            hr = S_OK;
    }
    logInfo(L"runTVControl returned %X", hex(hr));
    return hr;
}

// Gives out a borrowed pointer that callers use at once and don't release. A successful get_Graph
// with a null graph becomes E_FAIL, so after a success the pointer can be used without another
// check.
HRESULT CTVCtl::graph(FilterGraph** out)
{
    *out = nullptr;
    if (!m_TVControl) {
        logWarn(L"can't get TVControl %X", hex(E_FAIL));
        return E_FAIL;
    }
    const HRESULT hr = m_TVControl->get_Graph(out);
    if (FAILED(hr)) {
        logWarn(L"get_Graph error %X", hex(hr));
        return hr;
    }
    return *out ? S_OK : E_FAIL;
}

HRESULT CTVCtl::RunWithFilterGraph()
{
    FilterGraph* g = nullptr;
    HRESULT hr = graph(&g);
    if (FAILED(hr))
        return hr;
    hr = g->run();
    if (FAILED(hr))
        logError(L"RunWithFilterGraph Failed to run the stream graph  %X", hex(hr));
    return hr;
}

HRESULT CTVCtl::StopWithFilterGraph()
{
    FilterGraph* g = nullptr;
    HRESULT hr = graph(&g);
    if (FAILED(hr))
        return hr;
    hr = g->stop();
    if (FAILED(hr))
        logError(L"StopWithFilterGraph Failed to stop the stream graph  %X", hex(hr));
    else
        logDebug(L"StopWithFilterGraph success to stop the stream graph  %X", hex(hr));
    return hr;
}

// Completes an analog graph by hand when the control can't run it: finds the capture filter,
// renders its free output pin, renders the loose outputs of other filters, then runs the graph. It
// runs the graph only if the capture filter was found and rendering its pin, where tried,
// succeeded.
HRESULT CTVCtl::runFilterGraphFallback()
{
    if (m_mediumType != L"tv.channel.analog") {
        logWarn(L"runFilterGraphFallback is for analog TV only %X", hex(E_FAIL));
        return E_FAIL;
    }
    FilterGraph* g = nullptr;
    HRESULT hr = graph(&g);
    if (FAILED(hr))
        return hr;
    FilterRef capture;
    // A filter with "Capture" in its name is taken whether connected or not. Only if there is none
    // are the names of the video input devices tried in turn, and then the filter must be
    // connected.
    hr = FindFilter(g, L"Capture", nullptr, &capture, false);
    if (FAILED(hr)) {
        std::vector<std::wstring> names;
        GetVideoCaptureDeviceNames(names);
        for (const std::wstring& name : names) {
            logInfo(L"trying to find capture filter %ls", name.c_str());
            hr = FindFilter(g, name.c_str(), nullptr, &capture, true);
            if (SUCCEEDED(hr))
                break;
        }
    }
    if (SUCCEEDED(hr) && capture) {
        logInfo(L"Found capture Filter");
        Pin* pin = nullptr;
        // Only a free output pin is rendered. If all outputs are connected already, hr keeps the
        // success of FindFilter and the graph is still run.
        if (SUCCEEDED(GetFilterPin(capture.get(), PinDirection::Output, &pin, true)) && pin) {
            logInfo(L"reconnecting output Pin");
            hr = g->render(pin);
        }
    } else {
        logWarn(L"Could not find capture filter %X", hex(hr));
    }
    // The call inside the log line does the actual rendering, so it has to stay if the logging is
    // ever removed. The same holds for LockProfile below.
    logDebug(L"GraphRenderOutputFilters return %X", hex(GraphRenderOutputFilters(g)));
    if (m_sbeSink)
        logDebug(L"LockProfile returned %X", hex(m_sbeSink->LockProfile(m_sinkName)));
    if (SUCCEEDED(hr)) {
        hr = g->run();
        if (FAILED(hr))
            logError(L"RunWithFilterGraph Failed to run the stream graph  %X", hex(hr));
    }
    return hr;
}

// Stops playback but leaves the graph, the sink and the tune request in place, unlike
// stopTimeShift. When the control refuses, the filter graph is stopped directly and its result is
// returned.
HRESULT CTVCtl::stopTVControl()
{
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    if (!m_TVControl)
        return 0;
    const HRESULT hr = m_TVControl->Stop();
    logInfo(L"stop TVControl returned %X", hex(hr));
    if (FAILED(hr))
        return StopWithFilterGraph();
    return hr;
}

// Teardown goes on past each failed step and returns 0, so one stubborn part doesn't keep the
// others from being released. Failures show up only in the log.
HRESULT CTVCtl::stopTimeShift()
{
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    logInfo(L"stopTimeShift");
    if (!m_TVControl)
        return 0;
    // The scan thread tunes through the request and reads the graph: it
    // ends before either goes.
    endScan();
    HRESULT hr = m_TVControl->Stop();
    logInfo(L"stop TVControl returned %X", hex(hr));
    if (FAILED(hr)) {
        hr = StopWithFilterGraph();
        if (FAILED(hr))
            logError(L"stopTVControl failed %X", hex(hr));
    }
    // The graph is taken apart after it was stopped and before the sink and encoder leave the
    // active lists. startTimeShift relies on the unbuilt state this leads to; in another state it
    // would only re-tune.
    hr = m_TVControl->Decompose();
    if (FAILED(hr))
        logError(L"TVControl->Decompose() failed %X", hex(hr));
    m_sbeSink.reset();
    m_haveInput = false;
    m_inputDevice = VideoControlItem{};
    if (FAILED(deActivateOutput()))
        logError(L"Failed to deActivateOutput ");
    else
        logInfo(L"succeeded to deActivateOutput ");
    if (FAILED(removeEncoder()))
        logError(L"Failed to removeEncoder ");
    else
        logInfo(L"succeeded to removeEncoder ");
    // From here until the next start, setTVChannel, VekStartTVScan and VekTuneTVChannel answer
    // E_FAIL.
    pTuneRequest.reset();
    logInfo(L"stopTimeShift returned");
    return 0;
}

// Uses m_TVControl without a check, so the caller must have tested it. No active outputs, or none
// that is a stream buffer sink, is not an error.
HRESULT CTVCtl::deActivateOutput()
{
    logDebug(L"deActivateOutput");
    std::vector<VideoControlItem> outputs;
    HRESULT hr = m_TVControl->get_OutputsActive(outputs);
    if (FAILED(hr) || outputs.empty())
        return hr;
    logDebug(L"Found %d active features", static_cast<int>(outputs.size()));
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].classId != guids::kClassStreamBufferSink)
            continue;
        // The control takes the active outputs as a whole list, so the remaining ones are written
        // back: A, sink, B becomes A, B. Erasing shifts the items, and the loop is left at once
        // for that reason.
        outputs.erase(outputs.begin() + static_cast<long>(i));
        return m_TVControl->put_OutputsActive(outputs);
    }
    logDebug(L"MSVidStreamBufferSink not present ");
    return S_OK;
}

HRESULT CTVCtl::removeEncoder()
{
    logDebug(L"Remove any Encoder");
    std::vector<VideoControlItem> features;
    HRESULT hr = m_TVControl->get_FeaturesActive(features);
    if (FAILED(hr) || features.empty())
        return hr;
    logDebug(L"Found %d active features", static_cast<int>(features.size()));
    // Only the first encoder is removed, which is enough because AddEncoder activates a list
    // holding a single one. Other active features stay in the list that is written back.
    for (size_t i = 0; i < features.size(); ++i) {
        if (features[i].classId == guids::kClassEncoderFeature) {
            features.erase(features.begin() + static_cast<long>(i));
            break;
        }
    }
    hr = m_TVControl->put_FeaturesActive(features);
    if (FAILED(hr))
        logError(L"Removing MSVidEncoder failed %X", hex(hr));
    return hr;
}

// --- The sink and recordings ----------------------------------------------

HRESULT CTVCtl::activateOutput()
{
    // Adds the first stream buffer sink on offer to the outputs already active, names its file and
    // gives it the settings key. The control's active outputs change only with the final
    // put_OutputsActive, so an error before that leaves them as they were.
    if (isDebugLogEnabled())
        logDebug(L"activateOutput with %ls", m_sinkName.c_str());
    std::vector<VideoControlItem> available, active;
    HRESULT hr = m_TVControl->get_OutputsAvailable(available);
    if (FAILED(hr))
        return hr;
    hr = m_TVControl->get_OutputsActive(active);
    if (FAILED(hr))
        return hr;
    for (const VideoControlItem& output : available) {
        if (output.classId != guids::kClassStreamBufferSink)
            continue;
        active.push_back(output);
        m_sbeSink = m_TVControl->get_SBESink();
        m_sbeSink->put_SinkName(m_sinkName);
        const std::string keyPath = kiv::platform::wideToUtf8(kStreamBufferKey);
        RegistryKey key;
        HRESULT current = S_OK;
        // create is tried only when open fails, so a key that exists is used with the values it
        // has.
        if (!RegistryKey::open(kiv::platform::Hive::CurrentUser, keyPath, key) &&
            !RegistryKey::create(kiv::platform::Hive::CurrentUser, keyPath, key)) {
            logError(L" can't open IStreamBufferInitialize reg key %X", hex(E_FAIL));
            current = E_FAIL;
        } else {
            // The engine's configuration object keeps the settings of the key.
            StreamBufferConfig config;
            current = config.SetHKEY(key);
            logDebug(L"SetHKEY  returned %X", hex(current));
            if (FAILED(current))
                logWarn(L"IStreamBufferInitialize SetHKEY(hkey) returned %X", hex(current));
            // The two configuration steps weigh differently. If the configuration object refuses
            // the key, the sink is still given it; if SetNamespace fails, the sink isn't given the
            // key and the error is returned.
            if (SUCCEEDED(current)) {
                current = config.SetNamespace(nullptr);
                logDebug(L"IStreamBufferConfigure3 SetNamespace  returned %X", hex(current));
                if (FAILED(current))
                    logWarn(L"QueryInterface IStreamBufferInitialize  returned %X", hex(current));
            } else {
                logInfo(L"QueryInterface IStreamBufferConfigure3 returned %X", hex(current));
                current = S_OK; // the sink's own key decides
            }
            if (SUCCEEDED(current)) {
                current = m_sbeSink->SetHKEY(key);
                logInfo(L" IStreamBufferInitialize SetHKEY  returned %X", hex(current));
            }
            logInfo(L" IStreamBufferInitialize SetHKEY  returned %X", hex(current));
        }
        if (SUCCEEDED(current))
            return m_TVControl->put_OutputsActive(active);
        logError(L"adding MSVidStreamBufferSink failed %X", hex(current));
        return current;
    }
    logError(L"adding MSVidStreamBufferSink failed ");
    return E_FAIL;
}

// Returns 1 when a recording is still running or there is no sink, and a failure code when the
// recorder can't be made or started. As an HRESULT 1 is not a failure, so SUCCEEDED alone doesn't
// tell a refusal from a started recording.
HRESULT CTVCtl::CreateRecording(std::wstring file)
{
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    logInfo(L"%ls", file.c_str());
    // The check also lets go of a recording that has already stopped by itself, so only one that
    // is really running blocks a new one.
    if (checkReleasedRecording(false) == 0) {
        logInfo(L"recorder is busy");
        return 1;
    }
    if (!m_sbeSink) {
        logError(L"can't find MSVidStreamBufferSink interface");
        return 1;
    }
    const std::string path = kiv::platform::wideToUtf8(file);
    // An old file of the same name is removed only after the busy check, so a refused request
    // can't delete the file of the recording in progress.
    if (access(path.c_str(), F_OK) == 0)
        std::remove(path.c_str());
    m_recorder.reset();
    std::shared_ptr<ContentRecorder> recorder;
    HRESULT hr = m_sbeSink->get_ContentRecorder(file, recorder);
    if (FAILED(hr)) {
        logError(L"get_ContentRecorder failed %X", hex(hr));
        return hr;
    }
    hr = recorder->put_StartTime(0);
    if (FAILED(hr)) {
        recorder->put_StopTime(0);
        logInfo(L"can't set start time restarting %X", hex(hr));
        return hr;
    }
    // The recorder is kept only once its start time was accepted; a failed start therefore doesn't
    // make the next CreateRecording find it busy.
    m_recorder = recorder;
    return hr;
}

// Returns 1 when no recording is held any more and 0 when one is still running and force is false.
// If the recorder can't tell its state, it is stopped and released even without force, and an
// exception releases it too.
int CTVCtl::checkReleasedRecording(bool force)
{
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    try {
        if (!m_recorder)
            return 1;
        bool stopped = false;
        const HRESULT hr = m_recorder->get_RecordingStopped(stopped);
        if (SUCCEEDED(hr) && stopped) {
            m_recorder.reset();
            return 1;
        }
        if (SUCCEEDED(hr) && !force)
            return 0;
        m_recorder->put_StopTime(0);
        m_recorder.reset();
        return 1;
    } catch (...) {
        logError(L"exception in CheckReleased Recording");
        m_recorder.reset();
        return 1;
    }
}

// With force each path returns 1, so the result doesn't tell whether anything was being recorded.
int CTVCtl::stopRecording() { return checkReleasedRecording(true); }

// --- Tuning and the bus ---------------------------------------------------

void CTVCtl::endScan()
{
    // Callers wait here while holding m_deviceLock, so code on the scan thread must not wait for
    // that lock or both would hang. For this reason scanProgress and scanResult have to stay free
    // of it.
    m_channelScan.stopScan();
    m_channelScan.join();
}

HRESULT CTVCtl::setTVChannel(std::wstring channel)
{
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    if (!pTuneRequest)
        return E_FAIL;
    // The scan thread tunes through the same request: a channel change ends it.
    if (m_channelScan.isScanning())
        endScan();
    HeldVariant tuned;
    HRESULT hr = pTuneRequest->setChannel(channel, &tuned.v);
    if (FAILED(hr)) {
        logError(L"TunerRequest::init failed %X", hex(hr));
        return hr;
    }
    // Without a control or an active input the result is E_FAIL, even though the request has
    // already accepted the channel.
    hr = m_TVControl && m_haveInput ? m_TVControl->View(tuned.v) : E_FAIL;
    if (FAILED(hr)) {
        logError(L"m_TVControl->View failed %X", hex(hr));
        return hr;
    }
    return S_OK;
}

int CTVCtl::VekStartTVScan(const wchar_t*, const VARIANT&, VARIANT*)
{
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    logInfo(L"VekStartTVScan");
    if (!pTuneRequest) {
        logWarn(L"VekStartTVScan pTuneRequest not created ");
        return E_FAIL;
    }
    // A running scan reads its request: it is given only to a scan that can start.
    if (!m_channelScan.isScanning())
        m_channelScan.setScanRequest(m_tunerUrl, this);
    FilterGraph* g = nullptr;
    if (m_TVControl) {
        const HRESULT hr = m_TVControl->get_Graph(&g);
        if (FAILED(hr)) {
            logWarn(L"get_Graph error %X", hex(hr));
            return hr;
        }
    }
    // The handler is told before the scan starts; the matching endFormatChange comes at the end of
    // scanResult.
    if (m_formatChangeHandler)
        m_formatChangeHandler->beginFormatChange();
    // The scan gets plain pointers to the graph and the request, both of which stay owned on this
    // side.
    return m_channelScan.startScanChannels(m_mediumType, g, pTuneRequest.get());
}

int CTVCtl::VekStopTVScan(const wchar_t*, const VARIANT&, VARIANT*)
{
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    logInfo(L"VekStopTVScan");
    // Only asks the scan to stop and leaves out the join that endScan adds, so the thread may
    // still be tuning when the bus call returns.
    m_channelScan.stopScan();
    return 0;
}

int CTVCtl::VekTuneTVChannel(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    logInfo(L"VekTuneTVChannel");
    // A missing or mistyped element is the bus's parameter error.
    VUtil::GetElementWString(parameters, 0);
    const int inputType = VUtil::GetElement_int(parameters, 1);
    const int channel = VUtil::GetElement_int(parameters, 2);
    std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
    if (!pTuneRequest) {
        logWarn(L"setTVChannel pTuneRequest not created ");
        return E_FAIL;
    }
    // The scan thread tunes through the request changed here: it ends first.
    if (m_channelScan.isScanning())
        endScan();
    // Input types 0 and 1 are auxiliary inputs and serve as the channel themselves, so type 1 with
    // channel 7 selects auxiliary channel 1, while type 2 with channel 7 selects tuner channel 7.
    // Another type leaves these settings of the request unchanged.
    if (inputType == 0 || inputType == 1) {
        pTuneRequest->setTuningSpace(::TuneRequest::kAuxiliaryInput);
        pTuneRequest->setTuningChannel(inputType);
    } else if (inputType == 2) {
        pTuneRequest->setTuningSpace(::TuneRequest::kTunerInput);
        pTuneRequest->setTuningChannel(channel);
        pTuneRequest->setTunerInput(0);
    }
    pTuneRequest->init(m_mediumType);
    HeldVariant scratch;
    const HRESULT hr = pTuneRequest->setChannel(L"4", &scratch.v);
    return FAILED(hr) ? hr : S_OK;
}

void CTVCtl::scanProgress(int index, int total, std::wstring name, std::wstring path, int signalQuality)
{
    HeldVariant input, output;
    // Receivers read the values by position, so this order is part of the message: index, total,
    // name, path, signal quality.
    VUtil::CreateVariantArray(input.v, 5);
    VUtil::PutElement_int(input.v, 0, index);
    VUtil::PutElement_int(input.v, 1, total);
    VUtil::PutElement_wstring(input.v, 2, name);
    VUtil::PutElement_wstring(input.v, 3, path);
    VUtil::PutElement_int(input.v, 4, signalQuality);
    HeldVariant codes;
    const int result =
        static_cast<int>(Request(L"all", L"TVScanCallback", input.v, &output.v, VEK_ASYNCHRONOUS, &codes.v));
    if (result != 0)
        logError(L"TVScanCallback vek request: %x", static_cast<unsigned>(result));
    // Holds the outcome of sending the latest scan message, progress or result, not the outcome of
    // the scan.
    m_lastScanResult = result;
}

void CTVCtl::scanResult(std::wstring deviceUrl, std::vector<ScanChannelEntry> channels)
{
    // A scan that found nothing leaves the remembered channel as it was.
    if (!channels.empty())
        rememberTunerChannel(channels.front().path);
    HeldVariant input, output, list;
    VUtil::CreateVariantArray(input.v, 2);
    VUtil::PutElement_wstring(input.v, 0, deviceUrl);
    // The message is nested: the device URL, then a list with one array of name, path, signal
    // quality and channel number per channel. With no channels an empty list is still sent, so
    // receivers hear that the scan has ended.
    VUtil::CreateVariantArray(list.v, static_cast<LONG>(channels.size()));
    for (size_t i = 0; i < channels.size(); ++i) {
        HeldVariant entry;
        VUtil::CreateVariantArray(entry.v, 4);
        VUtil::PutElement_wstring(entry.v, 0, channels[i].name);
        VUtil::PutElement_wstring(entry.v, 1, channels[i].path);
        VUtil::PutElement_int(entry.v, 2, channels[i].signalQuality);
        VUtil::PutElement_wstring(entry.v, 3, channels[i].channelNumber);
        VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), entry.v);
    }
    VUtil::PutElement_VARIANT(input.v, 1, list.v);
    HeldVariant codes;
    const int result =
        static_cast<int>(Request(L"all", L"TVScanResult", input.v, &output.v, VEK_ASYNCHRONOUS, &codes.v));
    if (result != 0)
        logError(L"%x", static_cast<unsigned>(result));
    m_lastScanResult = result;
    // Called after the result was sent, also when sending failed, so the handler isn't left
    // waiting because of a bus error.
    if (m_formatChangeHandler)
        m_formatChangeHandler->endFormatChange();
}

// --- The encoder choice ----------------------------------------------------

std::wstring CTVCtl::devicePathKey(const std::wstring& path)
{
    // Lower-cases the path and cuts it at the last '#', so "PCI#DEV_1#A#{X}" and "pci#dev_1#a#{Y}"
    // both give "pci#dev_1#a" and count as one device. A path whose only '#' is its first
    // character is kept whole, as the key would otherwise be empty.
    std::wstring key = path;
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return std::towlower(c); });
    const size_t hash = key.rfind(L'#');
    if (hash != std::wstring::npos && hash > 0)
        key.erase(hash);
    return key;
}

// Each candidate is activated alone and tested by building the graph. After a success the graph is
// taken apart and the encoder is activated again, so that startTimeShift can still add the sink
// before the real run.
HRESULT CTVCtl::AddEncoder(bool matchTunersEncoder)
{
    std::vector<VideoControlItem> available;
    HRESULT hr = m_TVControl->get_FeaturesAvailable(available);
    if (FAILED(hr)) {
        logError(L"CTVCtl::AddEncoder get_FeaturesAvailable Failed %X ", hex(hr));
        return hr;
    }
    int wanted = -1;
    if (matchTunersEncoder) {
        hr = GetEncoderPosition(m_deviceIndex, &wanted);
        if (FAILED(hr)) {
            logError(L"CTVCtl::AddEncoder GetEncoderPosition Failed %X ", hex(hr));
            return hr;
        }
    }
    // Counts encoder features only, from 0: with other, encoder A, encoder B and wanted 1, B is
    // taken. When GetEncoderPosition found no match wanted is -1, nothing fits and the method ends
    // with E_FAIL, which makes startTimeShift try without matching.
    int counter = -1;
    std::vector<VideoControlItem> working;
    for (const VideoControlItem& feature : available) {
        if (feature.classId != guids::kClassEncoderFeature)
            continue;
        working.clear();
        ++counter;
        if (matchTunersEncoder && counter != wanted) {
            logInfo(L"Addencoder indexes don't match breaking cur and ctl idxs are %d %d", counter, wanted);
            continue;
        }
        // Skipped only after it was counted, so the positions of the encoders behind it don't
        // shift.
        if (feature.name == L"Microsoft MPEG-2 Encoder") {
            logInfo(L"skip encoder %ls", feature.name.c_str());
            continue;
        }
        logInfo(L"adding a video encoder %ls", feature.name.c_str());
        working.push_back(feature);
        const HRESULT put = m_TVControl->put_FeaturesActive(working);
        HRESULT built = E_FAIL;
        try {
            built = m_TVControl->Build();
            if (FAILED(built)) {
                built = m_TVControl->Build();
                logInfo(L"Build  returned %X", hex(built));
            }
        } catch (...) {
            logError(L"exception in Build %X", hex(put));
            built = E_FAIL;
        }
        if (SUCCEEDED(built)) {
            logInfo(L"added an  MSVidEncoder  %ls", feature.name.c_str());
            hr = m_TVControl->Decompose();
            if (FAILED(hr))
                logError(L" m_TVControl->Decompose() error %X", hex(hr));
            return m_TVControl->put_FeaturesActive(working);
        }
        working.clear();
        // The failed encoder is taken out of the active features before the next one is tried. The
        // log line carries the call that does it.
        logInfo(L"reset of activefeatures returned %X", hex(m_TVControl->put_FeaturesActive(working)));
    }
    logError(L"adding MSVidEncoder failed ");
    return E_FAIL;
}

// Positions run through the encoders and then through the multiplexers that aren't the same device
// as an encoder. With encoders A and B, multiplexers B and C and a tuner on C, B is skipped and
// the position is 2. No match is S_OK with position -1.
HRESULT CTVCtl::GetEncoderPosition(int tunerIndex, int* position)
{
    *position = -1;
    std::wstring tunerPath;
    if (!getTunerDevicePath(tunerIndex, tunerPath))
        return E_FAIL;
    if (!isTVTunerSupported(tunerPath))
        return E_ACCESSDENIED;
    const std::wstring tunerKey = devicePathKey(tunerPath);
    std::vector<std::wstring> encoderKeys;
    int counter = 0;
    for (const DeviceMoniker& device : DeviceCatalogue::devices(guids::kCategoryEncoder)) {
        if (!device.devicePath.empty()) {
            logInfo(L"ENCODER DevicePath id %ls", device.devicePath.c_str());
            const std::wstring key = devicePathKey(device.devicePath);
            if (key == tunerKey) {
                *position = counter;
                return S_OK;
            }
            // Encoders beyond the limit are no longer remembered for the multiplexer pass, but
            // they are still compared with the tuner and counted.
            if (static_cast<int>(encoderKeys.size()) < kMaxEncoderKeys)
                encoderKeys.push_back(key);
        }
        // Devices without a path can't match, yet they are counted because they hold a place in
        // the order.
        ++counter;
    }
    for (const DeviceMoniker& device : DeviceCatalogue::devices(guids::kCategoryMultiplexer)) {
        if (device.devicePath.empty()) {
            ++counter;
            continue;
        }
        logInfo(L"MULTIPLEXER DevicePath id %ls", device.devicePath.c_str());
        const std::wstring key = devicePathKey(device.devicePath);
        if (std::find(encoderKeys.begin(), encoderKeys.end(), key) != encoderKeys.end())
            continue; // the same device as an encoder
        logInfo(L"Found a  new MULTIPLEXER with this DevicePath id %ls", device.devicePath.c_str());
        if (key == tunerKey) {
            *position = counter;
            return S_OK;
        }
        ++counter;
    }
    return S_OK;
}

// False means the index is out of range. A tuner without a path still gives true with an empty
// path, which later matches no encoder.
bool CTVCtl::getTunerDevicePath(int tunerIndex, std::wstring& path)
{
    const std::vector<DeviceMoniker> tuners = DeviceCatalogue::devices(guids::kCategoryTvTuner);
    if (tunerIndex < 0 || tunerIndex >= static_cast<int>(tuners.size()))
        return false;
    path = tuners[static_cast<size_t>(tunerIndex)].devicePath;
    if (!path.empty())
        logInfo(L"TVTUNER DevicePath id %ls", path.c_str());
    return true;
}

// A tuner counts as supported unless the exceptions file names it: a missing install folder
// setting, an unreadable file and a document without a root element all give true.
bool CTVCtl::isTVTunerSupported(const std::wstring& devicePath)
{
    std::wstring installDir;
    if (!readRegistryString(L"Software\\Dorvane\\Kiv", L"InstallDir", installDir) || installDir.empty())
        return true;
    const std::string file =
        kiv::platform::wideToUtf8(installDir) + "/bin/Plugins/TvControlSource/deviceExceptions.xml";
    TiXmlDocument document;
    if (!document.LoadFile(file.c_str()))
        return true;
    const TiXmlElement* root = document.RootElement();
    if (!root)
        return true;
    for (const TiXmlElement* entry = root->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
        const char* fragment = nullptr;
        for (const TiXmlElement* child = entry->FirstChildElement(); child; child = child->NextSiblingElement())
            if (strcasecmp(child->Value(), "deviceID") == 0)
                fragment = child->GetText(); // the last one counts
        // An entry without a deviceID, or whose last one has no text, is skipped, since an empty
        // fragment would match nearly every path.
        if (!fragment || !*fragment)
            continue;
        // This comparison respects case, unlike devicePathKey: the fragment "ven_1" doesn't match
        // a path containing "VEN_1".
        const std::wstring wanted = kiv::platform::utf8ToWide(fragment);
        // A fragment only at the very start of the path refuses nothing.
        if (devicePath.find(wanted, 1) != std::wstring::npos) {
            if (isInfoLogEnabled())
                logInfo(L"CTVCtl::isTVTunerSupported -- Not supported: %ls %ls", devicePath.c_str(), wanted.c_str());
            return false;
        }
    }
    return true;
}
