// A game that creates and drops many structs every frame, run the way the
// headless program runs it (no frame pacing: frames follow each other as
// fast as they go), beside the same churn in Lua 5.4 (the `lua5.4`
// interpreter, which must be on the path). Each run is a process of its
// own, started with exec (the engine's is this program with --engine-child);
// runs are paired (engine, Lua, engine, Lua, ...).
//   runtime_churn_game_bench [--in-process] [structs per frame] [frames] [kept structs] [pairs (3)]
// Without arguments two cases run: 2,000 structs made and dropped per frame
// (1,000 frames), and 6,000 per frame while 20,000 stay alive (4,000
// frames).
//
// Each struct holds a two-element array (a number and another struct); the
// last one of the frame stays in a global until the next frame replaces it,
// and with kept structs every struct also takes the place of the oldest in
// a ring of that many, so that the ring keeps them alive.
//
// Prints, per side: peak resident memory (the process's own VmHWM; median,
// min-max over the pairs),
// and the part of it the churn added over the process's resident memory
// with the game loaded and no frame run (Lua: over an empty run of the same
// script); the ratios engine / Lua per pair (median, min-max; "-" for the
// added part when Lua's is under 256 KiB); what the engine's resident memory
// with the game loaded is made of (in parts, then by mapping); the engine's
// live objects and resident memory over the frames of the first run, its
// peak of live objects at the end of a frame and its time per frame.
//
// With --in-process one engine run takes place in the bench's own process,
// with no Lua run (for a heap profiler such as valgrind --tool=massif): it
// prints the resident memory with the game loaded by mapping and the peak.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "GameHost.h"
#include "core/DebugOutput.h"
#include "core/GarbageCollector.h"
#include "core/MemoryManager.h"
#include "core/ObjectTable.h"
#include "runtime/MainLoop.h"

namespace {

struct Case {
    long perFrame;
    long frames;
    long kept;
};

std::string ChurnGame(const Case& c) {
    std::string create = "call.i @@NewObject@@(0)\npop.v.v global.$box$\npush.i 0\nconv.i.v\npop.v.v global.$n$\n";
    if (c.kept > 0)
        create += "push.i 0\nconv.i.v\npush.i " + std::to_string(c.kept) +
                  "\nconv.i.v\ncall.i array_create(2)\npop.v.v global.$ring$\n";
    // ring[n mod kept] = tmp; n += 1
    const std::string ring = c.kept <= 0 ? std::string()
                                         : "push.v self.$tmp$\npush.v global.$n$\npush.i " + std::to_string(c.kept) +
                                               "\nconv.i.v\nmod.v.v\nconv.v.i\npop.v.v global.$ring$ indexed\n"
                                               "push.v global.$n$\npush.i 1\nadd.i.v\npop.v.v global.$n$\n";
    return "[game]\nname = churn\nformat_version = 17\ngame_speed = 60\n\n"
           "[code c_create]\n" +
           create +
           "\n[code c_step]\npush.i 0\nconv.i.v\npop.v.v self.$i$\n"
           "top: push.v self.$i$\npush.i " +
           std::to_string(c.perFrame) +
           "\nset.i.v lt\nbf done\n"
           "call.i @@NewObject@@(0)\npop.v.v self.$tmp$\n"
           "push.v self.$i$\ncall.i @@NewObject@@(0)\ncall.i @@NewLKLArray@@(2)\n"
           "push.v self.$tmp$\npop.v.v value.$arr$\n"
           "push.v self.$tmp$\npush.v global.$box$\npop.v.v value.$last$\n" +
           ring +
           "push.v self.$i$\npush.i 1\nadd.i.v\npop.v.v self.$i$\nb top\n"
           "done: exit.i\n\n"
           "[object o_churn]\nevent create = c_create\nevent step 0 = c_step\n\n"
           "[room r0]\ninstance o_churn 0 0\n";
}

const char* kLuaChurn = R"lua(
local per, frames, kept = tonumber(arg[1]), tonumber(arg[2]), tonumber(arg[3])
local box, ring, n = {}, {}, 0
for f = 1, frames do
  for i = 0, per - 1 do
    local tmp = {}
    tmp.arr = { i, {} }
    box.last = tmp
    if kept > 0 then
      ring[n % kept + 1] = tmp
      n = n + 1
    end
  end
end
-- This process's own peak, for the bench (see LuaRun).
local status = io.open("/proc/self/status")
if status then
  for line in status:lines() do
    local kb = line:match("^VmHWM:%s*(%d+)")
    if kb then io.write(kb, "\n") end
  end
  status:close()
end
)lua";

