/*
 * Checks how a ResultHandle gives out the result it holds and what fresh results start with.
 * CreateResult builds a result from a command inside a handle and returns a pointer for filling it
 * further; Get then hands it out as the asked class or raises an EngineException. An ErrorResult
 * raises its stored exception instead, while Raw reaches the result without raising.
 */
#include <gtest/gtest.h>

#include "Launcher/Backend/Engine/CommandResult.h"

using namespace Aurelis;

namespace {

BackendCommand Command(int type, const std::string& uid = "roe") {
    BackendCommand command;
    command.type = type;
    command.uid = uid;
    command.params["k"] = "v";
    return command;
}

}  // namespace

TEST(ResultHandle, EmptyAndMovedFromHandlesRaiseCodeSeven) {
    ResultHandle first;
    CreateResult<DeleteResult>(Command(CmdUninstall), first);
    ResultHandle second(std::move(first));
    EXPECT_TRUE(first.Empty());
    EXPECT_EQ(second.Get<DeleteResult>().uid, "roe");
    EXPECT_EQ(second.Get<DeleteResult>().params.at("k"), "v");
    try {
        first.Get<DeleteResult>();
        FAIL() << "an empty handle was read";
    } catch (const EngineException& e) {
        EXPECT_EQ(e.GetCode(), 7);
        EXPECT_STREQ(e.GetMessage(), "");
    }
    // A result of another class is no result of the asked one.
    EXPECT_THROW(second.Get<VersionResult>(), EngineException);
}

TEST(ResultHandle, ErrorResultRaisesItsExceptionEveryTime) {
    BackendCommand command = Command(CmdLaunchGame);
    command.failed = true;
    ResultHandle handle;
    CreateResult<ErrorResult>(command, handle)->SetException(EngineException(4, "AgentClient POST Error"));
    // Read twice, since raising the stored exception must not use it up.
    for (int i = 0; i < 2; ++i) {
        try {
            handle.Get<LaunchResult>();
            FAIL();
        } catch (const EngineException& e) {
            EXPECT_EQ(e.GetCode(), 4);
            EXPECT_STREQ(e.GetMessage(), "AgentClient POST Error");
            EXPECT_STRNE(e.what(), "AgentClient POST Error");
        }
    }
    // The code is found only by way of Get: the exception carries 4, yet the result's own error
    // code stays 0.
    const CommandResult& raw = *handle.Raw();
    EXPECT_EQ(raw.GetErrorCode(), 0);
    EXPECT_FALSE(raw.HasError());
}

TEST(CommandResult, DefaultsAndInstallErrors) {
    ResultHandle handle;
    auto* options = CreateResult<GetOptionsResult>(Command(CmdGetOptions), handle);
    EXPECT_TRUE(options->P2PEnabled());
    EXPECT_FALSE(options->IgnoreSpeedTest());
    EXPECT_TRUE(options->BackfillWhilePlaying());
    EXPECT_TRUE(options->BackfillAfterQuitting());
    EXPECT_EQ(CreateResult<GamePresentResult>(Command(CmdCheckInstalled), handle)->pid, -1);
    EXPECT_EQ(CreateResult<AgentPresentResult>(Command(CmdEnsureAgent), handle)->Pid(), -1);

    auto* install = CreateResult<InstallResult>(Command(CmdInstallLanguages), handle);
    EXPECT_FALSE(install->HasError());
    EXPECT_EQ(install->GetFirstErrorCode(), 0);
    install->language.error = 2310;
    EXPECT_TRUE(install->HasError());
    EXPECT_EQ(install->GetFirstErrorCode(), 2310);
    // The error of gameDir is reported ahead of that of language: with 2310 and 2201 both set,
    // 2201 comes back.
    install->gameDir.error = 2201;
    EXPECT_EQ(install->GetFirstErrorCode(), 2201);
}
