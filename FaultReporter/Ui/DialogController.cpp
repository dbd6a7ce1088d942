/*
 * Shows a fault report in a dialog, lets the user edit it and writes the edits back.
 * BugReportDialog picks a layout, has the controller load it, hands over the report, and calls
 * awakeFromNib before running the window. Most text and list choices travel through dict: controls
 * name a key in their "binding" property, pushBindings fills them from dict and pullBindings reads
 * them back. Assignee changes go into the report at once, while fields and attachments are stored
 * only when the dialog closes with result 1, 2 or 3. That number is also what exec returns to the
 * caller.
 */
#include "FaultReporter/Ui/DialogController.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QUiLoader>
#include <algorithm>
#include <cstring>
#include <memory>

#include "FaultReporter/Fields/ProjectFields.h"
#include "FaultReporter/Locale/Localization.h"
#include "FaultReporter/Report/Report.h"
#include "FaultReporter/Report/Settings.h"
#include "FaultReporter/Ui/Controls.h"
#include "FaultReporter/Ui/Localize.h"

namespace FaultReporter {
namespace {

// Stands for no choice in a list; assignmentSelected compares against it to tell the blank line
// from a name.
const QString kBlank = QStringLiteral(" ");

QString Q(const char* text) { return QString::fromUtf8(text ? text : ""); }
// The result is a temporary: a constData() taken from it holds only until the end of the
// statement, so callers use it within a single call.
QByteArray U(const QString& text) { return text.toUtf8(); }

// Makes our own controls for the class names the layouts use.
class FormLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* widget = nullptr;
        // Only a QDialog without a parent, the top of the layout, becomes a ReportWindow; the
        // constructor accepts no other kind of top widget.
        if (className == "AttachmentsTableView") widget = new AttachmentsTableView(parent);
        else if (className == "ExtendedTextView") widget = new ExtendedTextView(parent);
        else if (className == "FocusRingScrollView") widget = new FocusRingScrollView(parent);
        else if (className == "QDialog" && !parent) widget = new ReportWindow();
        else return QUiLoader::createWidget(className, parent, name);
        // findOutlets looks the controls up by this name.
        widget->setObjectName(name);
        return widget;
    }
};

// The definitions are read once per process, on the first full dialog.
const SProbixProjectFields& SharedFields() {
    static std::unique_ptr<SProbixProjectFields> fields;
    if (!fields) {
        fields = std::make_unique<SProbixProjectFields>();
        GetProbixProjectFields(*fields);
    }
    return *fields;
}

// The team in the order T1, T3, T4, T2.
QStringList Team() {
    const ReporterSettings& s = Settings();
    QStringList team;
    // Unset members are left out without changing the order: with T3 empty the result is T1, T4,
    // T2.
    for (int i : {0, 2, 3, 1})
        if (!s.team[i].empty()) team << QString::fromStdString(s.team[i]);
    return team;
}

// A list as tall as the whole rows its layout's bound holds: a row cut by
// the border would leave its top edge along the list's bottom.
void ShowWholeRows(QTableView* table) {
    if (!table) return;
    // At least 1, because the height is divided by it below.
    const int row = std::max(1, table->verticalHeader()->defaultSectionSize());
    const int frame = 2 * table->frameWidth();
    // With a bound of 100, a frame of 1 on each side and rows of 30, (100 - 2) / 30 gives 3 rows
    // and a height of 92. A bound too small for a single row still gives one.
    const int rows = std::max(1, (table->maximumHeight() - frame) / row);
    table->setFixedHeight(frame + rows * row);
}

QPixmap BundleImage(const char* name) { return QPixmap(QString::fromStdString(ResourcesFolder()) + "/" + name); }

}  // namespace

// QDialog calls this for Escape. A window that may not be closed ignores it; otherwise the stored
// result is returned in place of QDialog's own Rejected.
void ReportWindow::reject() {
    if (closable) done(storedResult);
}

// Ignoring the event keeps the window open. The dialog's buttons do not depend on closable, since
// they end the dialog through done().
void ReportWindow::closeEvent(QCloseEvent* event) {
    if (!closable) {
        event->ignore();
        return;
    }
    setResult(storedResult);
    QDialog::closeEvent(event);
}

