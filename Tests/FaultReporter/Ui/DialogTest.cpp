// The report dialogs and their controls, on the offscreen platform.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <cstring>

#include "FaultReporter/Fields/ProjectFields.h"
#include "FaultReporter/Locale/Localization.h"
#include "FaultReporter/Report/Report.h"
#include "FaultReporter/ReporterTestSupport.h"
#include "FaultReporter/Ui/Controls.h"
#include "FaultReporter/Ui/DialogController.h"
#include "FaultReporter/Ui/Localize.h"

using namespace FaultReporter;

// Drives the report dialogs through DialogController and checks what ends up in a CReport, then
// checks the single controls in plain windows. The Dialogs fixture gives each of its tests a home
// folder, English texts and a report with one attachment. A controller is built, given its report
// and then woken, in that order, before a test touches its controls. Input is simulated by setting
// widgets and calling the controller's handlers or clicking. A modal box blocks its caller, so its
// answer is registered before the call that opens it.
REPORTER_TEST_QT_LEAKS()

namespace {

// Registered by a namespace-scope initialiser, so it is in place before the tests run. googletest
// takes ownership of the environment, so nothing here may delete it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new ReporterTest::QtEnvironment);

QString Resources() { return QString(TARNWELL_SOURCE_DIR) + "/FaultReporter/Resources"; }

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        SetResourcesFolder(Resources().toStdString());
        ReporterTest::WriteFile(m_home / "Crash.txt", "<Probix.Summary> s\n");
        m_report.AddAttachment((m_home / "Crash.txt").c_str(), true);
    }
    // The folder is set through a free function and outlives the fixture object, so it is put back
    // for the tests that follow.
    void TearDown() override { SetResourcesFolder(""); }
    // The layout is chosen from the report as it stands at this call, so a test sets flags, issue
    // type and field values first. The controller keeps working on m_report itself, which is where
    // the tests read the results. The window check is an EXPECT because googletest's ASSERT macros
    // need a function returning void.
    std::unique_ptr<DialogController> Open() {
        auto controller = std::make_unique<DialogController>(LayoutFor(m_report), Resources());
        EXPECT_NE(controller->window(), nullptr);
        controller->setReport(&m_report);
        controller->awakeFromNib();
        return controller;
    }
    // Presses the button of the next box that comes up modally.
    static void AnswerNextBox(const QString& button) {
        // The label is captured by value because the lambda runs later, inside the box's own event
        // loop, when the caller's argument may be gone. It is compared with the shown text, so
        // callers pass the localised name; a label that matches no button clicks nothing.
        ReporterTest::WhenModal<QMessageBox>([button](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button) b->click();
        });
    }

    // Members are built in this order and destroyed in reverse: the folder and the language exist
    // before the report does, and the report is gone before the folder.
    ReporterTest::ReporterHome m_home;
    TestSupport::ScopedEnv m_language{"LANGUAGE", "en"};
    CReport m_report;
};

// Builds a value table whose ids count from 1 in list order: {"High", "Low"} gives High id 1, Low
// id 2 and a count of 2. The loop never grows the entries, so the list has to fit the table as
// constructed.
SProbixField Table(std::initializer_list<const char*> names) {
    SProbixField table(16);
    for (const char* name : names) {
        SProbixFieldValue& v = table.entries[table.count];
        v.id = table.count + 1;
        strncpy(v.name, name, sizeof v.name - 1);
        ++table.count;
    }
    return table;
}

// sendEvent delivers at once and leaves ownership with the caller, so events on the stack are fine
// and the effect can be checked on the next line. The events carry no text, so a character that
// appears comes from the widget's own key handling. The release goes to the same widget even if
// the press moved the focus.
void KeyClick(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &release);
}

}  // namespace

