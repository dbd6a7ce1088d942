/*
 * Wraps the report flow in the application's life cycle and collects the log extracts and system
 * profile that go with a report. Launching starts the profiler as a background process and then
 * runs TarnwellError, which comes back through Shared() to addAutoAttachments. That call waits for
 * the profiler and writes its output to a temporary file. The path members record which temporary
 * files exist: a filled one prevents a second extract and tells applicationWillTerminate what to
 * delete.
 */
#include "FaultReporter/App/AppDelegate.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <ctime>

#include "FaultReporter/App/ReportFlow.h"
#include "FaultReporter/Input/LogExtract.h"
#include "FaultReporter/Input/SystemFacts.h"
#include "FaultReporter/Locale/Localization.h"
#include "FaultReporter/Report/Report.h"
#include "FaultReporter/Report/Settings.h"

namespace FaultReporter {
namespace {

// Seconds: the log window used by default, and also its upper bound.
constexpr std::int64_t kDefaultAge = 1800;
constexpr std::size_t kLogCharacters = 0x40000;
constexpr int kProfileWaitMs = 30000;
constexpr qint64 kMaxProfile = 1 << 20;

AppDelegate* g_shared = nullptr;

}  // namespace

AppDelegate::AppDelegate(CReport& report) : m_report(report) { g_shared = this; }

// Repeats the clean-up for an exit that skipped it. After an earlier call it finds a null process
// and empty paths, so it does nothing.
AppDelegate::~AppDelegate() {
    applicationWillTerminate();
    if (g_shared == this) g_shared = nullptr;
}

AppDelegate* AppDelegate::Shared() { return g_shared; }

void AppDelegate::awakeFromNib(const std::vector<std::string>& arguments) {
    // Must come first, since the icon path tested below is read from the report.
    ParseCommandLine(arguments, m_report, &SetLocale);
    QApplication::setWindowIcon(QIcon(QString::fromStdString(ResourcesFolder()) + "/Warning.png"));
    if (!m_report.iconPath.Empty()) BuildIcon();
}

// The caller's icon drawn at half size into the lower right quarter of the
// warning image.
void AppDelegate::BuildIcon() {
    QImage warning(QString::fromStdString(ResourcesFolder()) + "/Warning.png");
    QImage caller(QString::fromUtf8(m_report.iconPath.c_str()));
    // If either image fails to load, the plain warning icon set earlier stays.
    if (warning.isNull() || caller.isNull()) return;
    QImage icon = warning.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&icon);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    // For a 128 by 128 warning image this is the 64 by 64 square starting at (64, 64); the
    // caller's icon is scaled to fit it.
    QRect quarter(icon.width() / 2, icon.height() / 2, icon.width() / 2, icon.height() / 2);
    painter.drawImage(quarter, caller);
    painter.end();
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

void AppDelegate::applicationWillFinishLaunching() {
    // The profiler starts before the flow needs it, which shortens the later wait. With kFlagNoBug
    // the flow gathers no attachments, so no profile is needed.
    if (!m_report.Has(kFlagNoBug)) startSystemProfile();
}

void AppDelegate::applicationDidFinishLaunching() { TarnwellError(m_report); }

void AppDelegate::applicationWillTerminate() {
    if (m_profile) {
        m_profile->kill();
        m_profile->waitForFinished(1000);
        delete m_profile;
        m_profile = nullptr;
    }
    for (std::string* path : {&m_profilePath, &m_kernelLog, &m_systemLog}) {
        if (!path->empty()) unlink(path->c_str());
        path->clear();
    }
}

void AppDelegate::addAutoAttachments(CReport& report) {
    std::int64_t age = kDefaultAge;
    std::int64_t started = 0;
    if (report.pid && ProcessStartTime(report.pid, &started)) {
        std::int64_t span = static_cast<std::int64_t>(std::time(nullptr)) - started;
        // A process started 600 seconds ago narrows the window to 600. One started two hours ago,
        // or a start time that is not in the past, leaves it at 1800.
        if (span >= 1 && span <= kDefaultAge) age = span;
    }
    const ReporterSettings& s = Settings();
    if (m_systemLog.empty()) {
        m_systemLog =
            getLogFile(s.systemLogPath, "SystemLog.txt", age, "tarnwell", report.pid, kLogCharacters, Journal::kSystem);
        // A failed extract leaves the path empty, so nothing is attached and a later call tries
        // again.
        if (!m_systemLog.empty()) report.AddAttachment(m_systemLog.c_str(), false);
    }
    if (m_kernelLog.empty()) {
        m_kernelLog = getLogFile(s.kernelLogPath, "KernelLog.txt", age, nullptr, 0, kLogCharacters, Journal::kKernel);
        if (!m_kernelLog.empty()) report.AddAttachment(m_kernelLog.c_str(), false);
    }
    std::string profile = getSystemProfile();
    if (!profile.empty()) report.AddAttachment(profile.c_str(), false);
}

std::string AppDelegate::getLogFile(const std::string& logPath, const std::string& suggestedName, std::int64_t maxAge,
                                    const char* filter, std::uint32_t pid, std::size_t maxCharacters, Journal journal) {
    return WriteExtractFile(GetSystemLogData(logPath, maxAge, filter, pid, maxCharacters, std::time(nullptr), journal),
                            suggestedName, maxCharacters);
}

void AppDelegate::startSystemProfile() {
    if (m_profile) return;
    m_profile = new QProcess;
    m_profile->setProcessChannelMode(QProcess::SeparateChannels);
    // Errors are discarded so that just the standard output can end up in the profile.
    m_profile->setStandardErrorFile(QProcess::nullDevice());
    m_profile->start(QString::fromStdString(Settings().profilerPath), QStringList());
}

std::string AppDelegate::getSystemProfile() {
    if (!m_profilePath.empty()) return m_profilePath;
    startSystemProfile();
    QByteArray output;
    // A timeout or a crash counts as failure; a nonzero exit code does not.
    bool done = m_profile->waitForFinished(kProfileWaitMs) && m_profile->exitStatus() == QProcess::NormalExit;
    // Has to be read before the process object is deleted below; output beyond kMaxProfile bytes
    // is cut off.
    if (done) output = m_profile->readAllStandardOutput().left(kMaxProfile);
    m_profile->kill();
    m_profile->waitForFinished(1000);
    delete m_profile;
    m_profile = nullptr;
    if (!done || output.isEmpty()) return "";
    std::string folder = TemporaryFolder();
    if (folder.empty()) return "";
    m_profilePath = WriteUniqueFile(folder, "SystemProfile_", ".txt", output.toStdString());
    return m_profilePath;
}

}  // namespace FaultReporter
