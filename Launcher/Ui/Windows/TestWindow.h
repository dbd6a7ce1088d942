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

class TestWindow : public QDialog {
    Q_OBJECT

public:
    explicit TestWindow(QWidget* parent = nullptr);

signals:
    void startTestExecution(ApplicationMode mode);
    void requestLoadLocalization(std::string locale);

public slots:
    void on_advStartButton_clicked();
    void on_gameInstalledCheckBox_stateChanged(int state);
    void on_aurelisUpdateButton_clicked();
    void on_installCancelButton_clicked();
    void on_rebaseCheckBox_stateChanged(int state);
    void on_progressSlider_actionTriggered(int action);
    void on_updateSlider_actionTriggered(int action);
    void on_downloadSlider_actionTriggered(int action);
    void on_reportErrorButton_clicked();
    void on_redSlider_valueChanged(int value);
    void on_yellowSlider_valueChanged(int value);
    void on_greenSlider_valueChanged(int value);
    void on_errorLineEdit_textEdited(const QString& text);
    void on_errorCodeLineEdit_textEdited(const QString& text);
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

    test_window_connection connection_;
    QGroupBox* preLaunchGroup_ = nullptr;
    QGroupBox* postLaunchGroup_ = nullptr;
    QCheckBox* gameInstalledCheckBox_ = nullptr;
    QCheckBox* installerModeCheckBox_ = nullptr;
    QGroupBox* aurelisUpdateGroupBox_ = nullptr;
    QCheckBox* aurelisUpdateReady_ = nullptr;
    QCheckBox* aurelisUpdateCritical_ = nullptr;
    QSlider* progressSlider_ = nullptr;
    QSlider* downloadSlider_ = nullptr;
    QSlider* updateSlider_ = nullptr;
    QGroupBox* thresholdsGroupBox_ = nullptr;
    QCheckBox* thresholdCheckBox_ = nullptr;
    QSlider* redSlider_ = nullptr;
    QSlider* yellowSlider_ = nullptr;
    QSlider* greenSlider_ = nullptr;
    QCheckBox* rebaseCheckBox_ = nullptr;
    QLineEdit* progressSizeLineEdit_ = nullptr;
    QLineEdit* progressStateLineEdit_ = nullptr;
    QCheckBox* gameIsPlayableCheckBox_ = nullptr;
    QLineEdit* errorLineEdit_ = nullptr;
    QLineEdit* errorCodeLineEdit_ = nullptr;
    QLineEdit* progressUpdatesLineEdit_ = nullptr;
    QLineEdit* minSpecOSLineEdit_ = nullptr;
    QLineEdit* minSpecMemoryLineEdit_ = nullptr;
    QLineEdit* minSpecCPULineEdit_ = nullptr;
    QLineEdit* localeLineEdit_ = nullptr;
};

}  // namespace Aurelis
