#pragma once
// The TV side of the wizard's window tests, on the real capture plug-in
// (TunerCapture.so, loaded in this process as the streamer engine loads it)
// and its simulated analog tuner, whose channels are files ch1.mpg ... in a
// folder:
// - TunerLibrary: "KivMediaV2" as far as tuners go: it keeps the media the
//   plug-in's detection adds and answers the client API's tuner search;
// - TunerStreamer: "KivStreamer" whose "DetectTVTuners" runs the plug-in's
//   tuner detection;
// - PluginPreview: the scan screen's preview, opened on the tuner through
//   the plug-in (which offers the scan services only while a tuner is open)
//   and drained as a player would.

#include "kiv/setupwizard/ScanPreview.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/InputPluginInterface.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"

#include "StubKivMedia.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tunerbench {

using Factory = kiv::streamer::InputPluginInterface* (*)(const char*);

/// The plug-in module's factory; null (with why) when it does not load.
inline Factory pluginFactory(std::string& why)
{
    static void* module = dlopen(KIV_API_TEST_BIN_DIR "/Plugins/TunerCapture/TunerCapture.so", RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        why = dlerror();
        return nullptr;
    }
    return reinterpret_cast<Factory>(dlsym(module, "InputPluginFactory"));
}

/// The simulated analog tuner, its crossbar and capture card.
inline const char* const kDevices = R"(<devices>
  <device category="tvtuner" name="Kiv Analog Tuner" path="@device:sim:#vid_k1v&amp;pid_0001#1#{cc}" folder="analog"/>
  <device category="crossbar" name="Kiv Crossbar" path="@device:sim:#vid_k1v&amp;pid_0001#1#{dd}"/>
  <device category="capture" name="Kiv Capture" path="@device:sim:#vid_k1v&amp;pid_0001#1#{ee}"/>
</devices>
)";

inline const char* const kDefinitions = R"(<devices>
  <device devid="pid_0001" capturename="Kiv Capture">
    <capabilities tv="true"/>
    <tv><rawinterface cat="capture" video="Video Capture" audio="Audio Capture"/>
      <rawfilters><f cat="capture" name="Kiv Capture" checkdevice="true"/>
                  <f cat="crossbar" name="Kiv Crossbar" checkdevice="true"/>
                  <f cat="tvtuner" name="Kiv Analog Tuner" checkdevice="true"/></rawfilters>
      <rawconnections>
        <c sourcefilter="tvtuner" sourcepin="Analog Video" sinkfilter="crossbar" sinkpin="Video Tuner In"/>
        <c sourcefilter="tvtuner" sourcepin="Analog Audio" sinkfilter="crossbar" sinkpin="Audio Tuner In"/>
        <c sourcefilter="crossbar" sourcepin="Video Decoder Out" sinkfilter="capture" sinkpin="Analog Video In"/>
        <c sourcefilter="crossbar" sourcepin="Audio Decoder Out" sinkfilter="capture" sinkpin="Analog Audio In"/>
      </rawconnections>
    </tv>
  </device>
</devices>
)";

/// Makes the installation at install (its device definitions, InstallDir)
/// and the simulated analog tuner's five channels ch1.mpg ... ch5.mpg, copies
/// of channelFile; the tuner is not plugged in yet. Returns the simulated
/// devices' folder.
inline std::string installAnalogTuner(const std::string& install, const std::string& channelFile)
{
    namespace fs = std::filesystem;
    fs::create_directories(install);
    std::ofstream(install + "/DeviceDefinitions.xml") << kDefinitions;
    std::ofstream(install + "/KivDeviceDefinitions.xml") << "<devices/>";
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                        std::wstring(install.begin(), install.end()) + L"/");
    const std::string devices = kiv::platform::dataFolder() + "/SimulatedDevices";
    fs::create_directories(devices + "/analog");
    for (int n = 1; n <= 5; ++n)
        fs::copy_file(channelFile, devices + "/analog/ch" + std::to_string(n) + ".mpg");
    return devices;
}

/// Connects the simulated tuner, as plugging in a card does.
inline void plugInAnalogTuner(const std::string& devices) { std::ofstream(devices + "/devices.xml") << kDevices; }

class TunerLibrary : public VekSatellite {
public:
    struct Medium {
        std::wstring id, path, mediaType, title;
    };
    ~TunerLibrary() override { Disconnect(); }
    std::vector<Medium> media()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_media;
    }

protected:
    void DeclareServices() override
    {
        AddService(L"AddMedium", L"", new VekSatelliteDelegateMember<TunerLibrary>(this, &TunerLibrary::add));
        AddService(L"GetMediaFromSource", L"", new VekSatelliteDelegateMember<TunerLibrary>(this, &TunerLibrary::list));
        AddService(L"RemoveImportedMedium", L"",
                   new VekSatelliteDelegateMember<TunerLibrary>(this, &TunerLibrary::remove));
        AddService(L"SearchMedia", L"", new VekSatelliteDelegateMember<TunerLibrary>(this, &TunerLibrary::search));
    }

