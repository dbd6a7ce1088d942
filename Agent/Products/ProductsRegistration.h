// Makes the product operations' resources known to the service core: their
// type names for "agent.db", the roots a normal Agent builds at every start
// and the game sessions a load brings back. The Agent program calls it once
// before the service starts.
#pragma once

namespace Agent {

void RegisterProductsArea();

}  // namespace Agent
