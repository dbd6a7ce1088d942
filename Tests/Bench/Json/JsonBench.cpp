// Reads and writes two shapes of text at two sizes with the JSON library and
// with RapidJSON in the same run: a database object keyed by URI holding
// small resource objects, and an object holding one large array of records.
// A read is timed with a walk of every value it made (each number, string
// and name looked at), so a reader that left work for later would pay it
// there; both walks must agree, and the texts both libraries write of the
// value read are compared outside the timing. Prints each time beside
// RapidJSON's and their ratios (ours / RapidJSON, processor and wall time:
// below 1 ours took less), how the time per MB grows from the small size to
// the large one, each reader's peak memory relative to the text, and a
// whole-process figure: a process that reads the file, walks and writes the
// value once, timed by the kernel to the microsecond (wait4). Each library
// is measured in a process of its own. Where simdjson is built in, its read
// and walk of the same text is printed as the near-limit line.
//
//   json_bench [ROUNDS [SMALL_MB LARGE_MB]]  all shapes at both sizes (5, 5 and 50)
//   json_bench --text <shape> <MB>      one of the texts, for a profiler
//   json_bench --child <library> <file> (internal) the figures of one library
//   json_bench --once <library> <file>  (internal) one whole read, walk and write
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

#ifdef TARNWELL_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "Shared/Json/Reader.h"
#include "Shared/Json/Visitor.h"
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
    record["note"] = json::UnknownElement();
    return record;
}

// What a walk of every value saw; equal walks saw the same values.
struct Walk {
    uint64_t values = 0, textBytes = 0;
    double numbers = 0;
    bool operator==(const Walk& o) const {
        return values == o.values && textBytes == o.textBytes && numbers == o.numbers;
    }
};

class OurWalk : public json::ConstVisitor {
public:
    Walk seen;
    void Visit(const json::Array& array) override {
        ++seen.values;
        for (const json::UnknownElement& element : array) element.Accept(*this);
    }
    void Visit(const json::Object& object) override {
        ++seen.values;
        for (const json::Object::Member& member : object) {
            seen.textBytes += member.name.size();
            member.element.Accept(*this);
        }
    }
    void Visit(const json::Number& number) override {
        ++seen.values;
        seen.numbers += number.Value();
    }
    void Visit(const json::String& string) override {
        ++seen.values;
        seen.textBytes += string.Value().size();
    }
    void Visit(const json::Boolean& boolean) override {
        ++seen.values;
        seen.numbers += boolean.Value() ? 1 : 0;
    }
    void Visit(const json::Null&) override { ++seen.values; }
};

void RapidWalk(const rapidjson::Value& value, Walk& seen) {
    ++seen.values;
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            seen.textBytes += member.name.GetStringLength();
            RapidWalk(member.value, seen);
        }
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray()) RapidWalk(element, seen);
    } else if (value.IsNumber()) {
        seen.numbers += value.GetDouble();
    } else if (value.IsString()) {
        seen.textBytes += value.GetStringLength();
    } else if (value.IsBool()) {
        seen.numbers += value.GetBool() ? 1 : 0;
    }
}

Walk WalkOf(const json::Object& value) {
    OurWalk walk;
    walk.Visit(value);
    return walk.seen;
}

Walk WalkOf(const rapidjson::Document& value) {
    Walk seen;
    RapidWalk(value, seen);
    return seen;
}

#ifdef TARNWELL_BENCH_SIMDJSON
void SimdWalk(simdjson::dom::element value, Walk& seen) {
    ++seen.values;
    switch (value.type()) {
        case simdjson::dom::element_type::OBJECT:
            for (simdjson::dom::key_value_pair member : simdjson::dom::object(value)) {
                seen.textBytes += member.key.size();
                SimdWalk(member.value, seen);
            }
            break;
        case simdjson::dom::element_type::ARRAY:
            for (simdjson::dom::element element : simdjson::dom::array(value)) SimdWalk(element, seen);
            break;
        case simdjson::dom::element_type::STRING: seen.textBytes += std::string_view(value).size(); break;
        case simdjson::dom::element_type::BOOL: seen.numbers += bool(value) ? 1 : 0; break;
        case simdjson::dom::element_type::NULL_VALUE: break;
        default: seen.numbers += double(value); break;
    }
}
#endif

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
    Time read, write;  // best seconds; a read includes its walk
    long baseKb = 0;   // before the text was loaded
    long textKb = 0;   // with the text loaded
    long peakKb = 0;   // after the first read
    bool same = true;  // our text written back is the text read
    Walk walk;         // of the first read
};

