/*
 * Ties an operation's life to its entry among the product's running kinds and spells the URIs
 * clients see for each kind. The kind is an index into three tables that differ on purpose, so a
 * new kind needs a row and a wider range check in each.
 */
#include "Agent/Products/Operation.h"

#include <cstdio>

#include "Agent/Products/Product.h"

namespace Agent {

namespace {

std::string Format(const char* format, const std::string& uid) {
    char text[1024];
    std::snprintf(text, sizeof text, format, uid.c_str());
    return text;
}

}  // namespace

Operation::Operation(Product* product, int32_t kindAsked) : m_product(product) { kind = kindAsked; }

// An operation that joined a running one ends its kind here too; only a refused one, which was not
// admitted, does not.
Operation::~Operation() {
    if (result != kOperationConflict && m_product) m_product->EndOperation(kind);
}

std::string Operation::GetConflictUri() const { return GetUriForType(conflictingKind, m_product->Uid()); }
std::string Operation::GetUri() const { return GetUriForType(kind, m_product->Uid()); }
std::string Operation::GetGameUri() const { return GetUriForType(kOperationGame, m_product->Uid()); }

std::string Operation::GetUriForType(int32_t type, const std::string& uid) {
    static const char* const kFormats[] = {"/game/%s",      "/install/%s",     "/update/%s",
                                           "/version/%s",   "/gamesession/%s", "/repair/%s",
                                           "/uninstall/%s", "/backfill/%s",    "/install/%s"};
    // Valid kinds are 0 to 8 here, but 1 to 9 in the two list functions.
    if (type < 0 || type > 8) return Format("Invalid request issued for %s", uid);
    return Format(kFormats[type], uid);
}

// Kind 6 shows the difference: "/uninstall/<uid>" from GetUriForType, "/game/<uid>" here.
std::string Operation::GetListUri(int32_t type, const std::string& uid) {
    static const char* const kFormats[] = {nullptr,           "/install/%s", "/update/%s", "/version/%s",
                                           "/gamesession/%s", "/repair/%s",  "/game/%s",   "/backfill/%s",
                                           "/game/%s",        "/game/%s"};
    if (type < 1 || type > 9) return std::string();
    return Format(kFormats[type], uid);
}

const char* Operation::GetKindName(int32_t type) {
    static const char* const kNames[] = {"game",   "install",   "update",   "version", "gamesession",
                                         "repair", "uninstall", "backfill", "move",    "modify"};
    return type >= 1 && type <= 9 ? kNames[type] : "";
}

}  // namespace Agent
