// The element's implementation objects and the cast visitors behind
// CastTo, ConvertTo and equality.
#include "Shared/Json/Elements.h"

#include <functional>
#include <iterator>
#include <string_view>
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
    explicit Imp_T(ElementTypeT&& element) : m_element(std::move(element)) {}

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

namespace {

// What a null implementation pointer holds; Null has no state to change.
Null g_null;

}  // namespace

UnknownElement::UnknownElement() : m_pImp(nullptr) {}
UnknownElement::UnknownElement(const UnknownElement& other) : m_pImp(other.m_pImp ? other.m_pImp->Clone() : nullptr) {}
UnknownElement::UnknownElement(UnknownElement&& other) noexcept : m_pImp(other.m_pImp) { other.m_pImp = nullptr; }
UnknownElement::UnknownElement(const Object& object) : m_pImp(new Imp_T<Object>(object)) {}
UnknownElement::UnknownElement(Object&& object) : m_pImp(new Imp_T<Object>(std::move(object))) {}
UnknownElement::UnknownElement(const Array& array) : m_pImp(new Imp_T<Array>(array)) {}
UnknownElement::UnknownElement(Array&& array) : m_pImp(new Imp_T<Array>(std::move(array))) {}
UnknownElement::UnknownElement(const Number& number) : m_pImp(new Imp_T<Number>(number)) {}
UnknownElement::UnknownElement(const Boolean& boolean) : m_pImp(new Imp_T<Boolean>(boolean)) {}
UnknownElement::UnknownElement(const String& string) : m_pImp(new Imp_T<String>(string)) {}
UnknownElement::UnknownElement(String&& string) : m_pImp(new Imp_T<String>(std::move(string))) {}
UnknownElement::UnknownElement(const Null&) : m_pImp(nullptr) {}
UnknownElement::UnknownElement(bool boolean) : UnknownElement(Boolean(boolean)) {}
UnknownElement::UnknownElement(const std::string& string) : UnknownElement(String(string)) {}
UnknownElement::UnknownElement(std::string&& string) : UnknownElement(String(std::move(string))) {}
UnknownElement::UnknownElement(const char* string) : UnknownElement(String(std::string(string ? string : ""))) {}

UnknownElement::~UnknownElement() { delete m_pImp; }

UnknownElement& UnknownElement::operator=(const UnknownElement& other) {
    Imp* copy = other.m_pImp ? other.m_pImp->Clone() : nullptr;
    delete m_pImp;
    m_pImp = copy;
    return *this;
}

UnknownElement& UnknownElement::operator=(UnknownElement&& other) noexcept {
    // Taken before the old value goes: the source may live inside it.
    Imp* taken = other.m_pImp;
    other.m_pImp = nullptr;
    delete m_pImp;
    m_pImp = taken;
    return *this;
}

bool UnknownElement::operator==(const UnknownElement& other) const {
    if (m_pImp) return m_pImp->Compare(other);
    ConstCastVisitor_T<Null> castVisitor;
    other.Accept(castVisitor);
    return castVisitor.m_pElement != nullptr;
}

void UnknownElement::Accept(ConstVisitor& visitor) const {
    if (m_pImp)
        static_cast<const Imp*>(m_pImp)->Accept(visitor);
    else
        visitor.Visit(static_cast<const Null&>(g_null));
}

void UnknownElement::Accept(Visitor& visitor) {
    if (m_pImp)
        m_pImp->Accept(visitor);
    else
        visitor.Visit(g_null);
}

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

namespace {

size_t HashName(const std::string& name) {
    size_t hash = std::hash<std::string_view>()(name);
    return hash ? hash : 1;
}

}  // namespace

Object::Object(const Object& other) : m_members(other.m_members) { RebuildIndex(); }

// A list keeps its nodes when it is moved, so the index stays valid.
Object::Object(Object&& other) noexcept
    : m_members(std::move(other.m_members)), m_index(std::move(other.m_index)) {
    other.m_members.clear();
}

Object& Object::operator=(Object&& other) noexcept {
    if (this == &other) return *this;
    m_members = std::move(other.m_members);
    m_index = std::move(other.m_index);
    other.m_members.clear();
    return *this;
}

Object& Object::operator=(const Object& other) {
    if (this == &other) return *this;
    // Copy first: the source may be a value held inside this object.
    Members source(other.m_members);
    iterator target = m_members.begin();
    Members::iterator from = source.begin();
    for (; target != m_members.end() && from != source.end(); ++target, ++from) {
        target->name = std::move(from->name);
        target->element = std::move(from->element);
    }
    m_members.erase(target, m_members.end());
    m_members.splice(m_members.end(), source, from, source.end());
    RebuildIndex();
    return *this;
}

