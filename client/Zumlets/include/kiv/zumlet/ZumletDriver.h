#pragma once
// One widget: its descriptor, content factory, settings and code. Every call
// into the widget and its settings runs under the driver's own lock, so one
// widget serves one request at a time.

#include "kiv/zumlet/SettingsManager.h"
#include "kiv/zumlet/ZumletContentFactoryImpl.h"
#include "kiv/zumlet/ZumletInterface.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kiv::zumlet {

class ZumletDriver {
public:
    /// Makes the interface of a script widget from its file (UTF-8).
    using ScriptFactory = std::function<ZumletInterface*(const std::string& file)>;

    /// Reads the widget's settings (before its code is loaded).
    ZumletDriver(std::wstring id, std::wstring name, std::wstring filePath, std::wstring settingsUrl,
                 std::wstring apiVersion, std::wstring descriptor);
    /// Deletes the interface, then releases the plug-in's module.
    virtual ~ZumletDriver();
    ZumletDriver(const ZumletDriver&) = delete;
    ZumletDriver& operator=(const ZumletDriver&) = delete;

    /// A ".lua" file through the script factory; any other as the plug-in
    /// file path + ".so" exporting ZumletPluginFactory. True on success.
    bool load();
    /// The interface's open with the settings; false when nothing is loaded.
    bool open();
    /// New content from the widget; null when nothing is loaded.
    ZumletContent* getContent(ZumletUrl* url);
    ZumletBinary* getBinary(ZumletUrl* url);

    /// Where script widgets come from; none set, they do not load.
    static void setScriptFactory(ScriptFactory factory);

    const std::wstring& id() const { return m_id; }
    std::string idUtf8() const;
    const std::wstring& name() const { return m_name; }
    const std::wstring& filePath() const { return m_filePath; }
    const std::wstring& settingsUrl() const { return m_settingsUrl; }
    const std::wstring& apiVersion() const { return m_apiVersion; }
    const std::wstring& descriptor() const { return m_descriptor; }
    ZumletContentFactoryImpl& factory() { return m_factory; }
    SettingsManager& settings() { return m_settings; }
    void* module() const { return m_module; }

private:
    std::wstring m_id, m_name, m_filePath, m_settingsUrl, m_apiVersion, m_descriptor;
    ZumletContentFactoryImpl m_factory;
    SettingsManager m_settings;
    std::unique_ptr<ZumletInterface> m_interface;
    void* m_module{nullptr};
    std::mutex m_lock;
};

} // namespace kiv::zumlet
