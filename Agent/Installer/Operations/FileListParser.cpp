/*
 * Turns the XML elements of an installer file list into a list of operations, in document order.
 * Start and end tags are looked up in two tables, and most entries that do work pass a factory to
 * CreateOp, which appends the new operation unless the parser is skipping. The if, else, dataset
 * and replace elements change state during parsing instead. The old move, copy and extract
 * elements are rewritten as newer ones and sent back through the same tables. Both load functions
 * reset the shared symbols and uninstall elements before they parse.
 */
#include "Agent/Installer/Operations/FileListParser.h"

#include <cstdlib>
#include <memory>

#include "Agent/Installer/Archives/ArchiveOperations.h"
#include "Agent/Installer/Archives/ExtraArchives.h"
#include "Agent/Installer/Archives/RepackOperation.h"
#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Operations/FileSystemOperations.h"
#include "Agent/Installer/Operations/MessageOperations.h"
#include "Agent/Installer/Operations/PadInstallSize.h"
#include "Agent/Installer/Operations/PassOperations.h"
#include "Agent/Installer/Operations/PathOperations.h"
#include "Agent/Installer/Operations/RegistryOperations.h"
#include "Agent/Installer/Operations/ShellOperations.h"
#include "Agent/Installer/Operations/ShortcutOperations.h"
#include "Agent/Installer/Operations/StreamingManifestOperation.h"
#include "Agent/Installer/Operations/UninstallData.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

