// The disk folder browser service of the library's satellite.

#include "kiv/service/CVekCtl.h"

#include "kiv/service/CKivFileManager.h"
#include "kiv/service/VekRequestChecker.h"

int CVekCtl::GetDiskFolderContent(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    return m_files->GetDiskFolderContent(parameters, result);
}
