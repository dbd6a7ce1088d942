/*
 * Two dialogs over loaded forms, with different ways of keeping their values. The downloader
 * dialog stores nothing itself: its caller passes values in through SetValues, then asks
 * HasChanges and the getters. The game dialog reads the GameSettings of the current UI context
 * when built and writes them back on OK or after a confirmed reset. Widgets are looked up by name
 * and may be null, so a form without one of them still works.
 */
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

// These three are item positions in the full-screen combo box and kDirect3D11 is one in the
// graphics box, so the order of the items in the form must agree with them.
constexpr int kWindowed = 0;
constexpr int kMaximised = 1;
constexpr int kFullScreen = 2;
constexpr int kDirect3D11 = 1;

void HideMarked(QWidget* top, const char* property) {
    // A widget without the property yields an invalid variant, which reads as false, so it stays
    // visible.
    for (QWidget* widget : top->findChildren<QWidget*>())
        if (widget->property(property).toBool()) widget->hide();
}

// Fetched anew for each use and may be null; callers have to check it.
Aurelis::GameSettings* Settings() { return Aurelis::CurrentUiContext().gameSettings; }

void Set(const char* key, const std::string& value) {
    // Without game settings the value is silently dropped.
    if (Aurelis::GameSettings* settings = Settings()) settings->SetValue(key, value);
}

bool Is64BitCapable() {
    const auto& check = Aurelis::CurrentUiContext().is64BitCapable;
    // With no check installed the machine counts as capable, which leaves the 32-bit choice open
    // to the player.
    return check ? check() : true;
}

}  // namespace

// ---- downloader