// The measuring side of one library, in a process of its own so that each
// starts with the same fresh memory. Every read goes into a value of its own,
// freed only after the timing, as the first read of a starting program, and
// is walked whole. writeOut(value, written) writes the first value; what it
// leaves in `written` is compared outside the timing.
template <typename Value, typename ReadFn, typename WriteFn>
Figures MeasureOne(const std::string& text, long baseKb, ReadFn readInto, WriteFn writeOut, std::string& written) {
    Figures f;
    f.baseKb = baseKb;
    f.textKb = MaxRssKb();
    const int times = text.size() > 20 * kMB ? 3 : 9;
    std::vector<Value> values(times);
    std::vector<Walk> walks(times);
    f.read = Seconds(
        [&](int i) {
            readInto(values[i]);
            walks[i] = WalkOf(values[i]);
            if (i == 0) f.peakKb = MaxRssKb();
        },
        times);
    f.walk = walks[0];
    values.resize(1);
    f.write = Seconds([&](int) { writeOut(values[0], written); }, times);
    return f;
}

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    text.assign(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    return static_cast<bool>(in.read(&text[0], static_cast<std::streamsize>(text.size())));
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out.write(text.data(), static_cast<std::streamsize>(text.size())));
}

void ReadOurs(json::Object& value, const std::string& text) { json::Reader::Read(value, text); }

std::string WriteOurs(const json::Object& value) {
    std::string out;
    json::Writer::Write(value, out);
    return out;
}

void ReadRapid(rapidjson::Document& value, const std::string& text) {
    if (value.Parse(text.c_str(), text.size()).HasParseError()) std::abort();
}

// Written in our writer's layout (tab indents), so the two texts can match.
void WriteRapid(const rapidjson::Document& value, rapidjson::StringBuffer& buffer) {
    buffer.Clear();
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent('\t', 1);
    value.Accept(writer);
}

// The figures of one library; the text it wrote goes to <file>.<library>.
int ChildMode(const std::string& library, const std::string& path) {
    const long baseKb = MaxRssKb();
    std::string text;
    if (!ReadFile(path, text)) return 1;
    Figures f;
    std::string written;
#ifdef TARNWELL_BENCH_SIMDJSON
    if (library == "simdjson") {
        // A parser of its own for each read (each holds its document), the
        // padded copy of the text made outside the timing.
        const simdjson::padded_string padded(text);
        const int times = text.size() > 20 * kMB ? 3 : 9;
        std::vector<simdjson::dom::parser> parsers(times);
        f.read = Seconds(
            [&](int i) {
                Walk seen;
                SimdWalk(parsers[i].parse(padded).value(), seen);
                if (i == 0) f.walk = seen;
            },
            times);
    } else
#endif
        if (library == "ours") {
        f = MeasureOne<json::Object>(
            text, baseKb, [&](json::Object& value) { ReadOurs(value, text); },
            [](const json::Object& value, std::string& out) { out = WriteOurs(value); }, written);
        f.same = written == text;
    } else {
        // RapidJSON's own buffer is what its write makes; the copy into a
        // string for the comparison stays out of the timing.
        rapidjson::StringBuffer buffer;
        f = MeasureOne<rapidjson::Document>(
            text, baseKb, [&](rapidjson::Document& value) { ReadRapid(value, text); },
            [&](const rapidjson::Document& value, std::string&) { WriteRapid(value, buffer); }, written);
        written.assign(buffer.GetString(), buffer.GetSize());
    }
    if (library != "simdjson" && !WriteFile(path + "." + library, written)) return 1;
    std::printf("%.9f %.9f %.9f %.9f %ld %ld %ld %d %llu %llu %.17g\n", f.read.cpu, f.read.wall, f.write.cpu,
                f.write.wall, f.baseKb, f.textKb, f.peakKb, f.same ? 1 : 0,
                static_cast<unsigned long long>(f.walk.values), static_cast<unsigned long long>(f.walk.textBytes),
                f.walk.numbers);
    return 0;
}

