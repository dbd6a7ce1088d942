/*
 * Lets the user read the licence, pick a folder and languages, and accept, which submits an
 * install ticket. The choices live in the shared UI context; the screen reports them by signals
 * and gets the answers through its onInstall slots. Two flags tie these together: one says that a
 * folder check is awaited, the other that the user has accepted. Accepting during a check holds
 * the ticket back until the check succeeds, and an error withdraws the acceptance. The accept
 * button stays disabled until the licence has been scrolled to its end, in this screen or earlier
 * in the run.
 */
#include "Launcher/Ui/Screens/OptionsScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QResource>
#include <QWebFrame>
#include <QWebPage>

#include "Launcher/App/Common/AgentErrors.h"
#include "Launcher/Ui/Dialogs/LanguageSelectionDialog.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiLog.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Launcher/Ui/Widgets/QXWebView.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace {

constexpr int kEulaWatchMs = 100;
constexpr int kInterfaceVolume = 100;
constexpr int kFolderExists = 805;
constexpr int kMaximumPath = 1023;

// The folder dialog runs its own event loop, in which a click or an error answer can arrive; this
// flag keeps a second dialog from opening on top.
bool g_folderDialogOpen = false;

struct Texts {
    Q_DECLARE_TR_FUNCTIONS(OptionsScreen)
};

QString ErrorMessage(int code) {
    const QString title = Aurelis::UiProductTitle();
    switch (code) {
        case Agent::Code(Agent::AgentError::kInvalidPath):
        case Agent::Code(Agent::AgentError::kSystemFolder): return AgentErrors::FolderCannotBeUsed();
        case Agent::Code(Agent::AgentError::kNotEnoughSpace): return AgentErrors::InsufficientSpace();
        case Agent::Code(Agent::AgentError::kSourceOnRemovableMedia): return AgentErrors::DiscEjected(title);
        case Agent::Code(Agent::AgentError::kNetworkDown): return AgentErrors::UpdateDownloadFailed();
        case Agent::Code(Agent::AgentError::kNoPermission): return AgentErrors::NoFolderPermission();
        case Agent::Code(Agent::AgentError::kMissingSource): return AgentErrors::InstallDataMissing(title);
        case Agent::Code(Agent::AgentError::kLongPath): return AgentErrors::PathTooLong(QString::number(kMaximumPath));
        default:
            return Texts::tr("Could not install.") + QLatin1Char('\n') +
                   Texts::tr("Invalid installation options. Please try again.");
    }
}

QString NativeFolder() {
    return QDir::toNativeSeparators(QString::fromStdString(Aurelis::CurrentUiContext().installFolder));
}

// A path longer than the field shows its start: the cursor would otherwise
// sit at the end and scroll the head out of sight.
void ShowFolder(QLineEdit* field, const QString& path) {
    if (!field) return;
    field->setText(path);
    field->setCursorPosition(0);
}

}  // namespace

