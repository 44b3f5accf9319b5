/*
 * Hands the audio and video callbacks to the base grabber sink and supplies the media types for
 * MPEG streams, one for video and three for audio.
 */
#include "kiv/tvcontrolsource/TVCtlGrabberSink.h"

#include "kiv/foundation/CBBLog.h"

using namespace kiv::capture;

TVCtlGrabberSink::TVCtlGrabberSink(SampleGrabberCallBack* audioCallback, SampleGrabberCallBack* videoCallback)
    : GrabberSink(audioCallback, videoCallback)
{
}

TVCtlGrabberSink::~TVCtlGrabberSink() = default;

std::vector<MediaType> TVCtlGrabberSink::setMpgVideoMediaType()
{
    logInfo(L"TVCtlGrabberSink::setMpgVideoMediaType ");
    MediaType type;
    type.majorType = guids::kMediaVideo;
    // Only the major type and subtype are filled in; the other fields keep what MediaType's
    // constructor gives them.
    type.subtype = guids::kSubMpeg2Video;
    return {type};
}

std::vector<MediaType> TVCtlGrabberSink::setMpgAudioMediaType()
{
    logInfo(L"TVCtlGrabberSink::setMpgAudioMediaType ");
    std::vector<MediaType> types;
    for (const Guid* subtype : {&guids::kSubDolbyAc3, &guids::kSubMpeg1Audio, &guids::kSubMpeg1Payload}) {
        MediaType type;
        type.majorType = guids::kMediaAudio;
        type.subtype = *subtype;
        types.push_back(type);
    }
    return types;
}
