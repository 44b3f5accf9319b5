#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CBBLog.h"

void TVManager::getTuner(const std::wstring& login, const std::wstring& mediaType, std::wstring& name, std::wstring& path) const
{
    name.clear();
    path.clear();
    m_media.getTuner(login, mediaType, name, path);
    logDebug(L"[TVManager::getTuner] ===== TUNER RECEIVED ===== ");
    logDebug(L"[TVManager::getTuner] = mediaType = %ls = ", mediaType.c_str());
    logDebug(L"[TVManager::getTuner] = name = %ls = ", name.c_str());
    logDebug(L"[TVManager::getTuner] = path = %ls = ", path.c_str());
    logDebug(L"[TVManager::getTuner] ========================== ");
}

std::unique_ptr<TunerInfo> TVManager::getDigitalTuner(const std::wstring& login) const
{
    std::wstring name, path;
    getTuner(login, L"device.tv.atsc", name, path);
    if (path.empty())
        getTuner(login, L"device.tv.dvbt", name, path);
    if (path.empty()) {
        logDebug(L"[TVManager::getDigitalTuner] No digital tuner Detected");
        return nullptr;
    }
    return std::make_unique<TunerInfo>(name, path, L"digital");
}

std::unique_ptr<TunerInfo> TVManager::getAnalogTuner(const std::wstring& login) const
{
    std::wstring name, path;
    getTuner(login, L"device.tv.analog", name, path);
    if (path.empty()) {
        logDebug(L"[TVManager::getAnalogTuner] No Analog tuner Detected");
        return nullptr;
    }
    return std::make_unique<TunerInfo>(name, path, L"analog");
}
