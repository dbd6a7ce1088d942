/*
 * Settles by a file lock which process is the server, then carries one message and one answer per
 * connection. isClient() starts the server when it wins the lock, and sendMessage() calls it
 * first, so trying to send can itself make this process the server. receiveConnection() gives an
 * accepted socket its own Request, which reads a big-endian 32-bit byte count and that many bytes,
 * writes the instance tag back, emits messageReceived and deletes itself. The receiving side runs
 * on signals and timers and so needs an event loop, while the sending side blocks.
 */
#include "Launcher/App/Instance/QtLocalPeer.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "Launcher/App/Common/LauncherPaths.h"

namespace Aurelis {
namespace {

// A request is a few bytes; nothing bigger is read.
constexpr quint32 kMaxMessageBytes = 64 * 1024;
// Counted in m_openRequests; with eight Requests alive, a ninth connection is dropped unanswered.
constexpr int kMaxOpenRequests = 8;
constexpr int kAnswerWriteMs = 1000;

// Uses lstat so that a symbolic link is judged as a link and refused. Any group or other bit fails
// the mask: 0700 passes, while 0750 leaves 050 and does not.
bool IsPrivateFolder(const QByteArray& path) {
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

bool PeerIsThisUser(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

}  // namespace

// One incoming request, read as its bytes arrive; the time limits run
// between arrivals and the connection goes when it is answered or abandoned.
class QtLocalPeer::Request : public QObject {
public:
    Request(QtLocalPeer* peer, QLocalSocket* socket) : QObject(peer), m_peer(peer), m_socket(socket) {
        socket->setParent(this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Request::OnTimeout);
        connect(socket, &QLocalSocket::readyRead, this, &Request::OnData);
        connect(socket, &QLocalSocket::disconnected, this, &Request::OnDisconnected);
        ++m_peer->m_openRequests;
        m_timer.start(m_peer->m_waits.countMs);
        // Bytes may have arrived before readyRead was connected, and no signal would come for
        // those, so the buffer is read once here.
        OnData();
    }
    ~Request() override { --m_peer->m_openRequests; }

private:
    void OnData() {
        if (m_done) return;
        m_received += m_socket->readAll();
        if (!m_haveCount) {
            // The count itself can arrive in pieces; what has come stays in m_received until all
            // four bytes are there.
            if (m_received.size() < 4) return;
            m_count = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(m_received.constData()));
            m_received.remove(0, 4);
            m_haveCount = true;
            if (m_count > kMaxMessageBytes) return Fail("message too long");
        }
        // A count of 0 is answered at once, and bytes beyond the count are cut off in Answer().
        if (static_cast<quint32>(m_received.size()) >= m_count) return Answer();
        // Restarted on each arrival, so restMs limits the gap between pieces, not the whole
        // transfer.
        m_timer.start(m_peer->m_waits.restMs);
    }
    void OnTimeout() {
        // Without its count the request is abandoned; a message that came
        // only partly is taken as it is.
        if (!m_haveCount) return Finish();
        Answer();
    }
    // A sender that disconnects partway has its message discarded, whereas one that merely stalls
    // has the partial text delivered by OnTimeout().
    void OnDisconnected() {
        if (m_done) return;
        if (!m_haveCount) return Finish();
        Fail(m_socket->errorString().toLocal8Bit().constData());
    }
    void Fail(const char* reason) {
        LauncherLog("QtLocalPeer: Message reception failed %s\n", reason);
        Finish();
    }
    void Answer() {
        // Set first so that later data or a disconnect during the write cannot deliver the message
        // a second time.
        m_done = true;
        m_timer.stop();
        QByteArray bytes = m_received.left(static_cast<int>(m_count));
        const int zero = bytes.indexOf('\0');
        if (zero >= 0) bytes.truncate(zero);
        m_socket->write(m_peer->m_instanceTag.toLatin1());
        connect(m_socket, &QLocalSocket::bytesWritten, this, &Request::CloseWhenWritten);
        QTimer::singleShot(kAnswerWriteMs, this, &Request::Finish);
        // The write may already be through, in which case no further bytesWritten would arrive;
        // otherwise that signal or the one-second timer ends the request. Finish() may thus run
        // before the emit below, which works because deletion is deferred.
        CloseWhenWritten();
        emit m_peer->messageReceived(QString::fromUtf8(bytes));
    }
    void CloseWhenWritten() {
        if (m_socket->bytesToWrite() == 0) Finish();
    }
    // Reached from several signals and timers, so only the first call acts. The socket's signals
    // are disconnected before abort(), which could otherwise re-enter OnDisconnected(), and
    // deleteLater() is used because the caller may be a signal of the child socket or timer.
    void Finish() {
        if (m_finished) return;
        m_finished = true;
        m_done = true;
        m_timer.stop();
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        deleteLater();
    }

    QtLocalPeer* m_peer;
    QLocalSocket* m_socket;
    QTimer m_timer;
    QByteArray m_received;
    quint32 m_count = 0;
    bool m_haveCount = false;
    bool m_done = false;
    bool m_finished = false;
};

QtLocalPeer::QtLocalPeer(QObject* parent, const QString& appId, const QString& instanceTag, PeerReceiveWaits waits)
    : QObject(parent), m_instanceTag(instanceTag), m_folder(ChannelFolder()), m_waits(waits) {
    // Without an id the executable's full path is checksummed, and its file name supplies the
    // readable prefix.
    if (appId.isEmpty()) {
        const QString path = QCoreApplication::applicationFilePath();
        m_socketName = SocketNameFor(path, path.mid(path.lastIndexOf('/') + 1));
    } else {
        m_socketName = SocketNameFor(appId, appId);
    }
    if (m_folder.isEmpty()) return;
    // O_CLOEXEC matters for the lock: a child process that inherited the descriptor would share
    // the lock and keep it held after this process ends.
    m_lockFd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

QtLocalPeer::~QtLocalPeer() {
    if (m_lockFd >= 0) ::close(m_lockFd);
}

QString QtLocalPeer::ChannelFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsPrivateFolder(runtime)) return QFile::decodeName(runtime);
    const QByteArray own = "/tmp/tarnwell-" + QByteArray::number(::getuid());
    // An existing folder is accepted here only provisionally; the check below decides whether it
    // is usable.
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST) return QString();
    return IsPrivateFolder(own) ? QFile::decodeName(own) : QString();
}