// With kFlagSimple the issue type affects neither layout nor title: "Task" still gives
// ExternalDialog and plain "Game". Without it the type picks the layout, Exception sharing
// BugDialog, and is appended to the title. An empty product is replaced by "Fault Reporter".
TEST_F(Dialogs, LayoutAndTitleFollowFlagsAndIssueType) {
    struct Case {
        std::uint32_t flags;
        const char* type;
        const char* product;
        const char* layout;
        const char* title;
    } cases[] = {
        {kFlagNoBug | kFlagSimple, "Task", "", "MessageDialog", "Fault Reporter"},
        {kFlagSimple, "Task", "Game", "ExternalDialog", "Game"},
        {0, "Task", "Game", "TaskDialog", "Game - Task"},
        {0, "Suggestion", "Game", "SuggestionDialog", "Game - Suggestion"},
        {0, "Bug", "Game", "BugDialog", "Game - Bug"},
        {0, "Exception", "", "BugDialog", "Fault Reporter - Exception"},
    };
    for (const Case& c : cases) {
        // A new report for each row, so that no flag or value of an earlier row carries over.
        CReport report;
        report.flags = c.flags;
        report.AddKeyValuePair("Probix.IssueType", c.type);
        report.SetProduct(c.product);
        // The longest title expected, "Fault Reporter - Exception", has 26 characters and fits.
        CStrT<32> title;
        GetDialogTitle(title, report);
        EXPECT_EQ(LayoutFor(report).toStdString(), c.layout);
        EXPECT_STREQ(title.c_str(), c.title);
    }
    CStrT<32> message;
    // The fixture's report has no message of its own yet, so the localised default is expected;
    // the message set next replaces it.
    GetDialogMessage(message, m_report);
    EXPECT_EQ(message.Std(), GetString(kDefaultMessage));
    m_report.SetMessage("Own words");
    GetDialogMessage(message, m_report);
    EXPECT_STREQ(message.c_str(), "Own words");
}

TEST_F(Dialogs, EveryLayoutLoadsAndLocalisesItsTexts) {
    for (const char* layout : {"MessageDialog", "ExternalDialog", "TaskDialog", "SuggestionDialog", "BugDialog"}) {
        // The layout is named directly instead of coming from LayoutFor, so one report serves all
        // five.
        DialogController controller(layout, Resources());
        ASSERT_NE(controller.window(), nullptr) << layout;
        controller.setReport(&m_report);
        controller.awakeFromNib();
        EXPECT_EQ(controller.closeButton->text().toStdString(), GetString(kCloseButtonName)) << layout;
        // findChildren descends through the whole window and also returns hidden widgets, so
        // buttons that this report does not show are checked too. A remaining "@{" means that a
        // text key was not expanded.
        for (QWidget* w : controller.window()->findChildren<QWidget*>()) {
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_FALSE(button->text().contains("@{")) << layout << " " << w->objectName().toStdString();
            }
        }
    }
}

// An existing prefix is recognised in any case and in square or round brackets, and is then left
// as typed. An Exception gets none, although it uses the same layout as a Bug.
TEST_F(Dialogs, BugSummariesGetThePlatformPrefixOnce) {
    struct Case {
        const char *type, *summary, *shown;
    } cases[] = {{"Bug", "Crash", "[Mac] Crash"},
                 {"Bug", "[MAC] Crash", "[MAC] Crash"},
                 {"Bug", "(mac) Crash", "(mac) Crash"},
                 {"Exception", "Crash", "Crash"}};
    for (const Case& c : cases) {
        // The report is shared by all rows, so this relies on a second value for a key replacing
        // the first: the last row would show "[Mac] Crash" if "Bug" were still in force.
        m_report.AddKeyValuePair("Probix.IssueType", c.type);
        m_report.SetFieldValue(Summary, c.summary);
        auto controller = Open();
        auto* line = controller->window()->findChild<QLineEdit*>("summaryTextField");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text().toStdString(), c.shown);
    }
}

