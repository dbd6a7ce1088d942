#include "Agent/Products/ProductRoots.h"

namespace Agent {

// A game records no sessions until the product model gives it a product.
void GameResource::AddRecordedSessions(GameSessionRootResource& sessions) {
    std::lock_guard<std::recursive_mutex> guard(sessions.SessionLock());
}

}  // namespace Agent