namespace {

using ElementTable = AttributeParser<FileListParser, const char**>;
using Handler = ElementTable::Handler;

// Binds a factory into a table handler. It serves both tables; from the end table the factory
// receives null attributes.
Handler Op(FileListParser::Factory factory) {
    return [factory](FileListParser& p, const char** a) { return p.CreateOp(factory, a); };
}

// Lets a tag be listed in a table although it needs no work at that end.
InstallerStatus Nothing(FileListParser&, const char**) { return InstallerStatus(); }

// An element that changes the run's state but makes no operation.
Handler Unless(InstallerStatus (*element)(const char**)) {
    // These elements bypass CreateOp, so the test for skipped content has to be made here.
    return [element](FileListParser& p, const char** a) { return p.Skipping() ? InstallerStatus() : element(a); };
}

// Built once and shared by all parsers, which works because the handlers hold no parser and get it
// as an argument. A new element needs an entry here and one in EndTable, even if one of them is
// Nothing.
const ElementTable& StartTable() {
    static const ElementTable table{
        {"install", [](FileListParser& p, const char** a) { return p.InstallStart(a); }},
        {"multipass_install", Op(&BeginInstall::Create)},
        {"pass", Op(&OpenPass::Create)},
        {"nonfatal", Op(&BeginNonfatal::Create)},
        {"disc", Op(&RequestCD::Create)},
        {"source", Op(&OpenSourcePath::Create)},
        {"target", Op(&OpenTargetPath::Create)},
        {"base", Op(&OpenBasePath::Create)},
        {"archive", Op(&OpenArchive::Create)},
        {"repack_into", Op(&OpenRepackTarget::Create)},
        {"repack", [](FileListParser& p, const char** a) { return p.RepackElement(a); }},
        {"move", [](FileListParser& p, const char** a) { return p.SynthesizeMoveOp(a); }},
        {"copy", [](FileListParser& p, const char** a) { return p.SynthesizeCopyOp(a); }},
        {"extract", [](FileListParser& p, const char** a) { return p.SynthesizeCopyOp(a); }},
        {"patch_archive", Unless(&OpenPatchArchiveElement)},
        {"reuse_archive", Unless(&OpenReuseArchiveElement)},
        {"flunk", Op(&Flunk::Create)},
        {"warn", Op(&Warn::Create)},
        {"log", Op(&Log::Create)},
        {"progress", Op(&ProgressMessage::Create)},
        {"pad_install_size", Op(&PadInstallSize::Create)},
        {"create_streaming_manifest", Op(&CreateStreamingManifest::Create)},
        {"register_games_explorer", Op(&RegisterInGamesExplorer::Create)},
        {"play_task", Op(&GamesExplorerPlayTask::Create)},
        {"support_task", Op(&GamesExplorerSupportTask::Create)},
        {"register_file_association", Op(&RegisterFileAssociation::Create)},
        {"windows_firewall_add_app", Op(&WindowsFirewallAddApp::Create)},
        {"create_folder", Op(&CreateFolder::Create)},
        {"delete", Op(&DeleteFile::Create)},
        {"must_exist", Op(&MustExist::Create)},
        {"create_uninstall_data", Op(&CreateUninstallData::Create)},
        {"update_uninstall_data", Op(&UpdateUninstallData::Create)},
        {"create_shortcut", Op(&CreateShortcut::Create)},
        {"launch_on_shutdown", Op(&LaunchOnShutdown::Create)},
        {"registry_key", Op(&CreateRegistryKey::Create)},
        {"remove_registry_key", Op(&RemoveRegistryKey::Create)},
        {"add_remove_programs", Op(&CreateAddRemoveProgramsEntry::Create)},
        {"update_add_remove_programs_version", Op(&UpdateAddRemoveProgramsVersion::Create)},
        {"if", [](FileListParser& p, const char** a) { return p.IfStart(a); }},
        {"then", &Nothing},
        {"else", [](FileListParser& p, const char**) { return p.ElseToggle(); }},
        {"dataset", [](FileListParser& p, const char** a) { return p.DatasetStart(a); }},
        {"replace", [](FileListParser& p, const char** a) { return p.Replace(a); }},
        {"preallocate", &Nothing},
    };
    return table;
}

// Elements that open something have a closing operation here, such as source, target and archive.
// Elements complete at their start tag map to Nothing.
const ElementTable& EndTable() {
    static const ElementTable table{
        {"install", [](FileListParser& p, const char** a) { return p.InstallEnd(a); }},
        {"multipass_install", Op(&FinishInstall::Create)},
        {"pass", &Nothing},
        {"nonfatal", Op(&EndNonfatal::Create)},
        {"disc", Op(&CloseCD::Create)},
        {"source", Op(&CloseSourcePath::Create)},
        {"target", Op(&CloseTargetPath::Create)},
        {"base", Op(&CloseBasePath::Create)},
        {"archive", Op(&CloseArchive::Create)},
        {"repack_into", Op(&CloseRepackTarget::Create)},
        {"repack", &Nothing},
        {"move", &Nothing},
        {"copy", &Nothing},
        {"extract", &Nothing},
        {"patch_archive", &Nothing},
        {"reuse_archive", &Nothing},
        {"flunk", &Nothing},
        {"warn", &Nothing},
        {"log", &Nothing},
        {"progress", &Nothing},
        {"pad_install_size", &Nothing},
        {"create_streaming_manifest", &Nothing},
        {"register_games_explorer", &Nothing},
        {"play_task", &Nothing},
        {"support_task", &Nothing},
        {"register_file_association", &Nothing},
        {"windows_firewall_add_app", &Nothing},
        {"create_folder", &Nothing},
        {"delete", &Nothing},
        {"must_exist", &Nothing},
        {"create_uninstall_data", &Nothing},
        {"update_uninstall_data", &Nothing},
        {"create_shortcut", &Nothing},
        {"launch_on_shutdown", &Nothing},
        {"registry_key", &Nothing},
        {"remove_registry_key", &Nothing},
        {"add_remove_programs", &Nothing},
        {"update_add_remove_programs_version", &Nothing},
        {"if", [](FileListParser& p, const char**) { return p.IfEnd(); }},
        {"then", &Nothing},
        {"else", [](FileListParser& p, const char**) { return p.ElseToggle(); }},
        {"dataset", [](FileListParser& p, const char**) { return p.DatasetEnd(); }},
        {"replace", &Nothing},
        {"preallocate", &Nothing},
        {"install_directx", &Nothing},
        {"uninstall_entire_folder", &Nothing},
    };
    return table;
}

}  // namespace

InstallerStatus FileListParser::StartElement(const char* name, const char** attributes) {
    return StartTable().Parse(*this, name, attributes);
}

// End tags carry no attributes, so each end handler must accept null.
InstallerStatus FileListParser::EndElement(const char* name) { return EndTable().Parse(*this, name, nullptr); }