// A hidden part leaves no edge: a list shows whole rows only, so the row
// after the last one shown leaves no top edge along the list's bottom, and
// the bottom rows of every dialog, below its last row of controls, are the
// window's own colour. The grabs are kept with the other screenshots.
TEST_F(Dialogs, HiddenPartsLeaveNoEdge) {
    // With Crash.txt these make three attachments, and three assignments follow, so both kinds of
    // list have the more than two rows asserted below.
    for (const char* name : {"SystemLog.txt", "Console.txt"}) {
        ReporterTest::WriteFile(m_home / name, "x");
        m_report.AddAttachment((m_home / name).c_str(), true);
    }
    for (const char* name : {"qa.lead", "qa.mac", "qa.win"}) m_report.AddAssignment(name, false);
    const QDir shots(QString(TARNWELL_BINARY_DIR) + "/test-artefacts/fault-reporter");
    // QImage::save does not create missing folders.
    QDir().mkpath(shots.path());
    for (const char* layout : {"MessageDialog", "ExternalDialog", "TaskDialog", "SuggestionDialog", "BugDialog"}) {
        DialogController controller(layout, Resources());
        ASSERT_NE(controller.window(), nullptr) << layout;
        controller.setReport(&m_report);
        controller.awakeFromNib();
        controller.window()->show();
        // Lets the pending show and layout events run, since the geometry read below is only final
        // after them.
        QApplication::processEvents();
        for (QTableView* list : controller.window()->findChildren<QTableView*>()) {
            ASSERT_GT(list->model()->rowCount(), 2) << layout;  // more rows than the list shows
            // The row covering the last visible pixel must also end on it. With rows 20 high and a
            // viewport of 40, bottom is 39 and row 1 ends at 20 + 20 - 1 = 39. With a viewport of
            // 45, bottom is 44 but row 2 ends at 59, so a cut row would show. rowAt gives -1 where
            // no row lies, hence the check before it is used.
            const int bottom = list->viewport()->height() - 1;
            const int last = list->rowAt(bottom);
            ASSERT_GE(last, 0) << layout;
            EXPECT_EQ(list->rowViewportPosition(last) + list->rowHeight(last) - 1, bottom)
                << layout << " " << list->objectName().toStdString();
        }
        const QImage image = controller.window()->grab().toImage();
        image.save(shots.filePath(QString(layout) + "-grab.png"));
        // The layout's bottom margin is the strip that holds no controls. A margin of 0 would
        // leave the pixel loop nothing to look at and let the test pass emptily, so it is asserted
        // first.
        const int margin = controller.window()->layout()->contentsMargins().bottom();
        ASSERT_GT(margin, 0) << layout;
        // The bottom left pixel serves as the window's colour; each pixel of the strip that
        // differs from it adds one to stray.
        const QRgb ground = image.pixel(0, image.height() - 1);
        int stray = 0;
        for (int y = image.height() - margin; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) stray += image.pixel(x, y) != ground;
        EXPECT_EQ(stray, 0) << layout;
        controller.window()->hide();
    }
}

TEST_F(Dialogs, NoCancelHidesTheSendBoxButKeepsItsState) {
    m_report.flags = kFlagNoCancel | kFlagSimple;
    auto controller = Open();
    ASSERT_NE(controller->sendCheckBox, nullptr);
    // isHidden tells whether the control itself was hidden. isVisible would be false for any
    // control here, as the window is not shown yet.
    EXPECT_TRUE(controller->sendCheckBox->isHidden());
    EXPECT_FALSE(controller->window()->closable);
    controller->window()->show();
    // Escape in a QDialog also ends in reject(), so this stands for the user trying to dismiss the
    // window; it must stay up.
    controller->window()->reject();
    EXPECT_TRUE(controller->window()->isVisible());
    // The hidden box still decides the outcome: checked, it makes closeClicked end with result 1,
    // and this route does close the window.
    controller->sendCheckBox->setChecked(true);
    controller->closeClicked();
    EXPECT_EQ(controller->dialogResult, 1);
    EXPECT_FALSE(controller->window()->isVisible());
}

// The buttons fill from the first one on, so a repair command without a reopen command moves
// Repair to button 1. The result belongs to the action and not to the position: 4 for reopen, 5
// for repair. A firstResult of 0 marks the row with nothing to click.
TEST_F(Dialogs, OptionalButtonsForReopenAndRepair) {
    struct Case {
        const char *reopen, *repair;
        std::string first, second;
        int firstResult;
    } cases[] = {{"/bin/true", "/bin/true", GetString(kReopenButtonName), GetString(kRepairButtonName), 4},
                 {"", "/bin/true", GetString(kRepairButtonName), "", 5},
                 {"/bin/true", "", GetString(kReopenButtonName), "", 4},
                 {"", "", "", "", 0}};
    for (const Case& c : cases) {
        CReport report;
        report.flags = kFlagSimple;
        report.SetReopenCmd(c.reopen);
        report.SetRepairCmd(c.repair);
        DialogController controller("ExternalDialog", Resources());
        controller.setReport(&report);
        controller.awakeFromNib();
        EXPECT_EQ(controller.optionalButton1->isHidden(), c.first.empty());
        EXPECT_EQ(controller.optionalButton2->isHidden(), c.second.empty());
        if (!c.first.empty()) {
            EXPECT_EQ(controller.optionalButton1->text().toStdString(), c.first);
        }
        if (!c.second.empty()) {
            EXPECT_EQ(controller.optionalButton2->text().toStdString(), c.second);
        }
        if (c.firstResult) {
            controller.optionalButton1->click();
            EXPECT_EQ(controller.dialogResult, c.firstResult);
        }
    }
}

