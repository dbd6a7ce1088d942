/*
 * Sizes a frameless label to the start-up picture and moves it to the middle of a screen's
 * available area.
 */
#include "Launcher/Ui/Widgets/Splash.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

Splash::Splash() : QLabel(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_ShowModal, false);
    QPixmap picture(QStringLiteral(":splash.png"));
    setPixmap(picture);
    setFixedSize(picture.size());
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // QRect's right() is left + width - 1: an area from 0 to 1919 and a width of 601 give 959 -
    // 300 = 659.
    move((area.left() + area.right()) / 2 - (width() - 1) / 2, (area.top() + area.bottom()) / 2 - (height() - 1) / 2);
}
