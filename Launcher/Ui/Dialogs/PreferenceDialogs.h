// The Options menu's dialogs: the Agent's four download options, and the
// game's own settings written into its run-once configuration.
#pragma once

#include <string>
#include <vector>

#include "Launcher/App/Progress/MetaTypes.h"
#include "Launcher/Ui/Dialogs/QFramelessDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QXPushButton;

// Holds the four options between SetValues and the getters and leaves saving to its caller. OK and
// Cancel are signals here, tied to accept and reject in the constructor.
class DownloaderPreferenceDialog : public QFramelessDialog {
    Q_OBJECT
public:
    explicit DownloaderPreferenceDialog(QWidget* parent = nullptr);

    void SetValues(bool enablePeer, bool ignoreSpeedTest, bool backFillWhilePlaying, bool backFillAfterQuitting);
    bool IsEnablePeerChecked() const;
    bool IsIgnoreSpeedTestChecked() const;
    bool IsBackFillWhilePlayingChecked() const;
    bool IsBackFillAfterQuittingChecked() const;
    bool HasChanges() const;
    void retranslate() override;

signals:
    void on_okButton_clicked();
    void on_cancelButton_clicked();

private:
    // The values index m_values and m_boxes; kOptionCount gives their size and must stay last.
    enum Option { kEnablePeer, kIgnoreSpeedTest, kBackFillWhilePlaying, kBackFillAfterQuitting, kOptionCount };
    bool Checked(Option option) const;

    // The state last given to SetValues, not the live state of the boxes.
    bool m_values[kOptionCount] = {};
    QCheckBox* m_boxes[kOptionCount] = {};
    QLabel* m_titleBar = nullptr;
};

// Saves its own changes: here OK is a slot that writes the settings before it accepts, while
// Cancel is a signal tied to reject.
class GamePreferenceDialog : public QFramelessDialog {
    Q_OBJECT
public:
    GamePreferenceDialog(QWidget* parent, const std::vector<std::string>& locales, const std::string& currentLocale);
    void retranslate() override;

signals:
    // Emitted during OK, before the dialog is accepted, and not when the locale stays the same.
    void languageChanged(std::string locale);
    void on_cancelButton_clicked();

private slots:
    void on_okButton_clicked();
    void on_resetButton_clicked();

private:
    void ShowStoredSettings();
    bool Stored(const char* key, const char* value) const;

    // Locale codes in the order they were added to the language combo box.
    std::vector<std::string> m_locales;
    std::string m_currentLocale;
    QLabel* m_titleBar = nullptr;
    QComboBox* m_fullscreenComboBox = nullptr;
    QCheckBox* m_soundAccelerationCheckbox = nullptr;
    QComboBox* m_graphicsAPIcomboBox = nullptr;
    QCheckBox* m_launch32BitCheckbox = nullptr;
    QXPushButton* m_resetButton = nullptr;
    QComboBox* m_languageComboBox = nullptr;
};
