#pragma once
// The media library's "StartUpload" service (satellite KivMediaV2), one shape
// for its callers and its handler: an upload session opened with the file's
// first bytes; "SendData" and "StopUpload" carry on with its id.
//
// Request, slot by slot: [login, uploadId, destination, kind, properties,
// disposition, unused, firstBytes] and, only when given, [shares,
// standalone].

#include "kiv/contracts/WireValue.h"

#include "kiv/platform/OleAuto.h"

#include <stdexcept>
#include <string>

namespace kiv::contracts {

struct StartUploadRequest {
    /// The bytes slot holds no byte array: the service answers E_INVALIDARG
    /// for it (other slots of another type fail as invalid parameters).
    struct NotBytes : std::runtime_error {
        explicit NotBytes(VARTYPE found) : std::runtime_error("CheckType failed"), found(found) {}
        VARTYPE found;
    };

    /// The uploading account.
    std::wstring login;
    /// Chosen by the client; no open session may use it.
    LONG uploadId{0};
    /// By kind: a virtual path (1), the id of the medium a thumbnail (2) or
    /// a voice tag (3) is for, a plain file path (4), or a path that may
    /// begin with a folder token (any other kind).
    std::wstring destination;
    LONG kind{0};
    /// Name/value pairs of the medium ("source", "mediaType", "virtualPath",
    /// "filename" and any other), or empty.
    WireValue properties;
    /// How an existing file is met (1 to 6, as the file manager says).
    LONG disposition{0};
    /// Sent as 0 and never read.
    LONG unused{0};
    /// The file's first bytes: an array of bytes (may have none).
    WireValue firstBytes;
    /// The share list for the new medium; sent when not empty.
    WireValue shares;
    /// The upload registers its medium and nothing more (no root folder, no
    /// link to its medium); sent when true.
    bool standalone{false};
};

/// The request's slots into out (cleared first).
void encode(const StartUploadRequest& request, VARIANT& out);
/// The request of wire, an array of at least 8 VARIANTs: texts and numbers
/// of their exact types and the standalone flag a boolean
/// (VekInvalidParameterException otherwise), the bytes a byte array
/// (StartUploadRequest::NotBytes otherwise).
void decode(const VARIANT& wire, StartUploadRequest& request);

} // namespace kiv::contracts
