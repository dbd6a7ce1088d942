#include "Launcher/Ui/Widgets/QXTranslator.h"

#include <cstring>

#include "Launcher/Ui/Support/UiText.h"

QXTranslator::QXTranslator(QObject* parent) : QTranslator(parent) {}

// An untranslated text stays empty, so the application falls back to the
// source text as written.
QString QXTranslator::translate(const char* context, const char* sourceText, const char* disambiguation, int n) const {
    QString result = QTranslator::translate(context, sourceText, disambiguation, n);
    if (disambiguation && std::strcmp(disambiguation, "allcaps") == 0) return Aurelis::UpperCaseForLocale(result);
    return result;
}
