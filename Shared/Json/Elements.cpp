// The elements' storage, the objects' name index and the arrays.
#include "Shared/Json/Elements.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

#include "Shared/Json/BodyPool.h"
#include "Shared/Json/Visitor.h"

namespace json {

namespace {

// Decides what an element holds from its last byte: a string's own tag there means a text, other
// values mark the remaining kinds. Each change of value builds or copies the new one first, then
// frees the old and takes the new one's 16 bytes. Objects keep members in insertion order and,
// from 16 members on, a hash table of positions in the head of the members' block. Lookups go
// through that table when it exists and scan otherwise. Whatever renames, removes or reorders
// members must rebuild the table before the next lookup.
static_assert(sizeof(UnknownElement) == 16 && sizeof(Object::Member) == 32, "an element is a text's size");
static_assert(sizeof(Object) == 16 && sizeof(Array) == 16 && BodyPool::kSlotSize == 16, "a body is one slot");
// Lets the text's tag byte and the element's kind byte be the same byte, so IsString can read it
// whichever value is held.
static_assert(sizeof(String) == sizeof(Text) && std::is_standard_layout_v<String>, "a string value is its text");
// SetKind overwrites bytes 8 to 15, so a value reaching past byte 7 would be damaged by it.
static_assert(sizeof(Number) <= 8 && sizeof(Boolean) <= 8 && sizeof(Object*) <= 8,
              "a value leaves the kind's byte free");

// What a Null element yields; Null has no state to change.
Null g_null;

}  // namespace

UnknownElement::UnknownElement(const UnknownElement& other) {
    SetNull();
    CopyFrom(other);
}
UnknownElement::UnknownElement(const Object& object) { MakeBody(kObject, m_object, object); }
// The body takes over the source's block of members, index included, and the source object is left
// empty.
UnknownElement::UnknownElement(Object&& object) { MakeBody(kObject, m_object, std::move(object)); }
UnknownElement::UnknownElement(const Array& array) { MakeBody(kArray, m_array, array); }
UnknownElement::UnknownElement(Array&& array) { MakeBody(kArray, m_array, std::move(array)); }
UnknownElement::UnknownElement(const Number& number) {
    SetNull();
    new (&m_number) Number(number);
    SetKind(kNumber);
}
UnknownElement::UnknownElement(const Boolean& boolean) {
    // A boolean fills one byte; clearing first keeps the rest of the eight value bytes zero, and
    // CopyFrom copies all eight.
    SetNull();
    new (&m_boolean) Boolean(boolean);
    SetKind(kBoolean);
}
// A text sets the kind's byte itself, always to a string's tag.
UnknownElement::UnknownElement(String&& string) { new (&m_string) String(std::move(string)); }
UnknownElement::UnknownElement(bool boolean) : UnknownElement(Boolean(boolean)) {}
UnknownElement::UnknownElement(const std::string& string) : UnknownElement(String(string)) {}
UnknownElement::UnknownElement(std::string&& string) : UnknownElement(String(std::move(string))) {}
UnknownElement::UnknownElement(const char* string) : UnknownElement(String(Text(string))) {}

void UnknownElement::Release() noexcept {
    // The kind byte must still be intact here, as it selects what to free; SetNull comes last so
    // that a second call frees nothing.
    if (IsString()) m_string.~String();
    else if (KindByte() == kObject) BodyPool::Delete(m_object);
    else if (KindByte() == kArray) BodyPool::Delete(m_array);
    SetNull();
}

void UnknownElement::CopyFrom(const UnknownElement& other) {
    if (other.IsString()) {
        // Returns without SetKind, which would overwrite the second half of the text, where a long
        // one keeps its size and tag.
        new (&m_string) String(other.m_string);
        return;
    }
    switch (other.KindByte()) {
        // Copies recursively, one level of calls per level of nesting. The kind is set only after
        // the body exists, so a failed allocation leaves this element Null.
        case kObject: m_object = BodyPool::New<Object>(*other.m_object); break;
        case kArray: m_array = BodyPool::New<Array>(*other.m_array); break;
        // Eight bytes cover a number, a boolean with its zeros, or Null's null pointer.
        default: std::memcpy(static_cast<void*>(&m_number), static_cast<const void*>(&other.m_number), 8); break;
    }
    SetKind(static_cast<Kind>(other.KindByte()));
}

UnknownElement& UnknownElement::operator=(const UnknownElement& other) {
    // Copied before the old value goes: the source may live inside it.
    UnknownElement copy(other);
    Release();
    // Leaves the copy Null, so its destructor does not free the value just handed over.
    TakeFrom(copy);
    return *this;
}

// Visits only this element's own value; going down into an object's members or an array's elements
// is up to the visitor.
void UnknownElement::Accept(ConstVisitor& visitor) const {
    if (IsString()) return visitor.Visit(static_cast<const String&>(m_string));
    switch (KindByte()) {
        case kBoolean: visitor.Visit(static_cast<const Boolean&>(m_boolean)); break;
        case kNumber: visitor.Visit(static_cast<const Number&>(m_number)); break;
        case kObject: visitor.Visit(static_cast<const Object&>(*m_object)); break;
        case kArray: visitor.Visit(static_cast<const Array&>(*m_array)); break;
        default: visitor.Visit(static_cast<const Null&>(g_null)); break;
    }
}

template <>
Null* UnknownElement::Held<Null>() const {
    // All Null elements share this one object, so its address does not identify an element.
    return KindByte() == kNull ? &g_null : nullptr;
}
template <>
Boolean* UnknownElement::Held<Boolean>() const {
    // Held serves both CastTo, which returns the value as const, and ConvertTo, which may change
    // it; hence the const_cast.
    return KindByte() == kBoolean ? const_cast<Boolean*>(&m_boolean) : nullptr;
}
template <>
Number* UnknownElement::Held<Number>() const {
    return KindByte() == kNumber ? const_cast<Number*>(&m_number) : nullptr;
}
template <>
String* UnknownElement::Held<String>() const {
    return IsString() ? const_cast<String*>(&m_string) : nullptr;
}
template <>
Object* UnknownElement::Held<Object>() const {
    return KindByte() == kObject ? m_object : nullptr;
}
template <>
Array* UnknownElement::Held<Array>() const {
    return KindByte() == kArray ? m_array : nullptr;
}

template <typename ElementTypeT>
const ElementTypeT& UnknownElement::CastTo() const {
    const ElementTypeT* held = Held<ElementTypeT>();
    // Kinds are not converted: asking a number for its String throws, even though the number could
    // be printed.
    if (!held) throw Exception("Bad cast");
    return *held;
}

template <typename ElementTypeT>
UnknownElement UnknownElement::Default() {
    UnknownElement fresh;
    if constexpr (std::is_same_v<ElementTypeT, String>) {
        // Built over the Null bytes; the text writes its own tag, so no SetKind follows.
        new (&fresh.m_string) String();
    } else if constexpr (std::is_same_v<ElementTypeT, Object>) {
        fresh.MakeBody(kObject, fresh.m_object);
    } else if constexpr (std::is_same_v<ElementTypeT, Array>) {
        fresh.MakeBody(kArray, fresh.m_array);
    } else if constexpr (!std::is_same_v<ElementTypeT, Null>) {
        // Gives 0 for a number and false for a boolean; a Null needs no step at all.
        fresh = UnknownElement(ElementTypeT());
    }
    return fresh;
}

// The new value is made before the old one goes, so running out of memory
// leaves the element as it was.
template <typename ElementTypeT>
ElementTypeT& UnknownElement::ConvertTo() {
    // The same kind is returned untouched. Otherwise the old value is lost: an element holding 5
    // converted to String becomes an empty string, not "5".
    if (ElementTypeT* held = Held<ElementTypeT>()) return *held;
    UnknownElement fresh = Default<ElementTypeT>();
    if (Owns()) Release();
    TakeFrom(fresh);
    // Looked up again, because a number, boolean or string now lives in this element and not in
    // the temporary.
    return *Held<ElementTypeT>();
}

// The template bodies are in this source file, so other files can link only against the kinds
// instantiated here.
#define JSON_INSTANTIATE_CASTS(T)                        \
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

// 32 bits of a multiply-and-fold hash over the name's 8-byte words; never 0,
// which marks a free slot. The index chooses slots from it and grows from
// the stored values alone.
uint32_t HashName(std::string_view name) {
    const char* data = name.data();
    size_t size = name.size();
    // Mixing in the size separates names whose zero-padded tails are equal, such as "a" and "a"
    // followed by a zero byte.
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ size;
    for (; size >= 8; data += 8, size -= 8) {
        uint64_t word;
        std::memcpy(&word, data, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    // Takes the last 0 to 7 bytes, padded with zeros. An 11-byte name is hashed as one word and a
    // 3-byte tail.
    uint64_t tail = 0;
    std::memcpy(&tail, data, size);
    hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 29;
    hash *= 0xFF51AFD7ED558CCDull;
    // Multiplication carries bits upwards, so the upper half is the better mixed one.
    const uint32_t folded = static_cast<uint32_t>(hash >> 32);
    return folded ? folded : 1;
}

}  // namespace

// A copied block starts with a null head, so the copy needs an index of its own and never shares
// the source's.
Object::Object(const Object& other) : m_members(other.m_members) { RebuildIndex(); }

// The index refers to positions, which a move keeps; it goes along in the block's head.
Object::Object(Object&& other) noexcept : m_members(std::move(other.m_members)) {}

Object& Object::operator=(Object&& other) noexcept {
    if (this == &other) return *this;
    // The members' block is freed as plain bytes, head included, so the index must be deleted
    // before its pointer is lost.
    DropIndex();
    m_members = std::move(other.m_members);
    return *this;
}

Object& Object::operator=(const Object& other) {
    if (this == &other) return *this;
    // Copy first: the source may be a value held inside this object.
    // Room is made before anything changes, so the rest cannot fail.
    Members source(other.m_members);
    m_members.reserve(source.size());
    const size_t common = std::min(source.size(), m_members.size());
    // With 5 members here and 3 in the source, three are overwritten and two erased; with 3 here
    // and 5 there, three are overwritten and two appended.
    for (size_t i = 0; i < common; ++i) {
        m_members[i].name = std::move(source[i].name);
        m_members[i].element = std::move(source[i].element);
    }
    m_members.erase(m_members.begin() + common, m_members.end());
    for (size_t i = common; i < source.size(); ++i) m_members.push_back(std::move(source[i]));
    // Until this point the index still describes the old names, so no lookup may come between.
    RebuildIndex();
    return *this;
}

Object::iterator Object::FindIndexed(std::string_view name, uint32_t tag) const {
    const Index& index = *IndexOf();
    // The index size is a power of two, so the mask acts as a remainder: with 32 slots, tag 0x3F
    // starts at slot 31 and the next probe wraps to 0.
    const size_t mask = index.size() - 1;
    Members& members = const_cast<Members&>(m_members);
    for (size_t slot = tag & mask;; slot = (slot + 1) & mask) {
        const IndexSlot& entry = index[slot];
        // A free slot proves the name absent, because single entries are never removed. One is
        // always there, as the index is at most three quarters full, so the loop ends.
        if (entry.tag == 0) return members.end();
        // Comparing tags first avoids touching most members; the name still decides, since
        // different names can share a hash.
        if (entry.tag == tag && members[entry.position].name == name) return members.begin() + entry.position;
    }
}

void Object::PrefetchSlot(std::string_view name) const {
    // Only a hint to the processor: it changes no state, and without an index it does nothing.
    if (const Index* index = IndexOf()) __builtin_prefetch(&(*index)[HashName(name) & (index->size() - 1)]);
}

Object::iterator Object::FindName(std::string_view name) const {
    if (IndexOf()) return FindIndexed(name, HashName(name));
    Members& members = const_cast<Members&>(m_members);
    for (iterator it = members.begin(); it != members.end(); ++it)
        if (it->name == name) return it;
    return members.end();
}

Object::iterator Object::Find(const std::string& name) { return FindName(name); }
Object::const_iterator Object::Find(const std::string& name) const { return FindName(name); }

namespace {

// At most three quarters full: probes stay short and the index small.
bool Roomy(size_t slots, size_t count) { return 4 * count <= 3 * slots; }

template <typename Slot>
void PutSlot(std::vector<Slot>& index, uint32_t tag, uint32_t position) {
    // Needs at least one free slot, or the search would not end. Equal tags are not merged, so the
    // caller must know the name is new.
    const size_t mask = index.size() - 1;
    size_t slot = tag & mask;
    while (index[slot].tag != 0) slot = (slot + 1) & mask;
    index[slot].tag = tag;
    index[slot].position = position;
}

}  // namespace

// Makes room for `count` members. Called before the members change, so
// running out of memory leaves members and index agreeing.
void Object::GrowIndexFor(size_t count) {
    Index& index = *IndexOf();
    // 32 slots hold up to 24 members (96 <= 96); the 25th gives 100 > 96 and doubles them to 64.
    // One doubling is enough because Place adds a single member at a time.
    if (Roomy(index.size(), count)) return;
    Index larger(2 * index.size());
    for (const IndexSlot& entry : index)
        if (entry.tag != 0) PutSlot(larger, entry.tag, entry.position);
    // Swapping contents keeps the Index object at its address, so the pointer in the block's head
    // stays valid.
    index.swap(larger);
}

void Object::DropIndex() noexcept {
    if (void** head = m_members.Head()) {
        delete static_cast<Index*>(*head);
        *head = nullptr;
    }
}

// Without an index (none yet, or no memory for one) lookups scan the members.
// An object of kIndexFrom members has a block with a head to keep it in.
void Object::RebuildIndex() {
    // Dropping first means that an early return or a failed allocation leaves no index rather than
    // a stale one.
    DropIndex();
    if (m_members.size() < kIndexFrom) return;
    // Starts at 32 slots and only doubles, which keeps the power of two the masks rely on; 25
    // members get 64.
    size_t capacity = 2 * kIndexFrom;
    while (!Roomy(capacity, m_members.size())) capacity *= 2;
    std::unique_ptr<Index> index(new Index(capacity));
    // The 32-bit position loses nothing, as PoolVector refuses to grow past 2^32 - 1 items.
    for (size_t i = 0; i < m_members.size(); ++i)
        PutSlot(*index, HashName(m_members[i].name.view()), static_cast<uint32_t>(i));
    *m_members.Head() = index.release();
}

// `tag` is the name's hash when the object is indexed, else unused. An
// insert before the end moves the members after it, so the index is built
// again.
template <typename MemberT>
Object::iterator Object::Place(MemberT&& member, iterator where, uint32_t tag) {
    // Asked before the insert, which may move the block and leave `where` pointing into the freed
    // one.
    const bool atEnd = where == m_members.end();
    const bool indexed = IndexOf() != nullptr;
    if (indexed && atEnd) GrowIndexFor(m_members.size() + 1);
    iterator it = m_members.insert(where, std::forward<MemberT>(member));
    const size_t position = static_cast<size_t>(it - m_members.begin());
    // IndexOf is read again because the head may have moved with the block. An object without an
    // index gets one when its 16th member arrives.
    if (indexed && atEnd) PutSlot(*IndexOf(), tag, static_cast<uint32_t>(position));
    else if (indexed || m_members.size() >= kIndexFrom) RebuildIndex();
    return m_members.begin() + position;
}

Object::iterator Object::Insert(Member&& member) {
    const bool indexed = IndexOf() != nullptr;
    // The view refers to the member's own text, so it is used only before Place moves the member
    // away.
    const std::string_view name = member.name.view();
    // Hashed once for both the lookup and the new slot.
    const uint32_t hash = indexed ? HashName(name) : 0;
    iterator found = indexed ? FindIndexed(name, hash) : FindName(name);
    if (found != m_members.end()) throw Exception("Object member already exists: " + std::string(name));
    return Place(std::move(member), m_members.end(), hash);
}

void Object::KeepFirst(size_t count) {
    if (count >= m_members.size()) return;
    // Erasing leaves index entries for positions that are gone, hence the rebuild. Fewer than 16
    // remaining members are scanned again, though the block keeps its size.
    m_members.erase(m_members.begin() + count, m_members.end());
    RebuildIndex();
}

UnknownElement& Object::operator[](const std::string& name) {
    const bool indexed = IndexOf() != nullptr;
    const uint32_t hash = indexed ? HashName(name) : 0;
    iterator it = indexed ? FindIndexed(name, hash) : Find(name);
    // Appending may move the block, so a reference from an earlier call on this object can be
    // stale afterwards.
    if (it == m_members.end()) it = Place(Member(name), m_members.end(), hash);
    return it->element;
}

const UnknownElement& Object::operator[](const std::string& name) const {
    const_iterator it = Find(name);
    // A const object cannot append, so a missing name is an error here and not a new Null.
    if (it == m_members.end()) throw Exception("Object member not found: " + name);
    return it->element;
}

void Text::InitLong(const char* data, size_t size) {
    // The size shares a word with the tag in its top byte, so a larger size would run into the
    // tag.
    if (size > kSizeMask) throw std::length_error("JSON text too long");
    char* text = static_cast<char*>(BodyPool::AllocateBytes(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    // A text of 300 bytes stores 300 in the low bytes and kLongTag in the highest, which on a
    // little-endian machine is the element's last byte.
    const uint64_t word = static_cast<uint64_t>(size) | (uint64_t{kLongTag} << 56);
    std::memcpy(m_bytes, &text, sizeof(text));
    std::memcpy(m_bytes + 8, &word, sizeof(word));
}

void Text::FreeLong() noexcept {
    // The size must match what InitLong allocated, terminator included. Call this only on a long
    // text; it ends as an empty short one, so the block is not freed twice.
    BodyPool::FreeBytes(const_cast<char*>(LongData()), LongSize() + 1);
    SetShort(0);
}

Array::iterator Array::Insert(UnknownElement&& element) {
    // The element may come from this same array: growing builds the new item before the others
    // move.
    m_elements.push_back(std::move(element));
    return m_elements.end() - 1;
}

}  // namespace json