// Resident memory of this process in KiB: now (VmRSS) or its peak (VmHWM).
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

struct Sample {
    long frame;
    int32_t live;
    long rssKb;
};

// The make-up of resident memory, in KiB, from /proc/self/smaps: the
// program file's code and its other pages, the shared libraries' pages
// (those the loader relocated counted apart), and anonymous memory (heap,
// pools, thread stacks).
struct ResidentParts {
    long programCode = 0;
    long programOther = 0;
    long libraries = 0;
    long relocated = 0;
    long anonymous = 0;
};

ResidentParts ReadResidentParts() {
    ResidentParts parts;
    std::ifstream in("/proc/self/smaps");
    std::string line, self;
    {
        char path[4096];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n > 0) self.assign(path, size_t(n));
    }
    bool program = false, code = false, file = false;
    while (std::getline(in, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            // address perms offset device inode [path]
            char perms[8] = {};
            char name[4096] = {};
            unsigned long inode = 0;
            std::sscanf(line.c_str(), "%*s %7s %*s %*s %lu %4095s", perms, &inode, name);
            file = inode != 0;
            program = file && self == name;
            code = perms[2] == 'x';
            continue;
        }
        long kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) {
            if (!file) parts.anonymous += kb;
            else if (program && code) parts.programCode += kb;
            else if (program) parts.programOther += kb;
            else parts.libraries += kb;
        } else if (file && !program && std::sscanf(line.c_str(), "Anonymous: %ld kB", &kb) == 1) {
            parts.relocated += kb;
        }
    }
    return parts;
}

// Resident KiB per mapped file (by its file name) and of anonymous memory,
// from /proc/self/smaps, largest first, as "name KiB; ..." for those of
// 64 KiB and more.
void ReadResidentByMapping(char* out, size_t size) {
    std::vector<std::pair<long, std::string>> parts;
    std::ifstream in("/proc/self/smaps");
    std::string line, name;
    while (std::getline(in, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            char path[4096] = {};
            std::sscanf(line.c_str(), "%*s %*s %*s %*s %*s %4095s", path);
            name = path[0] == '/' ? std::string(std::strrchr(path, '/') + 1) : path[0] ? path : "[anonymous]";
            continue;
        }
        long kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1 && kb > 0) {
            auto it = std::find_if(parts.begin(), parts.end(), [&](const auto& e) { return e.second == name; });
            if (it == parts.end()) parts.emplace_back(kb, name);
            else it->first += kb;
        }
    }
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    size_t used = 0;
    out[0] = 0;
    for (const auto& [kb, file] : parts) {
        if (kb < 64) break;
        const int n = std::snprintf(out + used, size - used, "%s%s %ld", used ? "; " : "", file.c_str(), kb);
        if (n < 0 || size_t(n) >= size - used) break;
        used += size_t(n);
    }
}

struct EngineResult {
    long floorKb = 0;  // game loaded, no frame run
    ResidentParts floorParts;
    int32_t peakLive = 0;
    double msPerFrame = 0;
    int32_t cycles = 0;
    int32_t sampleCount = 0;
    Sample samples[10];
    char floorByMapping[1024] = {};  // ReadResidentByMapping
    long peakKb = 0;                 // VmHWM as the run ends
};

std::string g_gamePath;
std::string g_luaPath;

// Runs the game in this process; false when it cannot start.
bool RunEngine(const Case& c, EngineResult* out) {
    EngineResult& r = *out;
    MemoryManager_StartUp();
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_MainLoopSettings.sleepPacingAllowed = false;
    std::string error;
    if (!Host_LoadGame(g_gamePath, &error) || !Host_StartGame()) {
        std::fprintf(stderr, "cannot run the game: %s\n", error.c_str());
        return false;
    }
    r.floorKb = StatusKb("VmRSS");
    r.floorParts = ReadResidentParts();
    ReadResidentByMapping(r.floorByMapping, sizeof r.floorByMapping);
    const long every = std::max(1L, c.frames / 10);
    const auto t0 = std::chrono::steady_clock::now();
    for (long f = 1; f <= c.frames; ++f) {
        MainLoop_Tick();
        r.peakLive = std::max(r.peakLive, ObjectTable_LiveCount());
        if (f % every == 0 && r.sampleCount < 10)
            r.samples[r.sampleCount++] = {f, ObjectTable_LiveCount(), StatusKb("VmRSS")};
    }
    const auto t1 = std::chrono::steady_clock::now();
    r.msPerFrame =
        double(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()) / 1000.0 / double(c.frames);
    r.cycles = GC_Statistics().frame;
    r.peakKb = StatusKb("VmHWM");
    return true;
}

