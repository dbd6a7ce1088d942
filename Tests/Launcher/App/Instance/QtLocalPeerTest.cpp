/*
 * Runs the single-instance channel over real Unix sockets, lock files and folder modes. The first
 * peer for an id whose isClient() answers false holds the lock and listens; later peers or raw
 * sockets send it a request and get its tag back. The holder works from the Qt event loop of the
 * main thread, so each test that expects a delivery must keep that loop turning while the other
 * side runs in a thread, a child process or the kernel's socket buffers. A request is a four-byte
 * count, highest byte first, followed by the text; the answer is read as bare bytes until the
 * socket closes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <memory>
#include <thread>

#include "Launcher/App/Instance/QtLocalPeer.h"
#include "Support/TestSupport.h"

using Aurelis::QtLocalPeer;

namespace {

const QString kAppId = "com.tarnwell.Client";

// Member order matters: the folder exists before the variable that names it, and the application
// is declared last, so it is destroyed first, while the argument storage is still alive.
class LocalPeerTest : public testing::Test {
protected:
    void SetUp() override {
        // The peer passes over a runtime folder that others can reach, so without this mode the
        // tests could end up in the shared fallback under /tmp.
        ASSERT_EQ(chmod(m_runtime.Path().c_str(), 0700), 0);
        m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    // Runs the event loop until the condition holds or the time is up.
    bool Spin(const std::function<bool()>& done, int ms) {
        // The condition is called once more after the loop, so it should tolerate repeated calls.
        // A condition that stays false turns this into a plain wait of ms milliseconds during
        // which events are still handled.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // A raw client: connects, sends the bytes, then reads what comes until closed.
    static int Connect(const QString& path) {
        // The caller owns the returned descriptor and does its own writing and reading; -1 means
        // that the connection was not made.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.toUtf8().constData());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    TestSupport::TempDir m_runtime;
    TestSupport::ScopedEnv m_env{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
    // QCoreApplication keeps a reference to argc and uses argv later, so both have to outlive it
    // and cannot be locals of SetUp.
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
};

}  // namespace

TEST_F(LocalPeerTest, NamesLockAndFolder) {
    const QString name = QtLocalPeer::SocketNameFor(kAppId, kAppId);
    EXPECT_TRUE(name.startsWith("qtsingleapp-comtar-")) << name.toStdString();
    const QByteArray id = kAppId.toUtf8();
    // The suffix is the 16-bit checksum of the id's UTF-8 bytes in hexadecimal, so it has at most
    // four digits.
    EXPECT_EQ(name, "qtsingleapp-comtar-" + QString::number(qChecksum(id.constData(), uint(id.size())), 16));

    // With no mask in force, the 0600 checked below has to come from the peer itself and not from
    // the environment. The mask belongs to the whole process, hence the prompt restore.
    const mode_t old = umask(0);
    QtLocalPeer peer(nullptr, kAppId, "--game=roe");
    umask(old);
    EXPECT_EQ(peer.lockPath(), QString::fromStdString(m_runtime.Path()) + "/" + name + "-lockfile");
    struct stat info;
    // The lock file is there after construction alone; the socket is looked at only after
    // isClient() has settled who holds the lock.
    ASSERT_EQ(lstat(peer.lockPath().toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(peer.isClient());
    EXPECT_FALSE(peer.isClient());  // the holder stays the holder
    ASSERT_EQ(lstat(peer.socketPath().toUtf8().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(LocalPeerTest, ARuntimeFolderOthersCanReachIsNotUsed) {
    TestSupport::TempDir open;
    ASSERT_EQ(chmod(open.Path().c_str(), 0777), 0);
    // The link leads to a folder that is itself private, so being a link is the only ground for
    // passing it over.
    const std::string link = m_runtime / "link";
    ASSERT_EQ(symlink(m_runtime.Path().c_str(), link.c_str()), 0);
    for (const std::string& folder : {open.Path(), link}) {
        TestSupport::ScopedEnv env("XDG_RUNTIME_DIR", folder.c_str());
        const QString chosen = QtLocalPeer::ChannelFolder();
        EXPECT_EQ(chosen, "/tmp/tarnwell-" + QString::number(getuid())) << folder;
        struct stat info;
        // lstat looks at the entry itself: a link standing at this path would not pass as a 0700
        // folder.
        ASSERT_EQ(lstat(chosen.toUtf8().constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

TEST_F(LocalPeerTest, ASecondLauncherHandsOverItsMessageAndGetsTheTag) {
    QtLocalPeer first(nullptr, kAppId, "--game=roe");
    ASSERT_FALSE(first.isClient());
    QStringList received;
    QObject::connect(&first, &QtLocalPeer::messageReceived, [&](const QString& m) { received << m; });

    std::atomic<bool> finished{false};
    QString answer = "unset";
    bool secondIsClient = false;
    // The sender waits for its answer, and the answer needs this thread's event loop, so the
    // second peer gets a thread of its own. Its results are plain variables: they are written
    // before finished is set and read only after join.
    std::thread second([&] {
        QtLocalPeer peer(nullptr, kAppId, "--game=ashvale");
        secondIsClient = peer.isClient();
        answer = peer.sendMessage("activateMainWidget", 10000);
        finished = true;
    });
    // Longer than the sender's own 10000 ms, so even a send that times out ends within this wait.
    Spin([&] { return finished.load(); }, 15000);
    second.join();
    EXPECT_TRUE(secondIsClient);
    // The answer is the holder's tag, not the sender's own "--game=ashvale".
    EXPECT_EQ(answer, "--game=roe");
    EXPECT_EQ(received, QStringList{"activateMainWidget"});

    // No launcher holds the lock: no answer at all.
    QtLocalPeer alone(nullptr, "com.tarnwell.Other", "");
    // A null string means that nobody answered, which differs from an answer that is merely empty.
    EXPECT_TRUE(alone.sendMessage("activateMainWidget", 1000).isNull());
}

TEST_F(LocalPeerTest, PartialRequestsAreTakenAfterTheirWaitAndCountlessOnesAbandoned) {
    // Short waits, in milliseconds, so that both incomplete requests run out within the test.
    QtLocalPeer first(nullptr, kAppId, "--game=roe", Aurelis::PeerReceiveWaits{300, 200});
    ASSERT_FALSE(first.isClient());
    QStringList received;
    QObject::connect(&first, &QtLocalPeer::messageReceived, [&](const QString& m) { received << m; });

    const int partial = Connect(first.socketPath());
    ASSERT_GE(partial, 0);
    // The count announces 20 bytes but only five follow. Once the wait is over, the holder takes
    // those five as the message "hello".
    const char request[] = {0, 0, 0, 20, 'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(::write(partial, request, sizeof request), ssize_t(sizeof request));
    const int countless = Connect(first.socketPath());
    ASSERT_GE(countless, 0);
    // Two of the four count bytes: the length stays unknown, so there is nothing to deliver and
    // the connection ends without a tag.
    ASSERT_EQ(::write(countless, request, 2), 2);

    EXPECT_TRUE(Spin([&] { return received.size() == 1; }, 5000));
    // Also gives a wrongly accepted second request time to show up in the list.
    Spin([] { return false; }, 600);  // past the count wait
    EXPECT_EQ(received, QStringList{"hello"});
    ::shutdown(partial, SHUT_WR);
    EXPECT_EQ(TestSupport::ReadUntilClosed(partial, 2000), "--game=roe");
    EXPECT_EQ(TestSupport::ReadUntilClosed(countless, 2000), "");
    ::close(partial);
    ::close(countless);
}

TEST_F(LocalPeerTest, AnotherUserCannotReachTheChannel) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    QtLocalPeer first(nullptr, kAppId, "--game=roe");
    ASSERT_FALSE(first.isClient());
    bool received = false;
    QObject::connect(&first, &QtLocalPeer::messageReceived, [&](const QString&) { received = true; });
    const QString path = first.socketPath();
    // The private folders keep another user out already; opened up here so
    // that the peer really connects and the channel's own check is what
    // refuses it.
    const std::string runtime = m_runtime.Path();
    // Climbs from the socket's folder to the runtime folder, cutting one path component each
    // round, and stops once the path is shorter than the runtime folder's. Mode 0711 lets others
    // pass through without listing.
    for (std::string folder = QFileInfo(path).absolutePath().toStdString(); folder.size() >= runtime.size();
         folder = folder.substr(0, folder.rfind('/')))
        ASSERT_EQ(chmod(folder.c_str(), 0711), 0) << folder;
    // Connecting to a Unix socket needs write permission on its file.
    ASSERT_EQ(chmod(path.toUtf8().constData(), 0777), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // The child leaves through _exit so that it does not run the test program's inherited exit
        // handlers.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = Connect(path);
        if (fd < 0) _exit(3);
        const char request[] = {0, 0, 0, 1, 'x'};
        // A write that fails or falls short counts as refused; otherwise the read decides, where
        // end of stream or an error gives 0 and any answer byte gives 1.
        if (::write(fd, request, sizeof request) != 5) _exit(0);
        char answer[16];
        _exit(::read(fd, answer, sizeof answer) > 0 ? 1 : 0);
    }
    int status = -1;
    // WNOHANG keeps the loop free to serve the child's connection. Spin's closing call comes after
    // the child has been reaped and yields false, so its result is ignored and the outcome is
    // taken from status.
    Spin([&] { return waitpid(child, &status, WNOHANG) == child; }, 5000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no other user, 3: the peer did not connect, 1: it was answered";
    // Leaves time for a late message before its absence is checked.
    Spin([] { return false; }, 100);
    EXPECT_FALSE(received);
}
