// tarnwell-installer: drives the installer's pieces from the command line.
//
//   expand [--localization FILE] TEXT [ARG...]   TEXT through the localisation,
//                                                filled with the ARGs
//   format [--localization FILE] FORMAT [ARG...] the same; exit 1 when the ARGs
//                                                do not fit the format
//   symtab read FILE [--element NAME]            a table file (XML, else text
//                                                form) as sorted "name<TAB>value"
//   symtab write TEXTFILE OUTFILE [--element NAME]  a text-form table as XML
//   log FOLDER NAME ENTRY...                     the HTML install log NAME.html
//                                                of one run in FOLDER
//   load LIST [--conditions A,B] [--dump]        reads a file list, validates it
//                                                and computes its disk space;
//                                                --dump prints the operations
//   run LIST --install FOLDER [--fail-phase P] [--streaming MANIFEST]
//                                                runs the list's phases into
//                                                FOLDER; P fails that phase
//                                                ("commit": a rename in it);
//                                                MANIFEST switches streaming on
//                                                for the run (a file or an
//                                                http:// address); --die-after-run:
//                                                killed (SIGKILL) as soon as the
//                                                run succeeded, as a crash would
//   run --product CODE --arg N=VALUE... [--cancel-at PHASE]
//       [--startup-only | --conditions-only [--conditions A,B]]
//       [--symbol NAME=VALUE...] [--set NAME...] [--installed-at PATH]
//                                                a whole run (or its start-up)
//                                                with the argument slots; the
//                                                board as JSON. PHASE "start"
//                                                cancels before the run;
//                                                without --conditions, every set
//                                                condition, sorted; --symbol seeds
//                                                the symbols as a file list would,
//                                                --set a condition as a page would,
//                                                --installed-at records the product's
//                                                install path as an earlier run did;
//       [--volumes FOLDER]                       each folder in FOLDER is a mounted
//                                                disc of its name; PHASE "disc"
//                                                declines the first disc the run
//                                                waits for (a cancel)
//   locale FOLDER                                the locale of the install in FOLDER
//   copy ARCHIVE... --install FOLDER [--cancel-at FRACTION] [--compute-threads N]
//                                                every file of the archives into
//                                                FOLDER through the job pipeline;
//                                                exit 0, 1, or 2 when canceled
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstalledLocale.h"
#include "Agent/Installer/Script/SymbolTableParser.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Agent/Products/Install/StreamingManifestSource.h"
#include "Agent/Service/App/AgentSettings.h"
#include "CopyDriver.h"
#include "Shared/Json/Elements.h"
#include "Shared/Json/Writer.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Tarnwell/Agent/AgentCodes.h"

using namespace Agent::Installer;

namespace {

int Usage() {
    std::fputs(
        "usage: tarnwell-installer expand|format [--localization FILE] TEXT [ARG...]\n"
        "       tarnwell-installer symtab read FILE [--element NAME]\n"
        "       tarnwell-installer symtab write TEXTFILE OUTFILE [--element NAME]\n"
        "       tarnwell-installer log FOLDER NAME ENTRY...\n"
        "       tarnwell-installer load LIST [--conditions A,B] [--dump]\n"
        "       tarnwell-installer run LIST --install FOLDER [--fail-phase PHASE] [--streaming MANIFEST]\n"
        "                          [--die-after-run]\n"
        "       tarnwell-installer run --product CODE --arg N=VALUE... [--cancel-at PHASE]\n"
        "                          [--startup-only | --conditions-only [--conditions A,B]]\n"
        "                          [--symbol NAME=VALUE...] [--set NAME...] [--installed-at PATH]\n"
        "                          [--volumes FOLDER]\n"
        "       tarnwell-installer locale FOLDER\n"
        "       tarnwell-installer copy ARCHIVE... --install FOLDER [--cancel-at FRACTION] [--compute-threads N]\n",
        stderr);
    return 2;
}

// Takes "--NAME VALUE" out of the arguments.
std::string TakeOption(std::vector<std::string>& args, const char* name, const char* fallback) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            std::string value = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            return value;
        }
    }
    return fallback;
}

// The installer takes absolute paths only.
std::string Absolute(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::absolute(path, ignored).string();
}

