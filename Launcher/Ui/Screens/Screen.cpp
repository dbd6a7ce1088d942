#include "Launcher/Ui/Screens/Screen.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

#include "Launcher/Ui/Support/UiText.h"

Screen::Screen(int mode) : QWidget(nullptr), mode_(mode) {}

void Screen::requestExit() { emit exitApproved(); }
void Screen::setMode(int mode) { mode_ = mode; }
void Screen::retranslate() {}

bool Screen::event(QEvent* event) {
    if (Aurelis::HandleLanguageEvent(this, event, [this] { retranslate(); })) return true;
    return QWidget::event(event);
}

void Screen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (defaultButton_ && defaultButton_->isEnabled()) defaultButton_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
