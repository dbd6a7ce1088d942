// JSON values: an element owns one value of one of six kinds (object,
// array, number, string, boolean, null). Copies are always deep; moves hand
// the value over without copying and leave the source holding Null.
//
// An element is 16 bytes: numbers, booleans, null and strings live inside
// it (a long string's text in a block of its own), objects and arrays in a
// body of their own. So an object or array that CastTo or ConvertTo returns
// stays where it is until its element is assigned or destroyed, even when
// the element itself moves (inside an object or array growing around it); a
// string, number or boolean moves with its element, so a reference to one
// lasts until the next insert into the object or array that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Shared/Json/BodyPool.h"
#include "Shared/Json/Text.h"

namespace json {

class Visitor;
class ConstVisitor;

// Every error of the JSON library derives from this; the message is all.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A thin wrapper around one plain value.
template <typename DataTypeT>
class TrivialType_T {
public:
    TrivialType_T(const DataTypeT& value = DataTypeT()) : m_value(value) {}
    TrivialType_T(DataTypeT&& value) : m_value(std::move(value)) {}

    operator DataTypeT&() { return m_value; }
    operator const DataTypeT&() const { return m_value; }
    DataTypeT& Value() { return m_value; }
    const DataTypeT& Value() const { return m_value; }

    bool operator==(const TrivialType_T& other) const { return m_value == other.m_value; }

private:
    DataTypeT m_value;
};

typedef TrivialType_T<double> Number;
typedef TrivialType_T<bool> Boolean;
typedef TrivialType_T<Text> String;

class Null {
public:
    bool operator==(const Null&) const { return true; }
};

class Object;
class Array;

class UnknownElement {
public:
    UnknownElement() noexcept { SetNull(); }
    UnknownElement(const UnknownElement& other);
    UnknownElement(const Object& object);
    UnknownElement(const Array& array);
    UnknownElement(const Number& number);
    UnknownElement(const Boolean& boolean);
    UnknownElement(const String& string);
    UnknownElement(const Null& null);
    UnknownElement(UnknownElement&& other) noexcept { TakeFrom(other); }
    UnknownElement(Object&& object);
    UnknownElement(Array&& array);
    UnknownElement(String&& string);

    // Conveniences so that plain C++ values can be assigned directly.
    template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
    UnknownElement(T number) : UnknownElement(Number(static_cast<double>(number))) {}
    UnknownElement(bool boolean);
    UnknownElement(const std::string& string);
    UnknownElement(std::string&& string);
    UnknownElement(const char* string);

    ~UnknownElement() {
        if (Owns()) Release();
    }

    // The source is cloned before the old value goes, so assigning from one
    // of this element's own sub-elements, or from itself, is safe.
    UnknownElement& operator=(const UnknownElement& other);
    UnknownElement& operator=(UnknownElement&& other) noexcept {
        if (this == &other) return *this;
        UnknownElement taken(std::move(other));  // before the old value goes: the source may live inside it
        if (Owns()) Release();
        TakeFrom(taken);
        return *this;
    }

    bool operator==(const UnknownElement& other) const;
    bool operator!=(const UnknownElement& other) const { return !(*this == other); }

    void Accept(ConstVisitor& visitor) const;
    void Accept(Visitor& visitor);

    // The held value when it is of kind T; json::Exception "Bad cast" otherwise.
    template <typename ElementTypeT>
    const ElementTypeT& CastTo() const;

    // The held value of kind T; another kind is first replaced by T's default.
    template <typename ElementTypeT>
    ElementTypeT& ConvertTo();

    // Whether the element holds kind T; changes nothing.
    template <typename ElementTypeT>
    bool Is() const {
        return Held<ElementTypeT>() != nullptr;
    }

private:
    friend class Reader;  // builds each value it reads in its fresh element

    // The kind is the last byte, where a string's text keeps its tag (its
    // size when short, or the long mark): the other kinds take values a
    // text never has, and every other value is a string.
    enum Kind : unsigned char { kNull = 0x10, kBoolean, kNumber, kObject, kArray };
    static constexpr size_t kKindAt = Text::kTagAt;
    static_assert(!Text::IsTag(kNull) && !Text::IsTag(kBoolean) && !Text::IsTag(kNumber) && !Text::IsTag(kObject) &&
                      !Text::IsTag(kArray),
                  "no text's tag is another kind's");

    unsigned char KindByte() const noexcept { return reinterpret_cast<const unsigned char*>(this)[kKindAt]; }
    bool IsString() const noexcept { return static_cast<unsigned char>(KindByte() - kNull) > kArray - kNull; }
    // Whether anything outside the element is held: a long text, an object or an array.
    bool Owns() const noexcept {
        const unsigned char kind = KindByte();
        return kind == Text::kLongTag || kind == kObject || kind == kArray;
    }
    // Sets a kind other than a string's; the bytes between the value and
    // the kind are zeros.
    void SetKind(Kind kind) noexcept {
        const uint64_t word = uint64_t{kind} << (8 * (kKindAt - 8));
        std::memcpy(reinterpret_cast<unsigned char*>(this) + 8, &word, sizeof(word));
    }
    void SetNull() noexcept {
        m_object = nullptr;
        SetKind(kNull);
    }

    // Makes a Null element hold a new T, its body built in place.
    template <typename ElementTypeT>
    ElementTypeT& MakeBody(Kind kind, ElementTypeT*& body) {
        body = BodyPool::New<ElementTypeT>();
        SetKind(kind);
        return *body;
    }

