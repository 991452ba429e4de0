/*
 * Times nested samples, gathers them in a call tree and reports the totals as an editor packet or
 * a text table on disk. Profiler_BeginPass switches sampling on, Profiler_BeginSample moves down
 * the tree and opens a stack entry, Profiler_EndSample pops it, adds its time and moves back up,
 * and Profiler_EndFrame adds the frame to the totals. They share g_profiler, and sampling stays
 * off until Profiler_Init has made the root node. The measured cost of opening samples is taken
 * off the times.
 */
#include "debug/Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "debug/DebugWire.h"
#include "io/FileArea.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"
#include "runtime/MainLoop.h"
#include "runtime/ProfilerHooks.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"

namespace {
// A function sampled under two parents has two nodes. Links are indices, not pointers, because the
// node vector may move its memory as it grows. The total includes time spent in child samples.
struct Node {
    uint32_t key;
    uint64_t calls;
    uint64_t total;
    int32_t firstChild;
    int32_t nextSibling;
    int32_t parent;     // -1 for the root
    int32_t lastChild;  // the newest child (-1 none): where the next one is linked
    int32_t lastFound;  // the child found last under this node (-1 none): a repeated call skips the lookup
};
// An open sample. Its start is a clock reading less the overhead known at that moment, so it must
// be compared with a reading corrected the same way.
struct Entry {
    int32_t kind;
    int32_t id;
    int32_t node;
    int64_t start;
};

// Profiler_RowName indexes this by section id, so the order matters: id 4 prints as [HandleStep].
constexpr const char* kSections[] = {
    "HandleCollision",
    "Collision_Instance",
    "Compute_BoundingBox",
    "PreciseCollision",
    "HandleStep",
    "HandleInstanceMovement",
    "PhysicsWorldUpdate",
    "UpdateActiveLists",
    "HandleAlarm",
    "HandleMouse",
    "HandleOther",
    "ParticleSystem_UpdateAll",
    "DrawRoom",
    "DrawTheRoom",
    "GraphicsFlush",
    "SpriteDraw",
    "SpriteDrawSimple",
    "SoundTick",
    "ProcessMessages",
    "Mainloop_Process",
    "RoomSpeedSync",
    "DoAStep",
    "RoundTrip",
    "ProfileCode",
    "TickDebugger",
    "Start_Frame",
    "End_Frame",
};

struct ProfilerState {
    bool initialised = false;
    bool dumpWanted = false;
    std::string dumpPath;
    int32_t interval = 0;
    int64_t lastDumpTime = 0;
    bool enabled = false;
    bool frameInProgress = false;
    int32_t current = 0;
    int64_t overhead = 0;
    int64_t frameStart = 0;
    bool frameStartKnown = false;
    int32_t frameCount = 0;
    uint64_t frameTotal = 0;
    int64_t stepStart = 0;
    int64_t stepTime = 0;
    uint64_t stepTotal = 0;
    // Sum of the gaps between the starts of profiled passes, while frameTotal runs from the start
    // to the end of a frame.
    uint64_t frameToFrame = 0;
    std::vector<std::string> codeNames;
    bool codeNamesBuilt = false;
    std::vector<Node> nodes;
    // Every node but the root by (parent, key): open addressing with
    // linear probing, a power-of-two size at least twice the node count
    // (-1: empty). A child is found in constant time however many siblings
    // it has; the sibling links are kept for the editor's tree.
    std::vector<int32_t> children;
    std::vector<Entry> stack;
};
ProfilerState g_profiler;

constexpr size_t kChildTableStart = 256;

// Puts the parent in the upper half and the key in the lower. The low 32 bits of the product
// depend on the key alone, so the xor with the shifted value is what lets the parent affect the
// slot. The mask must be a power of two less one.
size_t ChildSlot(int32_t parent, uint32_t key, size_t mask) {
    uint64_t h = (uint64_t(uint32_t(parent)) << 32 | key) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return size_t(h) & mask;
}

void InsertChild(std::vector<int32_t>& table, const std::vector<Node>& nodes, int32_t node) {
    const size_t mask = table.size() - 1;
    size_t slot = ChildSlot(nodes[size_t(node)].parent, nodes[size_t(node)].key, mask);
    while (table[slot] >= 0) slot = (slot + 1) & mask;
    table[slot] = node;
}

// Leaves a lone root at index 0, which is not in the child table. The stack is cleared too,
// because its entries hold indices of removed nodes. A table above 4096 slots goes back to 256, so
// later resets have less to fill.
void ResetTree() {
    g_profiler.nodes.clear();
    g_profiler.nodes.reserve(128);
    g_profiler.nodes.push_back(Node{0, 0, 0, -1, -1, -1, -1, -1});
    // A frame's large tree leaves its table behind only when small.
    if (g_profiler.children.size() > kChildTableStart * 16) g_profiler.children.assign(kChildTableStart, -1);
    else if (g_profiler.children.empty()) g_profiler.children.assign(kChildTableStart, -1);
    else std::fill(g_profiler.children.begin(), g_profiler.children.end(), -1);
    g_profiler.stack.clear();
    g_profiler.current = 0;
}

void SetEnabled(bool on) {
    g_profiler.enabled = on;
    g_VMProfiling = on;
    g_MainLoopSettings.profiling = on;
}

bool Wanted() { return g_profiler.dumpWanted || g_DebugLink.profilingWanted; }

// Finds the current node's child with this kind and id, or links a new one as its last child. The
// kind takes the top 4 bits of the key and the id the low 28, so kind 1 with id 5 gives
// 0x10000005.
int32_t FindOrAddNode(int32_t kind, int32_t id) {
    const uint32_t key = uint32_t(kind) << 28 | (uint32_t(id) & 0x0FFFFFFFu);
    std::vector<Node>& nodes = g_profiler.nodes;
    const size_t parent = size_t(g_profiler.current);
    const int32_t hint = nodes[parent].lastFound;
    if (hint >= 0 && nodes[size_t(hint)].key == key) return hint;
    std::vector<int32_t>& table = g_profiler.children;
    size_t mask = table.size() - 1;
    size_t slot = ChildSlot(int32_t(parent), key, mask);
    // Different pairs can share a probe run, so both key and parent are compared. On a miss, slot
    // is left at an empty place that the insertion below can use.
    for (int32_t n; (n = table[slot]) >= 0; slot = (slot + 1) & mask) {
        if (nodes[size_t(n)].key == key && nodes[size_t(n)].parent == int32_t(parent)) {
            nodes[parent].lastFound = n;
            return n;
        }
    }
    const int32_t added = int32_t(nodes.size());
    nodes.push_back(Node{key, 0, 0, -1, -1, int32_t(parent), -1, -1});
    const int32_t last = nodes[parent].lastChild;
    if (last < 0) nodes[parent].firstChild = added;
    else nodes[size_t(last)].nextSibling = added;
    nodes[parent].lastChild = added;
    nodes[parent].lastFound = added;
    // With 256 slots the 129th node makes 258 > 256 and the table grows to 512. Staying at most
    // half full keeps probe runs short and leaves the empty slot that ends a search.
    if (nodes.size() * 2 > table.size()) {
        // Twice the size, every child placed again.
        table.assign(table.size() * 2, -1);
        // Starts at 1 to pass over the root; the new node is already in the vector, so it is
        // placed here as well.
        for (size_t i = 1; i < nodes.size(); ++i) InsertChild(table, nodes, int32_t(i));
    } else {
        table[slot] = added;
    }
    return added;
}

void DumpLine(std::FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void DumpLine(std::FILE* f, const char* fmt, ...) {
    char line[1022];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    std::fprintf(f, "%s\n", line);
}
}  // namespace

// Starts from fresh state with profiling off. A dump path with a slash or backslash is used as
// given, and so is a bare name that cannot be mapped to the save area.
void Profiler_Init(const char* dumpPath, int32_t intervalSeconds) {
    g_profiler = ProfilerState{};
    g_profiler.initialised = true;
    g_profiler.dumpWanted = dumpPath != nullptr;
    g_profiler.interval = intervalSeconds;
    g_profiler.stack.reserve(10);
    ResetTree();
    SetEnabled(false);
    if (dumpPath) {
        const std::string path = dumpPath;
        std::string mapped;
        if (path.find_first_of("/\\") == std::string::npos && File_MapToSaveArea(&mapped, dumpPath) >= 0 &&
            !mapped.empty())
            g_profiler.dumpPath = mapped;
        else g_profiler.dumpPath = path;
    }
}

// The dump must come before the state is replaced, as it reads the tree and the path from it.
void Profiler_Shutdown() {
    if (g_profiler.initialised && g_profiler.dumpWanted && !g_profiler.dumpPath.empty()) Profiler_Dump();
    SetEnabled(false);
    g_profiler = ProfilerState{};
}

bool Profiler_Initialised() { return g_profiler.initialised; }
bool Profiler_Enabled() { return g_profiler.enabled; }

// Reads the clock on both sides of the bookkeeping and adds the difference to the overhead. With
// overhead 5, t0 = 100 and t1 = 103, start is 95 and the overhead becomes 8; closing at t = 150
// gives 150 - 8 - 95 = 47, the time since t1. Enclosing samples lose the same 3.
void Profiler_BeginSample(int32_t kind, int32_t id) {
    if (!g_profiler.enabled) return;
    const int64_t t0 = Timing_GetTime();
    const int32_t node = FindOrAddNode(kind, id);
    g_profiler.current = node;
    if (kind == PROFILE_KIND_SECTION && id == PROFILE_SECTION_DO_A_STEP) {
        g_profiler.stepStart = t0 - g_profiler.overhead;
        g_profiler.stepTime = 0;
    }
    g_profiler.stack.push_back(Entry{kind, id, node, 0});
    const int64_t t1 = Timing_GetTime();
    g_profiler.stack.back().start = t0 - g_profiler.overhead;
    g_profiler.overhead += t1 - t0;
}

void Profiler_EndSample() {
    // A close without an open sample (the frame started anew, profiling
    // was switched off in between) is ignored.
    if (g_profiler.stack.empty()) return;
    const int64_t t = Timing_GetTime();
    const Entry e = g_profiler.stack.back();
    g_profiler.stack.pop_back();
    const uint32_t elapsed = uint32_t(t - g_profiler.overhead - e.start);
    if (e.node >= 0 && size_t(e.node) < g_profiler.nodes.size()) {
        Node& node = g_profiler.nodes[size_t(e.node)];
        node.calls += 1;
        node.total += elapsed;
    }
    // Back to the enclosing sample's node, or the root, so that the next sample becomes a sibling
    // of this one and not its child.
    g_profiler.current = g_profiler.stack.empty() ? 0 : g_profiler.stack.back().node;
    if (e.kind == PROFILE_KIND_SECTION && e.id == PROFILE_SECTION_DO_A_STEP) {
        g_profiler.stepTime = t - g_profiler.overhead - g_profiler.stepStart;
        g_profiler.stepTotal += uint64_t(g_profiler.stepTime);
    }
}

void Profiler_EndIfEnabled() {
    if (g_profiler.enabled) Profiler_EndSample();
}

void Profiler_Disable() { SetEnabled(false); }

// Nodes from earlier frames stay and go on adding up; open samples are dropped. They must go
// together with the overhead, since their starts were corrected by its old value.
void Profiler_BeginPass() {
    if (!g_profiler.initialised || !Wanted() || g_DebugLink.held || g_DebugLink.paused) {
        SetEnabled(false);
        return;
    }
    const int64_t now = Timing_GetTime();
    SetEnabled(true);
    g_profiler.frameInProgress = true;
    g_profiler.overhead = 0;
    g_profiler.stack.clear();
    g_profiler.current = 0;
    if (g_profiler.frameStartKnown) g_profiler.frameToFrame += uint64_t(now - g_profiler.frameStart);
    g_profiler.frameStart = now;
    g_profiler.frameStartKnown = true;
}

void Profiler_EndFrame() {
    g_profiler.frameInProgress = false;
    const int64_t now = Timing_GetTime();
    // A frame whose profiling was switched off partway is not counted.
    if (g_profiler.enabled) {
        g_profiler.frameCount += 1;
        g_profiler.frameTotal += uint64_t(now - g_profiler.overhead - g_profiler.frameStart);
        g_MainLoopSettings.profilerOverhead = g_profiler.overhead;
    }
    if (g_profiler.dumpWanted && g_profiler.interval > 0) {
        if (g_profiler.lastDumpTime == 0) g_profiler.lastDumpTime = now;
        // The clock counts microseconds, and the interval is widened first because 2148 seconds or
        // more would overflow 32 bits. The first check just sets the starting time, so the first
        // dump waits a full interval.
        if (now - g_profiler.lastDumpTime > int64_t(g_profiler.interval) * 1000000) {
            Profiler_Dump();
            g_profiler.lastDumpTime = now;
        }
    }
}

// Sends a lone 0 while a frame is running or when none was counted. Otherwise nodes go out in
// vector order, because the child and sibling values are indices into that order. A node count of
// 1 means just the root, and no node records follow it. Sending clears the tree and the totals, so
// the next reply covers new frames.
void Profiler_WriteToDebugger(DebugReplyBuffer& reply) {
    if (g_profiler.frameInProgress || g_profiler.frameCount <= 0) {
        reply.S32(0);
        return;
    }
    reply.S32(g_profiler.frameCount);
    reply.F32(float(g_profiler.frameTotal) / 1000.0f);
    reply.F32(float(g_profiler.stepTotal) / 1000.0f);
    reply.F32(float(g_profiler.frameToFrame) / 1000.0f);
    const int32_t n = int32_t(g_profiler.nodes.size());
    reply.S32(n);
    if (n > 1) {
        for (const Node& node : g_profiler.nodes) {
            // Kind 1 with id 5 is sent as 100005.
            reply.U32((node.key >> 28) * 100000u + (node.key & 0x0FFFFFFFu));
            reply.U32(uint32_t(node.calls));
            reply.U32(uint32_t(node.total));
            reply.S32(node.firstChild);
            reply.S32(node.nextSibling);
        }
    }
    reply.U32(0);
    g_profiler.frameCount = 0;
    g_profiler.frameTotal = 0;
    g_profiler.stepTotal = 0;
    g_profiler.frameToFrame = 0;
    ResetTree();
}

// Code names are filled in by Profiler_Dump, so before the first dump a code key gives the unknown
// marker.
std::string Profiler_RowName(uint32_t key) {
    const uint32_t kind = key >> 28;
    const uint32_t id = key & 0x0FFFFFFFu;
    if (kind == uint32_t(PROFILE_KIND_SECTION)) {
        return id < sizeof kSections / sizeof kSections[0] ? std::string("[") + kSections[id] + "]" : "<?>";
    }
    if (kind == uint32_t(PROFILE_KIND_CODE)) {
        return id < g_profiler.codeNames.size() && !g_profiler.codeNames[id].empty() ? g_profiler.codeNames[id] : "<?>";
    }
    if (kind == uint32_t(PROFILE_KIND_BUILTIN) && id < uint32_t(g_BuiltinFunctionCount) && g_BuiltinFunctions[id].name)
        return g_BuiltinFunctions[id].name;
    return "<?>";
}

// Rewrites the file from the running totals without clearing them, so a later dump includes the
// frames of an earlier one unless Profiler_WriteToDebugger has reset them in between.
void Profiler_Dump() {
    std::FILE* f = File_OpenUtf8(g_profiler.dumpPath.c_str(), "w");
    g_OutputChannel.Printf("Dumping profile data to %s\n", g_profiler.dumpPath.c_str());
    if (!f) {
        g_OutputChannel.Printf("...FAILED to open file\n");
        return;
    }
    if (!g_profiler.codeNamesBuilt) {
        // The loaded game's code entries (code index to name).
        const int32_t count = g_CodeTables.entries ? g_CodeTables.entryCount : 0;
        g_profiler.codeNames.assign(size_t(count > 0 ? count : 0), std::string());
        for (int32_t i = 0; i < count; ++i)
            if (g_CodeTables.entries[i].name) g_profiler.codeNames[size_t(i)] = g_CodeTables.entries[i].name;
        g_profiler.codeNamesBuilt = true;
    }
    const int32_t frames = g_profiler.frameCount;
    const float frameMs = float(g_profiler.frameTotal) / 1000.0f;
    const float averageFrame = frameMs / float(frames);
    const float averageStep = (float(g_profiler.stepTotal) / 1000.0f) / float(frames);
    std::vector<ProfileRow> rows;
    // Merges nodes with the same key from different parents: totals of 300 and 200 become one row
    // of 500. As times include child samples, the rows can add up to more than the frame.
    for (size_t i = 1; i < g_profiler.nodes.size(); ++i) {
        const Node& n = g_profiler.nodes[i];
        auto it = std::find_if(rows.begin(), rows.end(), [&](const ProfileRow& r) { return r.key == n.key; });
        if (it != rows.end()) {
            it->calls += n.calls;
            it->total += n.total;
        } else {
            rows.push_back(ProfileRow{n.key, n.calls, n.total});
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ProfileRow& a, const ProfileRow& b) { return a.total > b.total; });
    const char* exe = CommandLine_ArgCount() > 0 && CommandLine_Arg(0) ? CommandLine_Arg(0) : "";
    DumpLine(f, "%s (%s)\n", exe, "Win32");
    DumpLine(f, "%-30s %d", "Frame Count:", frames);
    DumpLine(f, "%-30s %d", "Frame total ms:", int32_t(frameMs));
    DumpLine(f, "%-30s %.2f", "Average frame time(ms):", double(averageFrame));
    DumpLine(f, "%-30s %.2f", "Average step time(ms):", double(averageStep));
    DumpLine(f, "%s", "");
    DumpLine(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    // Totals are in microseconds: 32000 over 2 frames and 4 calls prints 16.000, 8.000 and 2.000.
    for (const ProfileRow& r : rows) {
        DumpLine(f, "%-50s %-12.3f %-12.3f %.3f", Profiler_RowName(r.key).c_str(),
                 double(r.total) / double(frames) * 0.001, double(r.total) / double(r.calls) * 0.001,
                 double(r.calls) / double(frames));
    }
    std::fclose(f);
}

// Both hook sets open samples the same way, but the main loop's end goes through the enabled check
// and the VM's does not.
void Profiler_InstallHooks() {
    g_ProfilerHooks.beginFrame = Profiler_BeginPass;
    g_ProfilerHooks.endFrame = Profiler_EndFrame;
    g_ProfilerHooks.sampleBegin = Profiler_BeginSample;
    g_ProfilerHooks.sampleEnd = Profiler_EndIfEnabled;
    g_VMProfilerHooks.begin = Profiler_BeginSample;
    g_VMProfilerHooks.end = Profiler_EndSample;
}