void AssigneeTableDataSource::setReport(CReport* r) {
    report = r;
    reloadData();
}

// Resets the whole model, because a new primary changes the tick in two rows. Views lose their
// selection with it.
void AssigneeTableDataSource::reloadData() {
    beginResetModel();
    endResetModel();
}

// The table is flat, so a valid parent has no rows; before setReport there are none at all.
int AssigneeTableDataSource::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !report ? 0 : report->UserAssignmentCount();
}

int AssigneeTableDataSource::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant AssigneeTableDataSource::data(const QModelIndex& index, int role) const {
    if (!report || !index.isValid()) return {};
    QString entry = Q(report->UserAssignment(index.row()).c_str());
    if (index.column() == 0 && role == Qt::DisplayRole) return entry;
    // The tick is not stored per row: it is worked out by comparing the name with the primary
    // assignment, ignoring case.
    if (index.column() == 1 && role == Qt::CheckStateRole)
        return entry.compare(Q(report->FieldValue(PrimaryAssignment)), Qt::CaseInsensitive) == 0 ? Qt::Checked
                                                                                                 : Qt::Unchecked;
    return {};
}

// Gives the columns identifiers under Qt::UserRole only; a request for display text gets nothing
// from here.
QVariant AssigneeTableDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::UserRole) return {};
    return section == 0 ? QStringLiteral("assignee") : QStringLiteral("primary");
}

// The new value is ignored: a click on any box makes that row the primary. The boxes thus act like
// radio buttons, and clicking the ticked one leaves it ticked.
bool AssigneeTableDataSource::setData(const QModelIndex& index, const QVariant&, int role) {
    if (!report || index.column() != 1 || role != Qt::CheckStateRole) return false;
    report->SetFieldValue(PrimaryAssignment, report->UserAssignment(index.row()).c_str());
    reloadData();
    return true;
}

Qt::ItemFlags AssigneeTableDataSource::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 1) f |= Qt::ItemIsUserCheckable;
    return f;
}

// If the form cannot be opened, or its top widget is not a ReportWindow, there is no window to
// show. The caller must test window() before calling awakeFromNib, which uses it untested.
DialogController::DialogController(const QString& nibName, const QString& resourcesFolder)
    : m_resources(resourcesFolder) {
    QFile form(resourcesFolder + "/" + nibName + ".ui");
    if (!form.open(QIODevice::ReadOnly)) return;
    FormLoader loader;
    QWidget* loaded = loader.load(&form);
    m_window = qobject_cast<ReportWindow*>(loaded);
    if (!m_window) delete loaded;
}

DialogController::~DialogController() { delete m_window; }

// Only the pointer is kept. It must be set before awakeFromNib, and the report must outlive the
// dialog's use of it.
void DialogController::setReport(CReport* r) { report = r; }

// Uses the same two flags as LayoutFor, so it is true just for the task, suggestion and bug
// layouts. Both filling and saving depend on it; a change to one place needs the other.
bool DialogController::full() const { return !report->Has(kFlagNoBug) && !report->Has(kFlagSimple); }

// Layouts differ in the controls they hold. findChild gives null for one that is absent, so code
// using these pointers has to test them.
void DialogController::findOutlets() {
    QWidget* w = m_window;
    moduleController = w->findChild<QComboBox*>("moduleController");
    assignmentController = w->findChild<QComboBox*>("assignmentController");
    priorityController = w->findChild<QComboBox*>("priorityController");
    reproducibilityController = w->findChild<QComboBox*>("reproducibilityController");
    platformsController = w->findChild<QComboBox*>("platformsController");
    qateamsController = w->findChild<QComboBox*>("qateamsController");
    milestonesController = w->findChild<QComboBox*>("milestonesController");
    iconView = w->findChild<QLabel*>("iconView");
    attachedFilesTableView = w->findChild<AttachmentsTableView*>("attachedFilesTableView");
    filesController = attachedFilesTableView ? attachedFilesTableView->controller() : nullptr;
    stepsTextView = w->findChild<ExtendedTextView*>("stepsTextView");
    additionalInfoTextView = w->findChild<ExtendedTextView*>("additionalInfoTextView");
    assignmentButton = w->findChild<QAbstractButton*>("assignmentButton");
    assignmentTableView = w->findChild<QTableView*>("assignmentTableView");
    removeAssignmentButton = w->findChild<QAbstractButton*>("removeAssignmentButton");
    accountTextField = w->findChild<QLineEdit*>("accountTextField");
    closeButton = w->findChild<QAbstractButton*>("closeButton");
    optionalButton1 = w->findChild<QAbstractButton*>("optionalButton1");
    optionalButton2 = w->findChild<QAbstractButton*>("optionalButton2");
    sendCheckBox = w->findChild<QCheckBox*>("sendCheckBox");
    if (assignmentTableView) {
        // A view does not own its model, so the controller is made its parent.
        assignmentDataSource = new AssigneeTableDataSource(this);
        assignmentTableView->setModel(assignmentDataSource);
    }
    ShowWholeRows(attachedFilesTableView);
    ShowWholeRows(assignmentTableView);
}