private:
    int add(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        HeldVariant pairs;
        VUtil::GetElement_VARIANT(in, 1, pairs.v);
        Medium medium;
        for (LONG i = 0; i < VUtil::GetArrayLength(pairs.v); ++i) {
            HeldVariant pair;
            VUtil::GetElement_VARIANT(pairs.v, i, pair.v);
            if (pair.v.vt == VT_EMPTY)
                continue;
            const std::wstring name = VUtil::GetElementWString(pair.v, 0), value = VUtil::GetElementWString(pair.v, 1);
            if (name == L"path")
                medium.path = value;
            else if (name == L"mediaType")
                medium.mediaType = value;
            else if (name == L"title")
                medium.title = value;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        medium.id = std::to_wstring(++m_lastId);
        m_media.push_back(medium);
        VariantClear(out);
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(medium.id.c_str());
        return 0;
    }
    int list(const wchar_t*, const VARIANT&, VARIANT* out)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::vector<std::wstring>> rows;
        for (const Medium& m : m_media)
            rows.push_back({m.path, m.title, m.id});
        VariantClear(out);
        if (!rows.empty())
            StubKivMedia::rows(*out, rows);
        return 0;
    }
    int remove(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        HeldVariant medium, pair;
        VUtil::GetElement_VARIANT(in, 1, medium.v);
        VUtil::GetElement_VARIANT(medium.v, 0, pair.v);
        const std::wstring id = VUtil::GetElementWString(pair.v, 1);
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto it = m_media.begin(); it != m_media.end(); ++it)
            if (it->id == id) {
                m_media.erase(it);
                return 0;
            }
        return 5;
    }
    /// Only the tuner search: [1] is 'mediaType="TYPE"'.
    int search(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        const std::wstring query = VUtil::GetElementWString(in, 1);
        std::vector<std::vector<std::wstring>> items;
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Medium& m : m_media)
            if (query == L"mediaType=\"" + m.mediaType + L"\"")
                items.push_back({m.title, m.path, m.mediaType});
        VariantClear(out);
        StubKivMedia::searchAnswer(*out, static_cast<int>(items.size()), {L"title", L"path", L"mediaType"}, items);
        return 0;
    }

    std::mutex m_lock;
    std::vector<Medium> m_media;
    int m_lastId{0};
};

class TunerStreamer : public VekSatellite {
public:
    ~TunerStreamer() override { Disconnect(); }
    /// Set before connecting.
    Factory factory{nullptr};
    int detections() const { return m_detections; }

protected:
    void DeclareServices() override
    {
        AddService(L"DetectTVTuners", L"",
                   new VekSatelliteDelegateMember<TunerStreamer>(this, &TunerStreamer::detect));
    }

private:
    int detect(const wchar_t*, const VARIANT&, VARIANT*)
    {
        ++m_detections;
        std::unique_ptr<kiv::streamer::InputPluginInterface> plugin(factory("TunerCapture"));
        kiv::streamer::MediumDescriptionInternal medium("TVTunerDetection");
        kiv::streamer::ErrorInternal error;
        return plugin && plugin->open(&medium, &error) ? 0 : 2;
    }

    std::atomic<int> m_detections{0};
};

/// A second listener of the scan's progress: the plug-in sends each
/// "TVScanCallback" to every satellite that offers it, in turn, so holding
/// one of them holds the scan there, midway, for as long as a test needs
/// (at most 20 s).
class ScanGate : public VekSatellite {
public:
    ~ScanGate() override
    {
        open();
        Disconnect();
    }
    /// From now on the callback of channel index or later is held.
    void closeAt(int index)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closedAt = index;
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closedAt = -1;
        m_changed.notify_all();
    }
    bool holding()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_holding;
    }

protected:
    void DeclareServices() override
    {
        AddService(L"TVScanCallback", L"", new VekSatelliteDelegateMember<ScanGate>(this, &ScanGate::progress));
    }

private:
    int progress(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        const int index = VUtil::GetElement_int(in, 0);
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_closedAt < 0 || index < m_closedAt)
            return 0;
        m_holding = true;
        m_changed.wait_for(hold, std::chrono::seconds(20), [this] { return m_closedAt < 0; });
        m_holding = false;
        return 0;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_closedAt{-1};
    bool m_holding{false};
};

class PluginPreview : public ScanPreview {
public:
    explicit PluginPreview(Factory factory) : m_factory(factory) {}
    ~PluginPreview() override { stopPreviewer(); }

    QWidget* widget() override { return nullptr; }
    bool openAndStartPreviewer(const std::wstring& tunerPath) override
    {
        if (beforeOpen)
            beforeOpen();
        stopPreviewer();
        m_plugin.reset(m_factory("TunerCapture"));
        const std::string url(tunerPath.begin(), tunerPath.end());
        kiv::streamer::MediumDescriptionInternal medium(url.c_str());
        kiv::streamer::ErrorInternal error;
        if (!m_plugin || !m_plugin->open(&medium, &error) || !m_plugin->start()) {
            m_plugin.reset();
            return false;
        }
        ++opened;
        m_reading = true;
        m_reader = std::thread([this] {
            while (m_reading) {
                kiv::streamer::PACKETTYPE type;
                unsigned char* data = nullptr;
                unsigned size = 0;
                uint64_t time = 0, duration = 0;
                void* packet = nullptr;
                bool flag = false;
                if (m_plugin->readFrame(type, data, size, time, duration, packet, flag))
                    m_plugin->freeFrame(data, packet);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        return true;
    }
    void stopPreviewer() override
    {
        if (!m_plugin)
            return;
        m_reading = false;
        m_plugin->stop();
        if (m_reader.joinable())
            m_reader.join();
        m_plugin->close();
        m_plugin.reset();
    }
    int opened{0};
    /// Runs on the GUI thread as each opening begins (the screen shows its start).
    std::function<void()> beforeOpen;

private:
    Factory m_factory;
    std::unique_ptr<kiv::streamer::InputPluginInterface> m_plugin;
    std::atomic<bool> m_reading{false};
    std::thread m_reader;
};

} // namespace tunerbench
