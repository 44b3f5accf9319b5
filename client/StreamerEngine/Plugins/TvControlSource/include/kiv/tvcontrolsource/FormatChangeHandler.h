#pragma once
// How the TV control object tells its input plug-in that the stream format
// is about to change (a channel scan begins) and has changed (it ended), and
// how the playback graph behind it is stopped and built again.

class FormatChangeHandler {
public:
    virtual ~FormatChangeHandler() = default;
    virtual void beginFormatChange() = 0;
    virtual void endFormatChange() = 0;
    /// Stops the playback graph and the TV graph and empties the packets.
    virtual int stopSourceGraph() { return 0; }
    /// Runs the TV graph again and rebuilds and starts the playback graph.
    virtual int restartSourceGraph() { return 0; }
};
