/*
 * Drives the screen shown while a game is installed, updated, reconfigured or cancelled. setMode
 * is the centre: it records the mode, sets the status line, prepares the progress bar and picks a
 * web page. Progress records then arrive through onUpdateProgress and are passed to the update
 * display, while impediments and exit requests open prompts whose answers leave as signals. Two
 * web views take turns showing pages, and an optional slideshow is laid over them. The form has to
 * be loaded before anything else, because the other methods work on the widgets found in it.
 */
#include "Launcher/Ui/Screens/ProgressScreen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QWebFrame>
#include <QWebHistory>
#include <QWebPage>

#include "Launcher/App/Common/AgentErrors.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Effects/QTransparentLabel.h"
#include "Launcher/Ui/Progress/PulsingProgressBar.h"
#include "Launcher/Ui/Progress/UpdateUI.h"
#include "Launcher/Ui/Screens/Slideshow.h"
#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiLog.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Launcher/Ui/Widgets/QXWebView.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace {

constexpr int kSlideSeconds = 15;
constexpr int kRecalibrationMs = 2000;
constexpr std::uint32_t kImpedimentRepeatSeconds = 10;
constexpr int kInterfaceVolume = 100;
enum Url { kPatchNotesUrl = 1, kNewsUrl = 2, kRebaselineUrl = 3 };
// The mode reaches this class as a plain int, so these numbers must agree with what callers pass.
// kLaunching and kUninstalling change just the status text, and kCheckClient has no case of its
// own in either switch.
enum Mode {
    kInstalling = 1,
    kInstallComplete = 2,
    kCanceling = 3,
    kCheckAgent = 4,
    kCheckClient = 5,
    kCheckRebase = 6,
    kUpdating = 7,
    kRebasing = 8,
    kUpdateComplete = 9,
    kUpdateSkipped = 10,
    kLaunching = 11,
    kUninstalling = 12
};

// Gives the code here a tr() that looks strings up in the ProgressScreen context. With another
// context name the existing translations would no longer be found, and the source text would
// appear.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(ProgressScreen)
};

void Play(const char* sound) { Aurelis::SoundPlayer::Play(QLatin1String(sound), kInterfaceVolume); }

// Makes a view read-only, without context menu, history or scroll bars. Delegating all links is
// what makes the view emit linkClicked instead of navigating by itself; without it
// onWebLinkClicked would not be reached.
void SetUpWebView(QXWebView* view) {
    view->page()->setContentEditable(false);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    view->page()->history()->setMaximumItemCount(0);
    view->page()->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOff);
    view->page()->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
}

// Searches the loaded form by object name and gives null if there is no such widget of that type.
// That is why the pointers are tested before use throughout the class.
template <typename T>
T* Child(QWidget* screen, const char* name) {
    return screen->findChild<T*>(QLatin1String(name));
}

}  // namespace

