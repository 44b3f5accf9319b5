/*
 * Shows the clean-up's log as plain read-only text, replaced as a whole on each update; the pane
 * and layout belong to the window through Qt's parent ownership.
 */
#include "CleanerWindow.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

CleanerWindow::CleanerWindow(QWidget* parent) : QWidget(parent), m_pane(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("KivCleaner"));
    setObjectName(QStringLiteral("KIVCLEANER"));
    m_pane->setReadOnly(true);
    m_pane->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pane);
    resize(640, 400);
}

void CleanerWindow::setLog(const QString& text)
{
    m_pane->setPlainText(text);
    // Replacing the text resets the view, so the newest line must be scrolled to each time.
    m_pane->verticalScrollBar()->setValue(m_pane->verticalScrollBar()->maximum());
}

QString CleanerWindow::log() const { return m_pane->toPlainText(); }
