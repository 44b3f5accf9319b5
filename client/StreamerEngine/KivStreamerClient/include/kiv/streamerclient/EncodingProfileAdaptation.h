#pragma once
// The encoding profile as the stream adaptor reads and writes it: options,
// crop values and scaling modes, and the crop computation on a new input.

#include "kiv/streamerclient/EncodingProfileInternal.h"

#include "kiv/streamer/StreamAdaptorProfile.h"

namespace kiv::streamerclient {

class EncodingProfileAdaptation : public kiv::streamer::StreamAdaptorProfile {
public:
    explicit EncodingProfileAdaptation(EncodingProfileInternal& profile) : m_profile(profile) {}

    kiv::streamer::MapGeneric* options() override { return &m_profile; }
    int32_t getCropTop() override { return m_profile.getCropTop(); }
    int32_t getCropBottom() override { return m_profile.getCropBottom(); }
    int32_t getCropLeft() override { return m_profile.getCropLeft(); }
    int32_t getCropRight() override { return m_profile.getCropRight(); }
    int32_t exactResolution() override { return m_profile.exactResolution(); }
    int32_t cropMode() override { return m_profile.cropMode(); }
    void setReadaptModes() override;
    bool computeCrop(kiv::streamer::OutputStreamDescription* output,
                     kiv::streamer::InputStreamDescription* input) override;

private:
    EncodingProfileInternal& m_profile;
};

} // namespace kiv::streamerclient
