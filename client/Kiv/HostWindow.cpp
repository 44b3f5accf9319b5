#include "HostWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

HostWindow::HostWindow() : m_window(std::make_unique<QWidget>())
{
    m_window->resize(200, 120);
    auto* quit = new QPushButton(QStringLiteral("Quit"), m_window.get());
    quit->setGeometry(10, 40, 180, 40);
    QObject::connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    m_window->show();
}

HostWindow::~HostWindow() = default;

void HostWindow::showModules(const std::vector<std::wstring>& shortNames)
{
    m_window->setWindowTitle(titleFor(shortNames));
}

QString HostWindow::titleFor(const std::vector<std::wstring>& shortNames)
{
    std::wstring title = L"Kiv - ";
    for (const std::wstring& name : shortNames)
        title += name + L", ";
    title.erase(title.size() - 2);
    return QString::fromStdWString(title);
}
