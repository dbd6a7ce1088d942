/*
 * Gathers status messages as escaped lines in memory and writes them as one new section of an HTML
 * log; apart from that, it appends reports to a plain-text message log. Prepare reads the log of
 * earlier runs and keeps it only if it is framed by the current header and footer. Write then puts
 * the new section between the header and that older content. Prepare therefore has to come before
 * Write if earlier sections are to survive, because Write alone starts from an empty page. The
 * entries are guarded by a mutex; the templates and the earlier log are not.
 */
#include "Agent/Installer/State/InstallLog.h"

#include <ctime>

#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/String.h"

namespace Agent {
namespace Installer {

namespace {

// The order has to match the pieces array in LoadTemplates, which pairs the two by index.
const char* const kTemplateFiles[] = {
    "InstallLogTemplate/BaseHeader.html",          "InstallLogTemplate/EntryStartToTitle.html",
    "InstallLogTemplate/EntryTitleToContent.html", "InstallLogTemplate/EntryContentToEnd.html",
    "InstallLogTemplate/BaseFooter.html",
};

// The bundle's language folder first, then the bundle folder; the name
// itself when neither holds the file.
std::string FindTemplate(const char* name) {
    const std::string& bundle = GetInstallerState().bundleDirectory;
    if (!bundle.empty()) {
        for (const std::string& c : {bundle + "English/" + name, bundle + name}) {
            std::string slashed = InstallerToSlashes(c);
            if (Tarnwell::File::IsRegularFile(slashed.c_str())) return slashed;
        }
    }
    return name;
}

// Keeps what follows the last separator of either kind: "Logs\Setup" gives "Setup".
std::string LogTitle() {
    std::string name = GetInstallerProductData().Expand("{LogFileName}");
    std::size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool StartsWith(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

bool EndsWith(const std::string& s, const std::string& p) {
    // The size test has to come first, as the subtraction would wrap around for a text shorter
    // than its ending.
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

void InstallLog::AddEntry(const std::string& text) {
    // Escaping is done before the lock is taken, so other threads wait only for the append.
    std::string line = InstallerEscapeXML(text) + "\r\n";
    std::lock_guard<std::mutex> hold(m_mutex);
    m_entries += line;
}

void InstallLog::LogStatus(const InstallerStatus& status) {
    if (status.Message().empty()) return;
    if (status.Code() == kWarning) {
        // The message is passed as an argument, so a percent sign in it is not read as a format
        // specifier.
        AddEntry(InstallerFormatLocalized("{Warning}: %s", status.Message().c_str()));
    } else if (status.Code() == kError) {
        AddEntry(InstallerFormatLocalized("{Error}: %s", status.Message().c_str()));
    } else {
        AddEntry(status.Message());
    }
}

bool InstallLog::IsEmpty() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_entries.empty();
}

std::string InstallLog::Entries() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Returns a copy made under the lock, which stays valid while other threads go on adding
    // entries.
    return m_entries;
}

void InstallLog::UseBuiltInTemplates() {
    // The title is part of the header, so a log written under another title no longer matches in
    // Prepare and is started afresh.
    m_header = MakeFormattedString(
        "<html>\r\n<head>\r\n  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
        "  <title>%s</title>\r\n  <style type=\"text/css\">\r\n     pre { font-family: serif }\r\n"
        "  </style>\r\n</head>\r\n<body>\r\n",
        InstallerEscapeXML(LogTitle()).c_str());
    m_entryStart = "<h2>";
    m_titleToContent = "</h2>\r\n<pre>\r\n";
    m_contentToEnd = "</pre>\r\n";
    m_footer = "</body>\r\n</html>\r\n";
}

void InstallLog::LoadTemplates() {
    if (m_templatesLoaded) return;
    // Set before reading, so the files are tried once and not again until Clear.
    m_templatesLoaded = true;
    std::string* pieces[] = {&m_header, &m_entryStart, &m_titleToContent, &m_contentToEnd, &m_footer};
    InstallerStatus worst;
    for (int i = 0; i < 5; ++i) worst.Fold(ReadInstallerFile(FindTemplate(kTemplateFiles[i]).c_str(), *pieces[i]));
    // One unreadable piece replaces all five, because tags opened in one piece are closed in
    // another.
    if (worst.IsError()) UseBuiltInTemplates();
}

// Returns OK on every path: an earlier log that cannot be used only means that m_previous becomes
// a bare header and footer.
InstallerStatus InstallLog::Prepare(const std::string& path) {
    LoadTemplates();
    std::string fresh = m_header + m_footer;
    std::size_t pieces =
        m_header.size() + m_entryStart.size() + m_titleToContent.size() + m_contentToEnd.size() + m_footer.size();
    InstallerFile file;
    std::int64_t size = -1;
    // A log with a section holds all five pieces and a title, so a file no longer than the pieces
    // has nothing to keep. A file of exactly kMaxPreviousLog bytes is still read. The tests run in
    // this order because the size is known only after a successful open.
    if (!file.Open(path.c_str()).IsOk() || !file.GetFileSize(size).IsOk() ||
        size <= static_cast<std::int64_t>(pieces) || size > kMaxPreviousLog) {
        m_previous = fresh;
        return InstallerStatus();
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    // Write cuts the old header off by length alone, so content that does not begin with exactly
    // this header must not be kept.
    if (!file.Read(static_cast<std::uint32_t>(size), &content[0]).IsOk() || !StartsWith(content, m_header) ||
        !EndsWith(content, m_footer)) {
        m_previous = fresh;
        return InstallerStatus();
    }
    m_previous = content;
    return InstallerStatus();
}

InstallerStatus InstallLog::Write(const std::string& path) {
    InstallerEngine& engine = GetInstallerEngine();
    // After a stop request the file is left as it was and the call still reports OK.
    if (engine.IsStopRequested()) return InstallerStatus();
    LoadTemplates();
    if (m_previous.empty()) m_previous = m_header + m_footer;
    std::string title = engine.Product() ? engine.Product()->GetDisplayTitle()
                                         : GetInstallerProductData().Expand("{DisplayProductName}");
    InstallerFile file;
    InstallerStatus result = file.Create(path.c_str());
    if (!result.IsOk()) return result;
    // Drops the old header and keeps the older sections with their footer, which also closes the
    // new page. With a 300-byte header, the tail starts at byte 300.
    std::string tail = m_previous.size() >= m_header.size() ? m_previous.substr(m_header.size()) : m_footer;
    for (const std::string& piece :
         {m_header, m_entryStart, InstallerEscapeXML(title), m_titleToContent, Entries(), m_contentToEnd, tail}) {
        // Folding lets the remaining pieces and the close go on after a failure, and the failure
        // is still returned.
        result.Fold(file.Overwrite(static_cast<std::uint32_t>(piece.size()), piece.data()));
    }
    result.Fold(file.Close());
    return result;
}

void InstallLog::Clear() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_entries.clear();
    m_previous.clear();
    // Makes the next Prepare or Write load the templates again, so a changed bundle folder or
    // title takes effect.
    m_templatesLoaded = false;
}

std::string InstallLogPath() {
    InstallerProductData& data = GetInstallerProductData();
    if (!data.Has("LogFileName")) return std::string();
    // The folder "/Games/Demo" and the name "Install" give "/Games/Demo/Install.html".
    std::string path = InstallerEnsureTrailingChar(InstallerToBackslashes(GetInstallerEngine().installFolder), '\\') +
                       data.Expand("{LogFileName}.html");
    path = InstallerToSlashes(path);
    if (path.size() > 1023) path.resize(1023);
    return path;
}

void InstallerWriteMessageLog(const std::string& text) {
    std::string path = InstallerGetArgument(ArgMessageLogPath);
    if (path.empty()) return;
    LineWriter writer;
    // Appending is tried first so that earlier messages survive; the file is created only when it
    // cannot be opened.
    if (!writer.OpenAppend(path.c_str()).IsOk() && !writer.Create(path.c_str()).IsOk()) return;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The stamp is in UTC. tm_year counts from 1900 and tm_mon from 0, hence the additions below.
    gmtime_r(&now, &utc);
    std::string stamp = MakeFormattedString("%04d-%02d-%02d %02d.%02d.%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                                            utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // The message log is where failures are told: one that cannot be written has nowhere left to go.
    InstallerStatus wrote = writer.WriteLine("");
    wrote.Fold(writer.WriteLine(MakeFormattedString("====  Message Log %s  ====", stamp.c_str())));
    wrote.Fold(writer.WriteLine(text));
    wrote.Fold(writer.Close());
    (void)wrote;
}

void InstallerReportStatus(const InstallerStatus& status) {
    if (status.Message().empty()) return;
    std::string line = StatusText(status);
    InstallerWriteMessageLog(line);
    GetStatusBoard().SetError(0, line);
}

void InstallerReportResults(const StatusList& statuses) {
    // An empty list is not skipped, unlike an empty message in InstallerReportStatus.
    std::string text = StatusListText(statuses);
    InstallerWriteMessageLog(text);
    GetStatusBoard().SetError(0, text);
}

InstallLog& GetInstallLog() {
    // Built on the first call, which the language makes safe against several threads arriving at
    // once.
    static InstallLog log;
    return log;
}

}  // namespace Installer
}  // namespace Agent
