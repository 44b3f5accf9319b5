#include "kiv/dms/DlnaMediaFormats.h"

const ProtocolInfoTable& dlnaMediaFormats() { return protocolInfoTable(); }

const DlnaMediaFormat& lookupDlnaMediaFormat(UpnpMediaKind kind, const std::wstring& extension)
{
    return getProtocolInfo(kind, extension);
}

namespace webApiMediaFields {
const std::wstring FieldKivMediumId = L"kivMediumId";
const std::wstring FieldMediaType = L"mediaType";
const std::wstring FieldThumbnailId = L"thumbnailId";
const std::wstring FieldTitle = L"title";
const std::wstring FieldArtist = L"artist";
const std::wstring FieldComposer = L"composer";
const std::wstring FieldAlbum = L"album";
const std::wstring FieldTrackNumber = L"trackNumber";
const std::wstring FieldGenre = L"genre";
const std::wstring FieldBitrate = L"bitrate";
const std::wstring FieldDuration = L"duration";
const std::wstring FieldRating = L"rating";
const std::wstring FieldCreationDate = L"creationDate";
const std::wstring FieldThumbnailUrl = L"thumbnailUrl";
} // namespace webApiMediaFields
