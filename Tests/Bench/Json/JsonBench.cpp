// Reads and writes two shapes of text at two sizes with the JSON library and
// with RapidJSON in the same run: a database object keyed by URI holding
// small resource objects, and an object holding one large array of records.
// Prints each time beside RapidJSON's and their ratios (ours / RapidJSON,
// processor and wall time: below 1 ours took less), how the time per MB grows
// from the small size to the large one, and each reader's peak memory
// relative to the text. Each library is measured in a process of its own.
//
//   json_bench [ROUNDS [SMALL_MB LARGE_MB]]  all shapes at both sizes (5, 5 and 50)
//   json_bench --text <shape> <MB>      one of the texts, for a profiler
//   json_bench --child <library> <file> (internal) the figures of one library
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
        else records.Insert(Record(n));
    }
    if (shape != "database") root["records"] = std::move(records);
    std::string text;
    json::Writer::Write(root, text);
    return text;
}

// Seconds of one piece of work: processor time of this process and wall time.
struct Time {
    double cpu = 1e30, wall = 1e30;
};

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The best of `times` runs, each clock on its own; run(i) is the i-th.
Time Seconds(const std::function<void(int)>& run, int times) {
    Time best;
    for (int i = 0; i < times; ++i) {
        const double cpu = ProcessCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        run(i);
        best.wall =
            std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        best.cpu = std::min(best.cpu, ProcessCpuSeconds() - cpu);
    }
    return best;
}

Time Best(const Time& a, const Time& b) { return {std::min(a.cpu, b.cpu), std::min(a.wall, b.wall)}; }

// The high-water mark of this process image in kB (ru_maxrss would carry
// the parent's over the exec).
long MaxRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct Figures {
    Time read, write;  // best seconds
    long baseKb = 0;   // before the text was loaded
    long textKb = 0;   // with the text loaded
    long peakKb = 0;   // after the first read
    bool same = true;  // our text written back is the text read
};

// The measuring side of one library, in a process of its own so that each
// starts with the same fresh memory. Every read goes into a value of its own,
// freed only after the timing, as the first read of a starting program.
template <typename Value, typename ReadFn, typename WriteFn>
Figures MeasureOne(const std::string& text, long baseKb, ReadFn readInto, WriteFn writeOut) {
    Figures f;
    f.baseKb = baseKb;
    f.textKb = MaxRssKb();
    const int times = text.size() > 20 * kMB ? 3 : 9;
    std::vector<Value> values(times);
    f.read = Seconds(
        [&](int i) {
            readInto(values[i]);
            if (i == 0) f.peakKb = MaxRssKb();
        },
        times);
    values.resize(1);
    std::string written;
    f.write = Seconds([&](int) { written = writeOut(values[0]); }, times);
    f.same = written == text;
    return f;
}

int ChildMode(const std::string& library, const std::string& path) {
    const long baseKb = MaxRssKb();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(&text[0], static_cast<std::streamsize>(text.size()))) return 1;
    Figures f;
    if (library == "ours") {
        f = MeasureOne<json::Object>(
            text, baseKb, [&](json::Object& value) { json::Reader::Read(value, text); },
            [](const json::Object& value) {
                std::string out;
                json::Writer::Write(value, out);
                return out;
            });
    } else {
        f = MeasureOne<rapidjson::Document>(
            text, baseKb,
            [&](rapidjson::Document& value) {
                if (value.Parse(text.c_str(), text.size()).HasParseError()) std::abort();
            },
            [](const rapidjson::Document& value) {
                rapidjson::StringBuffer buffer;
                rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
                writer.SetIndent('\t', 1);
                value.Accept(writer);
                return std::string();  // kept out of the timing's comparison
            });
        f.same = true;
    }
    std::printf("%.9f %.9f %.9f %.9f %ld %ld %ld %d\n", f.read.cpu, f.read.wall, f.write.cpu, f.write.wall, f.baseKb,
                f.textKb, f.peakKb, f.same ? 1 : 0);
    return 0;
}

bool RunChild(const char* self, const char* library, const std::string& path, Figures& f) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const char* argv[] = {self, "--child", library, path.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char chunk[256];
    ssize_t got = 0;
    while (spawned == 0 && (got = read(pipeFds[0], chunk, sizeof(chunk))) > 0) output.append(chunk, got);
    close(pipeFds[0]);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    int same = 0;
    return spawned == 0 &&
           std::sscanf(output.c_str(), "%lf %lf %lf %lf %ld %ld %ld %d", &f.read.cpu, &f.read.wall, &f.write.cpu,
                       &f.write.wall, &f.baseKb, &f.textKb, &f.peakKb, &same) == 8 &&
           (f.same = same != 0, true);
}

// Rounds with the libraries taking turns, the first flipped every round, so
// that a busy moment of the machine does not fall on one of them only; the
// best figures count for the times, and each round's time ratios (ours /
// RapidJSON) are kept for their spread.
struct Ratios {
    std::vector<double> readCpu, readWall, writeCpu, writeWall;
};

