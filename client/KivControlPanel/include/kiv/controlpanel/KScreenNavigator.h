#pragma once
// The stack of screens of the main window: a screen opened from another is
// pushed, the title bar's back button pops it. Only the top screen hears
// goBackRequested(). The stack does not own the screens.

#include <QObject>
#include <QVector>

class KContent;
class QLabel;
class QVBoxLayout;
class QWidget;

class KScreenNavigator : public QObject {
    Q_OBJECT
public:
    /// The process-wide navigator.
    static KScreenNavigator* instance();

    explicit KScreenNavigator(QObject* parent = nullptr);
    ~KScreenNavigator() override;

    void setTitleBar(QWidget* titleBar);
    /// Also lays out the container for the screens.
    void setContainer(QWidget* container);
    /// Also connects the button's clicked() to pGoBackRequested().
    void setBackButton(QWidget* backButton);
    void setTitleLabel(QLabel* titleLabel);

    /// Asks the top screen whether the window may close.
    bool quitApplication();
    /// Puts a screen into the container.
    void showScreen(KContent* screen);
    void setTitle(const QString& title);
    void showTitleBar();
    void hideTitleBar();
    void enableBackButton();
    void disableBackButton();

    /// The screens, bottom first.
    const QVector<KContent*>& stack() const { return m_stack; }

signals:
    void goBackRequested();

public slots:
    /// Pushes newScreen unless the top screen refuses its commit (asked only
    /// when commitChanges is true); updates it when updateController is true.
    void loadNextScreen(KContent* newScreen, bool updateController, bool commitChanges);
    void loadNextScreen(KContent* newScreen, bool updateController);
    void loadNextScreen(KContent* newScreen);
    /// Pops the top screen; with a single screen nothing moves.
    void loadPreviousScreen();
    /// Replaces the top screen by newPreviousScreen.
    void loadPreviousScreenWithIntermediate(KContent* newPreviousScreen);
    void pGoBackRequested();

private:
    void moveBackConnection(KContent* from, KContent* to);

    QVector<KContent*> m_stack;
    KContent* m_leftScreen{nullptr};
    QWidget* m_titleBar{nullptr};
    QWidget* m_container{nullptr};
    QWidget* m_backButton{nullptr};
    QLabel* m_titleLabel{nullptr};
    QVBoxLayout* m_containerLayout{nullptr};
};