// The order matters: the form is loaded, then its widgets are looked up, then the second web view
// is made, and setMode comes last because it already writes the status, touches the bar and loads
// a page.
ProgressScreen::ProgressScreen(int mode) : Screen(mode), clock(&Tarnwell::Time::GetTickSeconds) {
    Aurelis::LoadForm(this, QStringLiteral("ProgressScreen"), false);
    m_nextSlideButton = Child<QXPushButton>(this, "nextSlideButton");
    m_prevSlideButton = Child<QXPushButton>(this, "prevSlideButton");
    m_slideshowWidget = Child<QWidget>(this, "slideshowWidget");
    m_slideshowBack = Child<QTransparentLabel>(this, "slideshowBack");
    m_slideshowFront = Child<QTransparentLabel>(this, "slideshowFront");
    m_slideshowLabel = Child<QTransparentLabel>(this, "slideshowLabel");
    m_slideshowLayout = Child<QWidget>(this, "slideshowLayout");
    m_progressBarFrame = Child<QFrame>(this, "progressBarFrame");
    m_webView = Child<QXWebView>(this, "webView");
    m_progressBarWidget = Child<QWidget>(this, "progressBarWidget");
    m_updatingProgressBarArt = Child<QWidget>(this, "updatingProgressBarArt");
    m_progressBar = Child<PulsingProgressBar>(this, "progressBar");
    m_playButton = Child<QXPushButton>(this, "playButton");
    m_statusText = Child<QLabel>(this, "statusText");
    m_completionPercentageText = Child<QLabel>(this, "completionPercentageText");
    Aurelis::ApplyLocaleStyleSheetRecursive(this);

    // The wording is settled once, from the starting mode. Mode 1 without migration asks about
    // cancelling an install; mode 8, or mode 1 with migration, asks about stopping the
    // optimization.
    const bool optimising = Aurelis::CurrentUiContext().migration || mode != kInstalling;
    m_exitPrompt = new Prompt(optimising ? Texts::tr("Are you sure you want to stop the optimization process?")
                                         : Texts::tr("Install not complete.  Are you sure you wish to cancel?"),
                              Prompt::kYes | Prompt::kNo);
    // on_playButton_clicked plays its own sound, so the button's standard click would be heard on
    // top of it.
    if (m_playButton) m_playButton->DisableClickSound();
    if (m_webView) {
        SetUpWebView(m_webView);
        m_webView->show();
        // The second view lies exactly over the first, with the same parent and geometry, so that
        // LoadPage can alternate between them without a visible shift.
        m_webView2 = new QXWebView(m_webView->parentWidget());
        m_webView2->setObjectName(QStringLiteral("webView2"));
        SetUpWebView(m_webView2);
        m_webView2->setGeometry(m_webView->geometry());
        m_webView2->show();
        for (QXWebView* view : {m_webView, m_webView2})
            connect(view, SIGNAL(linkClicked(QUrl)), this, SLOT(onWebLinkClicked(QUrl)));
    }
    // The casts give the list a single element type, which the loop needs. The slide controls stay
    // hidden until startSlideshow shows them.
    for (QWidget* hidden :
         {m_slideshowWidget, static_cast<QWidget*>(m_prevSlideButton), static_cast<QWidget*>(m_nextSlideButton)})
        if (hidden) hidden->hide();
    // These two lie over other widgets; letting mouse events through keeps what is beneath them
    // clickable.
    if (m_slideshowLayout) m_slideshowLayout->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (m_progressBarFrame) m_progressBarFrame->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    SetSlideText(QString());
    if (m_updatingProgressBarArt) {
        // Routes the art's hover events to eventFilter, which switches the display's labels.
        m_updatingProgressBarArt->installEventFilter(this);
        m_updatingProgressBarArt->hide();
    }
    setDefaultButton(m_playButton);
    if (m_completionPercentageText) m_completionPercentageText->setText(QString());
    setMode(mode);
}

// The prompts and the slideshow are created without a parent, so they have to be released by hand.
// deleteLater is used because one of them may still be emitting: exitApproved, for example, is
// sent from within the exit prompt's accepted signal. The update display goes at once, while the
// progress bar it was given still exists.
ProgressScreen::~ProgressScreen() {
    delete m_updateDisplay;
    m_exitPrompt->deleteLater();
    if (m_slideshow) m_slideshow->deleteLater();
    if (m_impedimentPrompt) m_impedimentPrompt->deleteLater();
}

void ProgressScreen::SetStatus(const QString& text) {
    if (m_statusText) m_statusText->setText(text);
}

void ProgressScreen::ResetBar() {
    if (m_progressBar) m_progressBar->reset();
}

// The old display is deleted before the new one is built, so two never work on the same bar. On
// the first call the pointer is null and the delete does nothing.
void ProgressScreen::CreateUpdateDisplay() {
    delete m_updateDisplay;
    m_updateDisplay = new Aurelis::UpdateUI(this, m_progressBar);
}

// The status a mode starts with; run again after a language change, so the
// screen speaks the language just picked.
void ProgressScreen::ShowModeStatus(int mode) {
    switch (mode) {
        case kInstalling: SetStatus(Texts::tr("Installing...")); break;
        case kInstallComplete: SetStatus(Texts::tr("Install complete")); break;
        case kCanceling: SetStatus(Texts::tr("Canceling...")); break;
        case kCheckAgent: SetStatus(QString()); break;
        case kCheckRebase: SetStatus(Texts::tr("Initializing...")); break;
        case kRebasing: SetStatus(Texts::tr("Reconfiguring game files. Please wait.")); break;
        case kUpdateComplete:
        case kUpdateSkipped: SetStatus(Texts::tr("Game is up to date")); break;
        case kLaunching: SetStatus(Texts::tr("Launching...")); break;
        case kUninstalling: SetStatus(Texts::tr("Uninstalling...")); break;
        // kUpdating and kCheckClient end up here and keep whatever status is already on the
        // screen.
        default: break;
    }
}