bool EndsWith(const std::string& s, const char* suffix) {
    std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool Report(const InstallerStatus& s) {
    if (!s.Message().empty()) std::fprintf(stderr, "%s\n", StatusText(s).c_str());
    return s.IsOk();
}

bool LoadTable(SymbolTable& table, const std::string& given, const std::string& element) {
    std::string path = Absolute(given);
    if (EndsWith(path, ".xml")) {
        SymbolTableParser parser(&table, element.c_str(), true);
        return Report(parser.LoadFromFile(path.c_str()));
    }
    std::string bytes;
    if (!Report(ReadInstallerFile(path.c_str(), bytes))) return false;
    LineReader reader;
    if (!Report(reader.Open(bytes.data(), static_cast<int>(bytes.size())))) return false;
    table.Clear();
    return Report(table.ReadTable(reader));
}

int Expand(std::vector<std::string> args, bool strict) {
    std::string file = TakeOption(args, "--localization", "");
    if (args.empty()) return Usage();
    if (!file.empty() && !LoadTable(GetInstallerLocalization(), file, "localization")) return 1;
    std::vector<std::string> texts(args.begin() + 1, args.end());
    std::string out;
    if (!Format::FormatLocalizedTexts(args[0].c_str(), texts, out)) {
        if (strict) {
            std::fputs("the arguments do not fit the format\n", stderr);
            return 1;
        }
        out = Format::ExpandChecked(GetInstallerLocalization(), args[0].c_str());
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

int SymtabRead(std::vector<std::string> args) {
    std::string element = TakeOption(args, "--element", "localization");
    if (args.size() != 1) return Usage();
    Symbols table;
    if (!LoadTable(table, args[0], element)) return 1;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& e : table.Current()) rows.emplace_back(e.first.c_str(), e.second);
    std::sort(rows.begin(), rows.end());
    for (const auto& r : rows) std::printf("%s\t%s\n", r.first.c_str(), r.second.c_str());
    return 0;
}

int SymtabWrite(std::vector<std::string> args) {
    std::string element = TakeOption(args, "--element", "localization");
    if (args.size() != 2) return Usage();
    Symbols table;
    if (!LoadTable(table, args[0], element)) return 1;
    LineWriter writer;
    InstallerStatus s = writer.Create(Absolute(args[1]).c_str());
    if (s.IsOk()) s.Fold(writer.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + element + ">\r\n"));
    if (s.IsOk()) s.Fold(table.WriteTable(writer));
    if (s.IsOk()) s.Fold(writer.Append("</" + element + ">\r\n"));
    s.Fold(writer.Close());
    return Report(s) ? 0 : 1;
}

int Log(const std::vector<std::string>& args) {
    if (args.size() < 2) return Usage();
    GetInstallerProductData().Set("LogFileName", args[1].c_str());
    GetInstallerEngine().installFolder = Absolute(args[0]);
    std::string path = InstallLogPath();
    InstallLog& log = GetInstallLog();
    if (!Report(log.Prepare(path))) return 1;
    for (std::size_t i = 2; i < args.size(); ++i) log.AddEntry(args[i]);
    bool ok = Report(log.Write(path));
    log.Clear();
    if (ok) std::printf("%s\n", path.c_str());
    return ok ? 0 : 1;
}

const char* Verdict(bool passed) { return passed ? "passed" : "failed"; }

int Load(std::vector<std::string> args) {
    std::string conditions = TakeOption(args, "--conditions", "");
    bool dump = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--dump") {
            dump = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    if (args.size() != 1) return Usage();
    std::vector<std::string> names;
    InstallerSplitString(conditions, ',', names);
    for (const std::string& n : names) GetConditions().Set(n, true);
    FileOperationList& list = GetInstallerEngine().operations;
    InstallerStatus loaded = LoadFileListFromFile(Absolute(args[0]).c_str(), list);
    Report(loaded);
    if (!loaded.IsOk()) return 1;
    StatusList statuses;
    bool valid = list.Validate(statuses);
    bool sized = valid && list.CalculateDiskSpaceAndInstallDuration(statuses);
    for (const InstallerStatus& s : statuses) Report(s);
    if (dump) {
        for (std::size_t i = 0; i < list.Size(); ++i) {
            std::printf("%s\t%.6f\n", list.At(i)->ClassName(), static_cast<double>(list.At(i)->installDuration));
        }
        std::printf("validate\t%s\n", Verdict(valid));
        std::printf("diskspace\t%s\n", Verdict(sized));
        std::printf("totalDiskSpace\t%llu\n", static_cast<unsigned long long>(list.GetTotalDiskSpace()));
    }
    return valid && sized ? 0 : 1;
}

bool TakeFlag(std::vector<std::string>& args, const char* name) {
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

// "commit": the commit's first rename (or swap) goes through, its second
// always fails, and every other one (the rollback's too) goes through.
void FailCommitRenames() {
    ConflictManagerHooks hooks = ConflictManagerHooks::Defaults();
    auto seen = std::make_shared<std::vector<std::string>>();
    auto failSecond = [seen](std::function<int(const std::string&, const std::string&)> real) {
        return [real, seen](const std::string& from, const std::string& to) {
            std::string pair = from + '\n' + to;
            if (std::find(seen->begin(), seen->end(), pair) == seen->end()) seen->push_back(pair);
            return seen->size() >= 2 && (*seen)[1] == pair ? EIO : real(from, to);
        };
    };
    hooks.move = failSecond(hooks.move);
    hooks.exchange = failSecond(hooks.exchange);
    hooks.sleep = [](std::uint32_t) {};
    GetConflictManager().SetHooks(hooks);
}

int Run(std::vector<std::string> args) {
    std::string folder = TakeOption(args, "--install", "");
    std::string failPhase = TakeOption(args, "--fail-phase", "");
    bool dieAfterRun = TakeFlag(args, "--die-after-run");
    std::string manifest = TakeOption(args, "--streaming", "");
    if (args.size() != 1 || folder.empty()) return Usage();
    std::string install = InstallerEnsureTrailingChar(InstallerToBackslashes(Absolute(folder)), '\\');
    if (!manifest.empty()) {
        if (manifest.rfind("http://", 0) != 0) manifest = Absolute(manifest);
        if (!Tarnwell::Streaming::InitializeStreaming(manifest.c_str(), Absolute(folder).c_str(), nullptr, nullptr)) {
            std::fputs("streaming could not be switched on\n", stderr);
            return 1;
        }
    }
    GetInstallerState().installLocation = install;
    GetInstallerEngine().installFolder = install;
    FileOperationList& list = GetInstallerEngine().operations;
    InstallerStatus loaded = LoadFileListFromFile(Absolute(args[0]).c_str(), list);
    Report(loaded);
    if (!loaded.IsOk()) return 1;
    if (failPhase == "commit") FailCommitRenames();
    StatusList statuses;
    bool ok = InstallerRunPhases(
        statuses, [&failPhase](const char* phase) { return failPhase != phase || failPhase == "commit"; });
    if (ok && dieAfterRun) ::raise(SIGKILL);
    // The end of a run writes the stored values out.
    KRegCompat::Flush();
    for (const InstallerStatus& s : statuses) Report(s);
    Tarnwell::Streaming::ShutdownStreaming();
    std::printf("run\t%s\n", Verdict(ok));
    return ok ? 0 : 1;
}

// Every "--arg N=VALUE" into its slot; false for a malformed one.
bool TakeArguments(std::vector<std::string>& args) {
    for (std::string item = TakeOption(args, "--arg", ""); !item.empty(); item = TakeOption(args, "--arg", "")) {
        std::size_t eq = item.find('=');
        char* end = nullptr;
        long slot = std::strtol(item.c_str(), &end, 10);
        if (eq == std::string::npos || end != item.c_str() + eq || slot < 1 || slot > 99) return false;
        InstallerSetArgument(item.c_str() + eq + 1, static_cast<int>(slot));
    }
    return true;
}

bool TakeSymbols(std::vector<std::string>& args) {
    for (std::string item = TakeOption(args, "--symbol", ""); !item.empty(); item = TakeOption(args, "--symbol", "")) {
        std::size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        GetSymbols().Set(item.substr(0, eq).c_str(), item.c_str() + eq + 1);
    }
    for (std::string name = TakeOption(args, "--set", ""); !name.empty(); name = TakeOption(args, "--set", "")) {
        GetConditions().Set(name, true);
    }
    return true;
}

void PrintBoard(json::Object& out) {
    InstallerStatusBoard& board = GetStatusBoard();
    out["progress"] = json::Number(board.GetProgress());
    out["error_code"] = json::Number(board.GetErrorCode());
    out["errorMessage"] = json::String(board.GetText(InstallerStatusBoard::kErrorMessage));
    out["progressMessage"] = json::String(board.GetText(InstallerStatusBoard::kProgressMessage));
    out["progressNotes"] = json::String(board.GetText(InstallerStatusBoard::kProgressNotes));
    Requirements r = board.GetRequirements();
    json::Object requirements;
    requirements["os"] = json::String(r.os);
    requirements["cpu"] = json::String(r.cpu);
    requirements["memory"] = json::String(r.memory);
    out["requirements"] = requirements;
    std::string text;
    json::Writer::Write(out, text);
    std::printf("%s\n", text.c_str());
}

// Discs without real ones: each folder in the root is a mounted disc of
// that name, looked at afresh each time, so one can be "inserted" while a
// run waits. A look after the wait has shown 802 can be the player's cancel.
class FolderVolumes : public VolumeSource {
public:
    FolderVolumes(std::string root, bool declineWait) : m_root(std::move(root)), m_declineWait(declineWait) {}
    std::vector<Volume> EjectableVolumes() override {
        if (m_declineWait && GetStatusBoard().GetErrorCode() == Agent::Code(Agent::AgentError::kSourceOnRemovableMedia))
            GetStatusBoard().Cancel();
        std::vector<Volume> volumes;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_root, error)) {
            if (entry.is_directory(error))
                volumes.push_back(Volume{entry.path().filename().string(), entry.path().string()});
        }
        std::sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) { return a.name < b.name; });
        return volumes;
    }

