#pragma once
// The streaming service's "StartStreamFromId" service (satellite
// KivStreamer; its "StartStream" takes the same request and gives the same
// answer), one shape for its callers and its handler: a stream of one
// medium started in an engine.
//
// Request, slot by slot: [login, streamId, sessionKey, mediumId, startIndex,
// startOffset, deviceInfo, sharer, audioOnly, bitrates] and, when sent,
// [recordingSeconds, destination, date, overlayMs, overlayText1,
// overlayText2, overlayPicture, keepOtherSessions, streamSettings].
// Answer, the handler's result (element 0 of the caller's out-parameters):
// [host, port, engineNumber, durationMs, seekable, singleInstance,
// skipsDecoding, extraQuery, streamSettings]; when the medium cannot be
// opened, [reason] alone.

#include "kiv/contracts/WireValue.h"

#include "kiv/platform/OleAuto.h"

#include <string>

namespace kiv::contracts {

struct StartStreamFromIdRequest {
    std::wstring login;
    /// The caller's number for the stream; every later service names it.
    LONG streamId{0};
    /// The player's session key: a secret, logged masked.
    std::wstring sessionKey;
    std::wstring mediumId;
    /// The playlist entry to start with, and the offset into it (ms).
    LONG startIndex{0};
    LONG startOffset{0};
    /// Name/value pairs of the player's device, or empty.
    WireValue deviceInfo;
    /// The login that shares the medium (empty for one's own).
    std::wstring sharer;
    bool audioOnly{false};
    /// The stream bit rate table: required on the wire, its contents unused.
    WireValue bitrates;
    /// A recording: its length in seconds, its file and its date; none for a stream.
    LONG recordingSeconds{0};
    std::wstring destination;
    std::wstring date;
    /// The overlay: its time (ms; 0 for the default), two texts and a picture.
    LONG overlayMs{0};
    std::wstring overlayText1;
    std::wstring overlayText2;
    std::wstring overlayPicture;
    /// The session keeps its login's other sessions: only this session's
    /// streams make room for this one.
    bool keepOtherSessions{false};
    /// The requested stream settings, or empty.
    WireValue streamSettings;
};

struct StartStreamFromIdAnswer {
    /// Where the engine serves the stream.
    std::wstring host;
    LONG port{0};
    /// The engine's own number.
    LONG engineNumber{0};
    LONG durationMs{0};
    bool seekable{false};
    /// The engine serves one stream only.
    bool singleInstance{false};
    /// The engine passes the medium through without decoding it.
    bool skipsDecoding{false};
    /// What the stream's URL query gains ("skipTranscoding=1" or empty).
    std::wstring extraQuery;
    /// Name/value pairs of the stream ("abps", "vbps", "destination" ...),
    /// or empty when they could not be read.
    WireValue streamSettings;
};

/// The answer of a start refused because the medium cannot be opened.
struct StartStreamFromIdRefusal {
    /// Why, for the player.
    std::wstring reason;
};

/// The request's 19 slots into out (cleared first); the recording and
/// overlay slots only when set: left empty, they take the service's defaults.
void encode(const StartStreamFromIdRequest& request, VARIANT& out);
/// The request of wire: slots 0 to 9 must be there, the later ones are read
/// when present (their defaults otherwise). Throws VekException at the first
/// slot that is missing or of another type.
void decode(const VARIANT& wire, StartStreamFromIdRequest& request);

/// The answer's nine slots into out (cleared first).
void encode(const StartStreamFromIdAnswer& answer, VARIANT& out);
/// The answer of wire: host, port and duration must be there, seekable a
/// number and the stream settings' slot present (VekException otherwise);
/// the other values are taken when readable.
void decode(const VARIANT& wire, StartStreamFromIdAnswer& answer);
/// The handler's answer from the engine's own (its "StartStream" answer,
/// nine slots with the last one free): the engine's values as the engine
/// gave them, then the stream settings in the last slot. The service relays them:
/// an engine may leave some empty, and the player's side reads what it needs.
void relayEngineAnswer(const VARIANT& engineAnswer, const VARIANT& streamSettings, VARIANT& out);

/// [reason] into out (cleared first).
void encode(const StartStreamFromIdRefusal& refusal, VARIANT& out);
/// The refusal of wire; an empty reason when wire holds none.
void decode(const VARIANT& wire, StartStreamFromIdRefusal& refusal);

} // namespace kiv::contracts
