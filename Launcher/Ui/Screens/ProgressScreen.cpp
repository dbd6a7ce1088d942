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
#include "Tarnwell/Sys/Time/Time.h"

namespace {

constexpr int kSlideSeconds = 15;
constexpr int kRecalibrationMs = 2000;
constexpr std::uint32_t kImpedimentRepeatSeconds = 10;
constexpr int kInterfaceVolume = 100;
enum Url { kPatchNotesUrl = 1, kNewsUrl = 2, kRebaselineUrl = 3 };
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

struct Texts {
    Q_DECLARE_TR_FUNCTIONS(ProgressScreen)
};

void Play(const char* sound) { Aurelis::SoundPlayer::Play(QLatin1String(sound), kInterfaceVolume); }

void SetUpWebView(QXWebView* view) {
    view->page()->setContentEditable(false);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    view->page()->history()->setMaximumItemCount(0);
    view->page()->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOff);
    view->page()->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
}

template <typename T>
T* Child(QWidget* screen, const char* name) {
    return screen->findChild<T*>(QLatin1String(name));
}

}  // namespace

ProgressScreen::ProgressScreen(int mode) : Screen(mode), clock(&Tarnwell::Time::GetTickSeconds) {
    Aurelis::LoadForm(this, QStringLiteral("ProgressScreen"), false);
    nextSlideButton_ = Child<QXPushButton>(this, "nextSlideButton");
    prevSlideButton_ = Child<QXPushButton>(this, "prevSlideButton");
    slideshowWidget_ = Child<QWidget>(this, "slideshowWidget");
    slideshowBack_ = Child<QTransparentLabel>(this, "slideshowBack");
    slideshowFront_ = Child<QTransparentLabel>(this, "slideshowFront");
    slideshowLabel_ = Child<QTransparentLabel>(this, "slideshowLabel");
    slideshowLayout_ = Child<QWidget>(this, "slideshowLayout");
    progressBarFrame_ = Child<QFrame>(this, "progressBarFrame");
    webView_ = Child<QXWebView>(this, "webView");
    progressBarWidget_ = Child<QWidget>(this, "progressBarWidget");
    updatingProgressBarArt_ = Child<QWidget>(this, "updatingProgressBarArt");
    progressBar_ = Child<PulsingProgressBar>(this, "progressBar");
    playButton_ = Child<QXPushButton>(this, "playButton");
    statusText_ = Child<QLabel>(this, "statusText");
    completionPercentageText_ = Child<QLabel>(this, "completionPercentageText");
    Aurelis::ApplyLocaleStyleSheetRecursive(this);

    const bool optimising = Aurelis::CurrentUiContext().migration || mode != kInstalling;
    exitPrompt_ = new Prompt(optimising ? Texts::tr("Are you sure you want to stop the optimization process?")
                                        : Texts::tr("Install not complete.  Are you sure you wish to cancel?"),
                             Prompt::kYes | Prompt::kNo);
    if (playButton_) playButton_->DisableClickSound();
    if (webView_) {
        SetUpWebView(webView_);
        webView_->show();
        webView2_ = new QXWebView(webView_->parentWidget());
        webView2_->setObjectName(QStringLiteral("webView2"));
        SetUpWebView(webView2_);
        webView2_->setGeometry(webView_->geometry());
        webView2_->show();
        for (QXWebView* view : {webView_, webView2_})
            connect(view, SIGNAL(linkClicked(QUrl)), this, SLOT(onWebLinkClicked(QUrl)));
    }
    for (QWidget* hidden :
         {slideshowWidget_, static_cast<QWidget*>(prevSlideButton_), static_cast<QWidget*>(nextSlideButton_)})
        if (hidden) hidden->hide();
    if (slideshowLayout_) slideshowLayout_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (progressBarFrame_) progressBarFrame_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    SetSlideText(QString());
    if (updatingProgressBarArt_) {
        updatingProgressBarArt_->installEventFilter(this);
        updatingProgressBarArt_->hide();
    }
    setDefaultButton(playButton_);
    if (completionPercentageText_) completionPercentageText_->setText(QString());
    setMode(mode);
}

ProgressScreen::~ProgressScreen() {
    delete updateDisplay_;
    exitPrompt_->deleteLater();
    if (slideshow_) slideshow_->deleteLater();
    if (impedimentPrompt_) impedimentPrompt_->deleteLater();
}

void ProgressScreen::SetStatus(const QString& text) {
    if (statusText_) statusText_->setText(text);
}

