// The file layer's teardown with streaming still on: it must finish, both
// when called directly and when the process leaves main.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "Packages/Streaming/StreamingFixture.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/Filesystem.h"

namespace {

namespace File = Tarnwell::File;

class StreamingExit : public StreamingFixture {
protected:
    // Runs work on its own thread; a hang ends the program as a failure
    // instead of stalling the suite.
    void WithinSeconds(int seconds, void (*work)()) {
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        std::thread(std::move(task)).detach();
        if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return;
        std::printf("FAILED: the teardown did not finish within %d s\n", seconds);
        std::fflush(stdout);
        m_server.reset();  // the range server is a process of its own
        std::_Exit(1);
    }
};

TEST_F(StreamingExit, FileShutdownFinishesWhileStreamingIsOn) {
    Start({{"one.dat", Pattern(20000, 1)}});
    File::FileHandle handle = Open(Data("one.dat"));
    ASSERT_NE(handle, nullptr);
    std::string got;
    ASSERT_TRUE(ReadAt(handle, &got, 0, 100));
    WithinSeconds(5, &File::Shutdown);
    EXPECT_FALSE(Tarnwell::Streaming::IsStreamingInitialized());
    EXPECT_EQ(File::GetStreamingLayerId(), nullptr);
    EXPECT_EQ(File::GetHead(), nullptr);
    // Later tests of this program get a fresh stack, and streaming starts again on it.
    File::ResetStack();
    ASSERT_TRUE(Tarnwell::Streaming::InitializeStreaming(m_manifest.c_str(), m_data.c_str(), nullptr, nullptr));
    handle = Open(Data("one.dat"));
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(ReadAt(handle, &got, 0, 100));
    EXPECT_EQ(got, Pattern(20000, 1).substr(0, 100));
    EXPECT_TRUE(File::CloseFile(handle));
}

TEST_F(StreamingExit, ProcessLeavingMainWithStreamingOnExitsCleanly) {
    Start({{"one.dat", Pattern(20000, 2)}});
    Tarnwell::Streaming::ShutdownStreaming();
    Tarnwell::Platform::SpawnRequest request;
    request.path = STREAMING_EXIT_HELPER;
    request.argv = {"streaming_exit_helper", m_manifest, m_data};
    Tarnwell::Platform::SpawnResult child;
    ASSERT_EQ(Tarnwell::Platform::Spawn(request, &child), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << " (SIGALRM is a hung teardown)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
