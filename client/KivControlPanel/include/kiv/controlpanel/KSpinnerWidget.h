#pragma once
// The animated waiting picture with a line of text under it.

#include <QWidget>

class QLabel;
class QMovie;
class QTimer;

class KSpinnerWidget : public QWidget {
    Q_OBJECT
public:
    /// animationPath: a resource of the animation; text: the line below it.
    KSpinnerWidget(const QString& animationPath, const QString& text);
    ~KSpinnerWidget() override;

    void start();
    void stop();
    void setText(const QString& text);
    QString text() const;
    bool isRunning() const;

private:
    QLabel* m_spinner{nullptr};
    QLabel* m_waitingLabel{nullptr};
    QMovie* m_movie{nullptr};
    QTimer* m_repaintTimer{nullptr};
};