// Keeps up to six ASCII letters of the prefix and adds the id's 16-bit checksum in unpadded hex. A
// prefix source of "My-App 2" yields "MyApp", and a checksum of 0x00af is written "af".
QString QtLocalPeer::SocketNameFor(const QString& id, const QString& prefixSource) {
    QString prefix;
    for (const QChar c : prefixSource) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) prefix += c;
    }
    const QByteArray bytes = id.toUtf8();
    const quint16 checksum = qChecksum(bytes.constData(), static_cast<uint>(bytes.size()));
    return "qtsingleapp-" + prefix.left(6) + "-" + QString::number(checksum, 16);
}

QString QtLocalPeer::socketPath() const { return m_folder + "/" + m_socketName; }
QString QtLocalPeer::lockPath() const { return m_folder + "/" + m_socketName + "-lockfile"; }

bool QtLocalPeer::TakeLock() {
    if (m_lockFd < 0) return false;
    // An open-file-description lock: two peers conflict even in one process.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(m_lockFd, F_OFD_SETLK, &lock) == 0;
}

// The first call that wins the lock also starts the server; later calls return false at once. A
// lock file that could not be opened counts as a lock not won, giving true.
bool QtLocalPeer::isClient() {
    if (m_locked) return false;
    if (!TakeLock()) return true;
    m_locked = true;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    bool listening = m_server->listen(socketPath());
    if (!listening && m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Only the lock holder gets here, so the socket file is treated as a leftover of an
        // earlier run and removed before the second try.
        QLocalServer::removeServer(socketPath());
        listening = m_server->listen(socketPath());
    }
    if (!listening) {
        LauncherLog("QtSingleCoreApplication: listen on local socket failed, %s\n",
                    m_server->errorString().toLocal8Bit().constData());
    }
    connect(m_server, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection);
    // A failed listen still returns false, since this process holds the lock either way.
    return false;
}

QString QtLocalPeer::sendMessage(const QString& message, int timeoutMs) {
    if (!isClient() || m_folder.isEmpty()) return QString();
    QLocalSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        // The other launcher takes its lock before it listens, so a first attempt can come too
        // early. With 5000 ms, each attempt may wait 2500 ms, with this pause between them.
        if (attempt > 0) QThread::msleep(250);
        socket.connectToServer(socketPath());
        connected = socket.waitForConnected(timeoutMs / 2);
    }
    if (!connected) return QString();
    QByteArray request;
    QDataStream stream(&request, QIODevice::WriteOnly);
    const QByteArray bytes = message.toUtf8();
    // Writes the length as a big-endian quint32 ahead of the bytes, the layout Request::OnData()
    // reads: "show" becomes 00 00 00 04 and four letters.
    stream.writeBytes(bytes.constData(), static_cast<uint>(bytes.size()));
    socket.write(request);
    // QString("") is empty but not null, which lets callers tell a silent launcher from an
    // unreachable one. Both waits get the full timeoutMs.
    if (!socket.waitForBytesWritten(timeoutMs) || !socket.waitForReadyRead(timeoutMs)) return QString("");
    QByteArray answer = socket.readAll();
    const int zero = answer.indexOf('\0');
    if (zero >= 0) answer.truncate(zero);
    return QString::fromLatin1(answer);
}

void QtLocalPeer::receiveConnection() {
    // One newConnection signal can stand for several waiting sockets, so the queue is drained.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!PeerIsThisUser(socket->socketDescriptor()) || m_openRequests >= kMaxOpenRequests) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new Request(this, socket);
    }
}

}  // namespace Aurelis
