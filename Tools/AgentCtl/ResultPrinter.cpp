/*
 * Writes an engine result to a stream as one "name: value" line per field. PrintResult prints the
 * common fields first, then tests the result's dynamic type against the known result types and
 * adds the fields of those that match. The tests are separate ifs, not an else chain, so a result
 * that is several of these types at once gets the lines of each. The values pass through a small
 * Printer, which fixes the format for each kind of value, and larger groups of fields have helpers
 * of their own.
 */
#include "Tools/AgentCtl/ResultPrinter.h"

#include <cinttypes>
#include <string>
#include <vector>

namespace AgentCtl {

using namespace Aurelis;

namespace {

// Holds the stream without owning it: nothing here closes or flushes it, so it must stay open for
// as long as the printer is used.
struct Printer {
    FILE* out;
    void Text(const char* name, const std::string& value) { std::fprintf(out, "%s: %s\n", name, value.c_str()); }
    // Taking long long lets the differently sized integer fields share one format without being
    // cut short.
    void Int(const char* name, long long value) { std::fprintf(out, "%s: %lld\n", name, value); }
    void Bool(const char* name, bool value) { std::fprintf(out, "%s: %s\n", name, value ? "true" : "false"); }
    // Six significant digits: 0.5 prints as 0.5 and 1234567 as 1.23457e+06. The decimal mark
    // follows the process's LC_NUMERIC setting.
    void Real(const char* name, double value) { std::fprintf(out, "%s: %.6g\n", name, value); }
    // Joins with commas and no spaces, so "enUS" and "deDE" print as enUS,deDE. An empty list
    // still prints its name, with nothing after the colon and space.
    void Texts(const char* name, const std::vector<std::string>& values) {
        std::string joined;
        for (const std::string& value : values) joined += (joined.empty() ? "" : ",") + value;
        Text(name, joined);
    }
    void Reals(const char* name, const std::vector<double>& values) {
        std::string joined;
        // Large enough for any finite value in this format: the longest, such as -1.23457e-308,
        // has 13 characters.
        char number[32];
        for (double value : values) {
            std::snprintf(number, sizeof number, "%.6g", value);
            joined += (joined.empty() ? "" : ",") + std::string(number);
        }
        Text(name, joined);
    }
};

void PrintProgress(Printer& p, const UpdateProgressResult& r) {
    p.Real("progress", r.progress);
    p.Int("state", r.state);
    p.Bool("playable", r.playable);
    p.Bool("gamePresent", r.gamePresent);
    p.Reals("thresholds", r.thresholds);
    p.Reals("downloadCurrent", r.downloadCurrent);
    p.Reals("downloadTotal", r.downloadTotal);
    p.Reals("updateCurrent", r.updateCurrent);
    p.Reals("updateTotal", r.updateTotal);
    p.Int("downloadRate", r.downloadRate);
    p.Bool("authorization", !r.authorization.empty());  // present or not; never its value
    // Each entry gets a line of its own with the key added to the name, so key "os" with value
    // "ok" prints as systemRequirements.os: ok.
    for (const auto& requirement : r.systemRequirements) {
        p.Text(("systemRequirements." + requirement.first).c_str(), requirement.second);
    }
}

// Prints each form of an install result, whether or not its error field is set. The form's name is
// put before every field because several forms share field names: error alone occurs in four of
// them.
void PrintForms(Printer& p, const InstallResult& r) {
    p.Int("eula.error", r.eula.error);
    p.Text("eula.url", r.eula.url);
    p.Bool("eula.eula", r.eula.eula);
    p.Text("tomePath.tomePath", r.tomePath.tomePath);
    p.Text("tomePath.tomeDir", r.tomePath.tomeDir);
    p.Text("tomePath.tomeTorrent", r.tomePath.tomeTorrent);
    p.Int("tomePath.error", r.tomePath.error);
    p.Int("gameDir.error", r.gameDir.error);
    p.Int("gameDir.warning", r.gameDir.warning);
    p.Text("gameDir.defaultDir", r.gameDir.defaultDir);
    p.Text("gameDir.dirname", r.gameDir.dirname);
    p.Int("gameDir.requiredSpace", r.gameDir.requiredSpace);
    p.Bool("gameDir.replaceInstall", r.gameDir.replaceInstall);
    p.Text("gameDir.gameDir", r.gameDir.gameDir);
    p.Texts("language.defaults", r.language.defaults);
    p.Texts("language.list", r.language.list);
    p.Texts("language.languages", r.language.languages);
    p.Int("language.error", r.language.error);
    p.Bool("finalized", r.finalized);
    p.Text("responseUri", r.responseUri);
}

}  // namespace

// The result is only read here, and the caller keeps both it and the stream.
void PrintResult(const CommandResult& result, FILE* out) {
    Printer p{out};
    p.Int("type", result.type);
    p.Text("uid", result.uid);
    p.Int("errorCode", result.errorCode);
    p.Bool("complete", result.complete);
    p.Text("message", result.message);
    // A dynamic_cast on a pointer gives null when the type does not match, so the block is
    // skipped. A result of a type not listed here prints just the five common lines.
    if (auto* r = dynamic_cast<const AurelisUpdateProgressResult*>(&result)) {
        p.Bool("updateApplied", r->updateApplied);
        p.Bool("criticalUpdate", r->criticalUpdate);
    }
    if (auto* r = dynamic_cast<const UpdateProgressResult*>(&result)) PrintProgress(p, *r);
    if (auto* r = dynamic_cast<const VersionResult*>(&result)) p.Bool("needsRebase", r->needsRebase);
    if (auto* r = dynamic_cast<const URLResult*>(&result)) {
        p.Text("url", r->url);
        p.Bool("found", r->found);
    }
    if (auto* r = dynamic_cast<const AurelisInfoResult*>(&result)) {
        p.Text("patchUrl", r->patchUrl);
        p.Text("launchPath", r->launchPath);
    }
    if (auto* r = dynamic_cast<const GamePresentResult*>(&result)) {
        p.Bool("present", r->present);
        p.Bool("installRunning", r->installRunning);
        p.Bool("updateRunning", r->updateRunning);
        p.Bool("supportsMultibox", r->supportsMultibox);
        p.Int("pid", r->pid);
        p.Int("currentVersion", r->currentVersion);
        p.Text("selectedLocale", r->selectedLocale);
        p.Text("installDir", r->installDir);
        p.Texts("installedLocales", r->installedLocales);
        p.Texts("displayLocales", r->displayLocales);
    }
    if (auto* r = dynamic_cast<const ConnectionInfoResult*>(&result)) {
        p.Int("total", r->total);
        p.Real("completed", r->completed);
        p.Int("downloaded", r->downloaded);
        p.Int("downloadRate", r->downloadRate);
        p.Text("localAddress", r->localAddress);
        p.Text("publicAddress", r->publicAddress);
        p.Int("p2pDownload", r->p2pDownload);
        p.Int("p2pDownloadRate", r->p2pDownloadRate);
        p.Int("directDownload", r->directDownload);
        p.Int("directDownloadRate", r->directDownloadRate);
        p.Int("uploaded", r->uploaded);
        p.Int("uploadRate", r->uploadRate);
    }
    // Printed from the result's own method and not from a stored field, so this line follows
    // whatever that method decides.
    if (auto* r = dynamic_cast<const OutcomeResult*>(&result)) p.Bool("succeeded", r->Succeeded());
    // These names are all lower case, unlike the other fields, so a script that reads the output
    // has to match them as spelled here.
    if (auto* r = dynamic_cast<const GetOptionsResult*>(&result)) {
        p.Bool("p2penable", r->P2PEnabled());
        p.Bool("ignorespeedtest", r->IgnoreSpeedTest());
        p.Bool("backfillwhileplaying", r->BackfillWhilePlaying());
        p.Bool("backfillafterquitting", r->BackfillAfterQuitting());
    }
    if (auto* r = dynamic_cast<const InstallResult*>(&result)) PrintForms(p, *r);
    if (auto* r = dynamic_cast<const InstallTicketResult*>(&result)) p.Text("resultUri", r->resultUri);
}

}  // namespace AgentCtl
