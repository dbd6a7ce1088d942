/*
 * Exercises the registrations that a database load draws on: functions that make a composite for a
 * JSON type name, start resources, and functions run when the load finishes. A load context
 * gathers the composites made from JSON entries, and FinishDatabaseLoad hands them to the
 * finishers. The tests never undo a registration, so the order of steps matters within a test, and
 * the start resource test picks out only its own names.
 */
#include "Agent/Service/Tree/ResourceFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Tree/RootResource.h"
#include "Shared/Json/Reader.h"

using namespace Agent;

namespace {

class FirstKind : public CompositeResource {
public:
    explicit FirstKind(const UriKey& key) : CompositeResource(key) {}
    const char* TypeName() const override { return "areakind"; }
};
// Inherits the type name of FirstKind, so only a dynamic_cast tells the two apart.
class SecondKind : public FirstKind {
public:
    using FirstKind::FirstKind;
};

// Gives a function of the same signature for each type, so that either can be registered by its
// address.
template <typename T>
CompositeResource* Make(const UriKey& key) {
    return new T(key);
}
UriNode* MakeNode(const UriKey& key) { return new FirstKind(key); }

json::Object Entry(const char* text) {
    json::Object entry;
    json::Reader::Read(entry, text);
    return entry;
}

// The finisher gets no argument for results of its own, so it records here; the test clears this
// before its load.
std::vector<std::string> g_finished;
void RecordFinish(const std::vector<CompositeResourcePtr>& made, AgentDatabase&) {
    for (const CompositeResourcePtr& composite : made) g_finished.push_back(composite->TypeName());
}

TEST(ResourceFactory, AreaTypesComeBackOnlyOnceRegisteredAndALaterRegistrationReplaces) {
    TestResources::TempDatabase db;
    DatabaseLoadContext context;
    EXPECT_FALSE(CreateResourceFromJson(context, Entry(R"({"areakind": {}})"), "/kind"));

    RegisterResourceType("areakind", &Make<FirstKind>);
    UriNodePtr made = CreateResourceFromJson(context, Entry(R"({"AREAKIND": {}})"), "/kind");
    ASSERT_TRUE(made);
    // A SecondKind is also a FirstKind, so the second cast is needed to rule it out.
    EXPECT_TRUE(dynamic_cast<FirstKind*>(made.Get()) && !dynamic_cast<SecondKind*>(made.Get()));

    RegisterResourceType("AreaKind", &Make<SecondKind>);
    EXPECT_TRUE(dynamic_cast<SecondKind*>(CreateResourceFromJson(context, Entry(R"({"areakind": {}})"), "/k").Get()));
    // The core's own types need no registration.
    EXPECT_TRUE(dynamic_cast<RootResource*>(CreateResourceFromJson(context, Entry(R"({"root": {}})"), "/").Get()));
}

TEST(ResourceFactory, StartResourcesKeepTheirOrderAndLoadStepsRunOnceWithEveryComposite) {
    TestResources::TempDatabase db;
    RegisterStartResource("/", "zeta-area", &MakeNode);
    RegisterStartResource("/", "alpha-area", &MakeNode);
    RegisterStartResource("/", "ZETA-AREA", &MakeNode);  // the same child: keeps its place
    std::vector<std::string> names;
    // Other start resources may be registered too, so only names with "-area" are compared.
    for (const StartResource& entry : RegisteredStartResources()) {
        if (entry.name.find("-area") != std::string::npos) names.push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"zeta-area", "alpha-area"}));

    RegisterLoadFinisher(&RecordFinish);
    RegisterLoadFinisher(&RecordFinish);
    g_finished.clear();
    DatabaseLoadContext context;
    CreateResourceFromJson(context, Entry(R"({"composite": {}})"), "/one");
    CreateResourceFromJson(context, Entry(R"({"composite": {}})"), "/two");
    FinishDatabaseLoad(context, *db.Db());
    // One run over two composites gives two names; running the finisher once per registration
    // would give four.
    EXPECT_EQ(g_finished, (std::vector<std::string>{"composite", "composite"}));
}

}  // namespace
