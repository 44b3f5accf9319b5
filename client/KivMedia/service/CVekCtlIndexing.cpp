// The readiness, status and indexing-control services of the library's
// satellite. The indexing controller comes and goes with start-up, vacuums
// and shutdown, so every service takes its own holder of it and copes
// without one.

#include "kiv/service/CVekCtl.h"

#include "kiv/service/VekRequestChecker.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/store/CKivMediaApp.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ResultCodes.h"

#include <memory>
#include <string>

namespace {

/// The controller's indexing state as the four answer elements.
void putIndexingState(VARIANT* result, const std::wstring& state, int64_t done, int64_t total,
                      const std::wstring& item)
{
    if (!result) return;
    VariantClear(result);
    VUtil::CreateArray(*result, VT_VARIANT, 4);
    VUtil::PutElement_wstring(*result, 0, state);
    VUtil::PutElement_long(*result, 1, static_cast<LONG>(done));
    VUtil::PutElement_long(*result, 2, static_cast<LONG>(total));
    VUtil::PutElement_wstring(*result, 3, item);
}

} // namespace

int CVekCtl::IsReady(const wchar_t*, const VARIANT&, VARIANT*)
{
    return m_app ? m_app->IsReady() : E_PENDING;
}

int CVekCtl::IsFirstPassPerformed(const wchar_t*, const VARIANT&, VARIANT*)
{
    // The admission itself waits for readiness and refuses when it does not come.
    VekRequestChecker checker(m_app, true, false);
    return 0;
}

int CVekCtl::GetPCStatus(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, false, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    return m_app->GetPCStatus(login, result);
}

int CVekCtl::StartIndexing(const wchar_t*, const VARIANT&, VARIANT* result)
{
    VekRequestChecker checker(m_app, false, false);
    const std::shared_ptr<ScanListener> listener = m_app->getScanListener();
    // Without a controller nothing starts: saying "PREINDEXING" would be a lie.
    if (!listener) return -1;
    listener->StartIndexing();
    putIndexingState(result, L"PREINDEXING", 0, 0, L"");
    return 0;
}

int CVekCtl::StopIndexing(const wchar_t*, const VARIANT&, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    if (const std::shared_ptr<ScanListener> listener = m_app->getScanListener()) listener->StopIndexing();
    return 0;
}

int CVekCtl::GetIndexingState(const wchar_t*, const VARIANT&, VARIANT* result)
{
    std::wstring state, item;
    int64_t done = 0, total = 0;
    // Without a controller nothing is indexing: that is a finished state
    // with nothing counted, never counts the operation left unset.
    if (!m_app || m_app->getIndexingState(state, done, total, item) != 0) {
        state = L"DONE";
        done = total = 0;
        item.clear();
    }
    putIndexingState(result, state, done, total, item);
    return 0;
}

int CVekCtl::IsIndexingNeeded(const wchar_t*, const VARIANT&, VARIANT* result)
{
    bool needed = false;
    if (!IndexingProgress::isRunning(IndexingProgress::snapshot().status)) {
        // A true answer stays until a run has finished; only a clear flag is recomputed.
        if (!ScanListener::getIndexingNeededFlag() && m_app) {
            if (const std::shared_ptr<ScanListener> listener = m_app->getScanListener())
                ScanListener::setIndexingNeededFlag(listener->isIndexingNeeded());
        }
        needed = ScanListener::getIndexingNeededFlag();
    }
    if (result) {
        VariantClear(result);
        VUtil::CreateArray(*result, VT_VARIANT, 1);
        VUtil::PutElement_bool(*result, 0, needed);
    }
    logDebug(needed ? L"[CVekCtl::IsIndexingNeeded] returning true" : L"[CVekCtl::IsIndexingNeeded] returning false");
    return 0;
}
