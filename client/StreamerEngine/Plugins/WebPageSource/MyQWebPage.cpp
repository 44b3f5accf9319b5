#include "kiv/webpagesource/MyQWebPage.h"

#include "kiv/foundation/CBBLog.h"

#include <QWebEngineProfile>

namespace kiv::webpagesource {

const char* const MyQWebPage::kUserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US) AppleWebKit/532.8 (KHTML, like Gecko) Chrome/4.0.302.3 "
    "Safari/532.8";

MyQWebPage::MyQWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent)
{
    profile->setHttpUserAgent(QString::fromLatin1(kUserAgent));
}

QWebEnginePage* MyQWebPage::createWindow(WebWindowType)
{
    logDebug(L"Page asked for a new window: refused");
    return nullptr;
}

void MyQWebPage::javaScriptAlert(const QUrl&, const QString&) {}

bool MyQWebPage::javaScriptConfirm(const QUrl&, const QString&)
{
    return false;
}

bool MyQWebPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*)
{
    return false;
}

QStringList MyQWebPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&)
{
    return {};
}

} // namespace kiv::webpagesource
