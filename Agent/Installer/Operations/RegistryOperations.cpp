/*
 * Parses, checks and carries out the registry elements of a file list. Create fills an operation
 * from its attributes, Validate rejects incomplete ones, and the store is written or changed in
 * Postflight, while Execute does nothing. Validate of the two creating operations also appends an
 * element to the shared list of extra uninstall elements, so that an uninstall can undo them.
 * RemoveRegistryKey reads the same attribute names that CreateRegistryKey writes there, so the two
 * must change together. Target path values also depend on the state's targetPath at the time of
 * Postflight.
 */
#include "Agent/Installer/Operations/RegistryOperations.h"

#include <cstdlib>

#include "Agent/Installer/Operations/UninstallData.h"
#include "Agent/Installer/Script/AttributeHandlers.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"

namespace Agent {
namespace Installer {

namespace {

// Makes a handler that expands its text through the product data, where ExpandedText is used for
// the other fields. A null value counts as empty text.
template <class T>
typename AttributeParser<T>::Handler ProductText(std::string T::*field) {
    return [field](T& op, const char* v) {
        op.*field = GetInstallerProductData().Expand(v ? v : "");
        return InstallerStatus();
    };
}

// Expands symbols, then reads a decimal number and stops at the first character that does not fit:
// "12abc" gives 12, while "abc" and "0x10" both give 0. For the flags attribute, a 0 is later
// rejected by Validate.
std::int32_t Number(const char* v) {
    return static_cast<std::int32_t>(std::strtol(GetSymbols().Expand(v).c_str(), nullptr, 10));
}

// Here what names the missing part and where names the class, which the message completes with
// "::Validate".
InstallerStatus Unspecified(const char* what, const char* where) {
    return InstallerStatus::Error(
        InstallerFormatLocalized("Registry %s left unspecified. {ContactTechSupport} (%s::Validate)", what, where));
}

// Sets type and text together. An element with several value attributes ends up with the type of
// the one handled last.
InstallerStatus SetValue(CreateRegistryKey& op, int type, const char* v) {
    op.type = type;
    op.text = GetSymbols().Expand(v);
    return InstallerStatus();
}

}  // namespace

bool InstallerIsStoreKey(const std::string& key) {
    // Without a backslash, find returns npos and the whole key is the first part. "Vendor\Game"
    // gives "Vendor" and passes; "\Game" gives an empty part, and "..\Game" and "a/b\Game" are
    // refused too. An embedded null character is refused because the key is later passed on as a C
    // string, which would end there.
    std::string first = key.substr(0, key.find('\\'));
    return !first.empty() && first != "." && first != ".." && first.find('/') == std::string::npos &&
           first.find('\0') == std::string::npos;
}

InstallerStatus CreateRegistryKey::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<CreateRegistryKey> table{
        {"key_name", ExpandedText(&CreateRegistryKey::keyName)},
        {"value_name", ExpandedText(&CreateRegistryKey::valueName)},
        {"where",
         [](CreateRegistryKey& op, const char* v) {
             // The keyword is looked up as written, without symbol expansion. An unknown one fails
             // the parse and leaves destination unchanged.
             static const KeywordTable places = [] {
                 KeywordTable t;
                 t.Init("user", 1, "rallypoint", KRegCompat::kRootRallypoint, "machine", KRegCompat::kRootLocalMachine,
                        static_cast<const char*>(nullptr));
                 return t;
             }();
             int value = 0;
             if (!places.Lookup(v ? v : "", value)) {
                 return InstallerStatus::Error(
                     InstallerFormatLocalized("Unknown registry key destination \"%s\"! {ContactTechSupport} "
                                              "(CreateRegistryKey::SetRegistryDestination)",
                                              v ? v : ""));
             }
             op.destination = static_cast<std::uint32_t>(value);
             return InstallerStatus();
         }},
        {"string", [](CreateRegistryKey& op, const char* v) { return SetValue(op, kString, v); }},
        {"target_path", [](CreateRegistryKey& op, const char* v) { return SetValue(op, kTargetPath, v); }},
        {"target_alias", [](CreateRegistryKey& op, const char* v) { return SetValue(op, kTargetAlias, v); }},
        {"dword",
         [](CreateRegistryKey& op, const char* v) {
             op.type = kNumber;
             op.number = Number(v);
             return InstallerStatus();
         }},
    };
    return MakeOperation(table, out, attributes);
}

// The checks come first, so an incomplete element leaves nothing in the uninstall list. Each
// successful call appends one element, so a second call would list the value twice. For key
// "Vendor\Game", value "Path" and destination 1, the element gets those two texts, XML-escaped,
// and flags "1", which RemoveRegistryKey reads back as a decimal number. An empty value text is
// accepted; just its type is required.
InstallerStatus CreateRegistryKey::Validate() {
    if (destination == 0) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Registry key flags left unspecified. {ContactTechSupport} (CreateRegistryKey::Validate)"));
    }
    if (type == kNone) return Unspecified("key type", "CreateRegistryKey");
    if (keyName.empty()) return Unspecified("key name", "CreateRegistryKey");
    if (valueName.empty()) return Unspecified("value name", "CreateRegistryKey");
    // Joined, not formatted into a fixed buffer: a long key is never cut mid-entity.
    ExtraUninstallElements().push_back("<remove_registry_key key=\"" + InstallerEscapeXML(keyName) + "\" value=\"" +
                                       InstallerEscapeXML(valueName) + "\" flags=\"" + std::to_string(destination) +
                                       "\" />");
    return InstallerStatus();
}

