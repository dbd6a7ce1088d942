/*
 * Feeds small XML fragments to FileListParser and checks the operations that come out, then runs
 * some of them through validation, estimation and execution. Parsing fills the fixture's list in
 * element order, so the tests reach an operation by its index. The repack operations find their
 * destination through one shared current target, which an opening operation or the test itself
 * sets and a closing one clears. For that reason the tests that need a target open it before the
 * repack and close it at the end. The last test needs no XML and checks directly which file names
 * are stored uncompressed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Installer/Archives/KVRTarget.h"
#include "Agent/Installer/Archives/RepackOperation.h"
#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Targets/FileTargets.h"

namespace {

using namespace Agent::Installer;

// One list serves the whole test. Each Load empties it before parsing, so indexes start again at 0
// and a pointer taken with At must be fetched again after the next Load.
class RepackOperations : public InstallerTest::CleanInstaller {
protected:
    InstallerStatus Load(const std::string& xml) {
        m_list.DeleteAll();
        FileListParser parser(m_list);
        return parser.LoadXMLFromMemory(xml.data(), int(xml.size()));
    }
    std::vector<std::string> Classes() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < m_list.Size(); ++i) names.push_back(m_list.At(i)->ClassName());
        return names;
    }
    template <class T>
    T* At(std::size_t i) {
        // Gives null when the operation at this index is of another class. The tests use the
        // result without a check, so a wrong index crashes instead of failing an expectation.
        return dynamic_cast<T*>(m_list.At(i));
    }
    FileOperationList m_list;
};

// A deprecated element still parses, with kWarning, and expands into an opened target, a Repack
// and a closed target. The exact class order matters because the later checks pick operations by
// index.
TEST_F(RepackOperations, DeprecatedElementsBecomeRepacks) {
    InstallerStatus s = Load("<pass><move from=\"a\" to=\"b\" optional=\"1\"/></pass>");
    EXPECT_EQ(s.Code(), kWarning);
    EXPECT_NE(s.Message().find("The <move> tag is deprecated."), std::string::npos);
    // A move deletes something before it repacks. The optional attribute adds the BeginNonfatal
    // and EndNonfatal pair around the Repack, which pushes it from index 3 to index 4.
    EXPECT_EQ(Classes(), (std::vector<std::string>{"OpenPass", "DeleteFile", "OpenRepackTarget", "BeginNonfatal",
                                                   "Repack", "EndNonfatal", "CloseRepackTarget"}));
    EXPECT_EQ(At<Repack>(4)->path[0], "a");
    EXPECT_EQ(At<Repack>(4)->to, "b");
    EXPECT_TRUE(At<Repack>(4)->sizeIsEstimate);
    EXPECT_EQ(At<OpenRepackTarget>(2)->type, RepackTypeFile);

    EXPECT_EQ(Load("<pass><move from=\"a\" to=\"b\"/></pass>").Code(), kWarning);
    EXPECT_EQ(Classes(),
              (std::vector<std::string>{"OpenPass", "DeleteFile", "OpenRepackTarget", "Repack", "CloseRepackTarget"}));

    // With condition A false the block adds no operations, not even the delete, yet the result is
    // still kWarning.
    GetConditions().Set("A", false);
    s = Load("<pass><if true_condition=\"A\"><move from=\"a\" to=\"b\"/></if></pass>");
    EXPECT_EQ(s.Code(), kWarning);
    EXPECT_EQ(Classes(), (std::vector<std::string>{"OpenPass"}));

    s = Load(
        "<pass><copy from=\"x\" to=\"y\" size=\"5\"/><extract input0=\"u\" type_and_creator=\"TEXTttxt\"/></pass>");
    EXPECT_EQ(s.Code(), kWarning);
    EXPECT_NE(s.Message().find("The <copy> and <extract> tags are deprecated."), std::string::npos);
    // Neither copy nor extract gets the DeleteFile that move has, and each opens and closes a
    // target of its own. The type_and_creator attribute belongs to the target, not the Repack, and
    // is stored there as name, slash, value.
    EXPECT_EQ(Classes(), (std::vector<std::string>{"OpenPass", "OpenRepackTarget", "Repack", "CloseRepackTarget",
                                                   "OpenRepackTarget", "Repack", "CloseRepackTarget"}));
    EXPECT_EQ(At<OpenRepackTarget>(1)->options, "");
    EXPECT_EQ(At<Repack>(2)->size, 5u);
    EXPECT_EQ(At<OpenRepackTarget>(4)->options, "type_and_creator/TEXTttxt");
    EXPECT_EQ(At<Repack>(5)->path[0], "u");

    s = Load("<pass><move from=\"a\" bogus=\"1\"/></pass>");
    EXPECT_EQ(s.Code(), kError);
    EXPECT_NE(s.Message().find("Unrecognized attribute \"bogus\"."), std::string::npos);
}

TEST_F(RepackOperations, RepackAttributesAndValidation) {
    // Parsing accepts a repack without a size, and only Validate warns about it. With no
    // destination given, the first input is also used as `to`. The warning shows the path with a
    // forward slash while `to` keeps its backslash.
    ASSERT_EQ(Load("<repack input0=\"Data\\n.txt\"/>").Code(), kSuccess);
    InstallerStatus s = At<Repack>(0)->Validate();
    EXPECT_EQ(s.Code(), kWarning);
    EXPECT_NE(s.Message().find("No size was given for \"Data/n.txt\"."), std::string::npos);
    EXPECT_EQ(At<Repack>(0)->to, "Data\\n.txt");
    EXPECT_EQ(At<Repack>(0)->GetFlags(), 1);

    // The number of inputs is checked by Validate, not by the parser, so a patch with a single
    // input loads without complaint.
    ASSERT_EQ(Load("<repack type=\"patch\" from=\"a\" size=\"1\"/>").Code(), kSuccess);
    s = At<Repack>(0)->Validate();
    EXPECT_EQ(s.Code(), kError);
    EXPECT_NE(s.Message().find("cannot take 1 input(s)."), std::string::npos);

    // An input's channel defaults to its own index, so input1 gets channel 1, while the _channel0
    // suffix puts input2 on channel 0. The 32 hex digits make 16 digest bytes, the last being FF
    // at index 15. The question mark after 1234 is taken off and marks the size as an estimate.
    ASSERT_EQ(Load("<repack type=\"patch\" input0=\"a\" input1=\"p\" input2_channel0=\"q\" md5_input1="
                   "\"00112233445566778899AABBCCDDEEFF\" size=\"1234?\"/>")
                  .Code(),
              kSuccess);
    Repack* r = At<Repack>(0);
    EXPECT_EQ(r->channel[1], 1);
    EXPECT_EQ(r->channel[2], 0);
    EXPECT_EQ(r->digest[1][15], 0xFF);
    EXPECT_EQ(r->size, 1234u);
    EXPECT_TRUE(r->sizeIsEstimate);
    EXPECT_EQ(r->Validate().Code(), kSuccess);

    // 4294967296 is 2^32, one more than 32 bits can hold. The load succeeds and the size comes out
    // as 0.
    ASSERT_EQ(Load("<repack from=\"a\" size=\"4294967296\"/>").Code(), kSuccess);
    EXPECT_EQ(At<Repack>(0)->size, 0u);

    // A second converter is refused and the first one stays.
    ASSERT_EQ(Load("<repack type=\"ogg\" from=\"a\"/>").Code(), kSuccess);
    s = At<Repack>(0)->SetConverterTo<PatchConverter>();
    EXPECT_EQ(s.Code(), kError);
    EXPECT_NE(s.Message().find("Can't set multiple converters"), std::string::npos);
    EXPECT_NE(dynamic_cast<OggConverter*>(At<Repack>(0)->converter.get()), nullptr);
    s = Load("<repack type=\"zip\"/>");
    EXPECT_EQ(s.Message(), "Unrecognized attribute \"zip\". (AttributeParser::Parse)");

    // The two types differ in what they allow as input: an empty file given a source fails
    // validation, while a delete marker with only a destination passes.
    ASSERT_EQ(Load("<repack type=\"emptyfile\" from=\"a\" to=\"b\" size=\"0\"/>").Code(), kSuccess);
    EXPECT_EQ(At<Repack>(0)->Validate().Code(), kError);
    ASSERT_EQ(Load("<repack type=\"deletemarker\" to=\"b\" size=\"0\"/>").Code(), kSuccess);
    EXPECT_EQ(At<Repack>(0)->Validate().Code(), kSuccess);
    EXPECT_EQ(At<Repack>(0)->GetFlags(), FileOperation::FlagWaitForJobsBefore);
    // No target has been opened in this test, so Execute returns an error message instead of using
    // a null target.
    EXPECT_NE(At<Repack>(0)->Execute().Message().find("Repack target was unspecified. (Repack::Execute)"),
              std::string::npos);
}

// Disk space and duration: the converter's factors times the target's.
TEST_F(RepackOperations, EstimatesFollowConverterAndTargetFactors) {
    // Handed over as the current target and not deleted here. The CloseCurrentRepackTarget call at
    // the end of the test takes it down again.
    auto* target = new KVRTarget("\\nowhere\\x.kvr", 0, ConflictResolution(), UninstallInfo::Default(), "");
    SetCurrentRepackTarget(target);
    // All cases use 1000000 bytes, so the factors can be read off: raw needs 0.5 bytes of space
    // and 6 units of time per byte, kvrcopy the same space but 1.2 units, and ogg 0.95 bytes and
    // 108 units.
    const struct {
        const char* type;
        std::uint64_t space;
        float duration;
    } cases[] = {{"raw", 500000, 6000000.0f}, {"kvrcopy", 500000, 1200000.0f}, {"ogg", 950000, 108000000.0f}};
    for (const auto& c : cases) {
        ASSERT_EQ(Load(std::string("<repack type=\"") + c.type + "\" from=\"a\" size=\"1000000\"/>").Code(), kSuccess);
        Repack* r = At<Repack>(0);
        ASSERT_LE(r->Validate().Code(), kWarning);
        ASSERT_EQ(r->CalculateDiskSpaceAndInstallDuration().Code(), kSuccess);
        EXPECT_EQ(r->diskSpace, c.space) << c.type;
        EXPECT_FLOAT_EQ(r->installDuration, c.duration) << c.type;
    }
    // A missing size only warns, which IsOk accepts. The estimate then comes to 1 byte of disk
    // space, not 0.
    ASSERT_EQ(Load("<repack from=\"a\"/>").Code(), kSuccess);
    EXPECT_TRUE(At<Repack>(0)->Validate().IsOk());
    EXPECT_TRUE(At<Repack>(0)->CalculateDiskSpaceAndInstallDuration().IsOk());
    EXPECT_EQ(At<Repack>(0)->diskSpace, 1u);
    EXPECT_EQ(CloseCurrentRepackTarget().Code(), kSuccess);
}

TEST_F(RepackOperations, RepackTargetElement) {
    ASSERT_EQ(
        Load("<repack_into type=\"kvr\" container=\"a.kvr\" kvrcopy=\"TRUE\" size=\"12?\" kvrversion=\"3\"/>").Code(),
        kSuccess);
    OpenRepackTarget* t = At<OpenRepackTarget>(0);
    EXPECT_EQ(t->type, RepackTypeKVR);
    EXPECT_EQ(t->size, 12u);
    EXPECT_TRUE(t->sizeIsEstimate);
    EXPECT_EQ(t->kvrVersion, 3);
    // An element without children still yields both operations, so an opened target has its close.
    EXPECT_EQ(Classes(), (std::vector<std::string>{"OpenRepackTarget", "CloseRepackTarget"}));
    EXPECT_EQ(Load("<repack_into type=\"KVR\"/>").Code(), kError);
    // A missing type passes the parser and is caught by Validate, unlike the upper-case "KVR"
    // above, which already fails in Load.
    ASSERT_EQ(Load("<repack_into/>").Code(), kSuccess);
    EXPECT_NE(At<OpenRepackTarget>(0)->Validate().Message().find("Repack type left unspecified."), std::string::npos);
    ASSERT_EQ(Load("<repack_into type=\"file\" uninstall=\"recursive\"/>").Code(), kSuccess);
    EXPECT_EQ(At<OpenRepackTarget>(0)->Validate().Code(), kError);

    // A file target in every phase but validation; no estimates of its own.
    ASSERT_EQ(Load("<repack_into type=\"file\" conflict=\"replace\"><repack type=\"deletemarker\" to=\"x\" size=\"0\"/>"
                   "</repack_into>")
                  .Code(),
              kSuccess);
    OpenRepackTarget* file = At<OpenRepackTarget>(0);
    EXPECT_EQ(file->Validate().Code(), kSuccess);
    EXPECT_EQ(file->CalculateDiskSpaceAndInstallDuration().Code(), kSuccess);
    EXPECT_EQ(file->diskSpace, 0u);
    EXPECT_EQ(file->installDuration, 0.0f);
    // Read after the estimate phase, which has opened the file target even though it adds no space
    // or time. The marker's Execute below needs this target to be in place.
    RepackTarget* current = GetInstallerState().currentTarget.load();
    ASSERT_NE(dynamic_cast<FileTarget*>(current), nullptr);
    // A deletion marker needs an archive target.
    EXPECT_TRUE(At<Repack>(1)->Validate().IsOk());
    // The same marker has just passed Validate. The kind of target matters only at execution,
    // where a FileTarget is refused.
    InstallerStatus marker = At<Repack>(1)->Execute();
    EXPECT_EQ(marker.Code(), kError);
    EXPECT_NE(marker.Message().find("is not an KVR archive"), std::string::npos);
    // Index 2 is the CloseRepackTarget. Executing it sets the current target back to null, so
    // nothing is left for the next test.
    EXPECT_EQ(m_list.At(2)->Execute().Code(), kSuccess);
    EXPECT_EQ(GetInstallerState().currentTarget.load(), nullptr);
}

TEST_F(RepackOperations, CompressionRules) {
    // `plain` and `streamed` are the results with the second argument false and true. Extensions
    // match in either case and with a trailing underscore, as in a.wav_, and an openglshaders
    // folder counts whatever the extension. An extension on a folder, as in Data.kvr\file, does
    // not count. Of these names only the .swf changes with the argument.
    const struct {
        const char* name;
        bool plain, streamed;
    } cases[] = {
        {"Data\\inner.KVR", true, true},         {"Sound\\a.OGG", true, true},     {"Data\\readme.txt", false, false},
        {"x\\openglshaders\\y.bin", true, true}, {"Data\\movie.swf", false, true}, {"Data\\noext", false, false},
        {"Data.kvr\\file", false, false},        {"a.wav_", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredUncompressed(c.name, false), c.plain) << c.name;
        EXPECT_EQ(StoredUncompressed(c.name, true), c.streamed) << c.name;
    }
    KVRTarget target("\\x.kvr", 0, ConflictResolution(), UninstallInfo::Default(), "");
    // The caller's flags are kept, and kEntryCompressed is added only for names that are not
    // stored uncompressed.
    EXPECT_EQ(target.GetFileFlags("a.txt", 1), 1u | kEntryCompressed);
    EXPECT_EQ(target.GetFileFlags("a.ogg", 1), 1u);
}

}  // namespace
