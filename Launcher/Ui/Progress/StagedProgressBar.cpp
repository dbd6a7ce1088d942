#include "Launcher/Ui/Progress/StagedProgressBar.h"

#include <QWidget>

#include "Launcher/Ui/Progress/PulsingProgressBar.h"

namespace PlayOnDemand {

ProgressBar::ProgressBar(int stageCount) : stageCount_(stageCount), markers_(std::size_t(stageCount)) {}
ProgressBar::~ProgressBar() = default;

void ProgressBar::Update(const Aurelis::UpdateProgressData& data) {
    const int current = data.GetCurrentStage();
    for (int i = 0; i < stageCount_; ++i) {
        Marker& marker = markers_[std::size_t(i)];
        if (i > current) {
            marker.visible = true;
            marker.position = data.GetStageThreshold(i);
        } else {
            marker.visible = false;
        }
    }
    value_ = int(data.GetProgress() * 1000);
}

}  // namespace PlayOnDemand

namespace Aurelis {

namespace {

void PlaceArrow(QWidget* arrow, const char* name, const PlayOnDemand::ProgressBar::Marker& marker, int barWidth) {
    if (!arrow) return;
    arrow->setVisible(marker.visible);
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
    : ProgressBar(stageCount), bar_(bar), stage2Arrow_(stage2Arrow), stage3Arrow_(stage3Arrow) {}

void UpdateUIProgressBar::Update(const UpdateProgressData& data) {
    ProgressBar::Update(data);
    const int width = bar_ ? bar_->width() : 0;
    PlaceArrow(stage2Arrow_, "stage2Arrow", GetMarker(1), width);
    PlaceArrow(stage3Arrow_, "stage3Arrow", GetMarker(2), width);
    if (!bar_) return;
    bar_->SetColor(ColorOfStage(data.IsRebasing() ? -1 : data.GetCurrentStage()));
    bar_->setValue(GetValue());
}

}  // namespace Aurelis
