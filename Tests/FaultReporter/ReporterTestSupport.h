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
        : syslog_("TARNWELL_SYSTEM_LOG", (home_.Dir() / "syslog").c_str()),
          kernel_("TARNWELL_KERNEL_LOG", (home_.Dir() / "kern.log").c_str()),
          journal_("TARNWELL_JOURNAL_TOOL", "/nonexistent/journalctl"),
          url_("TARNWELL_REPORT_SERVICE_URL", nullptr),
          probe1_("TARNWELL_REPORTER_PROBE1", nullptr),
          probe2_("TARNWELL_REPORTER_PROBE2", nullptr),
          team_("TARNWELL_REPORTER_TEAM", "T1,T2,T3,T4"),
          alias_("TARNWELL_REPORTER_TEAM_ALIAS", "team"),
          profiler_("TARNWELL_SYSTEM_PROFILER", "/bin/echo") {
        FaultReporter::ReloadSettings();
    }
    ~ReporterHome() { FaultReporter::ReloadSettings(); }
    std::string operator/(const std::string& name) const { return home_.Dir() / name; }
    const std::string& Path() const { return home_.Dir().Path(); }

private:
    TestSupport::IsolatedHome home_;
    TestSupport::ScopedEnv syslog_, kernel_, journal_, url_, probe1_, probe2_, team_, alias_, profiler_;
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
        app_ = new QApplication(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// Answers each connection with `answer` (or closes it unanswered when the
// answer is empty) and keeps what the last one sent.
class OneShotService {
public:
    explicit OneShotService(std::string answer) : answer_(std::move(answer)) {
        fd_ = TestSupport::ListenOnLoopback(4, &port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~OneShotService() {
        stop_ = true;
        int wake = TestSupport::ConnectToLoopback(port_);
        if (wake >= 0) ::close(wake);
        thread_.join();
        ::close(fd_);
    }
    std::string Url(const std::string& path = "/submit") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string Request() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return request_;
    }
    int Count() const { return count_; }

private:
    void Serve() {
        while (!stop_) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0 || stop_) {
                if (client >= 0) ::close(client);
                break;
            }
            std::string data = ReadRequest(client);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                request_ = data;
            }
            ++count_;
            if (!answer_.empty()) ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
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

    std::string answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string request_;
    std::atomic<int> count_{0};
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
