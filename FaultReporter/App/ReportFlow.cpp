/*
 * Takes a report from its initial flags to the end: fills it, shows the dialog, sends the package
 * and starts the reopen or repair command. TarnwellError drives this, and its first step, a DNS
 * probe for the internal network, decides how much the user may do. The filling steps are skipped
 * with kFlagNoBug. After that a loop alternates dialog and sending until the report is sent, the
 * user stops or a retry is declined. The dialog's result code then selects the command, which is
 * split into words and spawned without a shell.
 */
#include "FaultReporter/App/ReportFlow.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "FaultReporter/App/AppDelegate.h"
#include "FaultReporter/Input/ReportText.h"
#include "FaultReporter/Input/SystemFacts.h"
#include "FaultReporter/Locale/Localization.h"
#include "FaultReporter/Locale/Preferences.h"
#include "FaultReporter/Package/Package.h"
#include "FaultReporter/Report/Report.h"
#include "FaultReporter/Report/Settings.h"
#include "FaultReporter/Ui/DialogController.h"

extern char** environ;

namespace FaultReporter {
namespace {

// Compares just the first IPv4 address found, as dotted text, so the configured address must be
// written the way inet_ntop prints it. An empty host or a failed lookup counts as no match.
bool ResolvesTo(const ProbePair& probe) {
    if (probe.host.empty()) return false;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(probe.host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return probe.address == text;
}

// Replaces the team alias, if assigned, with the individual members. The primary assignee follows
// the project: "36" gives team[1], "10" gives team[2] and anything else team[0], so the team needs
// at least three entries.
void AddTeam(CReport& report) {
    const ReporterSettings& s = Settings();
    int alias = report.UserAssignmentIndex(s.teamAlias.c_str());
    if (alias >= 0) report.RemoveUserAssignment(alias);
    for (const std::string& member : s.team) report.AddAssignment(member.c_str(), false);
    std::string project = report.FieldValue(ProjectId);
    const std::string& primary = project == "36" ? s.team[1] : project == "10" ? s.team[2] : s.team[0];
    report.SetFieldValue(PrimaryAssignment, primary.c_str());
}

// A bundle runs its Info.plist's executable.
std::string Executable(const std::string& path) {
    struct stat st;
    // A plain file or a missing path is returned unchanged; the caller's access check rejects the
    // missing one.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path;
    std::ifstream plist(path + "/Contents/Info.plist");
    std::stringstream text;
    text << plist.rdbuf();
    std::string content = text.str();
    std::size_t key = content.find("<key>CFBundleExecutable</key>");
    // Each search starts at the previous match, and a miss passes npos along, so the single test
    // below covers all three.
    std::size_t open = key == std::string::npos ? key : content.find("<string>", key);
    std::size_t close = open == std::string::npos ? open : content.find("</string>", open);
    if (close == std::string::npos) return "";
    // 8 is the length of "<string>".
    std::string name = content.substr(open + 8, close - open - 8);
    // A slash could lead out of the bundle's MacOS folder, so such a name is refused.
    if (name.empty() || name.find('/') != std::string::npos) return "";
    return path + "/Contents/MacOS/" + name;
}

}  // namespace

bool IsComputerOnInternalNetwork() {
    const ReporterSettings& s = Settings();
    // One matching probe is enough; the second lookup is made just when the first fails.
    return ResolvesTo(s.probes[0]) || ResolvesTo(s.probes[1]);
}

std::vector<std::string> SplitCommandWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == '\\') {
            if (i + 1 >= command.size()) break;  // a backslash at the very end ends the word
            char next = command[++i];
            // Inside quotes a backslash escapes just the enclosing quote character; before
            // anything else it is kept, so "a\b" stays a\b.
            if (quote && next != quote) word += '\\';
            word += next;
            inWord = true;
        } else if (quote) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            // Set at the opening quote so that "" yields an empty word instead of vanishing.
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// Returns true once the program has been spawned; it neither waits for it nor reports how it ends.
// The program is not looked up in PATH, so the first word must be a usable path.
bool LaunchApplication(const char* command) {
    if (!command || !*command) return false;
    std::vector<std::string> words = SplitCommandWords(command);
    if (words.empty()) return false;
    std::string program = Executable(words[0]);
    if (program.empty() || access(program.c_str(), X_OK) != 0) return false;
    std::vector<char*> argv;
    // The argument array points into program and words, so neither may change before the spawn.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(const_cast<char*>(words[i].c_str()));
    argv.push_back(nullptr);
    // The program starts as if from a fresh shell: no descriptor, blocked
    // signal or handler of the reporter's reaches it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and default handlers set above take effect only with these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0;
}

// Fails on an empty file, and on one that shrinks while being read; the text may then be partly
// filled and must not be used.
bool ReadReportText(const char* path, std::string& text) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size >= 1;
    if (ok) {
        // One byte beyond the cap is allowed, so an oversized text can be told from one that fits
        // exactly.
        text.resize(std::min(static_cast<std::size_t>(st.st_size), kMaxReportTextBytes + 1));
        std::size_t got = 0;
        while (ok && got < text.size()) {
            ssize_t n = read(fd, &text[got], text.size() - got);
            ok = n > 0;
            if (ok) got += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return ok;
}

// Returns -1 when no report file is available or it cannot be read, otherwise 0, which also covers
// cancelling and failed sending.
int TarnwellError(CReport& report) {
    bool internal = IsComputerOnInternalNetwork();
    if (!internal) {
        // Outside the internal network the report is never sent unattended: clearing kFlagAuto
        // makes the loop show the dialog.
        report.SetFlag(kFlagAuto, false);
        report.SetFlag(kFlagSimple, true);
    }
    // Nothing to show and nothing to send.
    if (report.Has(kFlagAuto) && report.Has(kFlagNoBug)) return 0;
    if (report.Has(kFlagNoBug)) {
        report.SetFlag(kFlagNoCancel, false);
        report.SetFlag(kFlagSimple, true);
    }
    bool storeName = false;
    if (internal) {
        if (!report.HasField(EnteredBy)) {
            char name[257];
            std::size_t length = sizeof name;
            // A name stored by an earlier run takes precedence over the system's user name.
            std::string chosen = RegistryRetrieveString("EnteredBy", name, &length, 0) ? name : GetOsUserName();
            if (!chosen.empty()) report.SetFieldValue(EnteredBy, chosen.c_str());
        }
        storeName = !report.Has(kFlagNoBug) && !report.Has(kFlagSimple);
    }
    if (!report.Has(kFlagNoBug)) {
        if (report.AttachmentCount() == 0) {
            char chosen[260];
            // Only internal users are asked to pick a file; elsewhere a report without an
            // attachment ends here.
            if (!internal || !ChooseFileDialog(chosen) || report.AddAttachment(chosen, true) < 0) return -1;
        }
        AddSystemFacts(report);
        std::string text;
        if (!ReadReportText(report.ReportFile(), text)) return -1;
        AddReportTextPairs(text.data(), text.size(), report);
        // Runs after the system facts and text pairs are added, because it chooses by the
        // ProjectId the report holds at that point.
        if (internal) AddTeam(report);
        if (AppDelegate* delegate = AppDelegate::Shared()) delegate->addAutoAttachments(report);
    }
    // An automatic run shows no dialog and keeps this value, which leads to sending and starts no
    // command.
    int result = 1;
    for (;;) {
        if (!report.Has(kFlagAuto)) result = BugReportDialog(report);
        // Codes 1 to 5 continue; 0 or anything above 5 leaves without sending or launching.
        if (result == 0 || result > 5) return 0;
        if (storeName && *report.FieldValue(EnteredBy))
            RegistryStoreString("EnteredBy", report.FieldValue(EnteredBy), 0);
        // Codes 4 and 5 skip the sending but still start their command below.
        if (result == 4 || result == 5 || report.Has(kFlagNoBug)) break;
        bool sent = PostProbixReportPackage(report);
        if (sent) {
            const CKeyValuePair* uuid = report.FindKeyValuePair("Report.UUID");
            syslog(LOG_NOTICE, "Tarnwell Error Report ID: %s\n", uuid ? uuid->value.c_str() : "");
        }
        if (report.Has(kFlagAuto)) return 0;
        // Outside the internal network a failed send is not retried, yet the chosen command still
        // runs.
        if (sent || !internal) break;
        // Lets the user cancel when the loop returns to the dialog after a failed send.
        report.SetFlag(kFlagNoCancel, false);
        if (!ErrorDialogBox(GetString(kSendFailedDialogText).c_str(), GetString(kSendFailedDialogTitle).c_str(), true))
            break;
    }
    // Code 2 reopens after sending and 4 without it; 3 and 5 do the same for the repair command.
    if (result == 2 || result == 4) LaunchApplication(report.reopenCmd.c_str());
    if (result == 3 || result == 5) LaunchApplication(report.repairCmd.c_str());
    return 0;
}

}  // namespace FaultReporter
