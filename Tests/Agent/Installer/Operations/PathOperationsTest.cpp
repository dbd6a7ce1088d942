/*
 * Walks lists of path operations through the phases and checks which source, target and base path
 * the operations after them see. The open and close operations change these values in the shared
 * InstallerState, and a Peek placed between them notes what it finds there, so the list order
 * decides what is recorded. The fixture builds the path operations through their Create factories
 * and owns them in m_list. A second test gives wrong attributes and follows the errors through
 * parsing, Validate and Execute.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/PathOperations.h"
#include "Agent/Installer/State/FileOperation.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

// Records the three values whenever a phase reaches it.
class Peek : public FileOperation {
public:
    explicit Peek(std::vector<std::string>& seen) : m_seen(seen) {}
    InstallerStatus Validate() override { return Record("validate"); }
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override { return Record("calculate"); }
    InstallerStatus Preflight() override { return Record("preflight"); }
    InstallerStatus Execute() override { return Record("execute"); }
    const char* ClassName() const override { return "Peek"; }

private:
    InstallerStatus Record(const char* phase) {
        InstallerState& s = GetInstallerState();
        m_seen.push_back(std::string(phase) + ":" + s.sourcePath + "|" + s.targetPath + "|" + s.basePath);
        return InstallerStatus();
    }
    std::vector<std::string>& m_seen;
};

class PathOperations : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        GetInstallerState().installLocation = "\\games\\av\\";
    }
    using Factory = InstallerStatus (*)(FileOperation*&, const char**);
    // No count is passed to the factory, so the attribute list is closed with a null pointer here.
    // The status is handed out before the null check because a factory can report a parse error
    // and still produce an operation, which LocationErrors relies on.
    void Add(Factory factory, std::vector<const char*> attributes, InstallerStatus* status = nullptr) {
        attributes.push_back(nullptr);
        FileOperation* out = nullptr;
        InstallerStatus s = factory(out, attributes.data());
        if (status) *status = s;
        ASSERT_NE(out, nullptr);
        m_list.Append(std::unique_ptr<FileOperation>(out));
    }
    void Peeking() { m_list.Append(std::make_unique<Peek>(m_seen)); }
    FileOperationList m_list;
    // The Peeks in m_list refer to this vector, and it is destroyed before m_list, so a Peek
    // destructor must not touch it.
    std::vector<std::string> m_seen;
    StatusList m_statuses;
};

TEST_F(PathOperations, ValuesFollowTheWalkInEveryPhase) {
    GetSymbols().Set("Sub", "Data\\");
    Add(&OpenSourcePath::Create, {"location", "root"});
    // The recorded target is the install location, so "destination" with "user" decides here and
    // not the "desktop" given before it.
    Add(&OpenTargetPath::Create, {"location", "desktop", "destination", "user"});
    Add(&OpenBasePath::Create, {"path", "{Sub}"});
    Peeking();
    Add(&OpenTargetPath::Create, {"location", "user"});
    Add(&CloseTargetPath::Create, {});
    Peeking();
    Add(&CloseBasePath::Create, {});
    Add(&CloseSourcePath::Create, {});
    ASSERT_TRUE(m_list.Validate(m_statuses));
    ASSERT_TRUE(m_list.CalculateDiskSpaceAndInstallDuration(m_statuses));
    ASSERT_TRUE(m_list.Preflight(m_statuses));
    ASSERT_TRUE(m_list.Execute(m_statuses));
    EXPECT_EQ(m_seen, (std::vector<std::string>{
                          "validate:|\\games\\av\\|",
                          "validate:||",  // the inner end empties the value
                          "calculate:||",
                          "calculate:||",  // nothing sets them there
                          "preflight:|\\games\\av\\|",
                          "preflight:||",
                          "execute:|\\games\\av\\|Data\\",
                          "execute:||Data\\",
                      }));
    const InstallerState& s = GetInstallerState();
    EXPECT_TRUE(s.sourcePath.empty() && s.targetPath.empty() && s.basePath.empty());
}

TEST_F(PathOperations, LocationErrors) {
    InstallerStatus parse;
    // The match is case-sensitive: "User" is refused where the test above uses "user". The
    // operation exists all the same, without a location, so Validate and Execute each answer with
    // a message of their own.
    Add(&OpenTargetPath::Create, {"location", "User"}, &parse);
    EXPECT_EQ(parse.Code(), kError);
    EXPECT_EQ(parse.Message(), "Unrecognized location \"User\". (OpenSourceOrTargetPath::SetLocation)");
    EXPECT_FALSE(m_list.Validate(m_statuses));
    EXPECT_EQ(m_statuses.back().Message(),
              "Location not specified. <ContactTechSupport> (OpenSourceOrTargetPath::Validate)");
    EXPECT_EQ(m_list.At(0)->Execute().Message(), "Unknown target location. (OpenSourceOrTargetPath::InternalExecute)");
    InstallerStatus other;
    Add(&OpenSourcePath::Create, {"path", "x"}, &other);
    EXPECT_EQ(other.Message(), "Unrecognized attribute \"path\". (AttributeParser::Parse)");
}

}  // namespace
