// The products one launcher serves: the registry of per-run product records
// and the product objects that hold what differs between the games.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Aurelis {

// Declared only, which is enough for the pointers below; a class that owns one must define its
// destructor where the full type is known.
class GameConfigFile;

// Beta and release of a game are separate values but share one product class. kProductUnknown is
// what an unrecognised or malformed code maps to.
enum ProductIndex {
    kProductNdmBeta = 0,
    kProductNdm = 1,
    kProductAvBeta = 2,
    kProductAv = 3,
    kProductRoeBeta = 4,
    kProductRoe = 5,
    kProductUnknown = 6,
};

// Answers for a product with nothing special: empty texts, no 64-bit client, no config file. Each
// game overrides only what differs, so callers can ask any product without knowing its class.
// Copying is disabled; the registry owns the single object of a code and records point to it.
class BaseProductSpecific {
public:
    explicit BaseProductSpecific(ProductIndex index = kProductUnknown);
    // Virtual because the registry deletes the games' objects through pointers to this base.
    virtual ~BaseProductSpecific() = default;
    BaseProductSpecific(const BaseProductSpecific&) = delete;
    BaseProductSpecific& operator=(const BaseProductSpecific&) = delete;

    virtual QString GetTitle() const;
    virtual ProductIndex GetProductIndex() const { return m_productIndex; }
    // Index 0 to 10 selects the link; an empty string means there is none.
    virtual QString GetUrl(int index) const;
    virtual QString GetMinSpecText(const QString& key) const;
    virtual std::string GetInstallBlobName() const;
    virtual std::string GetProgramCode() const { return ""; }
    virtual QString ApplyLocaleToStyleSheet(const QString& styleSheet, const QString& locale) const;
    // True here means there was nothing to reset, not that a file was removed.
    virtual bool ResetGamePreferences() { return true; }
    virtual bool IsBeta() const { return m_beta; }
    virtual std::string GetExternalResourceFile() const { return "external_resources.rcc"; }
    virtual QString GetIconPath() const { return QString(); }
    virtual bool RegisterFonts() const;
    virtual QString GetLauncherName() const { return QString(); }
    virtual QString GetGameApplicationName() const { return QString(); }
    virtual int GetReservedNumber() const { return -1; }
    // Hook for work before the game starts; only ProductSpecific_ROE does something here.
    virtual void PrepareLaunch() {}
    virtual bool ShouldRun64Bit() { return false; }
    virtual bool UsesAlternateArchives() { return false; }
    virtual bool IsAlternateArchiveOverridden() { return false; }
    // Changes the locale in place when the game's own settings name one, and otherwise leaves it
    // alone.
    virtual void ApplyConfiguredLocale(std::string& /*locale*/) {}
    // Null for games without such a file, so callers holding a base reference must check. The
    // object keeps ownership.
    virtual GameConfigFile* GetGameConfig() { return nullptr; }

    const std::vector<QString>& Fonts() const { return m_fonts; }

protected:
    // A link of the redirect service (0-9) or the version service (10) from
    // the game's paths, translated in the game's link context.
    QString Link(const char* context, const char* const* paths, int index) const;
    // Expects seven texts in the fixed key order of the implementation.
    QString MinSpec(const char* context, const char* const* texts, const QString& key) const;
    void AddResourceSearchPath(const char* path);

    ProductIndex m_productIndex;
    // Set once from the index in the constructor.
    bool m_beta;
    // Filled by the derived constructors and loaded only when RegisterFonts is called.
    std::vector<QString> m_fonts;
};

class ProductSpecific_NDM : public BaseProductSpecific {
public:
    explicit ProductSpecific_NDM(ProductIndex index);
    QString GetUrl(int index) const override;
    QString GetMinSpecText(const QString& key) const override;
    std::string GetProgramCode() const override { return "tnd"; }
    QString ApplyLocaleToStyleSheet(const QString& styleSheet, const QString& locale) const override;
    QString GetIconPath() const override { return ":ndm.png"; }
    QString GetLauncherName() const override;
    QString GetGameApplicationName() const override { return "Nova Dominus"; }
};