// The layouts name each control's action in its "action" property.
void DialogController::connectActions() {
    // Pairs the action names with methods. A name not in this table leaves its control without a
    // connection.
    const std::pair<const char*, void (DialogController::*)()> actions[] = {
        {"closeClicked:", &DialogController::closeClicked},
        {"reopenClicked:", &DialogController::reopenClicked},
        {"repairClicked:", &DialogController::repairClicked},
        {"addAttachmentClicked:", &DialogController::addAttachmentClicked},
        {"removeAttachmentClicked:", &DialogController::removeAttachmentClicked},
        {"assignmentSelected:", &DialogController::assignmentSelected},
        {"removeAssignmentClicked:", &DialogController::removeAssignmentClicked}};
    for (QWidget* child : m_window->findChildren<QWidget*>()) {
        QString name = child->property("action").toString();
        if (name.isEmpty()) continue;
        for (const auto& action : actions) {
            if (name != action.first) continue;
            auto slot = action.second;
            // Combo boxes use activated, which fires for a choice by the user but not for
            // setCurrentIndex. Filling the lists from code therefore does not add assignees.
            if (auto* button = qobject_cast<QAbstractButton*>(child))
                connect(button, &QAbstractButton::clicked, this, [this, slot] { (this->*slot)(); });
            else if (auto* combo = qobject_cast<QComboBox*>(child))
                connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, slot] { (this->*slot)(); });
        }
    }
}

// Combo boxes must have their items before this runs, as the text is looked up among them; a text
// not found leaves the current choice alone.
void DialogController::pushBindings() {
    for (QWidget* child : m_window->findChildren<QWidget*>()) {
        QString key = child->property("binding").toString();
        if (key.isEmpty()) continue;
        QString text = value(key).toString();
        if (auto* line = qobject_cast<QLineEdit*>(child)) line->setText(text);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(child)) plain->setPlainText(text);
        else if (auto* label = qobject_cast<QLabel*>(child)) label->setText(text);
        else if (auto* combo = qobject_cast<QComboBox*>(child)) {
            int index = combo->findText(text);
            if (index >= 0) combo->setCurrentIndex(index);
        }
    }
}

// Labels are written by pushBindings but not read back, so their keys keep the value they were
// given.
void DialogController::pullBindings() {
    for (QWidget* child : m_window->findChildren<QWidget*>()) {
        QString key = child->property("binding").toString();
        if (key.isEmpty()) continue;
        if (auto* line = qobject_cast<QLineEdit*>(child)) dict[key] = line->text();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(child)) dict[key] = plain->toPlainText();
        else if (auto* combo = qobject_cast<QComboBox*>(child)) {
            if (dict.contains(key)) dict[key] = combo->currentText();  // an empty table leaves its key unset
        }
    }
}

void DialogController::setOptionalButton(QAbstractButton* button, bool reopen) {
    if (!button) return;
    // connectActions may already have wired this button by its layout action. Without the
    // disconnect one click could run two actions, or the same one twice.
    button->disconnect(this);
    connect(button, &QAbstractButton::clicked, this,
            reopen ? &DialogController::reopenClicked : &DialogController::repairClicked);
    button->setText(Q(GetString(reopen ? kReopenButtonName : kRepairButtonName).c_str()));
    button->setToolTip(Q(GetString(reopen ? kReopenButtonTooltip : kRepairButtonTooltip).c_str()));
    button->show();
}

