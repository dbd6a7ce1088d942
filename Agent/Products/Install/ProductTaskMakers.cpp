/*
 * Keeps one maker function per kind of product task in a process-wide table of atomic slots, so
 * makers can be set and asked for on different threads.
 */
#include "Agent/Products/Install/ProductTaskMakers.h"

#include <atomic>

namespace Agent {

namespace {

constexpr int kKinds = 3;

std::atomic<ProductTaskMaker>& Maker(ProductTaskKind kind) {
    static std::atomic<ProductTaskMaker> makers[kKinds] = {};
    return makers[static_cast<int>(kind)];
}

}  // namespace

void SetProductTaskMaker(ProductTaskKind kind, ProductTaskMaker maker) { Maker(kind).store(maker); }

AsyncHandlerPtr MakeProductTask(ProductTaskKind kind, Product& product) {
    ProductTaskMaker make = Maker(kind).load();
    return AsyncHandlerPtr(make ? make(product) : nullptr);
}

OnDemandUpdateRef MakeOnDemandUpdate(Product& product) {
    // Holds the handler until the result has taken its own reference; a handler of another class
    // gives null.
    AsyncHandlerPtr made = MakeProductTask(ProductTaskKind::kOnDemandUpdate, product);
    return OnDemandUpdateRef(dynamic_cast<OnDemandUpdateHandler*>(made.Get()));
}

}  // namespace Agent