void ProgressScreen::ResetBar() {
    if (progressBar_) progressBar_->reset();
}

void ProgressScreen::CreateUpdateDisplay() {
    delete updateDisplay_;
    updateDisplay_ = new Aurelis::UpdateUI(this, progressBar_);
}

void ProgressScreen::setMode(int mode) {
    Screen::setMode(mode);
    const bool migration = Aurelis::CurrentUiContext().migration;
    if (mode == kInstalling && migration) mode = kRebasing;
    switch (mode) {
        case kInstalling:
            SetStatus(Texts::tr("Installing..."));
            ResetBar();
            CreateUpdateDisplay();
            ShowPage(Page::News);
            break;
        case kInstallComplete:
            SetStatus(Texts::tr("Install complete"));
            Play(":BuildOptimized.wav");
            if (progressBar_) {
                progressBar_->StopPulsing();
                if (progressBar_->maximum() == 0) {
                    progressBar_->setRange(0, 1000);
                    progressBar_->setValue(1000);
                }
            }
            break;
        case kCanceling:
            SetStatus(Texts::tr("Canceling..."));
            if (playButton_) playButton_->setEnabled(false);
            if (progressBar_) {
                progressBar_->SetColor(QStringLiteral("red"));
                progressBar_->setRange(0, 0);
            }
            ResetBar();
            break;
        case kCheckAgent:
            SetStatus(QString());
            if (progressBarWidget_) progressBarWidget_->hide();
            break;
        case kCheckRebase:
            SetStatus(Texts::tr("Initializing..."));
            ResetBar();
            if (progressBarWidget_) progressBarWidget_->hide();
            break;
        case kUpdating:
            if (!updateDisplay_) {
                if (progressBarWidget_) progressBarWidget_->show();
                CreateUpdateDisplay();
            }
            if (page_ != Page::News) ShowPage(Page::PatchNotes);
            break;
        case kRebasing:
            SetStatus(Texts::tr("Reconfiguring game files. Please wait."));
            ResetBar();
            if (progressBarWidget_) progressBarWidget_->show();
            CreateUpdateDisplay();
            ShowPage(Page::Rebaseline);
            break;
        case kUpdateComplete:
            Play(":BuildOptimized.wav");
            SetStatus(Texts::tr("Game is up to date"));
            if (progressBar_) progressBar_->StopPulsing();
            break;
        case kUpdateSkipped:
            if (playButton_) playButton_->setEnabled(true);
            SetStatus(Texts::tr("Game is up to date"));
            ShowPage(Page::News);
            break;
        case kLaunching: SetStatus(Texts::tr("Launching...")); break;
        case kUninstalling: SetStatus(Texts::tr("Uninstalling...")); break;
        default: break;
    }
}

void ProgressScreen::ShowPage(Page page) {
    page_ = page;
    QString address;
    switch (page) {
        case Page::News: address = Aurelis::UiProductUrl(kNewsUrl); break;
        case Page::PatchNotes:
            address = Aurelis::UiProductUrl(kPatchNotesUrl) + QStringLiteral("?version=") +
                      QString::number(Aurelis::CurrentUiContext().currentVersion);
            break;
        case Page::Rebaseline: address = Aurelis::UiProductUrl(kRebaselineUrl); break;
        case Page::None: return;
    }
    LoadPage(address);
}

void ProgressScreen::LoadPage(const QString& address) {
    for (QWidget* hidden :
         {slideshowWidget_, static_cast<QWidget*>(prevSlideButton_), static_cast<QWidget*>(nextSlideButton_)})
        if (hidden) hidden->hide();
    QXWebView* view = frontView_ ? webView_ : webView2_;
    if (!view) return;
    view->raise();
    view->LoadUrl(QUrl(address));
    view->setEnabled(true);
    frontView_ = !frontView_;
}

// Launcher pages stay in the screen; anything else goes to the browser.
void ProgressScreen::onWebLinkClicked(QUrl url) {
    const QString news = Texts::tr(Aurelis::UiProductUrl(kNewsUrl).toUtf8().constData());
    if (!news.isEmpty() && url.toString().startsWith(news)) {
        LoadPage(url.toString());
        return;
    }
    Play(":ExternalLink.wav");
    Aurelis::OpenExternalUrl(url);
}

void ProgressScreen::on_playButton_clicked() {
    Play(":PlayButton.wav");
    if (playButton_) playButton_->setEnabled(false);
    emit userRequestedPlay();
}

