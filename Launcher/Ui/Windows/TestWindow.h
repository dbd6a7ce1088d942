// A developer window that drives the mock engine by hand: what it reports
// about the installation, progress, errors, minimum specification, updates
// and launching. The shipped launcher never creates it. The playable flag
// travels to the mock with each progress report.
#pragma once

#include <QDialog>

#include <string>

#include "Launcher/App/Common/CommandLine.h"
#include "Launcher/Ui/Windows/TestWindowConnection.h"

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace Aurelis {

// Slot names in the on_object_signal form are what Qt's connectSlotsByName matches, and it looks
// at object names, not at members such as m_redSlider. A slot wired that way loses its signal when
// either name changes alone, and this shows only at run time.
class TestWindow : public QDialog {
    Q_OBJECT

public:
    explicit TestWindow(QWidget* parent = nullptr);

signals:
    void startTestExecution(ApplicationMode mode);
    void requestLoadLocalization(std::string locale);

public slots:
    void on_advStartButton_clicked();
    // stateChanged also fires when code changes the box, whereas the clicked signal behind
    // on_minSpecPlayableCheckBox_clicked needs a user's click or a click() call.
    void on_gameInstalledCheckBox_stateChanged(int state);
    void on_aurelisUpdateButton_clicked();
    void on_installCancelButton_clicked();
    void on_rebaseCheckBox_stateChanged(int state);
    // Qt emits actionTriggered before the slider's value is updated: sliderPosition() already
    // holds the new position while value() still returns the old one. A setValue() call does not
    // emit it.
    void on_progressSlider_actionTriggered(int action);
    void on_updateSlider_actionTriggered(int action);
    void on_downloadSlider_actionTriggered(int action);
    void on_reportErrorButton_clicked();
    // valueChanged comes after the new value is stored and also follows setValue(), so a slot that
    // moves another slider can set off that slider's slot in turn.
    void on_redSlider_valueChanged(int value);
    void on_yellowSlider_valueChanged(int value);
    void on_greenSlider_valueChanged(int value);
    // textEdited reports typing only; setText() does not emit it.
    void on_errorLineEdit_textEdited(const QString& text);
    void on_errorCodeLineEdit_textEdited(const QString& text);
    // editingFinished comes on Return or when the field loses focus, not with each keystroke.
    void on_minSpecMemoryLineEdit_editingFinished();
    void on_minSpecCPULineEdit_editingFinished();
    void on_minSpecOSLineEdit_editingFinished();
    void on_minSpecPlayableCheckBox_clicked(bool checked);
    void on_gameLaunchedButton_clicked();
    void on_gameLaunchFailedButton_clicked();
    void on_localePushButton_clicked();
    void on_downloadInfoButton_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    QGroupBox* BuildPreLaunch();
    QGroupBox* BuildPostLaunch();
    QGroupBox* BuildAurelisUpdate();
    QGroupBox* BuildProgress();
    QGroupBox* BuildThresholds(QWidget* parent);
    QGroupBox* BuildMinSpec();
    QGroupBox* BuildLaunching();
    QSlider* Slider(QWidget* parent, const char* name, int singleStep);
    QLineEdit* Field(QWidget* parent, QFormLayout* form, const char* name, const QString& label, const QString& text);
    void ReportProgress();

    // Held by value, so it is built before the constructor's body runs, and its own constructor
    // already sends connection figures to the mock. It is destroyed before the QDialog base
    // deletes the remaining children.
    test_window_connection m_connection;
    QGroupBox* m_preLaunchGroup = nullptr;
    QGroupBox* m_postLaunchGroup = nullptr;
    QCheckBox* m_gameInstalledCheckBox = nullptr;
    QCheckBox* m_installerModeCheckBox = nullptr;
    QGroupBox* m_aurelisUpdateGroupBox = nullptr;
    QCheckBox* m_aurelisUpdateReady = nullptr;
    QCheckBox* m_aurelisUpdateCritical = nullptr;
    QSlider* m_progressSlider = nullptr;
    QSlider* m_downloadSlider = nullptr;
    QSlider* m_updateSlider = nullptr;
    QGroupBox* m_thresholdsGroupBox = nullptr;
    QCheckBox* m_thresholdCheckBox = nullptr;
    QSlider* m_redSlider = nullptr;
    QSlider* m_yellowSlider = nullptr;
    QSlider* m_greenSlider = nullptr;
    QCheckBox* m_rebaseCheckBox = nullptr;
    QLineEdit* m_progressSizeLineEdit = nullptr;
    QLineEdit* m_progressStateLineEdit = nullptr;
    QCheckBox* m_gameIsPlayableCheckBox = nullptr;
    QLineEdit* m_errorLineEdit = nullptr;
    QLineEdit* m_errorCodeLineEdit = nullptr;
    QLineEdit* m_progressUpdatesLineEdit = nullptr;
    QLineEdit* m_minSpecOSLineEdit = nullptr;
    QLineEdit* m_minSpecMemoryLineEdit = nullptr;
    QLineEdit* m_minSpecCPULineEdit = nullptr;
    QLineEdit* m_localeLineEdit = nullptr;
};

}  // namespace Aurelis
