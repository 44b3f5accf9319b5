#pragma once
// The wizard's wait cursor for the length of a scope: the pages set it while
// they call other processes, and every way out of the call (a return, an
// exception, a message box shown on the way) takes it off again.

#include <QCursor>
#include <QPointer>
#include <QWidget>

class WizardWaitCursor {
public:
    /// wizard: may be null (a page not yet in a wizard); then nothing happens.
    explicit WizardWaitCursor(QWidget* wizard) : m_wizard(wizard)
    {
        if (m_wizard)
            m_wizard->setCursor(Qt::WaitCursor);
    }
    ~WizardWaitCursor() { release(); }
    WizardWaitCursor(const WizardWaitCursor&) = delete;
    WizardWaitCursor& operator=(const WizardWaitCursor&) = delete;

    /// Takes the cursor off before the scope ends (before a message box).
    void release()
    {
        if (m_wizard)
            m_wizard->unsetCursor();
        m_wizard = nullptr;
    }

private:
    QPointer<QWidget> m_wizard;
};