DownloaderPreferenceDialog::DownloaderPreferenceDialog(QWidget* parent) : QFramelessDialog(parent) {
    Aurelis::LoadForm(this, QStringLiteral("DownloaderPreferenceDialog"), true);
    // Listed in the order of the Option enum, which indexes both the boxes and the stored values.
    const char* names[kOptionCount] = {"enablePeerCheckbox", "ignoreSpeedTestCheckbox", "backFillWhilePlayingCheckbox",
                                       "backFillAfterQuittingCheckbox"};
    for (int i = 0; i < kOptionCount; ++i) m_boxes[i] = findChild<QCheckBox*>(QLatin1String(names[i]));
    m_titleBar = findChild<QLabel*>(QStringLiteral("titleBar"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    retranslate();
    HideMarked(this, "hideMeUntilReady");
    connect(this, SIGNAL(on_okButton_clicked()), this, SLOT(accept()));
    connect(this, SIGNAL(on_cancelButton_clicked()), this, SLOT(reject()));
}

void DownloaderPreferenceDialog::retranslate() {
    if (m_titleBar) setWindowTitle(m_titleBar->text());
}

void DownloaderPreferenceDialog::SetValues(bool enablePeer, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                           bool backFillAfterQuitting) {
    const bool values[kOptionCount] = {enablePeer, ignoreSpeedTest, backFillWhilePlaying, backFillAfterQuitting};
    for (int i = 0; i < kOptionCount; ++i) {
        // The value is kept as the baseline for HasChanges, so calling SetValues again also starts
        // the comparison afresh.
        m_values[i] = values[i];
        if (m_boxes[i]) m_boxes[i]->setChecked(values[i]);
    }
}

bool DownloaderPreferenceDialog::Checked(Option option) const {
    // A box the form lacks reads as unticked.
    return m_boxes[option] && m_boxes[option]->isChecked();
}
bool DownloaderPreferenceDialog::IsEnablePeerChecked() const { return Checked(kEnablePeer); }
bool DownloaderPreferenceDialog::IsIgnoreSpeedTestChecked() const { return Checked(kIgnoreSpeedTest); }
bool DownloaderPreferenceDialog::IsBackFillWhilePlayingChecked() const { return Checked(kBackFillWhilePlaying); }
bool DownloaderPreferenceDialog::IsBackFillAfterQuittingChecked() const { return Checked(kBackFillAfterQuitting); }

bool DownloaderPreferenceDialog::HasChanges() const {
    // Compares the boxes as they stand now with the last SetValues, so an option switched and
    // switched back is no change.
    for (int i = 0; i < kOptionCount; ++i)
        if (Checked(Option(i)) != m_values[i]) return true;
    return false;
}

// ---- game

GamePreferenceDialog::GamePreferenceDialog(QWidget* parent, const std::vector<std::string>& locales,
                                           const std::string& currentLocale)
    : QFramelessDialog(parent) {
    Aurelis::LoadForm(this, QStringLiteral("GamePreferenceDialog"), true);
    m_titleBar = findChild<QLabel*>(QStringLiteral("titleBar"));
    m_fullscreenComboBox = findChild<QComboBox*>(QStringLiteral("fullscreenComboBox"));
    m_soundAccelerationCheckbox = findChild<QCheckBox*>(QStringLiteral("soundAccelerationCheckbox"));
    m_graphicsAPIcomboBox = findChild<QComboBox*>(QStringLiteral("graphicsAPIcomboBox"));
    m_launch32BitCheckbox = findChild<QCheckBox*>(QStringLiteral("launch32BitCheckbox"));
    m_resetButton = findChild<QXPushButton*>(QStringLiteral("resetButton"));
    m_languageComboBox = findChild<QComboBox*>(QStringLiteral("languageComboBox"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    ShowStoredSettings();
    if (m_languageComboBox) {
        for (const std::string& code : locales) {
            const QString name = QString::fromStdString(code);
            m_languageComboBox->addItem(Aurelis::GetLocaleDisplayName(QLocale(Aurelis::ToQtLocaleName(name)), name));
            // The item just added is the last one, hence count minus one.
            if (code == currentLocale) m_languageComboBox->setCurrentIndex(m_languageComboBox->count() - 1);
            // Grows together with the combo box, so that on_okButton_clicked can turn the chosen
            // index back into a locale code.
            m_locales.push_back(code);
        }
    }
    m_currentLocale = currentLocale;
    // With fewer than two locales there is nothing to choose.
    if (m_languageComboBox && locales.size() < 2) m_languageComboBox->hide();
    retranslate();
    HideMarked(this, "notMac");
    connect(this, SIGNAL(on_cancelButton_clicked()), this, SLOT(reject()));
}

void GamePreferenceDialog::retranslate() {
    if (m_titleBar) setWindowTitle(m_titleBar->text());
}

bool GamePreferenceDialog::Stored(const char* key, const char* value) const {
    std::string stored;
    // A missing settings object, an unreadable key and a different value all give false, so
    // callers treat an unset key like one that is switched off.
    return Settings() && Settings()->GetValue(key, &stored) && stored == value;
}

void GamePreferenceDialog::ShowStoredSettings() {
    if (m_fullscreenComboBox) {
        // Full screen is the default. gxWindow "1" with gxMaximize "1" selects item 1, gxWindow
        // "1" alone item 0; gxMaximize is not looked at unless gxWindow is "1".
        int mode = kFullScreen;
        if (Stored("gxWindow", "1")) mode = Stored("gxMaximize", "1") ? kMaximised : kWindowed;
        m_fullscreenComboBox->setCurrentIndex(mode);
    }
    if (m_soundAccelerationCheckbox) m_soundAccelerationCheckbox->setChecked(Stored("Sound_EnableHardware", "1"));
    if (m_graphicsAPIcomboBox) m_graphicsAPIcomboBox->setCurrentIndex(Stored("gxApi", "D3D11") ? kDirect3D11 : 0);
    if (m_launch32BitCheckbox) {
        const bool capable = Is64BitCapable();
        // Where 64-bit is not possible the box is ticked and greyed out, whatever is stored, and
        // OK then writes "1" for it.
        m_launch32BitCheckbox->setChecked(!capable || Stored("launchThirtyTwoBitClient", "1"));
        m_launch32BitCheckbox->setEnabled(capable);
    }
}

void GamePreferenceDialog::on_okButton_clicked() {
    if (m_languageComboBox && m_languageComboBox->count() > 0) {
        const int index = m_languageComboBox->currentIndex();
        // The index is -1 when nothing is selected. An unchanged locale is neither written nor
        // signalled.
        if (index >= 0 && std::size_t(index) < m_locales.size() && m_locales[std::size_t(index)] != m_currentLocale) {
            Set("locale", m_locales[std::size_t(index)]);
            emit languageChanged(m_locales[std::size_t(index)]);
        }
    }
    const int mode = m_fullscreenComboBox ? m_fullscreenComboBox->currentIndex() : kFullScreen;
    Set("gxWindow", mode == kFullScreen ? "0" : "1");
    // Full screen leaves gxMaximize as stored. Maximised writes "1" to both keys, windowed writes
    // gxWindow "1" and gxMaximize "0".
    if (mode != kFullScreen) Set("gxMaximize", mode == kMaximised ? "1" : "0");
    auto flag = [](QCheckBox* box) { return std::string(box && box->isChecked() ? "1" : "0"); };
    Set("Sound_EnableHardware", flag(m_soundAccelerationCheckbox));
    Set("gxApi", m_graphicsAPIcomboBox && m_graphicsAPIcomboBox->currentIndex() == kDirect3D11 ? "D3D11" : "D3D9");
    Set("launchThirtyTwoBitClient", flag(m_launch32BitCheckbox));
    // Comes after the Set calls, since the values must be in place before they are written out.
    if (Aurelis::GameSettings* settings = Settings()) settings->WriteRunOnce();
    accept();
}

void GamePreferenceDialog::on_resetButton_clicked() {
    // The dialog closes before the question is asked, so answering No leaves it closed, with the
    // stored settings untouched and its edits not saved.
    reject();
    Prompt prompt(
        QCoreApplication::translate("Aurelis::MainWindow", "Are you sure you want to reset all game preferences?"),
        Prompt::kYes | Prompt::kNo);
    if (prompt.exec() != QDialog::Accepted) return;
    Aurelis::GameSettings* settings = Settings();
    if (!settings) return;
    settings->Reset();
    // Brings the widgets back in line with the settings after the reset.
    ShowStoredSettings();
    // Set again after Reset, so the locale the dialog was opened with is kept, not one picked in
    // the combo box since.
    settings->SetValue("locale", m_currentLocale);
    settings->WriteRunOnce();
}
