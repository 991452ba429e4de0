// With-blocks: pushenv resolves the targets of a block once, saves self and
// other in a record on the value stack (layout in VMInternal.h) and enters
// the block for the first target; popenv moves on to the next target or
// restores self and other. The targets still to run are kept as instance ids,
// so an instance destroyed by the block is skipped rather than followed.
#include <cstring>
#include <vector>

#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/interpreter/VMInternal.h"

namespace {

inline void Put64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }
inline int64_t Get64(const uint8_t* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void PutPtr(uint8_t* p, const void* v) { std::memcpy(p, &v, sizeof v); }
template <typename T>
inline T* GetPtr(const uint8_t* p) {
    T* v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void SetSelf(VMExecContext* ctx, CInstance* self) {
    ctx->self = self;
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(self);
}

// Where the instruction being run branches to.
void BranchTo(VMExecContext* ctx, uint32_t word) { ctx->pc = ctx->currentPos + VMInstruction(word).branchBytes(); }

// Pushes a record with the given remaining targets (the next one first).
uint8_t* PushRecord(uint8_t* sp, VMExecContext* ctx, CInstance* savedSelf, CInstance* savedOther,
                    const std::vector<int32_t>& rest) {
    const int64_t k = static_cast<int64_t>(rest.size());
    const int64_t bytes = VM_ENV_RECORD_MIN + 8 * k;
    sp = VM_EnsureStack(sp, ctx, bytes);
    if (sp - ctx->stackBlock - bytes < VM_STACK_MARGIN) return sp;  // could not grow; the run has ended
    sp -= bytes;
    Put64(sp, k);
    for (int64_t i = 0; i < k; ++i) Put64(sp + 8 + 8 * i, rest[static_cast<size_t>(i)]);
    Put64(sp + 8 + 8 * k, k);
    PutPtr(sp + 16 + 8 * k, savedOther);
    PutPtr(sp + 24 + 8 * k, savedSelf);
    return sp;
}

struct Collected {
    std::vector<CInstance*> instances;
    int32_t target;
    bool descendants = false;
};

bool Collect(CInstance* instance, void* data) {
    auto* c = static_cast<Collected*>(data);
    c->instances.push_back(instance);
    if (c->target >= 0 && c->target < INSTANCE_ID_BASE &&
        g_VMInstanceHooks.instanceObjectIndex(reinterpret_cast<const CScriptObject*>(instance)) != c->target) {
        c->descendants = true;
    }
    return true;
}

// Enters the block for the targets of an instance target (all, an object,
// an instance id), or skips it when there are none.
uint8_t* EnterInstances(uint8_t* sp, VMExecContext* ctx, uint32_t word, int32_t target) {
    Collected c;
    c.target = target;
    g_VMInstanceHooks.forEachTargetInstance(target, Collect, &c);
    // An instance id names its instance only while it is active: one
    // destroyed in this step is still found (its variables stay readable)
    // but is no target.
    if (target >= INSTANCE_ID_BASE && !c.instances.empty() && !g_VMInstanceHooks.instanceIsActive(c.instances[0]))
        c.instances.clear();
    // Two targets of the object itself run in order; longer lists (and
    // lists with instances of descendant objects) run from the last one
    // collected back to the first.
    if (c.instances.size() > 2 || c.descendants) {
        std::vector<CInstance*> reversed(c.instances.rbegin(), c.instances.rend());
        c.instances.swap(reversed);
    }
    if (c.instances.empty()) {
        BranchTo(ctx, word);
        return sp;
    }
    std::vector<int32_t> rest;
    rest.reserve(c.instances.size() - 1);
    for (size_t i = 1; i < c.instances.size(); ++i)
        rest.push_back(g_VMInstanceHooks.instanceId(reinterpret_cast<const CScriptObject*>(c.instances[i])));
    CInstance* self = ctx->self;
    sp = PushRecord(sp, ctx, self, ctx->other, rest);
    if (ctx->aborted) return sp;
    ctx->other = self;
    SetSelf(ctx, c.instances[0]);
    return sp;
}

// Enters the block once with `target` as self and the current self as other.
uint8_t* EnterOne(uint8_t* sp, VMExecContext* ctx, CInstance* target) {
    CInstance* self = ctx->self;
    sp = PushRecord(sp, ctx, self, ctx->other, {});
    if (ctx->aborted) return sp;
    ctx->other = self;
    SetSelf(ctx, target);
    return sp;
}

bool IsStruct(const RValue* v) { return (v->kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v->obj; }

uint8_t* PushEnv(uint32_t word, uint8_t* sp, const uint32_t*, VMExecContext* ctx) {
    if (word & VM_PUSHENV_STRUCT_BIT) {
        RValue v;
        VM_TakeSlot(&v, sp);
        sp += 16;
        if (!IsStruct(&v)) {
            VM_ReleaseSlot(&v);
            VM_Fail(ctx, "FOo");
            return sp;
        }
        CScriptObject* obj = v.obj;
        VM_ReleaseSlot(&v);
        return EnterOne(sp, ctx, reinterpret_cast<CInstance*>(obj));
    }
    int32_t target;
    std::memcpy(&target, sp, 4);
    sp += 4;
    if (target == VMSCOPE_STACK_VALUE) {
        RValue v;
        VM_TakeSlot(&v, sp);
        sp += 16;
        const uint32_t kind = v.kind & RVALUE_KIND_MASK;
        switch (kind) {
        case VALUE_REAL: case VALUE_BOOL: target = static_cast<int32_t>(v.real); break;
        case VALUE_INT32: target = v.v32; break;
        case VALUE_INT64: target = static_cast<int32_t>(v.v64); break;
        case VALUE_REF: target = static_cast<int32_t>(v.bits & 0xFFFFFFFF); break;
        case VALUE_STRING: target = ZBGetInt32(&v, 0); break;
        case VALUE_UNDEFINED:
            BranchTo(ctx, word);
            return sp;
        case VALUE_OBJECT:
            if (v.obj) {
                CScriptObject* obj = v.obj;
                VM_ReleaseSlot(&v);
                return EnterOne(sp, ctx, reinterpret_cast<CInstance*>(obj));
            }
            [[fallthrough]];
        default:
            VM_ReleaseSlot(&v);
            BranchTo(ctx, word);
            Error_Raise("invalid with reference");
            return sp;
        }
        VM_ReleaseSlot(&v);
    }
    switch (target) {
    case VMSCOPE_SELF: case VMSCOPE_BUILTIN: {
        CInstance* self = ctx->self;
        sp = PushRecord(sp, ctx, self, ctx->other, {});
        if (!ctx->aborted) ctx->other = self;
        return sp;
    }
    case VMSCOPE_OTHER: {
        CInstance* self = ctx->self;
        CInstance* other = ctx->other;
        sp = PushRecord(sp, ctx, self, other, {});
        if (ctx->aborted) return sp;
        ctx->other = self;
        SetSelf(ctx, other);
        return sp;
    }
    case VMSCOPE_ALL: return EnterInstances(sp, ctx, word, VMSCOPE_ALL);
    case VMSCOPE_GLOBAL:
        VM_Fail(ctx, "Cannot use global in with statement");
        return sp;
    case VMSCOPE_LOCAL:
        VM_Fail(ctx, "Cannot use local in with statement");
        return sp;
    default: break;
    }
    if (target < 0) {  // noone and every other negative target
        BranchTo(ctx, word);
        return sp;
    }
    return EnterInstances(sp, ctx, word, target);
}

// Restores self and other from the record at sp and pops it.
uint8_t* LeaveRecord(uint8_t* sp, VMExecContext* ctx) {
    const int64_t k = Get64(sp);
    ctx->other = GetPtr<CInstance>(sp + 16 + 8 * k);
    SetSelf(ctx, GetPtr<CInstance>(sp + 24 + 8 * k));
    return sp + VM_ENV_RECORD_MIN + 8 * k;
}

uint8_t* PopEnv(uint32_t word, uint8_t* sp, const uint32_t*, VMExecContext* ctx) {
    if (VMInstruction(word).typeByte() == VM_POPENV_EXIT_TYPEBYTE) {
        // Leaving the block early: whatever the block left above its record
        // goes with it.
        const VMLinkedOp* op = ctx->handlers + ctx->instructionIndex - 1;
        uint8_t* record = sp + op->a;
        if (op->a > 0) VM_ReleaseSlotsBelow(ctx, ctx->currentPos, record);
        return LeaveRecord(record, ctx);
    }
    for (;;) {
        const int64_t k = Get64(sp);
        if (k <= 0) return LeaveRecord(sp, ctx);
        const auto id = static_cast<int32_t>(Get64(sp + 8));
        // The next target's entry becomes the record's top.
        sp += 8;
        Put64(sp, k - 1);
        Put64(sp + 8 * k, k - 1);
        // An instance the block destroyed (and the runtime let go of) is
        // skipped, as is one deactivated since.
        CInstance* next = nullptr;
        g_VMInstanceHooks.forEachTargetInstance(
            id,
            [](CInstance* instance, void* data) {
                *static_cast<CInstance**>(data) = instance;
                return false;
            },
            &next);
        if (!next) continue;
        SetSelf(ctx, next);
        BranchTo(ctx, word);
        return sp;
    }
}

}  // namespace

void VM_InstallEnvironmentOps() {
    VM_SetHandler(VMH_PUSHENV, PushEnv);
    VM_SetHandler(VMH_POPENV, PopEnv);
}
