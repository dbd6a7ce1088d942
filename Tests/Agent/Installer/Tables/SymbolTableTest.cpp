/*
 * Checks how symbol tables expand "{Name}" placeholders and how lasting and temporary values
 * replace each other. The table classes share this behaviour through SymbolTable and differ in the
 * text they give for a name that isn't set, so the same cases run against two classes filled
 * alike.
 */
#include <gtest/gtest.h>

#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

struct ExpandCase {
    const char* text;
    const char* inSymbols;
    const char* inLocalization;
};

TEST(SymbolTableExpand, PlaceholdersLeftToRightNeverRescanned) {
    Symbols symbols;
    LocalizationTable loc;
    for (SymbolTable* t : {static_cast<SymbolTable*>(&symbols), static_cast<SymbolTable*>(&loc)}) {
        t->Set("A", "x");
        t->Set("Self", "{Self}");
        t->Set("Ref", "{C}");
        t->Set("C", "y");
        t->Set("Path", "p");
        t->Set("Empty", "");
    }
    // A name runs from the first "{" to the next "}", so in "{a{b}c}" it is "a{b" and "c}" stays
    // plain text. A name set to "" expands to nothing and doesn't count as missing.
    const ExpandCase cases[] = {
        {"", "", ""},
        {"{A}{A}", "xx", "xx"},
        {"{B}", "{B}", "<B>"},
        {"{Self}", "{Self}", "{Self}"},
        {"{Ref}", "{C}", "{C}"},
        {"{A", "{A", "{A"},
        {"A}", "A}", "A}"},
        {"x{A}{B", "xx{B", "xx{B"},
        {"{a{b}c}", "{a{b}c}", "<a{b>c}"},
        {"{}", "{}", "<>"},
        {"{path}", "{path}", "<path>"},
        {"[{Empty}]", "[]", "[]"},
        {"{B}{A}", "{B}x", "<B>x"},
    };
    for (const ExpandCase& c : cases) {
        EXPECT_EQ(symbols.Expand(c.text), c.inSymbols) << c.text;
        EXPECT_EQ(loc.Expand(c.text), c.inLocalization) << c.text;
    }
}

TEST(SymbolTableExpand, EmptyNameHasAValueWhenSet) {
    Symbols t;
    t.Set("", "e");
    EXPECT_EQ(t.Expand("{}"), "e");
}

TEST(SymbolTableValues, SetCurrentLastsUntilRevert) {
    Symbols t;
    t.SetCurrent("X", "1");
    EXPECT_TRUE(t.Has("X"));
    t.Revert();
    EXPECT_FALSE(t.Has("X"));

    t.Set("X", "1");
    t.SetCurrent("X", "2");
    EXPECT_EQ(t.Expand("{X}"), "2");
    // Revert drops the temporary 2 and brings back the 1 from Set; above, with no Set before it, X
    // vanished.
    t.Revert();
    EXPECT_EQ(t.Expand("{X}"), "1");

    t.Set("E", "");
    EXPECT_TRUE(t.Has("E"));
    EXPECT_FALSE(t.Has("e"));
    t.Clear();
    EXPECT_FALSE(t.Has("X"));
    // Clear drops the lasting value too, so Revert has nothing to bring back.
    t.Revert();
    EXPECT_FALSE(t.Has("X"));
}

TEST(SymbolTableClasses, EachClassHasItsOwnMissingNameText) {
    Symbols symbols;
    InstallerLocalization loc;
    PageLocalization page;
    PageVisuals visuals;
    InstallerProductDefs defs;
    InstallerProductData data;
    InstallerTomeSymbolTable tome;
    EXPECT_EQ(symbols.Expand("{N}"), "{N}");
    EXPECT_EQ(defs.Expand("{N}"), "{N}");
    EXPECT_EQ(loc.Expand("{N}"), "<N>");
    EXPECT_EQ(page.Expand("{N}"), "<N>");
    EXPECT_EQ(visuals.Expand("{N}"), "<N>");
    // Some names have a default without being set.
    EXPECT_EQ(data.Expand("{DisplayProductName} Setup"), "Installer Setup");
    EXPECT_EQ(data.Expand("[{ProductName}]"), "[]");
    EXPECT_EQ(tome.Expand("{BootstrapPath}Internal.kvr"), "?Internal.kvr");
}

}  // namespace
