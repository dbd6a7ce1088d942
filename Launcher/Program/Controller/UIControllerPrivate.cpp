/*
 * Turns the command line into the current product's settings, and holds the windows, translators
 * and flow controller that the launcher's states share. DetectInstallSource selects the product
 * first, because resource and locale loading look it up through ProductRegistry. Locale loading
 * writes its result back to that product, and SyncWindowContext copies the product's state into
 * the UiContext that screens read. A screen is opened only once mainWindow is set, since
 * OpenScreen uses it without a check. Translators are replaced as a set, and the destructor takes
 * everything down in a fixed order.
 */
#include "Launcher/Program/Controller/UIControllerPrivate.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QResource>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "Launcher/App/Common/CommandLine.h"
#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Common/LocaleNames.h"
#include "Launcher/App/Flow/FlowController.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Program/Controller/UIController.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Screens/Screen.h"
#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/QXTranslator.h"
#include "Launcher/Ui/Widgets/Splash.h"
#include "Launcher/Ui/Windows/MainWindow.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Aurelis {

namespace {

constexpr int kPathSize = 1024;
// An external resource file is a few skins and pictures; a bigger one is
// no resource file of ours.
constexpr std::streamoff kMaxExternalResourceBytes = 256LL * 1024 * 1024;

// The buffer starts zeroed, so the result is an empty string if the join writes nothing.
std::string JoinedPath(const char* folder, const char* name) {
    char joined[kPathSize] = {};
    Tarnwell::String::JoinPath(joined, kPathSize, folder, name);
    return joined;
}

// Out of the application's list, nothing reaches it any more.
void RemoveTranslator(QXTranslator*& translator) {
    // The pointer is taken by reference and nulled at the end, so a second call on the same member
    // does nothing.
    if (!translator) return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

}  // namespace

UIControllerPrivate::UIControllerPrivate(UIController* owner) : controller(owner) {}

// The flow controller is deleted at once, while the windows still exist. The windows themselves go
// through deleteLater and die only when the event loop handles it. currentScreen gets no call of
// its own, because OpenScreen made it a child of the main window.
UIControllerPrivate::~UIControllerPrivate() {
    SoundPlayer::Shutdown();
    delete flowController;
    flowController = nullptr;
    // A QPointer reads as null once its prompt is destroyed, so a prompt that has already gone is
    // skipped here.
    if (errorPrompt) errorPrompt->deleteLater();
    if (splash) splash->deleteLater();
    if (mainWindow) mainWindow->deleteLater();
    // The shared context outlives this object and would otherwise keep a dangling pointer. It is
    // cleared only if it still names this window.
    if (CurrentUiContext().mainWindow == mainWindow) CurrentUiContext().mainWindow = nullptr;
    RemoveTranslator(localizationTranslator);
    RemoveTranslator(qtTranslator);
    RemoveTranslator(slideshowTranslator);
}

// ---- screens and windows

void UIControllerPrivate::OpenScreen(Screen* screen) {
    // Deferred deletion lets the old screen finish a signal or event handler that may have led to
    // this call.
    if (currentScreen) currentScreen->deleteLater();
    // Forms name their widgets, not the screen itself.
    if (screen->objectName().isEmpty()) screen->setObjectName(QString::fromLatin1(screen->metaObject()->className()));
    screen->setParent(mainWindow);
    currentScreen = screen;
    QObject::connect(screen, &Screen::exitApproved, controller, &UIController::onExitApproved);
    mainWindow->setScreen(screen);
    mainWindow->showFrameLogo();
    LauncherLog("[UIController] Opening Screen [%s]\n", screen->objectName().toLatin1().constData());
}

// Does nothing before the first screen is opened. The context is synced first so that the screen
// switches mode on the product's present values.
void UIControllerPrivate::SetScreenMode(int mode) {
    if (!currentScreen) return;
    SyncWindowContext();
    currentScreen->setMode(mode);
}

void UIControllerPrivate::HideAllWindows() {
    for (QWidget* window : std::initializer_list<QWidget*>{currentScreen, errorPrompt.data(), splash, mainWindow})
        if (window) window->hide();
}

// Copies one way, from product to context. A later change to the product stays unseen by the
// screens until this runs again.
void UIControllerPrivate::SyncWindowContext() {
    Game& game = ProductRegistry::GetCurrent();
    BaseProductSpecific& specific = ProductRegistry::GetCurrentSpecific();
    UiContext& context = CurrentUiContext();
    context.mainWindow = mainWindow;
    context.selectedLocale = QString::fromStdString(game.uiLocale);
    context.selectedLocaleCode = game.uiLocale;
    context.productTitle = specific.GetTitle();
    context.windowTitle = context.productTitle;
    context.productIconPath = specific.GetIconPath();
    context.productCode = QString::fromStdString(game.code);
    context.diskInstall = game.diskInstall;
    context.displayLocales = game.displayLocales;
    context.installFolder = game.installDir;
    context.installFolderName = QString::fromStdString(game.defaultGameDir);
    context.requiredSpace = game.requiredSpace;
    context.replaceExistingFolder = game.replaceInstall;
    context.unattended = game.silent;
    context.migration = game.migrate;
    context.beta = specific.IsBeta();
    context.installFound = game.installed;
    context.currentVersion = static_cast<int>(game.currentVersion);
    context.offeredLanguages = game.displayLocales;
    context.chosenLanguages = game.installedLocales;
}

// ---- localisation, fonts and slides

bool UIControllerPrivate::LoadLocalization(const std::string& locale) {
    // The two mixed codes share the Chinese texts but stay distinct for the game: "enCN" leaves
    // gameLocale as "enCN" and uiLocale as "zhCN".
    std::string code = locale;
    if (code == "enCN") code = "zhCN";
    if (code == "enTW") code = "zhTW";
    const QString qtName = ToQtLocaleName(QString::fromStdString(code));
    // The new catalogue is loaded before the old ones are removed, so when English fails too, the
    // previous language and both locale fields stay as they were.
    auto translator = std::make_unique<QXTranslator>();
    if (translator->load(qtName, QStringLiteral(":/loc"), QString(), QString())) {
        qDebug() << "Loaded" << qtName << "locale table";
    } else {
        qDebug() << "Failed to load the" << qtName << "localization database. Defaulting to en_US";
        if (!translator->load(QStringLiteral("en_US"), QStringLiteral(":/loc"), QString(), QString())) {
            qDebug() << "Failed to load the English as well!";
            return false;
        }
    }
    // Qt 5 reads every translation as UTF-8; the codec setting of Qt 4 is gone.
    // The previous language's catalogues go first, or they would still
    // answer every text the new one leaves to its source.
    RemoveTranslator(localizationTranslator);
    RemoveTranslator(qtTranslator);
    localizationTranslator = translator.release();
    QCoreApplication::installTranslator(localizationTranslator);
    // Holds Qt's own texts, such as standard button labels. If no such catalogue loads, it is kept
    // but not installed, and those texts stay in their source language.
    qtTranslator = new QXTranslator();
    if (qtTranslator->load(qtName, QStringLiteral(":/loc/qt"), QString(), QString()))
        QCoreApplication::installTranslator(qtTranslator);
    QLocale::setDefault(QLocale(qtName));
    Game& game = ProductRegistry::GetCurrent();
    game.gameLocale = locale;
    game.uiLocale = code;
    // Qt asks the most recently installed translator first, so the slideshow texts are looked up
    // before the other two catalogues.
    LoadSlideshowTranslation(code);
    return true;
}

void UIControllerPrivate::LoadSlideshowTranslation(const std::string& code) {
    const QString qtName = ToQtLocaleName(QString::fromStdString(code));
    RemoveTranslator(slideshowTranslator);
    slideshowTranslator = new QXTranslator();
    if (slideshowTranslator->load(QStringLiteral("slideshow_") + qtName, QStringLiteral(":slideshow"), QString(),
                                  QString()))
        qDebug() << "Loaded" << qtName << "slideshow";
    QCoreApplication::installTranslator(slideshowTranslator);
}

void UIControllerPrivate::RegisterExternalResources(const std::string& path) {
    if (path.empty()) return;
    char folder[kPathSize] = {};
    char name[kPathSize] = {};
    // Only the folder of the given path matters; the resource file's name comes from the current
    // product.
    Tarnwell::String::SplitPath(path.c_str(), folder, kPathSize, name, kPathSize);
    const std::string file =
        JoinedPath(folder, ProductRegistry::GetCurrentSpecific().GetExternalResourceFile().c_str());
    if (!Tarnwell::File::IsRegularFile(file.c_str())) return;
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    // Opening at the end makes tellg return the file size. A failed open gives -1, which the range
    // check below rejects along with an empty file, before anything is allocated.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size <= 0 || size > kMaxExternalResourceBytes) return;
    // Registered resources point into these bytes for the rest of the run.
    auto* bytes = new std::vector<uchar>(static_cast<std::size_t>(size));
    in.seekg(0);
    // A short read or a refused registration frees the buffer. On success it is deliberately left
    // allocated, because Qt does not copy the data.
    if (!in.read(reinterpret_cast<char*>(bytes->data()), size) || in.gcount() != size ||
        !QResource::registerResource(bytes->data())) {
        delete bytes;
    }
}

bool UIControllerPrivate::RegisterProductFonts() { return ProductRegistry::GetCurrentSpecific().RegisterFonts(); }

bool UIControllerPrivate::CollectSlideshowImages(QStringList& list) {
    list.clear();
    const QDir folder(QStringLiteral(":slideshow"));
    if (!folder.exists() || !folder.isReadable()) return false;
    // Sorting by name without regard to case fixes the slide order: "a.jpg" comes before "B.png".
    const QStringList entries = folder.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")},
                                                 QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QString& entry : entries) list << folder.absolutePath() + QLatin1Char('/') + entry;
    return !list.isEmpty();
}