// The base class keeps the mode as it was passed; the change to kRebasing below affects just the
// local copy. During a migration setMode(1) therefore looks like mode 8, while mode() still
// answers 1, and other methods rely on that.
void ProgressScreen::setMode(int mode) {
    Screen::setMode(mode);
    const bool migration = Aurelis::CurrentUiContext().migration;
    if (mode == kInstalling && migration) mode = kRebasing;
    ShowModeStatus(mode);
    switch (mode) {
        case kInstalling:
            ResetBar();
            CreateUpdateDisplay();
            ShowPage(Page::kNews);
            break;
        case kInstallComplete:
            Play(":BuildOptimized.wav");
            if (m_progressBar) {
                m_progressBar->StopPulsing();
                // With a maximum of 0 the value set below would be 0 too and the bar would not
                // look full. The range 0 to 1000 makes it 1000 of 1000.
                if (m_progressBar->maximum() == 0) m_progressBar->setRange(0, 1000);
                // A completed install shows a full bar, whatever the last
                // progress record drew.
                m_progressBar->setValue(m_progressBar->maximum());
            }
            if (m_completionPercentageText)
                m_completionPercentageText->setText(QCoreApplication::translate("Sizes", "%1%").arg(100));
            break;
        case kCanceling:
            if (m_playButton) m_playButton->setEnabled(false);
            if (m_progressBar) {
                m_progressBar->SetColor(QStringLiteral("red"));
                // A range of 0 to 0 is Qt's busy state, which shows activity instead of a
                // percentage.
                m_progressBar->setRange(0, 0);
            }
            ResetBar();
            break;
        case kCheckAgent:
            if (m_progressBarWidget) m_progressBarWidget->hide();
            break;
        case kCheckRebase:
            ResetBar();
            if (m_progressBarWidget) m_progressBarWidget->hide();
            break;
        case kUpdating:
            // An existing display is kept, so moving from installing to updating does not throw
            // away what it has drawn. One is created just when there is none.
            if (!m_updateDisplay) {
                if (m_progressBarWidget) m_progressBarWidget->show();
                CreateUpdateDisplay();
            }
            // News that is already showing, for instance from the install, stays; any other page
            // gives way to the patch notes.
            if (m_page != Page::kNews) ShowPage(Page::kPatchNotes);
            break;
        case kRebasing:
            ResetBar();
            if (m_progressBarWidget) m_progressBarWidget->show();
            CreateUpdateDisplay();
            ShowPage(Page::kRebaseline);
            break;
        case kUpdateComplete:
            Play(":BuildOptimized.wav");
            if (m_progressBar) m_progressBar->StopPulsing();
            break;
        case kUpdateSkipped:
            if (m_playButton) m_playButton->setEnabled(true);
            ShowPage(Page::kNews);
            break;
        default: break;
    }
}

// Remembers the page so that retranslate can load it again. Version 1234 turns the patch notes
// address into one ending in ?version=1234, and kNone is recorded without loading anything.
void ProgressScreen::ShowPage(Page page) {
    m_page = page;
    QString address;
    switch (page) {
        case Page::kNews: address = Aurelis::UiProductUrl(kNewsUrl); break;
        case Page::kPatchNotes:
            address = Aurelis::UiProductUrl(kPatchNotesUrl) + QStringLiteral("?version=") +
                      QString::number(Aurelis::CurrentUiContext().currentVersion);
            break;
        case Page::kRebaseline: address = Aurelis::UiProductUrl(kRebaselineUrl); break;
        case Page::kNone: return;
    }
    LoadPage(address);
}

// Loads into the view whose turn it is and raises it over the other. With m_frontView true the
// page goes to m_webView and the flag becomes false, so the next page goes to m_webView2. If the
// chosen view is missing, the flag is left alone.
void ProgressScreen::LoadPage(const QString& address) {
    for (QWidget* hidden :
         {m_slideshowWidget, static_cast<QWidget*>(m_prevSlideButton), static_cast<QWidget*>(m_nextSlideButton)})
        if (hidden) hidden->hide();
    QXWebView* view = m_frontView ? m_webView : m_webView2;
    if (!view) return;
    view->raise();
    view->LoadUrl(QUrl(address));
    view->setEnabled(true);
    m_frontView = !m_frontView;
}

