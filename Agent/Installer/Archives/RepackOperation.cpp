/*
 * Builds one repack operation from an element's attributes and carries it out against the current
 * repack target. The attribute handlers fill in paths, channels, digests, size and converter.
 * Validate then supplies the defaults, and has to run before the estimate, Preload and Execute,
 * which use the converter without testing it. The target is not kept here but read from the shared
 * state at each step, since other elements open and close it, and a step that needs it fails when
 * there is none. Execute passes pointers to the operation's own members on to the converter, which
 * does the rest.
 */
#include "Agent/Installer/Archives/RepackOperation.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Agent/Installer/Pipeline/InstallerJob.h"
#include "Agent/Installer/Script/AttributeHandlers.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Agent/Service/Auth/AuthToken.h"

namespace Agent {
namespace Installer {

namespace {

using Table = AttributeParser<Repack>;

// The handler ignores the attribute's value, as the converter is fixed by C. SetConverterTo
// refuses a second one, so an element that gives "type" twice fails.
template <class C>
Table::Handler Converts() {
    return [](Repack& op, const char*) { return op.template SetConverterTo<C>(); };
}

// Both numbers are captured by value because the handler stays in a static table long after this
// call has returned.
Table::Handler Input(int index, int channel) {
    return [index, channel](Repack& op, const char* v) { return op.SetPathAndChannelForInput(index, channel, v); };
}

Table::Handler Digest(int index) {
    return [index](Repack& op, const char* v) { return op.SetMD5ForInput(index, v); };
}

// Converter keywords are the values of "type".
InstallerStatus SetType(Repack& op, const char* value) {
    // The value of "type" is looked up as if it were an attribute name in a second table. A null
    // value is looked up as the empty string.
    static const Table converters{
        {"raw", Converts<PassthroughConverter>()},
        {"emptyfile", Converts<EmptyFileConverter>()},
        {"kvrcopy", Converts<KivraCopyConverter>()},
        {"deletemarker", Converts<DeleteMarkerConverter>()},
        {"ogg", Converts<OggConverter>()},
        {"patch", Converts<PatchConverter>()},
        {"copypatch", Converts<CopyPatchConverter>()},
    };
    return converters.Parse(op, value ? value : "", value);
}

// Meant to run once, for the static table in Create: names is static too, and a second run would
// add to it and could move strings the first table points at.
std::vector<std::pair<const char*, Table::Handler>> Entries() {
    static std::vector<std::string> names;  // the 64 input/channel names, kept for the table's life
    std::vector<std::pair<const char*, Table::Handler>> entries{
        {"type", &SetType},
        {"from", Input(0, 0)},
        {"input0", Input(0, 0)},
        {"input1", Input(1, 1)},
        {"md5", Digest(0)},
        {"to", ExpandedText(&Repack::to)},
        {"size",
         [](Repack& op, const char* v) {
             op.SetSize(v);
             return InstallerStatus();
         }},
        {"options", ExpandedText(&Repack::options)},
    };
    // The table keeps pointers into these strings, and a short string may hold its characters
    // inside itself, so growing the vector would leave those pointers dangling. With eight inputs,
    // 8 * 8 + 8 = 72 places are reserved before the first name goes in.
    names.reserve(kRepackInputs * kRepackInputs + kRepackInputs);
    for (int i = 0; i < kRepackInputs; ++i) {
        // "input2_channel1", for example, sets path[2] and puts 1 into channel[2]. If several
        // names give the same input, the one handled last wins.
        for (int c = 0; c < kRepackInputs; ++c) {
            names.push_back("input" + std::to_string(i) + "_channel" + std::to_string(c));
            entries.emplace_back(names.back().c_str(), Input(i, c));
        }
        names.push_back("md5_input" + std::to_string(i));
        entries.emplace_back(names.back().c_str(), Digest(i));
    }
    return entries;
}

// The acquire load pairs with the exchange that closes a target; null means that no target is
// open.
RepackTarget* CurrentTarget() { return GetInstallerState().currentTarget.load(std::memory_order_acquire); }

InstallerStatus NoTarget(const char* where) {
    return InstallerStatus::Error(std::string("Repack target was unspecified. (") + where + ")");
}

}  // namespace

// The other arrays start zeroed in the class, but "no hint" is all ones, so this one has to be
// filled by hand.
Repack::Repack() { blockHint.fill(kNoHint); }

InstallerStatus Repack::Create(FileOperation*& out, const char** attributes) {
    static const Table table(Entries());
    return MakeOperation(table, out, attributes);
}

// Both numbers are tested before anything is stored: they index fixed arrays or are used as a
// channel later, and a refused call leaves the input as it was.
InstallerStatus Repack::SetPathAndChannelForInput(int index, int channelNumber, const char* value) {
    if (index < 0 || index >= kRepackInputs) {
        return InstallerStatus::Error(
            MakeFormattedString("Invalid input index %d. (Repack::SetPathAndChannelForInput)", index));
    }
    if (channelNumber < 0 || channelNumber >= kRepackInputs) {
        return InstallerStatus::Error(
            MakeFormattedString("Invalid channel %d. (Repack::SetPathAndChannelForInput)", channelNumber));
    }
    channel[index] = channelNumber;
    path[index] = GetSymbols().Expand(value);
    return InstallerStatus();
}

// A short value reads no character past its end; missing digits count as 0.
InstallerStatus Repack::SetMD5ForInput(int index, const char* value) {
    if (index < 0 || index >= kRepackInputs) {
        return InstallerStatus::Error(MakeFormattedString("Invalid input index %d. (Repack::SetMD5ForInput)", index));
    }
    ParseAuthToken(value ? value : "", digest[index].data());
    return InstallerStatus();
}

// Digits are read up to the first other character: "1200?" gives 1200 and marks the size as an
// estimate, "12a3" gives 12. An empty text gives 0, which is a size and not the same as
// kSizeAbsent.
void Repack::SetSize(const char* value) {
    const std::string text = GetSymbols().Expand(value);
    sizeIsEstimate = !text.empty() && text.back() == '?';
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    size = static_cast<std::uint32_t>(number);
}

InstallerStatus Repack::Validate() {
    // Without "to", the output takes the name of the first input; the target's checks and Execute
    // then find a name in place.
    if (to.empty()) to = path[0];
    // An element without "type" passes its input through. GetFlags in the header also answers
    // differently once a converter is set.
    if (!converter) converter = std::make_unique<PassthroughConverter>();
    const int n = (path[0].empty() ? 0 : 1) + (path[1].empty() ? 0 : 1);
    const std::string shown = InstallerToSlashes(path[0]);
    if (!converter->CanTakeInputs(n)) {
        return InstallerStatus::Error(
            MakeFormattedString("Converter for \"%s\" cannot take %d input(s). (Repack::Validate)", shown.c_str(), n));
    }
    // A missing size is only a warning, because the estimate has a stand-by value for it and the
    // repack itself can still run.
    if (size == kSizeAbsent) {
        return InstallerStatus::Warning(
            MakeFormattedString("No size was given for \"%s\". (Repack::Validate)", shown.c_str()));
    }
    return InstallerStatus();
}

// For a size of 1000, a converter with factors of 1 and an archive target (0.5 for space, 6.0 for
// duration), this gives 500 bytes and a duration of 6000.
InstallerStatus Repack::CalculateDiskSpaceAndInstallDuration() {
    RepackTarget* target = CurrentTarget();
    if (target == nullptr) return NoTarget("Repack::CalculateDiskSpaceAndInstallDuration");
    // The absent mark is the largest 32-bit number and would otherwise be estimated as about 4 GB.
    if (size == kSizeAbsent) {
        diskSpace = 1;
        installDuration = 1.0f;
        return InstallerStatus();
    }
    float space =
        static_cast<float>(size) * converter->GetSizeFactor() * static_cast<float>(target->GetDiskSpaceFactor());
    // Converting a float outside the 32-bit range to an integer is undefined, so both ends are cut
    // off before the cast.
    if (space < 0.0f) space = 0.0f;
    diskSpace = space >= 4294967296.0f ? 0xFFFFFFFFull : static_cast<std::uint64_t>(static_cast<std::uint32_t>(space));
    installDuration =
        static_cast<float>(size) * converter->GetDurationFactor() * static_cast<float>(target->GetDurationFactor());
    return InstallerStatus();
}

// What is checked is up to the target: an archive target returns success for a single file, having
// checked the archive as a whole.
InstallerStatus Repack::ConflictCheck() {
    RepackTarget* target = CurrentTarget();
    return target != nullptr ? target->ConflictCheckFile(to) : NoTarget("Repack::ConflictCheck");
}

InstallerStatus Repack::Preflight() {
    RepackTarget* target = CurrentTarget();
    return target != nullptr ? target->PreflightFile(to) : NoTarget("Repack::Preflight");
}

InstallerStatus Repack::Postflight() {
    RepackTarget* target = CurrentTarget();
    return target != nullptr ? target->PostflightFile(to) : NoTarget("Repack::Postflight");
}

// Only inputs of channel 0 are preloaded. Statuses are folded, so one failing input does not keep
// the others from being preloaded.
InstallerStatus Repack::Preload() {
    InstallerStatus status;
    for (int i = 0; i < kRepackInputs; ++i) {
        if (path[i].empty() || channel[i] != 0) continue;
        status.Fold(converter->Preload(path[i], digest[i].data(), 0));
    }
    return status;
}

InstallerStatus Repack::Execute() {
    RepackTarget* target = CurrentTarget();
    if (target == nullptr) return NoTarget("Repack::Execute");
    // These are pointers to the operation's own arrays, not copies, so the operation has to stay
    // alive while the converter works with them.
    RepackInputs inputs{&path, &channel, &digest, &blockHint};
    RepackOutput output;
    output.target = target;
    output.name = &to;
    output.options = &options;
    RepackParams params;
    params.size = size;
    params.sizeIsEstimate = sizeIsEstimate;
    params.installDuration = installDuration;
    params.line = line;
    // The target hears of the name before the converter starts, since the converter may queue jobs
    // that write to it.
    target->Expect(to);
    return converter->Repack(inputs, output, params);
}

}  // namespace Installer
}  // namespace Agent
