#include "kiv/controlpanel/MediaSourcesFiltersWidget.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {

QPushButton* makeToggle(QWidget* parent, const char* name, QHBoxLayout* layout)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setCheckable(true);
    button->setChecked(true);
    button->setFlat(true);
    button->setText(QString());
    button->setMinimumSize(0, 16);
    button->setMaximumSize(20, 15);
    layout->addWidget(button);
    return button;
}

QString toggleRules(const char* button, const char* image)
{
    return QStringLiteral("#%1:checked { background-image: url(:/filters/img/filter_%2_on.png); }\n"
                          "#%1:!checked { background-image: url(:/filters/img/filter_%2_off.png); }\n")
        .arg(QLatin1String(button), QLatin1String(image));
}

} // namespace

MediaSourcesFiltersWidget::MediaSourcesFiltersWidget(bool video, bool audio, bool photo, bool document, QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MediaSourcesFiltersWidget"));
    resize(95, 16);
    setMinimumSize(0, 0);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout_2"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_videoButton = makeToggle(this, "videoButton", layout);
    m_picturesButton = makeToggle(this, "picturesButton", layout);
    m_audioButton = makeToggle(this, "audioButton", layout);
    m_documentsButton = makeToggle(this, "documentsButton", layout);
    setStyleSheet(QStringLiteral("#audioButton, #documentsButton, #picturesButton, #videoButton { border: none;"
                                 " background: transparent; margin: 0; padding: 0; font: normal 8pt;"
                                 " background-repeat: no-repeat; background-position: center; }\n") +
                  toggleRules("videoButton", "video") + toggleRules("picturesButton", "pictures") +
                  toggleRules("audioButton", "audio") + toggleRules("documentsButton", "documents"));
    m_videoButton->setChecked(video);
    m_audioButton->setChecked(audio);
    m_picturesButton->setChecked(photo);
    m_documentsButton->setChecked(document);
}

bool MediaSourcesFiltersWidget::isVideoChecked() const
{
    return m_videoButton->isChecked();
}

bool MediaSourcesFiltersWidget::isAudioChecked() const
{
    return m_audioButton->isChecked();
}

bool MediaSourcesFiltersWidget::isPhotoChecked() const
{
    return m_picturesButton->isChecked();
}

bool MediaSourcesFiltersWidget::isDocumentChecked() const
{
    return m_documentsButton->isChecked();
}
