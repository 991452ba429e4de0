// Breakpoints, break traps and step stops as patches of the linked code.
#include "vm/interpreter/Breakpoints.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Linker.h"
#include "vm/interpreter/VMInternal.h"

namespace {

// Why an entry is patched; an entry stays patched while any reason holds.
enum : uint8_t {
    kBreakpoint = 1,  // armed by the debugger
    kTrap = 2,        // one-shot: the instruction after a handled break
    kStep = 4,        // a step is under way
};

struct Patch {
    VMLinkedOp original;  // the entry the break word replaced (never a fused form)
    const VMLinkedOp* array;
    uint8_t reasons;
};

std::unordered_map<VMLinkedOp*, Patch> g_patches;
// Linked arrays whose fused forms were taken apart (a fused entry would run
// past a patched entry inside its sequence). They stay unfused.
std::unordered_set<const VMLinkedOp*> g_unfused;
// Arrays with step stops, with their instruction counts.
std::unordered_map<VMLinkedOp*, int32_t> g_stepArrays;
bool g_stepping = false;
std::vector<VMLinkedOp*> g_traps;
// The one entry that holds its own instruction for a single run after a
// break was handled there (null when none).
VMLinkedOp* g_released = nullptr;
// Where an address was found last: a code table index per address.
// Where an instruction of the linked code is: its linked array, the
// array's instruction count and the instruction's index.
struct Place {
    VMLinkedOp* array;
    int32_t count;
    int32_t index;
};

std::unordered_map<uint64_t, Place> g_where;

VMLinkedOp BreakOp(const VMLinkedOp& original) {
    VMLinkedOp op = original;
    VM_SetOpId(op, OPID_EXTERNAL);
    op.word = VM_BREAKPOINT_WORD;
    return op;
}

void Unfuse(VMLinkedOp* array, int32_t count) {
    if (!g_unfused.insert(array).second) return;
    for (int32_t i = 0; i < count; ++i) {
        VMLinkedOp* slot = array + i;
        if (g_patches.count(slot)) continue;
        VM_SetOpId(*slot, slot->baseOp);
    }
}

void PatchSlot(VMLinkedOp* array, int32_t count, int32_t index, uint8_t reason) {
    if (index < 0 || index >= count) return;  // never the end sentinel
    Unfuse(array, count);
    VMLinkedOp* slot = array + index;
    auto it = g_patches.find(slot);
    if (it != g_patches.end()) {
        it->second.reasons |= reason;
        return;
    }
    Patch p{*slot, array, reason};
    VM_SetOpId(p.original, p.original.baseOp);
    p.original.cacheSerial = 0;  // its inline cache is looked up again
    g_patches.emplace(slot, p);
    // A released entry keeps running its own instruction until it is put
    // back; the break op is written then.
    if (slot != g_released) *slot = BreakOp(p.original);
}

void UnpatchSlot(VMLinkedOp* slot, uint8_t reason) {
    auto it = g_patches.find(slot);
    if (it == g_patches.end()) return;
    it->second.reasons &= static_cast<uint8_t>(~reason);
    if (it->second.reasons) return;
    const VMLinkedOp original = it->second.original;
    g_patches.erase(it);
    if (slot == g_released) g_released = nullptr;
    *slot = original;
}

// The released entry becomes its patch again (it ran its instruction).
void PutBackReleased() {
    VMLinkedOp* slot = g_released;
    if (!slot) return;
    g_released = nullptr;
    auto it = g_patches.find(slot);
    if (it != g_patches.end()) *slot = BreakOp(it->second.original);
}

// The patched entry runs its own instruction once.
void Release(VMLinkedOp* slot) {
    auto it = g_patches.find(slot);
    if (it == g_patches.end()) return;
    *slot = it->second.original;
    g_released = slot;
}

void ClearTraps() {
    std::vector<VMLinkedOp*> traps;
    traps.swap(g_traps);
    for (VMLinkedOp* slot : traps) UnpatchSlot(slot, kTrap);
}

void Trap(VMLinkedOp* array, int32_t count, int32_t index) {
    if (!array || index < 0 || index >= count) return;
    PatchSlot(array, count, index, kTrap);
    g_traps.push_back(array + index);
}

// Traps on every instruction that can run after the entry at `index`: the
// next one, a branch target, and for a return the caller's resume point.
void TrapSuccessors(VMExecContext* ctx, VMLinkedOp* array, int32_t index) {
    const int32_t count = ctx->body ? ctx->body->instructionCount : 0;
    auto it = g_patches.find(array + index);
    const VMLinkedOp& op = it != g_patches.end() ? it->second.original : array[index];
    Trap(array, count, index + 1);
    switch (op.op) {
    case OPID_B: case OPID_BT: case OPID_BF:
        Trap(array, count, op.a);
        break;
    case OPID_RET: case OPID_EXIT:
        if (ctx->callDepth > 0 && ctx->frame && ctx->frame->body && ctx->frame->body->handlers) {
            CBytecodeBody* caller = ctx->frame->body;
            Trap(caller->handlers, caller->instructionCount, ctx->frame->callerIndex);
        }
        break;
    default:
        break;
    }
}

// Finds the live code block whose bytes hold `address` (an instruction
// start), linking its body when needed. Found places are remembered until
// linked arrays are freed.
bool Locate(uint64_t address, Place* out) {
    if (auto it = g_where.find(address); it != g_where.end()) {
        *out = it->second;
        return true;
    }
    for (CCodeBlock* block = Code_LiveListHead(); block; block = block->m_next) {
        CBytecodeBody* body = block->m_body;
        if (!body || !body->bytecode || body->length <= 0) continue;
        const uint64_t start = reinterpret_cast<uintptr_t>(body->bytecode);
        if (address < start || address >= start + static_cast<uint64_t>(body->length)) continue;
        const int32_t offset = static_cast<int32_t>(address - start);
        if (offset & 3) return false;
        if (body->linkState != 1 && !VM_LinkCode(body, block->m_name, block->m_entryOffset)) continue;
        const int32_t index = body->positionMap[offset / 4];
        if (index < 0 || index >= body->instructionCount || body->handlers[index].pos != offset) return false;
        *out = Place{body->handlers, body->instructionCount, index};
        g_where[address] = *out;
        return true;
    }
    return false;
}

void StepArray(VMLinkedOp* array, int32_t count) {
    g_stepArrays[array] = count;
    for (int32_t i = 0; i < count; ++i) PatchSlot(array, count, i, kStep);
}

}  // namespace

