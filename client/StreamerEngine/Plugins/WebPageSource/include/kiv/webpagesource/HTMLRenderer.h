#pragma once
// Renders a web page off screen into raw RGB32 video packets at 24 frames
// per second, paced in real time. The page and every slot live on the
// application's main thread; a grab thread of its own turns the last
// finished picture into one packet per frame period. Until the page has
// loaded, an animation is streamed instead.

#include "kiv/webpagesource/RenderParameters.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/InterleavedPacketQueue.h"
#include "kiv/streamer/StreamDescription.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QMovie;
class QWebEngineProfile;
class QWebEngineView;

namespace kiv::webpagesource {

class HTMLRenderer : public QObject {
    Q_OBJECT
public:
    static constexpr float kFrameRate = 24.0F;

    /// Moves itself to the application's thread.
    explicit HTMLRenderer(kiv::streamer::InterleavedPacketQueue* queue);
    /// Stops the grab thread; runs on the main thread.
    ~HTMLRenderer() override;

    /// Reads the parameters; before init keeps the address for init and
    /// returns false, afterwards loads it and returns true.
    bool setUrl(const QString& address, const QString& parameters);
    /// Fills the video part of description once init has run; returns at
    /// once, filling nothing, when the renderer is stopped meanwhile.
    void describeVideo(kiv::streamer::OutputStreamDescription* description);
    /// Starts the grab thread; its frame of time t is grabbed at startTick + t.
    void start(uint32_t startTick);
    /// Ends the grab thread.
    void stop();
    /// One video packet holding the last finished picture.
    kiv::streamer::SimpleSamplePacket* grabFrame();

    int width() const { return m_parameters.width; }
    int height() const { return m_parameters.height; }

public slots:
    void getFrame();
    void init();
    void loadProgress(int progress);
    void loadFinished(bool ok);
    /// Looks for the page's player; when found the page is replaced by it.
    /// With retry, a miss is looked at once more after 100 ms.
    void findVideoTag(bool retry = false);

signals:
    /// The page is shown in place of the loading animation.
    void pageShown();

private:
    int grabLoop(PThreadArg);
    void showLoading();
    void hideLoading();
    /// A page that refreshes itself keeps the animation; others are shown.
    void checkMetaRefresh();
    void focusOn(const QVariant& found);
    void setCookies(const QUrl& url);
    /// Copies the output picture into the frame buffer.
    void publishPicture();

    QWebEngineProfile* m_profile{nullptr};
    QWebEngineView* m_view{nullptr};
    QMovie* m_loading{nullptr};
    std::atomic<bool> m_initialised{false};
    bool m_loadingShown{false};
    RenderParameters m_parameters;
    int64_t m_frameSize{0};
    /// Under the frame lock.
    std::vector<unsigned char> m_frame;
    std::atomic<int64_t> m_frameDuration{41666};
    /// A getFrame is queued and has not run yet.
    std::atomic<bool> m_renderRequested{false};
    QString m_pendingAddress;
    PCondMutex m_stop{false};
    QImage m_picture;
    std::unique_ptr<PThread> m_grabThread;
    kiv::streamer::InterleavedPacketQueue* m_queue;
    uint32_t m_startTick{0};
    PMutex m_frameLock{true};
};

} // namespace kiv::webpagesource
