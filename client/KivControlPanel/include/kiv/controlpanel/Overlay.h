#pragma once
// A translucent cover over a window (or a table) that holds at most one
// widget: a spinner, a message. Its object name "popup" gives it the
// application style sheet's dimmed background.

#include <QWidget>

class QVBoxLayout;

class Overlay : public QWidget {
public:
    /// Without parent it gets neither the name nor a layout.
    explicit Overlay(QWidget* parent);
    ~Overlay() override;

    /// Places widget in the overlay (the one shown widget).
    void setWidget(QWidget* widget);
    /// Takes the shown widget out again (detached, not deleted).
    void clear();
    QWidget* shownWidget() const { return m_shownWidget; }

private:
    QWidget* m_shownWidget{nullptr};
    QVBoxLayout* m_layout{nullptr};
};
