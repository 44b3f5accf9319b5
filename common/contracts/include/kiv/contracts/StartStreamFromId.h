#pragma once
// The streaming service's "StartStreamFromId" (satellite "KivStreamer"; its
// "StartStream" takes the same request and gives the same answer): a
// stream of one medium started in an engine. The request is up to 19 slots
// in this order; the answer the engine's eight values followed by the
// stream's specification, or, when the medium cannot be opened, the reason
// alone.

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>

struct StartStreamFromIdRequest {
    std::wstring login;
    /// The caller's number for the stream; every later service names it.
    int32_t streamId{0};
    /// The player's session key: a secret, logged masked.
    std::wstring sessionKey;
    std::wstring mediumId;
    /// The playlist entry to start with, and the offset into it (ms).
    int32_t startIndex{0};
    int32_t startOffset{0};
    /// Name/value pairs of the player's device, or empty.
    HeldVariant deviceInfo;
    /// The login that shares the medium (empty for one's own).
    std::wstring sharer;
    bool audioOnly{false};
    /// The stream bit rate table: required on the wire, its contents unused.
    HeldVariant bitrates;
    /// A recording: its length in seconds, its file and its date; none for a stream.
    int32_t recordingSeconds{0};
    std::wstring destination;
    std::wstring date;
    /// The overlay: its time (ms; 0 for the default), two texts and a picture.
    int32_t overlayMs{0};
    std::wstring overlayText1;
    std::wstring overlayText2;
    std::wstring overlayPicture;
    /// The session keeps its login's other sessions: only this session's
    /// streams make room for this one.
    bool keepOtherSessions{false};
    /// The requested stream specifications, or empty.
    HeldVariant streamSpecifications;

    /// All 19 slots into in (cleared first). The recording and overlay
    /// slots are sent only when set: left empty, they take the service's
    /// defaults.
    void encode(VARIANT& in) const;
    /// Reads in: slots 0 to 9 must be there, the later ones are read when
    /// present. Throws the bus exception of the first slot that is missing
    /// or of the wrong type.
    void decode(const VARIANT& in);
};

struct StartStreamFromIdAnswer {
    /// Where the engine serves the stream.
    std::wstring host;
    int32_t port{0};
    /// The engine's own number.
    int32_t engineNumber{0};
    int32_t durationMs{0};
    bool seekable{false};
    /// The engine serves one stream only.
    bool singleInstance{false};
    /// The engine passes the medium through without decoding it.
    bool skipsDecoding{false};
    /// What the stream's URL query gains ("skipTranscoding=1" or empty).
    std::wstring extraQuery;
    /// Name/value pairs of the stream ("abps", "vbps", "destination" ...),
    /// or empty when they could not be read.
    HeldVariant specification;

    /// The nine slots into out (cleared first).
    void encode(VARIANT& out) const;
    /// The service's answer made from the engine's (its "StartStream"
    /// answer, nine slots with the last one free): the engine's values as
    /// the engine gave them, the specification in the last slot. The
    /// service relays them: an engine may leave some empty, and the player's
    /// side reads what it needs.
    static void relay(const VARIANT& engineAnswer, const VARIANT& specification, VARIANT& out);
    /// Reads answer (the service's out-parameters, or the engine's answer
    /// for its first eight): host, port and duration must be there, the
    /// seekable flag a number, and the specification slot present; the
    /// other slots are taken when readable.
    void decode(const VARIANT& answer);
};

/// The answer of a start refused because the medium cannot be opened.
struct StartStreamFromIdRefusal {
    /// Why, for the player.
    std::wstring reason;

    /// [reason] into out (cleared first).
    void encode(VARIANT& out) const;
    /// The reason of answer; empty when answer holds none.
    void decode(const VARIANT& answer);
};
