/*
 * Finds the panel's widgets by name once, then rewrites them from each progress record. For each
 * stage the caption, the size text and the style properties are set first, and a refresh then
 * pushes them to the widgets. The bar, the percentage and the status line follow. A widget the
 * form lacks leaves a null pointer, which is checked at each use, so a form may leave out parts of
 * the panel.
 */
#include "Launcher/Ui/Progress/UpdateUI.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVariant>
#include <QWidget>

#include "Launcher/Ui/Progress/PulsingProgressBar.h"
#include "Launcher/Ui/Support/UiText.h"

namespace Aurelis {

namespace {

template <typename T>
T* Child(QWidget* screen, const QString& name) {
    return screen ? screen->findChild<T*>(name) : nullptr;
}

// Gives tr() the context "ProgressScreen", under which the texts are marked; the tr() of UpdateUI
// itself would look in another context.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(ProgressScreen)
};

}  // namespace

UpdateUI::UpdateUI(QWidget* screen, PulsingProgressBar* progressBar)
    : QObject(screen),
      m_statusText(Child<QLabel>(screen, QStringLiteral("statusText"))),
      m_percentageText(Child<QLabel>(screen, QStringLiteral("completionPercentageText"))) {
    static const char* const kTitles[UpdateProgressData::kStageCount] = {
        QT_TRANSLATE_NOOP("ProgressScreen", "SETUP"), QT_TRANSLATE_NOOP("ProgressScreen", "PLAYABLE"),
        QT_TRANSLATE_NOOP("ProgressScreen", "OPTIMAL")};
    for (int i = 0; i < UpdateProgressData::kStageCount; ++i) {
        StageItem& item = m_stages[i];
        const QString n = QString::number(i + 1);
        item.label = Child<QLabel>(screen, QStringLiteral("stage%1Label").arg(n));
        item.infoLabel = Child<QLabel>(screen, QStringLiteral("stage%1InfoLabel").arg(n));
        item.widget = Child<QWidget>(screen, QStringLiteral("stage%1Widget").arg(n));
        item.number = n;
        // The macro above only marks the titles for translation; the lookup happens here, once, so
        // a later change of language does not reach a title already stored.
        item.title = Texts::tr(kTitles[i]);
        if (item.widget) item.widget->setProperty("complete", false);
    }
    m_bar = std::make_unique<UpdateUIProgressBar>(UpdateProgressData::kStageCount, progressBar,
                                                  Child<QWidget>(screen, QStringLiteral("stage2Arrow")),
                                                  Child<QWidget>(screen, QStringLiteral("stage3Arrow")));
    ShowLabels(false);
}

UpdateUI::~UpdateUI() = default;

void UpdateUI::ShowLabels(bool show) {
    for (StageItem& item : m_stages)
        if (item.infoLabel) item.infoLabel->setVisible(show);
}

void UpdateUI::SetStageActive(StageItem& item) {
    if (item.widget) item.widget->setProperty("active", true);
    item.caption = item.title;
}

void UpdateUI::SetStageInactive(StageItem& item) {
    if (item.widget) item.widget->setProperty("active", false);
    // The active stage shows its bare title, the others their number too: "PLAYABLE" against "2
    // PLAYABLE".
    item.caption = item.number + QLatin1Char(' ') + item.title;
}

// Chooses the size text: the total in brackets before the download starts, downloaded/total while
// it runs, and nothing once both are equal. A stage that requires nothing shows a zero size until
// it counts as complete.
void UpdateUI::SetStageDetail(StageItem& item, const UpdateProgressData::Stage& stage, bool complete) {
    const std::int64_t required = stage.GetRequired();
    const std::int64_t downloaded = stage.GetDownloaded();
    if (required != 0) {
        if (downloaded == 0) {
            item.info = QLatin1Char('(') + FormatByteSize(required) + QLatin1Char(')');
        } else if (downloaded == required) {
            item.info.clear();
        } else {
            // The unit is chosen from the total, so that a small downloaded part is not scaled to
            // a smaller unit of its own.
            const int unit = ChooseSizeUnit(required);
            item.info = QLatin1Char('(') + FormatScaledNumber(downloaded, unit, false, 3) + QLatin1Char('/') +
                        FormatByteSize(required) + QLatin1Char(')');
        }
    } else if (complete) {
        item.info.clear();
    } else {
        item.info = QStringLiteral("(0") + GetSizeUnitName(0) + QLatin1Char(')');
    }
    if (item.widget) item.widget->setProperty("complete", complete);
}

