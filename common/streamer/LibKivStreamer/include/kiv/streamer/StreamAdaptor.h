#pragma once
// The middle of a stream pipeline, exported by the streamer library: it
// takes the decoded packets, passes them through the transcoders that make
// them fit the requested stream (rescale, crop, the "Resuming" overlay after
// a seek, the audio resampler) and writes the results to the next stage.
// When its input changes (STREAM_CHANGED) it rebuilds the chain so that its
// output stays what it produced before. The slot order of the operations is
// part of the exported interface.

#include "kiv/streamer/Descriptions.h"
#include "kiv/streamer/Export.h"
#include "kiv/streamer/OutputStream.h"
#include "kiv/streamer/StreamAdaptorProfile.h"

#include <cstdint>
#include <string>

namespace kiv::streamer {

class StreamDecoder;

class KIV_STREAMER_API StreamAdaptor : public OutputStream {
public:
    /// A new adaptor writing to output.
    static StreamAdaptor* createInstance(OutputStream* output);

    StreamAdaptor() = default;
    StreamAdaptor(const StreamAdaptor&) {}
    StreamAdaptor& operator=(const StreamAdaptor&) { return *this; }
    ~StreamAdaptor() override = default;

    void write(SamplePacket* packet) override = 0;
    /// position in milliseconds: the chain restarts there and the
    /// "Resuming" overlay shows it.
    void resetPosition(uint64_t position) override = 0;
    /// Builds the chain for input -> requested; profile must outlive the
    /// adaptor. With convertRawFormats false only sizes are converted.
    virtual int init(InputStreamDescription* input, RequestedStreamDescription* requested,
                     StreamAdaptorProfile* profile, bool convertRawFormats) = 0;
    virtual void close() = 0;
    /// Rebuilds the chain for a new input, keeping the current output.
    virtual int adapt(InputStreamDescription* input) = 0;
    virtual bool start() = 0;
    virtual StreamDecoder* setDecoder(StreamDecoder* decoder) = 0;
    virtual void getOutputStreamDescription(OutputStreamDescription* out) = 0;
    /// "->[name]" for the resampler and each video transcoder.
    virtual std::wstring getChainDescription() = 0;
    virtual void setPluginsFolder(const char* folder) = 0;
};

} // namespace kiv::streamer
