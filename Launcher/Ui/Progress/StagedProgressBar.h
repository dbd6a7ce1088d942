// The staged bar's logic: the bar value in thousandths, the stage markers
// ahead of the current stage, and, for the update panel, the two arrows and
// the bar's colour name.
#pragma once

#include <vector>

#include "Launcher/App/Progress/UpdateProgressData.h"

class PulsingProgressBar;
class QWidget;

namespace PlayOnDemand {

class ProgressBar {
public:
    struct Marker {
        bool visible = true;
        double position = 0;
    };

    explicit ProgressBar(int stageCount);
    virtual ~ProgressBar();
    virtual void Update(const Aurelis::UpdateProgressData& data);

    int GetValue() const { return m_value; }
    const Marker& GetMarker(int index) const { return m_markers[std::size_t(index)]; }

private:
    int m_stageCount;
    std::vector<Marker> m_markers;
    int m_value = 0;
};

}  // namespace PlayOnDemand

namespace Aurelis {

class UpdateUIProgressBar : public PlayOnDemand::ProgressBar {
public:
    UpdateUIProgressBar(int stageCount, PulsingProgressBar* bar, QWidget* stage2Arrow, QWidget* stage3Arrow);
    void Update(const UpdateProgressData& data) override;

private:
    PulsingProgressBar* m_bar;
    QWidget* m_stage2Arrow;
    QWidget* m_stage3Arrow;
};

}  // namespace Aurelis
