#pragma once
// The four media-type toggles of a media sources row (video, photo, audio,
// document). It emits nothing: the owner reads the toggles back when it
// looks for changes.

#include <QWidget>

class QPushButton;

class MediaSourcesFiltersWidget : public QWidget {
public:
    MediaSourcesFiltersWidget(bool video, bool audio, bool photo, bool document, QWidget* parent = nullptr);

    bool isVideoChecked() const;
    bool isAudioChecked() const;
    bool isPhotoChecked() const;
    bool isDocumentChecked() const;

private:
    QPushButton* m_videoButton{nullptr};
    QPushButton* m_picturesButton{nullptr};
    QPushButton* m_audioButton{nullptr};
    QPushButton* m_documentsButton{nullptr};
};
