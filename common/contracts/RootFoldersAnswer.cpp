#include "kiv/contracts/RootFoldersAnswer.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

bool RootFoldersAnswer::visit(const VARIANT& result, const std::function<void(const std::wstring& path)>& each)
{
    HeldVariant list;
    VUtil::GetElement_VARIANT(result, 0, list.v);
    return visitList(list.v, each);
}

bool RootFoldersAnswer::visitList(const VARIANT& list, const std::function<void(const std::wstring& path)>& each)
{
    if (list.vt == VT_EMPTY)
        return false;
    const LONG count = VUtil::GetArrayLength(list);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant folder;
        VUtil::GetElement_VARIANT(list, i, folder.v);
        each(VUtil::GetElementWString(folder.v, 0));
    }
    return true;
}
