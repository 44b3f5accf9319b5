// The relay's stream start: the player's first request goes to a
// StreamConnection, which starts the stream or hands over the encoder of a
// recent connection (a player reconnecting to seek or for the next byte
// range gets the running stream, not a second one).
#include "kiv/streamerproxy/StreamProxy.h"

#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/platform/Text.h"
#include "kiv/vek/NetAddress.h"

#include <ctime>

namespace kiv::streamerproxy {

bool StreamProxy::ReuseOrStartStream()
{
    if (!m_profile)
        return false;
    if (m_manager == nullptr) {
        // A relay on its own (no manager, so no list to reuse from).
        const int launched = LaunchStream();
        if (launched != 0 && launched != 101) {
            AnswerStartRefused(0, launched);
            return false;
        }
        m_started = true;
        if (m_protocol == kRtsp && !OpenLocalUdp())
            return false;
        return m_encoderSocket >= 0 || ConnectToEncoder(true);
    }
    auto connection = std::make_shared<StreamConnection>(*m_manager, m_profile, kiv::platform::utf8ToWide(m_mediumId),
                                                         kiv::platform::utf8ToWide(m_token));
    PlayerRequest request;
    request.protocol = m_protocol == kTunnelledRtsp ? PlayerRequest::kRtspOverHttp
                       : m_protocol == kRtsp        ? PlayerRequest::kRtsp
                                                    : PlayerRequest::kHttp;
    request.requestKind = m_requestKind == kHttpPost ? PlayerRequest::kPost : PlayerRequest::kGet;
    request.seeking = m_seeking;
    request.rangeRequest = m_rangeRequest;
    request.rangeStart = m_rangeStart;
    request.rangeEnd = m_rangeEnd;
    request.quirks = m_quirks;
    request.forceTranscoding = m_forceTranscoding;
    request.resumePositionMs = m_resumePositionMs;
    connection->setRequest(request);
    if (m_clientSocket >= 0)
        connection->setPlayerAddress(kiv::platform::utf8ToWide(getPeerAddress(m_clientSocket)));
    connection->setLanStream(IsLanStream());
    connection->setDirectStream(isDirectStream());
    if (m_isAudioKnown) {
        StreamParams known;
        known.isAudio = m_isAudio;
        known.isAudioKnown = true;
        connection->setParams(known);
    }
    m_fromDisk = connection->fromDisk();
    m_connection = connection;

    // A start made here is the relay's own (LaunchStream), its figures handed
    // to the connection for the connections that come after.
    connection->launch = [this](bool) {
        // The connection has decided by now whether the medium is audio (its
        // stream entry, else the library); the engine must hear the same.
        const StreamParams decided = m_connection->params();
        if (decided.isAudioKnown) {
            m_isAudio = decided.isAudio;
            m_isAudioKnown = true;
        }
        const int launched = LaunchStream();
        if (launched != 0 && launched != 101)
            return launched;
        StreamParams started = m_connection->params();
        encoderOf(started);
        m_connection->setParams(started);
        return launched;
    };
    const bool running = connection->ReuseOrStartStream([this](bool answer404) { return connectStarted(answer404); });
    // The connection stays listed after this relay: no call back into it.
    connection->launch = nullptr;
    // Never a silent close: the player learns that no stream came, and why.
    if (!running && (connection->admissionRefusal() != 0 || connection->launchFailure() != 0))
        AnswerStartRefused(connection->admissionRefusal(), connection->launchFailure());
    return running;
}

void StreamProxy::useEncoder(const StreamParams& params)
{
    m_encoderHost = kiv::platform::wideToUtf8(params.encoderHost);
    m_encoderPort = params.encoderPort;
    m_streamId = params.streamId;
    m_durationMs = params.durationMs;
    m_bitrateKbps = params.bitrateKbps;
    m_speedKbps = params.bitrateKbps;
    m_seekable = params.seekable;
}

void StreamProxy::encoderOf(StreamParams& params) const
{
    params.encoderHost = kiv::platform::utf8ToWide(m_encoderHost);
    params.encoderPort = m_encoderPort;
    params.streamId = m_streamId;
    params.durationMs = m_durationMs;
    params.bitrateKbps = m_bitrateKbps;
    params.seekable = m_seekable;
}

bool StreamProxy::connectStarted(bool answer404)
{
    const StreamParams params = m_connection->params();
    useEncoder(params);
    m_isAudio = params.isAudio;
    m_isAudioKnown = params.isAudioKnown;
    if (params.skipPlayerFixes)
        m_skipPlayerFixes = true;
    if (m_startTime == 0)
        m_startTime = static_cast<int64_t>(std::time(nullptr));
    m_started = true;
    if (m_protocol == kRtsp && !OpenLocalUdp())
        return false;
    if (m_encoderSocket < 0 && AnswersFilesHere()) {
        // The file server of this process answers on the player's
        // connection: nothing to connect to.
        m_answersHere = true;
        NotePlayerAddress();
        return true;
    }
    // A first try on a reused stream says nothing to the player: when it
    // fails, a new stream is started and tried again.
    return m_encoderSocket >= 0 || ConnectToEncoder(answer404);
}

} // namespace kiv::streamerproxy
