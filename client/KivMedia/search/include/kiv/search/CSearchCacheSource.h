#pragma once
// Fills the search result cache ahead of use: after an indexing run it
// replays the searches listed in categories.xml (menus of searches, to any
// depth) for every login through the library's own SearchMedia handler, on
// a thread of its own, and throws the answers away.

#include "kiv/indexing/ScanListener.h"
#include "kiv/store/SearchRequest.h"

#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TiXmlElement;

class CSearchCacheSource : public IndexingStep {
public:
    /// The bus handler of SearchMedia: source satellite, in-parameters, result.
    using SearchHandler = std::function<int(const wchar_t* source, const VARIANT& in, VARIANT* out)>;

    /// categoriesFile empty: "<data folder>/KivMediaV2/categories.xml".
    CSearchCacheSource(SearchHandler handler, std::vector<std::wstring> users, std::wstring categoriesFile = {});
    /// Aborts and joins a run still under way.
    ~CSearchCacheSource() override;
    CSearchCacheSource(const CSearchCacheSource&) = delete;
    CSearchCacheSource& operator=(const CSearchCacheSource&) = delete;

    /// Clears the abort flag and starts a run (a run still under way is joined first).
    void start() override;
    /// Waits for the run's end.
    void join() override;
    /// The run stops before its next search; returns once it has ended.
    void abort() override;

    /// The run: 0 after all searches, -1 when aborted.
    int PerformPrecachedQueries();
    /// The searches of the file, in document order, depth first; empty when it cannot be read.
    static std::vector<std::unique_ptr<SearchRequest>> readCategoriesFile(const std::wstring& path);
    static void parseCategoryElement(const TiXmlElement* element, std::vector<std::unique_ptr<SearchRequest>>& out);

private:
    SearchHandler m_handler;
    std::vector<std::wstring> m_users;
    std::wstring m_path;
    std::mutex m_lock;
    std::atomic<bool> m_abort{false};
    std::mutex m_threadLock;
    std::thread m_thread;
};