void ProgressScreen::onGameIsPlayable(bool playable) {
    if (playButton_ && playButton_->isEnabled() != playable) playButton_->setEnabled(playable);
}

void ProgressScreen::onUpdateProgress(Aurelis::UpdateProgressData data) {
    if (mode() == kCheckRebase) return;
    if (data.GetTotalRequired() != data.GetStageRequired(0)) {
        if (!panelShown_) {
            lastProgress_ = data;
            panelShown_ = true;
            if (updatingProgressBarArt_) updatingProgressBarArt_->show();
        }
    } else if (panelShown_) {
        panelShown_ = false;
        SetStatus(Texts::tr("Initializing..."));
        if (updatingProgressBarArt_) updatingProgressBarArt_->hide();
    }
    if (!data.IsStaged()) {
        Aurelis::AgentClientLog("updateUI.SetProgress\n");
        if (updateDisplay_) updateDisplay_->SetProgress(data);
    } else if (!recalibrating_) {
        if (lastProgress_.NeedsRecalibration(data)) {
            Aurelis::AgentClientLog("Recalibrating\n");
            Recalibrate();
        } else {
            Aurelis::AgentClientLog("updateUI.Update\n");
            if (updateDisplay_) updateDisplay_->Update(data);
        }
    }
    lastProgress_ = data;
}

void ProgressScreen::Recalibrate() {
    recalibrating_ = true;
    if (updatingProgressBarArt_) updatingProgressBarArt_->hide();
    if (progressBar_) progressBar_->hide();
    SetStatus(Texts::tr("Recalibrating..."));
    QTimer::singleShot(kRecalibrationMs, this, SLOT(onRecalibrateComplete()));
}

void ProgressScreen::onRecalibrateComplete() {
    recalibrating_ = false;
    if (updatingProgressBarArt_) updatingProgressBarArt_->show();
    if (progressBar_) progressBar_->show();
}

bool ProgressScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched != updatingProgressBarArt_) return Screen::eventFilter(watched, event);
    if (updateDisplay_ && event->type() == QEvent::Enter) updateDisplay_->ShowLabels(true);
    if (updateDisplay_ && event->type() == QEvent::Leave) updateDisplay_->ShowLabels(false);
    return true;
}

void ProgressScreen::onToolsPatchText(int progress, QString toolName) {
    if (statusText_) statusText_->setText(Texts::tr("Updating %1 (%2%)").arg(toolName).arg(progress));
}

void ProgressScreen::onInstallCompleted() {}

void ProgressScreen::onSwitchToUpdateUI() {
    emit enableMenuBar();
    if (page_ == Page::Rebaseline && mode() == kInstalling) ShowPage(Page::PatchNotes);
}

void ProgressScreen::onUpdateImpeded(int errorCode) {
    if (impedimentPrompt_) return;
    if (errorCode == lastImpedimentCode_ && lastImpedimentAccepted_ >= 0 &&
        std::uint32_t(clock() - std::uint32_t(lastImpedimentAccepted_)) < kImpedimentRepeatSeconds)
        return;
    QString text;
    int buttons = Prompt::kOk | Prompt::kCancel;
    switch (errorCode) {
        case 801: text = AgentErrors::InsufficientSpace(); break;
        case 802: text = AgentErrors::DiscEjected(Aurelis::UiProductTitle()); break;
        case 803: text = AgentErrors::UpdateDownloadFailed(); break;
        default:
            text = Texts::tr("An unknown error (%1) has occured when attempting to download data.").arg(errorCode);
            buttons = Prompt::kOk;
            break;
    }
    impedimentPrompt_ = new Prompt(text, buttons);
    if (buttons == Prompt::kOk) {
        connect(impedimentPrompt_, SIGNAL(accepted()), this, SLOT(onUpdateImpededCancel()));
    } else {
        connect(impedimentPrompt_, SIGNAL(accepted()), this, SLOT(onUpdateImpededOk()));
        connect(impedimentPrompt_, SIGNAL(rejected()), this, SLOT(onUpdateImpededCancel()));
    }
    impedimentPrompt_->show();
    const QString icon = Aurelis::CurrentUiContext().productIconPath;
    if (!icon.isEmpty()) impedimentPrompt_->setWindowIcon(QIcon(icon));
    lastImpedimentCode_ = errorCode;
}

