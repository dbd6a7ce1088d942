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
    if (event->type() == QEvent::Type(kRetranslateEvent)) {
        retranslate();
        return true;
    }
    if (event->type() == QEvent::LanguageChange) {
        Aurelis::ApplyLocaleStyleSheetRecursive(this);
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kRetranslateEvent)), Qt::LowEventPriority);
    }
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
