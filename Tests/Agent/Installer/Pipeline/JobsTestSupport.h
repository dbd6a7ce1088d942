// Source archives written by the reference tool and an install folder with a
// file target, for the chain and job tests.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "Agent/Installer/Pipeline/CopyChains.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/Targets/FileTargets.h"
#include "Agent/Installer/Targets/TargetTestSupport.h"
#include "Packages/Kivra/KvrrefFixture.h"

namespace InstallerTest {

// A whole file in one read.
inline KvrrefFixture::Bytes ReadBytes(const std::string& path) {
    // Opening at the end makes tellg give the size at once. A file that cannot be opened yields an
    // empty result, the same as an empty file, so callers cannot tell the two apart.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    KvrrefFixture::Bytes bytes(in ? std::size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// One member of a test archive: the name it gets inside the archive, its unpacked content, and
// whether it is packed or stored as it is.
struct SourceFile {
    std::string name;
    KvrrefFixture::Bytes bytes;
    bool compressed = true;
};

// Sets up the global job state and makes a file target the current one. Tests then build chains
// from Source and Destination and drain them before they look at the folder.
class ChainFixture : public TargetFolder {
protected:
    void SetUp() override {
        TargetFolder::SetUp();
        Agent::Installer::BeginJobsForExecute();
        m_target = new Agent::Installer::FileTarget(Agent::Installer::ConflictResolution(),
                                                    Agent::Installer::UninstallInfo::Default());
        Agent::Installer::SetCurrentRepackTarget(m_target);
    }
    void TearDown() override {
        // Jobs go first, since queued ones may still refer to the target and to the archive
        // handles that are given up below.
        Agent::Installer::GetInstallerEngine().ResetJobs();
        Agent::Installer::SetCurrentRepackTarget(nullptr);
        // The target was made with a bare new and is given back through ReleaseTarget, not delete.
        if (m_target) (void)m_target->ReleaseTarget();
        for (HKArchive a : m_archives) (void)KFileCloseArchive(a);
        TargetFolder::TearDown();
    }
    // Writes the files into a new archive and opens it.
    HKArchive MakeArchive(const std::string& file, const std::vector<SourceFile>& files) {
        std::string args = "create '" + file + "'";
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string local = file + ".src" + std::to_string(i);
            KvrrefFixture::WriteFile(local, files[i].bytes);
            // Each member becomes 'local=name', with "::plain" added for a stored one, for example
            // 'a.kvr.src0=Data\stored.bin::plain'.
            args += " '" + local + "=" + files[i].name + (files[i].compressed ? "" : "::plain") + "'";
        }
        // A failing tool and a failing open both answer 0, so a caller should check the handle
        // before it uses it.
        if (!KvrrefFixture::Tool(args)) return 0;
        HKArchive a = 0;
        if (!KFileOpenArchive(file.c_str(), 100, 0, &a)) return 0;
        // The fixture owns the handle and closes it in TearDown, so a test must not close it.
        m_archives.push_back(a);
        return a;
    }
    Agent::Installer::RepackSource Source(const std::string& name) {
        Agent::Installer::RepackSource from;
        from.names[0] = name;
        return from;
    }
    Agent::Installer::RepackDestination Destination(const std::string& name) {
        Agent::Installer::RepackDestination to;
        to.target = m_target;
        to.name = name;
        return to;
    }
    Agent::Installer::InstallerJobController& m_controller = Agent::Installer::GetInstallerJobController();
    Agent::Installer::FileTarget* m_target = nullptr;
    std::vector<HKArchive> m_archives;
};

}  // namespace InstallerTest
