// What the windows need to know of the running launcher: the main window,
// the current product's locale, title and icon. The application layer
// completes this with the product registry later and sets these values; the
// windows read them here. The UI controller brings the copy up to date
// before it builds a screen, changes a screen's mode or asks it to leave.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace Aurelis {

// The game's own configuration as the game preference dialog edits it; the
// application layer's configuration file stands behind it.
class GameSettings {
public:
    virtual ~GameSettings() = default;
    virtual bool GetValue(const std::string& key, std::string* value) = 0;
    virtual void SetValue(const std::string& key, const std::string& value) = 0;
    virtual void WriteRunOnce() = 0;
    virtual void Reset() = 0;
};

struct UiContext {
    QWidget* mainWindow = nullptr;  // default parent of the frameless dialogs
    QString selectedLocale;         // "enUS", "trTR", ...
    QString productTitle;           // translated; the window title of dialogs
    QString productIconPath;
    // The product's data: its translated minimum-specification texts by key
    // and its links by index (0 system requirements, 1 patch notes, ...).
    std::function<QString(const QString& key)> minimumSpecText;
    std::function<QString(int index)> productUrl;
    GameSettings* gameSettings = nullptr;  // none for products without game preferences
    std::function<bool()> is64BitCapable;
    QString windowTitle;  // also the application name
    bool diskInstall = false;
    std::vector<std::string> displayLocales;  // the languages the game offers
    std::string selectedLocaleCode;           // "enUS"
    // Asks the launcher to start again once its event loop ends.
    std::function<void(bool)> setRelaunchRequested;

    // The install set-up of the current product.
    QString productCode;                 // the uid the Agent knows the game by
    std::string installFolder;           // UTF-8
    QString installFolderName;           // source text of "OptionsScreen", "Install folder name"
    std::int64_t requiredSpace = 0;      // bytes
    bool replaceExistingFolder = false;  // the player agreed to replace the folder
    // The player scrolled the licence to its end in this run: later option
    // screens start with the accept button enabled.
    bool eulaRead = false;
    bool unattended = false;
    bool migration = false;
    bool beta = false;
    bool installFound = false;  // the Agent reported the game installed
    int currentVersion = 0;
    std::vector<std::string> lockedLanguages;
    std::vector<std::string> offeredLanguages;
    std::vector<std::string> chosenLanguages;
};

UiContext& CurrentUiContext();

QWidget* GetMainWindow();
QString UiProductTitle();

QString UiMinimumSpecText(const QString& key);
QString UiProductUrl(int index);
// Opens the product's link of that index in the browser (no sound).
void UiOpenProductUrl(int index);

// Makes ":Name" resource paths resolve inside the skin's root folder of the
// resource tree (an absolute resource path such as "/ProductSkin").
void RegisterSkinRoot(const QString& root);

// Opens a link from outside content in the user's browser or mail program,
// but only for http, https and mailto; anything else is logged and ignored.
// The URL goes to the opener as one argument, never through a shell.
bool OpenExternalUrl(const QUrl& url);

}  // namespace Aurelis