OptionsScreen::OptionsScreen() : Screen(0) {
    // The form must be loaded first, since the lookups below search its widgets. One that is
    // missing gives null, hence the checks throughout.
    Aurelis::LoadForm(this, QStringLiteral("OptionsScreen"), false);
    m_acceptEulaButton = findChild<QXPushButton*>(QStringLiteral("acceptEulaButton"));
    m_changeFolderButton = findChild<QXPushButton*>(QStringLiteral("changeFolderButton"));
    m_changeLanguagesButton = findChild<QXPushButton*>(QStringLiteral("changeLanguagesButton"));
    m_agreeLabel = findChild<QLabel*>(QStringLiteral("agreeLabel"));
    m_spaceRequiredLabel = findChild<QLabel*>(QStringLiteral("spaceRequiredLabel"));
    m_eulaBrowser = findChild<QXWebView*>(QStringLiteral("eulaBrowser"));
    m_frontEulaWidget = findChild<QWidget*>(QStringLiteral("frontEulaWidget"));
    m_installLocationLineEdit = findChild<QLineEdit*>(QStringLiteral("installLocationLineEdit"));
    m_installLanguagesLineEdit = findChild<QLineEdit*>(QStringLiteral("installLanguagesLineEdit"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    const Aurelis::UiContext& context = Aurelis::CurrentUiContext();

    for (QLineEdit* field : {m_installLanguagesLineEdit, m_installLocationLineEdit})
        if (field) connect(field, SIGNAL(selectionChanged()), this, SLOT(deselectLineEdits()));
    if (m_frontEulaWidget) m_frontEulaWidget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (m_acceptEulaButton) {
        // The click handler plays a sound of its own.
        m_acceptEulaButton->DisableClickSound();
        // The flag is in the context, so a screen built again after the licence was read starts
        // with the button enabled.
        m_acceptEulaButton->setEnabled(Aurelis::CurrentUiContext().eulaRead);
    }
    setDefaultButton(m_acceptEulaButton);
    ShowFolder(m_installLocationLineEdit, NativeFolder());
    ShowLanguages(context.chosenLanguages);
    if (m_changeLanguagesButton) {
        // With a single language on offer there is nothing to choose.
        m_changeLanguagesButton->setVisible(context.offeredLanguages.size() >= 2);
        connect(m_changeLanguagesButton, SIGNAL(clicked()), this, SLOT(onChangeLanguagesButton_clicked()));
    }
    LoadEula();
    connect(this, SIGNAL(eulaRead()), this, SLOT(onEulaRead()));
    retranslate();
    // The page loads and lays out after this returns: it is judged by the
    // timer once loaded and shown, on this thread, which owns the view.
    if (!m_eulaBrowser) {
        // Without a view there is nothing to scroll, and the accept button would stay disabled for
        // good.
        onEulaRead();
    } else {
        connect(&m_eulaWatch, SIGNAL(timeout()), this, SLOT(checkEulaScrolled()));
        m_eulaWatch.start(kEulaWatchMs);
    }
}

// Builds a name such as ":eula_enUS.html", or ":eula_enUS_beta.html" for a beta. If there is no
// page for the locale, the plain enUS page is used, for a beta too.
void OptionsScreen::LoadEula() {
    if (!m_eulaBrowser) return;
    const Aurelis::UiContext& context = Aurelis::CurrentUiContext();
    const QString locale = QString::fromStdString(context.selectedLocaleCode);
    QString name =
        QStringLiteral(":eula_") + locale + (context.beta ? QStringLiteral("_beta.html") : QStringLiteral(".html"));
    QResource resource(name, QLocale::system());
    if (!resource.isValid()) resource.setFileName(QStringLiteral(":eula_enUS.html"));
    const QByteArray bytes = resource.uncompressedData();
    // A page without outside resources may finish loading within setHtml.
    connect(m_eulaBrowser, SIGNAL(loadFinished(bool)), this, SLOT(onEulaLoaded()));
    m_eulaBrowser->setHtml(QString::fromUtf8(bytes), QUrl());
    // Without delegation the view would follow an outside link itself, replacing the licence, and
    // linkClicked would not be emitted.
    m_eulaBrowser->page()->setLinkDelegationPolicy(QWebPage::DelegateExternalLinks);
    connect(m_eulaBrowser, SIGNAL(linkClicked(QUrl)), this, SLOT(onWebLinkClicked(QUrl)));
    m_eulaBrowser->page()->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOn);
}

void OptionsScreen::onEulaLoaded() {
    m_eulaLoaded = true;
    checkEulaScrolled();
}

// Reached from the timer and from the end of loading, both connected only if the view exists, so
// the pointer is not checked. A page not yet loaded or shown may have a scroll maximum of 0, which
// would pass for read to the end; the first test rules that out. After that, a maximum of 1200
// needs a value of exactly 1200, and a page that fits passes at once with 0.
void OptionsScreen::checkEulaScrolled() {
    if (!m_eulaLoaded || !m_eulaBrowser->isVisible()) return;
    QWebFrame* frame = m_eulaBrowser->page()->mainFrame();
    const int maximum = frame->scrollBarMaximum(Qt::Vertical);
    if (frame->scrollBarValue(Qt::Vertical) != maximum) return;
    m_eulaWatch.stop();
    emit eulaRead();
}

void OptionsScreen::onEulaRead() {
    Aurelis::CurrentUiContext().eulaRead = true;
    if (m_acceptEulaButton) m_acceptEulaButton->setEnabled(true);
    // A licence read to its end (or one that fits) needs no hint to scroll.
    if (m_agreeLabel) m_agreeLabel->setText(QString());
}

void OptionsScreen::retranslate() {
    const Aurelis::UiContext& context = Aurelis::CurrentUiContext();
    // The number and its unit go in as one argument, so a translation can place them together. The
    // unit is fixed at 3, whatever the size.
    if (m_spaceRequiredLabel)
        m_spaceRequiredLabel->setText(
            Texts::tr("%1 required", "8GB required")
                .arg(Aurelis::FormatScaledNumber(context.requiredSpace, 3, false, 3) + Aurelis::GetSizeUnitName(3)));
    if (Aurelis::CurrentUiContext().eulaRead && m_agreeLabel) m_agreeLabel->setText(QString());
    Aurelis::ElideLabelText(m_agreeLabel);
}

// Keeps the two fields as plain displays with nothing selectable. Deselecting changes the
// selection and can bring the signal back here; the test for selected text ends that.
void OptionsScreen::deselectLineEdits() {
    for (QLineEdit* field : {m_installLanguagesLineEdit, m_installLocationLineEdit})
        if (field && field->hasSelectedText()) field->deselect();
}

// Outside links open in the browser, without a sound.
void OptionsScreen::onWebLinkClicked(QUrl url) { Aurelis::OpenExternalUrl(url); }

void OptionsScreen::ShowLanguages(const std::vector<std::string>& locales) {
    if (!m_installLanguagesLineEdit) return;
    QStringList names;
    for (const std::string& code : locales) {
        const QString name = QString::fromStdString(code);
        names << Aurelis::GetLocaleDisplayName(QLocale(Aurelis::ToQtLocaleName(name)), name);
    }
    m_installLanguagesLineEdit->setText(names.join(QStringLiteral(", ")));
}

void OptionsScreen::on_changeFolderButton_clicked() {
    // An accepted install must not have its folder changed while its answer is outstanding.
    if (acceptPending || g_folderDialogOpen) return;
    g_folderDialogOpen = true;
    // Set before the dialog opens, so that an accept arriving from now on waits for the check of
    // the new folder.
    m_folderCheckPending = true;
    // The dialog can take the pointer away without the button noticing, which would leave it drawn
    // as hovered.
    if (m_changeFolderButton) m_changeFolderButton->setAttribute(Qt::WA_UnderMouse, false);
    Aurelis::UiContext& context = Aurelis::CurrentUiContext();
    // The dialog starts in the parent because the product's own folder name is appended to the
    // choice: from C:/Games/Title it opens in C:/Games, and choosing D:/Games gives
    // D:\Games\Title.
    const QString start = QFileInfo(QString::fromStdString(context.installFolder)).path();
    const QString chosen = QFileDialog::getExistingDirectory(
        this, Texts::tr("Choose a Folder"), start, QFileDialog::ShowDirsOnly | QFileDialog::HideNameFilterDetails);
    if (chosen.isEmpty()) {
        m_folderCheckPending = false;
    } else {
        const QString folderName = QCoreApplication::translate(
            "OptionsScreen", context.installFolderName.toUtf8().constData(), "Install folder name");
        const QString path =
            QDir::toNativeSeparators(QFileInfo(chosen + QDir::separator() + folderName).absoluteFilePath());
        context.installFolder = Aurelis::UiStdString(path);
        ShowFolder(m_installLocationLineEdit, path);
        // Consent to replace a folder was given for the previous path. It is withdrawn before the
        // signal, so that a receiver sees the new path and the cleared flag together.
        context.replaceExistingFolder = false;
        emit installFolderUpdated(Aurelis::UiStdString(path));
    }
    g_folderDialogOpen = false;
}

void OptionsScreen::onChangeLanguagesButton_clicked() {
    const Aurelis::UiContext& context = Aurelis::CurrentUiContext();
    LanguageSelectionDialog dialog(this, context.lockedLanguages, context.offeredLanguages, context.chosenLanguages);
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<std::string> chosen;
    dialog.GetSelectedLocales(chosen);
    ShowLanguages(chosen);
    // The context is not written here; the signal is what carries the choice out of the screen.
    emit installLanguagesSelected(chosen);
}

void OptionsScreen::on_acceptEulaButton_clicked() {
    Aurelis::SoundPlayer::Play(QStringLiteral(":BeginInstall.wav"), kInterfaceVolume);
    // Stays set after the ticket has gone out, which blocks the folder button until an answer
    // clears it. With a check pending, onInstallModifyOk submits the ticket instead.
    acceptPending = true;
    if (!m_folderCheckPending) SubmitTicket();
}

// The ticket is allocated here and no pointer is kept, so ownership goes with the signal and the
// receiver has to delete it.
void OptionsScreen::SubmitTicket() {
    auto* ticket = new Aurelis::InstallTicket{Aurelis::CurrentUiContext().productCode, NativeFolder()};
    emit installTicketSubmitted(ticket);
}

void OptionsScreen::onInstallModifyOk() {
    Aurelis::UiLog("[Options Screen] Install modification ok!\n");
    // Must come before the flags are cleared, since acceptPending tells whether the user accepted
    // during the check.
    if (acceptPending) SubmitTicket();
    m_folderCheckPending = false;
    acceptPending = false;
}

// A warning does not hold up the install: its code is dropped and the folder counts as accepted.
void OptionsScreen::onInstallModifyHasWarning(int) { onInstallModifyOk(); }

void OptionsScreen::onInstallModifyHasError(int code, std::string path) {
    Aurelis::UiLog("[Options Screen] Install modification failed with error [%d]\n", code);
    if (HandleError(code, path, false) == Handled::kReplaceAccepted) {
        m_folderCheckPending = false;
        return;
    }
    // An unattended run has nobody to pick another folder, so it asks to exit. Otherwise the
    // folder dialog opens again; its guard lets this through because HandleError has cleared
    // acceptPending.
    ShowFolder(m_installLocationLineEdit, NativeFolder());
    if (Aurelis::CurrentUiContext().unattended) {
        emit userRequestedExit();
    } else {
        on_changeFolderButton_clicked();
    }
}

void OptionsScreen::onInstallTicketFailed(int code, std::string path) {
    Aurelis::UiLog("[Options Screen] Install ticket failed with error [%d]\n", code);
    HandleError(code, path, true);
}

// Shared by folder checks and tickets. Any error first withdraws the acceptance and gives the
// button back if the licence was read. An existing folder is a question, not a failure: on yes the
// refused step is repeated, the ticket if ticketError is set and the folder check otherwise. Other
// codes show a message and leave the next step to the caller.
OptionsScreen::Handled OptionsScreen::HandleError(int code, const std::string& path, bool ticketError) {
    if (m_acceptEulaButton && Aurelis::CurrentUiContext().eulaRead) m_acceptEulaButton->setEnabled(true);
    acceptPending = false;
    Aurelis::UiContext& context = Aurelis::CurrentUiContext();
    if (code == kFolderExists) {
        const QString name = QCoreApplication::translate(
            "OptionsScreen", context.installFolderName.toUtf8().constData(), "Install folder name");
        Prompt prompt(AgentErrors::FolderExists(name), Prompt::kYes | Prompt::kNo);
        if (prompt.exec() != QDialog::Accepted) return Handled::kErrorShown;
        // Must be set before the step is repeated, so that the receiver finds the consent in the
        // context.
        context.replaceExistingFolder = true;
        if (ticketError) {
            SubmitTicket();
        } else {
            emit installFolderUpdated(path);
        }
        return Handled::kReplaceAccepted;
    }
    const QString message = ErrorMessage(code);
    Aurelis::UiLog("[OptionsScreen] Error [%d] occurred: %s...\n", code, message.toUtf8().constData());
    Prompt prompt(message, Prompt::kOk);
    if (context.migration && Aurelis::GetMainWindow()) Aurelis::GetMainWindow()->hide();
    prompt.exec();
    return Handled::kErrorShown;
}

// Passes the scrolling keys to the licence page, so it can be read by keyboard while the focus is
// elsewhere on the screen. A and C are there for select all and copy; modifiers are not tested, so
// the bare letters are passed on too. Without a view the keys take the normal path.
void OptionsScreen::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_A:
        case Qt::Key_C:
            if (m_eulaBrowser) {
                QCoreApplication::sendEvent(m_eulaBrowser, event);
                return;
            }
            break;
        default: break;
    }
    Screen::keyPressEvent(event);
}
