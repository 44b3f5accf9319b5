#pragma once
// The stream proxy's "GetStreamURL" (satellite "KivStreamProxy"): the URLs
// of media for a session that "RegisterProfile" registered. The request is
// [session key, list kind, list]; the answer one [URL, kbps] per medium, in
// the list's order. A page of a listing asks for many URLs on every Browse,
// so the list is read where the request holds it and handed over, not
// copied, where it can be.

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>
#include <vector>

struct GetStreamUrlRequest {
    /// The kinds of list the service knows (the kind text compared without case).
    enum class ListKind { MediumIds, Search, Playlist, Other };

    /// The session key as RegisterProfile made it.
    std::wstring sessionKey;
    /// The list kind as sent: "MediumIdList", "Search" or "Playlist".
    std::wstring listKind;
    /// The list: medium ids (each a text, or an array [id, URL, stream
    /// format, media type, facts]), a search or a playlist, as the media
    /// library's query takes it. Not read for another kind.
    HeldVariant list;

    /// The kind that listKind names.
    ListKind kind() const;
    /// The list that decode read: in place in the request when it could be
    /// (valid while that request is), else list.
    const VARIANT& listValue() const { return m_listInPlace ? *m_listInPlace : list.v; }

    /// The three slots into in (cleared first); the list is handed over (it
    /// is left empty), so that a page of entries is not copied.
    void encode(VARIANT& in);
    /// Reads in: the key and the kind must be texts (the bus exception
    /// "GetStreamURL: Invalid sessionId" or "GetStreamURL: Invalid
    /// mediaListType" otherwise); the list is read for the three kinds only,
    /// a list of medium ids in place when in holds it by value.
    void decode(const VARIANT& in);

private:
    const VARIANT* m_listInPlace{nullptr};
};

struct GetStreamUrlAnswer {
    struct Stream {
        std::wstring url;
        /// The medium's bit rate in kbps.
        int32_t kbps{0};
    };
    /// One per medium of the request, in its order.
    std::vector<Stream> streams;

    /// The answer into out (cleared first).
    void encode(VARIANT& out) const;
    /// Reads answer (element 0 of the request's out-parameters) where it
    /// lies; it must hold exactly expected streams, each at least [text,
    /// number]. Throws VekInvalidParameterException otherwise, naming what
    /// was wrong ("getStreamUrl: invalid ...").
    void decode(const VARIANT& answer, std::size_t expected);
};
