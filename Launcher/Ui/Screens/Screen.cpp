/*
 * Holds what the screens share: exit approved at once unless overridden, language events routed to
 * retranslate, and Return or Enter turned into a click on the default button.
 */
#include "Launcher/Ui/Screens/Screen.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

#include "Launcher/Ui/Support/UiText.h"

Screen::Screen(int mode) : QWidget(nullptr), m_mode(mode) {}

void Screen::requestExit() { emit exitApproved(); }
void Screen::setMode(int mode) { m_mode = mode; }
void Screen::retranslate() {}

bool Screen::event(QEvent* event) {
    if (Aurelis::HandleLanguageEvent(this, event, [this] { retranslate(); })) return true;
    return QWidget::event(event);
}

void Screen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_defaultButton && m_defaultButton->isEnabled()) m_defaultButton->click();
        // Accepted even when no enabled button was there, so the key does not travel on to the
        // parent widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
