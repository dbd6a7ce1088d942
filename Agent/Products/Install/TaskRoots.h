// The handlers the operation roots start on a product: its background
// download, and the maker the Agent's start-up uses to bring back the saved
// tasks of installs and background downloads.
#pragma once

#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/Product.h"
#include "Agent/Service/Tasks/AsyncTask.h"

namespace Agent {

// The background download of the game's own torrent into its folder, with its
// active data sets and best recorded speed.
BackfillDownloader* CreateBackfillHandler(Product& product);

// Makes saved "install" and "backfill" tasks known to the start-up.
void RegisterInstallTasks();

}  // namespace Agent
