#include "kiv/controlpanel/KSpinnerWidget.h"

#include <QLabel>
#include <QMovie>
#include <QTimer>
#include <QVBoxLayout>

KSpinnerWidget::KSpinnerWidget(const QString& animationPath, const QString& text) : QWidget(nullptr)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("SpinnerWidget"));
    resize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_spinner = new QLabel(this);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    m_spinner->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_spinner);
    m_waitingLabel = new QLabel(this);
    m_waitingLabel->setObjectName(QStringLiteral("label_waiting"));
    QFont bold = m_waitingLabel->font();
    bold.setBold(true);
    bold.setWeight(75);
    m_waitingLabel->setFont(bold);
    m_waitingLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_waitingLabel->setText(tr("Loading..."));
    layout->addWidget(m_waitingLabel);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_movie = new QMovie(animationPath);
    m_spinner->setMovie(m_movie);
    m_waitingLabel->setText(text);
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setInterval(200);
    connect(m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
}

KSpinnerWidget::~KSpinnerWidget()
{
    delete m_movie;
}

void KSpinnerWidget::start()
{
    m_movie->start();
    m_repaintTimer->start();
}

void KSpinnerWidget::stop()
{
    m_movie->stop();
    m_repaintTimer->stop();
}

void KSpinnerWidget::setText(const QString& text)
{
    m_waitingLabel->setText(text);
}

QString KSpinnerWidget::text() const
{
    return m_waitingLabel->text();
}

bool KSpinnerWidget::isRunning() const
{
    return m_repaintTimer->isActive();
}