TEST_F(Dialogs, SendCopiesTheBoundValuesAndAnEmptyTableLeavesItsFieldEmpty) {
    // An old value is put in so that the empty Module at the end proves that sending overwrote it,
    // not that it was never set.
    m_report.SetFieldValue(Module, "old module");
    auto controller = Open();
    // An empty table stores no selection under its key, even though a value "x" is asked for. The
    // second table shows that the wanted value is matched without regard to case: "low" selects
    // "Low".
    controller->addFieldsToController(controller->moduleController, false, Table({}), "x", "modulesSelection");
    controller->addFieldsToController(controller->priorityController, false, Table({"High", "Low"}), "low",
                                      "prioritySelection");
    EXPECT_EQ(controller->moduleController->count(), 1);
    EXPECT_FALSE(controller->dict.contains("modulesSelection"));
    EXPECT_EQ(controller->value("prioritySelection").toString(), "Low");
    controller->window()->findChild<QLineEdit*>("summaryTextField")->setText("It broke");
    controller->stepsTextView->setPlainText("1. start");
    controller->accountTextField->setText("ann");
    controller->sendCheckBox->setChecked(true);
    controller->closeClicked();
    EXPECT_EQ(controller->dialogResult, 1);
    EXPECT_STREQ(m_report.FieldValue(Summary), "It broke");
    EXPECT_STREQ(m_report.FieldValue(Steps), "1. start");
    EXPECT_STREQ(m_report.FieldValue(EnteredBy), "ann");
    EXPECT_STREQ(m_report.FieldValue(Priority), "Low");
    EXPECT_STREQ(m_report.FieldValue(Module), "");
    // Still one: sending puts the dialog's list in place of the report's attachments instead of
    // adding to them.
    EXPECT_EQ(m_report.AttachmentCount(), 1);
    EXPECT_EQ(m_report.PrimaryIndex(), -1);  // the dialog's list, none of it primary
}

TEST_F(Dialogs, AnEmptySummaryKeepsTheFullDialogOpen) {
    auto controller = Open();
    controller->window()->show();
    controller->window()->findChild<QLineEdit*>("summaryTextField")->setText("");
    // Must come before the close call, which does not return until the warning has been answered.
    // After that neither the result nor the window has changed.
    AnswerNextBox(QString::fromStdString(GetString(kOkButtonName)));
    controller->closeDialogWithResult(1);
    EXPECT_EQ(controller->dialogResult, 0);
    EXPECT_TRUE(controller->window()->isVisible());
    controller->closeDialogWithResult(0);  // closing without sending needs no summary
    EXPECT_FALSE(controller->window()->isVisible());
}

// The first user added becomes primary. Choosing one member of a team adds the whole team in a
// fixed order, including T4 and T2, which the selection table does not offer.
TEST_F(Dialogs, TeamMembersComeTogetherAndPrimaryFollowsRemovals) {
    auto controller = Open();
    controller->addFieldsToController(controller->assignmentController, true, Table({"T3", "dev", "T1"}), "",
                                      "userSelection");
    EXPECT_EQ(controller->assignmentController->itemText(0), " ");
    controller->assignmentController->setCurrentText("dev");
    // QComboBox sends activated() for a user's choice but not for a text set from code, so the
    // handler is called directly.
    controller->assignmentSelected();
    EXPECT_STREQ(m_report.FieldValue(Assignments), "dev");
    EXPECT_STREQ(m_report.FieldValue(PrimaryAssignment), "dev");
    controller->assignmentController->setCurrentText("T3");
    controller->assignmentSelected();
    EXPECT_STREQ(m_report.FieldValue(Assignments), "dev,T1,T3,T4,T2");
    // The blank entry stands for no choice, so the count stays at 5.
    controller->assignmentController->setCurrentText(" ");
    controller->assignmentSelected();
    EXPECT_EQ(m_report.UserAssignmentCount(), 5);
    EXPECT_EQ(controller->assignmentDataSource->rowCount(), 5);
    EXPECT_TRUE(controller->removeAssignmentButton->isEnabled());
    // Column 1 carries the primary mark as a check state; row 0 is "dev", the first user added.
    EXPECT_EQ(controller->assignmentDataSource->data(controller->assignmentDataSource->index(0, 1), Qt::CheckStateRole),
              Qt::Checked);
    controller->assignmentTableView->selectRow(0);
    // Removing the primary user hands the mark to the first one left: T1,T3,T4,T2 remain, so T1
    // takes it.
    controller->removeAssignmentClicked();
    EXPECT_STREQ(m_report.FieldValue(PrimaryAssignment), "T1");
    // Ticking another row moves the mark; index 2 in the remaining order is T4.
    controller->assignmentDataSource->setData(controller->assignmentDataSource->index(2, 1), Qt::Checked,
                                              Qt::CheckStateRole);
    EXPECT_STREQ(m_report.FieldValue(PrimaryAssignment), "T4");
}

