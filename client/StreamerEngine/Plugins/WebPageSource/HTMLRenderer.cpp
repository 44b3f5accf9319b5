/*
 * Renders a web page off screen and feeds it as timed raw video packets into a queue. The object
 * lives on the application's thread, where the view is loaded and getFrame paints it into
 * m_picture and copies that into m_frame. A grab thread runs grabLoop, which requests renders,
 * copies m_frame into packets and paces them by the shared start tick; m_frameLock guards the
 * hand-over. An address given to setUrl before init is kept and loaded by init. Until a finished
 * load leads to hideLoading, the frames show the loading animation instead of the page.
 */
#include "kiv/webpagesource/HTMLRenderer.h"

#include "kiv/webpagesource/EmbedPage.h"
#include "kiv/webpagesource/MyQWebPage.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"
#include "kiv/streamer/SampleFormats.h"

#include <QCoreApplication>
#include <QMovie>
#include <QNetworkCookie>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstring>

// The loading animation is compiled into this static library.
static void initResources()
{
    // The macro declares a function of the global namespace, so it has to be expanded outside the
    // namespace below.
    Q_INIT_RESOURCE(loading);
}

using kiv::platform::GetTickCount;
using kiv::streamer::SimpleSamplePacket;

namespace kiv::webpagesource {

namespace {

/// The previous render of the process, for the slow-rendering warning.
std::atomic<uint32_t> g_lastRender{0};

/// The embeds of the document as lists of [name, value] attribute pairs,
/// with the document's markup for the log.
const char* const kFindEmbeds =
    "(function(){var r={html:document.documentElement.outerHTML,embeds:[]};"
    "var es=document.getElementsByTagName('embed');"
    "for(var i=0;i<es.length;i++){var a=[];for(var j=0;j<es[i].attributes.length;j++)"
    "a.push([es[i].attributes[j].name,es[i].attributes[j].value]);r.embeds.push(a);}return r;})()";

// Takes the first attribute of that exact name; a missing one gives a null string, which toInt in
// focusOn turns into 0.
QString attribute(const EmbedPage::Attributes& attributes, const QString& name)
{
    for (const auto& a : attributes)
        if (a.first == name)
            return a.second;
    return {};
}

// Overwrites in place or appends, so that the element does not get a second attribute of the same
// name.
void setAttribute(EmbedPage::Attributes& attributes, const QString& name, const QString& value)
{
    for (auto& a : attributes)
        if (a.first == name) {
            a.second = value;
            return;
        }
    attributes.append({name, value});
}

} // namespace

HTMLRenderer::HTMLRenderer(kiv::streamer::InterleavedPacketQueue* queue)
    : m_picture(RenderParameters::kDefaultWidth, RenderParameters::kDefaultHeight, QImage::Format_RGB32), m_queue(queue)
{
    initResources();
    // Queued getFrame calls run on the object's thread, and Qt allows widgets only on the
    // application's thread, whichever thread constructs the renderer.
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

HTMLRenderer::~HTMLRenderer()
{
    // Ends the grab thread first, since it uses the members and posts calls to this object.
    stop();
    // The page before its profile.
    delete m_view;
    m_view = nullptr;
}

// Returns true when a load was begun and false when the address was only stored for init. The
// parameters are read in both cases, so they can still set the picture size before init.
bool HTMLRenderer::setUrl(const QString& address, const QString& parameters)
{
    const RenderParameters before = m_parameters;
    m_parameters.read(parameters);
    if (m_initialised) {
        // The frame was allocated for these; they hold for the stream.
        m_parameters.x = before.x;
        m_parameters.y = before.y;
        m_parameters.width = before.width;
        m_parameters.height = before.height;
    } else {
        m_pendingAddress = address;
        return false;
    }
    // Also accepts addresses typed without a scheme.
    const QUrl url = QUrl::fromUserInput(address);
    // The cookies go to the store ahead of the load, which is meant to send them.
    if (!m_parameters.cookies.isEmpty())
        setCookies(url);
    if (isDebugLogEnabled())
        logDebug(L"Loading %ls", address.toStdWString().c_str());
    // Tests the path alone, so a query does not hide the ending: "movie.swf?id=1" still gets the
    // embed page, with its full address.
    if (url.path().endsWith(QLatin1String(".swf")))
        m_view->setHtml(EmbedPage::forAddress(address), QUrl());
    else
        m_view->load(url);
    m_view->page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    return true;
}

void HTMLRenderer::setCookies(const QUrl& url)
{
    QWebEngineCookieStore* store = m_profile->cookieStore();
    const QStringList parts = m_parameters.cookies.split(QLatin1Char(';'));
    for (const QString& part : parts) {
        // Only the first equals sign separates: "a=1;b=x=y" gives a with "1" and b with "x=y".
        const int equals = part.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? part : part.left(equals);
        const QString value = equals < 0 ? part : part.mid(equals + 1);
        store->setCookie(QNetworkCookie(name.toLatin1(), value.toLatin1()), url);
    }
}

// Has to run on the application's thread because it creates widgets. A second call does nothing.
void HTMLRenderer::init()
{
    if (m_initialised)
        return;
    const int width = m_parameters.width;
    const int height = m_parameters.height;
    m_picture = QImage(width, height, QImage::Format_RGB32);
    m_picture.fill(Qt::black);
    // Four bytes per pixel, widened before multiplying: 1280 x 720 gives 3686400 bytes.
    m_frameSize = static_cast<int64_t>(width) * height * 4;

    // Off the record: cookies and cache stay in memory with this stream.
    m_profile = new QWebEngineProfile(this);
    m_loading = new QMovie(QStringLiteral(":/resources/loading.gif"), QByteArray(), this);
    // Created without a parent, so the destructor has to delete it; the profile and the animation
    // are children of this object.
    m_view = new QWebEngineView();
    m_view->setPage(new MyQWebPage(m_profile, m_view));
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    // The host's event loop outlives every stream's page.
    m_view->setAttribute(Qt::WA_QuitOnClose, false);
    m_view->resize(m_parameters.x + width, m_parameters.y + height);
    QWebEngineSettings* settings = m_view->page()->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    // No plug-ins on this platform, and a page from the network must not
    // reach local files or, once local, the network.
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    connect(m_view, &QWebEngineView::loadFinished, this, &HTMLRenderer::loadFinished);
    connect(m_view, &QWebEngineView::loadProgress, this, &HTMLRenderer::loadProgress);
    m_view->show();

    showLoading();
    {
        PScopedLock guard(m_frameLock);
        // Sized before m_initialised is set, because publishPicture copies into this buffer
        // without checking its length.
        m_frame.assign(static_cast<size_t>(m_frameSize), 0);
    }
    // Set before the stored address is loaded, as setUrl would otherwise just store it again. The
    // earlier setUrl call has already read the parameters, hence the empty string.
    m_initialised = true;
    if (!m_pendingAddress.isEmpty())
        setUrl(m_pendingAddress, QString());
}

// Polls every 100 ms until init is done, so it must not be called on the thread that is to run
// init. A stop ends the wait and leaves the description untouched.
void HTMLRenderer::describeVideo(kiv::streamer::OutputStreamDescription* description)
{
    while (!m_initialised)
        if (m_stop.waitFor(100))
            return;
    kiv::streamer::VideoPacketDescription* video = description ? description->getVideoDescription() : nullptr;
    if (!video)
        return;
    video->setCodec("raw");
    video->setNumber(static_cast<int>(m_frameSize));
    video->setPixelFormat(kiv::streamer::PIXEL_RGB32);
    video->setExtraVideoValue(1);
    video->setWidth(m_parameters.width);
    video->setHeight(m_parameters.height);
    video->setFrameRate(kFrameRate);
    // In microseconds, like the packet times: 25 frames per second would give 40000.
    m_frameDuration = static_cast<int64_t>(1000000 / kFrameRate);
}

void HTMLRenderer::showLoading()
{
    logDebug(L"showLoading");
    // Makes getFrame paint the animation instead of the view until hideLoading clears it.
    m_loadingShown = true;
    m_loading->start();
}

void HTMLRenderer::hideLoading()
{
    logDebug(L"hideLoading");
    m_loadingShown = false;
    m_loading->stop();
    emit pageShown();
}

void HTMLRenderer::getFrame()
{
    // Cleared before painting, so that a request made during this render queues another one.
    m_renderRequested = false;
    const uint32_t now = GetTickCount();
    // Unsigned subtraction stays right when the tick counter wraps. The first render of the
    // process is measured from 0 and so normally logs a warning.
    const uint32_t since = now - g_lastRender.exchange(now);
    if (since > 100 && isWarnLogEnabled())
        logWarn(L"Slow rendering %dms", static_cast<int>(since));
    if (!m_initialised)
        return;
    if (m_loadingShown) {
        const QPixmap frame = m_loading->currentPixmap();
        QPainter painter(&m_picture);
        painter.drawPixmap((m_picture.width() - frame.width()) / 2, (m_picture.height() - frame.height()) / 2, frame);
    } else {
        // The view is exactly the page area of offset plus picture; the
        // picture keeps its size whatever the page does to the view.
        const QImage page = m_view->grab().toImage();
        // Without an image the last published picture stays in use.
        if (page.isNull())
            return;
        QPainter painter(&m_picture);
        painter.drawImage(QPoint(0, 0), page,
                          QRect(m_parameters.x, m_parameters.y, m_parameters.width, m_parameters.height));
    }
    publishPicture();
}

void HTMLRenderer::publishPicture()
{
    // Held for the whole copy, so that grabFrame never takes a half-written picture.
    PScopedLock guard(m_frameLock);
    const int rowBytes = m_picture.width() * 4;
    for (int row = 0; row < m_picture.height(); ++row)
        std::memcpy(m_frame.data() + static_cast<size_t>(row) * rowBytes, m_picture.constScanLine(row),
                    static_cast<size_t>(rowBytes));
}

// Returns a copy of the last published picture without waiting for the render it requests, so the
// page is shown slightly behind. The caller owns the packet and sets its time.
SimpleSamplePacket* HTMLRenderer::grabFrame()
{
    // One request at a time: a main thread slower than the frame rate must
    // not collect a backlog of renders.
    if (!m_renderRequested.exchange(true))
        QMetaObject::invokeMethod(this, "getFrame", Qt::QueuedConnection);
    auto* packet = new SimpleSamplePacket();
    unsigned char* bytes;
    uint32_t size;
    {
        PScopedLock guard(m_frameLock);
        size = static_cast<uint32_t>(m_frame.size());
        bytes = new unsigned char[size];
        std::memcpy(bytes, m_frame.data(), size);
    }
    packet->set(kiv::streamer::VIDEO, bytes, size, 0, static_cast<uint64_t>(m_frameDuration.load()), false);
    return packet;
}

void HTMLRenderer::start(uint32_t startTick)
{
    // Ends a previous grab thread, which also signals m_stop; the reset therefore has to follow,
    // and come before the new thread, or grabLoop would return at once.
    stop();
    m_stop.reset();
    m_startTick = startTick;
    m_grabThread = std::make_unique<PThread>(this, &HTMLRenderer::grabLoop);
}

// Can be called repeatedly and without a thread. It joins the grab thread, so it must not be
// called from there.
void HTMLRenderer::stop()
{
    m_stop.signal();
    if (m_grabThread) {
        m_grabThread->join();
        m_grabThread.reset();
    }
}

int HTMLRenderer::grabLoop(PThreadArg)
{
    if (m_stop.isSet())
        return 0;
    int64_t n = 0;
    uint32_t minimum = 9999;
    uint32_t maximum = 0;
    const int statisticsPeriod = static_cast<int>(kFrameRate * 10.0F);
    for (;;) {
        // Computed from the frame number rather than summed up, so rounding does not accumulate:
        // at 25 frames per second frame 3 is due at 120000 microseconds.
        const auto time = static_cast<int64_t>(static_cast<double>(n) * 1000000 / kFrameRate);
        ++n;
        // A frame is grabbed when its time has come on the clock that the
        // sound track shares, so that it shows the page at its time and not
        // one frame early.
        int64_t wait = (time / 1000 - static_cast<int32_t>(GetTickCount() - m_startTick)) / 16 * 16;
        // The wait is cut towards zero to a multiple of 16 ms. For a frame due at 120 ms, a clock
        // at 100 gives 16, one at 130 gives 0, and one at 140 gives -16, which is logged as late.
        // Late frames are not dropped; the loop catches up by not waiting.
        if (wait < 0) {
            logDebug(L"video grab late by %dms", static_cast<int>(-wait));
            wait = 0;
        } else if (wait > 60 && isWarnLogEnabled()) {
            logWarn(L"%d video frame long timetowait %d ts %d", static_cast<int>(n), static_cast<int>(wait),
                    static_cast<int>(time));
        }
        if (wait > 0 && m_stop.waitFor(static_cast<int>(wait)))
            return 0;
        const uint32_t t0 = GetTickCount();
        SimpleSamplePacket* packet = grabFrame();
        packet->setTime(static_cast<uint64_t>(time));
        const uint32_t now = GetTickCount();
        // The signed cast makes this negative while the start tick still lies ahead, and the
        // statistics then wait.
        const int64_t elapsed = static_cast<int32_t>(now - m_startTick);
        const uint32_t took = now - t0;
        if (isDebugLogEnabled() && elapsed > 0) {
            minimum = std::min(minimum, took);
            maximum = std::max(maximum, took);
            // Logs once per ten seconds' worth of frames; minimum and maximum cover the whole run,
            // not just that period.
            if (n % statisticsPeriod == 0) {
                logDebug(L"Frame %d ts %d : avg %d, min %d, max %d, fps %f", static_cast<int>(n), static_cast<int>(time),
                         static_cast<int>(elapsed / n), static_cast<int>(minimum), static_cast<int>(maximum),
                         n * 1000.0 / static_cast<double>(elapsed));
                logDebug(L"queue %d packets, %d bytes", m_queue->size(), static_cast<int>(m_queue->getTotalBytes()));
            }
        }
        // Waits for room like any producer, but gives up once stopped, so
        // that stop and pause never hang on a reader that has gone.
        while (m_queue->isFull() && !m_stop.isSet())
            m_stop.waitFor(5);
        if (m_stop.isSet()) {
            // The queue has not taken this packet, so it is released here.
            packet->release();
            return 0;
        }
        m_queue->addPacket(packet);
    }
}

void HTMLRenderer::loadProgress(int progress)
{
    logDebug(L"loadProgress %d", progress);
}

// A failed load takes the same path as a good one. When focusOn replaces the page, this runs again
// with focusVideo cleared and goes on to checkMetaRefresh, which can end the animation.
void HTMLRenderer::loadFinished(bool ok)
{
    logDebug(L"loadFinished %d", ok ? 1 : 0);
    if (m_parameters.focusVideo) {
        findVideoTag(true);
        return;
    }
    checkMetaRefresh();
}

void HTMLRenderer::checkMetaRefresh()
{
    // The script's result arrives later, when the renderer may be gone; the guarded pointer is
    // then null.
    QPointer<HTMLRenderer> self(this);
    m_view->page()->runJavaScript(QStringLiteral("document.documentElement.outerHTML"), [self](const QVariant& html) {
        if (!self)
            return;
        // A page that is about to redirect stays hidden behind the animation; the load it leads to
        // brings control back here. The match is case-sensitive.
        if (html.toString().indexOf(QStringLiteral("<meta http-equiv=\"REFRESH\"")) > 0) {
            logDebug(L"meta refresh page, keep loading");
            return;
        }
        if (self->m_loadingShown)
            self->hideLoading();
        self->m_view->page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    });
}

// Looks for a large embed and reloads the view with it alone. If the first search finds none, the
// page is shown as it is and one more search follows after 100 ms, for embeds that scripts add
// late.
void HTMLRenderer::findVideoTag(bool retry)
{
    QPointer<HTMLRenderer> self(this);
    m_view->page()->runJavaScript(QString::fromLatin1(kFindEmbeds), [self, retry](const QVariant& found) {
        if (!self)
            return;
        // Remembered before focusOn, which clears focusVideo on success; comparing the two tells a
        // hit from a miss.
        const bool focused = self->m_parameters.focusVideo;
        self->focusOn(found);
        if (!focused || !retry)
            return;
        if (!self->m_parameters.focusVideo) {
            logDebug(L"found video tag, reloading");
            return;
        }
        QTimer::singleShot(100, self.data(), [self] {
            if (self)
                self->findVideoTag(false);
        });
        self->checkMetaRefresh();
    });
}

void HTMLRenderer::focusOn(const QVariant& found)
{
    const QVariantMap result = found.toMap();
    const QVariantList embeds = result.value(QStringLiteral("embeds")).toList();
    if (embeds.isEmpty()) {
        if (isInfoLogEnabled())
            logInfo(L"Failed to find video tag in %ls",
                    result.value(QStringLiteral("html")).toString().toStdWString().c_str());
        return;
    }
    for (const QVariant& embed : embeds) {
        EmbedPage::Attributes attributes;
        for (const QVariant& pair : embed.toList()) {
            const QVariantList nameValue = pair.toList();
            if (nameValue.size() == 2)
                attributes.append({nameValue[0].toString(), nameValue[1].toString()});
        }
        const QString width = attribute(attributes, QStringLiteral("width"));
        const QString height = attribute(attributes, QStringLiteral("height"));
        const bool full = width == QLatin1String("100%") && height == QLatin1String("100%");
        // Accepts 100% in both directions or pixel sizes above 300 x 200: "640" by "360" passes,
        // "300" by "250" does not. A value such as "50%" converts to 0 and fails. The first embed
        // that passes is used.
        if (!full && !(width.toInt() > 300 && height.toInt() > 200))
            continue;
        const QString source = attribute(attributes, QStringLiteral("src"));
        logDebug(L"Focus on %ls", source.toStdWString().c_str());
        setAttribute(attributes, QStringLiteral("width"), QStringLiteral("100%"));
        setAttribute(attributes, QStringLiteral("height"), QStringLiteral("100%"));
        // The new document is set without a base address, so a relative source has to be resolved
        // against the current page first.
        if (!source.startsWith(QLatin1String("http")))
            setAttribute(attributes, QStringLiteral("src"), m_view->url().resolved(QUrl(source)).toString());
        const QString html = EmbedPage::forElement(attributes);
        // Cleared before the reload, so that its loadFinished does not search again.
        m_parameters.focusVideo = false;
        logDebug(L"%ls", html.toStdWString().c_str());
        m_view->setHtml(html, QUrl());
        return;
    }
}

} // namespace kiv::webpagesource
