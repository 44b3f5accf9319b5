#include "kiv/tunercapture/CDevicesHandler.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/HttpDownloads.h"
#include "kiv/platform/Text.h"

#include <tinyxml.h>

#include <ctime>
#include <stdexcept>

namespace {

constexpr const wchar_t* kDevicesKey = L"Software\\Dorvane\\Kiv\\Devices";

std::string fileName(const std::wstring& path) { return kiv::platform::wideToFileName(path); }

bool exists(const std::wstring& path) { return !path.empty() && CFileTools(path).exists(); }

/// The copy that is read: the data folder's, else the installed one.
std::wstring currentPath(const std::wstring& name)
{
    const std::wstring downloaded = CDevicesHandler::downloadedPath(name);
    if (exists(downloaded))
        return downloaded;
    const std::wstring installed = CDevicesHandler::installedPath(name);
    return exists(installed) ? installed : std::wstring();
}

bool hasRoot(const std::string& path)
{
    TiXmlDocument document;
    return document.LoadFile(path.c_str()) && document.RootElement() != nullptr;
}

} // namespace

std::wstring CDevicesHandler::installedPath(const std::wstring& name)
{
    std::wstring folder;
    if (!registryGetString(L"Software\\Dorvane\\Kiv", L"InstallDir", folder) || folder.empty())
        return std::wstring();
    while (folder.size() > 1 && (folder.back() == L'/' || folder.back() == L'\\'))
        folder.pop_back();
    // The build and the installation ship their data files in bin/; a folder
    // laid out without it holds them at its top.
    const std::wstring shipped = folder + L"/bin/" + name;
    return exists(shipped) ? shipped : folder + L"/" + name;
}

std::wstring CDevicesHandler::downloadedPath(const std::wstring& name)
{
    try {
        return CFileTools::getDataSubFolder(L"DeviceDefinitions") + L"/" + name;
    } catch (const std::exception&) {
        return std::wstring();
    }
}

std::wstring CDevicesHandler::downloadUrl(const std::wstring& name)
{
    std::wstring server;
    if (!registryGetString(L"Software\\Dorvane\\Kiv\\Config", L"deviceDefinitions.server", server) || server.empty())
        return std::wstring();
    while (!server.empty() && server.back() == L'/')
        server.pop_back();
    if (server.find(L"://") == std::wstring::npos)
        server = L"https://" + server;
    return server + L"/download/" + name;
}

bool CDevicesHandler::download(const std::wstring& name)
{
    const std::wstring url = downloadUrl(name);
    const std::wstring target = downloadedPath(name);
    if (url.empty() || target.empty())
        return false;
    std::wstring contentType;
    // The temporary file replaces the copy only when it is a document.
    return downloadToFile(url, target, contentType, kMaxFileBytes, hasRoot);
}

bool CDevicesHandler::loadXmlDeviceDB(const std::wstring& name, TiXmlDocument& document)
{
    std::wstring path = currentPath(name);
    if (path.empty()) {
        logInfo(L"CDevicesHandler::loadXmlDeviceDB : downloading tuner db file");
        if (download(name))
            path = downloadedPath(name);
    }
    if (path.empty())
        return false;
    if (document.LoadFile(fileName(path).c_str()))
        return true;
    // A data folder copy that does not load leaves the installed one.
    const std::wstring installed = installedPath(name);
    if (path != installed && exists(installed)) {
        document = TiXmlDocument();
        return document.LoadFile(fileName(installed).c_str());
    }
    return false;
}

void CDevicesHandler::refreshXmlDeviceDB(const std::wstring& name)
{
    const std::wstring path = currentPath(name);
    if (!path.empty()) {
        const long long age = static_cast<long long>(std::time(nullptr)) - CFileTools(path).getLastWriteTime();
        if (age < kRefreshSeconds)
            return;
    }
    if (download(name))
        logInfo(L"CDevicesHandler::loadXmlDeviceDB : downloading tuner db file");
}

void CDevicesHandler::refreshDeviceDefinitions()
{
    refreshXmlDeviceDB(L"DeviceDefinitions.xml");
    refreshXmlDeviceDB(L"KivDeviceDefinitions.xml");
}

void CDevicesHandler::getSelectedDevice(int kind, std::wstring& name, std::wstring& path)
{
    const bool analog = kind == 1;
    registryGetString(kDevicesKey, analog ? L"AnalogDeviceName" : L"DigitalDeviceName", name);
    registryGetString(kDevicesKey, analog ? L"AnalogDevicePath" : L"DigitalDevicePath", path);
}

void CDevicesHandler::setSelectedDevice(int kind, const std::wstring& name, const std::wstring& path)
{
    const bool analog = kind == 1;
    writeRegistryString(kDevicesKey, analog ? L"AnalogDeviceName" : L"DigitalDeviceName", name);
    writeRegistryString(kDevicesKey, analog ? L"AnalogDevicePath" : L"DigitalDevicePath", path);
}
