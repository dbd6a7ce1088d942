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

// none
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
    // Screen's constructor only stores the mode and does not call setMode, so the override below
    // does not run while the base is being built.
    explicit ProgressScreen(int mode);
    ~ProgressScreen() override;

    // Screen approves an exit at once; this override replaces that, so callers should wait for
    // exitApproved and not take the call itself as approval.
    void requestExit() override;
    // mode() reads a private field of Screen, so the override has to pass the new mode to
    // Screen::setMode for mode() to change.
    void setMode(int mode) override;
    void retranslate() override;
    void createSlideshow(const QStringList& images);
    void startSlideshow();

    // Seconds of the monotonic clock, for the impediment repeat rule.
    std::function<std::uint32_t()> clock;
    // Null until a slideshow has been made, as the field starts out null.
    Slideshow* slideshow() const { return m_slideshow; }
    Prompt* impedimentPrompt() const { return m_impedimentPrompt; }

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
    // String-based SIGNAL/SLOT connections compare parameter types as text, so the type is written
    // with its namespace.
    void onUpdateProgress(Aurelis::UpdateProgressData progressData);
    void onGameIsPlayable(bool playable);

private slots:
    void on_playButton_clicked();
    void on_nextSlideButton_clicked();
    void on_prevSlideButton_clicked();
    // Has the parameters of Slideshow::slideChanged: url receives the image string, and useFront
    // is false only when the next image is put in place during a fade.
    void onSlideChanged(QString url, QString text, bool useFront);
    // The opacity Slideshow sends falls from 1 to 0 between 1000 and 3000 ms of a fade and jumps
    // back to 1 when the fade ends.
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
    enum class Page { kNone, kNews, kPatchNotes, kRebaseline };
    void SetStatus(const QString& text);
    void ShowModeStatus(int mode);
    void ShowPage(Page page);
    void LoadPage(const QString& address);
    void CreateUpdateDisplay();
    void ResetBar();
    void SetSlideText(const QString& text);
    void DropImpedimentPrompt();
    void Recalibrate();

    QXPushButton* m_nextSlideButton = nullptr;
    QXPushButton* m_prevSlideButton = nullptr;
    QWidget* m_slideshowWidget = nullptr;
    QTransparentLabel* m_slideshowBack = nullptr;
    QTransparentLabel* m_slideshowFront = nullptr;
    QTransparentLabel* m_slideshowLabel = nullptr;
    QWidget* m_slideshowLayout = nullptr;
    QFrame* m_progressBarFrame = nullptr;
    QXWebView* m_webView = nullptr;
    QWidget* m_progressBarWidget = nullptr;
    QWidget* m_updatingProgressBarArt = nullptr;
    PulsingProgressBar* m_progressBar = nullptr;
    QXPushButton* m_playButton = nullptr;
    QLabel* m_statusText = nullptr;
    QLabel* m_completionPercentageText = nullptr;
    QXWebView* m_webView2 = nullptr;
    bool m_frontView = false;
    Page m_page = Page::kNone;
    // Slideshow's constructor takes no parent, so Qt deletes the object only if a parent is set
    // afterwards.
    Slideshow* m_slideshow = nullptr;
    Prompt* m_exitPrompt = nullptr;
    Prompt* m_impedimentPrompt = nullptr;
    Aurelis::UpdateUI* m_updateDisplay = nullptr;
    Aurelis::UpdateProgressData m_lastProgress;
    bool m_recalibrating = false;
    bool m_panelShown = false;
    int m_lastImpedimentCode = -1;
    // Signed 64-bit, so it can hold every 32-bit value clock returns and still keep -1 apart from
    // them.
    std::int64_t m_lastImpedimentAccepted = -1;
};
