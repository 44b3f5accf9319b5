/*
 * Opens the thumbnail store on construction, measures its database file and, when that is too
 * large, removes one batch of old entries. Picture files added later go through getFileTime first,
 * so their entries carry the picture file's own time.
 */
#include "kiv/imagestore/CThumbnailCache.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"

namespace {

constexpr uint64_t kMegabyte = 1048576;

} // namespace

CThumbnailCache::CThumbnailCache() : m_store(std::make_unique<CKivTar>())
{
    m_store->LoadTar();
    if (m_store->getPath().empty())
        return;
    const CFileTools file(m_store->getPath());
    const uint64_t size = file.getFileSize();
    logInfo(L" - DB Size : %I64d Mo", static_cast<long long>(size / kMegabyte));
    // The log shows whole units of 1048576 bytes while the limit is in bytes: a file of 100000001
    // bytes logs 95 and is trimmed. There is one pass only, so the file may still exceed the limit
    // afterwards.
    if (size > kSizeLimit) {
        const int32_t erased = m_store->makeSpace(kTrimCount);
        const uint64_t now = CFileTools(m_store->getPath()).getFileSize();
        logInfo(L" - DB Clean up : erased %d files, size is now %I64d", erased,
                static_cast<long long>(now / kMegabyte));
    }
}

CThumbnailCache::~CThumbnailCache() = default;

int64_t CThumbnailCache::getFileTime(const std::wstring& path)
{
    const CFileTools file(path);
    if (file.exists())
        return file.getLastWriteTime();
    int32_t thumbId = 0;
    int64_t time = 0;
    // This overload ignores cropping; thumbId is only there because the call needs it.
    if (m_store->GetFileLastInfo(path, 0, 0, thumbId, time))
        return time;
    return 0;
}

bool CThumbnailCache::AddFile(const std::wstring& pictureFile, const std::wstring& key, int32_t width,
                              int32_t height, bool cropped, const std::wstring& mediumId)
{
    return m_store->AddFile(pictureFile, key, width, height, getFileTime(pictureFile), cropped, mediumId);
}

void CThumbnailCache::shutdown()
{
    if (m_store)
        logDebug(L" **** CKivTar:: shut down ");
}
