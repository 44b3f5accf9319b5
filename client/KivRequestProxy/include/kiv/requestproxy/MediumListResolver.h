#pragma once
// Turns a client's list of medium identifiers into file paths. Library
// identifiers are looked up in the media library ("KivMediaV2",
// GetMediumListInfoFromId); file identifiers ("F*" and an encoded path, see
// FolderId.h) are decoded here, with a MIME type and a media type from the
// library's extension lists (extensions compared without case). The whole
// list follows the route of its first identifier.

#include "kiv/platform/OleAuto.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class VekSatellite;

/// One decoded file identifier.
struct FileMediumInfo {
    std::wstring mimeType, mediaType, path, name, artist, album;
    uint32_t duration{0};
};

class MediumListResolver {
public:
    /// Resolves through satellite's bus requests (not owned).
    explicit MediumListResolver(VekSatellite& satellite) : m_satellite(satellite) {}
    MediumListResolver(const MediumListResolver&) = delete;
    MediumListResolver& operator=(const MediumListResolver&) = delete;

    /// Appends the paths of list's media: 0; 1 when the first identifier is
    /// empty (or the list is); -1 on a bus or parameter error; the library's
    /// own non-zero code unchanged.
    int GetMediumListPath(const std::wstring& user, const VARIANT& list, std::vector<std::wstring>& paths);
    /// The answer of GetMediumListInfoFromId for file identifiers: one
    /// element per non-empty identifier, empty when it is no file identifier.
    int ResolveFileIds(const VARIANT& request, VARIANT& answer);
    /// The name/value pairs of one file identifier (empty when it is none).
    void GetFileMediumInfo(const std::wstring& id, VARIANT& pairs);
    /// 0 with info filled, or 404 when id is no well-formed file identifier.
    int DecodeFileId(const std::wstring& id, FileMediumInfo& info);
    /// The MIME type and media type of path from its extension.
    void GetFileTypes(const std::wstring& path, std::wstring& mimeType, std::wstring& mediaType);
    /// The library's extensions of type for user: the negative bus result, else 0.
    int GetExtensions(const std::wstring& user, const std::wstring& type, std::vector<std::wstring>& extensions);
    /// Fills the extension map from the library's four lists.
    void LoadExtensionTypes(const std::wstring& user);

private:
    VekSatellite& m_satellite;
    std::mutex m_lock;
    /// Lower-case extension without its dot -> media type.
    std::map<std::wstring, std::wstring> m_extensionTypes;
};
