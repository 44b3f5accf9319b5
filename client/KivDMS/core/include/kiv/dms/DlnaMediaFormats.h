#pragma once
// The names under which the DIDL writers and the search containers read the
// DLNA format table and the media fields of search results.

#include "kiv/dms/ProtocolInfo.h"

#include <string>

using UpnpMediaKind = DlnaMediaType;
using DlnaMediaFormat = ProtocolInfo;

/// Media kind -> extension (with its dot, compared exactly) -> format.
const ProtocolInfoTable& dlnaMediaFormats();

/// The format of the extension within the kind, else the kind's default
/// (extension ""); a kind outside the table gets the default of an unknown
/// format (application/octet-stream, no DLNA parameters).
const DlnaMediaFormat& lookupDlnaMediaFormat(UpnpMediaKind kind, const std::wstring& extension);

/// The media fields of a search result, by name.
namespace webApiMediaFields {
extern const std::wstring FieldKivMediumId;
extern const std::wstring FieldMediaType;
extern const std::wstring FieldThumbnailId;
extern const std::wstring FieldTitle;
extern const std::wstring FieldArtist;
extern const std::wstring FieldComposer;
extern const std::wstring FieldAlbum;
extern const std::wstring FieldTrackNumber;
extern const std::wstring FieldGenre;
extern const std::wstring FieldBitrate;
extern const std::wstring FieldDuration;
extern const std::wstring FieldRating;
extern const std::wstring FieldCreationDate;
extern const std::wstring FieldThumbnailUrl;
} // namespace webApiMediaFields