// The order matters here: controls are found before they are wired, lists and dict are filled
// before pushBindings, and focus is set before the ring frames look at it.
void DialogController::awakeFromNib() {
    findOutlets();
    connectActions();
    dialogResult = 0;
    localizeView(m_window);
    if (const char* file = report->ReportFile()) {
        m_window->setWindowFilePath(Q(file));
        m_window->setWindowIcon(BundleImage(full() ? "Bug.png" : "Warning.png"));
    }
    if (report->Has(kFlagNoCancel)) {
        // A hidden box keeps its checked state, and the close methods still read it to choose the
        // result.
        if (sendCheckBox) sendCheckBox->hide();
        // Escape and the title bar no longer close the window, which leaves the buttons as the way
        // out.
        m_window->closable = false;
        m_window->setWindowFlag(Qt::WindowCloseButtonHint, false);
    }
    // Reopen takes the first button whenever there is a command for it, and repair takes the next
    // free one. With only a repair command, button 1 repairs and button 2 is hidden; with neither
    // command both are hidden.
    bool reopen = !report->reopenCmd.Empty(), repair = !report->repairCmd.Empty();
    if (reopen) {
        setOptionalButton(optionalButton1, true);
        if (repair) setOptionalButton(optionalButton2, false);
        else if (optionalButton2) optionalButton2->hide();
    } else {
        if (repair) setOptionalButton(optionalButton1, false);
        else if (optionalButton1) optionalButton1->hide();
        if (optionalButton2) optionalButton2->hide();
    }
    if (!*report->FieldValue(PrimaryAssignment))
        report->SetFieldValue(PrimaryAssignment, report->UserAssignment(0).c_str());
    // A null name asks for the whole team if one of its members is assigned already. It runs
    // before the assignee table gets the report, so the table starts with the full list.
    addTeamAssignments(nullptr);
    if (full()) {
        const SProbixProjectFields& f = SharedFields();
        addFieldsToController(moduleController, false, f.modules, Q(report->FieldValue(Module)), "modulesSelection");
        // No default is given, so the blank line is selected and the dialog opens with no name
        // chosen.
        addFieldsToController(assignmentController, true, f.accounts, QString(), "userSelection");
        addFieldsToController(priorityController, false, f.priorities, Q(report->FieldValue(Priority)),
                              "prioritySelection");
        addFieldsToController(reproducibilityController, false, f.reproducibilities,
                              Q(report->FieldValue(Reproducibility)), "reproducibilitiesSelection");
        addFieldsToController(milestonesController, false, f.milestones, Q(report->FieldValue(Milestone)),
                              "milestonesSelection");
        addFieldsToController(platformsController, false, f.platforms, Q(report->FieldValue(Platform)),
                              "platformsSelection");
        addFieldsToController(qateamsController, false, f.qaTeams, Q(report->FieldValue(QaTeam)), "qateamsSelection");
        // Going through addAttachment means a file that the report names twice is listed once.
        if (filesController)
            for (int i = 0; i < report->AttachmentCount(); ++i)
                filesController->addAttachment(Q(report->Attachment(i)));
        if (assignmentDataSource) assignmentDataSource->setReport(report);
        refreshAssignees();
    }
    if (const CKeyValuePair* uuid = report->FindKeyValuePair("Report.UUID"))
        dict["reportUUID"] = Q(uuid->value.c_str());
    QString summary = Q(report->FieldValue(Summary));
    // Marks a bug's summary unless it already begins with such a mark: "Crash on save" becomes
    // "[Mac] Crash on save", while "[MAC] Crash" and "(mac) Crash" stay as they are. A summary
    // shown a second time is thus not marked twice.
    if (report->issueType == kIssueBug && !summary.startsWith("[mac", Qt::CaseInsensitive) &&
        !summary.startsWith("(mac", Qt::CaseInsensitive))
        summary = QString("[Mac] %1").arg(summary);
    dict["summaryText"] = summary;
    dict["additionalInfoText"] = Q(report->FieldValue(Comments));
    dict["stepsText"] = Q(report->FieldValue(Steps));
    CStrT<256> message;
    GetDialogMessage(message, *report);
    dict["message"] = Q(message.c_str());
    pushBindings();
    // The account field is set here and read in closeDialogWithResult directly, without passing
    // through dict.
    if (accountTextField) accountTextField->setText(Q(report->FieldValue(EnteredBy)));
    if (iconView) iconView->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    for (QWidget* child : m_window->findChildren<QWidget*>())
        if (child->property("binding").toString() == "summaryText") child->setFocus();
    // Now that the summary field has asked for the focus, each frame can take its starting state.
    for (FocusRingScrollView* ring : m_window->findChildren<FocusRingScrollView*>()) ring->awakeFromNib();
    m_window->activateWindow();
    m_window->raise();
}

