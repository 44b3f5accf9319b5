#include "kiv/webpagesource/WebPageSourcePlugin.h"

#include "kiv/webpagesource/WebAudioCaptureWin.h"
#include "kiv/webpagesource/WebPageUri.h"

#include "kiv/platform/Tick.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <new>
#include <stdexcept>

using namespace kiv::streamer;

namespace kiv::webpagesource {

namespace {

constexpr int64_t kLogSizeLimit = 0x80000;

} // namespace

WebPageSourcePlugin::WebPageSourcePlugin()
    : m_logger(std::make_shared<CBBLog>(L"WebPageSourcePlugin.log", false, kLogSizeLimit))
{
    setModuleLogger(m_logger);
}

WebPageSourcePlugin::~WebPageSourcePlugin()
{
    stop();
    m_audio.reset();
    if (m_renderer) {
        // It lives on the main thread; its pending renders go with it.
        m_renderer->stop();
        if (QThread::currentThread() == m_renderer->thread())
            delete m_renderer;
        else
            m_renderer->deleteLater();
        m_renderer = nullptr;
    }
}

bool WebPageSourcePlugin::open(const MediumDescription* medium, Error*)
{
    const char* text = medium ? const_cast<MediumDescription*>(medium)->getUrl() : nullptr;
    const std::string url = text ? text : "";
    const WebPageUri uri = WebPageUri::parse(url);
    if (uri.form == WebPageUri::Form::UnknownFormat) {
        logWarn(L"Unknown format %s", url.c_str());
        return false;
    }
    if (uri.form == WebPageUri::Form::Unsupported || !WebPageUri::isAllowedAddress(uri.address)) {
        logWarn(L"Unsupported uri %s", url.c_str());
        return false;
    }
    if (uri.form == WebPageUri::Form::Web2 && isInfoLogEnabled())
        logInfo(L"p[%ls] u[%ls]", uri.parameters.toStdWString().c_str(), uri.address.toStdWString().c_str());
    // Pages are widgets: they need the application's GUI thread.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        logWarn(L"No Qt application to render %s on", url.c_str());
        return false;
    }
    if (m_renderer) {
        logWarn(L"Already open, refused %s", url.c_str());
        return false;
    }

    try {
        auto audio = std::make_unique<WebAudioCaptureWin>(&m_queue);
        if (audio->init())
            m_audio = std::move(audio);
        else
            logWarn(L"Failed to init audio capture");
    } catch (const std::logic_error& e) {
        logWarn(L"Failed to init audio capture");
        logWarn(L"%s", e.what());
    } catch (const std::bad_alloc&) {
        logWarn(L"Failed to init audio capture");
    }

    init();
    m_address = uri.address;
    m_renderer->setUrl(m_address, uri.parameters);
    if (QThread::currentThread() == m_renderer->thread())
        m_renderer->init();
    else
        QMetaObject::invokeMethod(m_renderer, "init", Qt::BlockingQueuedConnection);
    return true;
}

void WebPageSourcePlugin::init()
{
    m_renderer = new HTMLRenderer(&m_queue);
}

bool WebPageSourcePlugin::updateMedium(const MediumDescription*, Error* error)
{
    if (error)
        error->setCode(PLUGIN_NOT_AVAILABLE);
    return false;
}

void WebPageSourcePlugin::getOutputStreamDescription(OutputStreamDescription* description)
{
    if (!m_renderer)
        return;
    m_renderer->describeVideo(description);
    if (m_audio)
        m_audio->fillOutputStreamDescription(description);
}

bool WebPageSourcePlugin::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                                    uint64_t& duration, void*& context, bool&)
{
    SamplePacket* packet = m_queue.getPacket(true);
    if (!packet)
        return false;
    type = packet->getType();
    data = packet->getData();
    size = packet->getSize();
    time = packet->getTime();
    duration = packet->getDuration();
    context = packet;
    return true;
}

void WebPageSourcePlugin::freeFrame(unsigned char*, void* context)
{
    if (context)
        static_cast<SamplePacket*>(context)->release();
}

void WebPageSourcePlugin::getMediumDescription(MediumDescription* description)
{
    if (!description)
        return;
    description->setTitle(m_title.c_str());
    description->setDuration(m_duration);
    description->setSeekable(false);
    description->setLive(true);
}

bool WebPageSourcePlugin::start()
{
    m_queue.resetAbort();
    // One clock for picture and sound: both count their times from this
    // tick, so that a frame and a packet of the same time leave together.
    const uint32_t startTick = kiv::platform::GetTickCount();
    if (m_renderer)
        m_renderer->start(startTick);
    if (m_audio)
        m_audio->start(startTick);
    return true;
}

bool WebPageSourcePlugin::stop()
{
    if (m_renderer)
        m_renderer->stop();
    m_queue.abort();
    if (m_audio)
        m_audio->stop();
    return true;
}

bool WebPageSourcePlugin::pause()
{
    if (m_renderer)
        m_renderer->stop();
    if (m_audio)
        m_audio->stop();
    return true;
}

bool WebPageSourcePlugin::resume()
{
    const uint32_t startTick = kiv::platform::GetTickCount();
    if (m_renderer)
        m_renderer->start(startTick);
    if (m_audio)
        m_audio->start(startTick);
    return true;
}

bool WebPageSourcePlugin::close()
{
    return stop();
}

} // namespace kiv::webpagesource
