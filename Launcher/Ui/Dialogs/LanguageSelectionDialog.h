// The languages to install: one check box per offered locale in two
// columns, locked ones disabled, at least one chosen.
#pragma once

#include <QStringList>

#include <string>
#include <vector>

#include "Launcher/Ui/Dialogs/QFramelessDialog.h"

class QCheckBox;
class QGridLayout;

class LanguageSelectionDialog : public QFramelessDialog {
    Q_OBJECT
public:
    LanguageSelectionDialog(QWidget* parent, const std::vector<std::string>& locked,
                            const std::vector<std::string>& offered, const std::vector<std::string>& checked);

    // Locked choices first, then the others, each in grid order.
    void GetSelectedLocales(std::vector<std::string>& out) const;

public slots:
    void tryAccept();

signals:
    void on_okButton_clicked();
    void on_cancelButton_clicked();

private:
    std::vector<QCheckBox*> Boxes() const;

    QGridLayout* m_languageGrid = nullptr;
};
