#pragma once
// The control panel's one window: the title bar above the content area where
// the navigator shows the screens, and the overlay that dims the whole window.
// Closing it asks the top screen first.

#include <QFrame>

class KScreenNavigator;
class KTitleBar;
class Overlay;
class QVBoxLayout;

class KMainWindow : public QFrame {
    Q_OBJECT
public:
    KMainWindow(const QString& objectName, const QString& windowTitle);
    ~KMainWindow() override;

    void setNavigator(KScreenNavigator* navigator);
    KTitleBar* titleBar() const { return m_titleBar; }
    QWidget* contentArea() const { return m_content; }
    Overlay* overlay() const { return m_overlay; }

    static constexpr int kWidth = 400;
    static constexpr int kHeight = 450;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    KTitleBar* m_titleBar{nullptr};
    QWidget* m_content{nullptr};
    Overlay* m_overlay{nullptr};
    QVBoxLayout* m_layout{nullptr};
    KScreenNavigator* m_navigator{nullptr};
};