    template <typename ElementTypeT>
    ElementTypeT* Held() const;  // the value when it is of that kind, else null
    // An element holding T's default, its body built in place.
    template <typename ElementTypeT>
    static UnknownElement Default();
    void Release() noexcept;                     // frees a long text, an object or an array and holds Null
    void CopyFrom(const UnknownElement& other);  // into a Null element

    // Into a Null element; the source is left holding Null. The value's 16
    // bytes (a number, a boolean, a text or a pointer, and the kind) move as
    // they are.
    void TakeFrom(UnknownElement& other) noexcept {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(*this));
        other.SetNull();
    }

    union {
        Number m_number;
        Boolean m_boolean;
        String m_string;  // the text, with its block when long, is owned, as are the object and the array
        Object* m_object;
        Array* m_array;
    };
};

// An ordered list of uniquely named members; names compare byte for byte.
// Held in one block: an insert may move the members, so a reference to a
// member (or an iterator), or to a string, number or boolean a member holds,
// lasts until the next insert into the same object; the objects and arrays
// the members hold stay in place.
class Object {
public:
    struct Member {
        Member() = default;
        Member(Text nameIn, UnknownElement elementIn = UnknownElement())
            : name(std::move(nameIn)), element(std::move(elementIn)) {}
        bool operator==(const Member& other) const { return name == other.name && element == other.element; }

        Text name;
        UnknownElement element;
    };

    typedef std::vector<Member, PoolAllocator<Member>> Members;
    typedef Members::iterator iterator;
    typedef Members::const_iterator const_iterator;

    Object() = default;
    Object(const Object& other);
    Object(Object&& other) noexcept;
    // Position by position: names and elements assigned in place, extra
    // source members appended, surplus members erased.
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;

    bool operator==(const Object& other) const;

    iterator Begin() { return m_members.begin(); }
    iterator End() { return m_members.end(); }
    const_iterator Begin() const { return m_members.begin(); }
    const_iterator End() const { return m_members.end(); }
    iterator begin() { return m_members.begin(); }
    iterator end() { return m_members.end(); }
    const_iterator begin() const { return m_members.begin(); }
    const_iterator end() const { return m_members.end(); }

    size_t Size() const { return m_members.size(); }
    bool Empty() const { return m_members.empty(); }

    iterator Find(const std::string& name);
    const_iterator Find(const std::string& name) const;

    // Copies (or moves) the member in before `where` (the end by default); a
    // name that exists throws "Object member already exists: <name>" and
    // leaves both the object and the member as they were.
    iterator Insert(const Member& member);
    iterator Insert(const Member& member, iterator where);
    iterator Insert(Member&& member);
    iterator Insert(Member&& member, iterator where);

    // Missing names are appended as Null.
    UnknownElement& operator[](const std::string& name);
    // Missing names throw "Object member not found: <name>".
    const UnknownElement& operator[](const std::string& name) const;

private:
    friend class Reader;  // builds objects in one block and takes back what an unreadable text added

    // Erases every member after the first `count`.
    void KeepFirst(size_t count);

    // Beside the ordered members, once an object is large enough for a scan
    // to cost more than hashing: open addressing over the members' name
    // hashes, never more than three quarters full. Empty while the object is small.
    struct IndexSlot {
        uint32_t tag = 0;  // the name's hash, never 0; 0 marks a free slot
        uint32_t position = 0;
    };
    typedef std::vector<IndexSlot> Index;
    static constexpr size_t kIndexFrom = 16;

    template <typename MemberT>
    iterator InsertMember(MemberT&& member, iterator where);
    template <typename MemberT>
    iterator Place(MemberT&& member, iterator where, uint32_t tag);
    iterator FindName(std::string_view name) const;
    iterator FindIndexed(std::string_view name, uint32_t tag) const;
    // Starts loading the index slot where a lookup of `name` begins, so that
    // a large object's insert finds it in the cache.
    void PrefetchSlot(std::string_view name) const;
    void GrowIndexFor(size_t count);
    void RebuildIndex();

    Members m_members;
    std::unique_ptr<Index> m_index;  // a pointer keeps a small object small
};

// An ordered sequence of elements, appended at the end. Held in one block:
// appending may move the elements, so a reference to an element, or to a
// string, number or boolean it holds, lasts until the next Insert; the
// objects and arrays they hold stay in place.
class Array {
public:
    typedef std::vector<UnknownElement, PoolAllocator<UnknownElement>> Elements;
    typedef Elements::iterator iterator;
    typedef Elements::const_iterator const_iterator;

    bool operator==(const Array& other) const { return m_elements == other.m_elements; }

    iterator Begin() { return m_elements.begin(); }
    iterator End() { return m_elements.end(); }
    const_iterator Begin() const { return m_elements.begin(); }
    const_iterator End() const { return m_elements.end(); }
    iterator begin() { return m_elements.begin(); }
    iterator end() { return m_elements.end(); }
    const_iterator begin() const { return m_elements.begin(); }
    const_iterator end() const { return m_elements.end(); }

    size_t Size() const { return m_elements.size(); }
    bool Empty() const { return m_elements.empty(); }

    // Appends a deep copy (or the moved element) and returns an iterator to it.
    iterator Insert(const UnknownElement& element);
    iterator Insert(UnknownElement&& element);

private:
    friend class Reader;  // hands over a read array in one block of the right size

    Elements m_elements;
};

}  // namespace json
