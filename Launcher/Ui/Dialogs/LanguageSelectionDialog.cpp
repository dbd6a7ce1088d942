/*
 * Builds a check box for each offered locale, marks the locked and preselected ones, and returns
 * the ticked codes. The locale code travels as a property on the box, since its label holds a
 * display name. Boxes() rereads the grid each time, so the set-up, the check on OK and the final
 * list work on the same boxes, with no second list to keep in step.
 */
#include "Launcher/Ui/Dialogs/LanguageSelectionDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLocale>
#include <QVariant>

#include <algorithm>

#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"

namespace {
constexpr int kRowHeight = 35;
constexpr char kLocaleProperty[] = "localestr";

bool Contains(const std::vector<std::string>& list, const QString& code) {
    return std::find(list.begin(), list.end(), code.toStdString()) != list.end();
}
}  // namespace

LanguageSelectionDialog::LanguageSelectionDialog(QWidget* parent, const std::vector<std::string>& locked,
                                                 const std::vector<std::string>& offered,
                                                 const std::vector<std::string>& checked)
    : QFramelessDialog(parent) {
    Aurelis::LoadForm(this, QStringLiteral("LanguageSelectionDialog"), true);
    m_languageGrid = findChild<QGridLayout*>(QStringLiteral("languageGrid"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    if (m_languageGrid) {
        // Pairs side by side, each pair a new row below what the form holds.
        const int firstRow = m_languageGrid->count() == 0 ? 0 : m_languageGrid->rowCount();
        // Row and column come from the running index: the third box has index 2 and lands in the
        // second new row, column 0. The row height is set once per pair, by its left box.
        int index = 0;
        for (const std::string& code : offered) {
            const QString name = QString::fromStdString(code);
            QCheckBox* box = new QCheckBox(Aurelis::GetLocaleDisplayName(QLocale(Aurelis::ToQtLocaleName(name)), name));
            box->setProperty(kLocaleProperty, name);
            box->setFocusPolicy(Qt::NoFocus);
            const int row = firstRow + index / 2;
            if (index % 2 == 0) m_languageGrid->setRowMinimumHeight(row, kRowHeight);
            m_languageGrid->addWidget(box, row, index % 2);
            ++index;
        }
    }
    // Locking and ticking are independent: a code in the locked list alone is disabled but not
    // ticked by this loop.
    for (QCheckBox* box : Boxes()) {
        const QString code = box->property(kLocaleProperty).toString();
        if (Contains(locked, code)) box->setEnabled(false);
        if (Contains(checked, code)) box->setChecked(true);
    }
    connect(this, SIGNAL(on_okButton_clicked()), this, SLOT(tryAccept()));
    connect(this, SIGNAL(on_cancelButton_clicked()), this, SLOT(reject()));
}

std::vector<QCheckBox*> LanguageSelectionDialog::Boxes() const {
    std::vector<QCheckBox*> boxes;
    if (!m_languageGrid) return boxes;
    // Layout items that hold no widget, or another kind of widget, fail the cast and are left out.
    for (int i = 0; i < m_languageGrid->count(); ++i)
        if (QCheckBox* box = qobject_cast<QCheckBox*>(m_languageGrid->itemAt(i)->widget())) boxes.push_back(box);
    return boxes;
}

// One ticked box is enough, and a locked one counts too. With none, the prompt is shown and the
// dialog stays open.
void LanguageSelectionDialog::tryAccept() {
    for (QCheckBox* box : Boxes()) {
        if (box->isChecked()) {
            accept();
            return;
        }
    }
    Prompt prompt(QCoreApplication::translate("LanguageSelectionDialog", "Please choose at least one language."),
                  Prompt::kOk);
    prompt.exec();
}

void LanguageSelectionDialog::GetSelectedLocales(std::vector<std::string>& out) const {
    // The old content of the list is dropped. The first pass then takes disabled boxes and the
    // second enabled ones: with A, B and C ticked and C locked, the result is C, A, B.
    out.clear();
    for (bool locked : {true, false})
        for (QCheckBox* box : Boxes())
            if (box->isChecked() && box->isEnabled() != locked)
                out.push_back(box->property(kLocaleProperty).toString().toStdString());
}
