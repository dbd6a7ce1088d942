// The download statistics record the connection dialog shows; the flow
// controller builds it from the engine's connection-information result.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

struct ConnectionInfo {
    bool error = false;
    std::int64_t total = 0;
    double completed = 0;
    std::int64_t downloaded = 0;
    std::int64_t downloadRate = 0;
    QString localAddress;
    QString publicAddress;
    std::int64_t p2pDownloaded = 0;
    std::int64_t p2pDownloadRate = 0;
    std::int64_t directDownloaded = 0;
    std::int64_t directDownloadRate = 0;
    std::int64_t uploaded = 0;
    std::int64_t uploadRate = 0;
};

Q_DECLARE_METATYPE(ConnectionInfo)
