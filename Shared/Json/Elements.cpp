// The element's implementation objects and the cast visitors behind
// CastTo, ConvertTo and equality.
#include "Shared/Json/Elements.h"

#include <utility>

#include "Shared/Json/Visitor.h"

namespace json {

class UnknownElement::Imp {
public:
    virtual ~Imp() {}
    virtual Imp* Clone() const = 0;
    virtual bool Compare(const UnknownElement& other) const = 0;
    virtual void Accept(ConstVisitor& visitor) const = 0;
    virtual void Accept(Visitor& visitor) = 0;
};

class UnknownElement::CastVisitor : public Visitor {
public:
    void Visit(Array&) override {}
    void Visit(Object&) override {}
    void Visit(Number&) override {}
    void Visit(String&) override {}
    void Visit(Boolean&) override {}
    void Visit(Null&) override {}
};

class UnknownElement::ConstCastVisitor : public ConstVisitor {
public:
    void Visit(const Array&) override {}
    void Visit(const Object&) override {}
    void Visit(const Number&) override {}
    void Visit(const String&) override {}
    void Visit(const Boolean&) override {}
    void Visit(const Null&) override {}
};

template <typename ElementTypeT>
class UnknownElement::CastVisitor_T : public CastVisitor {
public:
    using CastVisitor::Visit;
    void Visit(ElementTypeT& element) override { m_pElement = &element; }
    ElementTypeT* m_pElement = nullptr;
};

template <typename ElementTypeT>
class UnknownElement::ConstCastVisitor_T : public ConstCastVisitor {
public:
    using ConstCastVisitor::Visit;
    void Visit(const ElementTypeT& element) override { m_pElement = &element; }
    const ElementTypeT* m_pElement = nullptr;
};

template <typename ElementTypeT>
class UnknownElement::Imp_T : public Imp {
public:
    explicit Imp_T(const ElementTypeT& element) : m_element(element) {}

    Imp* Clone() const override { return new Imp_T<ElementTypeT>(*this); }

    bool Compare(const UnknownElement& other) const override {
        ConstCastVisitor_T<ElementTypeT> castVisitor;
        other.Accept(castVisitor);
        return castVisitor.m_pElement && m_element == *castVisitor.m_pElement;
    }

    void Accept(ConstVisitor& visitor) const override { visitor.Visit(m_element); }
    void Accept(Visitor& visitor) override { visitor.Visit(m_element); }

private:
    ElementTypeT m_element;
};

UnknownElement::UnknownElement() : m_pImp(new Imp_T<Null>(Null())) {}
UnknownElement::UnknownElement(const UnknownElement& other) : m_pImp(other.m_pImp->Clone()) {}
UnknownElement::UnknownElement(const Object& object) : m_pImp(new Imp_T<Object>(object)) {}
UnknownElement::UnknownElement(const Array& array) : m_pImp(new Imp_T<Array>(array)) {}
UnknownElement::UnknownElement(const Number& number) : m_pImp(new Imp_T<Number>(number)) {}
UnknownElement::UnknownElement(const Boolean& boolean) : m_pImp(new Imp_T<Boolean>(boolean)) {}
UnknownElement::UnknownElement(const String& string) : m_pImp(new Imp_T<String>(string)) {}
UnknownElement::UnknownElement(const Null& null) : m_pImp(new Imp_T<Null>(null)) {}
UnknownElement::UnknownElement(bool boolean) : UnknownElement(Boolean(boolean)) {}
UnknownElement::UnknownElement(const std::string& string) : UnknownElement(String(string)) {}
UnknownElement::UnknownElement(const char* string) : UnknownElement(String(std::string(string ? string : ""))) {}

UnknownElement::~UnknownElement() { delete m_pImp; }

UnknownElement& UnknownElement::operator=(const UnknownElement& other) {
    Imp* copy = other.m_pImp->Clone();
    delete m_pImp;
    m_pImp = copy;
    return *this;
}

bool UnknownElement::operator==(const UnknownElement& other) const { return m_pImp->Compare(other); }

void UnknownElement::Accept(ConstVisitor& visitor) const { static_cast<const Imp*>(m_pImp)->Accept(visitor); }
void UnknownElement::Accept(Visitor& visitor) { m_pImp->Accept(visitor); }

template <typename ElementTypeT>
const ElementTypeT& UnknownElement::CastTo() const {
    ConstCastVisitor_T<ElementTypeT> castVisitor;
    Accept(castVisitor);
    if (!castVisitor.m_pElement) throw Exception("Bad cast");
    return *castVisitor.m_pElement;
}

template <typename ElementTypeT>
ElementTypeT& UnknownElement::ConvertTo() {
    CastVisitor_T<ElementTypeT> castVisitor;
    Accept(castVisitor);
    if (!castVisitor.m_pElement) {
        *this = UnknownElement(ElementTypeT());
        Accept(castVisitor);
    }
    return *castVisitor.m_pElement;
}

#define JSON_INSTANTIATE_CASTS(T)                           \
    template const T& UnknownElement::CastTo<T>() const; \
    template T& UnknownElement::ConvertTo<T>();
JSON_INSTANTIATE_CASTS(Object)
JSON_INSTANTIATE_CASTS(Array)
JSON_INSTANTIATE_CASTS(Number)
JSON_INSTANTIATE_CASTS(String)
JSON_INSTANTIATE_CASTS(Boolean)
JSON_INSTANTIATE_CASTS(Null)
#undef JSON_INSTANTIATE_CASTS

Object& Object::operator=(const Object& other) {
    if (this == &other) return *this;
    // Copy first: the source may be a value held inside this object.
    Members source(other.m_members);
    iterator target = m_members.begin();
    Members::iterator from = source.begin();
    for (; target != m_members.end() && from != source.end(); ++target, ++from) {
        target->name = std::move(from->name);
        target->element = from->element;
    }
    m_members.erase(target, m_members.end());
    m_members.splice(m_members.end(), source, from, source.end());
    return *this;
}

bool Object::operator==(const Object& other) const {
    const_iterator left = m_members.begin();
    const_iterator right = other.m_members.begin();
    for (; left != m_members.end() && right != other.m_members.end(); ++left, ++right)
        if (!(*left == *right)) return false;
    return left == m_members.end() && right == other.m_members.end();
}

Object::iterator Object::Find(const std::string& name) {
    for (iterator it = m_members.begin(); it != m_members.end(); ++it)
        if (it->name == name) return it;
    return m_members.end();
}

Object::const_iterator Object::Find(const std::string& name) const {
    for (const_iterator it = m_members.begin(); it != m_members.end(); ++it)
        if (it->name == name) return it;
    return m_members.end();
}

Object::iterator Object::Insert(const Member& member) { return Insert(member, m_members.end()); }

Object::iterator Object::Insert(const Member& member, iterator where) {
    if (Find(member.name) != m_members.end())
        throw Exception("Object member already exists: " + member.name);
    return m_members.insert(where, member);
}

UnknownElement& Object::operator[](const std::string& name) {
    iterator it = Find(name);
    if (it == m_members.end()) it = m_members.insert(m_members.end(), Member(name));
    return it->element;
}

const UnknownElement& Object::operator[](const std::string& name) const {
    const_iterator it = Find(name);
    if (it == m_members.end()) throw Exception("Object member not found: " + name);
    return it->element;
}

Array::iterator Array::Insert(const UnknownElement& element) {
    m_elements.push_back(element);
    return m_elements.end() - 1;
}

}  // namespace json