// Fills a list, selects the entry that matches defaultValue without regard to case, and stores its
// text in dict under key. For pullBindings to pick up later choices, the key must be the control's
// binding.
void DialogController::addFieldsToController(QComboBox* controller, bool blankLine, const SProbixField& field,
                                             const QString& defaultValue, const QString& key) {
    if (!controller) return;
    controller->clear();
    // Returns before dict is touched. The missing key tells pullBindings that the blank shown is a
    // filler and not a choice.
    if (field.count == 0) {
        controller->addItem(kBlank);
        return;
    }
    if (blankLine) controller->addItem(kBlank);
    for (std::uint32_t i = 0; i < field.count; ++i) controller->addItem(Q(field.entries[i].name));
    // Without a match the first line stays selected. With a blank line and the entries "Low" and
    // "High", the default "high" selects index 2 and dict gets "High", the table's spelling.
    int selected = 0;
    for (int i = 0; i < controller->count(); ++i)
        if (!defaultValue.isEmpty() && controller->itemText(i).compare(defaultValue, Qt::CaseInsensitive) == 0) {
            selected = i;
            break;
        }
    controller->setCurrentIndex(selected);
    dict[key] = controller->itemText(selected);
}

// The results pair up by action, with the box ticked or not: 1 or 0 for close, 2 or 4 for reopen,
// 3 or 5 for repair. A layout without the box counts as unticked. Only 1, 2 and 3 save the edits
// to the report.
void DialogController::closeClicked() { closeDialogWithResult(sendCheckBox && sendCheckBox->isChecked() ? 1 : 0); }
void DialogController::reopenClicked() { closeDialogWithResult(sendCheckBox && sendCheckBox->isChecked() ? 2 : 4); }
void DialogController::repairClicked() { closeDialogWithResult(sendCheckBox && sendCheckBox->isChecked() ? 3 : 5); }

void DialogController::addAttachmentClicked() {
    if (!filesController) return;
    QFileDialog panel(m_window, Q(LocalizedString("ADD_ATTACHMENT").c_str()));
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setFileMode(QFileDialog::ExistingFiles);
    if (panel.exec() != QDialog::Accepted) return;
    // Files already in the list are passed over by addAttachment.
    for (const QString& path : panel.selectedFiles()) filesController->addAttachment(path);
}

void DialogController::removeAttachmentClicked() {
    if (!attachedFilesTableView) return;
    QList<int> rows;
    // The row numbers are copied first, because removeRows clears the selection they come from.
    // The controller exists whenever the table does, so testing the table is enough.
    for (const QModelIndex& index : attachedFilesTableView->selectionModel()->selectedRows()) rows << index.row();
    filesController->removeRows(rows);
}

void DialogController::assignmentSelected() {
    // The user's choice is so far only in the combo box; this brings it into dict, where the next
    // line reads it.
    pullBindings();
    QString name = value("userSelection").toString();
    if (name.isEmpty() || name == kBlank) return;
    // Picking a team member adds the whole team in its own order before the name itself; for any
    // other name this call adds nothing.
    addTeamAssignments(&name);
    addAssignmentToBug(name);
}

