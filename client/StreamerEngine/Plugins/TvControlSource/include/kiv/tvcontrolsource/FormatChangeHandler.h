#pragma once
// How the TV control object tells its input plug-in that the stream format
// is about to change (a channel scan begins) and has changed (it ended).

class FormatChangeHandler {
public:
    virtual ~FormatChangeHandler() = default;
    virtual void beginFormatChange() = 0;
    virtual void endFormatChange() = 0;
};
