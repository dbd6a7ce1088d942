// The setup's worker: prepares the setup's folders on its own thread
// ("Setup Worker Thread"), then drives the stage machine; failures reach
// the window as an error number and text through the shared controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Bootstrapper/Stages/StageMachine.h"

namespace Tarnwell {
namespace Thread {
struct ThreadRecord;
}
}  // namespace Tarnwell

namespace Bootstrapper {

class Bootstrap {
public:
    // Takes over one reference on each; the thread releases them at its end.
    Bootstrap(UiController* gui, LaunchManager* launchManager);
    // Waits for a thread still running, then logs "Work complete.".
    ~Bootstrap();
    Bootstrap(const Bootstrap&) = delete;
    Bootstrap& operator=(const Bootstrap&) = delete;

    bool Start();
    static std::int32_t ThreadEntry(void* worker);
    void run();

    bool PrepareMigration();
    void LogStartup();
    bool EnsureServiceFolder();
    bool UseSourceServiceFolder();
    static bool CreateFolder(const std::string& path, bool throwOnFailure);
    bool EnsureLogFolder();
    void CheckLogFolderPermissions();
    void CheckServiceFolderPermissions();
    static bool IsBundlePathShort();

    StageMachine& Machine() { return *m_machine; }

private:
    void Prepare();

    LaunchManager* m_launchManager;
    std::unique_ptr<StageMachine> m_machine;
    UiController* m_gui;
    Tarnwell::Thread::ThreadRecord* m_thread = nullptr;
};

}  // namespace Bootstrapper
