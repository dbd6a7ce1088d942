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

#include <algorithm>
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

class ConstVisitor;

// Every error of the JSON library derives from this; the message is all.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A growable run of T in one block from the pool, in 16 bytes: the block,
// and 32-bit size and capacity (growing past 2^32 - 1 items throws). It
// grows by doubling; iterators are plain pointers. An insert that throws
// leaves it as it was. Items move by their bytes (an element and a member
// hold no pointer into themselves), so growing is one copy of the block. A block of kHeadFrom items or more carries a
// head in front: one pointer for the owner's own use, null in a new block and moved along with the items, never copied.
template <typename T, size_t kHeadFrom = SIZE_MAX>
class PoolVector {
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;
    static constexpr size_t kMaxSize = UINT32_MAX;
    static_assert(std::is_nothrow_move_constructible_v<T>, "items move without throwing");

    PoolVector() noexcept = default;
    // Delegating: the items copied before one that throws are destroyed.
    PoolVector(const PoolVector& other) : PoolVector() {
        reserve(other.m_size);
        for (const T& item : other) Append(item);
    }
    PoolVector(PoolVector&& other) noexcept : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity) {
        other.m_data = nullptr;
        other.m_size = other.m_capacity = 0;
    }
    PoolVector& operator=(const PoolVector& other) {
        PoolVector copy(other);
        swap(copy);
        return *this;
    }
    PoolVector& operator=(PoolVector&& other) noexcept {
        PoolVector taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~PoolVector() {
        clear();
        FreeBlock(m_data, m_capacity);
    }

    iterator begin() noexcept { return m_data; }
    iterator end() noexcept { return m_data + m_size; }
    const_iterator begin() const noexcept { return m_data; }
    const_iterator end() const noexcept { return m_data + m_size; }
    T& operator[](size_t at) noexcept { return m_data[at]; }
    const T& operator[](size_t at) const noexcept { return m_data[at]; }
    size_t size() const noexcept { return m_size; }
    size_t capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_size == 0; }

    void reserve(size_t count) {
        if (count > m_capacity) MoveTo(count);
    }
    void push_back(const T& item) { insert(end(), item); }
    void push_back(T&& item) { insert(end(), std::move(item)); }

    // The item is made before anything moves: it may be one of the items.
    template <typename ItemT>
    iterator insert(const_iterator where, ItemT&& item) {
        const size_t at = static_cast<size_t>(where - m_data);
        if (m_size == m_capacity) return GrowInserting(at, std::forward<ItemT>(item));
        if (at == m_size) return Append(std::forward<ItemT>(item));
        T made(std::forward<ItemT>(item));
        Relocate(m_data + at, m_size - at, m_data + at + 1);
        new (m_data + at) T(std::move(made));
        ++m_size;
        return m_data + at;
    }

    void erase(const_iterator first, const_iterator last) noexcept {
        const size_t at = static_cast<size_t>(first - m_data);
        const size_t count = static_cast<size_t>(last - first);
        for (T* it = m_data + at; it != m_data + at + count; ++it) it->~T();
        Relocate(m_data + at + count, m_size - at - count, m_data + at);
        m_size -= static_cast<uint32_t>(count);
    }

    // Moves the items of `from` from `first` on to the end of this one in
    // one copy; `from` keeps the items before `first`.
    void TakeTail(PoolVector& from, size_t first) {
        const size_t count = from.m_size - first;
        reserve(m_size + count);
        Relocate(from.m_data + first, count, m_data + m_size);
        m_size += static_cast<uint32_t>(count);
        from.m_size = static_cast<uint32_t>(first);
    }
    void clear() noexcept { erase(begin(), end()); }

    void swap(PoolVector& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

    // The head's pointer, or null when the block has no head.
    void** Head() const noexcept { return m_capacity >= kHeadFrom ? reinterpret_cast<void**>(m_data) - 2 : nullptr; }

private:
    static constexpr size_t kHeadBytes = 2 * sizeof(void*);  // keeps the items aligned
    static size_t HeadBytes(size_t capacity) { return capacity >= kHeadFrom ? kHeadBytes : 0; }

    static T* NewBlock(size_t capacity) {
        if (capacity > kMaxSize) throw Exception("JSON object or array too large");
        char* block = static_cast<char*>(BodyPool::AllocateBytes(capacity * sizeof(T) + HeadBytes(capacity)));
        T* data = reinterpret_cast<T*>(block + HeadBytes(capacity));
        if (capacity >= kHeadFrom) reinterpret_cast<void**>(data)[-2] = nullptr;
        return data;
    }
    static void FreeBlock(T* data, size_t capacity) noexcept {
        if (data)
            BodyPool::FreeBytes(reinterpret_cast<char*>(data) - HeadBytes(capacity),
                                capacity * sizeof(T) + HeadBytes(capacity));
    }
    // The source's bytes are left as they were, to be dropped without their destructor.
    static void Relocate(T* from, size_t count, T* to) noexcept {
        if (count) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), count * sizeof(T));
    }
    size_t Grown(size_t count) const {
        const size_t doubled = m_size + std::max<size_t>(m_size, 1);
        return std::max(count, std::min(doubled, kMaxSize));
    }

    template <typename ItemT>
    iterator Append(ItemT&& item) {
        new (m_data + m_size) T(std::forward<ItemT>(item));
        return m_data + m_size++;
    }

    // Takes the old block's head along into a new one.
    void Adopt(T* data, size_t capacity) noexcept {
        if (capacity >= kHeadFrom) reinterpret_cast<void**>(data)[-2] = Head() ? *Head() : nullptr;
        FreeBlock(m_data, m_capacity);
        m_data = data;
        m_capacity = static_cast<uint32_t>(capacity);
    }

    void MoveTo(size_t capacity) {
        T* data = NewBlock(capacity);
        Relocate(m_data, m_size, data);
        Adopt(data, capacity);
    }

    template <typename ItemT>
    iterator GrowInserting(size_t at, ItemT&& item) {
        if (m_size == kMaxSize) throw Exception("JSON object or array too large");
        const size_t capacity = Grown(m_size + 1);
        T* data = NewBlock(capacity);
        try {
            new (data + at) T(std::forward<ItemT>(item));
        } catch (...) {
            FreeBlock(data, capacity);
            throw;
        }
        Relocate(m_data, at, data);
        Relocate(m_data + at, m_size - at, data + at + 1);
        Adopt(data, capacity);
        ++m_size;
        return m_data + at;
    }

    T* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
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

    void Accept(ConstVisitor& visitor) const;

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

    // Makes a Null (or not yet built) element hold a new T, its body built
    // in place from `args`.
    template <typename ElementTypeT, typename... Args>
    ElementTypeT& MakeBody(Kind kind, ElementTypeT*& body, Args&&... args) {
        body = BodyPool::New<ElementTypeT>(std::forward<Args>(args)...);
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

        Text name;
        UnknownElement element;
    };

    static constexpr size_t kIndexFrom = 16;         // members; smaller objects are scanned
    typedef PoolVector<Member, kIndexFrom> Members;  // the head holds the name index
    typedef Members::iterator iterator;
    typedef Members::const_iterator const_iterator;

    Object() = default;
    Object(const Object& other);
    ~Object() { delete IndexOf(); }
    Object(Object&& other) noexcept;
    // Position by position: names and elements assigned in place, extra
    // source members appended, surplus members erased.
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;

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

    // Moves the member in at the end; a name that exists throws "Object
    // member already exists: <name>" and leaves both the object and the
    // member as they were.
    iterator Insert(Member&& member);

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
    // Owned by the object, kept in its block's head: a small object pays nothing for it.
    Index* IndexOf() const noexcept {
        void** head = m_members.Head();
        return head ? static_cast<Index*>(*head) : nullptr;
    }
    void DropIndex() noexcept;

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
};

// An ordered sequence of elements, appended at the end. Held in one block:
// appending may move the elements, so a reference to an element, or to a
// string, number or boolean it holds, lasts until the next Insert; the
// objects and arrays they hold stay in place.
class Array {
public:
    typedef PoolVector<UnknownElement> Elements;
    typedef Elements::iterator iterator;
    typedef Elements::const_iterator const_iterator;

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

    // Appends the moved element and returns an iterator to it.
    iterator Insert(UnknownElement&& element);

private:
    friend class Reader;  // hands over a read array in one block of the right size

    Elements m_elements;
};

}  // namespace json
