/*
 * Adapts the engine's plug-in calls to the protocol handler and owns the settings that the handler
 * reads through a raw pointer.
 */
#include "kiv/rtspsink/RtspSinkPlugin.h"

#include "kiv/foundation/CBBLog.h"

namespace kiv::rtspsink {

using namespace kiv::streamer;

namespace {
constexpr int64_t kLogSizeLimit = 0x80000;
}

RtspSinkPlugin::RtspSinkPlugin() : m_logger(std::make_shared<CBBLog>(L"RtspSink.log", false, kLogSizeLimit))
{
    setModuleLogger(m_logger);
}

RtspSinkPlugin::~RtspSinkPlugin()
{
    // m_settings is declared after m_handler and so destroyed before it; closing here makes the
    // handler drop its pointer first.
    m_handler.close();
}

PluginErrorCodes RtspSinkPlugin::init(int streamId, StreamerEngine* engine, const MediumDescription* medium,
                                      const InputStreamDescription* input, const RequestedStreamDescription* requested,
                                      const MapGeneric* options)
{
    // Must precede the new settings, as the assignment destroys the ones the handler still points
    // to.
    m_handler.close();
    m_engine = engine;
    m_settings = std::make_unique<RtspSinkSettings>(streamId, medium, input, requested, options);
    return m_handler.init(m_settings.get(), engine) == 0 ? PLUGIN_OK : PLUGIN_NOT_AVAILABLE;
}

void RtspSinkPlugin::write(SamplePacket* packet) { m_handler.write(packet); }

void RtspSinkPlugin::resetPosition(uint64_t position) { m_handler.resetPosition(position); }

// Only stops the feed; the handler keeps its settings until the next init or destruction.
bool RtspSinkPlugin::close() { return stop(); }

bool RtspSinkPlugin::start() { return m_handler.start(); }

bool RtspSinkPlugin::stop()
{
    m_handler.stop();
    return true;
}

bool RtspSinkPlugin::abort()
{
    m_handler.abort();
    return stop();
}

} // namespace kiv::rtspsink
