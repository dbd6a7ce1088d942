#include "Launcher/Ui/Windows/TestWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <vector>

#include "Launcher/App/Engine/MockEngine.h"

namespace Aurelis {

namespace {

MockEngine& Mock() { return MockEngine::Instance(); }

double Fraction(const QSlider* slider, int at) { return double(at) / double(slider->maximum()); }

template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QGroupBox* Group(QWidget* parent, const char* name, const QString& title) {
    return Named(new QGroupBox(title, parent), name);
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text) {
    return Named(new QCheckBox(text, parent), name);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    return Named(new QPushButton(text, parent), name);
}

// Raises a slider to the given position where it lies below it. By value, not by
// position: a moved position would trigger the slider's own action and report
// a half-updated state before the caller's one report.
void RaiseTo(QSlider* slider, int at) {
    if (slider->sliderPosition() < at) slider->setValue(at);
}

}  // namespace

TestWindow::TestWindow(QWidget* parent) : QDialog(parent) {
    setupUi();
    move(10, 10);
    progressStateLineEdit_->setValidator(new QIntValidator(0, 2000, this));
}

QSlider* TestWindow::Slider(QWidget* parent, const char* name, int singleStep) {
    auto* slider = Named(new QSlider(Qt::Horizontal, parent), name);
    slider->setRange(0, 10000);
    slider->setSingleStep(singleStep);
    slider->setPageStep(1000);
    return slider;
}

QLineEdit* TestWindow::Field(QWidget* parent, QFormLayout* form, const char* name, const QString& label,
                             const QString& text) {
    auto* edit = Named(new QLineEdit(text, parent), name);
    form->addRow(new QLabel(label, parent), edit);
    return edit;
}

QGroupBox* TestWindow::BuildPreLaunch() {
    QGroupBox* group = Group(this, "preLaunchGroup", QStringLiteral("1. Pre-launch Settings"));
    auto* column = new QVBoxLayout(group);
    gameInstalledCheckBox_ = Check(group, "gameInstalledCheckBox", QStringLiteral("Game already installed"));
    installerModeCheckBox_ = Check(group, "installerModeCheckBox", QStringLiteral("Run with \"--install\""));
    installerModeCheckBox_->setEnabled(false);
    column->addWidget(gameInstalledCheckBox_);
    column->addWidget(installerModeCheckBox_);
    column->addWidget(Button(group, "advStartButton", QStringLiteral("Start Test")));
    return group;
}

QGroupBox* TestWindow::BuildAurelisUpdate() {
    QGroupBox* group = Group(postLaunchGroup_, "aurelisUpdateGroupBox", QStringLiteral("Aurelis Update"));
    auto* row = new QHBoxLayout(group);
    aurelisUpdateReady_ = Check(group, "aurelisUpdateReady", QStringLiteral("Update Ready?"));
    aurelisUpdateCritical_ = Check(group, "aurelisUpdateCritical", QStringLiteral("Critical Update?"));
    row->addWidget(aurelisUpdateReady_);
    row->addWidget(aurelisUpdateCritical_);
    row->addWidget(Button(group, "aurelisUpdateButton", QStringLiteral("Inform!")));
    return group;
}

QGroupBox* TestWindow::BuildThresholds(QWidget* parent) {
    QGroupBox* group = Group(parent, "thresholdsGroupBox", QString());
    group->setEnabled(false);
    auto* form = new QFormLayout(group);
    thresholdCheckBox_ = Check(group, "thresholdCheckBox", QStringLiteral("Thresholds ready"));
    thresholdCheckBox_->setEnabled(false);
    form->addRow(thresholdCheckBox_);
    redSlider_ = Slider(group, "redSlider", 100);
    yellowSlider_ = Slider(group, "yellowSlider", 100);
    greenSlider_ = Slider(group, "greenSlider", 100);
    // Set before the slots are connected: the three start ordered.
    redSlider_->setValue(1000);
    yellowSlider_->setValue(3300);
    greenSlider_->setValue(6700);
    yellowSlider_->setEnabled(false);
    greenSlider_->setEnabled(false);
    form->addRow(new QLabel(QStringLiteral("Red"), group), redSlider_);
    form->addRow(new QLabel(QStringLiteral("Yellow"), group), yellowSlider_);
    form->addRow(new QLabel(QStringLiteral("Green"), group), greenSlider_);
    return group;
}

QGroupBox* TestWindow::BuildProgress() {
    QGroupBox* group = Group(postLaunchGroup_, "progressGroupBox", QStringLiteral("Progress"));
    auto* column = new QVBoxLayout(group);
    column->addWidget(Button(group, "installCancelButton", QStringLiteral("Install Cancellation Complete")));
    auto* sliders = new QFormLayout;
    column->addLayout(sliders);
    progressSlider_ = Slider(group, "progressSlider", 10);
    downloadSlider_ = Slider(group, "downloadSlider", 10);
    updateSlider_ = Slider(group, "updateSlider", 10);
    sliders->addRow(progressSlider_);
    sliders->addRow(new QLabel(QStringLiteral("Download"), group), downloadSlider_);
    sliders->addRow(new QLabel(QStringLiteral("Update"), group), updateSlider_);
    thresholdsGroupBox_ = BuildThresholds(group);
    column->addWidget(thresholdsGroupBox_);
    rebaseCheckBox_ = Check(group, "rebaseCheckBox", QStringLiteral("Rebase"));
    column->addWidget(rebaseCheckBox_);
    auto* form = new QFormLayout;
    column->addLayout(form);
    progressSizeLineEdit_ =
        Field(group, form, "progressSizeLineEdit", QStringLiteral("Size"), QStringLiteral("2000000000"));
    progressStateLineEdit_ =
        Field(group, form, "progressStateLineEdit", QStringLiteral("State"), QStringLiteral("200"));
    gameIsPlayableCheckBox_ = Check(group, "gameIsPlayableCheckBox", QStringLiteral("GameIsPlayable"));
    form->addRow(gameIsPlayableCheckBox_);
    errorLineEdit_ = Field(group, form, "errorLineEdit", QStringLiteral("Error Message"), QString());
    errorCodeLineEdit_ = Field(group, form, "errorCodeLineEdit", QStringLiteral("Error Code"), QStringLiteral("00"));
    progressUpdatesLineEdit_ =
        Field(group, form, "progressUpdatesLineEdit", QStringLiteral("Updates"), QStringLiteral("2000"));
    column->addWidget(Button(group, "reportErrorButton", QStringLiteral("Report Error")));
    return group;
}

QGroupBox* TestWindow::BuildMinSpec() {
    QGroupBox* group = Group(postLaunchGroup_, "minSpecGroupBox", QStringLiteral("Min Spec"));
    auto* form = new QFormLayout(group);
    minSpecOSLineEdit_ = Field(group, form, "minSpecOSLineEdit", QStringLiteral("OS"), QString());
    minSpecMemoryLineEdit_ = Field(group, form, "minSpecMemoryLineEdit", QStringLiteral("Memory"), QString());
    minSpecCPULineEdit_ = Field(group, form, "minSpecCPULineEdit", QStringLiteral("CPU"), QString());
    form->addRow(Check(group, "minSpecPlayableCheckBox", QStringLiteral("Still Playable")));
    return group;
}

QGroupBox* TestWindow::BuildLaunching() {
    QGroupBox* group = Group(postLaunchGroup_, "launchingGroupBox", QStringLiteral("Launching"));
    auto* row = new QHBoxLayout(group);
    row->addWidget(Named(new QLabel(QStringLiteral("Game launched?"), group), "gameLaunchLabel"));
    row->addWidget(Button(group, "gameLaunchedButton", QStringLiteral("Yes")));
    row->addWidget(Button(group, "gameLaunchFailedButton", QStringLiteral("No")));
    return group;
}

QGroupBox* TestWindow::BuildPostLaunch() {
    postLaunchGroup_ = Group(this, "postLaunchGroup", QStringLiteral("2. Post-launch Settings"));
    postLaunchGroup_->setEnabled(false);
    auto* column = new QVBoxLayout(postLaunchGroup_);
    column->addWidget(Named(new QLabel(QStringLiteral("Agent update: todo."), postLaunchGroup_), "label_8"));
    aurelisUpdateGroupBox_ = BuildAurelisUpdate();
    column->addWidget(aurelisUpdateGroupBox_);
    column->addWidget(BuildProgress());
    column->addWidget(BuildMinSpec());
    column->addWidget(BuildLaunching());
    return postLaunchGroup_;
}

void TestWindow::setupUi() {
    setObjectName(QStringLiteral("TestWindowClass"));
    resize(544, 1089);
    setSizeGripEnabled(true);
    setWindowTitle(QStringLiteral("Aurelis Tester"));
    auto* column = new QVBoxLayout(this);
    preLaunchGroup_ = BuildPreLaunch();
    column->addWidget(preLaunchGroup_);
    column->addWidget(BuildPostLaunch());
    auto* bottom = new QHBoxLayout;
    column->addLayout(bottom);
    bottom->addWidget(Button(this, "localePushButton", QStringLiteral("Locale")));
    localeLineEdit_ = Named(new QLineEdit(this), "localeLineEdit");
    bottom->addWidget(localeLineEdit_);
    bottom->addWidget(Button(this, "downloadInfoButton", QStringLiteral("Download Info")));
    QMetaObject::connectSlotsByName(this);
}

void TestWindow::on_advStartButton_clicked() {
    preLaunchGroup_->setEnabled(false);
    preLaunchGroup_->hide();
    postLaunchGroup_->setEnabled(true);
    const bool installed = gameInstalledCheckBox_->isChecked();
    thresholdsGroupBox_->setEnabled(true);
    thresholdCheckBox_->setEnabled(true);
    if (installed) thresholdCheckBox_->setChecked(true);
    for (QSlider* slider : {redSlider_, yellowSlider_, greenSlider_}) slider->setEnabled(true);
    progressStateLineEdit_->setText(installed ? QStringLiteral("1003") : QStringLiteral("1002"));
    aurelisUpdateGroupBox_->setEnabled(installed);
    Mock().SetInstalled(installed);
    const bool installMode = !installed || installerModeCheckBox_->isChecked();
    Mock().SetInstalling(installMode);
    emit startTestExecution(installed && installMode ? Installer : Launcher);
}

void TestWindow::on_gameInstalledCheckBox_stateChanged(int) {
    installerModeCheckBox_->setEnabled(gameInstalledCheckBox_->isChecked());
}

void TestWindow::on_aurelisUpdateButton_clicked() {
    aurelisUpdateGroupBox_->setEnabled(false);
    Mock().PostLauncherUpdateProgress(aurelisUpdateCritical_->isChecked(), aurelisUpdateReady_->isChecked());
}

void TestWindow::on_installCancelButton_clicked() { Mock().PostInstallCancelled(); }

void TestWindow::on_rebaseCheckBox_stateChanged(int) {
    const bool rebase = rebaseCheckBox_->isChecked();
    Mock().SetNeedsRebase(rebase);
    thresholdCheckBox_->setChecked(!rebase);
}

void TestWindow::on_progressSlider_actionTriggered(int) {
    const int at = progressSlider_->sliderPosition();
    RaiseTo(downloadSlider_, at);
    RaiseTo(updateSlider_, at);
    ReportProgress();
}

void TestWindow::on_updateSlider_actionTriggered(int) {
    RaiseTo(downloadSlider_, updateSlider_->sliderPosition());
    ReportProgress();
}

void TestWindow::on_downloadSlider_actionTriggered(int) { ReportProgress(); }

void TestWindow::on_reportErrorButton_clicked() { ReportProgress(); }

void TestWindow::on_redSlider_valueChanged(int value) {
    if (yellowSlider_->value() < value) yellowSlider_->setValue(value);
}

void TestWindow::on_yellowSlider_valueChanged(int value) {
    if (greenSlider_->value() < value) greenSlider_->setValue(value);
    if (redSlider_->value() > value) redSlider_->setValue(value);
}

void TestWindow::on_greenSlider_valueChanged(int value) {
    if (yellowSlider_->value() > value) yellowSlider_->setValue(value);
}

void TestWindow::on_errorLineEdit_textEdited(const QString& text) { Mock().SetErrorText(text); }

void TestWindow::on_errorCodeLineEdit_textEdited(const QString& text) {
    progressStateLineEdit_->setText(QStringLiteral("1200"));
    Mock().SetErrorCode(text.toInt());
}

void TestWindow::on_minSpecMemoryLineEdit_editingFinished() {
    Mock().SetMinSpecValue(QStringLiteral("memory"), minSpecMemoryLineEdit_->text());
}

void TestWindow::on_minSpecCPULineEdit_editingFinished() {
    Mock().SetMinSpecValue(QStringLiteral("cpu"), minSpecCPULineEdit_->text());
}

void TestWindow::on_minSpecOSLineEdit_editingFinished() {
    Mock().SetMinSpecValue(QStringLiteral("os"), minSpecOSLineEdit_->text());
}

void TestWindow::on_minSpecPlayableCheckBox_clicked(bool checked) { Mock().SetMinSpecPlayable(checked); }

void TestWindow::on_gameLaunchedButton_clicked() {
    postLaunchGroup_->setEnabled(false);
    Mock().PostGameLaunched();
}

void TestWindow::on_gameLaunchFailedButton_clicked() {
    postLaunchGroup_->setEnabled(false);
    Mock().PostGameLaunchFailed();
}

void TestWindow::on_localePushButton_clicked() {
    emit requestLoadLocalization(localeLineEdit_->text().toLocal8Bit().toStdString());
}

void TestWindow::on_downloadInfoButton_clicked() { connection_.setVisible(connection_.isHidden()); }

void TestWindow::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    QCoreApplication::exit(0);
}

void TestWindow::ReportProgress() {
    const int download = downloadSlider_->sliderPosition();
    if (download >= redSlider_->value() && !thresholdCheckBox_->isChecked()) {
        thresholdCheckBox_->setChecked(true);
        progressStateLineEdit_->setText(QStringLiteral("1003"));
    }
    const int progress = progressSlider_->sliderPosition();
    if (progress == progressSlider_->maximum()) progressStateLineEdit_->setText(QStringLiteral("1004"));
    std::vector<double> thresholds;
    if (thresholdCheckBox_->isChecked()) {
        for (const QSlider* slider : {redSlider_, yellowSlider_, greenSlider_})
            thresholds.push_back(Fraction(slider, slider->value()));
    }
    Mock().PostProgress(progressStateLineEdit_->text().toInt(), Fraction(progressSlider_, progress),
                        Fraction(updateSlider_, updateSlider_->sliderPosition()), Fraction(downloadSlider_, download),
                        gameIsPlayableCheckBox_->isChecked(), progressSizeLineEdit_->text().toULongLong(),
                        progressUpdatesLineEdit_->text().toULongLong(), thresholds);
}

}  // namespace Aurelis
