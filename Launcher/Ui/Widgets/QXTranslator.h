// A translator that upper-cases a translation asked for with the
// disambiguation "allcaps" (in the locale's own way).
#pragma once

#include <QTranslator>

class QXTranslator : public QTranslator {
    Q_OBJECT
public:
    explicit QXTranslator(QObject* parent = nullptr);
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
};
