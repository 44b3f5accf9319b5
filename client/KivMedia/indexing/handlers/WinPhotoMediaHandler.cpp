/*
 * Claims records whose mediaType starts with "photo", such as "photo.file".
 */
#include "kiv/indexing/WinPhotoMediaHandler.h"

bool WinPhotoMediaHandler::canHandle(const FileRecord& record)
{
    return record.value(L"mediaType").compare(0, 5, L"photo") == 0;
}
