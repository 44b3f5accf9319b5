#pragma once
// The capture devices as media of the media library ("KivMediaV2"), through
// the plug-in's satellite, under the source "TunerCapture".

#include <string>

class VekHelper;

class CVekAtl {
public:
    /// 1 (nothing sent) without a path or a media type; else the request's
    /// result, with the new medium's id in kivMediumId on 0 (1 when the
    /// answer holds no id).
    static int AddMedium(VekHelper* bus, const std::wstring& login, const std::wstring& path,
                         const std::wstring& mediaType, const std::wstring& mimeType, const std::wstring& title,
                         std::wstring& kivMediumId, bool flag);
    static int RemoveImportedMedium(VekHelper* bus, const std::wstring& login, const std::wstring& kivMediumId,
                                    bool flag);
};