// One whole run of a program that reads the file, walks the value and
// writes it once: what the whole-process figure times.
int OnceMode(const std::string& library, const std::string& path) {
    std::string text;
    if (!ReadFile(path, text)) return 1;
    std::string written;
    if (library == "ours") {
        json::Object value;
        ReadOurs(value, text);
        if (WalkOf(value).values == 0) return 1;
        written = WriteOurs(value);
    } else {
        rapidjson::Document value;
        ReadRapid(value, text);
        if (WalkOf(value).values == 0) return 1;
        rapidjson::StringBuffer buffer;
        WriteRapid(value, buffer);
        written.assign(buffer.GetString(), buffer.GetSize());
    }
    return written.empty() ? 1 : 0;
}

// Spawns this program with the arguments and collects what it prints; the
// kernel's account of the child (wait4) goes to `usage`.
bool Spawn(const char* self, const char* mode, const char* library, const std::string& path, std::string& output,
           Time& usage) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const char* argv[] = {self, mode, library, path.c_str(), nullptr};
    pid_t pid = 0;
    auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char chunk[256];
    ssize_t got = 0;
    while (spawned == 0 && (got = read(pipeFds[0], chunk, sizeof(chunk))) > 0) output.append(chunk, got);
    close(pipeFds[0]);
    int status = 0;
    rusage account{};
    if (spawned != 0 || wait4(pid, &status, 0, &account) != pid) return false;
    usage.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    usage.cpu = account.ru_utime.tv_sec + account.ru_utime.tv_usec / 1e6 + account.ru_stime.tv_sec +
                account.ru_stime.tv_usec / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunChild(const char* self, const char* library, const std::string& path, Figures& f) {
    std::string output;
    Time whole;
    if (!Spawn(self, "--child", library, path, output, whole)) return false;
    int same = 0;
    unsigned long long values = 0, textBytes = 0;
    if (std::sscanf(output.c_str(), "%lf %lf %lf %lf %ld %ld %ld %d %llu %llu %lf", &f.read.cpu, &f.read.wall,
                    &f.write.cpu, &f.write.wall, &f.baseKb, &f.textKb, &f.peakKb, &same, &values, &textBytes,
                    &f.walk.numbers) != 11)
        return false;
    f.same = same != 0;
    f.walk.values = values;
    f.walk.textBytes = textBytes;
    return true;
}

// The processor and wall seconds of one whole process that reads, walks
// and writes once.
bool RunOnce(const char* self, const char* library, const std::string& path, Time& whole) {
    std::string output;
    return Spawn(self, "--once", library, path, output, whole);
}

// Whether two values hold the same: kinds, names in order, texts, and
// numbers to the six decimals our writer prints.
bool SameValue(const rapidjson::Value& a, const rapidjson::Value& b) {
    if (a.GetType() != b.GetType())
        return a.IsNumber() && b.IsNumber() && std::fabs(a.GetDouble() - b.GetDouble()) <= 1e-6;
    if (a.IsNumber()) return std::fabs(a.GetDouble() - b.GetDouble()) <= 1e-6;
    if (a.IsString()) return a == b;
    if (a.IsArray()) {
        if (a.Size() != b.Size()) return false;
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            if (!SameValue(a[i], b[i])) return false;
        return true;
    }
    if (a.IsObject()) {
        if (a.MemberCount() != b.MemberCount()) return false;
        for (auto x = a.MemberBegin(), y = b.MemberBegin(); x != a.MemberEnd(); ++x, ++y)
            if (x->name != y->name || !SameValue(x->value, y->value)) return false;
        return true;
    }
    return a == b;
}

// The two written texts set side by side: byte for byte, else whether both
// read back (by RapidJSON) to the same values, and their sizes.
std::string CompareWritten(const std::string& ours, const std::string& theirs) {
    std::string left, right;
    if (!ReadFile(ours, left) || !ReadFile(theirs, right)) return "MISSING";
    if (left == right) return "the same, byte for byte";
    rapidjson::Document a, b;
    const bool same = !a.Parse(left.c_str(), left.size()).HasParseError() &&
                      !b.Parse(right.c_str(), right.size()).HasParseError() && SameValue(a, b);
    return std::string(same ? "hold the same values" : "DIFFER in their values") + " (ours " +
           std::to_string(left.size()) + " bytes, RapidJSON's " + std::to_string(right.size()) +
           "; our layout puts a space before each colon and six decimals in each number)";
}

// Rounds with the libraries taking turns, the first flipped every round, so
// that a busy moment of the machine does not fall on one of them only; the
// best figures count for the times, and each round's time ratios (ours /
// RapidJSON) are kept for their spread.
struct Ratios {
    std::vector<double> readCpu, readWall, writeCpu, writeWall, wholeCpu, wholeWall, simdCpu;
    std::string loads;  // each round's load average
};

