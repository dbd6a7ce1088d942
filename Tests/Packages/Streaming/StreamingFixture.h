// A streamed installation on 127.0.0.1: files served by the range server
// from "www", a manifest naming them inside "data", and streaming switched
// on over it. Reads run on their own threads, as readers of streamed files
// do in the product.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Packages/Streaming/RangeServer.h"
#include "Source/Packages/Streaming/Storage/RequestQueue.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"
#include "Source/Packages/Streaming/Storage/StreamingRequests.h"
#include "Source/Packages/Streaming/Transport/TransportSettings.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

// Tells the test once, with its result, when every holder has let go.
class CompletionRecorder : public Tarnwell::Streaming::CompletionCallback {
public:
    explicit CompletionRecorder(std::function<void(bool)> done) : m_done(std::move(done)) {}
    void OnCompletion() override {
        m_done(result.load());
        delete this;
    }

private:
    std::function<void(bool)> m_done;
};

inline std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
    return s;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

template <class F>
auto OnThread(F f) -> decltype(f()) {
    decltype(f()) result{};
    std::thread worker([&] { result = f(); });
    worker.join();
    return result;
}

// What a second process sharing the availability table sees of a range of
// the partial file at path.
inline std::string SeenByAnotherProcess(const std::string& path, std::int64_t size, std::int64_t offset,
                                        std::int64_t length) {
    Tarnwell::Platform::SpawnRequest request;
    request.path = PARTIAL_FILE_HELPER;
    request.argv = {"partial_file_helper", "query", path, std::to_string(size), "0", std::to_string(offset),
                    std::to_string(length)};
    request.captureStdout = true;
    Tarnwell::Platform::SpawnResult child;
    if (Tarnwell::Platform::Spawn(request, &child) != 0) return "spawn failed";
    FILE* out = fdopen(child.stdoutFd, "r");
    char line[32] = {0};
    if (out && !std::fgets(line, sizeof line, out)) line[0] = '\0';
    if (out) std::fclose(out);
    ::waitpid(child.pid, nullptr, 0);
    return line;
}

class StreamingFixture : public ::testing::Test {
protected:
    // Server lines of the manifest; the files keep their names on the server.
    void Start(const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::string>& serverFlags = {}, const std::string& serverLines = "",
               const std::string& extraItems = "") {
        mkdir(m_www.c_str(), 0700);
        mkdir(m_data.c_str(), 0700);
        for (const auto& file : files) WriteBytes(m_www + "/" + file.first, file.second);
        m_server = std::make_unique<RangeServer>(m_www, serverFlags);
        ASSERT_GT(m_server->Port(), 0);
        std::string text = "server=s1\n\tlocation=" + m_server->Url("/") + "\n" + serverLines;
        for (const auto& file : files)
            text += "file=" + Data(file.first) + "\n\tname=" + file.first +
                    "\n\tsize=" + std::to_string(file.second.size()) + "\n";
        text += extraItems;
        m_manifest = m_dir / "manifest.txt";
        WriteBytes(m_manifest, text);
        // The product's time-out, whatever an earlier test of this program set.
        Tarnwell::Streaming::SetTransportTimeout(10000);
        ASSERT_TRUE(Tarnwell::Streaming::InitializeStreaming(m_manifest.c_str(), m_data.c_str(), nullptr, nullptr))
            << (Tarnwell::ErrorList::Get() ? Tarnwell::ErrorList::Get()->text : "");
    }
    void TearDown() override { Tarnwell::Streaming::ShutdownStreaming(); }

    std::string Data(const std::string& name) const { return m_data + "/" + name; }

    // The Range headers the server saw, in order.
    std::vector<std::string> Ranges() const {
        std::vector<std::string> out;
        std::istringstream lines(m_server->Log());
        std::string method, path, range;
        std::string rest;
        while (lines >> method >> path >> range && std::getline(lines, rest)) out.push_back(path + " " + range);
        return out;
    }

    static Tarnwell::File::FileHandle Open(const std::string& path) {
        Tarnwell::File::FileHandle handle = nullptr;
        return Tarnwell::File::OpenFile(path.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeShareRead,
                                        &handle)
                   ? handle
                   : nullptr;
    }

    static bool ReadAt(Tarnwell::File::FileHandle handle, std::string* out, std::int64_t offset, std::size_t n) {
        out->assign(n, '\0');
        return OnThread([&] { return Tarnwell::File::ReadFileAt(handle, out->data(), offset, std::uint32_t(n)); });
    }

    TestSupport::TempDir m_dir;
    std::string m_www = m_dir / "www";
    std::string m_data = m_dir / "data";
    std::string m_manifest;
    std::unique_ptr<RangeServer> m_server;
};
