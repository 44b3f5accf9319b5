#include "kiv/controlpanel/MediaManager.h"

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivMediaInterface.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/SystemTaskInterface.h"

MediaManager::MediaManager(VekSatellite* satellite) : m_satellite(satellite) {}

std::vector<std::wstring> MediaManager::getDefaultFolders(const std::wstring& mediaType) const
{
    std::vector<std::wstring> folders;
    RegistryInterface().getDefaultFolders(mediaType, folders);
    return folders;
}

bool MediaManager::isAutoIndexingTaskPresent() const
{
    return SystemTaskInterface().isAutoIndexingTaskPresent();
}

void MediaManager::setAutoIndexingTask(bool enable) const
{
    SystemTaskInterface().setAutoIndexingTask(enable);
}

void MediaManager::getIndexingState(int& state, int& processed, int& total, std::wstring& currentPath) const
{
    KivMediaInterface(m_satellite).getIndexingState(state, processed, total, currentPath);
}

void MediaManager::enableITunesIndexing(const std::wstring& login, bool enable) const
{
    KivMediaInterface(m_satellite).enableITunesIndexing(enable, login);
}

bool MediaManager::isITunesIndexingEnabled(const std::wstring& login) const
{
    try {
        return KivMediaInterface(m_satellite).isITunesIndexingEnabled(login);
    } catch (const KivAPINotFoundException&) {
        // The user never chose in the library: the installation's choice holds.
        return RegistryInterface().isITunesEnabled();
    }
}

std::vector<std::wstring> MediaManager::getRootFolders(const std::wstring& login, const std::wstring& mediaType) const
{
    std::vector<std::wstring> folders;
    KivMediaInterface(m_satellite).getRootFolders(login, mediaType, folders);
    return folders;
}

void MediaManager::addRootFolders(const std::wstring& login, const std::vector<std::wstring>& folders,
                                  const std::vector<std::wstring>& mediaTypes) const
{
    KivMediaInterface(m_satellite).addRootFolders(login, folders, mediaTypes);
}

void MediaManager::removeRootFolders(const std::wstring& login, const std::vector<std::wstring>& folders,
                                     const std::vector<std::wstring>& mediaTypes) const
{
    KivMediaInterface(m_satellite).removeRootFolders(login, folders, mediaTypes);
}

void MediaManager::changePassword(const std::wstring& login, const std::wstring& password) const
{
    KivMediaInterface(m_satellite).changePassword(login, password);
}
