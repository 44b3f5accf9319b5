/*
 * Carries packets from a buffer to an output plug-in, with an encoder in between when no plug-in
 * takes the input as it is. The buffer's writer thread calls deliverPacket, which feeds the
 * encoder or, without one, the output driver. With an encoder, a second thread reads its frames
 * and writes them to the output driver. init builds this chain, start sets it going, and finish or
 * abort must stop both threads before the drivers are destroyed.
 */
#include "kiv/streamerclient/OutputManager.h"

#include "kiv/streamer/SamplePacketInternal.h"

#include "kiv/foundation/CBBLog.h"

#include <boost/format.hpp>

using namespace kiv::streamer;

namespace kiv::streamerclient {

OutputManager::OutputManager(int32_t clientId, int32_t streamOptionNumber, StreamerEngine* engine)
    : m_outputDriver(std::make_unique<OutputPluginDriver>(clientId, streamOptionNumber, engine)),
      m_buffer(L"OutputManagerBuffer", kHighMark, kLowMark, [this](SamplePacket* p) { deliverPacket(p); })
{
}

// abort comes first because it gives the stop signal and ends both threads, which use the drivers
// through this object. Only then can the drivers be freed.
OutputManager::~OutputManager()
{
    abort();
    close();
    m_outputDriver.reset();
    m_encoder.reset();
}

// Takes over output and outputMedium: they are either handed to the output driver or deleted here,
// so the caller must not use them afterwards. Returns 0 on success and a nonzero code otherwise.
int OutputManager::init(EncodingProfileInternal* profile, InputStreamDescription* input, MediumDescription* sourceMedium,
                        OutputStreamDescription* output, MediumDescription* outputMedium)
{
    m_encoder.reset();
    m_encoderInput.reset();
    m_encoderRequested.reset();
    m_encodedInput.reset();
    InputStreamDescription* stream = input;
    // A transport stream is passed through without trying an encoder, and only protocols 0 and 3
    // are accepted; both continue as 0.
    if (input->getType() == TRANSPORT_STREAM) {
        const int protocol = output->getProtocol();
        if (protocol != 0 && protocol != 3) {
            logWarnFormat(boost::wformat(L"OutputManager::init : inputStream type is TRANSPORT_STREAM, but protocol "
                                         L"is not supported %s!") %
                          protocol);
            delete output;
            delete outputMedium;
            return 2;
        }
        output->setProtocol(0);
    } else {
        // The driver owns the descriptions only once it holds a plug-in; a
        // first refusal must leave them for the encoder's attempt.
        auto* trial = new OutputStreamDescriptionInternal();
        output->copyTo(trial);
        MediumDescription* trialMedium = outputMedium ? new MediumDescriptionInternal(outputMedium) : nullptr;
        // On success the driver works with the copies, so the originals are no longer needed and
        // are deleted.
        if (m_outputDriver->tryInit(profile, input, sourceMedium, trial, trialMedium) == 0) {
            delete output;
            delete outputMedium;
            return 0;
        }
        // The encoder gets raw pointers to these clones, so they are members that outlive this
        // call.
        m_encoderInput.reset(input->clone());
        m_encoderRequested.reset(static_cast<OutputStreamDescriptionInternal*>(output)->clone());
        m_encoder = std::make_unique<TranscoderPluginDriver>();
        const int code = m_encoder->init(L"", profile, sourceMedium, m_encoderInput.get(), m_encoderRequested.get());
        if (code != 0) {
            logWarn(L"OutputManager::init : couldn't find any encoder %d!", code);
            m_encoder.reset();
        } else {
            OutputStreamDescriptionInternal encoded;
            m_encoder->getOutputStreamDescription(&encoded);
            // What the encoder produces becomes the input the output plug-in is matched against.
            // If no encoder was found, the second attempt below uses the original input.
            m_encodedInput = std::make_unique<InputStreamDescriptionInternal>();
            encoded.store().copyContentTo(m_encodedInput->store());
            stream = m_encodedInput.get();
        }
    }
    const int code = m_outputDriver->init(profile, stream, sourceMedium, output, outputMedium);
    if (code != 0) {
        logWarn(L"OutputManager::init : couldn't find any output plugin %d!", code);
        close();
    }
    return code;
}

// The plug-ins are started before the threads that use them, and the buffer runs last, so no
// queued packet reaches a plug-in that hasn't started.
bool OutputManager::start()
{
    if (m_encoder && !m_encoder->start()) {
        logError(L"OutputManager::start : encoder plugin failed to start!");
        return false;
    }
    if (!m_outputDriver || !m_outputDriver->start()) {
        logError(L"OutputManager::start : output plugin failed to start!");
        return false;
    }
    if (m_encoder && !m_outputThread)
        m_outputThread = std::make_unique<PThread>(this, &OutputManager::outputThread);
    m_buffer.run();
    return true;
}

// Runs on the buffer's writer thread. Each packet is either handed on or released here, exactly
// once, and after a stop request it is released.
void OutputManager::deliverPacket(SamplePacket* packet)
{
    if (m_stopRequested.isSet())
        packet->release();
    else if (m_encoder)
        m_encoder->write(packet);
    else if (m_outputDriver)
        m_outputDriver->write(packet);
    else
        packet->release();
}

// The first failed read still sends its packet on, and the second one releases it and ends the
// loop.
int OutputManager::outputThread(PThreadArg)
{
    logDebug(L"OutputManager::outputThread enter ");
    bool failedBefore = false;
    while (!m_stopRequested.isSet()) {
        auto* packet = new SamplePacketInternal(nullptr);
        if (!m_encoder->readFrame(packet)) {
            if (failedBefore) {
                packet->release();
                break;
            }
            // The untouched packet (END) tells the output the stream ended.
            failedBefore = true;
        }
        // Tested again because a stop may have been requested while readFrame was running.
        if (m_stopRequested.isSet()) {
            packet->release();
            break;
        }
        m_outputDriver->write(packet);
    }
    logDebug(L"OutputManager::outputThread exit ");
    return 0;
}

void OutputManager::joinOutputThread()
{
    if (m_outputThread) {
        m_outputThread->join();
        m_outputThread.reset();
    }
}

void OutputManager::write(SamplePacket* packet) { m_buffer.write(packet); }

// Stopping the buffer joins its writer, so no packet from before the jump is delivered while the
// plug-ins move to the new position.
void OutputManager::resetPosition(uint64_t position)
{
    m_buffer.stop(true);
    m_buffer.queue().clear();
    if (m_encoder)
        m_encoder->resetPosition(position);
    if (m_outputDriver)
        m_outputDriver->resetPosition(position);
    m_buffer.run();
}

// Plug-ins are asked to finish before the stop signal is given, while abort signals first so that
// waiting packets are discarded. In both, a plug-in's failure is logged and the result stays true.
bool OutputManager::finish()
{
    if (m_encoder && !m_encoder->stop())
        logWarn(L"OutputManager::finish : encoder plugin failed to finish");
    if (m_outputDriver && !m_outputDriver->finish())
        logWarn(L"OutputManager::finish : output plugin failed to finish");
    m_buffer.stop(true);
    // Must precede the join, since the output thread checks this signal to leave its loop.
    m_stopRequested.signal();
    joinOutputThread();
    return true;
}

bool OutputManager::abort()
{
    m_stopRequested.signal();
    m_buffer.stop(true);
    if (m_encoder && !m_encoder->stop())
        logWarn(L"OutputManager::abort : encoder plugin failed to abort");
    if (m_outputDriver && !m_outputDriver->abort())
        logWarn(L"OutputManager::abort : output plugin failed to abort");
    joinOutputThread();
    return true;
}

bool OutputManager::close()
{
    if (m_encoder && !m_encoder->close())
        logWarn(L"OutputManager::close : encoder plugin failed to close");
    if (m_outputDriver && !m_outputDriver->close())
        logWarn(L"OutputManager::close : output plugin failed to close");
    joinOutputThread();
    return true;
}

// Gives, for example, "->[A]->[B]" for encoder A and output plug-in B, and an empty text without
// plug-ins.
std::wstring OutputManager::getChainDescription()
{
    std::wstring text;
    if (m_encoder)
        text += L"->[" + m_encoder->getDriverPluginName() + L"]";
    if (m_outputDriver && !m_outputDriver->getPluginName().empty())
        text += L"->[" + m_outputDriver->getPluginName() + L"]";
    return text;
}

} // namespace kiv::streamerclient
