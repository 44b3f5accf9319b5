#pragma once
// The password line edit of the forms: while it has the focus and Caps Lock
// is on, a small warning picture shows at its right end. Where the lock state
// cannot be read (no X11 display) no warning ever shows.

#include <QLineEdit>

class KPasswordField : public QLineEdit {
    Q_OBJECT
public:
    explicit KPasswordField(QWidget* parent = nullptr);

    /// Whether the Caps Lock picture shows now.
    bool isWarningShown() const;

signals:
    void capsLockPressed();

public slots:
    /// Shows or removes the picture by the current Caps Lock state.
    void slot_capsLockPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyCapsLockState();
};
