// The launcher's progress record of an installation or update: overall
// progress, download rate and three stages (SETUP, PLAYABLE, OPTIMAL), each
// with its byte and update counts and the progress past which it is the
// current stage. A plain value that travels through queued connections.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <memory>

namespace Aurelis {

class UpdateProgressData {
public:
    class Stage {
    public:
        std::int64_t GetRequired() const { return required; }
        std::int64_t GetDownloaded() const { return downloaded; }
        std::int64_t GetRemaining() const { return required - downloaded; }
        std::int64_t GetPermille() const { return required == 0 ? 1000 : downloaded * 1000 / required; }
        std::int64_t GetUpdateTotal() const { return updateTotal; }
        std::int64_t GetUpdateCurrent() const { return updateCurrent; }
        std::int64_t GetUpdateRemaining() const { return updateTotal - updateCurrent; }
        double GetThreshold() const { return threshold; }

        std::int64_t required = 0;
        std::int64_t downloaded = 0;
        std::int64_t updateTotal = 0;
        std::int64_t updateCurrent = 0;
        double threshold = 1.0;
    };

    static constexpr int kStageCount = 3;

    UpdateProgressData();
    UpdateProgressData(const UpdateProgressData& other);
    UpdateProgressData& operator=(const UpdateProgressData& other);
    ~UpdateProgressData();

    void SetProgress(double progress);
    double GetProgress() const;
    void SetDownloadRate(std::int64_t rate);
    std::int64_t GetDownloadRate() const;
    void SetStage(int index, std::int64_t required, std::int64_t downloaded, std::int64_t updateTotal,
                  std::int64_t updateCurrent, double threshold);

    int GetStageCount() const;
    const Stage& GetStage(int index) const;
    std::int64_t GetStageRequired(int index) const;
    double GetStageThreshold(int index) const;

    std::int64_t GetTotalRequired() const;
    std::int64_t GetCurrentTotal() const;
    std::int64_t GetTotalRemaining() const;
    std::int64_t GetTotalUpdateTotal() const;

    bool IsStaged() const;
    int GetCurrentStage() const;
    // Called on the kept record with the new one: the stage sizes changed
    // under a running download (never when the kept one is single-stage).
    bool NeedsRecalibration(const UpdateProgressData& other) const;

private:
    struct Data;
    std::unique_ptr<Data> m_d;
};

}  // namespace Aurelis

Q_DECLARE_METATYPE(Aurelis::UpdateProgressData)
