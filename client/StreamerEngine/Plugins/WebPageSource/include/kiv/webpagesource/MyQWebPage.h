#pragma once

#include <QWebEnginePage>

namespace kiv::webpagesource {

/// The rendered page: it presents the fixed user agent, and it shows no
/// dialog and opens no window, as nobody sits in front of it.
class MyQWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    static const char* const kUserAgent;

    MyQWebPage(QWebEngineProfile* profile, QObject* parent);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value, QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& old, const QStringList& types) override;
};

} // namespace kiv::webpagesource
