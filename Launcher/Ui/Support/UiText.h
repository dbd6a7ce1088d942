// Text, size and widget helpers shared by the windows. The application layer
// completes the locale style-sheet rewrite later; until then a widget's own
// style sheet is applied again as it was written.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

class QKeyEvent;
class QLabel;
class QLocale;
class QWidget;

namespace Aurelis {

int ChooseSizeUnit(std::int64_t bytes);
QString GetSizeUnitName(int unit);
QString FormatScaledNumber(std::int64_t value, int unit, bool zeroAsDash, int significantDigits);
QString FormatByteSize(std::int64_t bytes);

QString UpperCaseForLocale(const QString& text);
std::string UiStdString(const QString& text);

void ApplyLocaleStyleSheetRecursive(QWidget* widget);
void RepolishWidget(QWidget* widget);
void ElideLabelText(QLabel* label);
void WrapLabelText(QLabel* label);
QString ToQtLocaleName(const QString& code);
QString GetLocaleDisplayName(const QLocale& locale, const QString& code);
bool HasMetaModifier(const QKeyEvent* event);
void KeepWidgetOnScreen(QWidget* widget);

}  // namespace Aurelis