bool MeasureBoth(const char* self, const std::string& path, int rounds, Figures row[2], Ratios& ratios) {
    const char* libraries[2] = {"ours", "rapidjson"};
    for (int round = 0; round < rounds; ++round) {
        Figures now[2];
        for (int turn = 0; turn < 2; ++turn) {
            const int i = round % 2 == 0 ? turn : 1 - turn;
            if (!RunChild(self, libraries[i], path, now[i])) return false;
        }
        ratios.readCpu.push_back(now[0].read.cpu / now[1].read.cpu);
        ratios.readWall.push_back(now[0].read.wall / now[1].read.wall);
        ratios.writeCpu.push_back(now[0].write.cpu / now[1].write.cpu);
        ratios.writeWall.push_back(now[0].write.wall / now[1].write.wall);
        for (int i = 0; i < 2; ++i) {
            if (round == 0) {
                row[i] = now[i];
                continue;
            }
            row[i].read = Best(row[i].read, now[i].read);
            row[i].write = Best(row[i].write, now[i].write);
            row[i].same = row[i].same && now[i].same;
        }
    }
    return true;
}

// "min/median/max" of the values.
std::string Spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f/%.2f/%.2f", v.front(), median, v.back());
    return text;
}

double Ms(double seconds) { return seconds * 1000.0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return ChildMode(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--text") == 0) {
        std::string text = Generate(argv[2], std::strtoul(argv[3], nullptr, 10) * static_cast<size_t>(kMB));
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
    }

    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    // json_bench [ROUNDS [SMALL_MB LARGE_MB]]: smaller settings only to try it.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const size_t smallMb = argc > 3 ? std::strtoul(argv[2], nullptr, 10) : 5;
    const size_t largeMb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 50;

    std::printf(
        "JSON, milliseconds of processor time for the same text (write: the same value), best of the rounds;\n"
        "ratio = ours / RapidJSON (below 1: ours took less), processor and wall time, min/median/max over the\n"
        "rounds; memory: peak of one read over the text, with the text / above it\n");
    std::printf("%-9s %5s | %7s %9s | %7s %9s | %11s %11s\n", "shape", "MB", "read", "RapidJSON", "write", "RapidJSON",
                "memory", "RapidJSON");
    for (const char* shape : {"database", "records"}) {
        Figures small[2], large[2];
        size_t smallBytes = 0, largeBytes = 0;
        for (size_t mb : {smallMb, largeMb}) {
            const std::string text = Generate(shape, mb * static_cast<size_t>(kMB));
            char path[] = "/tmp/json-bench-XXXXXX";
            const int fd = mkstemp(path);
            if (fd < 0) return 1;
            const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            close(fd);
            Figures* row = mb == smallMb ? small : large;
            (mb == smallMb ? smallBytes : largeBytes) = text.size();
            Ratios ratios;
            const bool measured = whole && MeasureBoth(self, path, rounds, row, ratios);
            unlink(path);
            if (!measured) return 1;
            if (!row[0].same) std::fprintf(stderr, "%s: the text written back differs from the text read\n", shape);
            const double bytes = static_cast<double>(text.size());
            auto withText = [&](const Figures& f) { return (f.peakKb - f.baseKb) * 1024.0 / bytes; };
            auto aboveText = [&](const Figures& f) { return (f.peakKb - f.textKb) * 1024.0 / bytes; };
            std::printf("%-9s %5.1f | %7.1f %9.1f | %7.1f %9.1f | %5.2f/%5.2f %5.2f/%5.2f\n", shape, bytes / kMB,
                        Ms(row[0].read.cpu), Ms(row[1].read.cpu), Ms(row[0].write.cpu), Ms(row[1].write.cpu),
                        withText(row[0]), aboveText(row[0]), withText(row[1]), aboveText(row[1]));
            std::printf("%-9s %5s   read ratio: processor %s, wall %s; write ratio: processor %s, wall %s\n", "", "",
                        Spread(ratios.readCpu).c_str(), Spread(ratios.readWall).c_str(),
                        Spread(ratios.writeCpu).c_str(), Spread(ratios.writeWall).c_str());
        }
        // 1.00 is linear: the time per MB at the large size over that at the small one.
        auto growth = [&](double largeSeconds, double smallSeconds) {
            return (largeSeconds / largeBytes) / (smallSeconds / smallBytes);
        };
        std::printf(
            "%-9s processor time per MB, large / small: read %.2f (RapidJSON %.2f), write %.2f (RapidJSON %.2f)\n",
            shape, growth(large[0].read.cpu, small[0].read.cpu), growth(large[1].read.cpu, small[1].read.cpu),
            growth(large[0].write.cpu, small[0].write.cpu), growth(large[1].write.cpu, small[1].write.cpu));
    }
    return 0;
}
