/*
 * Holds one widget: its descriptor data, its settings, its content factory and the object that its
 * code supplies. load() gets that object from the script factory or from a plug-in module and must
 * succeed before open(), which hands the settings to the widget. One lock is held through load(),
 * open() and both content calls, so the widget is entered by one thread at a time through this
 * driver.
 */
#include "kiv/zumlet/ZumletDriver.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/streamer/PluginLibrary.h"

#include <dlfcn.h>

namespace kiv::zumlet {

namespace {

// Being local statics, the lock and the factory are set up on first use, so setScriptFactory()
// works even during static initialisation.
std::mutex& scriptFactoryLock()
{
    static std::mutex lock;
    return lock;
}

ZumletDriver::ScriptFactory& scriptFactory()
{
    static ZumletDriver::ScriptFactory factory;
    return factory;
}

} // namespace

// The last two members read m_id, as id has been moved from by then. m_id must therefore be
// declared ahead of them.
ZumletDriver::ZumletDriver(std::wstring id, std::wstring name, std::wstring filePath, std::wstring settingsUrl,
                           std::wstring apiVersion, std::wstring descriptor)
    : m_id(std::move(id)), m_name(std::move(name)), m_filePath(std::move(filePath)),
      m_settingsUrl(std::move(settingsUrl)), m_apiVersion(std::move(apiVersion)), m_descriptor(std::move(descriptor)),
      m_factory(platform::wideToUtf8(m_id)), m_settings(platform::wideToUtf8(m_id))
{
}

ZumletDriver::~ZumletDriver()
{
    // The widget's own code frees its object before its module goes.
    m_interface.reset();
    if (m_module)
        streamer::releasePluginModule(m_module, true);
}

std::string ZumletDriver::idUtf8() const { return platform::wideToUtf8(m_id); }

void ZumletDriver::setScriptFactory(ScriptFactory factory)
{
    std::lock_guard<std::mutex> guard(scriptFactoryLock());
    scriptFactory() = std::move(factory);
}

bool ZumletDriver::load()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const std::wstring script = L".lua";
    // The ending decides the way and its case counts: "clock.lua" goes to the script factory,
    // "clock" to the plug-in loader.
    if (m_filePath.size() >= script.size() &&
        m_filePath.compare(m_filePath.size() - script.size(), script.size(), script) == 0) {
        ScriptFactory factory;
        {
            std::lock_guard<std::mutex> factoryGuard(scriptFactoryLock());
            // The factory is copied under its lock and called after the lock is released, so a
            // slow script does not block setScriptFactory().
            factory = scriptFactory();
        }
        if (!factory) {
            logWarn(L"Zumlet %ls: script widgets are not available", m_id.c_str());
            return false;
        }
        m_interface.reset(factory(platform::wideToFileName(m_filePath)));
        return m_interface != nullptr;
    }
    m_module = streamer::PluginLibrary::loadLibrary(m_filePath);
    if (!m_module)
        return false;
    // If the symbol is missing, m_module stays set and the destructor releases it.
    auto create = reinterpret_cast<ZumletPluginFactoryFunction>(dlsym(m_module, kZumletPluginFactoryName));
    if (!create) {
        logWarn(L"Zumlet %ls: %ls.so exports no ZumletPluginFactory", m_id.c_str(), m_filePath.c_str());
        return false;
    }
    m_interface.reset(create(idUtf8().c_str()));
    return m_interface != nullptr;
}

bool ZumletDriver::open()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_interface && m_interface->open(&m_settings);
}

ZumletContent* ZumletDriver::getContent(ZumletUrl* url)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Null is returned when load() has not supplied an object.
    return m_interface ? m_interface->getContent(url, &m_factory) : nullptr;
}

ZumletBinary* ZumletDriver::getBinary(ZumletUrl* url)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_interface ? m_interface->getBinary(url, &m_factory) : nullptr;
}

} // namespace kiv::zumlet
