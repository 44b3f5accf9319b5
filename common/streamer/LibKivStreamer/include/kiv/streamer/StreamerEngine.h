#pragma once
// The engine of the engine host as its output plug-ins see it: they receive
// it in their init and call it from their own threads to seek, pause and
// resume the stream while it runs. The slot order is part of the contract.

#include <cstdint>

namespace kiv::streamer {

class StreamerEngine {
public:
    virtual ~StreamerEngine() = default;
    /// 0 or an error code.
    virtual int start() = 0;
    virtual void stop() = 0;
    /// rate: a multiple of real time; positions in ms. 0 or -1.
    virtual int run(double rate, uint64_t startPosition, uint64_t stopPosition) = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    /// 0, 2 (not seekable) or the decoder's error code.
    virtual int seek(uint64_t position) = 0;
    virtual int seekBytes(uint64_t offset) = 0;
    virtual int resetPosition(uint64_t position) = 0;
    virtual int setRate(double rate) = 0;
    virtual int getPosition(uint64_t& position) = 0;
};

} // namespace kiv::streamer
