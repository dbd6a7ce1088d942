/*
 * A dialog that drives the mock engine by hand, to play through the launcher's states. It opens
 * with the pre-launch choices; Start Test hides them, unlocks the second group, sets up the mock
 * and emits startTestExecution. After that, sliders, fields and buttons feed the mock, and
 * progress goes out as one full report from ReportProgress. The widgets are built in code, and
 * their object names tie them to the slots, so a name and its slot must change together.
 */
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

// Maps a position to the range 0 to 1: 3300 of 10000 gives 0.33. The maximum must not be zero,
// which holds for the sliders made by TestWindow::Slider.
double Fraction(const QSlider* slider, int at) { return double(at) / double(slider->maximum()); }

// Sets the object name by which connectSlotsByName later finds the widget, and returns the widget
// in its own type so calls can be nested.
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
    // The field exists only after setupUi, so the validator has to come second.
    m_progressStateLineEdit->setValidator(new QIntValidator(0, 2000, this));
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
    m_gameInstalledCheckBox = Check(group, "gameInstalledCheckBox", QStringLiteral("Game already installed"));
    m_installerModeCheckBox = Check(group, "installerModeCheckBox", QStringLiteral("Run with \"--install\""));
    // Usable only once the game counts as installed; the slot of the box above switches it.
    m_installerModeCheckBox->setEnabled(false);
    column->addWidget(m_gameInstalledCheckBox);
    column->addWidget(m_installerModeCheckBox);
    column->addWidget(Button(group, "advStartButton", QStringLiteral("Start Test")));
    return group;
}

// Parents its group to m_postLaunchGroup, as the progress, minimum specification and launching
// groups do, so that group must exist first.
QGroupBox* TestWindow::BuildAurelisUpdate() {
    QGroupBox* group = Group(m_postLaunchGroup, "aurelisUpdateGroupBox", QStringLiteral("Aurelis Update"));
    auto* row = new QHBoxLayout(group);
    m_aurelisUpdateReady = Check(group, "aurelisUpdateReady", QStringLiteral("Update Ready?"));
    m_aurelisUpdateCritical = Check(group, "aurelisUpdateCritical", QStringLiteral("Critical Update?"));
    row->addWidget(m_aurelisUpdateReady);
    row->addWidget(m_aurelisUpdateCritical);
    row->addWidget(Button(group, "aurelisUpdateButton", QStringLiteral("Inform!")));
    return group;
}

QGroupBox* TestWindow::BuildThresholds(QWidget* parent) {
    QGroupBox* group = Group(parent, "thresholdsGroupBox", QString());
    // The group, the check box in it and two of the sliders are disabled separately. Enabling the
    // group alone would not free them, so Start Test enables each one.
    group->setEnabled(false);
    auto* form = new QFormLayout(group);
    m_thresholdCheckBox = Check(group, "thresholdCheckBox", QStringLiteral("Thresholds ready"));
    m_thresholdCheckBox->setEnabled(false);
    form->addRow(m_thresholdCheckBox);
    m_redSlider = Slider(group, "redSlider", 100);
    m_yellowSlider = Slider(group, "yellowSlider", 100);
    m_greenSlider = Slider(group, "greenSlider", 100);
    // Set before the slots are connected: the three start ordered.
    m_redSlider->setValue(1000);
    m_yellowSlider->setValue(3300);
    m_greenSlider->setValue(6700);
    m_yellowSlider->setEnabled(false);
    m_greenSlider->setEnabled(false);
    form->addRow(new QLabel(QStringLiteral("Red"), group), m_redSlider);
    form->addRow(new QLabel(QStringLiteral("Yellow"), group), m_yellowSlider);
    form->addRow(new QLabel(QStringLiteral("Green"), group), m_greenSlider);
    return group;
}