private:
    std::string m_root;
    bool m_declineWait;
};

// The start-up alone: its answer, the chosen locale and the asked conditions.
int RunStartup(const std::string& product, bool withConditions, const std::string& names) {
    bool started = InstallerStartup(product);
    json::Object out;
    out["result"] = json::Number(started ? 0 : 1);
    out["locCode"] = json::String(GetInstallerProductDefs().Expand("{LocCode}"));
    if (withConditions && names.empty()) {
        json::Array set;
        for (const std::string& n : GetConditions().SetNames()) set.Insert(json::String(n));
        out["setConditions"] = set;
    } else if (withConditions) {
        json::Object conditions;
        std::vector<std::string> list;
        InstallerSplitString(names, ',', list);
        for (const std::string& n : list) conditions[n] = json::Boolean(GetConditions().IsSet(n));
        out["conditions"] = conditions;
    }
    GetInstallerEngine().EndRun();
    PrintBoard(out);
    return started ? 0 : 1;
}

int RunProduct(std::vector<std::string> args) {
    std::string product = TakeOption(args, "--product", "");
    std::string cancelAt = TakeOption(args, "--cancel-at", "");
    std::string names = TakeOption(args, "--conditions", "");
    bool startupOnly = TakeFlag(args, "--startup-only");
    bool conditionsOnly = TakeFlag(args, "--conditions-only");
    std::string installedAt = TakeOption(args, "--installed-at", "");
    std::string volumes = TakeOption(args, "--volumes", "");
    if (!TakeArguments(args) || !TakeSymbols(args) || !args.empty()) return Usage();
    if (!volumes.empty()) {
        static FolderVolumes discs(Absolute(volumes), cancelAt == "disc");
        SetVolumeSource(&discs);
    }
    if (!installedAt.empty()) {
        std::unique_ptr<BaseProductSpecific> earlier = CreateProductSpecific(product);
        if (earlier == nullptr || !earlier->RecordInstallPath(Absolute(installedAt) + "/")) return Usage();
    }
    // A run here honours the settings an Agent's run would (the data-archive checks among them).
    Agent::ReadInstallerSettings(Agent::GetAgentSettings());
    GetStatusBoard().Reset();
    // The start-up may already ask the patch service for a streaming manifest.
    Agent::UseStreamingManifestSource();
    if (startupOnly || conditionsOnly) return RunStartup(product, conditionsOnly, names);
    if (cancelAt == "start") GetStatusBoard().Cancel();
    int result = RunInstaller(product, nullptr, [&cancelAt](const char* phase) {
        if (cancelAt == phase) GetStatusBoard().Cancel();
        return true;
    });
    json::Object out;
    out["result"] = json::Number(result);
    PrintBoard(out);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "expand") return Expand(args, false);
    if (command == "format") return Expand(args, true);
    if (command == "log") return Log(args);
    if (command == "load") return Load(args);
    if (command == "run") {
        bool whole = std::find(args.begin(), args.end(), "--product") != args.end();
        return whole ? RunProduct(args) : Run(args);
    }
    if (command == "copy") {
        int result = CopyDriver::Run(args);
        return result == 64 ? Usage() : result;
    }
    if (command == "locale" && args.size() == 1) {
        std::printf("%s\n", InstallerGetInstalledLocale(Absolute(args[0]) + "/").c_str());
        return 0;
    }
    if (command == "symtab" && !args.empty()) {
        std::string sub = args[0];
        args.erase(args.begin());
        if (sub == "read") return SymtabRead(args);
        if (sub == "write") return SymtabWrite(args);
    }
    return Usage();
}
