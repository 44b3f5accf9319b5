#include "kiv/launcher/instance/KivSingleInstance.h"

#include "kiv/platform/Places.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <unistd.h>

namespace {

constexpr int kLockWaitMs = 5000;
constexpr int kProbeMs = 1000;
constexpr int kMaxMessageBytes = 256;

} // namespace

KivSingleInstance::KivSingleInstance(const QString& programName, QObject* parent)
    : QObject(parent), m_name(serverName(programName))
{
}

KivSingleInstance::~KivSingleInstance() { release(); }

QString KivSingleInstance::serverName(const QString& programName)
{
    // The root folder is part of the key: two data roots of one user are two
    // systems. A digest keeps the path short (a socket path holds 107 bytes).
    const QByteArray root = QByteArray::fromStdString(kiv::platform::kivRoot());
    const QByteArray digest = QCryptographicHash::hash(root, QCryptographicHash::Sha1).toHex().left(12);
    return QDir::tempPath() + QStringLiteral("/%1-%2-%3").arg(programName).arg(getuid()).arg(QString::fromLatin1(digest));
}

bool KivSingleInstance::answers(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    const bool connected = socket.waitForConnected(timeoutMs);
    socket.abort();
    return connected;
}

bool KivSingleInstance::isRunning()
{
    if (m_server && m_server->isListening())
        return false;
    QLockFile lock(m_name + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(kLockWaitMs))
        return answers(kProbeMs);
    if (answers(kProbeMs))
        return true;
    // Nobody answers: whatever socket file is there was left by a crash.
    QLocalServer::removeServer(m_name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &KivSingleInstance::onConnection);
    return false;
}

void KivSingleInstance::onConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            // The bytes of a message may arrive in pieces: wait for its line end.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessageBytes)
                    socket->abort();
                return;
            }
            const QString message = QString::fromLatin1(socket->readLine(kMaxMessageBytes)).trimmed();
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            emit messageReceived(message);
        });
    }
}

bool KivSingleInstance::sendMessage(const QString& text, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(text.toLatin1() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    return socket.readLine().startsWith("ok");
}

void KivSingleInstance::release()
{
    if (!m_server)
        return;
    m_server->close();
    m_server.reset();
}
