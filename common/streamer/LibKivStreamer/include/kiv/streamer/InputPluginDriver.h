#pragma once
// Chooses, creates, opens and then fronts the one input plug-in that reads a
// medium. Candidates are ordered by how well their description matches the
// medium (an exact entry before a wildcard), then by registry rank, then by
// folder order; the first that opens the medium is kept. Every forwarded
// call runs under the read lock and holds its own reference to the
// instance, so a plug-in is never destroyed in the middle of a call.

#include "kiv/streamer/Error.h"
#include "kiv/streamer/Export.h"
#include "kiv/streamer/InputPluginInterface.h"
#include "kiv/streamer/InputPluginLibrary.h"
#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamer/SamplePacketInternal.h"

#include "kiv/foundation/PReadWriteLock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv::streamer {

class KIV_STREAMER_API InputPluginDriver {
public:
    InputPluginDriver();
    /// stop, close, then drops the plug-in record.
    virtual ~InputPluginDriver();
    InputPluginDriver(const InputPluginDriver&) = delete;
    InputPluginDriver& operator=(const InputPluginDriver&) = delete;

    void getInputStreamDescription(OutputStreamDescription* description);
    void getOutputStreamDescription(OutputStreamDescription* description);
    void getMediumDescription(MediumDescription* description);
    /// false without plug-in.
    bool start();
    /// The plug-in's own answer is ignored: these say true.
    bool stop();
    bool pause();
    bool resume();
    /// stop, then the plug-in's close; true without plug-in.
    bool close();
    /// 2 without plug-in.
    PluginErrorCodes setTimePosition(uint64_t time);
    PluginErrorCodes setBytePosition(uint64_t offset);
    PluginErrorCodes resetPosition(uint64_t time);
    /// -1 without plug-in.
    PluginErrorCodes getPosition(uint64_t& position);
    bool isSingleInstance();
    bool getInputBufferStatus(unsigned& a, unsigned& b, unsigned& c, unsigned& d);
    bool setVideoDecodingMode(DecodingMode::DecodingMode mode);
    void setInputEventCallback(InputEventCallback callback, void* user);
    /// Stores the wish for the plug-ins to come as well; true without plug-in.
    bool skipAudioDecoding();
    bool skipVideoDecoding();

    /// Fills packet from the plug-in's next frame and makes the plug-in its
    /// owner; false (packet untouched) without plug-in or frame.
    bool readPacket(SamplePacketInternal* packet);
    /// The instance in use; empty without plug-in.
    std::shared_ptr<InputPluginInterface> getPlugin();
    /// The name of the plug-in in use; empty without plug-in.
    std::wstring getPluginName();

    /// Opens medium: with update and a plug-in loaded, through its
    /// updateMedium; otherwise by choosing a plug-in. pluginName (UTF-8),
    /// when not empty, allows only the plug-in of exactly that name. Codes:
    /// 404 for no medium or an empty URL, 2 when nothing could be tried, or
    /// the first refusal's code and message.
    bool open(const MediumDescription* medium, bool update, Error* error, const char* pluginName);
    /// Tries the candidates for medium in order; whether one opened.
    bool findBestPlugin(MediumDescription* medium, Error* error);
    /// Whether the plug-in in use is still the first candidate for medium
    /// (the ranking may have changed since it opened); false without plug-in.
    bool isFirstChoiceFor(MediumDescription* medium);
    /// Opens once and drops every plug-in whose extra capabilities name the
    /// medium's URL ("TVTunerDetection", "WebcamDetection").
    void performDeviceDetection(MediumDescription* medium);

    /// 2 when the plug-in lists the medium's protocol and extension by name,
    /// 1 when either matched only through "*", 0 otherwise.
    static int scoreMedium(const InputPluginLibrary& record, MediumDescription* medium);

private:
    /// The plug-ins that may play medium, best first: exact matches before
    /// wildcard ones, each group by rank; for a recording, only those that record.
    static PluginLibraryList candidatesFor(MediumDescription* medium);
    /// Replaces the current record (deleting the old one) under the write lock.
    void setCurrent(InputPluginLibrary* record);

    std::unique_ptr<InputPluginLibrary> m_current;
    PReadWriteLock m_lock;
    std::atomic<bool> m_skipAudioWanted{false};
    std::atomic<bool> m_skipVideoWanted{false};
    std::wstring m_forcedPluginName;
};

} // namespace kiv::streamer