// Launcher pages stay in the screen; anything else goes to the browser.
void ProgressScreen::onWebLinkClicked(QUrl url) {
    // The address itself serves as the translation key, so a translation can replace it with a
    // localized one; without a translation it comes back unchanged.
    const QString news = Texts::tr(Aurelis::UiProductUrl(kNewsUrl).toUtf8().constData());
    // Every string starts with an empty one, so without the first test an empty news address would
    // keep all links inside the screen.
    if (!news.isEmpty() && url.toString().startsWith(news)) {
        // LoadPage is called directly, so m_page stays as it was and a later retranslate returns
        // to the screen's own page.
        LoadPage(url.toString());
        return;
    }
    Play(":ExternalLink.wav");
    Aurelis::OpenExternalUrl(url);
}

void ProgressScreen::on_playButton_clicked() {
    Play(":PlayButton.wav");
    // Disabled before the signal goes out, so a second click cannot request another start.
    // onGameIsPlayable(true) or the kUpdateSkipped mode enables it again.
    if (m_playButton) m_playButton->setEnabled(false);
    emit userRequestedPlay();
}

void ProgressScreen::onGameIsPlayable(bool playable) {
    if (m_playButton && m_playButton->isEnabled() != playable) m_playButton->setEnabled(playable);
}

// Takes each progress record, decides whether the progress art is shown, and then draws the record
// or starts a recalibration. Records are ignored during kCheckRebase, when the bar is hidden.
void ProgressScreen::onUpdateProgress(Aurelis::UpdateProgressData data) {
    if (mode() == kCheckRebase) return;
    // The art is shown while the total differs from what stage 0 needs. A total of 500 with 200
    // for stage 0 shows it; 200 and 200 hides it and returns the status to initializing.
    if (data.GetTotalRequired() != data.GetStageRequired(0)) {
        if (!m_panelShown) {
            // The first such record becomes its own baseline, so it is not compared below with one
            // from before the art appeared.
            m_lastProgress = data;
            m_panelShown = true;
            if (m_updatingProgressBarArt) m_updatingProgressBarArt->show();
        }
    } else if (m_panelShown) {
        m_panelShown = false;
        SetStatus(Texts::tr("Initializing..."));
        if (m_updatingProgressBarArt) m_updatingProgressBarArt->hide();
    }
    if (!data.IsStaged()) {
        Aurelis::AgentClientLog("updateUI.SetProgress\n");
        if (m_updateDisplay) m_updateDisplay->SetProgress(data);
    } else if (!m_recalibrating) {
        if (m_lastProgress.NeedsRecalibration(data)) {
            Aurelis::AgentClientLog("Recalibrating\n");
            Recalibrate();
        } else {
            Aurelis::AgentClientLog("updateUI.Update\n");
            if (m_updateDisplay) m_updateDisplay->Update(data);
        }
    }
    m_lastProgress = data;
}

// Hides the bar and its art for 2000 ms. The flag keeps further records from starting a second
// recalibration, and since the timer is bound to this object, the slot is not called once the
// screen is gone.
void ProgressScreen::Recalibrate() {
    m_recalibrating = true;
    if (m_updatingProgressBarArt) m_updatingProgressBarArt->hide();
    if (m_progressBar) m_progressBar->hide();
    SetStatus(Texts::tr("Recalibrating..."));
    QTimer::singleShot(kRecalibrationMs, this, SLOT(onRecalibrateComplete()));
}

void ProgressScreen::onRecalibrateComplete() {
    m_recalibrating = false;
    if (m_updatingProgressBarArt) m_updatingProgressBarArt->show();
    if (m_progressBar) m_progressBar->show();
}

// Entering the art with the mouse shows the display's labels and leaving it hides them. Events of
// other watched objects go to the base class.
bool ProgressScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_updatingProgressBarArt) return Screen::eventFilter(watched, event);
    if (m_updateDisplay && event->type() == QEvent::Enter) m_updateDisplay->ShowLabels(true);
    if (m_updateDisplay && event->type() == QEvent::Leave) m_updateDisplay->ShowLabels(false);
    return true;
}

void ProgressScreen::onToolsPatchText(int progress, QString toolName) {
    // The arguments are used in reverse order: the name fills %1 and the number %2, so 40 and
    // "Tool" give "Updating Tool (40%)".
    if (m_statusText) m_statusText->setText(Texts::tr("Updating %1 (%2%)").arg(toolName).arg(progress));
}

// Does nothing; the visible changes on completion are made by setMode with kInstallComplete.
void ProgressScreen::onInstallCompleted() {}

void ProgressScreen::onSwitchToUpdateUI() {
    emit enableMenuBar();
    // This pair occurs in a migration, where setMode showed the rebaseline page although the mode
    // is still kInstalling. A screen set to kRebasing itself keeps its page.
    if (m_page == Page::kRebaseline && mode() == kInstalling) ShowPage(Page::kPatchNotes);
}

