// One launcher per user: the first holds a lock file and listens on a local
// socket, both in the user's runtime folder; a later one connects, hands
// over a message and gets the first one's instance tag back. The runtime
// folder is $XDG_RUNTIME_DIR, else a 0700 "/tmp/tarnwell-<uid>" checked with
// lstat; the lock is an open-file-description lock on a 0600 file opened
// O_NOFOLLOW, and a peer of another uid is dropped (SO_PEERCRED).
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace Aurelis {

// How long a request may take: for its count, and for each further piece.
struct PeerReceiveWaits {
    int countMs = 30000;
    int restMs = 2000;
};

class QtLocalPeer : public QObject {
    Q_OBJECT

public:
    QtLocalPeer(QObject* parent, const QString& appId, const QString& instanceTag, PeerReceiveWaits waits = {});
    ~QtLocalPeer() override;
    QtLocalPeer(const QtLocalPeer&) = delete;
    QtLocalPeer& operator=(const QtLocalPeer&) = delete;

    // True when another launcher of this user holds the lock.
    bool isClient();
    // The running launcher's answer; null when none runs or none could be
    // reached, empty when it did not answer in time.
    QString sendMessage(const QString& message, int timeoutMs = 5000);

    const QString& socketName() const { return m_socketName; }
    QString socketPath() const;
    QString lockPath() const;

    // $XDG_RUNTIME_DIR, else /tmp/tarnwell-<uid> (made 0700); empty when
    // neither is a private folder of this user.
    static QString ChannelFolder();
    static QString SocketNameFor(const QString& id, const QString& prefixSource);

signals:
    void messageReceived(const QString& message);

private slots:
    void receiveConnection();

private:
    class Request;
    bool TakeLock();

    QString m_instanceTag;
    QString m_socketName;
    QString m_folder;
    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
    bool m_locked = false;
    PeerReceiveWaits m_waits;
    int m_openRequests = 0;
};

}  // namespace Aurelis
