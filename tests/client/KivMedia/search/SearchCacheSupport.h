#pragma once
// Helpers of the result-cache tests: a fake idle source, a tree from a query
// text, a captured log, and a cache on a file of the temporary root.

#include "TempRoot.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"
#include "kiv/search/CSearchCache.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/IdleSource.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

/// An idle time the test sets.
class FakeIdleSource : public kiv::platform::IdleSource {
public:
    std::optional<uint64_t> idleMilliseconds() override
    {
        const int64_t v = idleMs.load();
        if (v < 0) return std::nullopt;
        return static_cast<uint64_t>(v);
    }
    std::atomic<int64_t> idleMs{-1};
};

/// The tree of a query of the search language (null for an empty one).
inline std::unique_ptr<CBinaryTree> treeOf(const std::wstring& q)
{
    std::unique_ptr<CBinaryTree> tree;
    CKivSearchAPI parser;
    EXPECT_EQ(parser.parse(tree, q), 0) << kiv::platform::wideToUtf8(q);
    return tree;
}

/// The module's log into a file of its own while it lives; text() reads it after stop().
class CapturedLog {
public:
    /// name gets a number of its own, as the logger appends to an existing file.
    explicit CapturedLog(const std::wstring& name) : m_name(numbered(name))
    {
        m_logger = std::make_shared<CBBLog>(m_name, false, 0x80000);
        m_logger->setLogLevel(LOG_DEBUG);
        setModuleLogger(m_logger);
    }
    ~CapturedLog() { stop(); }
    std::string text()
    {
        stop();
        return readFileBytes(kiv::platform::logFolder() + "/" + kiv::platform::wideToUtf8(m_name));
    }

private:
    static std::wstring numbered(const std::wstring& name)
    {
        static std::atomic<int> next{0};
        return std::to_wstring(next++) + L"-" + name;
    }
    void stop()
    {
        if (!m_logger) return;
        setModuleLogger(nullptr);
        m_logger.reset();
    }
    std::wstring m_name;
    std::shared_ptr<CBBLog> m_logger;
};

inline bool fileExists(const std::wstring& path)
{
    struct stat info {};
    return ::stat(kiv::platform::wideToFileName(path).c_str(), &info) == 0;
}

inline std::string fileBytes(const std::wstring& path) { return readFileBytes(kiv::platform::wideToFileName(path)); }

/// The library's data folder with KivMediaV2 in it, on the test's root.
inline std::wstring libraryFolder()
{
    const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
    ::mkdir(kiv::platform::wideToFileName(std::wstring(CFileTools::getDataFolder())).c_str(), 0700);
    ::mkdir(kiv::platform::wideToFileName(folder).c_str(), 0700);
    return folder;
}
