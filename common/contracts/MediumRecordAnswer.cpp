#include "kiv/contracts/MediumRecordAnswer.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/platform/HeldVariant.h"

#include <algorithm>

MediumRecordAnswer::Record MediumRecordAnswer::read(const VARIANT& result, LONG needed)
{
    HeldVariant record;
    VUtil::GetElement_VARIANT(result, 0, record.v);
    const LONG count = VUtil::GetArrayLength(record.v);
    if (count < std::max<LONG>(needed, 2))
        throw VekInvalidParameterException(L"GetMediumFromId: the record has too few elements");
    Record texts;
    texts.elements = count;
    texts.mimeType = VUtil::GetElementWString(record.v, 0);
    texts.path = VUtil::GetElementWString(record.v, 1);
    if (count > 3)
        texts.mediaType = VUtil::GetElementWString(record.v, 3);
    if (count > 4)
        texts.thumbnailId = VUtil::GetElementWString(record.v, 4);
    return texts;
}
