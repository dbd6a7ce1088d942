// The update panel: three stage items (SETUP, PLAYABLE, OPTIMAL), the status
// and percentage texts and the staged bar, filled from progress records.
// The widgets are the progress screen's; the panel only points to them.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "Launcher/App/Progress/UpdateProgressData.h"
#include "Launcher/Ui/Progress/StagedProgressBar.h"

class PulsingProgressBar;
class QLabel;
class QWidget;

namespace Aurelis {

class UpdateUI : public QObject {
    Q_OBJECT
public:
    struct StageItem {
        QLabel* label = nullptr;
        QString number;
        QString title;
        QString caption;
        QLabel* infoLabel = nullptr;
        QString info;
        QWidget* widget = nullptr;
    };

    UpdateUI(QWidget* screen, PulsingProgressBar* progressBar);
    ~UpdateUI() override;

    void SetProgress(const UpdateProgressData& data);
    void Update(const UpdateProgressData& data);
    const StageItem& GetStageItem(int index) const { return m_stages[index]; }

public slots:
    void ShowLabels(bool show);

private:
    void SetStageActive(StageItem& item);
    void SetStageInactive(StageItem& item);
    void SetStageDetail(StageItem& item, const UpdateProgressData::Stage& stage, bool complete);
    void RefreshStage(StageItem& item);
    QString StatusText(const UpdateProgressData& data) const;

    QLabel* m_statusText = nullptr;
    QLabel* m_percentageText = nullptr;
    StageItem m_stages[UpdateProgressData::kStageCount];
    std::unique_ptr<UpdateUIProgressBar> m_bar;
};

}  // namespace Aurelis
