// A visitor over the six kinds of JSON values.
#pragma once

#include "Shared/Json/Elements.h"

namespace json {

class ConstVisitor {
public:
    virtual ~ConstVisitor() {}
    virtual void Visit(const Array& array) = 0;
    virtual void Visit(const Object& object) = 0;
    virtual void Visit(const Number& number) = 0;
    virtual void Visit(const String& string) = 0;
    virtual void Visit(const Boolean& boolean) = 0;
    virtual void Visit(const Null& null) = 0;
};

}  // namespace json
