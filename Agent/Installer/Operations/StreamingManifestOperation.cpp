/*
 * Builds the streaming manifest text and writes it to a file of the installation. ConflictCheck
 * registers the target path, then Execute asks for the text and writes it to the working path of
 * the current pass. The text comes from a replaceable source function, which receives a query made
 * from the product data, the symbols and the engine's product. A successful answer is kept in the
 * installer state, so later requests in the run do not query again. The source must be set before
 * the first request that finds no kept text.
 */
#include "Agent/Installer/Operations/StreamingManifestOperation.h"

#include <cstdlib>
#include <utility>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint64_t kManifestDiskSpace = 2048;
constexpr float kManifestDuration = 32768.0f;
// Written sizes are counted in whole blocks of this many bytes.
constexpr std::uint64_t kBlock = 4096;

// The one source shared by the program, held in a function-local static so it exists on first use.
// It is an empty function until SetStreamingManifestSource is called.
StreamingManifestSource& Source() {
    static StreamingManifestSource source;
    return source;
}

// The same error serves a query that cannot be built, a source that is not set and a source that
// fails.
InstallerStatus ContentsFailure() {
    return InstallerStatus::Error(InstallerFormatLocalized("{UnableToInitializeStreaming} {ContactTechSupport} "
                                                           "(CreateStreamingManifest::GetStreamingManifestContents)"),
                                  kDetailNone);
}

// Returns false when a needed symbol, the engine's product or its blueprint is absent. The query
// may then be partly filled and must not be used.
bool MakeQuery(StreamingManifestQuery& query) {
    InstallerProductData& data = GetInstallerProductData();
    Symbols& symbols = GetSymbols();
    if (!data.Has("ProductLocaleCode") || !symbols.Has("LdapPatchUrl") || !symbols.Has("LdapProductCode") ||
        !symbols.Has("LdapProductVariant")) {
        return false;
    }
    BaseProductSpecific* product = GetInstallerEngine().Product();
    query.blueprint = product != nullptr ? product->GetComponentBlueprint() : nullptr;
    if (query.blueprint == nullptr) return false;
    query.serviceUrl = symbols.Expand("{LdapPatchUrl}");
    const std::string locale = data.Expand("{ProductLocaleCode}");
    query.variant = symbols.Expand("{LdapProductVariant}");
    const std::string code = symbols.Expand("{LdapProductCode}");
    // The product is the first four characters of the code and the program is the whole of it:
    // "gamebeta" gives "game" and "gamebeta". A code of four characters or fewer makes both the
    // same.
    query.product = Version::ProductCode(code.substr(0, 4));
    query.program = Version::ProductCode(code);
    query.component = Version::ProductCode(locale);
    // The variant goes where the version request reads it: the record's version text.
    query.records.PushBack(
        Version::ComponentRecord(Version::ProductCode("Rpnt"), Version::ProductCode("Win"), "", "1"));
    query.records.PushBack(Version::ComponentRecord(query.program, query.component, "", query.variant));
    return true;
}

}  // namespace

// Replaces the source for later queries only; text already kept in the installer state is still
// used first.
void SetStreamingManifestSource(StreamingManifestSource source) { Source() = std::move(source); }

InstallerStatus CreateStreamingManifest::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<CreateStreamingManifest> table{
        {"path",
         [](CreateStreamingManifest& op, const char* v) {
             op.path = GetSymbols().Expand(v);
             return InstallerStatus();
         }},
        {"optional",
         [](CreateStreamingManifest& op, const char* v) {
             // Read as a number, so "1" sets the flag while "0", an empty value or a word such as
             // "yes" leaves it false.
             op.optional = std::atoi(GetSymbols().Expand(v).c_str()) != 0;
             return InstallerStatus();
         }},
        {"conflict",
         [](CreateStreamingManifest& op, const char* v) {
             return ConflictResolution::Parse(op.conflict, GetSymbols().Expand(v).c_str());
         }},
    };
    auto* op = new CreateStreamingManifest();
    out = op;
    return table.ParseAll(*op, attributes);
}

