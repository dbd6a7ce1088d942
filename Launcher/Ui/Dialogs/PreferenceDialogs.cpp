#include "Launcher/Ui/Dialogs/PreferenceDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QVariant>

#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"

namespace {

constexpr int kWindowed = 0;
constexpr int kMaximised = 1;
constexpr int kFullScreen = 2;
constexpr int kDirect3D11 = 1;

void HideMarked(QWidget* top, const char* property) {
    for (QWidget* widget : top->findChildren<QWidget*>())
        if (widget->property(property).toBool()) widget->hide();
}

Aurelis::GameSettings* Settings() { return Aurelis::CurrentUiContext().gameSettings; }

void Set(const char* key, const std::string& value) {
    if (Aurelis::GameSettings* settings = Settings()) settings->SetValue(key, value);
}

bool Is64BitCapable() {
    const auto& check = Aurelis::CurrentUiContext().is64BitCapable;
    return check ? check() : true;
}

}  // namespace

// ---- downloader

DownloaderPreferenceDialog::DownloaderPreferenceDialog(QWidget* parent) : QFramelessDialog(parent) {
    Aurelis::LoadForm(this, QStringLiteral("DownloaderPreferenceDialog"), true);
    const char* names[kOptionCount] = {"enablePeerCheckbox", "ignoreSpeedTestCheckbox", "backFillWhilePlayingCheckbox",
                                       "backFillAfterQuittingCheckbox"};
    for (int i = 0; i < kOptionCount; ++i) boxes_[i] = findChild<QCheckBox*>(QLatin1String(names[i]));
    titleBar_ = findChild<QLabel*>(QStringLiteral("titleBar"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    retranslate();
    HideMarked(this, "hideMeUntilReady");
    connect(this, SIGNAL(on_okButton_clicked()), this, SLOT(accept()));
    connect(this, SIGNAL(on_cancelButton_clicked()), this, SLOT(reject()));
}

void DownloaderPreferenceDialog::retranslate() {
    if (titleBar_) setWindowTitle(titleBar_->text());
}

void DownloaderPreferenceDialog::SetValues(bool enablePeer, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                           bool backFillAfterQuitting) {
    const bool values[kOptionCount] = {enablePeer, ignoreSpeedTest, backFillWhilePlaying, backFillAfterQuitting};
    for (int i = 0; i < kOptionCount; ++i) {
        values_[i] = values[i];
        if (boxes_[i]) boxes_[i]->setChecked(values[i]);
    }
}

bool DownloaderPreferenceDialog::Checked(Option option) const { return boxes_[option] && boxes_[option]->isChecked(); }
bool DownloaderPreferenceDialog::IsEnablePeerChecked() const { return Checked(kEnablePeer); }
bool DownloaderPreferenceDialog::IsIgnoreSpeedTestChecked() const { return Checked(kIgnoreSpeedTest); }
bool DownloaderPreferenceDialog::IsBackFillWhilePlayingChecked() const { return Checked(kBackFillWhilePlaying); }
bool DownloaderPreferenceDialog::IsBackFillAfterQuittingChecked() const { return Checked(kBackFillAfterQuitting); }

bool DownloaderPreferenceDialog::HasChanges() const {
    for (int i = 0; i < kOptionCount; ++i)
        if (Checked(Option(i)) != values_[i]) return true;
    return false;
}

// ---- game

GamePreferenceDialog::GamePreferenceDialog(QWidget* parent, const std::vector<std::string>& locales,
                                           const std::string& currentLocale)
    : QFramelessDialog(parent) {
    Aurelis::LoadForm(this, QStringLiteral("GamePreferenceDialog"), true);
    titleBar_ = findChild<QLabel*>(QStringLiteral("titleBar"));
    fullscreenComboBox_ = findChild<QComboBox*>(QStringLiteral("fullscreenComboBox"));
    soundAccelerationCheckbox_ = findChild<QCheckBox*>(QStringLiteral("soundAccelerationCheckbox"));
    graphicsAPIcomboBox_ = findChild<QComboBox*>(QStringLiteral("graphicsAPIcomboBox"));
    launch32BitCheckbox_ = findChild<QCheckBox*>(QStringLiteral("launch32BitCheckbox"));
    resetButton_ = findChild<QXPushButton*>(QStringLiteral("resetButton"));
    languageComboBox_ = findChild<QComboBox*>(QStringLiteral("languageComboBox"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    ShowStoredSettings();
    if (languageComboBox_) {
        for (const std::string& code : locales) {
            const QString name = QString::fromStdString(code);
            languageComboBox_->addItem(Aurelis::GetLocaleDisplayName(QLocale(Aurelis::ToQtLocaleName(name)), name));
            if (code == currentLocale) languageComboBox_->setCurrentIndex(languageComboBox_->count() - 1);
            locales_.push_back(code);
        }
    }
    currentLocale_ = currentLocale;
    if (languageComboBox_ && locales.size() < 2) languageComboBox_->hide();
    retranslate();
    HideMarked(this, "notMac");
    connect(this, SIGNAL(on_cancelButton_clicked()), this, SLOT(reject()));
}

void GamePreferenceDialog::retranslate() {
    if (titleBar_) setWindowTitle(titleBar_->text());
}

bool GamePreferenceDialog::Stored(const char* key, const char* value) const {
    std::string stored;
    return Settings() && Settings()->GetValue(key, &stored) && stored == value;
}

void GamePreferenceDialog::ShowStoredSettings() {
    if (fullscreenComboBox_) {
        int mode = kFullScreen;
        if (Stored("gxWindow", "1")) mode = Stored("gxMaximize", "1") ? kMaximised : kWindowed;
        fullscreenComboBox_->setCurrentIndex(mode);
    }
    if (soundAccelerationCheckbox_) soundAccelerationCheckbox_->setChecked(Stored("Sound_EnableHardware", "1"));
    if (graphicsAPIcomboBox_) graphicsAPIcomboBox_->setCurrentIndex(Stored("gxApi", "D3D11") ? kDirect3D11 : 0);
    if (launch32BitCheckbox_) {
        const bool capable = Is64BitCapable();
        launch32BitCheckbox_->setChecked(!capable || Stored("launchThirtyTwoBitClient", "1"));
        launch32BitCheckbox_->setEnabled(capable);
    }
}

void GamePreferenceDialog::on_okButton_clicked() {
    if (languageComboBox_ && languageComboBox_->count() > 0) {
        const int index = languageComboBox_->currentIndex();
        if (index >= 0 && std::size_t(index) < locales_.size() && locales_[std::size_t(index)] != currentLocale_) {
            Set("locale", locales_[std::size_t(index)]);
            emit languageChanged(locales_[std::size_t(index)]);
        }
    }
    const int mode = fullscreenComboBox_ ? fullscreenComboBox_->currentIndex() : kFullScreen;
    Set("gxWindow", mode == kFullScreen ? "0" : "1");
    if (mode != kFullScreen) Set("gxMaximize", mode == kMaximised ? "1" : "0");
    auto flag = [](QCheckBox* box) { return std::string(box && box->isChecked() ? "1" : "0"); };
    Set("Sound_EnableHardware", flag(soundAccelerationCheckbox_));
    Set("gxApi", graphicsAPIcomboBox_ && graphicsAPIcomboBox_->currentIndex() == kDirect3D11 ? "D3D11" : "D3D9");
    Set("launchThirtyTwoBitClient", flag(launch32BitCheckbox_));
    if (Aurelis::GameSettings* settings = Settings()) settings->WriteRunOnce();
    accept();
}

void GamePreferenceDialog::on_resetButton_clicked() {
    reject();
    Prompt prompt(
        QCoreApplication::translate("Aurelis::MainWindow", "Are you sure you want to reset all game preferences?"),
        Prompt::kYes | Prompt::kNo);
    if (prompt.exec() != QDialog::Accepted) return;
    Aurelis::GameSettings* settings = Settings();
    if (!settings) return;
    settings->Reset();
    ShowStoredSettings();
    settings->SetValue("locale", currentLocale_);
    settings->WriteRunOnce();
}
