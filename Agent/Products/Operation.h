// One open operation on one product. The product admits, joins or refuses
// it when it is opened; it ends when its last reference goes.
#pragma once

#include <string>

#include "Agent/Updates/OperationConflicts.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

class Product;

class Operation : public Tarnwell::Lock::RefCounted, public OperationRecord {
public:
    Operation(Product* product, int32_t kind);
    // Unless refused, the kind leaves the product's running kinds.
    ~Operation() override;

    int32_t GetResult() const { return result; }
    int32_t GetKind() const { return kind; }
    int32_t GetConflictingKind() const { return conflictingKind; }
    std::string GetConflictUri() const;
    std::string GetUri() const;
    std::string GetGameUri() const;

    // The conflict URI of a kind for a uid.
    static std::string GetUriForType(int32_t kind, const std::string& uid);
    // The URI that the operations list names for a kind ("" for none).
    static std::string GetListUri(int32_t kind, const std::string& uid);
    // The member name of a kind in the operations list ("" for none).
    static const char* GetKindName(int32_t kind);

private:
    Tarnwell::Lock::Ref<Product> m_product;
};

using OperationRef = Tarnwell::Lock::Ref<Operation>;

}  // namespace Agent
