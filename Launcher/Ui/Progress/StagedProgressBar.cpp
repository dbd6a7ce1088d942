/*
 * Turns a progress record into a bar value and marker positions, then applies them to widgets. The
 * base class only computes and touches no widget; the derived class runs it first and then moves
 * the arrows and sets the bar's colour and value from the results.
 */
#include "Launcher/Ui/Progress/StagedProgressBar.h"

#include <QWidget>

#include "Launcher/Ui/Progress/PulsingProgressBar.h"

namespace PlayOnDemand {

ProgressBar::ProgressBar(int stageCount) : m_stageCount(stageCount), m_markers(std::size_t(stageCount)) {}
ProgressBar::~ProgressBar() = default;

void ProgressBar::Update(const Aurelis::UpdateProgressData& data) {
    const int current = data.GetCurrentStage();
    for (int i = 0; i < m_stageCount; ++i) {
        Marker& marker = m_markers[std::size_t(i)];
        if (i > current) {
            marker.visible = true;
            marker.position = data.GetStageThreshold(i);
        } else {
            marker.visible = false;
        }
    }
    // The cast cuts off the rest: a progress of 0.4375 gives 437.
    m_value = int(data.GetProgress() * 1000);
}

}  // namespace PlayOnDemand

namespace Aurelis {

namespace {

void PlaceArrow(QWidget* arrow, const char* name, const PlayOnDemand::ProgressBar::Marker& marker, int barWidth) {
    if (!arrow) return;
    arrow->setVisible(marker.visible);
    // The name must be the arrow's object name, or the selector matches nothing. A position of
    // 0.25 on a bar 400 wide gives a margin of 100px.
    arrow->setStyleSheet(
        QStringLiteral("#%1{margin-left:%2px;}").arg(QLatin1String(name)).arg(int(barWidth * marker.position)));
}

QString ColorOfStage(int stage) {
    switch (stage) {
        case 0: return QStringLiteral("red");
        case 1: return QStringLiteral("yellow");
        case 2: return QStringLiteral("green");
        case 3: return QStringLiteral("done");
        default: return QStringLiteral("empty");
    }
}

}  // namespace

UpdateUIProgressBar::UpdateUIProgressBar(int stageCount, PulsingProgressBar* bar, QWidget* stage2Arrow,
                                         QWidget* stage3Arrow)
    : ProgressBar(stageCount), m_bar(bar), m_stage2Arrow(stage2Arrow), m_stage3Arrow(stage3Arrow) {}

void UpdateUIProgressBar::Update(const UpdateProgressData& data) {
    ProgressBar::Update(data);
    // The width is read at each update, so a resized bar has its arrows corrected by the next
    // record.
    const int width = m_bar ? m_bar->width() : 0;
    // Markers count from 0, so stage 2 is marker 1. GetMarker checks no bounds: stageCount must be
    // at least 3.
    PlaceArrow(m_stage2Arrow, "stage2Arrow", GetMarker(1), width);
    PlaceArrow(m_stage3Arrow, "stage3Arrow", GetMarker(2), width);
    if (!m_bar) return;
    m_bar->SetColor(ColorOfStage(data.GetCurrentStage()));
    m_bar->setValue(GetValue());
}

}  // namespace Aurelis
