/*
 * Stores the samples and stream ends that a grabber delivers, under one mutex, and wakes a test
 * thread that waits for a number of samples. The members are public, so a test that reads them
 * while samples may still arrive must hold the lock itself.
 */
#pragma once
// A callback that records what a grabber delivers.

#include "kiv/tunercapture/SampleGrabberCallBack.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct RecordedSample {
    std::string data;
    int64_t start;
    int64_t end;
    bool formatChanged;
    bool sync;
    int32_t streamId;
};

class RecordingCallback : public SampleGrabberCallBack {
public:
    void sampleCallBack(std::vector<uint8_t> data, int64_t length, int64_t* start, int64_t* end, bool formatChanged,
                        bool syncPoint, int32_t streamId) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Copies the bytes and reads both times through their pointers, so start and end must not
        // be null here.
        samples.push_back({std::string(data.begin(), data.end()), *start, *end, formatChanged, syncPoint, streamId});
        // One mismatch keeps this false for the rest of the object's life.
        lengthsMatch = lengthsMatch && length == static_cast<int64_t>(data.size());
        arrived.notify_all();
    }
    void endOfStream(int32_t streamId) override
    {
        std::lock_guard<std::mutex> hold(lock);
        ends.push_back(streamId);
        arrived.notify_all();
    }
    // Returns true at once if enough samples are already there and false when the time runs out.
    // The predicate is checked again after each wake, so a stream end or a spurious wake does not
    // count as a sample.
    bool waitFor(size_t count, int ms)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, std::chrono::milliseconds(ms), [&] { return samples.size() >= count; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return samples.size();
    }
    // Not recursive: a thread that holds it must not call count() or waitFor(), which lock it
    // again.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<RecordedSample> samples;
    std::vector<int32_t> ends;
    bool lengthsMatch{true};
};
