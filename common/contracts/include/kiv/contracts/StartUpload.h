#pragma once
// The media library's "StartUpload" (satellite "KivMediaV2"): an upload
// session opened with the file's first bytes; "SendData" and "StopUpload"
// carry on with its id. The request is 8 slots, then the share list and the
// standalone flag when given.

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <stdexcept>
#include <string>

struct StartUploadRequest {
    /// The bytes slot holds no byte array: the service answers E_INVALIDARG
    /// (other slots of the wrong type fail with the bus's invalid parameter).
    struct NotBytes : std::runtime_error {
        explicit NotBytes(VARTYPE found) : std::runtime_error("CheckType failed"), found(found) {}
        VARTYPE found;
    };

    /// The uploading account.
    std::wstring login;
    /// Chosen by the client; no open session may use it.
    int32_t uploadId{0};
    /// What the destination means depends on the kind: a virtual path (1),
    /// a medium id (2 thumbnail, 3 voice tag), a plain file path (4), or a
    /// path that may begin with a folder token (any other).
    std::wstring destination;
    int32_t kind{0};
    /// Name/value pairs of the medium ("source", "mediaType", "virtualPath",
    /// "filename" and any other), or empty.
    HeldVariant properties;
    /// How an existing file is met (1 to 6; see the file manager).
    int32_t disposition{0};
    /// Sent as 0 and never read.
    int32_t unused{0};
    /// The file's first bytes: an array of bytes (may be empty).
    HeldVariant firstBytes;
    /// The share list for the new medium; sent only when not empty.
    HeldVariant shares;
    /// The upload registers its medium and nothing more (no root folder, no
    /// owner's link); sent only when true.
    bool standalone{false};

    /// The slots into in (cleared first).
    void encode(VARIANT& in) const;
    /// Reads in, an array of at least 8 VARIANTs: the texts and numbers must
    /// be of their exact types (VekInvalidParameterException otherwise),
    /// the bytes a byte array (NotBytes), the standalone flag a boolean.
    void decode(const VARIANT& in);
};
