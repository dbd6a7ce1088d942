// The screen of checking, installing, updating, optimising, cancelling and
// launching: status line, staged progress, slideshow or web pages, Play.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

#include "Launcher/App/Progress/UpdateProgressData.h"
#include "Launcher/Ui/Screens/Screen.h"

class PulsingProgressBar;
class Prompt;
class QFrame;
class QLabel;
class QTransparentLabel;
class QXPushButton;
class QXWebView;
class Slideshow;

namespace Aurelis {
class UpdateUI;
}

class ProgressScreen : public Screen {
    Q_OBJECT
public:
    explicit ProgressScreen(int mode);
    ~ProgressScreen() override;

    void requestExit() override;
    void setMode(int mode) override;
    void retranslate() override;
    void createSlideshow(const QStringList& images);
    void startSlideshow();

    // Seconds of the monotonic clock, for the impediment repeat rule.
    std::function<std::uint32_t()> clock;
    Slideshow* slideshow() const { return slideshow_; }
    Prompt* impedimentPrompt() const { return impedimentPrompt_; }

signals:
    void userRequestedExit();
    void userRequestedPlay();
    void userRequestedCancelInstall();
    void nextSlideRequested();
    void prevSlideRequested();
    void enableMenuBar();

public slots:
    void onToolsPatchText(int progress, QString toolName);
    void onInstallCompleted();
    void onSwitchToUpdateUI();
    void onUpdateImpeded(int errorCode);
    void onUpdateNotImpeded();
    void onUpdateProgress(Aurelis::UpdateProgressData progressData);
    void onGameIsPlayable(bool playable);

private slots:
    void on_playButton_clicked();
    void on_nextSlideButton_clicked();
    void on_prevSlideButton_clicked();
    void onSlideChanged(QString url, QString text, bool useFront);
    void slideshowFadeImage(qreal opacity);
    void slideshowFadeText(qreal opacity);
    void onLastSlideReached();
    void onFirstSlideReached();
    void onExitVerified();
    void onUpdateImpededOk();
    void onUpdateImpededCancel();
    void onWebLinkClicked(QUrl url);
    void onRecalibrateComplete();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Page { None, News, PatchNotes, Rebaseline };
    void SetStatus(const QString& text);
    void ShowPage(Page page);
    void LoadPage(const QString& address);
    void CreateUpdateDisplay();
    void ResetBar();
    void SetSlideText(const QString& text);
    void DropImpedimentPrompt();
    void Recalibrate();

    QXPushButton* nextSlideButton_ = nullptr;
    QXPushButton* prevSlideButton_ = nullptr;
    QWidget* slideshowWidget_ = nullptr;
    QTransparentLabel* slideshowBack_ = nullptr;
    QTransparentLabel* slideshowFront_ = nullptr;
    QTransparentLabel* slideshowLabel_ = nullptr;
    QWidget* slideshowLayout_ = nullptr;
    QFrame* progressBarFrame_ = nullptr;
    QXWebView* webView_ = nullptr;
    QWidget* progressBarWidget_ = nullptr;
    QWidget* updatingProgressBarArt_ = nullptr;
    PulsingProgressBar* progressBar_ = nullptr;
    QXPushButton* playButton_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* completionPercentageText_ = nullptr;
    QXWebView* webView2_ = nullptr;
    bool frontView_ = false;
    Page page_ = Page::None;
    Slideshow* slideshow_ = nullptr;
    Prompt* exitPrompt_ = nullptr;
    Prompt* impedimentPrompt_ = nullptr;
    Aurelis::UpdateUI* updateDisplay_ = nullptr;
    Aurelis::UpdateProgressData lastProgress_;
    bool recalibrating_ = false;
    bool panelShown_ = false;
    int lastImpedimentCode_ = -1;
    std::int64_t lastImpedimentAccepted_ = -1;
};
