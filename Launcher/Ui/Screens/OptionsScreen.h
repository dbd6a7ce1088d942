// The install options: the licence that must be read to its end, the
// install folder and languages, and the install request once the folder
// check has passed.
#pragma once

#include <QTimer>
#include <QUrl>

#include <string>
#include <vector>

#include "Launcher/Ui/Screens/Screen.h"

// Forward declarations are enough here because the class holds these widgets by pointer and does
// not call them.
class QLabel;
class QLineEdit;
class QXPushButton;
class QXWebView;

class OptionsScreen : public Screen {
    Q_OBJECT
public:
    OptionsScreen();

    void retranslate() override;
    // Set by the UI controller for an unattended installation.
    bool acceptPending = false;

signals:
    void eulaRead();
    // The list travels by non-const reference, so a directly connected slot that takes it the same
    // way can change the sender's vector in place.
    void installLanguagesSelected(std::vector<std::string>& locales);
    void installFolderUpdated(std::string folder);
    void installTicketSubmitted(Aurelis::InstallTicket* ticket);
    void userRequestedExit();

public slots:
    void onInstallTicketFailed(int code, std::string path);
    void onInstallModifyHasError(int code, std::string path);
    void onInstallModifyHasWarning(int code);
    void onInstallModifyOk();

private slots:
    void deselectLineEdits();
    void onWebLinkClicked(QUrl url);
    void on_changeFolderButton_clicked();
    // Qt's connect-by-name looks for slots that begin with on_, so this one, unlike its two
    // neighbours, needs an explicit connect.
    void onChangeLanguagesButton_clicked();
    void on_acceptEulaButton_clicked();
    void onEulaRead();
    void checkEulaScrolled();
    void onEulaLoaded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Handled { kErrorShown, kReplaceAccepted };
    Handled HandleError(int code, const std::string& path, bool ticketError);
    void SubmitTicket();
    void ShowLanguages(const std::vector<std::string>& locales);
    void LoadEula();

    // Held by value, so the timer is destroyed with the screen and cannot fire after it.
    QTimer m_eulaWatch;
    // The widget pointers start at null, so a use that comes before they are set can be detected
    // with a plain test.
    QXPushButton* m_acceptEulaButton = nullptr;
    QXPushButton* m_changeFolderButton = nullptr;
    QXPushButton* m_changeLanguagesButton = nullptr;
    QLabel* m_spaceRequiredLabel = nullptr;
    QLabel* m_agreeLabel = nullptr;
    QXWebView* m_eulaBrowser = nullptr;
    QWidget* m_frontEulaWidget = nullptr;
    QLineEdit* m_installLocationLineEdit = nullptr;
    QLineEdit* m_installLanguagesLineEdit = nullptr;
    bool m_folderCheckPending = false;
    bool m_eulaLoaded = false;
};
