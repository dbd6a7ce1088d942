// What the Fault Reporter's tests share: an isolated home whose folders the
// reporter's settings are read from, a Qt application on the offscreen
// platform, and a one-request HTTP service on 127.0.0.1.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FaultReporter/Report/Settings.h"
#include "Support/TestSupport.h"
#include "gtest/gtest.h"

// Qt's offscreen platform keeps its screen objects past the application's
// end; a test program that makes the application names them once.
#if defined(__SANITIZE_ADDRESS__)
#define REPORTER_TEST_QT_LEAKS()                                                                        \
    extern "C" const char* __lsan_default_suppressions() {                                              \
        return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QPlatformScreen::QPlatformScreen\n"  \
               "leak:QWindowSystemInterface::handleScreenAdded\nleak:ExternalRefCountData::getAndRef\n" \
               "leak:QObject::QObject\n";                                                               \
    }                                                                                                   \
    extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#else
#define REPORTER_TEST_QT_LEAKS()
#endif

namespace ReporterTest {

// Settings read again from the isolated folders, with the given log files.
class ReporterHome {
public:
    ReporterHome()
        : m_syslog("TARNWELL_SYSTEM_LOG", (m_home.Dir() / "syslog").c_str()),
          m_kernel("TARNWELL_KERNEL_LOG", (m_home.Dir() / "kern.log").c_str()),
          m_journal("TARNWELL_JOURNAL_TOOL", "/nonexistent/journalctl"),
          m_url("TARNWELL_REPORT_SERVICE_URL", nullptr),
          m_probe1("TARNWELL_REPORTER_PROBE1", nullptr),
          m_probe2("TARNWELL_REPORTER_PROBE2", nullptr),
          m_team("TARNWELL_REPORTER_TEAM", "T1,T2,T3,T4"),
          m_alias("TARNWELL_REPORTER_TEAM_ALIAS", "team"),
          m_profiler("TARNWELL_SYSTEM_PROFILER", "/bin/echo") {
        FaultReporter::ReloadSettings();
    }
    ~ReporterHome() { FaultReporter::ReloadSettings(); }
    std::string operator/(const std::string& name) const { return m_home.Dir() / name; }
    const std::string& Path() const { return m_home.Dir().Path(); }

private:
    TestSupport::IsolatedHome m_home;
    TestSupport::ScopedEnv m_syslog, m_kernel, m_journal, m_url, m_probe1, m_probe2, m_team, m_alias, m_profiler;
};

// One QApplication for the whole test program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_FONT_DPI", "96", 0);
        static int argc = 1;
        static char name[] = "reporter-test";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};

// Answers each connection with `answer` (or closes it unanswered when the
// answer is empty) and keeps what the last one sent.
class OneShotService {
public:
    explicit OneShotService(std::string answer) : m_answer(std::move(answer)) {
        m_fd = TestSupport::ListenOnLoopback(4, &m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~OneShotService() {
        m_stop = true;
        int wake = TestSupport::ConnectToLoopback(m_port);
        if (wake >= 0) ::close(wake);
        m_thread.join();
        ::close(m_fd);
    }
    std::string Url(const std::string& path = "/submit") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::string Request() const {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_request;
    }
    int Count() const { return m_count; }

private:
    void Serve() {
        while (!m_stop) {
            int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0 || m_stop) {
                if (client >= 0) ::close(client);
                break;
            }
            std::string data = ReadRequest(client);
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_request = data;
            }
            ++m_count;
            if (!m_answer.empty()) ::send(client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    // Headers, then as many bytes as Content-Length says.
    static std::string ReadRequest(int fd) {
        std::string data;
        char buffer[65536];
        std::size_t need = std::string::npos;
        while (data.size() < need) {
            pollfd entry = {fd, POLLIN, 0};
            if (::poll(&entry, 1, 10000) <= 0) break;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            std::size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                std::size_t at = data.find("Content-Length: ");
                need = at == std::string::npos ? end + 4 : end + 4 + std::stoul(data.substr(at + 16));
            }
        }
        return data;
    }

    std::string m_answer;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_request;
    std::atomic<int> m_count{0};
};

// Acts on the next window of type T that runs modally, once it is up
// (looked for every 50 ms, for at most 20 s).
template <class T, class Action>
void WhenModal(Action action) {
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, action] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (window && window->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(window);
        } else if (++*tries > 400) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(50);
}

// Types a whole path into a file panel's name field and accepts it, as a
// person would (the panel's own selection follows its folder loading).
inline void TypeIntoFileDialog(QFileDialog* panel, const std::string& path) {
    if (auto* name = panel->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(path));
    QMetaObject::invokeMethod(panel, "accept");
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace ReporterTest