// Fixed estimates that do not depend on the value's type or length.
InstallerStatus CreateRegistryKey::CalculateDiskSpaceAndInstallDuration() {
    diskSpace = 256;
    installDuration = 1024.0f;
    return InstallerStatus();
}

// The store keeps the values until the end of the run writes them out.
InstallerStatus CreateRegistryKey::Postflight() {
    // A value that cannot be saved gives a warning, not an error. The where text tells which
    // branch failed.
    auto failed = [this](const char* where) {
        return InstallerStatus::Warning(
            InstallerFormatLocalized("{CouldntCreateRegistryKey%s%s}", keyName.c_str(), valueName.c_str()) + " (" +
            where + ")");
    };
    // A first part that is not one plain name would leave the store's folder.
    if (!InstallerIsStoreKey(keyName)) return failed("CreateRegistryKey::Postflight");
    // Both pointers borrow from the operation's own strings, which stay unchanged until the save
    // returns.
    const char* key = keyName.c_str();
    const char* name = valueName.c_str();
    switch (type) {
        case kString:
            return KRegCompat::SaveString(key, name, destination, text.c_str())
                       ? InstallerStatus()
                       : failed("CreateRegistryKey::Postflight");
        case kNumber:
            return KRegCompat::SaveNumber(key, name, destination, number) ? InstallerStatus()
                                                                          : failed("CreateRegistryKey::Postflight");
        case kTargetPath:
            // Joins without adding a separator, so either the target path or the text must bring
            // it: "/Games/App" and "/data" give "/Games/App/data". The target path is the one
            // current in this phase, hence the element must stand between the opening and closing
            // target elements. The result replaces text, so a second call would put the folder in
            // front again.
            text = InstallerToSlashes(GetInstallerState().targetPath + text);
            return KRegCompat::SaveString(key, name, destination, text.c_str())
                       ? InstallerStatus()
                       : failed("CreateRegistryKey::Postflight");
        case kTargetAlias:
            // Same join as for a target path, but saved through the alias call.
            text = InstallerToSlashes(GetInstallerState().targetPath + text);
            return KRegCompat::SaveAliasPath(key, name, destination, text.c_str())
                       ? InstallerStatus()
                       : failed("CreateRegistryKey::Postflight/KRegSaveData");
        // Validate has refused kNone, so a validated operation with one of the listed types does
        // not get here.
        default: return InstallerStatus();
    }
}

