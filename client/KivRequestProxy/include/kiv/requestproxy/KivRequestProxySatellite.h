#pragma once
// The request proxy's satellite "AllTzMediaProxy": remote clients download
// files in chunks, ask for the size of media, have zips built, run grouped
// requests, and read the configuration, the data folder, the version and
// the tail of a log. Handlers run on the bus's connection threads.
//
// Only files below the library's root folders, the zips this satellite made
// and the log folder are served (403 otherwise); grouped requests pass the
// relay allow-list one by one; GenerateCrash answers 403 unless the DWORD
// "kiv.debug.generateCrash" under Software\Dorvane\Kiv\Config is 1.

#include "kiv/requestproxy/MediumListResolver.h"

#include "kiv/vek/VekSatellite.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZipJob;

class KivRequestProxySatellite : public VekSatellite {
public:
    KivRequestProxySatellite();
    /// Disconnects, then stops and joins every zip build.
    ~KivRequestProxySatellite() override;

    static constexpr const wchar_t* kName = L"AllTzMediaProxy";
    /// The most bytes one GetFile answer carries; callers page by offset.
    static constexpr uint64_t kMaxChunk = 16ull << 20;
    /// The most bytes my-KIV_TailLog reads.
    static constexpr int32_t kMaxTail = 5000000;
    /// The most requests one MultiRequest may group, and run at once.
    static constexpr LONG kMaxGroup = 256;
    static constexpr int kMaxParallel = 16;
    /// How long CreateZip waits for its zip before answering the estimate.
    static constexpr int kZipWaitMs = 5000;

    int QueryFileSize(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetFile(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetVersion(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int TailLog(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int MultiRequest(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int CreateZip(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int DeleteTempFile(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetKivDataFolder(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetKivConfig(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GenerateCrash(const wchar_t* source, const VARIANT& in, VARIANT* out);

    /// Stops every zip build that still runs (its zip is removed) and joins it.
    void stopZips();
    /// The folder (no trailing '/') that receives the zips; empty when it
    /// cannot be made.
    static std::string zipFolder();

protected:
    void DeclareServices() override;

private:
    /// The real paths of list's media for user: 0, the resolution's code, or
    /// 403 when one lies outside user's root folders.
    int resolveServed(const std::wstring& user, const VARIANT& list, std::vector<std::string>& paths);
    /// The root folders of user, or of every account when user is null.
    std::vector<std::string> libraryRoots(const std::wstring* user);
    /// Whether realFile may be served to any client.
    bool mayServe(const std::string& realFile);
    /// Whether realFile lies in a system folder or the private state, which
    /// no root folder opens (said at WARN).
    static bool refusedWhateverTheRoots(const std::string& realFile);
    /// The zip at path when this satellite made or is making it.
    std::shared_ptr<ZipJob> findZip(const std::string& path);
    /// Joins the threads of finished builds; forgets the failed ones.
    void reapZips();
    /// One grouped request: element -> [return codes, result].
    void runGrouped(const VARIANT& element, VARIANT& answer);

    MediumListResolver m_mediaLists{*this};
    std::mutex m_zipLock;
    /// Every zip made or being made, by its path.
    std::map<std::string, std::shared_ptr<ZipJob>> m_zips;
};