// Each side runs in a process of its own started with exec, and its peak is
// that process's own high-water mark (VmHWM), which it reads as it ends:
// the ru_maxrss of a child keeps the mark of the process it was forked from
// (this bench, with the game builder's memory), and a forked child without
// exec would start with the bench's pages in its resident set.

// Reads the whole of fd.
std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, size_t(n));
    }
    return text;
}

// Runs the engine side in a fresh exec of this program (--engine-child).
bool EngineRun(const Case& c, EngineResult* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]), per = std::to_string(c.perFrame),
                          frames = std::to_string(c.frames), kept = std::to_string(c.kept);
        execl("/proc/self/exe", "runtime_churn_game_bench", "--engine-child", fd.c_str(), per.c_str(), frames.c_str(),
              kept.c_str(), g_gamePath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    const std::string bytes = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    if (bytes.size() != sizeof *out) return false;
    std::memcpy(static_cast<void*>(out), bytes.data(), sizeof *out);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && out->peakKb > 0;
}

// The body of --engine-child: runs the game and writes its EngineResult to
// fd. It leaves with _exit: the game's threads are still running, and the
// process's destructors must not run under them.
[[noreturn]] void EngineChild(int fd, const Case& c, const char* gamePath) {
    g_gamePath = gamePath;
    EngineResult r;
    if (!RunEngine(c, &r)) _exit(1);
    _exit(write(fd, &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1);
}

// Runs the Lua peer (`frames` frames); its peak in *peakKb.
bool LuaRun(const Case& c, long frames, long* peakKb) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(127);
        close(fds[1]);
        const std::string per = std::to_string(c.perFrame), count = std::to_string(frames),
                          kept = std::to_string(c.kept);
        execlp("lua5.4", "lua5.4", g_luaPath.c_str(), per.c_str(), count.c_str(), kept.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    const std::string text = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    *peakKb = std::atol(text.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && *peakKb > 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median (min-max)" of a list.
std::string Spread(const std::vector<double>& v, int decimals) {
    if (v.empty()) return "-";
    char a[32], b[32], m[32];
    std::snprintf(m, sizeof m, "%.*f", decimals, Median(v));
    std::snprintf(a, sizeof a, "%.*f", decimals, *std::min_element(v.begin(), v.end()));
    std::snprintf(b, sizeof b, "%.*f", decimals, *std::max_element(v.begin(), v.end()));
    return std::string(m) + " (" + a + "-" + b + ")";
}

// One engine side in this process (no Lua, no child), for heaptrack or
// valgrind: its floor by mapping and its peak.
int RunInProcess(const Case& c) {
    auto image = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(ChurnGame(c), "churn.txt"));
    g_gamePath = "/tmp/vorrel_bench_churn_game_" + std::to_string(getpid()) + ".win";
    {
        std::ofstream out(g_gamePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(image.bytes.size()));
    }
    image = {};
    EngineResult r;
    const bool ran = RunEngine(c, &r);
    std::remove(g_gamePath.c_str());
    if (!ran) return 1;
    std::printf("%ld structs per frame, %ld kept alive, %ld frames, in this process:\n", c.perFrame, c.kept, c.frames);
    std::printf("  resident with the game loaded %.1f MB, KiB by mapping: %s\n", double(r.floorKb) / 1024.0,
                r.floorByMapping);
    std::printf("  peak RSS %.1f MB; %.2f ms per frame\n", double(StatusKb("VmHWM")) / 1024.0, r.msPerFrame);
    return 0;
}

int RunCase(const Case& c, int pairs) {
    auto image = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(ChurnGame(c), "churn.txt"));
    g_gamePath = "/tmp/vorrel_bench_churn_game_" + std::to_string(getpid()) + ".win";
    {
        std::ofstream out(g_gamePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(image.bytes.size()));
    }
    g_luaPath = "/tmp/vorrel_bench_churn_game_" + std::to_string(getpid()) + ".lua";
    std::ofstream(g_luaPath) << kLuaChurn;
    std::printf(
        "%ld structs (each with a two-element array and a second struct) made per frame, %ld kept alive, "
        "%ld frames, no frame pacing; %d pairs:\n",
        c.perFrame, c.kept, c.frames, pairs);
    long luaFloorKb = 0;
    if (!LuaRun(c, 0, &luaFloorKb)) {
        std::printf("  (lua5.4 not found: no reference)\n");
        luaFloorKb = -1;
    }
    std::vector<double> enginePeak, engineOwn, luaPeak, luaOwn, ratioPeak, ratioOwn, peakLive, msPerFrame;
    EngineResult first;
    for (int p = 0; p < pairs; ++p) {
        EngineResult r;
        if (!EngineRun(c, &r)) {
            std::fprintf(stderr, "engine run failed\n");
            std::remove(g_gamePath.c_str());
            std::remove(g_luaPath.c_str());
            return 1;
        }
        const long kb = r.peakKb;
        if (p == 0) first = r;
        enginePeak.push_back(double(kb) / 1024.0);
        engineOwn.push_back(double(kb - r.floorKb) / 1024.0);
        peakLive.push_back(double(r.peakLive));
        msPerFrame.push_back(r.msPerFrame);
        long luaKb = 0;
        if (luaFloorKb >= 0 && LuaRun(c, c.frames, &luaKb)) {
            luaPeak.push_back(double(luaKb) / 1024.0);
            luaOwn.push_back(double(luaKb - luaFloorKb) / 1024.0);
            ratioPeak.push_back(double(kb) / double(luaKb));
            // Below 256 KiB Lua's own part is within the noise of a page count.
            if (luaKb - luaFloorKb >= 256) ratioOwn.push_back(double(kb - r.floorKb) / double(luaKb - luaFloorKb));
        }
    }
    std::remove(g_gamePath.c_str());
    std::remove(g_luaPath.c_str());
    std::printf("  engine:  peak RSS %s MB; added by the churn %s MB (over %.1f MB with the game loaded)\n",
                Spread(enginePeak, 1).c_str(), Spread(engineOwn, 1).c_str(), double(first.floorKb) / 1024.0);
    const ResidentParts& f = first.floorParts;
    std::printf(
        "  engine with the game loaded: program code %.1f MB, other program pages %.1f MB, libraries %.1f MB "
        "(%.1f MB of it relocated), heap and other anonymous memory %.1f MB\n",
        double(f.programCode) / 1024.0, double(f.programOther) / 1024.0, double(f.libraries) / 1024.0,
        double(f.relocated) / 1024.0, double(f.anonymous) / 1024.0);
    std::printf("  engine with the game loaded, KiB by mapping (first run): %s\n", first.floorByMapping);
    if (!luaPeak.empty()) {
        std::printf("  Lua 5.4: peak RSS %s MB; added by the churn %s MB (over %.1f MB for an empty run)\n",
                    Spread(luaPeak, 1).c_str(), Spread(luaOwn, 1).c_str(), double(luaFloorKb) / 1024.0);
        std::printf("  ratio engine / Lua: peak RSS x%s, added by the churn x%s\n", Spread(ratioPeak, 2).c_str(),
                    Spread(ratioOwn, 2).c_str());
    }
    std::printf("  engine: peak live objects at a frame's end %s; %s ms per frame; %d collector cycles (first run)\n",
                Spread(peakLive, 0).c_str(), Spread(msPerFrame, 2).c_str(), first.cycles);
    std::printf("  engine over the frames of the first run (frame: live objects, RSS MB):");
    for (int32_t i = 0; i < first.sampleCount; ++i)
        std::printf("%s %ld: %d, %.1f", i ? ";" : "", first.samples[i].frame, first.samples[i].live,
                    double(first.samples[i].rssKb) / 1024.0);
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Case> cases;
    int pairs = 3;
    const char* program = argv[0];
    if (argc == 7 && std::strcmp(argv[1], "--engine-child") == 0)
        EngineChild(std::atoi(argv[2]), Case{std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5])}, argv[6]);
    const bool inProcess = argc > 1 && std::strcmp(argv[1], "--in-process") == 0;
    if (inProcess) {
        --argc;
        ++argv;
    }
    if (argc > 1) {
        Case c{std::atol(argv[1]), argc > 2 ? std::atol(argv[2]) : 1000, argc > 3 ? std::atol(argv[3]) : 0};
        if (argc > 4) pairs = std::atoi(argv[4]);
        if (c.perFrame <= 0 || c.frames < 10 || c.kept < 0 || pairs < 1) {
            std::fprintf(stderr,
                         "usage: %s [--in-process] [structs per frame > 0] [frames >= 10] [kept structs >= 0] "
                         "[pairs >= 1]\n",
                         program);
            return 2;
        }
        cases.push_back(c);
    } else {
        cases = {{2000, 1000, 0}, {6000, 4000, 20000}};
    }
    for (const Case& c : cases)
        if (int rc = inProcess ? RunInProcess(c) : RunCase(c, pairs)) return rc;
    // An in-process run leaves the game's threads running: no destructors
    // under them.
    std::fflush(stdout);
    if (inProcess) _exit(0);
    return 0;
}