QGroupBox* TestWindow::BuildProgress() {
    QGroupBox* group = Group(m_postLaunchGroup, "progressGroupBox", QStringLiteral("Progress"));
    auto* column = new QVBoxLayout(group);
    column->addWidget(Button(group, "installCancelButton", QStringLiteral("Install Cancellation Complete")));
    auto* sliders = new QFormLayout;
    column->addLayout(sliders);
    m_progressSlider = Slider(group, "progressSlider", 10);
    m_downloadSlider = Slider(group, "downloadSlider", 10);
    m_updateSlider = Slider(group, "updateSlider", 10);
    sliders->addRow(m_progressSlider);
    sliders->addRow(new QLabel(QStringLiteral("Download"), group), m_downloadSlider);
    sliders->addRow(new QLabel(QStringLiteral("Update"), group), m_updateSlider);
    m_thresholdsGroupBox = BuildThresholds(group);
    column->addWidget(m_thresholdsGroupBox);
    m_rebaseCheckBox = Check(group, "rebaseCheckBox", QStringLiteral("Rebase"));
    column->addWidget(m_rebaseCheckBox);
    auto* form = new QFormLayout;
    column->addLayout(form);
    m_progressSizeLineEdit =
        Field(group, form, "progressSizeLineEdit", QStringLiteral("Size"), QStringLiteral("2000000000"));
    m_progressStateLineEdit =
        Field(group, form, "progressStateLineEdit", QStringLiteral("State"), QStringLiteral("200"));
    m_gameIsPlayableCheckBox = Check(group, "gameIsPlayableCheckBox", QStringLiteral("GameIsPlayable"));
    form->addRow(m_gameIsPlayableCheckBox);
    m_errorLineEdit = Field(group, form, "errorLineEdit", QStringLiteral("Error Message"), QString());
    m_errorCodeLineEdit = Field(group, form, "errorCodeLineEdit", QStringLiteral("Error Code"), QStringLiteral("00"));
    m_progressUpdatesLineEdit =
        Field(group, form, "progressUpdatesLineEdit", QStringLiteral("Updates"), QStringLiteral("2000"));
    column->addWidget(Button(group, "reportErrorButton", QStringLiteral("Report Error")));
    return group;
}

QGroupBox* TestWindow::BuildMinSpec() {
    QGroupBox* group = Group(m_postLaunchGroup, "minSpecGroupBox", QStringLiteral("Min Spec"));
    auto* form = new QFormLayout(group);
    m_minSpecOSLineEdit = Field(group, form, "minSpecOSLineEdit", QStringLiteral("OS"), QString());
    m_minSpecMemoryLineEdit = Field(group, form, "minSpecMemoryLineEdit", QStringLiteral("Memory"), QString());
    m_minSpecCPULineEdit = Field(group, form, "minSpecCPULineEdit", QStringLiteral("CPU"), QString());
    // No member is kept for this box: its slot gets the state as an argument.
    form->addRow(Check(group, "minSpecPlayableCheckBox", QStringLiteral("Still Playable")));
    return group;
}

QGroupBox* TestWindow::BuildLaunching() {
    QGroupBox* group = Group(m_postLaunchGroup, "launchingGroupBox", QStringLiteral("Launching"));
    auto* row = new QHBoxLayout(group);
    row->addWidget(Named(new QLabel(QStringLiteral("Game launched?"), group), "gameLaunchLabel"));
    row->addWidget(Button(group, "gameLaunchedButton", QStringLiteral("Yes")));
    row->addWidget(Button(group, "gameLaunchFailedButton", QStringLiteral("No")));
    return group;
}

QGroupBox* TestWindow::BuildPostLaunch() {
    // Assigned before the builders below run, since they use it as the parent of their groups.
    m_postLaunchGroup = Group(this, "postLaunchGroup", QStringLiteral("2. Post-launch Settings"));
    m_postLaunchGroup->setEnabled(false);
    auto* column = new QVBoxLayout(m_postLaunchGroup);
    column->addWidget(Named(new QLabel(QStringLiteral("Agent update: todo."), m_postLaunchGroup), "label_8"));
    m_aurelisUpdateGroupBox = BuildAurelisUpdate();
    column->addWidget(m_aurelisUpdateGroupBox);
    column->addWidget(BuildProgress());
    column->addWidget(BuildMinSpec());
    column->addWidget(BuildLaunching());
    return m_postLaunchGroup;
}

void TestWindow::setupUi() {
    setObjectName(QStringLiteral("TestWindowClass"));
    resize(544, 1089);
    setSizeGripEnabled(true);
    setWindowTitle(QStringLiteral("Aurelis Tester"));
    auto* column = new QVBoxLayout(this);
    m_preLaunchGroup = BuildPreLaunch();
    column->addWidget(m_preLaunchGroup);
    column->addWidget(BuildPostLaunch());
    auto* bottom = new QHBoxLayout;
    column->addLayout(bottom);
    bottom->addWidget(Button(this, "localePushButton", QStringLiteral("Locale")));
    m_localeLineEdit = Named(new QLineEdit(this), "localeLineEdit");
    bottom->addWidget(m_localeLineEdit);
    bottom->addWidget(Button(this, "downloadInfoButton", QStringLiteral("Download Info")));
    // Must stay last. It connects the on_ slots to the children that exist by now under matching
    // names, so a widget added later would stay unconnected, and the starting values set above
    // trigger no slot.
    QMetaObject::connectSlotsByName(this);
}