bool VM_BreakpointArm(uint64_t address) {
    Place p{};
    if (!Locate(address, &p)) return false;
    PatchSlot(p.array, p.count, p.index, kBreakpoint);
    return true;
}

void VM_BreakpointDisarm(uint64_t address) {
    Place p{};
    if (g_patches.empty() || !Locate(address, &p)) return;
    UnpatchSlot(p.array + p.index, kBreakpoint);
}

bool VM_BreakpointIsArmed(uint64_t address) {
    Place p{};
    if (g_patches.empty() || !Locate(address, &p)) return false;
    auto it = g_patches.find(p.array + p.index);
    return it != g_patches.end() && (it->second.reasons & kBreakpoint);
}

void VM_SetStepStops(bool on) {
    if (on == g_stepping) return;
    g_stepping = on;
    if (on) {
        for (CCodeBlock* block = Code_LiveListHead(); block; block = block->m_next) {
            CBytecodeBody* body = block->m_body;
            if (body && body->linkState == 1 && body->handlers && !g_stepArrays.count(body->handlers))
                StepArray(body->handlers, body->instructionCount);
        }
        // The running code's bodies (also those outside the code table).
        for (VMExecContext* c = g_VMCurrentContext; c; c = c->outer) {
            if (c->body && c->body->handlers && !g_stepArrays.count(c->body->handlers))
                StepArray(c->body->handlers, c->body->instructionCount);
        }
        return;
    }
    std::unordered_map<VMLinkedOp*, int32_t> arrays;
    arrays.swap(g_stepArrays);
    for (auto& [array, count] : arrays)
        for (int32_t i = 0; i < count; ++i) UnpatchSlot(array + i, kStep);
}

bool VM_StepStopsOn() { return g_stepping; }

void VM_BreakpointsReset() {
    PutBackReleased();
    for (auto& [slot, patch] : g_patches) *slot = patch.original;
    g_patches.clear();
    g_traps.clear();
    g_stepArrays.clear();
    g_stepping = false;
    g_where.clear();
}

void VM_BreakArrayLinked(VMLinkedOp* handlers, int32_t instructionCount) {
    if (g_stepping && handlers && !g_stepArrays.count(handlers)) StepArray(handlers, instructionCount);
}

void VM_BreakArrayFreed(const VMLinkedOp* handlers) {
    if (!handlers) return;
    g_unfused.erase(handlers);
    g_where.clear();
    g_stepArrays.erase(const_cast<VMLinkedOp*>(handlers));
    if (g_patches.empty()) return;
    for (auto it = g_patches.begin(); it != g_patches.end();) {
        if (it->second.array == handlers) {
            if (it->first == g_released) g_released = nullptr;
            it = g_patches.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(g_traps, [&](VMLinkedOp* slot) { return !g_patches.count(slot); });
}

uint8_t* VM_BreakWordReached(uint8_t* sp, VMExecContext* ctx) {
    PutBackReleased();
    auto* array = const_cast<VMLinkedOp*>(ctx->handlers);
    int32_t index = ctx->instructionIndex - 1;
    if (index < 0 || index >= ctx->body->instructionCount || array[index].pos != ctx->currentPos)
        index = ctx->body->positionMap[ctx->currentPos / 4];
    VMLinkedOp* slot = array + index;
    const uint64_t address = reinterpret_cast<uintptr_t>(ctx->body->bytecode) + static_cast<uint32_t>(ctx->currentPos);
    auto it = g_patches.find(slot);
    if (it == g_patches.end()) {
        // A break word in the code itself: the debugger stops here, and the
        // code goes on with the next instruction (nothing was replaced).
        ClearTraps();
        g_VMDebuggerHooks.debugBreak(ctx, address, false);
        g_VMDebuggerHooks.debugRearm();
        return sp;
    }
    const uint8_t reasons = it->second.reasons;
    if (reasons & kTrap) {
        // The instruction before ran: the breakpoints are armed again and
        // this entry is run as whatever it is now.
        ClearTraps();
        g_VMDebuggerHooks.debugRearm();
        ctx->pc = ctx->currentPos;
        return sp;
    }
    bool handled = false;
    if ((reasons & kStep) && g_VMDebuggerHooks.debugStepStops(ctx)) {
        g_VMDebuggerHooks.debugBreak(ctx, address, true);
        handled = true;
    } else if (reasons & kBreakpoint) {
        g_VMDebuggerHooks.debugBreak(ctx, address, false);
        handled = true;
    }
    // The debugger may have changed any patch meanwhile; the instruction
    // runs once as itself, and the breakpoints are armed again after it.
    if (handled) TrapSuccessors(ctx, array, index);
    Release(slot);
    ctx->pc = ctx->currentPos;
    return sp;
}
