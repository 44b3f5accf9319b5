#pragma once
// The receiver of a grabber's samples (the capture plug-in).

#include <cstdint>
#include <vector>

class SampleGrabberCallBack {
public:
    virtual ~SampleGrabberCallBack() = default;
    /// One complete sample; data now belongs to the callee. Times are in
    /// 100-ns units. Called on the grabber's streaming thread with the
    /// grabber's lock held.
    virtual void sampleCallBack(std::vector<uint8_t> data, int64_t length, int64_t* start, int64_t* end,
                                bool formatChanged, bool syncPoint, int32_t streamId) = 0;
    /// The grabber's input has ended.
    virtual void endOfStream(int32_t streamId) = 0;
};
