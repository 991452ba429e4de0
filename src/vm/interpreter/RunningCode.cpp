// What the other layers may learn of the running code, and the try records
// as the script-exception layer opens and closes them.
#include <utility>
#include <vector>

#include "core/GCBarrier.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/VMInternal.h"

namespace {

// Records set aside by live VMTryRecordsAside scopes, innermost last.
std::vector<std::vector<VMTryRecord>> g_setAside;

// The running call's newest record, or null.
const VMTryRecord* RunningCallsNewest() {
    const VMExecContext* ctx = g_VMCurrentContext;
    // Records of inner calls lie above those of outer ones, so checking the last record is enough:
    // if it is not the running call's, that call has no open try. The serial is compared as well
    // as the context because several calls can share one context.
    if (!ctx || g_VMTryRecords.empty()) return nullptr;
    const VMTryRecord& r = g_VMTryRecords.back();
    return r.ctx == ctx && r.serial == ctx->localsSerial ? &r : nullptr;
}

}  // namespace

bool VM_ScriptsRunning() { return g_VMCurrentContext != nullptr; }

VMExecContext* VM_CurrentContext() { return g_VMCurrentContext; }

CCodeBlock* VM_RunningCodeBlock() { return g_VMCurrentContext ? g_VMCurrentContext->codeBlock : nullptr; }

// Returns false for a null context and leaves *out untouched.
bool VM_ContextPlace(const VMExecContext* ctx, VMContextPlace* out) {
    if (!ctx) return false;
    out->code = ctx->codeBlock;
    out->position = ctx->currentPos;
    out->self = ctx->self;
    int32_t depth = 0;
    // Each run counts its script calls plus its own base code: callDepth 2 inside a run with
    // callDepth 0 gives 3 + 1 = 4.
    for (const VMExecContext* c = ctx; c; c = c->outer) depth += c->callDepth + 1;
    out->depth = depth;
    return true;
}

// Walks from the innermost run outward. The returned count includes the entry at which visit
// returned false, and maxFramesPerContext limits call frames only, so 0 still reports each
// context.
int32_t VM_WalkStack(bool (*visit)(const VMStackEntry& entry, void* user), void* user, int32_t maxFramesPerContext) {
    int32_t visited = 0;
    for (VMExecContext* c = g_VMCurrentContext; c; c = c->outer) {
        VMStackEntry e{};
        e.isContext = true;
        e.code = c->codeBlock;
        e.position = c->currentPos;
        e.linePosition = c->currentPos;
        e.self = c->self;
        e.other = c->other;
        e.locals = c->locals;
        // The argument globals describe the running call only, so outer contexts are reported
        // without arguments.
        if (c == g_VMCurrentContext) {
            e.argc = g_VMArgCount;
            e.args = g_VMArgBase;
        }
        e.callDepth = c->callDepth;
        ++visited;
        if (!visit(e, user)) return visited;
        if (!c->stackBlock) continue;
        const uint8_t* const blockStart = c->stackBlock;
        const uint8_t* const blockEnd = c->stackBlock + c->stackSize;
        int32_t frames = 0;
        // A frame holds the state of the caller to return to, so each step reports one caller;
        // bottomFrame ends the walk and is not reported.
        for (VMCallFrame* f = c->frame; f && f != c->bottomFrame && f->codeBlock && frames < maxFramesPerContext;
             ++frames) {
            VMStackEntry fe{};
            fe.isContext = false;
            fe.code = f->codeBlock;
            fe.position = f->callerPc;
            // The caller's line is the one of its call instruction, just
            // before where it resumes.
            fe.linePosition = f->callerPc - 1;
            fe.self = f->self;
            fe.other = f->other;
            fe.locals = f->locals;
            const uint8_t* args = reinterpret_cast<const uint8_t*>(f) + f->callerArgBase;
            // Arguments are reported only when the whole array lies inside the stack block; three
            // of them need 48 bytes.
            if (f->callerArgCount > 0 && args >= blockStart &&
                args + int64_t(f->callerArgCount) * int64_t(sizeof(RValue)) <= blockEnd) {
                fe.argc = f->callerArgCount;
                fe.args = reinterpret_cast<const RValue*>(args);
            }
            ++visited;
            if (!visit(fe, user)) return visited;
            // callerFrame is a byte offset from this frame, not a pointer; a negative one ends the
            // chain.
            if (f->callerFrame < 0) break;
            f = reinterpret_cast<VMCallFrame*>(reinterpret_cast<uint8_t*>(f) + f->callerFrame);
        }
    }
    return visited;
}

