// Reads and writes two shapes of text at two sizes with the JSON library and
// with RapidJSON in the same run: a database object keyed by URI holding
// small resource objects, and an object holding one large array of records.
// Prints each speed beside RapidJSON's and their ratio, how the time per MB
// grows from the small size to the large one, and each reader's peak memory
// relative to the text, measured in a child process of its own.
//
//   json_bench                    all shapes and sizes
//   json_bench --text <shape> <MB>      one of the texts, for a profiler
//   json_bench --peak <reader> <file>   (internal) one read, then report memory
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "Shared/Json/Reader.h"
#include "Shared/Json/Writer.h"

extern char** environ;

namespace {

constexpr double kMB = 1024.0 * 1024.0;

json::Object DatabaseEntry(size_t n) {
    const std::string uri = "/game/" + std::to_string(n / 16) + "/task/" + std::to_string(n % 16);
    json::Object task;
    task["name"] = "install-" + std::to_string(n);
    task["state"] = static_cast<double>(n % 5);
    task["progress"] = static_cast<double>(n % 1000) / 1000.0;
    task["path"] = "/home/player/Games/Title " + std::to_string(n / 16) + "/Data/file" + std::to_string(n) + ".kvr";
    task["paused"] = n % 3 == 0;
    json::Object resource;
    resource["ASYNC_TASK"] = std::move(task);
    json::Array links;
    links.Insert(uri);
    if (n % 4 == 0) links.Insert("/alias/" + std::to_string(n));
    json::Object entry;
    entry["resource"] = std::move(resource);
    entry["links"] = std::move(links);
    return entry;
}

json::Object Record(size_t n) {
    json::Object record;
    record["id"] = static_cast<double>(n);
    record["name"] = "record-" + std::to_string(n);
    record["size"] = static_cast<double>(n * 7919 % 100000000);
    record["ratio"] = static_cast<double>(n % 997) / 997.0;
    json::Array tags;
    tags.Insert("tag" + std::to_string(n % 7));
    tags.Insert("group" + std::to_string(n % 13));
    record["tags"] = std::move(tags);
    record["done"] = n % 2 == 0;
    record["note"] = json::Null();
    return record;
}

// Grows the value in batches until its text reaches `bytes`.
std::string Generate(const std::string& shape, size_t bytes) {
    json::Object root;
    json::Array records;
    const size_t entryBytes = shape == "database" ? 288 : 182;
    for (size_t n = 0; n < bytes / entryBytes; ++n) {
        if (shape == "database")
            root.Insert(json::Object::Member("/game/" + std::to_string(n / 16) + "/task/" + std::to_string(n % 16),
                                             DatabaseEntry(n)));
        else
            records.Insert(Record(n));
    }
    if (shape != "database") root["records"] = std::move(records);
    std::string text;
    json::Writer::Write(root, text);
    return text;
}

// The best of `times` runs; run(i) is the i-th.
double Seconds(const std::function<void(int)>& run, int times) {
    double best = 1e30;
    for (int i = 0; i < times; ++i) {
        auto start = std::chrono::steady_clock::now();
        run(i);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The high-water mark of this process image (ru_maxrss would carry the
// parent's over the exec).
long MaxRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Child mode: prints the peak above the program's own start, in kB, and the text's size.
int PeakMode(const std::string& reader, const std::string& path) {
    const long base = MaxRssKb();
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.shrink_to_fit();
    if (reader == "ours") {
        json::Object object;
        json::Reader::Read(object, text);
    } else {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        if (document.HasParseError()) return 1;
    }
    std::printf("%ld %zu\n", MaxRssKb() - base, text.size());
    return 0;
}

// Peak memory of one read as a multiple of the text (the text itself included).
double PeakRatio(const char* self, const char* reader, const std::string& path) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const char* argv[] = {self, "--peak", reader, path.c_str(), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char line[128] = {0};
    ssize_t got = spawned == 0 ? read(pipeFds[0], line, sizeof(line) - 1) : -1;
    close(pipeFds[0]);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    long kb = 0;
    size_t size = 0;
    if (got <= 0 || std::sscanf(line, "%ld %zu", &kb, &size) != 2 || size == 0) return -1;
    return kb * 1024.0 / static_cast<double>(size);
}

struct Figures {
    double readOurs, readPeer, writeOurs, writePeer;  // seconds
    double peakOurs, peakPeer;                          // multiples of the text
    size_t bytes;
};

Figures Measure(const char* self, const std::string& text) {
    Figures f{};
    f.bytes = text.size();
    const int times = text.size() > 20 * kMB ? 3 : 7;

    // Every run reads into a value of its own, freed only after the timing.
    std::vector<json::Object> ours(times);
    f.readOurs = Seconds([&](int i) { json::Reader::Read(ours[i], text); }, times);
    ours.resize(1);
    std::vector<rapidjson::Document> peers(times);
    f.readPeer = Seconds([&](int i) { peers[i].Parse(text.c_str(), text.size()); }, times);
    peers.resize(1);
    const rapidjson::Document& peer = peers[0];
    if (peer.HasParseError()) std::fprintf(stderr, "RapidJSON could not read the text\n");

    std::string written;
    f.writeOurs = Seconds([&](int) {
        std::string out;
        json::Writer::Write(ours[0], out);
        written.swap(out);
    }, times);
    if (written != text) std::fprintf(stderr, "the text written back differs from the text read\n");
    f.writePeer = Seconds([&](int) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent('\t', 1);
        peer.Accept(writer);
    }, times);

    char path[] = "/tmp/json-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
        bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        f.peakOurs = whole ? PeakRatio(self, "ours", path) : -1;
        f.peakPeer = whole ? PeakRatio(self, "rapidjson", path) : -1;
        unlink(path);
    }
    return f;
}

double Rate(size_t bytes, double seconds) { return bytes / kMB / seconds; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return PeakMode(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--text") == 0) {
        std::string text = Generate(argv[2], std::strtoul(argv[3], nullptr, 10) * static_cast<size_t>(kMB));
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
    }

    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    self[n] = 0;

    std::printf("JSON, MB/s of the same text (write: the same value); ratio = ours / RapidJSON\n");
    std::printf("%-9s %5s | %8s %9s %6s | %8s %9s %6s | %10s %10s\n", "shape", "MB", "read", "RapidJSON", "ratio",
                "write", "RapidJSON", "ratio", "peak/text", "RapidJSON");
    for (const char* shape : {"database", "records"}) {
        std::vector<Figures> rows;
        for (size_t mb : {5, 50}) {
            Figures f = Measure(self, Generate(shape, mb * static_cast<size_t>(kMB)));
            rows.push_back(f);
            std::printf("%-9s %5.1f | %8.1f %9.1f %6.2f | %8.1f %9.1f %6.2f | %10.2f %10.2f\n", shape, f.bytes / kMB,
                        Rate(f.bytes, f.readOurs), Rate(f.bytes, f.readPeer), f.readPeer / f.readOurs,
                        Rate(f.bytes, f.writeOurs), Rate(f.bytes, f.writePeer), f.writePeer / f.writeOurs,
                        f.peakOurs, f.peakPeer);
        }
        // 1.00 is linear: the time per MB at the large size over that at the small one.
        const Figures& small = rows[0];
        const Figures& large = rows[1];
        std::printf("%-9s time per MB, large / small: read %.2f (RapidJSON %.2f), write %.2f (RapidJSON %.2f)\n",
                    shape, (large.readOurs / large.bytes) / (small.readOurs / small.bytes),
                    (large.readPeer / large.bytes) / (small.readPeer / small.bytes),
                    (large.writeOurs / large.bytes) / (small.writeOurs / small.bytes),
                    (large.writePeer / large.bytes) / (small.writePeer / small.bytes));
    }
    return 0;
}
