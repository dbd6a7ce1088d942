// The handlers the operation roots start on a product: its update (by its
// update method), its background download, and the maker the Agent's
// start-up uses to bring back the saved tasks of installs and background
// downloads.
#pragma once

#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/Product.h"
#include "Agent/Service/Tasks/AsyncTask.h"

namespace Agent {

// "patch on demand" (any case): the on-demand updater; otherwise the
// updater of "simple update" and "client update". Null when none is made.
AsyncHandlerPtr CreateUpdateHandler(Product& product);
// The background download of the game's own torrent into its folder, with
// its active data sets and best recorded speed, and an empty change log.
BackfillDownloader* CreateBackfillHandler(Product& product);

// Makes saved "install" and "backfill" tasks known to the start-up.
void RegisterInstallTasks();

}  // namespace Agent