// ---- the install source

void UIControllerPrivate::DetectInstallSource() {
    const std::string game = GetOptionValue("game", "");
    // Must come before the resource and locale calls below, which both work on the current
    // product.
    ProductRegistry::SetCurrentCode(game);
    Game& product = ProductRegistry::GetByCode(game);
    // The system's locale, or the one the product code ends with.
    const std::string locale = StartupLocaleForGame(game);
    std::string tomePath = GetOptionValue("tomePath", "");
    if (tomePath.empty()) {
        char working[kPathSize] = {};
        if (!Tarnwell::File::GetWorkingDirectory(working, kPathSize)) working[0] = '\0';
        tomePath = JoinedPath(working, "Installer Tome 1.kvre");
        // The .kvr name is used when the .kvre path has type 0, and it is kept even if that file
        // is absent too.
        if (Tarnwell::File::GetPathType(tomePath.c_str()) == 0) tomePath = JoinedPath(working, "Installer Tome 1.kvr");
    }
    // Registered before the locale is loaded, so catalogues in the external file can already be
    // found under the resource paths.
    RegisterExternalResources(tomePath);
    LoadLocalization(locale);
    product.tomePath = tomePath;
    product.gamePath = GetOptionValue("gamePath", "");
    product.diskInstall = HasOption("diskinstall");
    product.encrypted = HasOption("encrypted");
    product.migrate = HasOption("migrate");
    // Either option makes the run silent: "migrate" alone sets migrate and silent but leaves igr
    // false.
    product.silent = HasOption("igr") || HasOption("migrate");
    product.igr = HasOption("igr");
}

}  // namespace Aurelis
