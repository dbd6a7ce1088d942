// The report dialog: one controller over five layouts (forms of the bundle's
// resources loaded at run time), run modally. Outlets are found by object
// name and may be missing; controls bind their values to the controller's
// keys through their "binding" property.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QVariantMap>

#include "FaultReporter/Report/Str.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace FaultReporter {

class AttachmentsArrayController;
class AttachmentsTableView;
class CReport;
class ExtendedTextView;
struct SProbixField;

// The window of a layout; its close button ends the modal loop with the
// result stored last, and is off while the dialog cannot be cancelled.
class ReportWindow : public QDialog {
    Q_OBJECT
public:
    explicit ReportWindow(QWidget* parent = nullptr) : QDialog(parent) {}
    bool closable = true;
    int storedResult = 0;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

class AssigneeTableDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit AssigneeTableDataSource(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setReport(CReport* report);
    void reloadData();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    CReport* report = nullptr;
};

class DialogController : public QObject {
    Q_OBJECT
public:
    // Loads the layout (a form named "<nib>.ui" in the resources folder);
    // window() is null when it cannot be loaded.
    DialogController(const QString& nibName, const QString& resourcesFolder);
    ~DialogController() override;

    ReportWindow* window() const { return m_window; }
    void setReport(CReport* report);
    void awakeFromNib();

    void closeClicked();
    void reopenClicked();
    void repairClicked();
    void addAttachmentClicked();
    void removeAttachmentClicked();
    void assignmentSelected();
    void removeAssignmentClicked();
    void closeDialogWithResult(int result);
    bool validateReport();
    void addAssignmentToBug(const QString& name);
    void addTeamAssignments(const QString* name);
    void addFieldsToController(QComboBox* controller, bool blankLine, const SProbixField& field,
                               const QString& defaultValue, const QString& key);

    void setValue(const QVariant& value, const QString& key) { dict[key] = value; }
    QVariant value(const QString& key) const { return dict.contains(key) ? dict[key] : QVariant(QString()); }
    int dialogResult = 0;
    QVariantMap dict;

    // Outlets (null when the layout has none).
    QComboBox *moduleController = nullptr, *assignmentController = nullptr, *priorityController = nullptr,
              *reproducibilityController = nullptr;
    AttachmentsArrayController* filesController = nullptr;
    QComboBox *platformsController = nullptr, *qateamsController = nullptr, *milestonesController = nullptr;
    QLabel* iconView = nullptr;
    AttachmentsTableView* attachedFilesTableView = nullptr;
    ExtendedTextView *stepsTextView = nullptr, *additionalInfoTextView = nullptr;
    QAbstractButton* assignmentButton = nullptr;
    QTableView* assignmentTableView = nullptr;
    AssigneeTableDataSource* assignmentDataSource = nullptr;
    QAbstractButton* removeAssignmentButton = nullptr;
    QLineEdit* accountTextField = nullptr;
    QAbstractButton *closeButton = nullptr, *optionalButton1 = nullptr, *optionalButton2 = nullptr;
    QCheckBox* sendCheckBox = nullptr;
    CReport* report = nullptr;

private:
    bool full() const;
    void findOutlets();
    void connectActions();
    void pushBindings();
    void pullBindings();
    void refreshAssignees();
    void setOptionalButton(QAbstractButton* button, bool reopen);

    ReportWindow* m_window = nullptr;
    QString m_resources;
};

// The layout's form name for a report.
QString LayoutFor(const CReport& report);
void GetDialogTitle(CStr& out, const CReport& report);
void GetDialogMessage(CStr& out, const CReport& report);
// 0 closed without sending, 1 send, 2 send and reopen, 3 send and repair,
// 4 reopen, 5 repair.
int BugReportDialog(CReport& report);
// True when the user pressed Retry.
bool ErrorDialogBox(const char* text, const char* title, bool withRetry);
// The chosen file's path into a 260-byte buffer; false on cancel or when it
// does not fit.
bool ChooseFileDialog(char* path);

}  // namespace FaultReporter