void ProgressScreen::onUpdateImpeded(int errorCode) {
    // One prompt at a time: further reports are dropped while one is open, even with a different
    // code.
    if (m_impedimentPrompt) return;
    // The same code stays quiet for 10 seconds after it was accepted; a negative time means
    // nothing has been accepted yet. The unsigned subtraction survives a wrap of the counter:
    // accepted at 4294967290 and reported again at 3 gives 9, still quiet, while 4 gives 10 and
    // prompts.
    if (errorCode == m_lastImpedimentCode && m_lastImpedimentAccepted >= 0 &&
        std::uint32_t(clock() - std::uint32_t(m_lastImpedimentAccepted)) < kImpedimentRepeatSeconds)
        return;
    QString text;
    int buttons = Prompt::kOk | Prompt::kCancel;
    switch (errorCode) {
        case Agent::Code(Agent::AgentError::kNotEnoughSpace): text = AgentErrors::InsufficientSpace(); break;
        case Agent::Code(Agent::AgentError::kSourceOnRemovableMedia):
            text = AgentErrors::DiscEjected(Aurelis::UiProductTitle());
            break;
        case Agent::Code(Agent::AgentError::kNetworkDown): text = AgentErrors::UpdateDownloadFailed(); break;
        default:
            text = Texts::tr("An unknown error (%1) has occured when attempting to download data.").arg(errorCode);
            buttons = Prompt::kOk;
            break;
    }
    m_impedimentPrompt = new Prompt(text, buttons);
    if (buttons == Prompt::kOk) {
        // With OK as the sole button there is nothing to retry, so accepting this prompt takes the
        // cancel path.
        connect(m_impedimentPrompt, SIGNAL(accepted()), this, SLOT(onUpdateImpededCancel()));
    } else {
        connect(m_impedimentPrompt, SIGNAL(accepted()), this, SLOT(onUpdateImpededOk()));
        connect(m_impedimentPrompt, SIGNAL(rejected()), this, SLOT(onUpdateImpededCancel()));
    }
    m_impedimentPrompt->show();
    const QString icon = Aurelis::CurrentUiContext().productIconPath;
    if (!icon.isEmpty()) m_impedimentPrompt->setWindowIcon(QIcon(icon));
    m_lastImpedimentCode = errorCode;
}

// The prompt's own signal is still being emitted: it goes once that ends.
void ProgressScreen::DropImpedimentPrompt() {
    if (!m_impedimentPrompt) return;
    // Disconnected first, so nothing the prompt emits before its deferred deletion reaches this
    // screen. Clearing the pointer lets onUpdateImpeded open a new prompt.
    m_impedimentPrompt->disconnect(this);
    m_impedimentPrompt->deleteLater();
    m_impedimentPrompt = nullptr;
}

// Sends no signal; it closes the prompt and starts the quiet period that onUpdateImpeded checks.
void ProgressScreen::onUpdateImpededOk() {
    DropImpedimentPrompt();
    m_lastImpedimentAccepted = std::int64_t(clock());
}

void ProgressScreen::onUpdateImpededCancel() {
    DropImpedimentPrompt();
    // mode() still says kInstalling during a migration, so that case cancels the install as well.
    // In the other modes, cancelling leaves the program's screen through exitApproved.
    if (mode() == kInstalling) {
        emit userRequestedCancelInstall();
    } else {
        emit exitApproved();
    }
}

void ProgressScreen::onUpdateNotImpeded() {
    if (!m_impedimentPrompt) return;
    // Deletion waits for the event loop, so the prompt is hidden at once. The call below also
    // starts the quiet period, which keeps a quickly returning problem with the same code from
    // prompting again.
    m_impedimentPrompt->hide();
    onUpdateImpededOk();
}

// Asks first just when leaving would interrupt work. With a game already installed that is
// kRebasing alone; otherwise kInstalling counts too, so mode 1 exits directly in the first case
// and asks in the second.
void ProgressScreen::requestExit() {
    const bool installed = Aurelis::CurrentUiContext().installFound;
    const bool confirm = installed ? mode() == kRebasing : (mode() == kInstalling || mode() == kRebasing);
    if (!confirm) {
        emit exitApproved();
        return;
    }
    // Each exit request passes here again. Without UniqueConnection the connections would pile up
    // and one answer would emit exitApproved several times.
    connect(m_exitPrompt, SIGNAL(accepted()), this, SLOT(onExitVerified()), Qt::UniqueConnection);
    m_exitPrompt->show();
}