bool Object::operator==(const Object& other) const {
    const_iterator left = m_members.begin();
    const_iterator right = other.m_members.begin();
    for (; left != m_members.end() && right != other.m_members.end(); ++left, ++right)
        if (!(*left == *right)) return false;
    return left == m_members.end() && right == other.m_members.end();
}

Object::iterator Object::FindIndexed(const std::string& name, size_t hash) const {
    const Index& index = *m_index;
    const size_t mask = index.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const IndexSlot& entry = index[slot];
        if (entry.hash == 0) return const_cast<Members&>(m_members).end();
        if (entry.hash == hash && entry.member->name == name) return entry.member;
    }
}

Object::iterator Object::Find(const std::string& name) {
    if (m_index) return FindIndexed(name, HashName(name));
    for (iterator it = m_members.begin(); it != m_members.end(); ++it)
        if (it->name == name) return it;
    return m_members.end();
}

Object::const_iterator Object::Find(const std::string& name) const { return const_cast<Object*>(this)->Find(name); }

namespace {

template <typename Slot>
void PutSlot(std::vector<Slot>& index, const Slot& entry) {
    const size_t mask = index.size() - 1;
    size_t slot = entry.hash & mask;
    while (index[slot].hash != 0) slot = (slot + 1) & mask;
    index[slot] = entry;
}

}  // namespace

// Makes room for `count` members, doubling from the stored hashes without
// touching the members. Called before the list changes, so running out of
// memory leaves list and index agreeing.
void Object::GrowIndexFor(size_t count) {
    Index& index = *m_index;
    if (2 * count <= index.size()) return;
    Index larger(2 * index.size());
    for (const IndexSlot& entry : index)
        if (entry.hash != 0) PutSlot(larger, entry);
    index.swap(larger);
}

// Without an index (none yet, or no memory for one) lookups scan the list.
void Object::RebuildIndex() {
    m_index.reset();
    if (m_members.size() < kIndexFrom) return;
    size_t capacity = 2 * kIndexFrom;
    while (capacity < 2 * m_members.size()) capacity *= 2;
    std::unique_ptr<Index> index(new Index(capacity));
    for (iterator it = m_members.begin(); it != m_members.end(); ++it) PutSlot(*index, IndexSlot{HashName(it->name), it});
    m_index = std::move(index);
}

// `hash` is the name's hash when the object is indexed, else unused.
template <typename MemberT>
Object::iterator Object::Place(MemberT&& member, iterator where, size_t hash) {
    if (m_index) GrowIndexFor(m_members.size() + 1);
    iterator it = m_members.insert(where, std::forward<MemberT>(member));
    if (m_index)
        PutSlot(*m_index, IndexSlot{hash, it});
    else if (m_members.size() >= kIndexFrom)
        RebuildIndex();
    return it;
}

template <typename MemberT>
Object::iterator Object::InsertMember(MemberT&& member, iterator where) {
    const bool indexed = m_index != nullptr;
    const size_t hash = indexed ? HashName(member.name) : 0;
    iterator found = indexed ? FindIndexed(member.name, hash) : Find(member.name);
    if (found != m_members.end()) throw Exception("Object member already exists: " + member.name);
    return Place(std::forward<MemberT>(member), where, hash);
}

Object::iterator Object::Insert(const Member& member) { return InsertMember(member, m_members.end()); }
Object::iterator Object::Insert(const Member& member, iterator where) { return InsertMember(member, where); }
Object::iterator Object::Insert(Member&& member) { return InsertMember(std::move(member), m_members.end()); }
Object::iterator Object::Insert(Member&& member, iterator where) { return InsertMember(std::move(member), where); }

void Object::KeepFirst(size_t count) {
    if (count >= m_members.size()) return;
    m_members.erase(std::next(m_members.begin(), static_cast<std::ptrdiff_t>(count)), m_members.end());
    RebuildIndex();
}

UnknownElement& Object::operator[](const std::string& name) {
    const size_t hash = m_index ? HashName(name) : 0;
    iterator it = m_index ? FindIndexed(name, hash) : Find(name);
    if (it == m_members.end()) it = Place(Member(name), m_members.end(), hash);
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

Array::iterator Array::Insert(UnknownElement&& element) {
    m_elements.push_back(std::move(element));
    return m_elements.end() - 1;
}

}  // namespace json
