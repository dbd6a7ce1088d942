/*
 * Builds the list of components for the product a selector names, each with the places to look for
 * it. A blueprint pairs a program code with a component code and gets its locators in a deliberate
 * order; the builders append to the caller's vector and leave what it already holds. Realm, Ashen
 * and client entries use fixed registry paths through UserOrMachine. Nova entries use the shared
 * Nova descriptor and search the disk for base folders while building, so their content depends on
 * what is installed then, and a registry key suffix must be set beforehand to guide that search.
 */
#include "Shared/Shared/Version/ProductBlueprints.h"

#include "Shared/Shared/Version/LocaleList.h"
#include "Shared/Shared/Version/NovaLocations.h"

namespace Version {

namespace {

constexpr int kCurrentUser = 1;
constexpr int kLocalMachine = 2;

// Built on first use and kept to the end of the process, so the returned reference stays valid;
// the two functions below work alike.
const RegistryPath& RealmRegistryPath() {
    static const RegistryPath path(kCurrentUser, "Realm of Embers", "InstallPath");
    return path;
}
const RegistryPath& AshenRegistryPath() {
    static const RegistryPath path(kCurrentUser, "Ashen Vale", "InstallPath");
    return path;
}
const RegistryPath& ClientRegistryPath() {
    static const RegistryPath path(kCurrentUser, "Aurelis", "InstallPath");
    return path;
}

// A locator under a product whose current user's folder is tried before the
// local machine's.
std::unique_ptr<ComponentLocator> UserOrMachine(const RegistryPath& registry, const std::string& relative, int kind) {
    return std::make_unique<RegistryPathLocator>(registry, kLocalMachine, relative, kind, 0);
}

// Passes no second root, unlike UserOrMachine: the Nova descriptor names the local machine alone.
// It is fetched anew for each locator.
std::unique_ptr<ComponentLocator> Nova(const std::string& relative, int kind) {
    return std::make_unique<RegistryPathLocator>(GetNovaRegistryPath(), relative, kind, 0);
}

std::unique_ptr<ComponentBlueprint> Blueprint(const ProductCode& program, const char* component) {
    return std::make_unique<ComponentBlueprint>(program, ProductCode(component));
}

// Allocates a vector that is never freed, so call it only to initialise a static, as
// ProductProgramCodes does; a call per use would leak one each time.
const std::vector<ProductCode>& Codes(std::initializer_list<const char*> texts) {
    auto* codes = new std::vector<ProductCode>();
    for (const char* text : texts) codes->emplace_back(text);
    return *codes;
}

// Passes three arguments whatever the format uses; surplus ones are ignored. The format may hold
// at most three %s and no other conversion, and the result is cut to 1024 characters.
std::string Format(const char* format, const std::string& a, const std::string& b = "", const std::string& c = "") {
    char text[1025];
    std::snprintf(text, sizeof text, format, a.c_str(), b.c_str(), c.c_str());
    return text;
}

}  // namespace

const char* ProductProgramName(int selector) {
    // Indexed by the selector's value, so the entries must keep the order of the selector
    // constants. The range test sends other values to the entry for none.
    static const char* const names[] = {"None", "RoE", "ND", "ND", "AV", "CLNT"};
    return selector >= kSelectorNone && selector <= kSelectorClient ? names[selector] : names[kSelectorNone];
}

const std::vector<ProductCode>& ProductProgramCodes(int selector) {
    // Gives unknown selectors an empty list to refer to, so that loops over the codes simply do
    // nothing.
    static const std::vector<ProductCode>& none = Codes({});
    static const std::vector<ProductCode>& realm = Codes({"RoE", "RoET", "RoEB"});
    static const std::vector<ProductCode>& nova = Codes({"ND", "NDB"});
    static const std::vector<ProductCode>& ashen = Codes({"AV"});
    static const std::vector<ProductCode>& client = Codes({"CLNT"});
    switch (selector) {
        case kSelectorRealm: return realm;
        case kSelectorNova:
        case kSelectorNovaTest: return nova;
        case kSelectorAshen: return ashen;
        case kSelectorClient: return client;
        default: return none;
    }
}

void BuildProductBlueprints(int selector, ComponentBlueprints& blueprints) {
    switch (selector) {
        case kSelectorRealm: BuildRealmBlueprints(blueprints); break;
        case kSelectorNova:
        // The selector is passed on because both Nova variants share a builder but search
        // different folders.
        case kSelectorNovaTest: BuildNovaBlueprints(selector, blueprints); break;
        case kSelectorAshen: BuildAshenBlueprints(blueprints); break;
        case kSelectorClient: BuildClientBlueprints(blueprints); break;
        default: break;
    }
}

void BuildRealmBlueprints(ComponentBlueprints& blueprints) {
    const RegistryPath& registry = RealmRegistryPath();
    // The three program codes get the same paths. Each yields one game and 12 locale blueprints,
    // 39 in all, and the two shared ones after the loop make 41.
    for (const ProductCode& program : ProductProgramCodes(kSelectorRealm)) {
        auto game = Blueprint(program, "Game");
        game->AddLocator(UserOrMachine(registry, "Realm of Embers.app", kSourceBundleFile));
        // The same bundle is listed a second time under another source kind, behind the file kind.
        game->AddLocator(UserOrMachine(registry, "Realm of Embers.app", kSourceBundleVersion));
        // The move leaves game empty, so its locators have to be added before this.
        blueprints.push_back(std::move(game));
        for (const ProductCode& locale : GetShortLocaleList()) {
            const std::string l = locale.ToString();
            auto data = std::make_unique<ComponentBlueprint>(program, locale);
            // Goes from the second patch back to the base archive: for enUS, patch-enUS-2.KVR,
            // patch-enUS.KVR and then locale-enUS.KVR, all in Data/enUS.
            data->AddLocator(UserOrMachine(registry, Format("Data/%s/patch-%s-2.KVR", l, l), kSourceArchiveFile));
            data->AddLocator(UserOrMachine(registry, Format("Data/%s/patch-%s.KVR", l, l), kSourceArchiveFile));
            data->AddLocator(UserOrMachine(registry, Format("Data/%s/locale-%s.KVR", l, l), kSourceArchiveFile));
            blueprints.push_back(std::move(data));
        }
    }
    // Stands outside the loop because it has its own program code and must be added once, not once
    // per game program.
    auto tool = Blueprint(ProductCode("Tool"), "Mac");
    tool->AddLocator(UserOrMachine(registry, "Data/tools.KVR", kSourceArchiveFile));
    tool->AddLocator(UserOrMachine(registry, "Realm of Embers Launcher.app", kSourceBundleFile));
    tool->AddLocator(UserOrMachine(registry, "Launcher.app", kSourceBundleFile));
    blueprints.push_back(std::move(tool));
    auto support = Blueprint(ProductCode("Rpnt"), "Mac");
    support->AddLocator(
        UserOrMachine(registry, "Realm of Embers.app/Contents/Frameworks/Rallypoint.bundle", kSourceSupportBundle));
    blueprints.push_back(std::move(support));
}

void BuildAshenBlueprints(ComponentBlueprints& blueprints) {
    const RegistryPath& registry = AshenRegistryPath();
    auto game = Blueprint(ProductCode("AV"), "Game");
    game->AddLocator(UserOrMachine(registry, "Ashen Vale.app", kSourceBundleFile));
    blueprints.push_back(std::move(game));
    auto tool = Blueprint(ProductCode("Tool"), "Mac");
    tool->AddLocator(UserOrMachine(registry, "Ashen Vale Launcher.app", kSourceBundleFile));
    tool->AddLocator(UserOrMachine(registry, "Launcher.app", kSourceBundleFile));
    blueprints.push_back(std::move(tool));
    auto support = Blueprint(ProductCode("Rpnt"), "Mac");
    support->AddLocator(
        UserOrMachine(registry, "Ashen Vale.app/Contents/MacOS/rallypoint.bundle", kSourceSupportBundle));
    blueprints.push_back(std::move(support));
}

void BuildClientBlueprints(ComponentBlueprints& blueprints) {
    auto game = Blueprint(ProductCode("CLNT"), "Game");
    game->AddLocator(UserOrMachine(ClientRegistryPath(), "RallyhubClient.app", kSourceBundleFile));
    blueprints.push_back(std::move(game));
}

// Adds its blueprint with or without a patch archive: eight locators when a base folder has one,
// the four plain campaign paths otherwise.
void BuildNovaCampaignBlueprint(int selector, const ProductCode& program, ComponentBlueprints& blueprints) {
    static const char* const campaigns[] = {"Dusk", "Vigil", "Bastion", "Core"};
    auto blueprint = Blueprint(program, "1Plr");
    std::string base;
    if (FindNovaBaseFolder(selector, base, &HasNovaPatch, nullptr)) {
        // With base "Versions/Base200" the first locator becomes
        // "Versions/Base200/patch.NDMArchive#Campaigns/Dusk.NDMCampaign/Base.NDMData". These go in
        // ahead of the unpatched paths.
        const std::string archive = Format("%s/patch.NDMArchive", base);
        for (const char* campaign : campaigns)
            blueprint->AddLocator(
                Nova(Format("%s#Campaigns/%s.NDMCampaign/Base.NDMData", archive, campaign), kSourceArchiveFile));
    }
    for (const char* campaign : campaigns)
        blueprint->AddLocator(Nova(Format("Campaigns/%s.NDMCampaign/Base.NDMData", campaign), kSourceArchiveFile));
    blueprints.push_back(std::move(blueprint));
}

void BuildNovaAppBlueprint(int selector, const ProductCode& program, ComponentBlueprints& blueprints) {
    std::string base;
    // Without a base folder holding the program there is no path to give, so no blueprint is added
    // at all. The folder may differ from the one used for patches, as each search applies its own
    // test.
    if (!FindNovaBaseFolder(selector, base, &HasNovaApp, nullptr)) return;
    auto blueprint = Blueprint(program, "Mac");
    blueprint->AddLocator(Nova(Format("%s/NDM.app", base), kSourceBundleFile));
    blueprints.push_back(std::move(blueprint));
}

void AddNovaLocaleBlueprints(int selector, const ProductCode& program, ComponentBlueprints& blueprints) {
    for (const ProductCode& locale : GetLocaleList()) {
        const std::string l = locale.ToString();
        auto blueprint = std::make_unique<ComponentBlueprint>(program, locale);
        std::string base;
        // Searches again for each locale, because the newest folder with a patch for one locale
        // may lack it for another. The locale text goes along as a bare pointer, so l must outlive
        // the call.
        if (FindNovaBaseFolder(selector, base, &HasNovaLocalePatch, l.c_str()))
            blueprint->AddLocator(
                Nova(Format("%s/patch-%s.NDMArchive#%s", base, l, Format("Mods/Core.NDMMod/%s.NDMData", l)),
                     kSourceArchiveFile));
        // Added in either case, so a locale without a patch still has one place to look.
        blueprint->AddLocator(Nova(Format("Mods/Core.NDMMod/%s.NDMData", l), kSourceArchiveFile));
        blueprints.push_back(std::move(blueprint));
    }
}

void BuildSupportArchiveBlueprint(int selector, ComponentBlueprints& blueprints) {
    auto blueprint = Blueprint(ProductCode("Rpnt"), "base");
    // The test variant puts its own patch in front and keeps the regular paths behind it: three
    // locators instead of two.
    if (selector == kSelectorNovaTest)
        blueprint->AddLocator(Nova("Test/Rallypoint/Rallypoint-patch.KVR", kSourceArchiveFile));
    blueprint->AddLocator(Nova("Rallypoint/Rallypoint-patch.KVR", kSourceArchiveFile));
    blueprint->AddLocator(Nova("Rallypoint/Rallypoint.KVR", kSourceArchiveFile));
    blueprints.push_back(std::move(blueprint));
}

void BuildSupportBundleBlueprint(int selector, ComponentBlueprints& blueprints) {
    auto blueprint = Blueprint(ProductCode("Rpnt"), "Mac");
    // Each bundle path is entered under two source kinds, support bundle before executable, which
    // gives four locators for the test variant and two otherwise.
    if (selector == kSelectorNovaTest) {
        blueprint->AddLocator(Nova("Test/Support/Rallypoint.bundle", kSourceSupportBundle));
        blueprint->AddLocator(Nova("Test/Support/Rallypoint.bundle", kSourceExecutable));
    }
    blueprint->AddLocator(Nova("Support/Rallypoint.bundle", kSourceSupportBundle));
    blueprint->AddLocator(Nova("Support/Rallypoint.bundle", kSourceExecutable));
    blueprints.push_back(std::move(blueprint));
}

void BuildNovaBlueprints(int selector, ComponentBlueprints& blueprints) {
    // Two program codes each give a campaign blueprint, 14 locales and, if the program is found,
    // an app blueprint. With the three shared ones below that makes 35, or 33 without the app.
    for (const ProductCode& program : ProductProgramCodes(selector)) {
        BuildNovaCampaignBlueprint(selector, program, blueprints);
        BuildNovaAppBlueprint(selector, program, blueprints);
        AddNovaLocaleBlueprints(selector, program, blueprints);
    }
    BuildSupportArchiveBlueprint(selector, blueprints);
    BuildSupportBundleBlueprint(selector, blueprints);
    auto tool = Blueprint(ProductCode("Tool"), "Mac");
    tool->AddLocator(Nova("Support/tools.KVR", kSourceArchiveFile));
    tool->AddLocator(Nova("Nova Dominus.app", kSourceBundleFile));
    blueprints.push_back(std::move(tool));
}

}  // namespace Version
