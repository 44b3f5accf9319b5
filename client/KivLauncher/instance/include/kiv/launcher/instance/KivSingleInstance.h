#pragma once
// One launcher per user and data root, and the messages that a later start
// passes to the running one. The running instance listens on a local socket
// in the user's private runtime folder, named after the program and the root
// folder's real path; a later start that reaches it is the duplicate. A
// socket left by a crashed instance answers no one, and one whose listener
// is another user's is no instance of ours: either is removed and the start
// goes on. A lock file beside the socket keeps two simultaneous starts from
// both taking the listener.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

class KivSingleInstance : public QObject {
    Q_OBJECT

public:
    /// Nothing is checked or listened yet.
    explicit KivSingleInstance(const QString& programName, QObject* parent = nullptr);
    ~KivSingleInstance() override;
    KivSingleInstance(const KivSingleInstance&) = delete;
    KivSingleInstance& operator=(const KivSingleInstance&) = delete;

    /// True when another instance answers; otherwise this one becomes the
    /// listener (once) and later calls answer false at once.
    bool isRunning();
    /// Passes text to the running instance; false when none took it within timeoutMs.
    bool sendMessage(const QString& text, int timeoutMs);
    /// True when an instance of ours listens (nothing is sent, nothing taken over).
    bool answers(int timeoutMs) const;
    /// Stops listening, so that a successor can take over.
    void release();
    /// Full path of the socket of programName for this user and data root;
    /// empty when the user has no private runtime folder.
    static QString serverName(const QString& programName);

signals:
    /// A message of a later start (main thread).
    void messageReceived(const QString& message);

private:
    void onConnection();

    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};