void DialogController::refreshAssignees() {
    if (assignmentDataSource) assignmentDataSource->reloadData();
    // Removal needs at least two assignees, so the button cannot take the last one away.
    if (removeAssignmentButton) removeAssignmentButton->setEnabled(report->UserAssignmentCount() > 1);
}

void DialogController::addAssignmentToBug(const QString& name) {
    report->AddUserAssignment(U(name).constData());
    // The new name becomes primary only if the present primary is not among the assignees;
    // otherwise the primary stays.
    if (!report->IsUserAssigned(report->FieldValue(PrimaryAssignment)))
        report->SetFieldValue(PrimaryAssignment, U(name).constData());
    refreshAssignees();
}

void DialogController::removeAssignmentClicked() {
    if (!assignmentTableView) return;
    QModelIndexList rows = assignmentTableView->selectionModel() ? assignmentTableView->selectionModel()->selectedRows()
                                                                 : QModelIndexList();
    if (rows.isEmpty()) return;
    // Only the first selected row is removed, even if several are selected.
    report->RemoveUserAssignment(rows.first().row());
    // If the primary was removed, the first one left takes its place: with A as primary of A, B,
    // C, removing A makes B primary.
    if (!report->IsUserAssigned(report->FieldValue(PrimaryAssignment)))
        report->SetFieldValue(PrimaryAssignment, report->UserAssignment(0).c_str());
    refreshAssignees();
}

// Adds all of the team or nobody. With a name, the test is whether that name belongs to the team,
// ignoring case; with null, whether a member is assigned already. Choosing T4 brings in T1, T3, T4
// and T2.
void DialogController::addTeamAssignments(const QString* name) {
    QStringList team = Team();
    bool act = false;
    for (const QString& member : team) {
        if (name) act = act || member.compare(*name, Qt::CaseInsensitive) == 0;
        else act = act || report->IsUserAssigned(U(member).constData());
    }
    if (!act) return;
    for (const QString& member : team) {
        report->AddUserAssignment(U(member).constData());
        // Checked after each addition, so when the present primary is not an assignee, the first
        // member added takes over and later members leave it alone.
        if (!report->IsUserAssigned(report->FieldValue(PrimaryAssignment)))
            report->SetFieldValue(PrimaryAssignment, U(member).constData());
    }
}

// Results 0, 4 and 5 close without writing the fields or attachments back, though assignee changes
// made earlier are in the report already.
void DialogController::closeDialogWithResult(int result) {
    m_window->setFocus();  // editing ends: bound values are final
    pullBindings();
    if (result != 0 && result != 4 && result != 5) {
        if (accountTextField) report->SetFieldValue(EnteredBy, U(accountTextField->text()).constData());
        report->SetFieldValue(Summary, U(value("summaryText").toString()).constData());
        report->SetFieldValue(Steps, U(value("stepsText").toString()).constData());
        report->SetFieldValue(Comments, U(value("additionalInfoText").toString()).constData());
        if (full()) {
            const std::pair<int, const char*> selections[] = {{Module, "modulesSelection"},
                                                              {Priority, "prioritySelection"},
                                                              {Reproducibility, "reproducibilitiesSelection"},
                                                              {Platform, "platformsSelection"},
                                                              {Milestone, "milestonesSelection"},
                                                              {QaTeam, "qateamsSelection"}};
            for (const auto& s : selections) report->SetFieldValue(s.first, U(value(s.second).toString()).constData());
            if (filesController) {
                // The report's attachments are replaced as a whole by the list on screen, so files
                // the user removed disappear from the report too.
                QStringList paths = filesController->paths();
                report->ClearAttachments();
                for (const QString& path : paths) report->AddAttachment(QFile::encodeName(path).constData(), false);
            }
            // The check reads the report, so it has to follow the writes above. If it fails, the
            // dialog stays open with the fields already stored, and the next attempt writes them
            // again.
            if (!validateReport()) return;
        }
    }
    dialogResult = result;
    // Set before done(), because reject and closeEvent answer with the stored number.
    m_window->storedResult = result;
    m_window->done(result);
}

