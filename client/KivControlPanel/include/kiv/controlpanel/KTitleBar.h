#pragma once
// The bar above every screen: the back button and the screen's title.

#include <QWidget>

class QFrame;
class QLabel;
class QToolButton;

class KTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit KTitleBar(QWidget* parent = nullptr);

    QToolButton* backButton() const { return m_buttonBack; }
    QLabel* titleLabel() const { return m_title; }

private:
    QFrame* m_frame{nullptr};
    QToolButton* m_buttonBack{nullptr};
    QLabel* m_title{nullptr};
};