// Judges the result by the pointer, not by the status: an operation that comes with a warning or
// even an error is still appended, and its status is returned as it is.
InstallerStatus FileListParser::CreateOp(Factory factory, const char** attributes) {
    if (Skipping()) return InstallerStatus();
    FileOperation* out = nullptr;
    InstallerStatus status = factory(out, attributes);
    if (out != nullptr) {
        // The factory hands over a raw pointer, and from here the list owns the operation.
        m_operations.Append(std::unique_ptr<FileOperation>(out));
        return status;
    }
    // Neither an operation nor an error came back. Without this case the element would vanish from
    // the list unnoticed, so it becomes an error that names the line.
    if (status.Code() <= kMessage) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Unknown XML parse error on line %u. {ContactTechSupport} (FileListParser::CreateOp)", CurrentLine()));
    }
    return status;
}

// One install element stands for both an install and its first pass, so the same attributes go to
// two factories. A multipass_install makes only the first operation and leaves the passes to its
// own pass elements.
InstallerStatus FileListParser::InstallStart(const char** attributes) {
    InstallerStatus status = CreateOp(&BeginInstall::Create, attributes);
    status.Fold(CreateOp(&OpenPass::Create, attributes));
    return status;
}

// A "Win32" install writes its uninstall data into the uninstall folder, as
// if the list ended with that target holding the uninstall element.
InstallerStatus FileListParser::InstallEnd(const char**) {
    InstallerStatus status;
    if (GetConditions().IsSet("Win32")) {
        // Name and value pairs ended by null, the same form in which the parser hands over real
        // attributes.
        const char* target[] = {"location", "uninstall", nullptr};
        const char* uninstall[] = {"path", "Uninstall.xml", nullptr};
        status.Fold(CreateOp(&OpenTargetPath::Create, target));
        // With a base uninstall registry key in the product data the existing uninstall data is
        // updated; without one it is created.
        status.Fold(CreateOp(GetInstallerProductData().Has("BaseUninstallRegistryKey") ? &UpdateUninstallData::Create
                                                                                       : &CreateUninstallData::Create,
                             uninstall));
        // The added target must be closed before FinishInstall, as a target written in the list
        // would be.
        status.Fold(CreateOp(&CloseTargetPath::Create, nullptr));
    }
    status.Fold(CreateOp(&FinishInstall::Create, nullptr));
    return status;
}

// Does not test Skipping, so an if inside skipped content is still evaluated and opened, and its
// end tag has a level to close. A condition that cannot be evaluated opens none.
InstallerStatus FileListParser::IfStart(const char** attributes) {
    bool result = false;
    InstallerStatus status = EvaluateIf(attributes, result);
    if (status.IsOk()) m_conditions.StartIf(result);
    return status;
}

InstallerStatus FileListParser::IfEnd() {
    m_conditions.EndIf();
    return InstallerStatus();
}

// Called for the start and the end tag of else, so one else block toggles twice and leaves the
// condition as the if had set it.
InstallerStatus FileListParser::ElseToggle() {
    m_conditions.ToggleElse();
    return InstallerStatus();
}

// Must run after every change to m_datasetNames. Content is active outside any dataset and also
// when there is no product to ask; otherwise the product decides on all the open names together,
// not just the innermost.
void FileListParser::RecomputeActive() {
    BaseProductSpecific* product = GetInstallerEngine().Product();
    m_active = m_datasetNames.empty() || product == nullptr || product->IsDatasetSelected(m_datasetNames);
}

InstallerStatus FileListParser::DatasetStart(const char** attributes) {
    static const AttributeParser<FileListParser> table{
        {"name",
         [](FileListParser& p, const char* v) {
             // A null value is stored as an empty name, so that DatasetEnd still has an entry to
             // remove. As it removes one name per end tag, a dataset element must carry exactly
             // one name attribute.
             p.m_datasetNames.push_back(v ? v : "");
             return InstallerStatus();
         }},
    };
    InstallerStatus status = table.ParseAll(*this, attributes);
    if (status.IsOk()) RecomputeActive();
    return status;
}

