// The PC status report: processor, memory, volumes, indexing progress,
// media counts and the machine's figures, for the status service.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/system/CCPUManagement.h"
#include "kiv/system/CMemoryManagement.h"
#include "kiv/system/CPerformancesImpl.h"
#include "kiv/system/SystemInfo.h"

#include "kiv/service/Volumes.h"
#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/UserFolders.h"
#include "kiv/foundation/ResultCodes.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace {

/// The processor figure is the load over this window, read at the request.
constexpr int kCpuWindowMs = 250;

/// The processor load now: two readings a short window apart, so that the
/// figure neither starts at 0 nor averages since an old request.
int32_t cpuUsage()
{
    // Without a processor object the answer is 0 at once, with no wait.
    auto cpu = kiv::system::CPerformances::getInstance()->getCPUManagement();
    if (!cpu) return 0;
    // This first reading only opens the window and its value is dropped; without it the second
    // call would measure from whatever request came before. The sleep blocks the calling thread,
    // so a report takes at least 250 ms.
    cpu->getCpuUsage();
    std::this_thread::sleep_for(std::chrono::milliseconds(kCpuWindowMs));
    return cpu->getCpuUsage();
}

} // namespace

// Runs one prepared statement once per media type. Each figure is written as soon as it is read,
// so after an SQL failure the earlier counts stand, the others keep the caller's values, and
// E_FAIL comes back.
int32_t CKivMediaApp::getMediaCounts(MediaAutoReleaseConnection& holder, int32_t& audio, int32_t& photo,
                                     int32_t& video, int32_t& document)
{
    try {
        DBStatement statement = holder.connection->GetStatement(
            L"SELECT COUNT(DISTINCT m.MediumId) FROM Medium_mediaType AS m, PropValue AS pv \n WHERE pv.Text LIKE ? AND "
            L"pv.PropValueID=m.PropValueID");
        const std::pair<const wchar_t*, int32_t*> kinds[] = {
            {L"audio.file%", &audio}, {L"photo.file%", &photo}, {L"video.file%", &video}, {L"document.file%", &document}};
        for (const auto& [pattern, count] : kinds) {
            // The trailing % makes this a prefix match: "audio.file%" counts "audio.file" and any
            // longer type beginning with it. The reset at the end of the round readies the
            // statement for the next pattern.
            statement.BindText(1, pattern);
            if (statement.Step()) *count = static_cast<int32_t>(statement.ColumnInt64(0));
            statement.Reset();
        }
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::getMediaCounts : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

// Answers an array of seven elements by position: 0 processor load, 1 memory (total, used), 2
// volumes, 3 indexing, 4 media counts, 5 titles being recorded, 6 machine figures. Readers depend
// on these positions, so a new figure belongs at the end. The database and progress are read
// first, then the array is filled in order.
int32_t CKivMediaApp::GetPCStatus(const std::wstring& login, VARIANT* out)
{
    // This one reading steers the recordings search, the media counts and the progress figures, so
    // these agree with each other even if the flag changes midway.
    const bool busy = m_busy.load();
    const std::map<std::wstring, kiv::service::VolumeSize> disks = kiv::service::readVolumes();

    int32_t audio = 0, photo = 0, video = 0, document = 0;
    HeldVariant recordings;
    // When the library is not ready or is busy, the login is not looked up at all: the recordings
    // stay empty, the counts stay 0, and the rest of the report is still built.
    if (IsReady() == 0 && !busy) {
        // The login's database first: an unknown login throws the not-found
        // code (404) that the bus answers.
        const std::unique_ptr<MediaAutoReleaseConnection> holder = MediaAutoReleaseConnection::forLogin(login);
        // The titles of at most five media being recorded, by title.
        try {
            HeldVariant groups, fieldNames;
            int itemTotal = 0, groupTotal = 0;
            SearchMedia(login, L"", L"pvrState=\"recording\"", L"title", L"", L"title", 0, 5, &groups.v,
                        &fieldNames.v, &recordings.v, &itemTotal, &groupTotal, {});
        } catch (const VekException& e) {
            logDebug(L"[ CKivMediaApp::GetPCStatus] recordings search failed %d", e.getCode());
            // Clearing sets the variant back to VT_EMPTY, so a partly filled result cannot pass
            // the array test for element 5. The report goes on without titles.
            VariantClear(&recordings.v);
        } catch (const SQLException& e) {
            logDebug(L"[ CKivMediaApp::GetPCStatus] recordings search failed %ls", e.getMessage().c_str());
            VariantClear(&recordings.v);
        }
        if (holder && holder->connection) getMediaCounts(*holder, audio, photo, video, document);
    }

    // 100 with an empty item means there is no progress to show: it lies outside the range 1 to 99
    // tested further down.
    uint32_t progress = 100;
    std::wstring item;
    if (!busy && getScanListener()) {
        const IndexingProgress::Record record = IndexingProgress::snapshot();
        uint64_t found = 0, processed = 0;
        for (int kind = 0; kind < IndexingProgress::KIND_COUNT; ++kind) {
            found += record.found[kind];
            processed += record.processed[kind];
        }
        // Testing found first also keeps the division from a zero divisor. With 400 found and 100
        // processed the figure is 10000 / 400 = 25.
        if (found > 0 && IndexingProgress::isRunning(record.status)) {
            // More can be processed than was found: the figure stops at 100.
            progress = static_cast<uint32_t>(std::min<uint64_t>(processed * 100 / found, 100));
            item = record.status == IndexingProgress::PRESCANNING ? record.currentFolder : record.currentItem;
        }
    }
    logDebug(L"[ CKivMediaApp::GetPCStatus] Before extracting everything");

    // The database part has already run here, so an unknown login can throw even for a caller that
    // passes no output.
    if (!out) return 0;
    VariantClear(out);
    VUtil::CreateArray(*out, VT_VARIANT, 7);

    const int32_t cpu = cpuUsage();
    VUtil::PutElement_long(*out, 0, cpu);
    logDebug(L" - cpu usage  %d", cpu);

    auto memory = kiv::system::CPerformances::getInstance()->getMemoryManagement();
    const uint64_t totalKB = memory ? memory->getTotalPhysicalMemoryKB() : 0;
    const uint64_t availableKB = memory ? memory->getAvailablePhysicalMemoryKB() : 0;
    const auto totalMB = static_cast<int32_t>(totalKB / 1024);
    // The two readings are taken one after the other, so the subtraction is guarded: unsigned
    // values would wrap if available exceeded total. With 16777216 KB in all and 4194304 KB
    // available, the total is 16384 and the used figure 12288.
    const auto usedMB = static_cast<int32_t>((totalKB > availableKB ? totalKB - availableKB : 0) / 1024);
    HeldVariant mem;
    VUtil::CreateArray(mem.v, VT_VARIANT, 2);
    VUtil::PutElement_long(mem.v, 0, totalMB);
    VUtil::PutElement_long(mem.v, 1, usedMB);
    VUtil::PutElement_VARIANT(*out, 1, mem.v);
    logDebug(L" - memtotal  %d                  used %d", totalMB, usedMB);

    HeldVariant volumeList;
    VUtil::CreateArray(volumeList.v, VT_VARIANT, static_cast<LONG>(disks.size()));
    LONG index = 0;
    for (const auto& [root, sizes] : disks) {
        HeldVariant one;
        VUtil::CreateArray(one.v, VT_VARIANT, 3);
        // A shift by 20 turns bytes into units of 1048576: 5368709120 bytes free are reported as
        // 5120.
        VUtil::PutElement_long(one.v, 0, static_cast<LONG>(sizes.freeBytes >> 20));
        VUtil::PutElement_long(one.v, 1, static_cast<LONG>(sizes.totalBytes >> 20));
        VUtil::PutElement_wstring(one.v, 2, root);
        VUtil::PutElement_VARIANT(volumeList.v, index++, one.v);
    }
    if (disks.empty()) logDebug(L"[ CKivMediaApp::GetPCStatus] volumeMap is empty");
    VUtil::PutElement_VARIANT(*out, 2, volumeList.v);

    HeldVariant indexing;
    VUtil::CreateArray(indexing.v, VT_VARIANT, 3);
    VUtil::PutElement_long(indexing.v, 0, m_busy.load() ? 1 : 0);
    // Item and figure are set together or both left empty. Right after a start, 1 of 400 processed
    // gives 0, which is reported only when an item is named.
    if (!busy && (!item.empty() || (progress >= 1 && progress <= 99))) {
        VUtil::PutElement_wstring(indexing.v, 1, item);
        VUtil::PutElement_long(indexing.v, 2, static_cast<LONG>(progress));
    }
    VUtil::PutElement_VARIANT(*out, 3, indexing.v);

    HeldVariant counts;
    VUtil::CreateArray(counts.v, VT_VARIANT, 4);
    VUtil::PutElement_long(counts.v, 0, audio);
    VUtil::PutElement_long(counts.v, 1, photo);
    VUtil::PutElement_long(counts.v, 2, video);
    VUtil::PutElement_long(counts.v, 3, document);
    VUtil::PutElement_VARIANT(*out, 4, counts.v);

    // Element 5 stays empty unless the search listed recordings.
    if (recordings.v.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(recordings.v) > 0) {
        // There is one slot per row of the search result. A row with fewer than two elements
        // leaves its slot empty, so the positions of the others do not shift.
        const LONG n = VUtil::GetArrayLength(recordings.v);
        HeldVariant titles;
        VUtil::CreateArray(titles.v, VT_VARIANT, n);
        for (LONG i = 0; i < n; ++i) {
            HeldVariant one;
            VUtil::GetElement_VARIANT(recordings.v, i, one.v);
            if (one.v.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(one.v) > 1)
                VUtil::PutElement_wstring(titles.v, i, VUtil::GetElementWString(one.v, 1));
        }
        VUtil::PutElement_VARIANT(*out, 5, titles.v);
    }

    HeldVariant machine;
    VUtil::CreateArray(machine.v, VT_VARIANT, 2);
    // The estimate from speed and cores (10.0 when it gives none): this
    // system keeps no measured score.
    const auto index10 = static_cast<float>(kiv::system::getSystemPerformanceIndex());
    uint32_t logical = 0, cores = 0, packages = 0;
    kiv::system::getSystemCpuTopology(logical, cores, packages);
    VUtil::PutElement_float(machine.v, 0, index10);
    VUtil::PutElement_long(machine.v, 1, static_cast<LONG>(cores));
    VUtil::PutElement_VARIANT(*out, 6, machine.v);
    return 0;
}