// Moves from the first group to the second. The mock gets its settings before the signal goes out,
// so whoever reacts to the signal finds it ready.
void TestWindow::on_advStartButton_clicked() {
    m_preLaunchGroup->setEnabled(false);
    m_preLaunchGroup->hide();
    m_postLaunchGroup->setEnabled(true);
    const bool installed = m_gameInstalledCheckBox->isChecked();
    m_thresholdsGroupBox->setEnabled(true);
    m_thresholdCheckBox->setEnabled(true);
    // An installed game starts with its thresholds ready; otherwise the box is ticked later, by
    // hand or by ReportProgress.
    if (installed) m_thresholdCheckBox->setChecked(true);
    for (QSlider* slider : {m_redSlider, m_yellowSlider, m_greenSlider}) slider->setEnabled(true);
    m_progressStateLineEdit->setText(installed ? QStringLiteral("1003") : QStringLiteral("1002"));
    m_aurelisUpdateGroupBox->setEnabled(installed);
    Mock().SetInstalled(installed);
    // A game that is not installed is always in install mode, whatever the box says, but starts as
    // Launcher. An installed game starts as Installer with the box ticked and as Launcher without
    // it.
    const bool installMode = !installed || m_installerModeCheckBox->isChecked();
    Mock().SetInstalling(installMode);
    emit startTestExecution(installed && installMode ? Installer : Launcher);
}

void TestWindow::on_gameInstalledCheckBox_stateChanged(int) {
    // Clearing the first box only disables the second and leaves its tick, which then has no
    // effect on the start.
    m_installerModeCheckBox->setEnabled(m_gameInstalledCheckBox->isChecked());
}

void TestWindow::on_aurelisUpdateButton_clicked() {
    // Locks the group, so the update can be announced only once.
    m_aurelisUpdateGroupBox->setEnabled(false);
    Mock().PostLauncherUpdateProgress(m_aurelisUpdateCritical->isChecked(), m_aurelisUpdateReady->isChecked());
}

void TestWindow::on_installCancelButton_clicked() { Mock().PostInstallCancelled(); }

void TestWindow::on_rebaseCheckBox_stateChanged(int) {
    const bool rebase = m_rebaseCheckBox->isChecked();
    Mock().SetNeedsRebase(rebase);
    // The two boxes are kept opposite here: a rebase takes the thresholds back, and ending it
    // restores them.
    m_thresholdCheckBox->setChecked(!rebase);
}

void TestWindow::on_progressSlider_actionTriggered(int) {
    // When actionTriggered arrives, Qt has updated the slider's position but not yet its value, so
    // the position is the one to read.
    const int at = m_progressSlider->sliderPosition();
    // Moving progress up pulls the other two along: at 5000, a download of 4000 and an update of
    // 2000 both become 5000. Moving it down leaves them where they are.
    RaiseTo(m_downloadSlider, at);
    RaiseTo(m_updateSlider, at);
    ReportProgress();
}

void TestWindow::on_updateSlider_actionTriggered(int) {
    // An update cannot run ahead of its download, so the download is raised first and the report
    // shows both.
    RaiseTo(m_downloadSlider, m_updateSlider->sliderPosition());
    ReportProgress();
}

void TestWindow::on_downloadSlider_actionTriggered(int) { ReportProgress(); }

// The error text and code are already in the mock from the edit slots, so an ordinary report is
// enough.
void TestWindow::on_reportErrorButton_clicked() { ReportProgress(); }

// Together with the next two slots this keeps red <= yellow <= green. Each setValue calls the
// neighbour's slot in turn: with yellow at 3300 and green at 6700, red at 7000 lifts yellow to
// 7000, which lifts green to 7000. The strict comparisons end the chain once the order holds.
void TestWindow::on_redSlider_valueChanged(int value) {
    if (m_yellowSlider->value() < value) m_yellowSlider->setValue(value);
}