TEST_F(Dialogs, AttachmentListRefusesTheSameFileAndTheReportTakesFilesOnly) {
    auto controller = Open();
    AttachmentsArrayController* files = controller->filesController;
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->paths().size(), 1);
    // A hard link is the same file under another name, so refusing it below shows that files are
    // compared by identity and not by path.
    ASSERT_EQ(link((m_home / "Crash.txt").c_str(), (m_home / "other-name.txt").c_str()), 0);
    // Differs from Crash.txt only in case and has to be a separate file, so the test needs a
    // case-sensitive file system.
    ReporterTest::WriteFile(m_home / "CRASH.TXT", "another file");
    EXPECT_FALSE(files->addAttachment(QString::fromStdString(m_home / "other-name.txt")));
    EXPECT_TRUE(files->addAttachment(QString::fromStdString(m_home / "CRASH.TXT")));
    EXPECT_TRUE(files->addAttachment(QString::fromStdString(m_home.Path())));  // a folder goes into the list
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(m_home / "Crash.txt"))});
    // Refused because the list already holds this file; the web address after it is refused
    // because it is not a local file.
    EXPECT_FALSE(files->validateDrop(&drop));
    drop.setUrls({QUrl("https://example.invalid/x")});
    EXPECT_FALSE(files->validateDrop(&drop));
    EXPECT_EQ(controller->attachedFilesTableView->rowCount(), 3);
    // Sending with an empty summary would open the warning box, which nothing here answers.
    controller->window()->findChild<QLineEdit*>("summaryTextField")->setText("s");
    controller->closeDialogWithResult(1);
    EXPECT_EQ(m_report.AttachmentCount(), 2);  // the folder is left out
}

TEST_F(Dialogs, AVanishedReportFileEndsTheDialogAtOnce) {
    // The fixture has already attached this file, so the report now points to one that is gone. No
    // answer is registered, as BugReportDialog has to return 0 without waiting for input.
    unlink((m_home / "Crash.txt").c_str());
    EXPECT_EQ(BugReportDialog(m_report), 0);
}

// Both calls pass true and so offer Retry as well as OK; the return value depends only on which of
// them is pressed.
TEST_F(Dialogs, ErrorBoxAnswersWhetherRetryWasPressed) {
    AnswerNextBox(QString::fromStdString(GetString(kRetryButtonName)));
    EXPECT_TRUE(ErrorDialogBox("text", "title", true));
    AnswerNextBox(QString::fromStdString(GetString(kOkButtonName)));
    EXPECT_FALSE(ErrorDialogBox("text", "title", true));
}

TEST_F(Dialogs, FileChooserGivesTheChosenPath) {
    std::string path = m_home / "Crash.txt";
    // The path is copied into the lambda, which runs while ChooseFileDialog is blocked in the
    // panel.
    ReporterTest::WhenModal<QFileDialog>([path](QFileDialog* panel) { ReporterTest::TypeIntoFileDialog(panel, path); });
    char chosen[260] = "";
    ASSERT_TRUE(ChooseFileDialog(chosen));
    EXPECT_EQ(std::string(chosen), path);
    // Rejecting the panel is the cancel case. Only the return value is checked, so nothing is
    // promised about the buffer after it.
    ReporterTest::WhenModal<QFileDialog>([](QFileDialog* panel) { panel->reject(); });
    EXPECT_FALSE(ChooseFileDialog(chosen));
}