// Looks for a first byte in the stored summary; a summary made only of spaces passes. The message
// box holds the caller until it is dismissed.
bool DialogController::validateReport() {
    if (*report->FieldValue(Summary)) return true;
    QMessageBox sheet(m_window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setText(QString());
    sheet.setInformativeText(Q(LocalizedString("SUMMARY_VALIDATION_FAILED").c_str()));
    sheet.addButton(Q(GetString(kOkButtonName).c_str()), QMessageBox::AcceptRole);
    sheet.exec();
    return false;
}

// The flags are tested before the issue type, and kFlagNoBug before kFlagSimple: a task with
// kFlagSimple gets ExternalDialog. Types without a layout of their own fall through to BugDialog.
QString LayoutFor(const CReport& report) {
    if (report.Has(kFlagNoBug)) return "MessageDialog";
    if (report.Has(kFlagSimple)) return "ExternalDialog";
    if (report.issueType == kIssueTask) return "TaskDialog";
    if (report.issueType == kIssueSuggestion) return "SuggestionDialog";
    return "BugDialog";
}

// A product "Editor" with issue type 2 gives "Editor - Task"; with either flag set it stays
// "Editor".
void GetDialogTitle(CStr& out, const CReport& report) {
    if (report.product.Empty()) GetString(out, kAppTitle);
    else out.Set(report.product.c_str(), report.product.Length());
    if (report.Has(kFlagNoBug) || report.Has(kFlagSimple)) return;
    static const char* const kTypes[] = {" - Bug", " - Exception", " - Task", " - Suggestion"};
    // The range test keeps the index within the four names; a type outside it adds no suffix.
    if (report.issueType >= 0 && report.issueType <= 3) out << kTypes[report.issueType];
}

void GetDialogMessage(CStr& out, const CReport& report) {
    if (report.message.Empty()) GetString(out, kDefaultMessage);
    else out.Set(report.message.c_str(), report.message.Length());
}

int BugReportDialog(CReport& report) {
    if (const char* file = report.ReportFile()) {
        struct stat st;
        // A report that names a file needs that file to exist and not be a folder. A report
        // without one skips this test.
        if (stat(file, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    }
    DialogController controller(LayoutFor(report), QString::fromStdString(ResourcesFolder()));
    // This 0 is the same number as a close with the box unticked, so the caller cannot tell the
    // two apart.
    if (!controller.window()) return 0;
    controller.setReport(&report);
    controller.awakeFromNib();
    CStrT<128> title;
    GetDialogTitle(title, report);
    controller.window()->setWindowTitle(Q(title.c_str()));
    // The controller's destructor deletes the window, but only after exec has returned its result.
    return controller.window()->exec();
}

// True only if Retry was clicked. Without withRetry the pointer is null and the answer is false.
bool ErrorDialogBox(const char* text, const char* title, bool withRetry) {
    QMessageBox box;
    box.setWindowTitle(Q(title));
    box.setText(Q(title));
    box.setInformativeText(Q(text));
    QPushButton* ok = box.addButton(Q(GetString(kOkButtonName).c_str()), QMessageBox::AcceptRole);
    QPushButton* retry =
        withRetry ? box.addButton(Q(GetString(kRetryButtonName).c_str()), QMessageBox::RejectRole) : nullptr;
    box.setDefaultButton(ok);
    box.exec();
    return retry && box.clickedButton() == retry;
}

// The caller's buffer must hold 260 bytes. It is written only on success, so on false its contents
// are unchanged.
bool ChooseFileDialog(char* path) {
    QFileDialog panel;
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setFileMode(QFileDialog::ExistingFile);
    // QFileDialog uses a proxy model only in its own, non-native form, hence the option above. No
    // types are set, so the filter hides just what is missing or unreadable. The panel is its
    // parent and deletes it.
    panel.setProxyModel(new PanelFilterDelegate(&panel));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return false;
    QByteArray chosen = QFile::encodeName(panel.selectedFiles().first());
    // Counts encoded bytes, not characters, plus the ending zero: a path of 259 bytes fits and one
    // of 260 is refused.
    if (chosen.size() + 1 > 260) return false;
    // The extra byte copies the zero that QByteArray keeps after its data.
    std::memcpy(path, chosen.constData(), static_cast<std::size_t>(chosen.size()) + 1);
    return true;
}

}  // namespace FaultReporter