class ProductSpecific_AV : public BaseProductSpecific {
public:
    explicit ProductSpecific_AV(ProductIndex index);
    QString GetUrl(int index) const override;
    QString GetMinSpecText(const QString& key) const override;
    std::string GetProgramCode() const override { return "tav"; }
    QString ApplyLocaleToStyleSheet(const QString& styleSheet, const QString& locale) const override;
    bool ResetGamePreferences() override;
    QString GetIconPath() const override { return ":av-Mac.png"; }
    QString GetLauncherName() const override;
    QString GetGameApplicationName() const override { return "Ashen Vale"; }
};

// The one product with a config file: its launch hooks all read or write settings through
// GetGameConfig, which creates the file object on first use.
class ProductSpecific_ROE : public BaseProductSpecific {
public:
    explicit ProductSpecific_ROE(ProductIndex index);
    ~ProductSpecific_ROE() override;
    QString GetUrl(int index) const override;
    QString GetMinSpecText(const QString& key) const override;
    std::string GetProgramCode() const override { return "troe"; }
    QString ApplyLocaleToStyleSheet(const QString& styleSheet, const QString& locale) const override;
    QString GetIconPath() const override { return ":roe.png"; }
    QString GetLauncherName() const override;
    QString GetGameApplicationName() const override { return "RoE"; }
    void PrepareLaunch() override;
    bool ShouldRun64Bit() override;
    bool UsesAlternateArchives() override { return true; }
    bool IsAlternateArchiveOverridden() override;
    void ApplyConfiguredLocale(std::string& locale) override;
    GameConfigFile* GetGameConfig() override;

private:
    // Empty until the first GetGameConfig call.
    std::unique_ptr<GameConfigFile> m_config;
};

// What the launcher knows of one product during the run.
struct Game {
    BaseProductSpecific* specific = nullptr;  // owned by the registry
    std::string tomePath;
    // Equal to the key the record is stored under; also the first part of the install blob's name.
    std::string code;
    std::uint32_t currentVersion = 0;
    // Takes precedence over installDir as the config folder; empty means not set.
    std::string gamePath;
    std::string gameLocale;
    std::string uiLocale;
    std::string installDir;
    std::string defaultDir;
    std::string defaultGameDir;
    std::string blobUrl;
    std::int64_t requiredSpace = 0;
    bool playable = false;
    bool replaceInstall = false;
    bool installed = false;
    // Together with encrypted it selects the install blob: "disk_" or "web_" in its name.
    bool diskInstall = false;
    bool encrypted = false;
    bool migrate = false;
    bool silent = false;
    bool igr = false;
    std::vector<std::string> displayLocales;
    std::vector<std::string> installedLocales;
};

// Process-wide and used through static functions only. Call SetCurrentCode before GetCurrent or
// GetCurrentSpecific, and drop every reference they gave before Teardown.
class ProductRegistry {
public:
    // Creates the record on first request; an unrecognised code ends the process instead of
    // returning.
    static Game& GetByCode(const std::string& code);
    static Game& GetCurrent();
    static BaseProductSpecific& GetCurrentSpecific();
    static void SetCurrentCode(const std::string& code);
    // Deletes every product object and the registry (the flow's teardown).
    static void Teardown();

    // What happens for an unrecognised product: the handler shows the
    // message (the windows install a dialog); the process then ends with 0.
    using UnrecognisedHandler = void (*)(const QString& message);
    // Replaces the earlier handler; null is allowed and leaves just the log entry.
    static void SetUnrecognisedHandler(UnrecognisedHandler handler);
    static std::string CurrentCode();

private:
    // Empty until SetCurrentCode.
    std::string m_currentCode;
    std::map<std::string, Game> m_contexts;
    // Owns the objects that the records point to, under the same codes as m_contexts.
    std::map<std::string, std::unique_ptr<BaseProductSpecific>> m_specifics;
};

std::string GetCurrentProductCode();
// A code is a product's only when it is 1 to 64 of A-Z, a-z, 0-9, '_', '-'.
bool IsWellFormedProductCode(const std::string& code);
ProductIndex ProductCodeFromString(const std::string& code);
// The caller owns the result, which is never null.
std::unique_ptr<BaseProductSpecific> CreateProductSpecific(const std::string& code);
QString GetProductTitleByCode(ProductIndex index);

}  // namespace Aurelis
