/*
 * Pins down how JSON values behave when they are cast, converted, copied, moved and grown. The
 * tests build values through operator[], Insert and ConvertTo, then look at them through CastTo,
 * Find or the text that Writer makes of them. Much of the weight lies on ownership: a copy shares
 * nothing with its source, a move hands over the same body, and an assignment may take its source
 * from inside its own target.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Json/Elements.h"
#include "Shared/Json/Writer.h"

using namespace json;

namespace {

// The names come from the caller, and the values are 1 and 2 in that order. Each operator[] on a
// missing name adds a member at the end.
Object MakeAB(const char* first, const char* second) {
    Object object;
    object[first] = 1;
    object[second] = 2;
    return object;
}

// Two values are the same when the program would write the same text.
std::string Written(const UnknownElement& value) {
    // Wrapping the value in an object lets scalars and containers go through the same Write call.
    Object holder;
    holder["v"] = value;
    std::string text;
    Writer::Write(holder, text);
    return text;
}

}  // namespace

TEST(JsonElements, DefaultIsNullAndCastsCheckTheKind) {
    UnknownElement element;
    EXPECT_NO_THROW(element.CastTo<Null>());
    // Caught by hand because the message is checked as well as the type.
    try {
        element.CastTo<Number>();
        FAIL() << "cast of null to number succeeded";
    } catch (const Exception& e) {
        EXPECT_STREQ("Bad cast", e.what());
    }
    UnknownElement text = std::string("5");
    EXPECT_EQ("5", text.CastTo<String>().Value());
}

TEST(JsonElements, ConvertToReplacesAnotherKindWithItsDefault) {
    UnknownElement element = std::string("5");
    // ConvertTo doesn't parse: the string "5" turns into the default number 0, not 5, and the text
    // is gone.
    EXPECT_EQ(0.0, element.ConvertTo<Number>().Value());
    EXPECT_THROW(element.CastTo<String>(), Exception);

    // When the kind already matches, the reference leads to the element's own value, so the 8
    // written through it is read back.
    UnknownElement same = 7;
    same.ConvertTo<Number>() = 8;
    EXPECT_EQ(8.0, same.CastTo<Number>().Value());

    UnknownElement toObject = true;
    EXPECT_TRUE(toObject.ConvertTo<Object>().Empty());
    EXPECT_TRUE(UnknownElement(1).ConvertTo<Array>().Empty());
    EXPECT_EQ("", UnknownElement(1).ConvertTo<String>().Value());
    EXPECT_FALSE(UnknownElement(1).ConvertTo<Boolean>().Value());
}

TEST(JsonElements, MissingMembersAreAddedAsNullOrReportedWhenConst) {
    Object object;
    object["x"] = 1;
    UnknownElement& added = object["y"];
    EXPECT_NO_THROW(added.CastTo<Null>());
    ASSERT_EQ(2u, object.Size());
    // End() is one past the last member, so this shows that a new member goes to the back.
    EXPECT_EQ("y", std::prev(object.End())->name);

    // A const object can't grow, so the same lookup has to throw and name the member.
    const Object& constObject = object;
    try {
        constObject["z"];
        FAIL() << "const lookup of a missing member succeeded";
    } catch (const Exception& e) {
        EXPECT_STREQ("Object member not found: z", e.what());
    }
    EXPECT_EQ(2u, object.Size());
}

TEST(JsonElements, InsertRejectsDuplicatesAndKeepsTheObject) {
    Object object;
    object.Insert(Object::Member("Name", 1));
    object.Insert(Object::Member("name", 2));  // case matters
    // A snapshot from before the refused insert; comparing the written text covers names, values
    // and order at once.
    Object before = object;
    try {
        object.Insert(Object::Member("Name", 3));
        FAIL() << "duplicate insert succeeded";
    } catch (const Exception& e) {
        EXPECT_STREQ("Object member already exists: Name", e.what());
    }
    EXPECT_EQ(Written(object), Written(before));
}

TEST(JsonElements, AssignmentFromOwnSubElementAndSelfIsSafe) {
    Object inner;
    inner["deep"] = "value";
    Object outer;
    outer["child"] = inner;
    outer["other"] = 5;

    UnknownElement element = outer;
    // The source lives inside the object being replaced. Releasing the old object before the child
    // is copied out would leave nothing to read.
    element = element.CastTo<Object>()["child"];
    EXPECT_EQ(Written(element), Written(inner));

    UnknownElement& self = element;
    element = self;
    EXPECT_EQ(Written(element), Written(inner));
}

TEST(JsonElements, CopiesAreDeep) {
    Object original;
    original["list"] = Array();
    Object copy = original;
    // If the two objects shared one array, this insert would show up in the original too.
    copy["list"].ConvertTo<Array>().Insert(1);
    EXPECT_TRUE(original["list"].CastTo<Array>().Empty());
    EXPECT_EQ(1u, copy["list"].CastTo<Array>().Size());
}

TEST(JsonElements, ObjectAssignmentReplacesMembersInOrder) {
    Object target;
    target["x"] = 1;
    target["y"] = 2;
    target["z"] = 3;
    Object source;
    source["b"] = "two";
    target = source;
    ASSERT_EQ(1u, target.Size());
    EXPECT_EQ("b", target.Begin()->name);

    // Goes from one member to two, where the assignment above went from three to one.
    Object longer = MakeAB("p", "q");
    target = longer;
    EXPECT_EQ(Written(target), Written(longer));

    // From a value held inside the target itself.
    Object holder;
    holder["a"] = 0;
    holder["nested"] = MakeAB("m", "n");
    // The source is held by the target's second member, so it must be taken out before the
    // target's members are overwritten or dropped.
    holder = holder["nested"].CastTo<Object>();
    EXPECT_EQ(Written(holder), Written(MakeAB("m", "n")));
}

TEST(JsonElements, LargeObjectsFindEveryMemberAndKeepTheirOrder) {
    const int count = 2000;
    Object object;
    for (int i = 0; i < count; ++i) object.Insert(Object::Member("k" + std::to_string(i), i));
    for (int i = 0; i < count; i += 7) {
        // The cast picks the const Find; the lookups after the loop use the one for a mutable
        // object.
        Object::const_iterator it = static_cast<const Object&>(object).Find("k" + std::to_string(i));
        ASSERT_NE(object.End(), it) << i;
        EXPECT_EQ(i, it->element.CastTo<Number>().Value());
    }
    EXPECT_EQ(object.End(), object.Find("k2000"));
    EXPECT_EQ(object.End(), object.Find("K1"));  // names stay byte-exact
    EXPECT_THROW(object.Insert(Object::Member("k1999", 0)), Exception);
    object["k5"] = "changed";
    object["extra"] = 1;
    // Writing to "k5" replaced a value in place, so only "extra" adds to the 2000 members.
    ASSERT_EQ(size_t(count + 1), object.Size());
    EXPECT_EQ("extra", std::prev(object.End())->name);

    int i = 0;
    // The count ends the loop just before "extra", which doesn't follow the naming pattern.
    for (Object::const_iterator it = object.Begin(); i < count; ++it, ++i) ASSERT_EQ("k" + std::to_string(i), it->name);
}

TEST(JsonElements, CopiesAndAssignmentsOfLargeObjectsFindTheirOwnMembers) {
    Object original;
    for (int i = 0; i < 100; ++i) original["k" + std::to_string(i)] = i;

    Object copy = original;
    // A lookup in the copy must lead to the copy's own member. If it still led to the original's,
    // the next check would read "copy" instead of 10.
    copy["k10"] = "copy";
    EXPECT_EQ(10.0, original["k10"].CastTo<Number>().Value());
    EXPECT_EQ("copy", copy.Find("k10")->element.CastTo<String>().Value());

    Object assigned;
    assigned["first"] = 1;
    assigned = original;
    assigned["k20"] = "assigned";
    EXPECT_EQ(20.0, original["k20"].CastTo<Number>().Value());
    // The name was there before the assignment, so a lookup that kept old entries would still find
    // it.
    EXPECT_EQ(assigned.End(), assigned.Find("first"));

    // Shrunk below the indexed size by assignment, then grown again.
    assigned = MakeAB("a", "b");
    // Ends at 52 members, with "b" at index 1 and "n49" at index 51, so lookups must cover members
    // from before and after the growth.
    for (int i = 0; i < 50; ++i) assigned["n" + std::to_string(i)] = i;
    EXPECT_EQ(2.0, assigned.Find("b")->element.CastTo<Number>().Value());
    EXPECT_EQ(49.0, assigned.Find("n49")->element.CastTo<Number>().Value());
}

TEST(JsonElements, MovesHandValuesOverWithoutCopying) {
    Object big;
    for (int i = 0; i < 40; ++i) big["k" + std::to_string(i)] = i;
    UnknownElement element(std::move(big));
    EXPECT_TRUE(big.Empty());
    EXPECT_EQ(big.End(), big.Find("k1"));
    big["again"] = 1;  // a moved-from object is usable
    EXPECT_EQ(1u, big.Size());

    // The address of the object's body, noted before the element moves into a Member and on into
    // the target.
    const Object* inside = &element.CastTo<Object>();
    Object target;
    target.Insert(Object::Member("moved", std::move(element)));
    EXPECT_EQ(inside, &target["moved"].CastTo<Object>());  // the same value, not a clone
    EXPECT_NO_THROW(element.CastTo<Null>());
    EXPECT_EQ(39.0, target["moved"].CastTo<Object>().Find("k39")->element.CastTo<Number>().Value());

    // Moves the object out through the reference; lookups by name have to work in the new owner as
    // well.
    Object moved = std::move(target["moved"].ConvertTo<Object>());
    EXPECT_EQ(39.0, moved.Find("k39")->element.CastTo<Number>().Value());

    // Moving an element from one of its own sub-elements.
    Object holder;
    holder["child"] = MakeAB("x", "y");
    UnknownElement outer = std::move(holder);
    // The source sits in the body that this assignment releases, so the child has to be detached
    // first.
    outer = std::move(outer.ConvertTo<Object>()["child"]);
    EXPECT_EQ(Written(outer), Written(MakeAB("x", "y")));

    Array array;
    array.Insert(std::move(outer));
    EXPECT_NO_THROW(outer.CastTo<Null>());
    EXPECT_EQ(Written(*array.Begin()), Written(MakeAB("x", "y")));
}

TEST(JsonElements, RefusedMoveInsertLeavesTheMember) {
    Object object;
    object["name"] = 1;
    Object::Member member("name", "kept");
    // The duplicate must be noticed before anything is taken from the member, because the caller
    // still owns it after the throw.
    EXPECT_THROW(object.Insert(std::move(member)), Exception);
    EXPECT_EQ("name", member.name);
    EXPECT_EQ("kept", member.element.CastTo<String>().Value());
}

// Objects and arrays keep their bodies while the containers around them
// grow; a string moves with its element, so it is taken after the inserts.
TEST(JsonElements, HeldValuesStayInPlaceWhileTheirContainersGrow) {
    Object object;
    Object& inner = object["inner"].ConvertTo<Object>();
    Array& list = object["list"].ConvertTo<Array>();
    object["text"] = std::string(40, 'x');  // a long text: its block moves with the element
    object["short"] = "kept short";
    // Insert returns an iterator to the new element. The reference kept here is to the object's
    // body, so it survives when the array moves its elements to a larger block.
    Object& element = list.Insert(Object())->ConvertTo<Object>();
    for (int i = 0; i < 100; ++i) {
        object["k" + std::to_string(i)] = i;
        list.Insert(i);
        list.Insert("s" + std::to_string(i));
    }
    inner["a"] = 1;
    element["b"] = 2;
    String& text = object["text"].ConvertTo<String>();
    EXPECT_EQ(std::string(40, 'x'), text.Value());
    text.Value() = "kept";
    EXPECT_EQ(1.0, object["inner"].CastTo<Object>()["a"].CastTo<Number>().Value());
    EXPECT_EQ(2.0, list.Begin()->CastTo<Object>()["b"].CastTo<Number>().Value());
    EXPECT_EQ("kept", object["text"].CastTo<String>().Value());
    EXPECT_EQ("kept short", object["short"].CastTo<String>().Value());
    // One object, then a number and a string per round: round i puts its string at index 2i + 2,
    // so "s99" is at 200.
    ASSERT_EQ(201u, list.Size());
    EXPECT_EQ("s99", list.Begin()[200].CastTo<String>().Value());
}

// A string keeps its kind in its text's tag: whatever is written through the
// reference CastTo or ConvertTo gives, the element stays a string, and no
// string ever reads as another kind (nor another kind as a string).
TEST(JsonElements, StringsOfEveryLengthStayStringsThroughWritesCopiesAndMoves) {
    // One value of each kind other than string.
    const std::vector<UnknownElement> others = {UnknownElement(), UnknownElement(false), UnknownElement(0),
                                                UnknownElement(Object()), UnknownElement(Array())};
    for (size_t length = 0; length <= Text::kInline + 2; ++length) {
        const std::string text(length, 'q');
        UnknownElement value = text;
        // The last write puts the original text back, which the checks after the move rely on.
        for (const std::string& written : {std::string(), std::string(30, 'L'), text}) {
            value.ConvertTo<String>().Value() = written;
            ASSERT_TRUE(value.Is<String>()) << length;
            EXPECT_FALSE(value.Is<Null>() || value.Is<Boolean>() || value.Is<Number>() || value.Is<Object>() ||
                         value.Is<Array>())
                << length;
            EXPECT_EQ(written, value.CastTo<String>().Value());
        }
        // Length 0 is the delicate case: an empty string must be written differently from null,
        // false, 0 and the empty containers.
        for (const UnknownElement& other : others) {
            EXPECT_NE(Written(other), Written(value)) << length;
            EXPECT_FALSE(other.Is<String>());
        }
        UnknownElement moved = std::move(value);
        EXPECT_TRUE(value.Is<Null>()) << length;  // the source holds Null, not an empty string
        EXPECT_FALSE(value.Is<String>()) << length;
        EXPECT_EQ(text, moved.CastTo<String>().Value());
        UnknownElement copy = moved;
        EXPECT_EQ(Written(copy), Written(moved));
        moved = 1.5;  // a long text's block goes with it
        EXPECT_EQ(1.5, moved.CastTo<Number>().Value());
        copy.ConvertTo<Array>();
        EXPECT_TRUE(copy.CastTo<Array>().Empty());
    }
}

// Names and strings up to the length held in place and past it, and past
// the largest block of the pool, through every way one is made, copied and
// replaced.
TEST(JsonElements, NamesAndStringsOfEveryLengthKeepTheirTextThroughCopiesAndAssignments) {
    for (size_t length : {size_t(0), size_t(1), Text::kInline - 1, Text::kInline, Text::kInline + 1, size_t(16),
                          size_t(100), size_t(600)}) {
        std::string text;
        // Cycling through the alphabet makes lost or shifted characters visible, which a run of
        // one letter would hide.
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        Object object;
        object[text] = 1;
        object.Insert(Object::Member(text + "!", UnknownElement(2)));
        const Text& name = object.Begin()->name;
        EXPECT_EQ(length, name.size());
        EXPECT_EQ(text, std::string(name));
        // Equal lengths mean that the terminator sits right behind the text, wherever the text is
        // stored.
        EXPECT_EQ(length, std::strlen(name.c_str()));
        EXPECT_TRUE(name == text && text == name && name != text + "!");

        Object copy = object;
        object.Begin()->name = "short";  // a long name replaced by a short one, and back
        EXPECT_EQ(text, std::string(copy.Begin()->name));
        // Restores the name from the copy, then assigns it to itself; a self-assignment that freed
        // its block first would lose the text.
        object.Begin()->name = copy.Begin()->name;
        object.Begin()->name = object.Begin()->name;
        EXPECT_EQ(text, std::string(object.Begin()->name));
        Text moved = std::move(object.Begin()->name);
        EXPECT_EQ(text, std::string(moved));
        EXPECT_TRUE(object.Begin()->name.empty());
        EXPECT_EQ(2.0, copy[text + "!"].CastTo<Number>().Value());
        // Differs from the stored name only in its last character, so a match on length or prefix
        // alone would be caught.
        EXPECT_EQ(copy.End(), copy.Find(text + "?"));

        UnknownElement value = text;
        UnknownElement other = value;
        value.ConvertTo<String>().Value() = "short";
        EXPECT_EQ(text, std::string(other.CastTo<String>().Value()));
        value = other;
        // Both sides are the same string, reached once through ConvertTo and once through CastTo.
        other.ConvertTo<String>().Value() = other.CastTo<String>().Value();
        EXPECT_EQ(Written(value), Written(other));
        EXPECT_STREQ(text.c_str(), value.CastTo<String>().Value().c_str());
    }
}

// Sizes are 32 bits: asking for more members or elements than that fails
// cleanly instead of wrapping, and leaves the container usable.
TEST(JsonElements, MembersAndElementsPastTheirBoundAreRefused) {
    // Widened to size_t before adding 1, so the sum can't wrap in 32 bits and come out as a small,
    // acceptable size.
    const size_t past = size_t{Object::Members::kMaxSize} + 1;
    Object::Members members;
    members.push_back(Object::Member("kept", 1));
    // Asking through reserve reaches the bound without having to create billions of members.
    EXPECT_THROW(members.reserve(past), Exception);
    Array::Elements elements;
    EXPECT_THROW(elements.reserve(past), Exception);
    ASSERT_EQ(1u, members.size());
    EXPECT_EQ("kept", members[0].name);
    elements.push_back(UnknownElement("still usable"));
    EXPECT_EQ(1u, elements.size());
}