// The prompt's own signal is still being emitted: it goes once that ends.
void ProgressScreen::DropImpedimentPrompt() {
    if (!impedimentPrompt_) return;
    impedimentPrompt_->disconnect(this);
    impedimentPrompt_->deleteLater();
    impedimentPrompt_ = nullptr;
}

void ProgressScreen::onUpdateImpededOk() {
    DropImpedimentPrompt();
    lastImpedimentAccepted_ = std::int64_t(clock());
}

void ProgressScreen::onUpdateImpededCancel() {
    DropImpedimentPrompt();
    if (mode() == kInstalling) {
        emit userRequestedCancelInstall();
    } else {
        emit exitApproved();
    }
}

void ProgressScreen::onUpdateNotImpeded() {
    if (!impedimentPrompt_) return;
    impedimentPrompt_->hide();
    onUpdateImpededOk();
}

void ProgressScreen::requestExit() {
    const bool installed = Aurelis::CurrentUiContext().installFound;
    const bool confirm = installed ? mode() == kRebasing : (mode() == kInstalling || mode() == kRebasing);
    if (!confirm) {
        emit exitApproved();
        return;
    }
    connect(exitPrompt_, SIGNAL(accepted()), this, SLOT(onExitVerified()), Qt::UniqueConnection);
    exitPrompt_->show();
}

void ProgressScreen::onExitVerified() { emit exitApproved(); }

void ProgressScreen::retranslate() {
    if (updateDisplay_) CreateUpdateDisplay();
    if (slideshow_) {
        SetSlideText(slideshow_->slideText());
    } else {
        ShowPage(page_);
    }
}

// ---- slides

void ProgressScreen::createSlideshow(const QStringList& images) {
    slideshow_ = new Slideshow(kSlideSeconds);
    for (const QString& image : images) slideshow_->addSlide(image);
    connect(this, SIGNAL(nextSlideRequested()), slideshow_, SLOT(onNextSlideFast()));
    connect(this, SIGNAL(prevSlideRequested()), slideshow_, SLOT(onPrevSlideFast()));
    connect(slideshow_, SIGNAL(slideChanged(QString, QString, bool)), this,
            SLOT(onSlideChanged(QString, QString, bool)));
    connect(slideshow_, SIGNAL(fadeImage(qreal)), this, SLOT(slideshowFadeImage(qreal)));
    connect(slideshow_, SIGNAL(fadeText(qreal)), this, SLOT(slideshowFadeText(qreal)));
    connect(slideshow_, SIGNAL(reachedBeginning()), this, SLOT(onFirstSlideReached()));
    connect(slideshow_, SIGNAL(reachedEnd()), this, SLOT(onLastSlideReached()));
}

void ProgressScreen::startSlideshow() {
    if (!slideshow_) return;
    // Above the web views, which a page raised.
    for (QWidget* shown :
         {slideshowWidget_, static_cast<QWidget*>(prevSlideButton_), static_cast<QWidget*>(nextSlideButton_)}) {
        if (!shown) continue;
        shown->show();
        shown->raise();
    }
    slideshow_->start();
}

void ProgressScreen::onSlideChanged(QString url, QString text, bool useFront) {
    QTransparentLabel* layer = useFront ? slideshowFront_ : slideshowBack_;
    if (layer) layer->loadImage(url);
    SetSlideText(text);
}

void ProgressScreen::SetSlideText(const QString& text) {
    if (!slideshowLabel_) return;
    slideshowLabel_->setText(text);
    slideshowLabel_->setVisible(!text.isEmpty());
    if (QLocale::system().name() == QLatin1String("ko_KR")) Aurelis::ElideLabelText(slideshowLabel_);
}

void ProgressScreen::slideshowFadeImage(qreal opacity) {
    if (slideshowFront_) slideshowFront_->setOpacity(opacity);
}

void ProgressScreen::slideshowFadeText(qreal opacity) {
    if (slideshowLabel_) slideshowLabel_->setOpacity(opacity);
}

void ProgressScreen::on_nextSlideButton_clicked() {
    if (prevSlideButton_) prevSlideButton_->setEnabled(true);
    emit nextSlideRequested();
}

void ProgressScreen::on_prevSlideButton_clicked() {
    if (nextSlideButton_) nextSlideButton_->setEnabled(true);
    emit prevSlideRequested();
}

void ProgressScreen::onFirstSlideReached() {
    if (prevSlideButton_) prevSlideButton_->setEnabled(false);
}

void ProgressScreen::onLastSlideReached() {
    if (nextSlideButton_) nextSlideButton_->setEnabled(false);
}