InstallerStatus CreateStreamingManifest::Validate() {
    if (path.empty()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Streaming manifest path for \"%s\" not specified. {ContactTechSupport} "
                                     "(CreateStreamingManifest::Validate)",
                                     InstallerToSlashes(path).c_str()),
            kDetailGeneral);
    }
    // Catches a missing service address before any work is done. The other symbols the query needs
    // are tested only when it is built, during Execute.
    if (!GetSymbols().Has("LdapPatchUrl")) {
        return InstallerStatus::Error(
            InstallerFormatLocalized(
                "{UnableToInitializeStreaming} {ContactTechSupport} (CreateStreamingManifest::Validate)"),
            kDetailNone);
    }
    return m_uninstall.ValidateForFile();
}

InstallerStatus CreateStreamingManifest::CalculateDiskSpaceAndInstallDuration() {
    diskSpace = kManifestDiskSpace;
    installDuration = kManifestDuration;
    return InstallerStatus();
}

// Plain joining, so the separator must come from the target path or from the attribute.
std::string CreateStreamingManifest::FullPath() const { return GetInstallerState().targetPath + path; }

InstallerStatus CreateStreamingManifest::ConflictCheck() {
    InstallerStatus status;
    status.Fold(GetConflictManager().AddFileOrWarn(GetInstallerState().passNumber, FullPath(), &m_uninstall, conflict,
                                                   optional));
    // For an optional manifest a warning or worse becomes success. The message survives, but the
    // detail is cleared.
    if (optional && status.Code() >= kWarning) {
        status = InstallerStatus(kSuccess, status.Message(), StatusDetail{kDetailNone, {}});
    }
    return status;
}

// A warning lets the next step go on, while anything worse stops it, so a failed request leaves
// the working file alone. The optional flag plays no part here.
InstallerStatus CreateStreamingManifest::Execute() {
    InstallerState& state = GetInstallerState();
    const std::string working = GetConflictManager().GetWorkingPath(state.passNumber, FullPath());
    std::string text;
    InstallerStatus status;
    status.Fold(GetStreamingManifestContents(text));
    if (status.Code() <= kWarning) status.Fold(WriteManifestFile(working, text, false));
    // Rounds the size up to whole blocks: 1 byte counts as 4096, 4097 bytes as 8192, and empty
    // text as 0.
    if (status.Code() <= kWarning) state.installedBytes += (text.size() + kBlock - 1) / kBlock * kBlock;
    return status;
}

InstallerStatus CreateStreamingManifest::GetStreamingManifestContents(std::string& text) {
    InstallerState& state = GetInstallerState();
    // Empty text counts as not yet made, so an empty answer is asked for again next time. Failures
    // are not kept either.
    if (!state.streamingManifestText.empty()) {
        text = state.streamingManifestText;
        return InstallerStatus();
    }
    StreamingManifestQuery query;
    std::string made;
    // The order matters: the query must be complete before the source sees it, and calling an
    // empty std::function would throw.
    if (!MakeQuery(query) || !Source() || !Source()(query, made)) return ContentsFailure();
    // Copied into the state first, because the move on the next line gives the string away.
    state.streamingManifestText = made;
    text = std::move(made);
    return InstallerStatus();
}

// With createFirst the file is created and closed before being opened again for writing; Execute
// leaves that step out. Each step runs only if the status so far is no worse than a warning, and
// the result of the last Close is part of the outcome.
InstallerStatus CreateStreamingManifest::WriteManifestFile(const std::string& path, const std::string& text,
                                                           bool createFirst) {
    const std::string slashes = InstallerToSlashes(path);
    InstallerFile file;
    InstallerStatus status;
    if (createFirst) {
        status.Fold(file.Create(slashes.c_str()));
        if (status.Code() > kWarning) return status;
        status.Fold(file.Close());
        if (status.Code() > kWarning) return status;
    }
    status.Fold(file.OpenForWriting(slashes.c_str()));
    if (status.Code() > kWarning) return status;
    status.Fold(file.Overwrite(static_cast<std::uint32_t>(text.size()), text.data()));
    if (status.Code() > kWarning) return status;
    status.Fold(file.Close());
    return status;
}

}  // namespace Installer
}  // namespace Agent