void UpdateUI::RefreshStage(StageItem& item) {
    if (item.label) item.label->setText(item.caption);
    if (item.infoLabel) item.infoLabel->setText(item.info);
    if (!item.widget) return;
    // Style rules for the descendants can depend on the "active" and "complete" properties of the
    // stage widget. Changing a property does not reapply a style sheet, so this must come after
    // both are set.
    for (QWidget* child : item.widget->findChildren<QWidget*>()) RepolishWidget(child);
}

// The percentage is cut, not rounded: 0.999 shows 99%, and 100% has to wait for the full value.
void UpdateUI::SetProgress(const UpdateProgressData& data) {
    m_bar->Update(data);
    if (m_percentageText)
        m_percentageText->setText(
            QCoreApplication::translate("Sizes", "%1%").arg(int(data.GetProgress() * 100), 0, 10, QLatin1Char(' ')));
}

// A stage with nothing left to download but unfinished file updates wins over the download text,
// even if an earlier stage is still downloading: with 500 bytes remaining in stage 0 and updates
// at 2 of 8 in stage 1, the result is "UPDATING FILES ( 2 / 8 )". An empty result means there is
// nothing to report.
QString UpdateUI::StatusText(const UpdateProgressData& data) const {
    const QString spanStyle = m_statusText ? m_statusText->property("spanStyle").toString() : QString();
    bool downloading = false;
    for (int i = 0; i < data.GetStageCount(); ++i) {
        const UpdateProgressData::Stage& stage = data.GetStage(i);
        if (stage.GetRemaining() != 0) {
            downloading = true;
            continue;
        }
        if (stage.GetUpdateCurrent() == stage.GetUpdateTotal()) continue;
        return Texts::tr("UPDATING FILES") + QStringLiteral(" ( ") + QString::number(stage.GetUpdateCurrent()) +
               QStringLiteral(" / ") + QString::number(stage.GetUpdateTotal()) + QStringLiteral(" )");
    }
    if (!downloading) return data.GetTotalUpdateTotal() != 0 ? Texts::tr("Game is up to date") : QString();
    auto amount = [&spanStyle](std::int64_t value) {
        const int unit = ChooseSizeUnit(value);
        // The property goes into the tag as it is, so it must hold a whole attribute and not just
        // the style rules.
        return QStringLiteral("<span ") + spanStyle + QLatin1Char('>') + FormatScaledNumber(value, unit, false, 3) +
               QStringLiteral("</span>") + GetSizeUnitName(unit);
    };
    QString text = Texts::tr("TOTAL DOWNLOAD REMAINING:") + QLatin1Char(' ') + amount(data.GetTotalRemaining());
    if (data.GetDownloadRate() != 0)
        text += QStringLiteral(" (") + amount(data.GetDownloadRate()) + Texts::tr("/s") + QLatin1Char(')');
    return text;
}

void UpdateUI::Update(const UpdateProgressData& data) {
    const int current = data.GetCurrentStage();
    for (int i = 0; i < UpdateProgressData::kStageCount; ++i) {
        StageItem& item = m_stages[i];
        if (i == current) {
            SetStageActive(item);
        } else {
            SetStageInactive(item);
        }
        // Stages before the current one count as complete, whatever their byte counts say.
        SetStageDetail(item, data.GetStage(i), i < current);
        RefreshStage(item);
    }
    SetProgress(data);
    const QString status = StatusText(data);
    // An empty status leaves the previous text standing.
    if (m_statusText && !status.isEmpty()) m_statusText->setText(status);
}

}  // namespace Aurelis