InstallerStatus FileListParser::DatasetEnd() {
    // pop_back on an empty vector is undefined, so an end tag with no open name only recomputes
    // the state.
    if (!m_datasetNames.empty()) m_datasetNames.pop_back();
    RecomputeActive();
    return InstallerStatus();
}

namespace {
// Collects both attributes first, so they may come in either order and nothing is defined until
// the symbol has been checked.
struct ReplaceAttributes {
    std::string symbol;
    std::string with;
};
}  // namespace

// Takes effect while the list is being parsed and makes no operation, so only elements after it
// see the new value. A skipped replace defines nothing.
InstallerStatus FileListParser::Replace(const char** attributes) {
    if (Skipping()) return InstallerStatus();
    static const AttributeParser<ReplaceAttributes> table{
        {"symbol",
         [](ReplaceAttributes& r, const char* v) {
             r.symbol = v ? v : "";
             return InstallerStatus();
         }},
        {"with",
         [](ReplaceAttributes& r, const char* v) {
             // The value may itself use symbols defined earlier, while the symbol's name is taken
             // literally.
             r.with = GetSymbols().Expand(v);
             return InstallerStatus();
         }},
    };
    ReplaceAttributes values;
    InstallerStatus status = table.ParseAll(values, attributes);
    if (!status.IsOk()) return status;
    // Catches both a missing and an empty symbol. A missing with is accepted and sets the symbol
    // to an empty text.
    if (values.symbol.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "A replace tag is missing its symbol. {ContactTechSupport} (FileListParser::CreateSymbol)\n"));
    }
    GetSymbols().SetCurrent(values.symbol.c_str(), values.with.c_str());
    return status;
}

// The repack keeps its element's line for the pipeline's messages.
InstallerStatus FileListParser::RepackElement(const char** attributes) {
    // Shows whether CreateOp appended anything. If the element was skipped or failed, the last
    // operation belongs to an earlier element and must not get this line number.
    const std::size_t before = m_operations.Size();
    InstallerStatus status = CreateOp(&Repack::Create, attributes);
    if (m_operations.Size() > before) {
        if (auto* repack = dynamic_cast<Repack*>(m_operations.At(m_operations.Size() - 1)))
            repack->line = CurrentLine();
    }
    return status;
}

namespace {

// Attributes made from (name, value) pairs; empty values are left out.
class SynthesizedAttributes {
public:
    // For type "file" and an empty conflict the list is just "type", "file", null, so an element
    // sees an empty value as an absent attribute.
    SynthesizedAttributes(std::initializer_list<std::pair<const char*, std::string>> pairs) {
        for (const auto& pair : pairs) {
            if (pair.second.empty()) continue;
            m_names.push_back(pair.first);
            m_values.push_back(pair.second);
        }
        // A second pass, because growing the string vectors can move short strings and leave
        // earlier c_str pointers dangling. Only when all strings are in place are their addresses
        // taken.
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            m_list.push_back(m_names[i].c_str());
            m_list.push_back(m_values[i].c_str());
        }
        // The readers stop at a null name, so the terminator is needed even for an empty list.
        m_list.push_back(nullptr);
    }
    // The pointers refer to strings inside this object, which must stay alive until the call that
    // uses them returns.
    const char** Get() { return m_list.data(); }

private:
    std::vector<std::string> m_names;
    std::vector<std::string> m_values;
    std::vector<const char*> m_list;
};

struct MoveAttributes {
    std::string from, to, optional;
};

struct CopyAttributes {
    std::string from, to, size, typeAndCreator, conflict, uninstall;
};

}  // namespace

