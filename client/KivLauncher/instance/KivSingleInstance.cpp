#include "kiv/launcher/instance/KivSingleInstance.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ProcessTable.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/LocalPeer.h"
#include "kiv/platform/Places.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <string>

namespace {

constexpr int kLockWaitMs = 5000;
constexpr int kProbeMs = 1000;
constexpr int kMaxMessageBytes = 256;
/// The sub-folder of the private runtime folder that holds the sockets and locks.
constexpr const char* kFolder = "instances";

/// The data root as the file system knows it: a root spelled through a link,
/// with "." or ".." or a trailing '/', is still the one root.
std::string realDataRoot()
{
    std::string root = ProcessTable::resolved(kiv::platform::kivRoot());
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

/// A connected socket whose listener is this user's; any other is no instance of ours.
bool reachedOwnInstance(QLocalSocket& socket)
{
    return kiv::platform::localPeerIsThisUser(static_cast<int>(socket.socketDescriptor()));
}

} // namespace

KivSingleInstance::KivSingleInstance(const QString& programName, QObject* parent)
    : QObject(parent), m_name(serverName(programName))
{
}

KivSingleInstance::~KivSingleInstance() { release(); }

QString KivSingleInstance::serverName(const QString& programName)
{
    // In the user's private runtime folder, where nobody else can put a
    // socket or a lock that a start would take for its running instance: in
    // a shared folder any local user could keep Kiv from starting.
    const std::string folder = kiv::platform::privateTemporarySubFolder(kFolder);
    if (folder.empty())
        return QString();
    // The root folder is part of the key: two data roots of one user are two
    // systems, one root however it is spelled is one. A digest keeps the path
    // short (a socket path holds 107 bytes).
    const QByteArray root = QByteArray::fromStdString(realDataRoot());
    const QByteArray digest = QCryptographicHash::hash(root, QCryptographicHash::Sha1).toHex().left(12);
    return QFile::decodeName(QByteArray::fromStdString(folder)) +
           QStringLiteral("%1-%2").arg(programName, QString::fromLatin1(digest));
}

bool KivSingleInstance::answers(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    const bool connected = socket.waitForConnected(timeoutMs) && reachedOwnInstance(socket);
    socket.abort();
    return connected;
}

bool KivSingleInstance::isRunning()
{
    if (m_server && m_server->isListening())
        return false;
    if (m_name.isEmpty()) {
        // Nowhere private to meet: a start is not kept from running by it.
        logWarn(L"[KivSingleInstance::isRunning] no private runtime folder for the single-instance socket: "
                L"another instance cannot be told");
        return false;
    }
    QLockFile lock(m_name + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(kLockWaitMs))
        return answers(kProbeMs);
    if (answers(kProbeMs))
        return true;
    // No instance of ours answers: whatever socket file is there was left by
    // a crash, or is not ours, and gives way.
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
    if (m_name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // A message for the running instance goes to no one else.
    if (!reachedOwnInstance(socket)) {
        socket.abort();
        return false;
    }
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