InstallerStatus RemoveRegistryKey::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<RemoveRegistryKey> table{
        {"key", ExpandedText(&RemoveRegistryKey::keyName)},
        {"value", ExpandedText(&RemoveRegistryKey::valueName)},
        {"flags",
         [](RemoveRegistryKey& op, const char* v) {
             // Takes a number, not the keyword that CreateRegistryKey accepts under "where",
             // because the uninstall element carries the destination in decimal form.
             op.destination = static_cast<std::uint32_t>(Number(v));
             return InstallerStatus();
         }},
        {"optional",
         [](RemoveRegistryKey& op, const char* v) {
             op.optional = AttributeFlag(GetSymbols().Expand(v).c_str());
             return InstallerStatus();
         }},
    };
    return MakeOperation(table, out, attributes);
}

// The optional flag does not relax these checks; it matters in Postflight alone.
InstallerStatus RemoveRegistryKey::Validate() {
    if (destination == 0) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Registry key flags left unspecified. {ContactTechSupport} (RemoveRegistryKey::Validate)"));
    }
    if (keyName.empty()) return Unspecified("key name", "RemoveRegistryKey");
    if (valueName.empty()) return Unspecified("value name", "RemoveRegistryKey");
    return InstallerStatus();
}

InstallerStatus RemoveRegistryKey::Postflight() {
    // The key check runs first, so DeleteValue is never called with a key whose first part is not
    // a plain name.
    bool done =
        InstallerIsStoreKey(keyName) && KRegCompat::DeleteValue(keyName.c_str(), valueName.c_str(), destination);
    // An optional removal succeeds whatever went wrong, be it a refused key or a failed delete.
    if (done || optional) return InstallerStatus();
    return InstallerStatus::Warning(
        InstallerFormatLocalized("{ErrorRemovingRegistryKey%s%s}", keyName.c_str(), valueName.c_str()));
}

InstallerStatus CreateAddRemoveProgramsEntry::Create(FileOperation*& out, const char** attributes) {
    // The descriptive texts are expanded through the product data, and the two paths through
    // ExpandedText.
    static const AttributeParser<CreateAddRemoveProgramsEntry> table{
        {"product", ProductText(&CreateAddRemoveProgramsEntry::product)},
        {"icon_path", ExpandedText(&CreateAddRemoveProgramsEntry::iconPath)},
        {"uninstaller_path", ExpandedText(&CreateAddRemoveProgramsEntry::uninstallerPath)},
        {"comment", ProductText(&CreateAddRemoveProgramsEntry::comment)},
        {"contact", ProductText(&CreateAddRemoveProgramsEntry::contact)},
        {"helplink", ProductText(&CreateAddRemoveProgramsEntry::helpLink)},
        {"support", ProductText(&CreateAddRemoveProgramsEntry::support)},
    };
    return MakeOperation(table, out, attributes);
}

// Product, icon path and uninstaller path are required; comment, contact, help link and support
// may stay empty. The uninstall element carries the product name alone, escaped because it becomes
// an XML attribute.
InstallerStatus CreateAddRemoveProgramsEntry::Validate() {
    const char* where = "(CreateAddRemoveProgramsEntry::Validate)";
    if (product.empty()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Product name left unspecified. {ContactTechSupport} %s", where));
    }
    if (iconPath.empty()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Path to icon file left unspecified. {ContactTechSupport} %s", where));
    }
    if (uninstallerPath.empty()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Path to uninstaller left unspecified. {ContactTechSupport} %s", where));
    }
    ExtraUninstallElements().push_back("<uninstall_add_remove_programs product=\"" + InstallerEscapeXML(product) +
                                       "\" />");
    return InstallerStatus();
}

// Fixed estimates, independent of the entry's texts.
InstallerStatus CreateAddRemoveProgramsEntry::CalculateDiskSpaceAndInstallDuration() {
    diskSpace = 1024;
    installDuration = 32768.0f;
    return InstallerStatus();
}

// Both attributes are kept as parsed, and neither is required: Validate accepts them empty.
InstallerStatus UpdateAddRemoveProgramsVersion::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<UpdateAddRemoveProgramsVersion> table{
        {"version", ExpandedText(&UpdateAddRemoveProgramsVersion::version)},
        {"product", ExpandedText(&UpdateAddRemoveProgramsVersion::product)},
    };
    return MakeOperation(table, out, attributes);
}

}  // namespace Installer
}  // namespace Agent
