#pragma once
// Closes every message box as soon as it is open, with a chosen answer, and
// notes what the screen looked like meanwhile (by a probe the test gives).

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

class BoxCloser {
public:
    using Probe = std::function<void(QMessageBox*)>;
    BoxCloser(QMessageBox::StandardButton answer, Probe probe)
        : m_answer(answer), m_probe(std::move(probe))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { scan(); });
        m_timer.start();
    }
    int closed() const { return m_closed; }

private:
    void scan()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || m_seen.end() != std::find(m_seen.begin(), m_seen.end(), box))
                continue;
            m_seen.push_back(box);
            if (m_probe)
                m_probe(box);
            ++m_closed;
            QAbstractButton* button = box->button(m_answer);
            if (button)
                button->click();
            else
                box->done(m_answer);
        }
    }

    QTimer m_timer;
    QMessageBox::StandardButton m_answer;
    Probe m_probe;
    std::vector<QPointer<QMessageBox>> m_seen;
    int m_closed{0};
};
