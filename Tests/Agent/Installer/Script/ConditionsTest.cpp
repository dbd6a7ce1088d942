/*
 * Checks how named conditions are stored, combined by the attributes of an "if", nested, and
 * derived from the machine's memory and processor. Conditions keeps a base set and a runtime set,
 * and a name counts as set when either holds it. EvaluateIf reads those sets and also expands
 * symbols in the attribute values, while ConditionStack tracks open "if" levels on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Rules/AVProductSpecific.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

class ConditionsTest : public InstallerTest::CleanInstaller {
protected:
    Conditions& C() { return GetConditions(); }
    // EvaluateIf takes name and value pointers in turn up to a null, which is appended here. The
    // result starts as true, so a false answer shows that EvaluateIf wrote it.
    bool If(std::vector<const char*> attributes, InstallerStatus* status = nullptr) {
        attributes.push_back(nullptr);
        bool result = true;
        InstallerStatus s = EvaluateIf(attributes.data(), result);
        if (status) *status = s;
        return result;
    }
};

TEST_F(ConditionsTest, BaseAndRuntimeSets) {
    C().Set("Both", true);
    C().SetRuntime("Both", true);
    // Clearing the base entry leaves the runtime one, so "Both" stays set. The lines after it show
    // the reverse, with the runtime set emptied and the base entry left.
    C().Set("Both", false);
    EXPECT_TRUE(C().IsSet("Both"));
    C().Set("Both", true);
    C().ClearRuntime();
    EXPECT_TRUE(C().IsSet("Both"));
    C().SetRuntime("Run", true);
    EXPECT_TRUE(C().IsSet("Run"));
    EXPECT_FALSE(C().IsSet("run"));
    C().ClearRuntime();
    EXPECT_FALSE(C().IsSet("Run"));
    C().Set("CreateDesktopShortcutHasChanged", true);
    // HasChanged looks for the name with "HasChanged" appended. "CreateDesktopShortcutHas" would
    // need a doubled "Has" in the stored name, so it finds nothing.
    EXPECT_TRUE(C().HasChanged("CreateDesktopShortcut"));
    EXPECT_FALSE(C().HasChanged("CreateDesktopShortcutHas"));
    C().ClearAll();
    EXPECT_FALSE(C().IsSet("Both"));
}

// The fold starts from false, so a leading "and" can never give true. For the or_false case: false
// or not Yes is false, or Also makes it true, and Yes keeps it true.
TEST_F(ConditionsTest, IfFoldsLeftToRight) {
    C().Set("Yes", true);
    C().Set("Also", true);
    EXPECT_FALSE(If({}));
    EXPECT_FALSE(If({"and_true_condition", "Yes", "and_true_condition1", "Also"}));
    EXPECT_TRUE(If({"true_condition", "No", "or_true_condition1", "Yes"}));
    EXPECT_TRUE(If({"and_true_condition", "Yes", "true_condition", "Also"}));
    EXPECT_TRUE(If({"false_condition", "No"}));
    EXPECT_FALSE(If({"true_condition", "Yes", "and_false_condition9", "Also"}));
    EXPECT_TRUE(If({"or_false_condition", "Yes", "or_true_condition9", "Also", "and_true_condition2", "Yes"}));
    GetSymbols().Set("Option", "Yes");
    EXPECT_TRUE(If({"true_condition", "{Option}"}));
    // An unknown symbol stays in the text, braces included, and is then looked up as a condition
    // of that literal name. Setting "{Missing}" therefore makes the same test true.
    EXPECT_FALSE(If({"true_condition", "{Missing}"}));
    C().Set("{Missing}", true);
    EXPECT_TRUE(If({"true_condition", "{Missing}"}));
}

TEST_F(ConditionsTest, UnknownAttributeIsAnErrorAndTheRestStillCount) {
    C().Set("Yes", true);
    InstallerStatus s;
    // The suffix 10 is accepted and 0 is not. The rejected attribute leaves the result as the
    // others made it and shows up just in the status.
    EXPECT_TRUE(If({"or_true_condition10", "Yes", "true_condition", "Yes", "and_true_condition0", "Yes"}, &s));
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "Unrecognized attribute \"and_true_condition0\". (AttributeParser::Parse)");
}

TEST(ConditionStack, ThirtyTwoLevelsAndElse) {
    ConditionStack stack;
    stack.StartIf(false);
    EXPECT_TRUE(stack.Skipping());
    stack.ToggleElse();
    EXPECT_FALSE(stack.Skipping());
    // A second else turns the level back to skipping; closing it then removes its effect
    // altogether.
    stack.ToggleElse();
    stack.EndIf();
    EXPECT_FALSE(stack.Skipping());
    // A false outermost "if" under 32 true ones is pushed out of the word.
    ConditionStack deep;
    deep.StartIf(false);
    // One false level and 32 true ones make 33, one more than the word holds, so the false one is
    // lost. With 31 true ones the total is 32 and it still counts.
    for (int i = 0; i < 32; ++i) deep.StartIf(true);
    EXPECT_FALSE(deep.Skipping());
    ConditionStack exact;
    exact.StartIf(false);
    for (int i = 0; i < 31; ++i) exact.StartIf(true);
    EXPECT_TRUE(exact.Skipping());
}

// Memory must reach the suggested megabytes: 2048 passes for 2048 and fails for 2049. The clock
// has some slack, as 1980 MHz passes for 2000 but 1970 does not. Two processors pass whatever the
// clock, and " 4096MB" is read as a number despite the blank and the unit.
TEST_F(ConditionsTest, SystemConditionsFromTheMachine) {
    struct Case {
        std::uint64_t memory, hz;
        int cpus;
        const char* ram;
        const char* mhz;
        bool enoughRam, enoughCpu;
    };
    const Case cases[] = {
        {2048ULL << 20, 1980000000ULL, 1, "2048", "2000", true, true},
        {2048ULL << 20, 1970000000ULL, 1, "2049", "2000", false, false},
        {2048ULL << 20, 1000000000ULL, 2, " 4096MB", "9999", false, true},
        {0, 0, 1, nullptr, nullptr, true, true},
    };
    for (const Case& c : cases) {
        C().ClearAll();
        GetInstallerProductData().Clear();
        if (c.ram) GetInstallerProductData().Set("MacOS_SuggestedRAM", c.ram);
        if (c.mhz) GetInstallerProductData().Set("Intel_SuggestedMHz", c.mhz);
        C().SetSystemConditions(SystemFacts{c.memory, c.hz, c.cpus});
        EXPECT_EQ(C().IsSet("EnoughRAM"), c.enoughRam) << c.ram;
        EXPECT_EQ(C().IsSet("EnoughCPU"), c.enoughCpu) << c.mhz;
        for (const char* always : {"MacOS", "Linux", "IsAdmin", "SupportedOS", "RecommendedOS"}) {
            EXPECT_TRUE(C().IsSet(always)) << always;
        }
        EXPECT_FALSE(C().IsSet("Win32"));
    }
    // The last case left the product data empty, so the name without a platform prefix is what
    // counts here: 1023 MB is less than 1024.
    GetInstallerProductData().Set("SuggestedRAM", "1024");
    C().ClearAll();
    C().SetSystemConditions(SystemFacts{1023ULL << 20, 0, 1});
    EXPECT_FALSE(C().IsSet("EnoughRAM"));
    // The engine takes over the product object. With it in place, SetSystemConditions leaves
    // CleanInstall set as well.
    GetInstallerEngine().SetProduct(std::make_unique<AVProductSpecific>());
    C().SetSystemConditions(SystemFacts{});
    EXPECT_TRUE(C().IsSet("CleanInstall"));
}

}  // namespace