void ProgressScreen::onExitVerified() { emit exitApproved(); }

void ProgressScreen::retranslate() {
    const int current = mode();
    // Repeats the migration substitution of setMode, since mode() gives the unchanged value.
    // Calling setMode instead would replay sounds and reset the bar.
    ShowModeStatus(current == kInstalling && Aurelis::CurrentUiContext().migration ? kRebasing : current);
    if (m_updateDisplay) CreateUpdateDisplay();
    // With a slideshow no page is reloaded, because LoadPage would hide the slides and raise a web
    // view over them.
    if (m_slideshow) {
        SetSlideText(m_slideshow->slideText());
    } else {
        ShowPage(m_page);
    }
}

// ---- slides

void ProgressScreen::createSlideshow(const QStringList& images) {
    m_slideshow = new Slideshow(kSlideSeconds);
    for (const QString& image : images) m_slideshow->addSlide(image);
    connect(this, SIGNAL(nextSlideRequested()), m_slideshow, SLOT(onNextSlideFast()));
    connect(this, SIGNAL(prevSlideRequested()), m_slideshow, SLOT(onPrevSlideFast()));
    connect(m_slideshow, SIGNAL(slideChanged(QString, QString, bool)), this,
            SLOT(onSlideChanged(QString, QString, bool)));
    connect(m_slideshow, SIGNAL(fadeImage(qreal)), this, SLOT(slideshowFadeImage(qreal)));
    connect(m_slideshow, SIGNAL(fadeText(qreal)), this, SLOT(slideshowFadeText(qreal)));
    connect(m_slideshow, SIGNAL(reachedBeginning()), this, SLOT(onFirstSlideReached()));
    connect(m_slideshow, SIGNAL(reachedEnd()), this, SLOT(onLastSlideReached()));
}

// Needs createSlideshow first and does nothing without it. Loading a page later hides these
// widgets again.
void ProgressScreen::startSlideshow() {
    if (!m_slideshow) return;
    // Above the web views, which a page raised.
    for (QWidget* shown :
         {m_slideshowWidget, static_cast<QWidget*>(m_prevSlideButton), static_cast<QWidget*>(m_nextSlideButton)}) {
        if (!shown) continue;
        shown->show();
        shown->raise();
    }
    m_slideshow->start();
}

// The image goes to the front or back layer as the slideshow chooses. Since slideshowFadeImage
// changes just the front's opacity, lowering it to 0.25, say, lets the back image show through.
void ProgressScreen::onSlideChanged(QString url, QString text, bool useFront) {
    QTransparentLabel* layer = useFront ? m_slideshowFront : m_slideshowBack;
    if (layer) layer->loadImage(url);
    SetSlideText(text);
}

void ProgressScreen::SetSlideText(const QString& text) {
    if (!m_slideshowLabel) return;
    m_slideshowLabel->setText(text);
    m_slideshowLabel->setVisible(!text.isEmpty());
    // Depends on the system locale, not on the language picked in the launcher. The text has to be
    // set before this, as the shortening works on the label.
    if (QLocale::system().name() == QLatin1String("ko_KR")) Aurelis::ElideLabelText(m_slideshowLabel);
}

void ProgressScreen::slideshowFadeImage(qreal opacity) {
    if (m_slideshowFront) m_slideshowFront->setOpacity(opacity);
}

void ProgressScreen::slideshowFadeText(qreal opacity) {
    if (m_slideshowLabel) m_slideshowLabel->setOpacity(opacity);
}

void ProgressScreen::on_nextSlideButton_clicked() {
    // Enabled before the signal, because the slideshow may answer during the emit by reporting an
    // end position; enabling afterwards would undo that. The previous button follows the same
    // order.
    if (m_prevSlideButton) m_prevSlideButton->setEnabled(true);
    emit nextSlideRequested();
}

void ProgressScreen::on_prevSlideButton_clicked() {
    if (m_nextSlideButton) m_nextSlideButton->setEnabled(true);
    emit prevSlideRequested();
}

// Turns the button off at the first slide; pressing the next button turns it on again.
void ProgressScreen::onFirstSlideReached() {
    if (m_prevSlideButton) m_prevSlideButton->setEnabled(false);
}

void ProgressScreen::onLastSlideReached() {
    if (m_nextSlideButton) m_nextSlideButton->setEnabled(false);
}
