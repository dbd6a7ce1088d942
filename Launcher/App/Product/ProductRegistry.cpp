/*
 * Keeps one record and one product object per product code, and holds the texts, links, fonts,
 * style-sheet changes and launch steps in which the three games differ. The code given to
 * SetCurrentCode is the key for GetCurrent, which builds the record and its object on first use:
 * ProductCodeFromString picks the index, CreateProductSpecific the class. The objects read the
 * current record back through the registry for paths and locale. Set the code first, because an
 * empty or unrecognised one ends the process. Teardown deletes it all, and references into the
 * registry die with it.
 */
#include "Launcher/App/Product/ProductRegistry.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QResource>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Common/LauncherSettings.h"
#include "Launcher/App/Product/GameConfigFile.h"
#include "Launcher/Backend/System/SystemFacts.h"

namespace Aurelis {

namespace {

// Created on demand by GetByCode, SetCurrentCode and CurrentCode, and deleted only by Teardown.
// Nothing here locks it.
ProductRegistry* g_registry = nullptr;
// Kept outside the registry, so it can be set before the registry exists and survives Teardown.
ProductRegistry::UnrecognisedHandler g_unrecognised = nullptr;

QString Translate(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

}  // namespace

// ---- the base product object

BaseProductSpecific::BaseProductSpecific(ProductIndex index)
    : m_productIndex(index), m_beta(index == kProductNdmBeta || index == kProductAvBeta || index == kProductRoeBeta) {}

QString BaseProductSpecific::GetTitle() const { return GetProductTitleByCode(GetProductIndex()); }
QString BaseProductSpecific::GetUrl(int) const { return QString(); }
QString BaseProductSpecific::GetMinSpecText(const QString&) const { return QString(); }

// The name comes from the current product's record, not from this object's own index. For code
// "roe_zhCN" with diskInstall and encrypted both false it is "roe_zhcn_web_unencrypted_mac.blob".
std::string BaseProductSpecific::GetInstallBlobName() const {
    const Game& game = ProductRegistry::GetCurrent();
    std::string name = game.code + "_";
    name += game.diskInstall ? "disk_" : "web_";
    name += game.encrypted ? "encrypted_" : "unencrypted_";
    name += "mac.blob";
    // Lower-casing comes last so that the case of the product code has no influence on the name.
    // The unsigned char parameter matters, as tolower is undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

// Raises small text to 14px for the three East Asian locales; other locales get the sheet back
// unchanged. The games' overrides call this first and then swap font families in the result.
QString BaseProductSpecific::ApplyLocaleToStyleSheet(const QString& styleSheet, const QString& locale) const {
    if (locale != "zhCN" && locale != "zhTW" && locale != "koKR") return styleSheet;
    QString out = styleSheet;
    // The non-digit before the size keeps a longer number from matching by its tail, so
    // "font-size: 110px" stays as it is while "font: 12px" becomes "font: 14px". In the
    // replacement, Qt reads "\11" as group 1 followed by a literal 1, because the pattern has only
    // two groups; a pattern with eleven or more would change the meaning.
    out.replace(QRegularExpression("(font[^;}]*[^\\d])(8|9|10|11|12|13)px"), "\\114px");
    // Point sizes also come out in pixels: "font: bold 9pt" turns into "font: bold 14px".
    out.replace(QRegularExpression("(font[^;}]*[^\\d])(8|9|10)pt"), "\\114px");
    return out;
}

// Loads the fonts named by the product's constructor. It stops at the first one Qt refuses, and
// those added before it stay registered; an empty list counts as success.
bool BaseProductSpecific::RegisterFonts() const {
    for (const QString& font : m_fonts) {
        if (QFontDatabase::addApplicationFont(font) < 0) return false;
    }
    return true;
}

// The array needs eleven entries, because every index from 0 to 10 is read without a length check.
// A null entry means the game has no such link and gives an empty string, as does an index out of
// range.
QString BaseProductSpecific::Link(const char* context, const char* const* paths, int index) const {
    if (index < 0 || index > 10 || !paths[index]) return QString();
    const LauncherSettings& settings = GetLauncherSettings();
    const std::string address = (index == 10 ? settings.versionHost : settings.linkHost) + paths[index];
    // The complete address, host included, is the source text of the translation, so a catalog can
    // give a locale its own page. If the catalog has no entry for exactly this text, Qt returns
    // the enUS address itself. A changed host therefore also changes the lookup key.
    return QCoreApplication::translate(context, address.c_str());
}

// Position ties the two arrays together: the text at index i answers the key at index i, so a
// game's seven texts must keep the order of kKeys. "WindowsXPRequiredSP" is at index 2 and picks
// the third text. An unknown key is returned as it came, not as an empty string.
QString BaseProductSpecific::MinSpec(const char* context, const char* const* texts, const QString& key) const {
    static const char* const kKeys[] = {
        "MacOSXRequiredMemory",       "WindowsVistaRequiredSP",  "WindowsXPRequiredSP", "WindowsRequiredProcessor",
        "WindowsVistaRequiredMemory", "WindowsXPRequiredMemory", "NewerOperatingSystem"};
    for (int i = 0; i < 7; ++i) {
        if (key == kKeys[i]) return Translate(context, texts[i]);
    }
    return key;
}

// Lets relative resource names resolve below the given path: with "/roe" added, ":roe.png" is also
// looked for as ":/roe/roe.png". The search list belongs to the whole process, not to this object.
void BaseProductSpecific::AddResourceSearchPath(const char* path) {
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QResource::addSearchPath(QString::fromLatin1(path));  // a resource path: "/roe", no ":"
    QT_WARNING_POP
}

namespace {

// Plain, case-sensitive replacements in order, then the menu-bar padding.
QString Replace(QString sheet, std::initializer_list<std::pair<const char*, const char*>> pairs, const char* padding) {
    // Each replacement works on the result of the one before. A family name that begins another
    // must come after the longer one, or it would eat the start of it and leave the rest behind.
    for (const auto& pair : pairs) sheet.replace(pair.first, pair.second);
    if (padding) {
        // The pattern takes exactly one character before "px", so "padding: 4px" with padding "2"
        // becomes "padding: 2px", while a two-digit value is not matched. The replacement then
        // reads "\12px", which Qt takes as group 1 followed by "2px" because the pattern has a
        // single group.
        sheet.replace(QRegularExpression("(QMenuBar::item[^\\}]*padding:\\s*).px"), QString("\\1") + padding + "px");
    }
    return sheet;
}

}  // namespace

// ---- the second game

ProductSpecific_NDM::ProductSpecific_NDM(ProductIndex index) : BaseProductSpecific(index) {
    // Relative names, found through the search path added on the next line; both must be in place
    // before RegisterFonts is called.
    m_fonts = {":EurostileExt-Med.ttf", ":EurostileExt-Reg.ttf", ":Eurostile-Reg.ttf"};
    AddResourceSearchPath("/ndm/vex");
}

QString ProductSpecific_NDM::GetUrl(int index) const {
    // The position is the link index that callers pass. Entries 1 to 3 are null, so those links
    // come back empty.
    static const char* const kPaths[] = {"/NDM/enUS/launcher/systemrequirements",
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         "/NDM/enUS/launcher/manual",
                                         "/NDM/enUS/launcher/support",
                                         "/NDM/enUS/launcher/forum",
                                         "/NDM/enUS/launcher/community",
                                         "/NDM/enUS/launcher/test/download",
                                         "/NDM/enUS/launcher/parental-controls",
                                         "/update/ndm-video-enUS.txt"};
    return Link("LinkNDM", kPaths, index);
}

QString ProductSpecific_NDM::GetMinSpecText(const QString& key) const {
    // QT_TRANSLATE_NOOP only marks the texts for extraction into the catalog; the lookup happens
    // in MinSpec, under the same context name.
    static const char* const kTexts[] = {
        QT_TRANSLATE_NOOP("MinSpecNDM", "2GB System Memory"),
        QT_TRANSLATE_NOOP("MinSpecNDM", "Windows Vista Service Pack 2"),
        QT_TRANSLATE_NOOP("MinSpecNDM", "Windows XP Service Pack 3"),
        QT_TRANSLATE_NOOP("MinSpecNDM", "2.6GHz Pentium 4 or equivalent AMD Athlon processor"),
        QT_TRANSLATE_NOOP("MinSpecNDM", "1.5GB System Memory"),
        QT_TRANSLATE_NOOP("MinSpecNDM", "1GB System Memory"),
        QT_TRANSLATE_NOOP("MinSpecNDM", "Nova Dominus requires a newer operating system to run.")};
    return MinSpec("MinSpecNDM", kTexts, key);
}

QString ProductSpecific_NDM::ApplyLocaleToStyleSheet(const QString& styleSheet, const QString& locale) const {
    const QString sheet = BaseProductSpecific::ApplyLocaleToStyleSheet(styleSheet, locale);
    // All three families become one font. "Eurostile" is last because both other names start with
    // it: replaced first, it would leave "gulimExtMed" behind.
    auto fonts = [&](const char* font, const char* padding) {
        return Replace(sheet, {{"EurostileExtMed", font}, {"EurostileExtReg", font}, {"Eurostile", font}}, padding);
    };
    if (locale == "zhCN") return fonts("AR Crystal Gothic GBK Medium", "1");
    if (locale == "zhTW") return fonts("AR Heiti Light B5", "1");
    // Comparing four characters also accepts a longer locale that starts with "koKR".
    if (locale.left(4) == "koKR") return fonts("gulim", "2");
    return sheet;
}

QString ProductSpecific_NDM::GetLauncherName() const { return IsBeta() ? "Nova Dominus Beta" : "Nova Dominus"; }

// ---- the first game

ProductSpecific_AV::ProductSpecific_AV(ProductIndex index) : BaseProductSpecific(index) {
    m_fonts = {":Exocet", ":Sylfaen"};
    AddResourceSearchPath("/av");
}

QString ProductSpecific_AV::GetUrl(int index) const {
    // Same index order as the other games' tables; entry 3 is null, so that link is empty for this
    // game.
    static const char* const kPaths[] = {"/AV/enUS/launcher/systemrequirements",
                                         "/AV/enUS/launcher/patchnotes",
                                         "/AV/enUS/launcher/news",
                                         nullptr,
                                         "/AV/enUS/launcher/manual",
                                         "/AV/enUS/launcher/support",
                                         "/AV/enUS/launcher/forum",
                                         "/AV/enUS/launcher/community",
                                         "/AV/enUS/launcher/test/download",
                                         "/AV/enUS/launcher/parental-controls",
                                         "/update/av-video-enUS.txt"};
    return Link("LinkAV", kPaths, index);
}

QString ProductSpecific_AV::GetMinSpecText(const QString& key) const {
    static const char* const kTexts[] = {
        QT_TRANSLATE_NOOP("MinSpecAV", "2GB System Memory"),
        QT_TRANSLATE_NOOP("MinSpecAV", "Windows Vista Service Pack 2"),
        QT_TRANSLATE_NOOP("MinSpecAV", "Windows XP Service Pack 3"),
        QT_TRANSLATE_NOOP("MinSpecAV", "Pentium D 2.8GHz or AMD Athlon 64 X2 4400+"),
        QT_TRANSLATE_NOOP("MinSpecAV", "1.5GB System Memory"),
        QT_TRANSLATE_NOOP("MinSpecAV", "1GB System Memory"),
        QT_TRANSLATE_NOOP("MinSpecAV", "Ashen Vale requires a newer operating system to run.")};
    return MinSpec("MinSpecAV", kTexts, key);
}

QString ProductSpecific_AV::ApplyLocaleToStyleSheet(const QString& styleSheet, const QString& locale) const {
    const QString sheet = BaseProductSpecific::ApplyLocaleToStyleSheet(styleSheet, locale);
    if (locale == "zhCN") {
        // The "Light" family goes first, since "Exocet Tarnwell OT" is the beginning of its name.
        // The same order holds in the two branches below.
        return Replace(sheet,
                       {{"Exocet Tarnwell OT Light", "Microsoft YaHei"},
                        {"Exocet Tarnwell OT", "Microsoft YaHei"},
                        {"Sylfaen", "KaiTi"}},
                       "2");
    }
    if (locale == "zhTW") {
        return Replace(sheet,
                       {{"Exocet Tarnwell OT Light", "BiauKai"},
                        {"Exocet Tarnwell OT", "BiauKai"},
                        {"Sylfaen", "Apple LiSung Light"}},
                       "2");
    }
    if (locale.left(4) == "koKR") {
        return Replace(sheet,
                       {{"Sylfaen", "AppleMyungjo"},
                        {"Exocet Tarnwell OT Light", "AppleGothic"},
                        {"Exocet Tarnwell OT", "AppleGothic"}},
                       nullptr);
    }
    return sheet;
}

// Deletes the game's preferences file. False means only that the application support folder could
// not be determined.
bool ProductSpecific_AV::ResetGamePreferences() {
    const std::string folder = ApplicationSupportFolder();
    if (folder.empty()) return false;
    const std::string path = folder + "/Tarnwell/Ashen Vale/AVPrefs.txt";
    // The result is ignored: a file that does not exist is already reset, and a failed delete is
    // not reported to the caller either.
    std::remove(path.c_str());
    return true;
}

QString ProductSpecific_AV::GetLauncherName() const {
    return IsBeta() ? "Ashen Vale Beta Launcher" : "Ashen Vale Launcher";
}

// ---- the third game

ProductSpecific_ROE::ProductSpecific_ROE(ProductIndex index) : BaseProductSpecific(index) {
    m_fonts = {":Arial Narrow", ":Friz Quadrata TT"};
    AddResourceSearchPath("/roe");
}

// Defined here because the unique_ptr member needs the complete GameConfigFile to delete it, and
// the header only declares that class.
ProductSpecific_ROE::~ProductSpecific_ROE() = default;

QString ProductSpecific_ROE::GetUrl(int index) const {
    // All eleven entries are filled, so an index from 0 to 10 always gives a link for this game.
    static const char* const kPaths[] = {"/roe/enUS/launcher/systemrequirements",
                                         "/roe/enUS/launcher2/patchnotes",
                                         "/roe/enUS/launcher2/news",
                                         "/roe/enUS/launcher2/rebaseline",
                                         "/roe/enUS/launcher/manual",
                                         "/roe/enUS/launcher/support",
                                         "/roe/enUS/launcher/forum",
                                         "/roe/enUS/launcher/community",
                                         "/roe/enUS/launcher/test/download",
                                         "/roe/enUS/launcher/parental-controls",
                                         "/update/RoE-video-enUS.txt"};
    return Link("LinkRoE", kPaths, index);
}

QString ProductSpecific_ROE::GetMinSpecText(const QString& key) const {
    static const char* const kTexts[] = {
        QT_TRANSLATE_NOOP("MinSpecRoE", "2GB System Memory"),
        QT_TRANSLATE_NOOP("MinSpecRoE", "Windows Vista Service Pack 2"),
        QT_TRANSLATE_NOOP("MinSpecRoE", "Windows XP Service Pack 3"),
        QT_TRANSLATE_NOOP("MinSpecRoE", "Pentium D or equivalent AMD Athlon processor"),
        QT_TRANSLATE_NOOP("MinSpecRoE", "2GB System Memory"),
        QT_TRANSLATE_NOOP("MinSpecRoE", "1GB System Memory"),
        QT_TRANSLATE_NOOP("MinSpecRoE", "Realm of Embers requires a newer operating system to run.")};
    return MinSpec("MinSpecRoE", kTexts, key);
}

QString ProductSpecific_ROE::ApplyLocaleToStyleSheet(const QString& styleSheet, const QString& locale) const {
    const QString sheet = BaseProductSpecific::ApplyLocaleToStyleSheet(styleSheet, locale);
    if (locale == "zhCN") {
        // A null padding leaves the menu bar's spacing as the sheet has it, in all three locales
        // of this game.
        return Replace(
            sheet, {{"Arial Narrow", "AR ZhongkaiGBK Medium"}, {"Friz Quadrata TT", "AR CrystalzcuheiGBK Demibold"}},
            nullptr);
    }
    if (locale == "zhTW") {
        return Replace(sheet, {{"Arial Narrow", "AR Heiti2 Medium B5"}, {"Friz Quadrata TT", "AR Kaiti Medium B5"}},
                       nullptr);
    }
    if (locale == "koKR") {
        // Removes the word "bold" wherever it occurs in the sheet, not just in font declarations:
        // "font: bold 14px" keeps only the size.
        return Replace(sheet, {{"Arial Narrow", "gulim"}, {"Friz Quadrata TT", "gulim"}, {"bold", ""}}, nullptr);
    }
    return sheet;
}

QString ProductSpecific_ROE::GetLauncherName() const {
    return IsBeta() ? "Realm of Embers Beta Launcher" : "Realm of Embers Launcher";
}

// Built on the first call and then kept, so the folder is fixed at that moment; later changes of
// gamePath or installDir do not reach it. Fill in the current record before calling this. The
// pointer stays owned by this object and is dead after the registry's Teardown.
GameConfigFile* ProductSpecific_ROE::GetGameConfig() {
    if (!m_config) {
        const Game& game = ProductRegistry::GetCurrent();
        // The game's own path wins, and the install folder stands in while that path is empty.
        const std::string folder = game.gamePath.empty() ? game.installDir : game.gamePath;
        LauncherLog("Config.ETF path: %s\n", folder.c_str());
        // The locale is passed as a function, not a value, so a gameLocale set after this point is
        // still seen whenever the config asks for it.
        m_config = std::make_unique<GameConfigFile>(folder, [] { return ProductRegistry::GetCurrent().gameLocale; });
    }
    return m_config.get();
}

// Acts only for a beta whose code contains "zhcn" in any case, such as "roe_beta_zhCN"; for others
// it touches no settings file.
void ProductSpecific_ROE::PrepareLaunch() {
    QString code = QString::fromStdString(GetCurrentProductCode());
    if (!code.contains("zhcn", Qt::CaseInsensitive) || !IsBeta()) return;
    GameConfigFile* config = GetGameConfig();
    // The value must be set before WriteRunOnce, which writes the changed entries. Neither call's
    // result is checked, so a failed write does not stop the launch.
    config->SetValue("patchlist", GetLauncherSettings().chinaTestPatchHost + ":1119/patch");
    config->WriteRunOnce();
}

// The 64-bit client is the default on a capable machine; only a value of exactly "1" turns it off.
// A missing setting or "0" leaves it on.
bool ProductSpecific_ROE::ShouldRun64Bit() {
    std::string value;
    const bool has = GetGameConfig()->GetValue("launchThirtyTwoBitClient", value);
    return SystemInfo::Is64BitCapable() && (!has || value != "1");
}

// Only an existing value of exactly "0" counts as overridden; a missing setting does not.
bool ProductSpecific_ROE::IsAlternateArchiveOverridden() {
    std::string value;
    return GetGameConfig()->GetValue("overridearchive", value) && value == "0";
}

// The caller's locale is input and output: it keeps its value unless the config has a "locale"
// entry.
void ProductSpecific_ROE::ApplyConfiguredLocale(std::string& locale) {
    std::string value;
    if (GetGameConfig()->GetValue("locale", value)) locale = value;
}

// ---- the registry

Game& ProductRegistry::GetByCode(const std::string& code) {
    // Creates the registry on first use, so no separate start-up call is needed.
    if (!g_registry) g_registry = new ProductRegistry();
    auto found = g_registry->m_contexts.find(code);
    if (found != g_registry->m_contexts.end()) return found->second;
    // Does not return for an unrecognised code, so a stored record starts out with a valid product
    // object.
    std::unique_ptr<BaseProductSpecific> specific = CreateProductSpecific(code);
    Game game;
    game.code = code;
    // The raw pointer stays good after the move below, as moving a unique_ptr does not move the
    // object it owns.
    game.specific = specific.get();
    g_registry->m_specifics[code] = std::move(specific);
    // A map does not relocate its elements, so the returned reference survives later insertions
    // and is valid until Teardown.
    return g_registry->m_contexts.emplace(code, std::move(game)).first->second;
}

// Before SetCurrentCode the code is empty, and looking up an empty code ends the process.
Game& ProductRegistry::GetCurrent() { return GetByCode(GetCurrentProductCode()); }
BaseProductSpecific& ProductRegistry::GetCurrentSpecific() { return *GetCurrent().specific; }

// Only stores the key. The record and product object follow at the next GetCurrent, and those of
// an earlier code are kept.
void ProductRegistry::SetCurrentCode(const std::string& code) {
    if (!g_registry) g_registry = new ProductRegistry();
    g_registry->m_currentCode = code;
}

// Calling it twice is harmless. A later registry call starts a new, empty registry, in which the
// current code must be set again.
void ProductRegistry::Teardown() {
    if (!g_registry) return;
    // The records' borrowed pointers are cleared before their owners go, so no record points to a
    // deleted object while the products are being destroyed.
    for (auto& context : g_registry->m_contexts) context.second.specific = nullptr;
    g_registry->m_specifics.clear();
    delete g_registry;
    g_registry = nullptr;
}

void ProductRegistry::SetUnrecognisedHandler(UnrecognisedHandler handler) { g_unrecognised = handler; }

std::string ProductRegistry::CurrentCode() {
    if (!g_registry) g_registry = new ProductRegistry();
    return g_registry->m_currentCode;
}

std::string GetCurrentProductCode() { return ProductRegistry::CurrentCode(); }

bool IsWellFormedProductCode(const std::string& code) {
    if (code.empty() || code.size() > 64) return false;
    return std::all_of(code.begin(), code.end(), [](unsigned char c) {
        // Explicit ranges keep the test independent of the C locale, which isalnum would follow,
        // and reject the bytes of non-ASCII UTF-8 characters.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Finds the product by a name anywhere in the code, ignoring case, so codes may carry a locale or
// other suffix: "ROE_Beta_zhCN" gives kProductRoeBeta. A malformed code is unknown even if it
// contains a name.
ProductIndex ProductCodeFromString(const std::string& code) {
    if (!IsWellFormedProductCode(code)) return kProductUnknown;
    std::string lower = code;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The first match wins, so the order is part of the logic. Each beta stands before its release
    // name, which is contained in it; the other way round "roe_beta" would end as kProductRoe.
    static const std::pair<const char*, ProductIndex> kNames[] = {
        {"nd_beta", kProductNdmBeta}, {"nd", kProductNdm},           {"ashvale_beta", kProductAvBeta},
        {"ashvale", kProductAv},      {"roe_beta", kProductRoeBeta}, {"roe", kProductRoe}};
    for (const auto& name : kNames) {
        if (lower.find(name.first) != std::string::npos) return name.second;
    }
    return kProductUnknown;
}

// Never returns null: a known code yields an object, and any other ends the process after the
// message has been logged and shown. Beta and release share a class and differ by the index passed
// in.
std::unique_ptr<BaseProductSpecific> CreateProductSpecific(const std::string& code) {
    const ProductIndex index = ProductCodeFromString(code);
    switch (index) {
        case kProductRoeBeta:
        case kProductRoe: return std::make_unique<ProductSpecific_ROE>(index);
        case kProductAvBeta:
        case kProductAv: return std::make_unique<ProductSpecific_AV>(index);
        case kProductNdmBeta:
        case kProductNdm: return std::make_unique<ProductSpecific_NDM>(index);
        default: break;
    }
    // An empty code means the launcher was started without a product and gets its own text. The
    // arg call belongs to the second text only, and a malformed code appears there as "?" rather
    // than as its raw characters.
    const QString message =
        code.empty() ? QCoreApplication::translate("Aurelis::MainWindow",
                                                   "Please run the game launcher from your game directory.")
                     : QCoreApplication::translate("Aurelis::MainWindow", "Product code (%1) not recognized.")
                           .arg(IsWellFormedProductCode(code) ? QString::fromStdString(code) : QString("?"));
    LauncherLog("%s\n", message.toUtf8().constData());
    // Has to finish showing the message before it returns, since the exit follows at once. Without
    // a handler the message is only in the log.
    if (g_unrecognised) g_unrecognised(message);
    std::exit(0);
}

// Titles are looked up in each game's own translation context at every call, so they follow the
// translator installed at that time. The fallback title is not translated.
QString GetProductTitleByCode(ProductIndex index) {
    switch (index) {
        case kProductNdmBeta: return QCoreApplication::translate("ProductNDM", "Nova Dominus Beta");
        case kProductNdm: return QCoreApplication::translate("ProductNDM", "Nova Dominus");
        case kProductAvBeta: return QCoreApplication::translate("ProductAV", "Ashen Vale Beta");
        case kProductAv: return QCoreApplication::translate("ProductAV", "Ashen Vale");
        case kProductRoeBeta: return QCoreApplication::translate("ProductRoE", "Realm of Embers Beta");
        case kProductRoe: return QCoreApplication::translate("ProductRoE", "Realm of Embers");
        default: return "Unknown Product";
    }
}

}  // namespace Aurelis