TEST(Controls, AnAttachmentShowsItsFileName) {
    TestSupport::TempDir dir;
    ReporterTest::WriteFile(dir / "log.txt", "x");
    Attachment a = Attachment::initWithPath(QString::fromStdString(dir / "log.txt"));
    EXPECT_EQ(a.display, "log.txt");
    EXPECT_TRUE(a.url.isLocalFile());
}

TEST(Controls, TextViewTabsAndPlaceholder) {
    QWidget window;
    // Qt's default tab order follows creation order, so Tab leads from first to second. The window
    // owns both children and deletes them when it goes out of scope.
    auto* first = new ExtendedTextView(&window);
    auto* second = new QLineEdit(&window);
    first->setPlaceholderString("Describe it");
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    first->setFocus();
    // Without an active window the text view would not really have the focus, and the placeholder
    // checks would fail for the wrong reason.
    ASSERT_TRUE(window.isActiveWindow());
    EXPECT_FALSE(first->showsPlaceholder());  // hidden while edited, even when empty
    // Alt+Tab types a tab character into the text, while plain Tab moves on to the next control.
    KeyClick(first, Qt::Key_Tab, Qt::AltModifier);
    EXPECT_EQ(first->toPlainText(), "\t");
    KeyClick(first, Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), second);
    // The focus is now on the line edit, so an emptied view shows its placeholder again.
    first->clear();
    EXPECT_TRUE(first->showsPlaceholder());
    // A null string is ignored and the earlier placeholder stays.
    first->setPlaceholderString(QString());
    EXPECT_EQ(first->placeholderString(), "Describe it");
}

TEST(Controls, FocusRingOnlyForEditableTextInside) {
    QWidget window;
    auto* ring = new FocusRingScrollView(&window);
    auto* text = new ExtendedTextView(ring);
    auto* outside = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    text->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(ring->shouldDrawFocusRing());
    outside->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(ring->shouldDrawFocusRing());
    // The same child gets the focus back, so the only difference from the first check is that its
    // text can no longer be edited.
    text->setReadOnly(true);
    text->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(ring->shouldDrawFocusRing());
}

TEST(Controls, FileChooserFilter) {
    TestSupport::TempDir dir;
    ReporterTest::WriteFile(dir / "a.TXT", "x");
    ReporterTest::WriteFile(dir / "b.png", "x");
    mkdir((dir / "folder").c_str(), 0755);
    PanelFilterDelegate filter;
    // Without a list of types the filter lets the file through.
    EXPECT_TRUE(filter.shouldShowFilename(QString::fromStdString(dir / "b.png")));
    filter.setAllowedFileTypes({"txt"});
    // Extensions are compared without regard to case. Folders pass whatever the types, so the user
    // can still move through them, and a missing file is refused even though its extension is
    // allowed.
    EXPECT_TRUE(filter.shouldShowFilename(QString::fromStdString(dir / "a.TXT")));
    EXPECT_FALSE(filter.shouldShowFilename(QString::fromStdString(dir / "b.png")));
    EXPECT_TRUE(filter.shouldShowFilename(QString::fromStdString(dir / "folder")));
    EXPECT_FALSE(filter.shouldShowFilename(QString::fromStdString(dir / "missing.txt")));
}

TEST(Controls, LocalizeViewExpandsKeysAndKeepsBrokenOnes) {
    // These tests have no fixture, so the folder and language are set here, before localizeView
    // looks up any text, and the folder is put back at the end.
    SetResourcesFolder((Resources()).toStdString());
    TestSupport::ScopedEnv language("LANGUAGE", "en");
    QWidget view;
    auto* send = new QPushButton("@{SEND_BUTTON_NAME}", &view);
    // The closing brace is missing on purpose: a key that does not end is left exactly as written.
    auto* broken = new QPushButton("@{SEND_BUTTON_NAME", &view);
    send->setToolTip("@{SEND_CHECKBOX_TOOLTIP}");
    localizeView(&view);
    EXPECT_EQ(send->text(), "Send");
    EXPECT_EQ(broken->text(), "@{SEND_BUTTON_NAME");
    EXPECT_EQ(send->toolTip().toStdString(), GetString(kSendCheckboxTooltip));
    SetResourcesFolder("");
}
