// A developer window that sets the download statistics the mock engine
// answers a connection-information request with.
#pragma once

#include <QGroupBox>

class QFormLayout;
class QLineEdit;
class QPushButton;
class QRegularExpressionValidator;

namespace Aurelis {

class test_window_connection : public QGroupBox {
    Q_OBJECT

public:
    explicit test_window_connection(QWidget* parent = nullptr);

public slots:
    void on_pushButton_clicked();

private:
    void setupUi();
    QLineEdit* AddField(const char* name, const QString& label, const QString& text,
                        QRegularExpressionValidator* validator);

    QRegularExpressionValidator* m_wholeNumbers;
    QRegularExpressionValidator* m_decimalNumbers;
    QPushButton* m_pushButton = nullptr;
    QFormLayout* m_form = nullptr;
};

}  // namespace Aurelis
