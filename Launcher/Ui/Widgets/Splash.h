// The start-up picture, centred on the screen that holds it.
#pragma once

#include <QLabel>

class Splash : public QLabel {
    Q_OBJECT
public:
    Splash();
};