int32_t VM_TotalDepth() {
    int32_t depth = 0;
    for (const VMExecContext* c = g_VMCurrentContext; c; c = c->outer) depth += c->callDepth + 1;
    return depth;
}

int32_t VM_NewCounter() { return g_VMNewCounter; }

void VM_SetNewCounter(int32_t value) { g_VMNewCounter = value; }

void VM_TryPush(int32_t catchTarget, int32_t finallyTarget) {
    VMExecContext* ctx = g_VMCurrentContext;
    if (!ctx || !ctx->frame || !ctx->stackBlock) return;
    uint8_t* const blockEnd = ctx->stackBlock + ctx->stackSize;
    uint8_t* const top = g_VMNativeCallTop;
    if (top < ctx->stackBlock || top > blockEnd) return;
    VMTryRecord r{};
    r.ctx = ctx;
    r.serial = ctx->localsSerial;
    r.self = ctx->self;
    r.other = ctx->other;
    // Kept as a distance from the block end, not a pointer, so it does not depend on the block's
    // address: 64 means four slots lie above top.
    r.stackPos = static_cast<int32_t>(blockEnd - top);
    r.catchPos = catchTarget < 0 ? -1 : catchTarget;
    r.finallyPos = finallyTarget < 0 ? -1 : finallyTarget;
    r.argCount = g_VMArgCount;
    r.argBase = static_cast<int32_t>(blockEnd - reinterpret_cast<uint8_t*>(g_VMArgBase));
    r.ownerDepth = GC_OwnerDepth();
    g_VMTryRecords.push_back(r);
}

void VM_TryPop() {
    const VMTryRecord* r = RunningCallsNewest();
    if (!r) return;
    // Copied before pop_back, which ends the life of the record r points to.
    g_VMCurrentContext->self = r->self;
    g_VMCurrentContext->other = r->other;
    g_VMTryRecords.pop_back();
}

void VM_TryEndCatch() {
    const VMTryRecord* r = RunningCallsNewest();
    // A try whose catch has not been entered keeps its record. Unlike VM_TryPop, this leaves self
    // and other as they are.
    if (r && r->catchEntered) g_VMTryRecords.pop_back();
}

bool VM_TryHandlerWaiting() {
    // Looks at the records of every run, not just the running call, but not at those set aside.
    for (const VMTryRecord& r : g_VMTryRecords)
        if (r.catchPos >= 0 || r.finallyPos >= 0) return true;
    return false;
}

int32_t VM_TryDepth() { return static_cast<int32_t>(g_VMTryRecords.size()); }

void VM_TryClear() { g_VMTryRecords.clear(); }

VMTryRecordsAside::VMTryRecordsAside() {
    g_setAside.emplace_back();
    // The swap leaves the live list empty, so code inside the scope sees no outer try.
    g_setAside.back().swap(g_VMTryRecords);
}

VMTryRecordsAside::~VMTryRecordsAside() {
    // Records still open inside the scope land in the set-aside entry and are dropped with it.
    // Scopes must end in reverse order of creation, since each takes the last entry.
    g_VMTryRecords.swap(g_setAside.back());
    g_setAside.pop_back();
}

VMNativeCatchScope::VMNativeCatchScope() {
    VMTryRecord r{};
    r.ctx = nullptr;  // no run resumes at it: the throw leaves every run
    // Any value from 0 up makes VM_TryHandlerWaiting report a handler; with the null context,
    // VM_TryPop and VM_TryEndCatch never match this record.
    r.catchPos = 0;
    r.finallyPos = -1;
    g_VMTryRecords.push_back(r);
}

VMNativeCatchScope::~VMNativeCatchScope() = default;  // the records set aside come back