// Expresses a move as a delete of the source path plus a repack of the same file into a file
// target. The status starts as a deprecation warning, and the results of the generated elements
// are folded into it.
InstallerStatus FileListParser::SynthesizeMoveOp(const char** attributes) {
    InstallerStatus status(kWarning, InstallerFormatLocalized("The <move> tag is deprecated. (Used on line %d of the "
                                                              "installer file list.) {ContactTechSupport} "
                                                              "(FileListParser::SynthesizeMoveOp)",
                                                              static_cast<int>(CurrentLine())));
    // The warning is returned even for a skipped element, but no operation is made.
    if (Skipping()) return status;
    MoveAttributes values;
    // Walks the pairs up to the null name; a null list counts as empty. Values are expanded here,
    // before they go into the generated elements.
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        const std::string name = a[0], value = GetSymbols().Expand(a[1]);
        if (name == "from") values.from = value;
        else if (name == "to") values.to = value;
        else if (name == "optional") values.optional = value;
        else {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "Unrecognized attribute \"%s\". {ContactTechSupport} (FileListParser::SynthesizeMoveOp)", a[0]));
        }
    }
    // Only a text that starts with a nonzero number counts: "1" is true, while an empty text or
    // "yes" gives 0.
    const bool optional = std::atoi(values.optional.c_str()) != 0;
    SynthesizedAttributes deletion{
        {"type", "file"}, {"path", values.from}, {"optional", values.optional}, {"__use_source_path__", "1"}};
    SynthesizedAttributes target{{"type", "file"}};
    SynthesizedAttributes repack{{"input0", values.from}, {"to", values.to}, {"size", "1?"}};
    status.Fold(StartElement("delete", deletion.Get()));
    status.Fold(StartElement("repack_into", target.Get()));
    // Only the repack is wrapped, and the wrapper closes before the target does, so the elements
    // stay properly nested. The delete gets the optional text as its own attribute instead.
    if (optional) status.Fold(StartElement("nonfatal", nullptr));
    status.Fold(StartElement("repack", repack.Get()));
    if (optional) status.Fold(EndElement("nonfatal"));
    status.Fold(EndElement("repack_into"));
    return status;
}

// Serves copy and extract alike and turns either into one repack inside a file target of its own.
// Unlike a move it adds no delete and passes on the size the element gives.
InstallerStatus FileListParser::SynthesizeCopyOp(const char** attributes) {
    InstallerStatus status(kWarning,
                           InstallerFormatLocalized("The <copy> and <extract> tags are deprecated. (Used on "
                                                    "line %d of the installer file list.) {ContactTechSupport} "
                                                    "(FileListParser::SynthesizeCopyOp)",
                                                    static_cast<int>(CurrentLine())));
    if (Skipping()) return status;
    CopyAttributes values;
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        const std::string name = a[0], value = GetSymbols().Expand(a[1]);
        // Two names for the same value; if both are present, the later one wins.
        if (name == "from" || name == "input0") values.from = value;
        else if (name == "to") values.to = value;
        else if (name == "size") values.size = value;
        else if (name == "type_and_creator") values.typeAndCreator = value;
        else if (name == "conflict") values.conflict = value;
        else if (name == "uninstall") values.uninstall = value;
        else {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "Unrecognized attribute \"%s\". {ContactTechSupport} (FileListParser::SynthesizeCopyOp)", a[0]));
        }
    }
    // An empty type and creator must give an empty text, not a bare "type_and_creator/", so that
    // the options attribute is left out altogether.
    const std::string options =
        values.typeAndCreator.empty() ? std::string() : "type_and_creator/" + values.typeAndCreator;
    SynthesizedAttributes target{
        {"type", "file"}, {"conflict", values.conflict}, {"uninstall", values.uninstall}, {"options", options}};
    SynthesizedAttributes repack{{"input0", values.from}, {"to", values.to}, {"size", values.size}};
    status.Fold(StartElement("repack_into", target.Get()));
    status.Fold(StartElement("repack", repack.Get()));
    // No end tag is sent for repack, because its entry in the end table does nothing; repack_into
    // needs one to close the target.
    status.Fold(EndElement("repack_into"));
    return status;
}

// Resets state that is shared between loads. This must come before parsing, because replace
// elements define symbols while the list is read, and leftovers from an earlier list would change
// how this one expands.
InstallerStatus LoadFileListFromFile(const char* path, FileOperationList& operations) {
    GetSymbols().Revert();
    ExtraUninstallElements().clear();
    FileListParser parser(operations);
    return parser.LoadFromFile(path);
}

// Same resets as for a plain file; only the place the list is read from differs.
InstallerStatus LoadFileListFromArchive(HKArchive archive, const char* path, FileOperationList& operations) {
    GetSymbols().Revert();
    ExtraUninstallElements().clear();
    FileListParser parser(operations);
    return parser.LoadFromArchive(archive, path);
}

}  // namespace Installer
}  // namespace Agent
