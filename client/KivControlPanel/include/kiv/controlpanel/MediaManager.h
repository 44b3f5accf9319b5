#pragma once
// The media library facade of the GUIs: forwards to the client API's media
// library requests, registry settings and scheduled tasks, and passes their
// KivAPIException family on.

#include <string>
#include <vector>

class VekSatellite;

class MediaManager {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit MediaManager(VekSatellite* satellite);

    std::vector<std::wstring> getDefaultFolders(const std::wstring& mediaType) const;
    bool isAutoIndexingTaskPresent() const;
    void setAutoIndexingTask(bool enable) const;
    /// The library's indexing state (KivMediaInterface's state numbers).
    void getIndexingState(int& state, int& processed, int& total, std::wstring& currentPath) const;
    void enableITunesIndexing(const std::wstring& login, bool enable) const;
    /// The library's setting of login; the registry's when the library has none.
    bool isITunesIndexingEnabled(const std::wstring& login) const;
    /// The root folders of login for one media type.
    std::vector<std::wstring> getRootFolders(const std::wstring& login, const std::wstring& mediaType) const;
    void addRootFolders(const std::wstring& login, const std::vector<std::wstring>& folders,
                        const std::vector<std::wstring>& mediaTypes) const;
    void removeRootFolders(const std::wstring& login, const std::vector<std::wstring>& folders,
                           const std::vector<std::wstring>& mediaTypes) const;
    /// The library's password of login, alone (no web service to change first).
    void changePassword(const std::wstring& login, const std::wstring& password) const;

private:
    VekSatellite* m_satellite;
};