void TestWindow::on_yellowSlider_valueChanged(int value) {
    // Yellow has a neighbour on each side, so it pushes green up or red down.
    if (m_greenSlider->value() < value) m_greenSlider->setValue(value);
    if (m_redSlider->value() > value) m_redSlider->setValue(value);
}

void TestWindow::on_greenSlider_valueChanged(int value) {
    if (m_yellowSlider->value() > value) m_yellowSlider->setValue(value);
}

void TestWindow::on_errorLineEdit_textEdited(const QString& text) { Mock().SetErrorText(text); }

void TestWindow::on_errorCodeLineEdit_textEdited(const QString& text) {
    // Typing a code also switches the state field for the next report. Nothing is posted until
    // then.
    m_progressStateLineEdit->setText(QStringLiteral("1200"));
    // toInt gives 0 for text that is not a number, so an emptied field sets code 0.
    Mock().SetErrorCode(text.toInt());
}

// Like the two slots below, this waits for Return or the loss of focus, so half-typed text does
// not reach the mock.
void TestWindow::on_minSpecMemoryLineEdit_editingFinished() {
    Mock().SetMinSpecValue(QStringLiteral("memory"), m_minSpecMemoryLineEdit->text());
}

void TestWindow::on_minSpecCPULineEdit_editingFinished() {
    Mock().SetMinSpecValue(QStringLiteral("cpu"), m_minSpecCPULineEdit->text());
}

void TestWindow::on_minSpecOSLineEdit_editingFinished() {
    Mock().SetMinSpecValue(QStringLiteral("os"), m_minSpecOSLineEdit->text());
}

void TestWindow::on_minSpecPlayableCheckBox_clicked(bool checked) { Mock().SetMinSpecPlayable(checked); }

void TestWindow::on_gameLaunchedButton_clicked() {
    // Locks the whole group, so only one of the two launch answers can be given.
    m_postLaunchGroup->setEnabled(false);
    Mock().PostGameLaunched();
}

void TestWindow::on_gameLaunchFailedButton_clicked() {
    m_postLaunchGroup->setEnabled(false);
    Mock().PostGameLaunchFailed();
}

void TestWindow::on_localePushButton_clicked() {
    // The text is sent as typed, in the system's local 8-bit encoding and without a check.
    emit requestLoadLocalization(m_localeLineEdit->text().toLocal8Bit().toStdString());
}

void TestWindow::on_downloadInfoButton_clicked() { m_connection.setVisible(m_connection.isHidden()); }

void TestWindow::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    // Closing this window ends the application's event loop, even if other windows are still open.
    QCoreApplication::exit(0);
}

// Brings the check box and the state field up to date, then posts everything at once. The
// positions are read instead of the values because the slider slots call this before the value has
// changed.
void TestWindow::ReportProgress() {
    const int download = m_downloadSlider->sliderPosition();
    // Reaching red marks the thresholds as ready: with red at 1000, a download position of 1000 is
    // enough. Moving the download back does not clear the tick.
    if (download >= m_redSlider->value() && !m_thresholdCheckBox->isChecked()) {
        m_thresholdCheckBox->setChecked(true);
        m_progressStateLineEdit->setText(QStringLiteral("1003"));
    }
    const int progress = m_progressSlider->sliderPosition();
    // Comes after the threshold step, so at full progress this state wins over the one set there.
    if (progress == m_progressSlider->maximum()) m_progressStateLineEdit->setText(QStringLiteral("1004"));
    std::vector<double> thresholds;
    // The list stays empty until the thresholds are ready. After that it holds red, yellow and
    // green in rising order, by default 0.1, 0.33 and 0.67.
    if (m_thresholdCheckBox->isChecked()) {
        for (const QSlider* slider : {m_redSlider, m_yellowSlider, m_greenSlider})
            thresholds.push_back(Fraction(slider, slider->value()));
    }
    // The number fields are parsed here on each report, and text that is not a number counts as 0.
    Mock().PostProgress(m_progressStateLineEdit->text().toInt(), Fraction(m_progressSlider, progress),
                        Fraction(m_updateSlider, m_updateSlider->sliderPosition()),
                        Fraction(m_downloadSlider, download), m_gameIsPlayableCheckBox->isChecked(),
                        m_progressSizeLineEdit->text().toULongLong(), m_progressUpdatesLineEdit->text().toULongLong(),
                        thresholds);
}

}  // namespace Aurelis