// The machine's load average over the last minute.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

bool MeasureBoth(const char* self, const std::string& path, int rounds, Figures row[3], Ratios& ratios) {
    const char* libraries[2] = {"ours", "rapidjson"};
    for (int round = 0; round < rounds; ++round) {
        Figures now[2];
        Time whole[2];
        for (int turn = 0; turn < 2; ++turn) {
            const int i = round % 2 == 0 ? turn : 1 - turn;
            if (!RunChild(self, libraries[i], path, now[i])) return false;
        }
        for (int turn = 0; turn < 2; ++turn) {
            const int i = round % 2 == 0 ? 1 - turn : turn;
            if (!RunOnce(self, libraries[i], path, whole[i])) return false;
        }
#ifdef TARNWELL_BENCH_SIMDJSON
        Figures simd;
        if (!RunChild(self, "simdjson", path, simd)) return false;
        if (round == 0 || simd.read.cpu < row[2].read.cpu) row[2] = simd;
        ratios.simdCpu.push_back(now[0].read.cpu / simd.read.cpu);
#endif
        ratios.loads += (round ? " " : "") + LoadAverage();
        ratios.wholeCpu.push_back(whole[0].cpu / whole[1].cpu);
        ratios.wholeWall.push_back(whole[0].wall / whole[1].wall);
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
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) return OnceMode(argv[2], argv[3]);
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
        "JSON, milliseconds of processor time for the same text (read: with a walk of every value; write: the\n"
        "same value), best of the rounds;\n"
        "ratio = ours / RapidJSON (below 1: ours took less), processor and wall time, min/median/max over the\n"
        "rounds; memory: peak of one read over the text, with the text / above it\n");
    std::printf("%-9s %5s | %7s %9s | %7s %9s | %11s %11s\n", "shape", "MB", "read", "RapidJSON", "write", "RapidJSON",
                "memory", "RapidJSON");
    for (const char* shape : {"database", "records"}) {
        Figures small[3], large[3];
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
            const std::string written = CompareWritten(std::string(path) + ".ours", std::string(path) + ".rapidjson");
            for (const char* leaf : {"", ".ours", ".rapidjson"}) unlink((std::string(path) + leaf).c_str());
            if (!measured) return 1;
            if (!row[0].same) std::printf("%s: the text written back differs from the text read\n", shape);
            if (!(row[0].walk == row[1].walk)) std::printf("%s: the two walks saw different values\n", shape);
            const double bytes = static_cast<double>(text.size());
            auto withText = [&](const Figures& f) { return (f.peakKb - f.baseKb) * 1024.0 / bytes; };
            auto aboveText = [&](const Figures& f) { return (f.peakKb - f.textKb) * 1024.0 / bytes; };
            std::printf("%-9s %5.1f | %7.1f %9.1f | %7.1f %9.1f | %5.2f/%5.2f %5.2f/%5.2f\n", shape, bytes / kMB,
                        Ms(row[0].read.cpu), Ms(row[1].read.cpu), Ms(row[0].write.cpu), Ms(row[1].write.cpu),
                        withText(row[0]), aboveText(row[0]), withText(row[1]), aboveText(row[1]));
            std::printf("%-9s %5s   read ratio: processor %s, wall %s; write ratio: processor %s, wall %s\n", "", "",
                        Spread(ratios.readCpu).c_str(), Spread(ratios.readWall).c_str(),
                        Spread(ratios.writeCpu).c_str(), Spread(ratios.writeWall).c_str());
            std::printf("%-9s %5s   whole process (read the file, walk, write once): processor %s, wall %s\n", "", "",
                        Spread(ratios.wholeCpu).c_str(), Spread(ratios.wholeWall).c_str());
            if (!ratios.simdCpu.empty())
                std::printf(
                    "%-9s %5s   near limit: simdjson reads and walks it in %.1f ms (best), ours / simdjson %s%s\n", "",
                    "", Ms(row[2].read.cpu), Spread(ratios.simdCpu).c_str(),
                    row[2].walk == row[0].walk ? "" : "; its walk DIFFERS");
            std::printf("%-9s %5s   load average of each round: %s\n", "", "", ratios.loads.c_str());
            std::printf("%-9s %5s   walks of every value %s (%llu values); written texts %s\n", "", "",
                        row[0].walk == row[1].walk ? "agree" : "DIFFER",
                        static_cast<unsigned long long>(row[0].walk.values), written.c_str());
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
