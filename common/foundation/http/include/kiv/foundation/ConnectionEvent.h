#pragma once

namespace kiv {
namespace ConnectionEvent {

/// What the HTTP stream client tells its owner about the connection.
enum ConnectionEvent {
    /// A GET request has finished: the buffer holds the rest of the stream.
    END_OF_FILE_RECEIVED = 0,
    /// Declared for the receivers; the client never raises it.
    BROKEN_STREAM = 1,
};

} // namespace ConnectionEvent
} // namespace kiv
