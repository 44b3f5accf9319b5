#include "kiv/setupwizard/app/RedirectPage.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString RedirectPage::portalUrl(const QString& urlTemplate, const QString& login)
{
    if (urlTemplate.isEmpty())
        return QString();
    QString text = urlTemplate;
    text.replace(QLatin1String("{LOGIN}"), QString::fromLatin1(QUrl::toPercentEncoding(login)));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    return text;
}

QString RedirectPage::html(const QString& url)
{
    return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"
                          "<HTML><HEAD><TITLE>Kiv</TITLE><META http-equiv=\"REFRESH\" content=\"0;url=") +
           url.toHtmlEscaped() + QStringLiteral("\"></HEAD><BODY></BODY></HTML>");
}

bool RedirectPage::write(const QString& path, const QString& url)
{
    const QByteArray file = QFile::encodeName(path);
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // An older page may have been made with wider rights.
    bool ok = ::fchmod(fd, 0600) == 0;
    const QByteArray text = html(url).toUtf8();
    qint64 done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += n;
    }
    return ::close(fd) == 0 && ok;
}
