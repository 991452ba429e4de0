// The interpreter loop: the dispatch loop over the linked instructions,
// the pooled value stack, call frames and returns, and the unwinding of a run.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/GCBarrier.h"
#include "core/GCCheckpoint.h"
#include "core/MemoryManager.h"
#include "core/ScriptObject.h"
#include "core/Truncation.h"
#include "platform/Dialog.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"
#include "vm/VariableBuiltins.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Disassembler.h"
#include "vm/interpreter/Linker.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/StackGuard.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/VMInternal.h"

#define VM_LIKELY(x) __builtin_expect(!!(x), 1)
#define VM_UNLIKELY(x) __builtin_expect(!!(x), 0)

VMExecContext* g_VMCurrentContext = nullptr;
int32_t g_VMArgCount = 0;
RValue* g_VMArgBase = nullptr;
bool g_VMTrace = false;
bool g_VMDisassemble = false;
bool g_VMOldExec = false;
bool g_VMBadRefsIgnore = false;
double g_VMCompareEpsilon = 0.00001;
bool g_VMMethodCallOption = true;
int32_t g_VMNewCounter = 0;
uint32_t g_VMBranchCounter = 0;
uint64_t g_VMLocalsSerial = 0;
CScriptEntry** g_ScriptTable = nullptr;
int32_t g_ScriptCount = 0;
uint64_t g_VMScriptsSerial = 1;
std::vector<VMTryRecord> g_VMTryRecords;
uint8_t* g_VMNativeCallTop = nullptr;

namespace {

VMHandler g_externalHandlers[VMH_COUNT] = {};

bool NoExtension(int32_t) { return false; }
void NoExtensionCall(CInstance*, CInstance*, int32_t, int, RValue*, RValue* result) { *result = RValue_MakeUndefined(); }

// Builtin id of "argument", looked up again whenever the builtin table changed.
int32_t g_argumentId = -1;
int32_t g_argumentIdTableCount = -1;

}  // namespace

constexpr VMHooks kDefaultVMHooks = {
    .extensionExists = NoExtension,
    .extensionCall = NoExtensionCall,
    .messagePump = MessagePump_Process,
};
VMHooks g_VMHooks = kDefaultVMHooks;

void VMHooks_Reset() {
    g_VMHooks = kDefaultVMHooks;
    g_argumentIdTableCount = -1;
}

int32_t VM_ArgumentVariableId() {
    if (g_argumentIdTableCount != g_BuiltinVariableCount) {
        g_argumentId = Variable_BuiltIn_Find("argument");
        g_argumentIdTableCount = g_BuiltinVariableCount;
    }
    return g_argumentId;
}

void VM_SetHandler(int handlerIndex, VMHandler handler) {
    if (handlerIndex >= 0 && handlerIndex < VMH_COUNT) g_externalHandlers[handlerIndex] = handler;
}

// ---- errors -------------------------------------------------------------------------

namespace {
void ReleaseOnUnwind(VMExecContext* ctx);
void ReleaseArea(VMExecContext* ctx, int32_t pos, bool withoutInputs, const uint8_t* from = nullptr);
}

namespace {
// Length of the running code (0 before any code is entered).
inline int32_t CodeLength(const VMExecContext* ctx) { return ctx->body ? ctx->body->length : 0; }
}  // namespace

void VM_AbortContext(VMExecContext* ctx) {
    if (!ctx) return;
    if (!ctx->aborted) {
        // The values the run leaves on its stack (the failing instruction's
        // inputs included) are released once, while the frames still say
        // what they are.
        ctx->aborted = true;
        ReleaseOnUnwind(ctx);
    }
    ctx->pc = CodeLength(ctx);
    ctx->callDepth = 0;
    ctx->instructionIndex = ctx->body ? ctx->body->instructionCount : 0;
    ctx->currentPos = CodeLength(ctx);
    ctx->frame = ctx->bottomFrame;
}

void VM_Fail(VMExecContext* ctx, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    VM_Error(ctx, "%s", buf);
    VM_AbortContext(ctx);
}

namespace {
int32_t EndContextService(VMExecContext* ctx) {
    VM_AbortContext(ctx);
    return ctx ? CodeLength(ctx) : 0;
}

const char* NameOr(const char* name) { return name ? name : "<unknown>"; }

// Describes the running code for the error reports: the innermost context's
// script, then every context from it outward, each followed by the scripts
// that its call frames return to.
// Line number, "#line" name and line text of a position in a code block;
// false when the block has no line information there.
bool SourcePosition(const CCodeBlock* block, int32_t position, int32_t* line, std::string* name, std::string* text) {
    if (!block) return false;
    const CodeLineEntry* entry = Code_LineEntryAt(block->m_lineTable, position);
    if (!entry) return false;
    *line = Debug_SourceLine(entry, block->m_sourceText, name);
    if (text) *text = Debug_SourceLineText(entry, block->m_sourceText);
    return true;
}

// Call frames an error report lists per context, innermost first: a
// recursion that ran out of stack (millions of frames) is still reported in
// a few pages.
constexpr int32_t kErrorStackFramesPerContext = 1024;

bool CurrentContextService(ErrorContextInfo* out) {
    if (!out) return false;
    *out = ErrorContextInfo{};
    VMExecContext* ctx = g_VMCurrentContext;
    if (!ctx) return false;
    out->present = true;
    out->scriptName = NameOr(ctx->codeBlock ? ctx->codeBlock->m_name : nullptr);
    out->positionName = out->scriptName;
    out->hasLineInfo = SourcePosition(ctx->codeBlock, ctx->currentPos, &out->line, &out->positionName, &out->lineText);
    out->self = reinterpret_cast<CScriptObject*>(ctx->self);
    out->other = reinterpret_cast<CScriptObject*>(ctx->other);
    VM_WalkStack(
        [](const VMStackEntry& e, void* user) {
            auto* info = static_cast<ErrorContextInfo*>(user);
            ErrorStackEntry entry;
            entry.name = NameOr(e.code ? e.code->m_name : nullptr);
            entry.isContext = e.isContext;
            entry.hasLineInfo = SourcePosition(e.code, e.linePosition, &entry.line, &entry.name,
                                               e.isContext ? nullptr : &entry.lineText);
            info->stack.push_back(entry);
            return true;
        },
        out, kErrorStackFramesPerContext);
    return true;
}
}  // namespace

void VM_InstallInterpreterServices() {
    VM_InstallEnvironmentOps();
    VM_InstallExtendedOps();
    g_VMRunningCodeHooks.endContext = EndContextService;
    g_VMRunningCodeHooks.currentContext = CurrentContextService;
}

// ---- value stack pool -------------------------------------------------------------------

namespace {
constexpr uint64_t kChunkBytes = 1081360;  // 16-byte header + 1 MB + 32 KB
constexpr int kBlocksPerChunk = 31;
}  // namespace

VMStackPool g_VMStackPool;

VMStackPool::~VMStackPool() {
    // The chunks live until the process ends.
}

uint8_t* VMStackPool::Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_freeList) {
        auto* chunk = static_cast<uint8_t*>(MemoryManager_Alloc(kChunkBytes, __FILE__, __LINE__, false));
        if (!chunk) return nullptr;
        // The blocks are not filled: a run writes each slot before it reads
        // it, and pages no run reaches stay untouched.
        std::memcpy(chunk, &m_chunks, sizeof(void*));
        m_chunks = chunk;
        uintptr_t first = (reinterpret_cast<uintptr_t>(chunk) + 32784) & ~uintptr_t{VM_STACK_BLOCK_SIZE - 1};
        for (int i = 0; i < kBlocksPerChunk; ++i) {
            auto* block = reinterpret_cast<uint8_t*>(first + uintptr_t(i) * VM_STACK_BLOCK_SIZE);
            std::memcpy(block, &m_freeList, sizeof(void*));
            m_freeList = block;
            ++m_free;
        }
    }
    auto* block = static_cast<uint8_t*>(m_freeList);
    std::memcpy(&m_freeList, block, sizeof(void*));
    ++m_inUse;
    --m_free;
    return block;
}

bool VMStackPool::Release(uint8_t* block) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (uint8_t* chunk = static_cast<uint8_t*>(m_chunks); chunk;) {
        if (block >= chunk + 16 && block < chunk + 1048592) {
            std::memcpy(block, &m_freeList, sizeof(void*));
            m_freeList = block;
            ++m_free;
            --m_inUse;
            return true;
        }
        uint8_t* next;
        std::memcpy(&next, chunk, sizeof(void*));
        chunk = next;
    }
    return false;
}

bool VMStackPool::Validate(int64_t* freeBlocks) {
    std::lock_guard<std::mutex> lock(m_lock);
    int64_t n = 0;
    for (uint8_t* b = static_cast<uint8_t*>(m_freeList); b;) {
        bool inChunk = false;
        for (uint8_t* chunk = static_cast<uint8_t*>(m_chunks); chunk;) {
            if (b >= chunk + 16 && b < chunk + 1048592) {
                inChunk = true;
                break;
            }
            uint8_t* next;
            std::memcpy(&next, chunk, sizeof(void*));
            chunk = next;
        }
        if (!inChunk) return false;
        ++n;
        uint8_t* next;
        std::memcpy(&next, b, sizeof(void*));
        b = next;
    }
    if (freeBlocks) *freeBlocks += n;
    return true;
}

uint8_t* VM_StackPool_Take() { return g_VMStackPool.Take(); }
bool VM_StackPool_Return(VMStackPool* pool, uint8_t* block) { return pool->Release(block); }

void VM_ReturnStackBlock(uint8_t* block) {
    if (block && !VM_StackPool_Return(&g_VMStackPool, block)) MEM_FREE(block);
}

namespace {
// One pool block kept back by the last run that ended, taken again by the
// next: a pass running an event for every instance then neither locks the
// pool nor searches its chunks per run. (Runs happen on the main thread
// only.)
uint8_t* g_spareStack = nullptr;

}  // namespace

uint8_t* VM_TakeRunStack() {
    if (uint8_t* block = g_spareStack) {
        g_spareStack = nullptr;
        return block;
    }
    return VM_StackPool_Take();
}

// `poolBlock`: the block came from the pool (it was never grown).
void VM_ReturnRunStack(uint8_t* block, bool poolBlock) {
    if (block && poolBlock && !g_spareStack) {
        g_spareStack = block;
        return;
    }
    VM_ReturnStackBlock(block);
}

// ---- stack growth ---------------------------------------------------------------------------

namespace {
// Moves the stack into a block larger by at least `increment` (and at least
// twice as large); every distance from the block end stays the same.
uint8_t* MoveStack(uint8_t* sp, VMExecContext* ctx, int64_t increment) {
    const int64_t needed = int64_t{ctx->stackSize} + increment;
    if (increment <= 0 || needed > VM_STACK_MAX_SIZE)
        VM_ReportStackOverflow(ctx->codeBlock ? ctx->codeBlock->m_name : nullptr);
    const int64_t newSize = std::min(std::max(needed, 2 * int64_t{ctx->stackSize}), VM_STACK_MAX_SIZE);
    increment = newSize - ctx->stackSize;
    auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<uint64_t>(newSize), __FILE__, __LINE__, false));
    if (!block) {
        VM_AbortContext(ctx);
        return sp;
    }
    uint8_t* old = ctx->stackBlock;
    std::memcpy(block + increment, old, static_cast<size_t>(ctx->stackSize));
    const intptr_t delta = (block - old) + increment;
    sp += delta;
    ctx->frame = reinterpret_cast<VMCallFrame*>(reinterpret_cast<uint8_t*>(ctx->frame) + delta);
    ctx->bottomFrame = reinterpret_cast<VMCallFrame*>(reinterpret_cast<uint8_t*>(ctx->bottomFrame) + delta);
    if (g_VMArgBase && reinterpret_cast<uint8_t*>(g_VMArgBase) >= old &&
        reinterpret_cast<uint8_t*>(g_VMArgBase) < old + ctx->stackSize) {
        g_VMArgBase = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(g_VMArgBase) + delta);
    }
    ctx->stackBlock = block;
    ctx->stackSize = static_cast<int32_t>(newSize);
    VM_ReturnStackBlock(old);
    return sp;
}
}  // namespace

uint8_t* VM_GrowStack(uint8_t* sp, VMExecContext* ctx, int64_t increment) {
    if (sp - ctx->stackBlock >= VM_STACK_MARGIN) return sp;
    return MoveStack(sp, ctx, increment);
}

// Makes room for `bytes` more below sp (plus the margin).
uint8_t* VM_EnsureStack(uint8_t* sp, VMExecContext* ctx, int64_t bytes) {
    const int64_t room = sp - ctx->stackBlock;
    if (room - bytes >= VM_STACK_MARGIN) return sp;
    int64_t inc = VM_STACK_GROW_STEP;
    while (room + inc - bytes < VM_STACK_MARGIN) inc += VM_STACK_GROW_STEP;
    return MoveStack(sp, ctx, inc);
}

// ---- locals ----------------------------------------------------------------------------------

CScriptObject* VM_CreateLocals(int n) {
    if (n <= 0) return nullptr;
    CScriptObject* obj = CScriptObject::Create(static_cast<uint32_t>(n), VALUE_UNSET, OBJECT_KIND_STRUCT);
    if (!obj) return nullptr;
    obj->m_className = "Locals";
    obj->m_previous = nullptr;  // parent scope
    return obj;
}

void VM_FreeLocals(CScriptObject* locals) {
    if (!locals) return;
    CScriptObject::Recycle(locals, false);
}

// ---- frames --------------------------------------------------------------------------------

namespace {

void ReleaseArgs(RValue* args, int32_t n) {
    for (int32_t i = 0; i < n; ++i) VM_ReleaseSlot(&args[i]);
}

// The arguments of a returning call: their slots are dead once the frame is
// popped, so plain values need nothing; the first counted value sends the
// rest to the out-of-line release (keeping the return path free of calls).
__attribute__((noinline)) void ReleaseArgsFrom(RValue* args, int32_t n) { ReleaseArgs(args, n); }
__attribute__((always_inline)) inline void ReleaseReturnedArgs(RValue* args, int32_t n) {
    // (A single argument, the most common count, without the loop.)
    if (n == 1) {
        if (VM_UNLIKELY(RValueKind_IsRefCounted(args[0].kind & RVALUE_KIND_MASK))) ReleaseArgsFrom(args, 1);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (VM_UNLIKELY(RValueKind_IsRefCounted(args[i].kind & RVALUE_KIND_MASK))) {
            ReleaseArgsFrom(args + i, n - i);
            return;
        }
    }
}
}  // namespace

namespace {
// kSetPc: also put the caller's resume position in the context (pc, its
// instruction index and the current position). The run loop's own calls and
// returns leave them: the loop syncs all three before anything reads them
// (a slow handler, a growth of the stack, the end of the code).
// Where the run loop resumes the caller after an inline return: what the
// pop stores in the context, handed back as well (so that the loop need not
// read it again past the stores that follow).
struct VMResume {
    const VMLinkedOp* handlers = nullptr;
    int32_t index = 0;
    uint64_t serial = 0;
};
// The script's sample closes with its frame (whichever way it is left);
// nothing when the profiler stopped timing the frame meanwhile.
__attribute__((noinline, cold)) void EndProfiledCall() {
    if (g_VMProfiling) g_VMProfilerHooks.end();
}
template <bool kSetPc = true>
__attribute__((always_inline)) inline uint8_t* PopScriptFrame(uint8_t* sp, VMExecContext* ctx,
                                                              VMResume* resume = nullptr) {
    (void)sp;
    VMCallFrame* f = ctx->frame;
    --ctx->callDepth;
    uint8_t* above = reinterpret_cast<uint8_t*>(f) + sizeof(VMCallFrame);
    if (!f->codeBlock) {
        if (resume) *resume = VMResume{ctx->handlers, ctx->instructionIndex, ctx->localsSerial};
        return above;
    }
    if (VM_UNLIKELY(f->profiled)) EndProfiledCall();
    // Tries the call left open end with it.
    while (VM_UNLIKELY(!g_VMTryRecords.empty()) && g_VMTryRecords.back().ctx == ctx &&
           g_VMTryRecords.back().serial == ctx->localsSerial) {
        g_VMTryRecords.pop_back();
    }
    // Callee's locals.
    if (VM_UNLIKELY(!ctx->localsOwnedElsewhere && ctx->locals)) VM_FreeLocals(ctx->locals);
    // Everything the record and the callee's state hold is read before the
    // first store to the context (which the compiler could not otherwise
    // tell apart from the record, and would read again after each store).
    const int32_t calleeArgCount = g_VMArgCount;
    RValue* const calleeArgs = g_VMArgBase;
    CBytecodeBody* const body = f->body;
    CCodeBlock* const codeBlock = f->codeBlock;
    CInstance* const self = f->self;
    CInstance* const other = f->other;
    CScriptObject* const locals = f->locals;
    const int32_t owned = f->callerLocalsOwnedElsewhere;
    const int64_t moved = f->marker == VM_FRAME_MARKER_MOVED ? 4 : 0;
    const uint64_t localsSerial = f->callerLocalsSerial;
    const int32_t callerPc = f->callerPc;
    // The push stores the caller's index resolved (never negative).
    const int32_t callerIndex = f->callerIndex;
    const int32_t callerArgCount = f->callerArgCount;
    auto* const callerArgBase = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(f) + f->callerArgBase);
    // Only the bottom record (no code block, left above) has no caller frame.
    auto* const callerFrame = reinterpret_cast<VMCallFrame*>(reinterpret_cast<uint8_t*>(f) + f->callerFrame);
    const VMLinkedOp* const handlers = body->handlers;
    ctx->self = self;
    ctx->other = other;
    // (Stored as they are: cheaper than testing a script returning to itself.)
    ctx->codeBlock = codeBlock;
    ctx->body = body;
    ctx->handlers = handlers;
    if (kSetPc) ctx->pc = callerPc;
    ctx->frame = callerFrame;
    ctx->locals = locals;
    ctx->localsOwnedElsewhere = owned;
    ctx->localsSerial = localsSerial;
    if (kSetPc) {
        ctx->instructionIndex = callerIndex;
        ctx->currentPos = callerPc;
    }
    g_VMArgBase = callerArgBase;
    g_VMArgCount = callerArgCount;
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(self);
    if (resume) *resume = VMResume{handlers, callerIndex, localsSerial};
    ReleaseReturnedArgs(calleeArgs, calleeArgCount);
    return above + 16 * int64_t{calleeArgCount} + moved;
}
}  // namespace

uint8_t* VM_PopFrame(uint8_t* sp, VMExecContext* ctx) { return PopScriptFrame(sp, ctx); }

namespace {
// Writes the call frame below the arguments at sp (room checked, padding
// done) and switches the context to the callee.
// kSetPc as for PopScriptFrame.
template <bool kSetPc = true>
// The callee's locals: `locals` when given, else a new struct of newLocals
// slots when that is above 0, else none (the caller decides from the code
// block's flags and locals count, see CalleeLocalsSize).
__attribute__((always_inline)) inline uint8_t* PushScriptFrame(CCodeBlock* block, int argc, uint8_t* sp,
                                                               VMExecContext* ctx, CScriptObject* locals,
                                                               int32_t callerPc, int32_t callerIndex,
                                                               int32_t entryIndex, int32_t newLocals) {
    // The callee's fields are read once, before the frame and context stores
    // (which the compiler could not otherwise tell apart from them).
    CBytecodeBody* const body = block->m_body;
    const int32_t entryOffset = block->m_entryOffset;
    uint32_t marker = VM_FRAME_MARKER;
    if (VM_UNLIKELY(reinterpret_cast<uintptr_t>(sp) & 7)) {
        // (The margin below the stack pointer holds the 4 bytes.)
        std::memmove(sp - 4, sp, 16 * static_cast<size_t>(argc > 0 ? argc : 0));
        sp -= 4;
        marker = VM_FRAME_MARKER_MOVED;
    }
    auto* frame = reinterpret_cast<VMCallFrame*>(sp - sizeof(VMCallFrame));
    frame->marker = marker;
    frame->callerPc = callerPc;
    frame->callerIndex = callerIndex;
    frame->profiled = 0;
    frame->callerArgCount = g_VMArgCount;
    // A call runs inside VM_Exec, which always has a frame (the bottom record).
    frame->callerFrame = static_cast<int32_t>(reinterpret_cast<uint8_t*>(ctx->frame) - reinterpret_cast<uint8_t*>(frame));
    frame->callerLocalsOwnedElsewhere = ctx->localsOwnedElsewhere;
    frame->callerArgBase = static_cast<int32_t>(reinterpret_cast<uint8_t*>(g_VMArgBase) - reinterpret_cast<uint8_t*>(frame));
    frame->self = ctx->self;
    frame->other = ctx->other;
    frame->codeBlock = ctx->codeBlock;
    frame->body = ctx->body;
    frame->locals = ctx->locals;
    frame->callerLocalsSerial = ctx->localsSerial;

    ctx->codeBlock = block;
    ctx->body = body;
    ctx->handlers = body->handlers;
    if (kSetPc) ctx->pc = entryOffset;
    ctx->frame = frame;
    g_VMArgBase = reinterpret_cast<RValue*>(sp);
    g_VMArgCount = argc;
    if (kSetPc) {
        ctx->instructionIndex = entryIndex;
        ctx->currentPos = entryOffset;
    }
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(ctx->self);
    if (VM_UNLIKELY(newLocals > 0)) {
        ctx->locals = VM_CreateLocals(newLocals);
        ctx->localsOwnedElsewhere = 0;
    } else {
        ctx->locals = locals;
        ctx->localsOwnedElsewhere = 1;
    }
    ctx->localsSerial = ++g_VMLocalsSerial;
    ++ctx->callDepth;
    return reinterpret_cast<uint8_t*>(frame);
}
// Size of the locals struct that a call of `block` makes (0: none, as for a
// block without locals or one that keeps them elsewhere).
inline int32_t CalleeLocalsSize(const CCodeBlock* block) {
    if (static_cast<uint32_t>(block->m_codeFlags) & CODEFLAG_NO_LOCALS) return 0;
    return block->m_localsCount > 0 ? block->m_localsCount : 0;
}
}  // namespace

uint8_t* DoCallScript(CScriptEntry* entry, int argc, uint8_t* sp, VMExecContext* ctx, CScriptObject* locals) {
    if (!entry) {
        VM_Fail(ctx, "call to non-existent script\n");
        return sp;
    }
    CCodeBlock* block = entry->codeBlock;
    if (!block || !block->m_body || block->m_body->length <= 0) {
        // Nothing to run: the call yields undefined in place of its arguments.
        ReleaseArgs(reinterpret_cast<RValue*>(sp), argc);
        sp += 16 * int64_t{argc} - 16;
        const RValue undefined = RValue_MakeUndefined();
        std::memcpy(sp, &undefined, 16);
        return sp;
    }
    if (g_VMTrace) Debug_Printf("script call = %s\n", block->m_name ? block->m_name : "");
    if (g_VMDisassemble) Disasm_Code(block->m_body->bytecode, static_cast<uint32_t>(block->m_body->length));
    if ((static_cast<uint32_t>(block->m_codeFlags) & CODEFLAG_CONSTRUCTOR) && g_VMNewCounter <= 0) {
        Error_Raise("calling a constructor directly - constructors should only be called using new");
    }
    if (VM_UNLIKELY(!VM_IsLinkedFor(block->m_body, block->m_entryOffset)) &&
        !VM_LinkCode(block->m_body, block->m_name, block->m_entryOffset)) {
        VM_AbortContext(ctx);
        return sp;
    }
    // Room for the frame record, padding and the margin.
    const int32_t declared = block->m_argCount;
    const int64_t pad = declared > argc ? declared - argc : 0;
    const int64_t need = int64_t{sizeof(VMCallFrame)} + 16 * pad + 4;
    sp = VM_EnsureStack(sp, ctx, need);
    if (sp - ctx->stackBlock - need < VM_STACK_MARGIN) return sp;  // the stack could not grow; the run ends
    if (pad > 0) {
        std::memmove(sp - 16 * pad, sp, 16 * static_cast<size_t>(argc));
        sp -= 16 * pad;
        const RValue undefined = RValue_MakeUndefined();
        for (int32_t i = argc; i < declared; ++i) std::memcpy(sp + 16 * int64_t{i}, &undefined, 16);
        argc = declared;
    }
    // The caller's index is stored resolved: a position off the map resumes
    // at the end of the caller's code.
    int32_t callerIndex = ctx->pc >= 0 && ctx->pc <= ctx->body->length && (ctx->pc & 3) == 0
                              ? ctx->body->positionMap[ctx->pc / 4]
                              : ctx->body->instructionCount;
    if (callerIndex < 0) callerIndex = ctx->body->instructionCount;
    // The entry offset was checked when the body was linked for it: it is a
    // non-negative instruction start, so the map index needs no sign fix-up.
    const int32_t entryIndex = block->m_body->positionMap[static_cast<uint32_t>(block->m_entryOffset) >> 2];
    // A block without locals runs without them, whatever locals were given.
    if (static_cast<uint32_t>(block->m_codeFlags) & CODEFLAG_NO_LOCALS) locals = nullptr;
    sp = PushScriptFrame(block, argc, sp, ctx, locals, ctx->pc, callerIndex, entryIndex,
                         locals ? 0 : CalleeLocalsSize(block));
    if (VM_UNLIKELY(g_VMProfiling)) {
        // Script, method and accessor calls: timed until the frame goes.
        ctx->frame->profiled = 1;
        g_VMProfilerHooks.begin(VM_PROFILE_CODE, block->m_codeIndex);
    }
    return sp;
}

// ---- copying values on the stack -----------------------------------------------------------

// `dst` may sit at any 4-byte boundary of the stack (narrow slots below it).
static inline void CopyIn(void* dst, const RValue* src) {
    // A struct holds no count, and a copy on the value stack is stored in no
    // container: it needs no write barrier either. An array's copy takes
    // its count (and stamp) as RValue_InitCopy gives them, without the
    // barrier for the same reason.
    const uint32_t kind = src->kind & RVALUE_KIND_MASK;
    if (VM_LIKELY(!RValueKind_IsRefCounted(kind) || kind == VALUE_OBJECT)) {
        std::memcpy(static_cast<void*>(dst), src, 16);
    } else if (kind == VALUE_ARRAY) {
        ValueArray* const a = src->arr;
        if (a && g_ArrayCopyOnWrite) {
            ++a->refCount;
            StampOwner(a);
        }
        std::memcpy(static_cast<void*>(dst), src, 16);
    } else {
        RValue copy;
        RValue_InitCopy(&copy, src);
        std::memcpy(static_cast<void*>(dst), &copy, 16);
    }
}

// Turns a typed slot of `type` at sp into a whole value in *out (taking over
// a string's reference).
static void TypedToValue(unsigned type, const uint8_t* sp, RValue* out) {
    switch (type) {
    case VMT_DOUBLE: { double d; std::memcpy(&d, sp, 8); *out = RValue_MakeReal(d); break; }
    case VMT_FLOAT: { float f; std::memcpy(&f, sp, 4); *out = RValue_MakeReal(f); break; }
    case VMT_INT32: { int32_t i; std::memcpy(&i, sp, 4); *out = RValue_MakeReal(i); break; }
    case VMT_BOOL: { int32_t i; std::memcpy(&i, sp, 4); *out = RValue_MakeBool(i != 0); break; }
    case VMT_INT64: { int64_t l; std::memcpy(&l, sp, 8); *out = RValue_MakeInt64(l); break; }
    case VMT_STRING: case VMT_DEBUGSTRING: {
        CountedString* s;
        std::memcpy(&s, sp, 8);
        out->str = s;
        out->flags = 0;
        out->kind = s ? VALUE_STRING : VALUE_UNDEFINED;
        if (!s) out->bits = 0;
        break;
    }
    case VMT_VARIABLE: std::memcpy(out, sp, 16); break;
    default: *out = RValue_MakeUndefined(); break;
    }
}

uint8_t* VMOp_Ret(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    RValue value;
    if (op->type1 == VMT_IMMEDIATE || VM_StackSlotSize(op->type1) == 0 || op->type1 == VMT_DEBUGSTRING) {
        value = RValue_MakeUndefined();
    } else {
        TypedToValue(op->type1, sp, &value);
        sp += VM_StackSlotSize(op->type1);
    }
    if (ctx->callDepth == 0) {
        // The code ends; the value is left on top for the result.
        sp -= 16;
        std::memcpy(sp, &value, 16);
        ctx->pc = CodeLength(ctx);
        ctx->instructionIndex = ctx->body->instructionCount;
        ctx->resultOnTop = true;
        return sp;
    }
    if (sp < reinterpret_cast<uint8_t*>(ctx->frame)) ReleaseArea(ctx, ctx->currentPos, true);
    sp = VM_PopFrame(sp, ctx) - 16;
    std::memcpy(sp, &value, 16);
    return sp;
}

uint8_t* VMOp_Exit(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    (void)op;
    if (ctx->callDepth == 0) {
        ctx->pc = CodeLength(ctx);
        ctx->instructionIndex = ctx->body->instructionCount;
        return sp;
    }
    if (sp < reinterpret_cast<uint8_t*>(ctx->frame)) ReleaseArea(ctx, ctx->currentPos, false);
    sp = VM_PopFrame(sp, ctx) - 16;
    const RValue undefinedValue = RValue_MakeUndefined();
    std::memcpy(sp, &undefinedValue, 16);
    return sp;
}

// ---- calls -----------------------------------------------------------------------------------

uint8_t* VMOp_CallBuiltin(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    const int argc = static_cast<int16_t>(op->word & 0xFFFF);
    // The table is read in place (Function_GetEntry's bounds check).
    const int32_t index = op->a;
    BuiltinFunctionEntry* entry = index >= 0 && index < g_BuiltinFunctionCount ? &g_BuiltinFunctions[index] : nullptr;
    RValue result = RValue_MakeUndefined();
    g_VMNativeCallTop = sp + 16 * int64_t{argc};
    if (entry && entry->function) {
        VMNativeArgs args(sp, argc);
        if (VM_UNLIKELY(g_VMProfiling)) {
            VMProfileScope profile(VM_PROFILE_BUILTIN, op->a);
            Function_CallBuiltin(entry->function, entry, result, ctx->self, ctx->other, argc, args.Get());
        } else {
            Function_CallBuiltin(entry->function, entry, result, ctx->self, ctx->other, argc, args.Get());
        }
    }
    return VM_FinishNativeCall(ctx, sp, argc, result);
}

uint8_t* VMOp_Call(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    int argc = static_cast<int16_t>(op->word & 0xFFFF);
    int64_t fn = op->a;
    if (fn == FUNCTION_INDEX_FROM_ARGUMENT) {
        if (argc < 1) {
            fn = -1;  // nothing names the function: reported as an unknown one
        } else {
            // Argument 0 names the function, read through the checked integer
            // reader (a non-number is reported, NaN and huge values saturate).
            const RValue a0 = VM_SlotValue(sp);
            fn = ZBGetInt32(&a0, 0);
            VM_ReleaseSlotAt(sp);
            // Drop argument 0: the remaining arguments are already in order above it.
            sp += 16;
            --argc;
        }
    }
    RValue result = RValue_MakeUndefined();
    g_VMNativeCallTop = sp + 16 * int64_t{argc};
    FunctionCall called;
    {
        VMNativeArgs args(sp, argc);
        if (VM_UNLIKELY(g_VMProfiling) && fn >= 0 && fn < g_BuiltinFunctionCount) {
            // Builtins called by index are timed as builtins; scripts run
            // later, in their own frames.
            VMProfileScope profile(VM_PROFILE_BUILTIN, int32_t(fn));
            called = Function_Call(fn, ctx->self, ctx->other, argc, args.Get(), result);
        } else {
            called = Function_Call(fn, ctx->self, ctx->other, argc, args.Get(), result);
        }
    }
    switch (called) {
    case FunctionCall::Script:
        return DoCallScript(Script_GetEntry(fn - FUNCTION_INDEX_SCRIPT_BASE), argc, sp, ctx, nullptr);
    case FunctionCall::Missing:
        ReleaseArgs(reinterpret_cast<RValue*>(sp), argc);
        sp += 16 * int64_t{argc} - 16;
        {
            const RValue undefined = RValue_MakeUndefined();
            std::memcpy(sp, &undefined, 16);
        }
        VM_Fail(ctx, "call to non-existent script\n");
        return sp;
    case FunctionCall::Done: break;
    }
    return VM_FinishNativeCall(ctx, sp, argc, result);
}

// ---- the loop ----------------------------------------------------------------------------------

namespace {

inline int32_t Int32At(const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline double DoubleAt(const uint8_t* p) { double v; std::memcpy(&v, p, 8); return v; }
inline void PutInt32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void PutDouble(uint8_t* p, double v) { std::memcpy(p, &v, 8); }

// Writes a whole real value (no flags) to a stack slot or variable at p in
// one 16-byte store. The next instruction mostly reads the slot back as a
// whole; a load that spans several smaller stores still in flight cannot be
// forwarded from them and waits for them to reach the cache, which cost more
// than the arithmetic itself.
inline void PutReal(void* p, double d) {
    static_assert(VALUE_REAL == 0, "a real value's kind and flags words are zero");
#if defined(__SSE2__) && defined(__x86_64__)
    _mm_storeu_si128(static_cast<__m128i*>(p), _mm_castpd_si128(_mm_set_sd(d)));
#else
    const RValue v = RValue_MakeReal(d);
    std::memcpy(p, &v, 16);
#endif
}

// The member slot of a local variable instruction (created when absent, as
// the one-by-one forms do), kept in the instruction's cache.
RValue* ResolveLocal(const VMLinkedOp* op, VMExecContext* ctx) {
    if (!ctx->locals) return nullptr;
    RValue* slot = ctx->locals->GetOrCreateMember(op->a);
    if (slot) {
        op->cacheSlot = slot;
        op->cacheSerial = ctx->localsSerial;
    }
    return slot;
}

// Resolves the local slots of a fused sequence: the first instruction and
// those i1 and i2 after it (0: none). True when every one has a slot; the
// serial is then kept in the first instruction's immediate.
bool ResolveFusedLocals(const VMLinkedOp* op, VMExecContext* ctx, int i1, int i2) {
    if (!ResolveLocal(op, ctx)) return false;
    if (i1 && !ResolveLocal(op + i1, ctx)) return false;
    if (i2 && !ResolveLocal(op + i2, ctx)) return false;
    const_cast<VMLinkedOp*>(op)->imm.l = static_cast<int64_t>(ctx->localsSerial);
    return true;
}

// Kinds that a slot can be overwritten from and with without reference
// counting or the write barrier.
inline bool PlainKind(uint32_t kind) {
    return (((RVALUE_REFCOUNTED_KINDS | RVALUE_TRACED_KINDS) >> (kind & RVALUE_KIND_MASK & 31u)) & 1u) == 0;
}

// PlainKind, and not unset: a value that a fast path copies as it is. One
// bit test: unset is the only kind whose low five bits are 31.
inline bool PlainSetKind(uint32_t kind) {
    constexpr uint32_t kNotPlain = RVALUE_REFCOUNTED_KINDS | RVALUE_TRACED_KINDS | (1u << (VALUE_UNSET & 31u));
    return ((kNotPlain >> (kind & 31u)) & 1u) == 0;
}

// A value that a push copies onto the stack as it is (see CopyIn): any but
// a string or an array, which take a count, and unset. One bit test, as
// PlainSetKind.
inline bool PushCopiesAsIs(uint32_t kind) {
    constexpr uint32_t kCounted = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << (VALUE_UNSET & 31u));
    static_assert((RVALUE_REFCOUNTED_KINDS & ~kCounted) == (1u << VALUE_OBJECT),
                  "of the counted kinds only a struct is copied onto the stack without its count");
    return ((kCounted >> (kind & 31u)) & 1u) == 0;
}

// The own member slot of a whole-variable instruction (see OPID_PUSH_V) in
// self, the global struct or a struct on the stack, or null. The general
// path finds an own member first as well; everything else (members of the
// prototype chain or the statics, absent members, builtin variables, a
// global struct not set up) is left to it. The member table's slot where
// the instruction found its member last is tried first: a hit costs no
// probe (and the instances of one object, whose members were made in the
// same order, share it).
// (The id is taken once the holder has a member table.)
template <typename IdOf>
__attribute__((always_inline)) inline RValue* OwnMemberSlotOf(const CScriptObject* holder, IdOf idOf,
                                                              const VMLinkedOp* op) {
    if (!holder || !holder->m_members) return nullptr;
    const MemberMap* members = holder->m_members;
    const int32_t id = idOf();
    // An instance reads and writes a builtin variable through its entry,
    // never through a member.
    if (id < VARIABLE_ID_USER_BASE && holder->m_objectKind == OBJECT_KIND_INSTANCE) return nullptr;
    const auto hint = static_cast<uint32_t>(op->cacheSerial);
    if (VM_LIKELY(hint <= static_cast<uint32_t>(members->Mask()))) {
        const MemberMap::Element& e = members->SlotAt(static_cast<int32_t>(hint));
        if (VM_LIKELY(e.key == id && e.hash != 0)) return e.value;
    }
    const int32_t index = members->FindIndex(id);
    if (index < 0) return nullptr;
    op->cacheSerial = static_cast<uint32_t>(index);
    return members->SlotAt(index).value;
}
// The variable id of a variable instruction.
inline int32_t VariableIdOf(const VMLinkedOp* op) {
    return static_cast<int32_t>(static_cast<uint32_t>(op->a) & VMVAR_ID_MASK);
}
inline RValue* OwnMemberSlot(const CScriptObject* holder, const VMLinkedOp* op) {
    return OwnMemberSlotOf(
        holder, [op] { return static_cast<int32_t>(static_cast<uint32_t>(op->a) & VMVAR_ID_MASK); }, op);
}
// The same for a member id of the caller's (kept in op's immediate).
inline RValue* OwnMemberSlotById(const CScriptObject* holder, int32_t id, const VMLinkedOp* op) {
    return OwnMemberSlotOf(
        holder, [id] { return id; }, op);
}

inline RValue* WholeVariableSlot(const VMExecContext* ctx, const VMLinkedOp* op, int32_t scope) {
    const CScriptObject* holder = nullptr;
    if (scope == VMSCOPE_SELF) {
        holder = reinterpret_cast<const CScriptObject*>(ctx->self);
    } else if (scope == VMSCOPE_GLOBAL) {
        holder = g_VMGameDataHooks.globalStruct ? g_VMGameDataHooks.globalStruct() : nullptr;
        if (holder && holder->m_sizeHint == 0) return nullptr;
    }
    return OwnMemberSlot(holder, op);
}

// self.x or global.x as a fused update reads a real from it: a member
// holding a real (*slot then points to it), or an instance's builtin
// variable with a direct reader (*slot null). False for anything else.
__attribute__((always_inline)) inline bool VariableReal(const VMExecContext* ctx, const VMLinkedOp* op, int32_t scope,
                                                        double* value, RValue** slot) {
    if (RValue* s = WholeVariableSlot(ctx, op, scope)) {
        *slot = s;
        *value = s->real;
        return s->kind == VALUE_REAL;
    }
    if (scope != VMSCOPE_SELF) return false;
    const BuiltinVariableEntry* b = SelfBuiltin(ctx, VariableIdOf(op));
    if (!b || !b->realGetter) return false;
    *slot = nullptr;
    *value = b->realGetter(ctx->self);
    return true;
}
// The direct writer of self.x when it is an instance's builtin variable
// that has one, else null.
inline BuiltinVariableRealSetter SelfRealSetter(const VMExecContext* ctx, const VMLinkedOp* op) {
    const BuiltinVariableEntry* b = SelfBuiltin(ctx, VariableIdOf(op));
    return b ? b->realSetter : nullptr;
}

// The struct a `value.x` instruction finds on the stack, or null when the
// value there is not a struct.
inline const CScriptObject* StackStruct(const uint8_t* sp) {
    RValue c;
    std::memcpy(&c, sp, 16);  // the slot may sit at any 4-byte boundary
    return (c.kind & RVALUE_KIND_MASK) == VALUE_OBJECT ? c.obj : nullptr;
}

// Reads the value a pop instruction stores (by its second type) from `at`
// into *v; the bytes it takes, 0 when the value is not a plain one.
inline int32_t PlainPopValue(const VMLinkedOp* op, const uint8_t* at, RValue* v) {
    switch (op->type2) {
    case VMT_VARIABLE: std::memcpy(v, at, 16); return PlainSetKind(v->kind) ? 16 : 0;
    case VMT_INT32: {
        int32_t i;
        std::memcpy(&i, at, 4);
        *v = RValue_MakeReal(i);
        return 4;
    }
    case VMT_DOUBLE: {
        double d;
        std::memcpy(&d, at, 8);
        *v = RValue_MakeReal(d);
        return 8;
    }
    default: return 0;
    }
}

// The slot holding the array of an instruction naming one element of it
// (push.v / pop.v.v with the index on the stack, the scope decided when
// linking): a local through the
// instruction's cache (valid while the call's locals serial stands), an own
// member of self or the global struct. Null for anything the general path
// must decide.
__attribute__((always_inline)) inline RValue* ElementHolderSlot(const VMExecContext* ctx, const VMLinkedOp* op,
                                                                int32_t scope, uint64_t serial) {
    const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(op->a) & VMVAR_ID_MASK);
    if (scope == VMSCOPE_LOCAL) {
        // (A cache whose serial is a call's holds a slot.)
        if (VM_LIKELY(op->cacheSerial == serial)) return op->cacheSlot;
        if (!ctx->locals || !ctx->locals->m_members) return nullptr;
        RValue* const* slot = ctx->locals->m_members->Find(id);
        if (!slot) return nullptr;
        op->cacheSlot = *slot;
        op->cacheSerial = serial;
        return *slot;
    }
    if ((scope != VMSCOPE_SELF && scope != VMSCOPE_GLOBAL) || id < VARIABLE_ID_USER_BASE) return nullptr;
    return WholeVariableSlot(ctx, op, scope);
}

// The array of a [index][array or reference to one] operand on the stack of
// the 2D element instructions; null when it names none.
// (An array value, the common holder, is tested first.)
__attribute__((always_inline)) inline ValueArray* ArrayOnStack(const VMSlot* holder) {
    if ((holder->kind & RVALUE_KIND_MASK) == VALUE_ARRAY) return holder->arr;
    if (VM_IsElementReference(holder) || VM_IsLentLocal(holder)) {
        const RValue* c = static_cast<const RValue*>(holder->ptr);
        return (c->kind & RVALUE_KIND_MASK) == VALUE_ARRAY ? c->arr : nullptr;
    }
    return nullptr;
}

// A lent local's array made the counted copy its push would have left
// (before a general handler sees the slot).
inline void GiveBackLent(VMSlot* holder) {
    if (!VM_IsLentLocal(holder)) return;
    RValue v;
    std::memcpy(&v, static_cast<const RValue*>(holder->ptr), 16);
    if (v.arr && g_ArrayCopyOnWrite) ++v.arr->refCount;
    std::memcpy(holder, &v, 16);
}

// The element of the array in *holder that such an instruction reads (or
// overwrites, `write`) when the general path would do nothing but copy a
// plain value: the holder is an array that is already stamped with an owner
// (and, for a write, needs no copy and is not immutable), the index is
// inside it and the element holds a plain value. Null otherwise (also for a
// null holder).
__attribute__((always_inline)) inline RValue* PlainArrayElement(const RValue* holder, int32_t index, bool write) {
    if (!holder || (holder->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || !holder->arr) return nullptr;
    const ValueArray* a = holder->arr;
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(a->length) || a->ownerToken == 0) return nullptr;
    if (write && ((a->flags & VALUEARRAY_IMMUTABLE) ||
                  (g_ArrayCopyOnWrite && a->ownerToken != g_CurrentArrayOwner && a->refCount != 1)))
        return nullptr;
    RValue* e = &a->values[index];
    return PlainSetKind(e->kind) ? e : nullptr;
}
__attribute__((always_inline)) inline RValue* PlainElementSlot(const VMExecContext* ctx, const VMLinkedOp* op,
                                                               int32_t scope, uint64_t serial, int32_t index,
                                                               bool write) {
    return PlainArrayElement(ElementHolderSlot(ctx, op, scope, serial), index, write);
}
// The same for an element of an array held in a member of the struct at
// `structAt` (value.a[i]).
inline RValue* StructElementSlot(const uint8_t* structAt, const VMLinkedOp* op, int32_t index, bool write) {
    return PlainArrayElement(OwnMemberSlot(StackStruct(structAt), op), index, write);
}

// The processor's truncation of a real to 64 bits: INT64_MIN for NaN and
// reals beyond the range, else the real truncated toward zero.
inline int64_t TruncToInt64Fast(double d) {
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvttsd_si64(_mm_set_sd(d));
#else
    return d == d && d > -9223372036854775808.0 && d < 9223372036854775808.0 ? static_cast<int64_t>(d) : INT64_MIN;
#endif
}

// The processor's truncation of a real to 32 bits: INT32_MIN for NaN and
// reals beyond the range (and for the reals that truncate to INT32_MIN),
// else the real truncated toward zero.
inline int32_t TruncToInt32Fast(double d) {
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvttsd_si32(_mm_set_sd(d));
#else
    return d == d && d > -2147483648.0 && d < 2147483648.0 ? static_cast<int32_t>(d) : INT32_MIN;
#endif
}

// A real index as conv.v.i turns it into a 32-bit integer.
inline int32_t RealIndex(double d) {
    const int64_t t = TruncToInt64Fast(d);
    return VM_LIKELY(t == static_cast<int32_t>(t)) ? static_cast<int32_t>(t) : Real_TruncToInt32Low(d);
}

// The index that conv.v.i makes of a value holding a number (a real or a
// 32-bit integer) in *index; false for a value of any other kind.
__attribute__((always_inline)) inline bool NumberIndex(const RValue* v, int32_t* index) {
    const uint32_t kind = v->kind & RVALUE_KIND_MASK;
    if (kind == VALUE_REAL) *index = RealIndex(v->real);
    else if (kind == VALUE_INT32) *index = v->v32;
    else return false;
    return true;
}

// The row a[i] of a 2D access a[i][j] with a, i and j locals (the push.v
// local instructions at op, op + 1 and op + 4 of the sequence), with the
// row's index j in *j, when the one-by-one instructions would reach the row
// through their fast paths: the locals exist, a holds an array, i and j are
// numbers and a[i] is inside a and holds an array. Null otherwise.
__attribute__((always_inline)) inline RValue* LocalRow(const VMExecContext* ctx, const VMLinkedOp* op, uint64_t serial,
                                                       ValueArray** outer, int32_t* j) {
    const RValue* holder = ElementHolderSlot(ctx, op, VMSCOPE_LOCAL, serial);
    const RValue* iv = ElementHolderSlot(ctx, op + 1, VMSCOPE_LOCAL, serial);
    const RValue* jv = ElementHolderSlot(ctx, op + 4, VMSCOPE_LOCAL, serial);
    int32_t i;
    if (!holder || !iv || !jv || (holder->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || !holder->arr ||
        !NumberIndex(iv, &i) || !NumberIndex(jv, j))
        return nullptr;
    ValueArray* const a = holder->arr;
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(a->length)) return nullptr;
    RValue* const row = &a->values[i];
    if ((row->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || !row->arr) return nullptr;
    *outer = a;
    return row;
}

// Whether the write half of a 2D sequence (push.v local a, ..., pushac)
// leaves the count of a's array as it was: pushac gives back the count that
// the copy on the stack took only while others hold the array.
inline bool PushacKeepsCount(const ValueArray* a) { return !g_ArrayCopyOnWrite || a->refCount >= 1; }

inline uint16_t OpIdOf(const VMLinkedOp* o) { return o->op; }
inline const VMLinkedOp* BranchTarget(const VMLinkedOp* o) { return static_cast<const VMLinkedOp*>(o->imm.p); }

// The builtin at a function index, or null.
inline BuiltinFunction BuiltinAt(int32_t index) {
    return static_cast<uint32_t>(index) < static_cast<uint32_t>(g_BuiltinFunctionCount)
               ? g_BuiltinFunctions[index].function
               : nullptr;
}
// A call (op) that may run in place: array_length of one argument or
// array_push of two, while the call's index holds that builtin and no
// profile times the calls.
inline bool InlinedArrayLength(const VMLinkedOp* op) {
    return static_cast<int16_t>(op->word & 0xFFFF) == 1 && op->a == g_FunctionInlined.arrayLengthIndex &&
           BuiltinAt(op->a) == g_FunctionInlined.arrayLength && g_FunctionInlined.arrayLength && !g_VMProfiling;
}
inline bool InlinedArrayPush(const VMLinkedOp* op) {
    return static_cast<int16_t>(op->word & 0xFFFF) == 2 && op->a == g_FunctionInlined.arrayPushIndex &&
           BuiltinAt(op->a) == g_FunctionInlined.arrayPush && g_FunctionInlined.arrayPush && !g_VMProfiling;
}
// The array in *holder when array_push of v takes its fast path
// (ValueArray_PushPlainIntoRoom), else null.
template <typename H, typename V>
inline ValueArray* PushableArray(const H* holder, const V* v) {
    if ((holder->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || RValueKind_IsRefCounted(v->kind & RVALUE_KIND_MASK))
        return nullptr;
    ValueArray* a = holder->arr;
    return a && a->length < a->capacity && !(a->flags & VALUEARRAY_IMMUTABLE) ? a : nullptr;
}
// The stamp that copying an array value (onto the stack) gives an array
// without one.
inline void StampOnCopy(ValueArray* a) {
    if (g_ArrayCopyOnWrite) StampOwner(a);
}

// ---- struct members by a constant name (OPID_F_STRUCT_GET / _SET) ----------------
// The push.s entry of the sequence keeps the name's variable id in
// imm.call.entry (-1: the call decides, as for a builtin variable's name or
// a name a setter refuses) and the names epoch it was looked up in in
// imm.call.locals (0: not looked up; a name without an id yet is looked up
// again next time, since a store may give it one). cacheSerial is the
// member table hint of OwnMemberSlotById.

// Looks the name of the sequence at op up, as the builtins do: a builtin
// variable's name first, then the user names.
void ResolveConstantName(const VMLinkedOp* op, bool setter) {
    auto* entry = const_cast<VMLinkedOp*>(op);
    const uint32_t i = static_cast<uint32_t>(op->a);
    const char* name =
        g_CodeTables.strings && i < static_cast<uint32_t>(g_CodeTables.stringCount) ? g_CodeTables.strings[i] : nullptr;
    int32_t id = -1;
    bool known = true;
    // (The setters refuse empty names and internal ones, which start with @@.)
    if (name && !(setter && (name[0] == '\0' || (name[0] == '@' && name[1] == '@'))) &&
        Variable_BuiltIn_Find(name) < 0) {
        const int32_t* user = Variable_LookupName(name);
        if (user) id = *user;
        known = user != nullptr;
    }
    entry->imm.call.entry = id;
    entry->imm.call.locals = known ? static_cast<int32_t>(g_VariableNamesEpoch) : 0;
}

// The own member that the constant name names in the struct held by the
// sequence's local (the push.v local at op + 2), when the builtin at the
// call (op + 3) is `builtin` and would find just that member: null for
// anything the call decides itself (the local holds no struct, the name
// names no user variable, the struct has no own member of that name, a
// profile times the calls).
__attribute__((always_inline)) inline RValue* ConstantNameMember(VMExecContext* ctx, const VMLinkedOp* op,
                                                                 uint64_t serial, BuiltinFunction builtin) {
    const VMLinkedOp* local = op + 2;
    const RValue* s = VM_LIKELY(local->cacheSerial == serial) ? local->cacheSlot : ResolveLocal(local, ctx);
    if (!s || (s->kind & RVALUE_KIND_MASK) != VALUE_OBJECT || !s->obj) return nullptr;
    if (VM_UNLIKELY(static_cast<uint32_t>(op->imm.call.locals) != g_VariableNamesEpoch))
        ResolveConstantName(op, builtin != F_VariableStructGet);
    const int32_t id = op->imm.call.entry;
    if (id < VARIABLE_ID_USER_BASE || VM_UNLIKELY(BuiltinAt(op[3].a) != builtin || g_VMProfiling)) return nullptr;
    return OwnMemberSlotById(s->obj, id, op);
}

// Runs until the code of the context ends (or an unwind leaves it). A run
// that ends normally at depth 0 with a whole value on top of the stack
// hands it to `result` (or releases it when `result` is null).
const void* const* g_handlerAddresses = nullptr;

void RunLoop(VMExecContext* ctx, RValue* result, uint8_t* startSp) {
    // clang-format off
    static const void* const kLabels[] = {
#include "vm/interpreter/HandlerLabels.inc"
    };
    // clang-format on
    static_assert(OPID_F_MEMBER_POP + 1 == OPID_COUNT, "label table covers every handler id");
    static_assert(sizeof kLabels / sizeof kLabels[0] == VM_HANDLER_COUNT, "label table covers every handler variant");
    // Called without a context: hands out the handler addresses.
    if (VM_UNLIKELY(!ctx)) {
        g_handlerAddresses = kLabels;
        return;
    }

    const VMLinkedOp* base = ctx->handlers;
    // The next instruction; the running one, `op`, is the one before it (one
    // register for both: a dispatch is one add and one jump).
    const VMLinkedOp* ip = base + ctx->instructionIndex;
#define op (ip - 1)
    uint8_t* sp = startSp ? startSp : reinterpret_cast<uint8_t*>(ctx->frame);
    uint8_t* limit = ctx->stackBlock + VM_STACK_MARGIN + VM_STACK_SHALLOW_BYTES;
    // Serial of the running call's locals (the locals caches compare with it).
    uint64_t serial = ctx->localsSerial;

#define SYNC() (ctx->instructionIndex = static_cast<int32_t>(ip - base), ctx->pc = ip->pos, ctx->currentPos = op->pos)
#define RELOAD()                                              \
    (base = ctx->handlers, ip = base + ctx->instructionIndex, \
     limit = ctx->stackBlock + VM_STACK_MARGIN + VM_STACK_SHALLOW_BYTES, serial = ctx->localsSerial)
// After an inline return to a calling script: the stack block has not moved
// (the limit stands) and the caller's frame ends above the callee's, which
// was at or above the limit when it was pushed, so the value left there needs
// no room check.
#define RELOAD_AFTER_RETURN(RESUME) (base = (RESUME).handlers, ip = base + (RESUME).index, serial = (RESUME).serial)
#define NEXT()                                  \
    do {                                        \
        if (VM_UNLIKELY(sp < limit)) goto grow; \
        goto*(ip++)->handler;                   \
    } while (0)
// After an instruction that did not lower the stack pointer: the room that
// the previous check left is still there.
#define NEXT_NO_GROWTH()      \
    do {                      \
        goto*(ip++)->handler; \
    } while (0)
#define SLOW(fn)                 \
    do {                         \
        SYNC();                  \
        sp = fn(op, sp, ctx);    \
        RELOAD();                \
        NEXT();                  \
    } while (0)
#define RV(p) reinterpret_cast<VMSlot*>(p)

    NEXT();

grow:
    // (After a reload no instruction has run yet: only ip is valid here.)
    ctx->instructionIndex = static_cast<int32_t>(ip - base);
    ctx->pc = ip->pos;
    // The stack is as the next instruction starts it (a failure to grow
    // releases it by that instruction's shape).
    ctx->currentPos = ip->pos;
    sp = MoveStack(sp, ctx, VM_STACK_GROW_STEP);
    RELOAD();
    if (sp < limit) goto L_END_FORCED;
    goto*(ip++)->handler;

L_EXTERNAL: {
    SYNC();
    VMHandler h = g_externalHandlers[(op->word >> 24) & 0x1F];
    if (!h) {
        VM_Fail(ctx, "Unhandled instruction %08x", op->word);
        RELOAD();
        NEXT();
    }
    const int32_t nextPc = ctx->pc;
    sp = h(op->word, sp, reinterpret_cast<const uint32_t*>(ctx->body->bytecode + op->pos + 4), ctx);
    if (ctx->pc != nextPc) {
        // The handler moved the program counter.
        const int32_t pc = ctx->pc;
        if (pc >= CodeLength(ctx) || pc < 0) ctx->instructionIndex = ctx->body->instructionCount;
        else if (ctx->body->positionMap[pc / 4] >= 0 && (pc & 3) == 0) ctx->instructionIndex = ctx->body->positionMap[pc / 4];
        else VM_Fail(ctx, "Branch into the middle of an instruction at %d", pc);
    }
    RELOAD();
    NEXT();
}
L_PUSH_I32:
    sp -= 4;
    PutInt32(sp, op->imm.i);
    NEXT();
L_PUSH_I32_SHALLOW:
    sp -= 4;
    PutInt32(sp, op->imm.i);
    NEXT_NO_GROWTH();
L_PUSH_F32:
    sp -= 4;
    std::memcpy(sp, &op->imm.f, 4);
    NEXT();
L_PUSH_8:
    sp -= 8;
    std::memcpy(sp, &op->imm.l, 8);
    NEXT();
L_PUSH_8_SHALLOW:
    sp -= 8;
    std::memcpy(sp, &op->imm.l, 8);
    NEXT_NO_GROWTH();
L_PUSH_S:
L_PUSH_DS:
    SLOW(VMOp_PushString);
L_PUSH_ELEM : {
    // An element of an array in a local, self or global holding a plain
    // value: the index is replaced by a copy of the element.
    if (op->imm.i == VMSCOPE_STACK_VALUE) {
        // value.a[i]: the element replaces the index and the struct below it.
        if (const RValue* e = StructElementSlot(sp + 4, op, Int32At(sp), false)) {
            g_VMBadIndex.flag = false;
            sp += 4;
            std::memcpy(sp, e, 16);
            NEXT_NO_GROWTH();
        }
        SLOW(VMOp_PushVar);
    }
    if (const RValue* e = PlainElementSlot(ctx, op, op->imm.i, serial, Int32At(sp), false)) {
        g_VMBadIndex.flag = false;
        sp -= 12;
        std::memcpy(sp, e, 16);
        NEXT();
    }
    SLOW(VMOp_PushVar);
}
#define PUSH_ELEM_LOCAL_BODY(NEXT_STEP)                                                               \
    {                                                                                                 \
        if (const RValue* e = PlainElementSlot(ctx, op, VMSCOPE_LOCAL, serial, Int32At(sp), false)) { \
            g_VMBadIndex.flag = false;                                                                \
            sp -= 12;                                                                                 \
            std::memcpy(sp, e, 16);                                                                   \
            NEXT_STEP();                                                                              \
        }                                                                                             \
        SLOW(VMOp_PushVar);                                                                           \
    }
    // The same for a local, the common case in loops, with the scope known.
L_PUSH_ELEM_LOCAL:
    PUSH_ELEM_LOCAL_BODY(NEXT)
L_PUSH_ELEM_LOCAL_SHALLOW:
    PUSH_ELEM_LOCAL_BODY(NEXT_NO_GROWTH)
#undef PUSH_ELEM_LOCAL_BODY
L_PUSH_V : {
    // self.x or global.x holding a plain value: copied without the general
    // handler; an instance's builtin variable read through its entry.
    const int32_t scope = op->imm.i;
    if (scope == VMSCOPE_SELF || scope == VMSCOPE_GLOBAL) {
        const RValue* slot = WholeVariableSlot(ctx, op, scope);
        if (slot && PlainSetKind(slot->kind)) {
            g_VMBadIndex.flag = false;
            sp -= 16;
            std::memcpy(sp, slot, 16);
            NEXT();
        }
    } else if (scope == VMSCOPE_STACK_VALUE) {
        goto L_PUSH_V_STACK;
    }
    if (scope == VMSCOPE_SELF && VariableIdOf(op) < VARIABLE_ID_USER_BASE) {
        // One that holds a real is read straight from the instance.
        if (const BuiltinVariableEntry* b = SelfBuiltin(ctx, VariableIdOf(op)); b && b->realGetter) {
            g_VMBadIndex.flag = false;
            const double d = b->realGetter(ctx->self);
            sp -= 16;
            PutReal(sp, d);
            NEXT();
        }
        SLOW(VMOp_PushSelfBuiltin);
    }
    SLOW(VMOp_PushVar);
}
L_PUSH_V_STACK : {
    // value.x of a struct on the stack: the member replaces the struct.
    const RValue* slot = OwnMemberSlot(StackStruct(sp), op);
    if (slot && PlainSetKind(slot->kind)) {
        g_VMBadIndex.flag = false;
        std::memcpy(sp, slot, 16);
        NEXT_NO_GROWTH();
    }
    SLOW(VMOp_PushVar);
}
#define PUSH_LOCAL_BODY(NEXT_STEP)                                                  \
    {                                                                               \
        /* The cache holds a slot whenever its serial is a call's (serials start */ \
        /* at 1; a failed resolve leaves the cache as it was). */                   \
        const RValue* slot = op->cacheSlot;                                         \
        if (VM_LIKELY(op->cacheSerial == serial)) {                                 \
            /* A number, a struct (or any other value copied as it is) in */        \
            /* one test. */                                                         \
            if (VM_LIKELY(PushCopiesAsIs(slot->kind))) {                            \
                sp -= 16;                                                           \
                std::memcpy(sp, slot, 16);                                          \
                NEXT_STEP();                                                        \
            }                                                                       \
            /* (The barrier keeps the counted copy's tests out of the path */       \
            /* above.) */                                                           \
            __asm__("" : "+r"(slot));                                               \
            /* An array, the common counted local, takes its count here. */         \
            if ((slot->kind & RVALUE_KIND_MASK) == VALUE_ARRAY) {                   \
                if (ValueArray* const a = slot->arr; a && g_ArrayCopyOnWrite) {     \
                    ++a->refCount;                                                  \
                    StampOwner(a);                                                  \
                }                                                                   \
                sp -= 16;                                                           \
                std::memcpy(sp, slot, 16);                                          \
                NEXT_STEP();                                                        \
            }                                                                       \
            if (VM_LIKELY(slot->kind != VALUE_UNSET)) {                             \
                sp -= 16;                                                           \
                CopyIn(RV(sp), slot);                                               \
                NEXT_STEP();                                                        \
            }                                                                       \
        }                                                                           \
        SLOW(VMOp_PushLocalSlow);                                                   \
    }
L_PUSH_LOCAL:
    PUSH_LOCAL_BODY(NEXT)
L_PUSH_LOCAL_SHALLOW:
    PUSH_LOCAL_BODY(NEXT_NO_GROWTH)
L_PUSH_LOCAL_BORROW : {
    // An array lent to the pushaf or pushac that follows (stamped as the
    // copy's push stamps it), without the count the copy would take and
    // that instruction give back.
    const RValue* slot = op->cacheSlot;
    if (VM_LIKELY(op->cacheSerial == serial && slot->kind == VALUE_ARRAY && slot->arr)) {
        if (g_ArrayCopyOnWrite) StampOwner(slot->arr);
        RValue lent;
        lent.ptr = const_cast<RValue*>(slot);
        lent.flags = VM_LENT_LOCAL;
        lent.kind = VALUE_PTR;
        sp -= 16;
        std::memcpy(sp, &lent, 16);
        NEXT();
    }
    PUSH_LOCAL_BODY(NEXT)
}
#undef PUSH_LOCAL_BODY
L_PUSH_ARG: {
    sp -= 16;
    if (op->a < g_VMArgCount) {
        CopyIn(RV(sp), &g_VMArgBase[op->a]);
    } else {
        const RValue undefined = RValue_MakeUndefined();
        std::memcpy(sp, &undefined, 16);
    }
    NEXT();
}
L_PUSHL:
    SLOW(VMOp_PushVar);
L_PUSHG:
    SLOW(VMOp_PushGlobalDirect);
L_PUSHB:
    SLOW(VMOp_PushBuiltinDirect);
L_POP_ELEM : {
    // A plain value into a plain element of an array in a local, self or
    // global (the index on top, the value below it).
    RValue v;
    if (op->imm.i == VMSCOPE_STACK_VALUE) {
        // value.a[i] = v: the index on top, the struct below it, the value
        // below that.
        const int32_t size = PlainPopValue(op, sp + 20, &v);
        RValue* e = size ? StructElementSlot(sp + 4, op, Int32At(sp), true) : nullptr;
        if (e) {
            g_VMBadIndex.flag = false;
            std::memcpy(e, &v, 16);
            sp += 20 + size;
            NEXT_NO_GROWTH();
        }
        SLOW(VMOp_PopVar);
    }
    const int32_t size = PlainPopValue(op, sp + 4, &v);
    RValue* e = size ? PlainElementSlot(ctx, op, op->imm.i, serial, Int32At(sp), true) : nullptr;
    if (e) {
        g_VMBadIndex.flag = false;
        std::memcpy(e, &v, 16);
        sp += 4 + size;
        NEXT_NO_GROWTH();
    }
    SLOW(VMOp_PopVar);
}
L_POP_ELEM_LOCAL_V : {
    // A whole value into an element of a local, the common case in loops,
    // with the scope and the value's width known.
    RValue v;
    std::memcpy(&v, sp + 4, 16);
    RValue* e = PlainSetKind(v.kind) ? PlainElementSlot(ctx, op, VMSCOPE_LOCAL, serial, Int32At(sp), true) : nullptr;
    if (VM_LIKELY(e != nullptr)) {
        g_VMBadIndex.flag = false;
        std::memcpy(e, &v, 16);
        sp += 20;
        NEXT_NO_GROWTH();
    }
    SLOW(VMOp_PopVar);
}
L_POP_V: {
    // self.x or global.x = plain value over a plain value: stored without
    // the general handler (no accessor, barrier or reference count is
    // involved). A global keeps its flags; a member of self takes the
    // value's. An instance's builtin variable is written through its entry.
    const int32_t scope = op->imm.i;
    if (scope == VMSCOPE_SELF || scope == VMSCOPE_GLOBAL) {
        RValue* slot = WholeVariableSlot(ctx, op, scope);
        RValue v;
        const int32_t size = slot && PlainKind(slot->kind) ? PlainPopValue(op, sp, &v) : 0;
        if (size) {
            if (scope == VMSCOPE_GLOBAL)
                v.flags = (slot->kind & RVALUE_KIND_MASK) == VALUE_UNSET ? RVALUE_FLAGS_DEFAULT : slot->flags;
            g_VMBadIndex.flag = false;
            std::memcpy(slot, &v, 16);
            sp += size;
            NEXT_NO_GROWTH();
        }
    } else if (scope == VMSCOPE_STACK_VALUE) {
        goto L_POP_V_STACK;
    }
    if (scope == VMSCOPE_SELF && VariableIdOf(op) < VARIABLE_ID_USER_BASE) {
        // A real into one with a direct writer (what its setter does with it).
        if (const BuiltinVariableRealSetter write = SelfRealSetter(ctx, op); write && op->type1 == VMT_VARIABLE) {
            RValue v;
            if (const int32_t size = PlainPopValue(op, sp, &v); size && v.kind == VALUE_REAL) {
                g_VMBadIndex.flag = false;
                write(ctx->self, v.real);
                sp += size;
                NEXT_NO_GROWTH();
            }
        }
        SLOW(VMOp_PopSelfBuiltin);
    }
    SLOW(VMOp_PopVar);
}
L_POP_V_STACK : {
    // value.x = ... of a struct on the stack (above the value).
    RValue* slot = OwnMemberSlot(StackStruct(sp), op);
    RValue v;
    const int32_t size = slot && PlainKind(slot->kind) ? PlainPopValue(op, sp + 16, &v) : 0;
    if (size) {
        g_VMBadIndex.flag = false;
        std::memcpy(slot, &v, 16);
        sp += 16 + size;
        NEXT_NO_GROWTH();
    }
    SLOW(VMOp_PopVar);
}
L_POP_LOCAL: {
    RValue* slot = op->cacheSlot;
    VMSlot* v = RV(sp);
    if (VM_LIKELY(op->cacheSerial == serial)) {
        if (VM_LIKELY(PlainKind(slot->kind) && PlainKind(v->kind))) {
            std::memcpy(static_cast<void*>(slot), v, 16);
            sp += 16;
            NEXT_NO_GROWTH();
        }
    }
    SLOW(VMOp_PopLocal);
}
L_POP_E:
    SLOW(VMOp_PopRotate);
L_POPZ:
    if (op->type1 == VMT_VARIABLE) {
        if (VM_LIKELY(!RValueKind_IsRefCounted(RV(sp)->kind & RVALUE_KIND_MASK) && RV(sp)->kind != VALUE_UNSET)) {
            sp += 16;
            NEXT_NO_GROWTH();
        }
    } else if (op->type1 == VMT_INT32 || op->type1 == VMT_BOOL || op->type1 == VMT_FLOAT) {
        sp += 4;
        NEXT_NO_GROWTH();
    }
    SLOW(VMOp_PopZ);
L_DUP:
    SLOW(VMOp_Dup);
L_CONV:
    SLOW(VMOp_Conv);
L_CONV_IV: {
    const int32_t i = Int32At(sp);
    sp -= 12;
    PutReal(sp, i);
    NEXT();
}
L_CONV_IV_SHALLOW : {
    const int32_t i = Int32At(sp);
    sp -= 12;
    PutReal(sp, i);
    NEXT_NO_GROWTH();
}
L_CONV_VI : {
    // A number (an index, mostly) to a 32-bit integer; other kinds take the
    // general conversion with its messages.
    // A real whose truncation lies inside the 32-bit range truncates as it
    // is (NaN, reals beyond the range and the ones truncating to INT32_MIN
    // itself take the general truncation below). (The kind word and the
    // number are read on their own: the slot read whole would go through a
    // general register first.)
    if (VM_LIKELY(RV(sp)->kind == VALUE_REAL)) {
        const int32_t t = TruncToInt32Fast(DoubleAt(sp));
        if (VM_LIKELY(t != INT32_MIN)) {
            sp += 12;
            PutInt32(sp, t);
            NEXT_NO_GROWTH();
        }
    }
    RValue v;
    std::memcpy(&v, sp, 16);
    const uint32_t kind = v.kind & RVALUE_KIND_MASK;
    if (VM_LIKELY(kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_INT32)) {
        const int32_t i = kind == VALUE_INT32 ? v.v32 : Real_TruncToInt32Low(v.real);
        sp += 12;
        PutInt32(sp, i);
        NEXT_NO_GROWTH();
    }
    SLOW(VMOp_Conv);
}
L_CONV_DV : {
    const double d = DoubleAt(sp);
    sp -= 8;
    PutReal(sp, d);
    NEXT();
}
L_CONV_DV_SHALLOW : {
    const double d = DoubleAt(sp);
    sp -= 8;
    PutReal(sp, d);
    NEXT_NO_GROWTH();
}
L_BINARY:
    SLOW(VMOp_Binary);

#define ARITH_VV(OPER)                                      \
    {                                                       \
        VMSlot* r = RV(sp);                                 \
        VMSlot* l = RV(sp + 16);                            \
        if (VM_LIKELY((r->kind | l->kind) == VALUE_REAL)) { \
            PutReal(l, l->real OPER r->real);               \
            sp += 16;                                       \
            NEXT_NO_GROWTH();                               \
        }                                                   \
        SLOW(VMOp_Binary);                                  \
    }
#define ARITH_IV(OPER)                                                 \
    {                                                                  \
        VMSlot* l = RV(sp + 4);                                        \
        if (VM_LIKELY(l->kind == VALUE_REAL)) {                        \
            PutReal(l, l->real OPER static_cast<double>(Int32At(sp))); \
            sp += 4;                                                   \
            NEXT_NO_GROWTH();                                          \
        }                                                              \
        SLOW(VMOp_Binary);                                             \
    }
#define ARITH_DD(OPER)                                         \
    {                                                          \
        PutDouble(sp + 8, DoubleAt(sp + 8) OPER DoubleAt(sp)); \
        sp += 8;                                               \
        NEXT_NO_GROWTH();                                      \
    }
#define ARITH_II(OPER)                                             \
    {                                                              \
        const uint32_t r = static_cast<uint32_t>(Int32At(sp));     \
        const uint32_t l = static_cast<uint32_t>(Int32At(sp + 4)); \
        PutInt32(sp + 4, static_cast<int32_t>(l OPER r));          \
        sp += 4;                                                   \
        NEXT_NO_GROWTH();                                          \
    }

L_ADD_VV: ARITH_VV(+)
L_ADD_IV: ARITH_IV(+)
L_ADD_II: ARITH_II(+)
L_ADD_DD: ARITH_DD(+)
L_SUB_VV: ARITH_VV(-)
L_SUB_IV: ARITH_IV(-)
L_SUB_II: ARITH_II(-)
L_SUB_DD: ARITH_DD(-)
L_MUL_VV: ARITH_VV(*)
L_MUL_IV: ARITH_IV(*)
L_MUL_DD: ARITH_DD(*)
L_DIV_VV: ARITH_VV(/)
L_DIV_DD: ARITH_DD(/)

L_SET:
    SLOW(VMOp_Set);
L_SET_VV: {
    VMSlot* r = RV(sp);
    VMSlot* l = RV(sp + 16);
    if (VM_LIKELY((r->kind | l->kind) == VALUE_REAL)) {  // (a real's kind word is 0)
        const double t = l->real - r->real;
        if (VM_LIKELY(t == t)) {
            sp += 28;
            PutInt32(sp, CompareBand(t, static_cast<unsigned>(op->imm.i), g_VMCompareEpsilon) ? 1 : 0);
            NEXT_NO_GROWTH();
        }
    }
    SLOW(VMOp_Set);
}
L_SET_IV: {
    VMSlot* l = RV(sp + 4);
    if (VM_LIKELY(l->kind == VALUE_REAL)) {
        const double t = l->real - static_cast<double>(Int32At(sp));
        if (VM_LIKELY(t == t)) {
            sp += 16;
            PutInt32(sp, CompareBand(t, static_cast<unsigned>(op->imm.i), g_VMCompareEpsilon) ? 1 : 0);
            NEXT_NO_GROWTH();
        }
    }
    SLOW(VMOp_Set);
}
L_SET_DV: {
    VMSlot* l = RV(sp + 8);
    if (VM_LIKELY(l->kind == VALUE_REAL)) {
        const double t = l->real - DoubleAt(sp);
        if (VM_LIKELY(t == t)) {
            sp += 20;
            PutInt32(sp, CompareBand(t, static_cast<unsigned>(op->imm.i), g_VMCompareEpsilon) ? 1 : 0);
            NEXT_NO_GROWTH();
        }
    }
    SLOW(VMOp_Set);
}
L_SET_II: {
    const double t = static_cast<double>(static_cast<int64_t>(Int32At(sp + 4)) - Int32At(sp));
    sp += 4;
    PutInt32(sp, CompareBand(t, static_cast<unsigned>(op->imm.i), g_VMCompareEpsilon) ? 1 : 0);
    NEXT_NO_GROWTH();
}
L_NEG:
    SLOW(VMOp_Neg);
L_NOT:
    SLOW(VMOp_Not);

// (Every 4096th branch from a count of 0 runs the message pump.)
#define BRANCH_COUNT()                                          \
    do {                                                        \
        if (VM_UNLIKELY((++g_VMBranchCounter & 0xFFFu) == 0)) { \
            SYNC();                                             \
            g_VMHooks.messagePump();                            \
        }                                                       \
    } while (0)

L_B:
    BRANCH_COUNT();
    ip = BranchTarget(op);
    NEXT_NO_GROWTH();
L_BT: {
    BRANCH_COUNT();
    const int32_t c = Int32At(sp);
    sp += 4;
    if (c != 0) ip = BranchTarget(op);
    NEXT_NO_GROWTH();
}
L_BF: {
    BRANCH_COUNT();
    const int32_t c = Int32At(sp);
    sp += 4;
    if (c == 0) ip = BranchTarget(op);
    NEXT_NO_GROWTH();
}
L_CALL:
    SLOW(VMOp_Call);
L_CALL_BUILTIN : {
    // array_length of an array: the length takes the argument's place, as
    // the builtin's call would leave it (nothing else of the call shows).
    if (VM_UNLIKELY(op->a == g_FunctionInlined.arrayLengthIndex) && InlinedArrayLength(op)) {
        VMSlot* arg = RV(sp);
        if (arg->kind == VALUE_ARRAY && arg->arr) {
            const double length = arg->arr->length;
            VM_ReleaseSlot(arg);
            PutReal(arg, length);
            NEXT_NO_GROWTH();
        }
    }
    // array_push of one value that holds no counted reference into spare
    // room: the value goes in, the array argument is released and the
    // undefined result takes the arguments' place.
    if (VM_UNLIKELY(op->a == g_FunctionInlined.arrayPushIndex) && InlinedArrayPush(op)) {
        VMSlot* args = RV(sp);
        ValueArray* a = PushableArray(&args[0], &args[1]);
        if (a) {
            const RValue pushed = VM_SlotValue(sp + 16);
            ValueArray_PushPlainIntoRoom(a, &pushed);
            VM_ReleaseSlot(&args[0]);
            sp += 16;
            const RValue undefined = RValue_MakeUndefined();
            std::memcpy(sp, &undefined, 16);
            NEXT_NO_GROWTH();
        }
    }
    // Any other builtin, called from here (what VMOp_CallBuiltin does
    // without a profile).
    // (Arguments above an odd number of 4-byte slots take the handler's
    // aligned copy.)
    if (const BuiltinFunction function = BuiltinAt(op->a);
        VM_LIKELY(function && !g_VMProfiling && (reinterpret_cast<uintptr_t>(sp) & 7) == 0)) {
        SYNC();
        const int argc = static_cast<int16_t>(op->word & 0xFFFF);
        RValue called = RValue_MakeUndefined();
        g_VMNativeCallTop = sp + 16 * int64_t{argc};
        Function_CallBuiltin(function, &g_BuiltinFunctions[op->a], called, ctx->self, ctx->other, argc,
                             reinterpret_cast<RValue*>(sp));
        sp = VM_FinishNativeCall(ctx, sp, argc, called);
        RELOAD();
        NEXT();
    }
    SLOW(VMOp_CallBuiltin);
}
L_CALL_SCRIPT: {
    {
        // The common case inline: a linked script with all its arguments and
        // room on the stack. The callee found by the last call from here is
        // used again while nothing it was found through has changed.
        CCodeBlock* callee = op->cacheCallee;
        if (VM_UNLIKELY(op->cacheSerial != g_VMScriptsSerial)) {
            CScriptEntry* entry = Script_GetEntry(op->a - FUNCTION_INDEX_SCRIPT_BASE);
            callee = entry ? entry->codeBlock : nullptr;
            CBytecodeBody* calleeBody = callee ? callee->m_body : nullptr;
            const int argc = static_cast<int16_t>(op->word & 0xFFFF);
            if (!(calleeBody && calleeBody->length > 0 && VM_IsLinkedFor(calleeBody, callee->m_entryOffset) &&
                  !(static_cast<uint32_t>(callee->m_codeFlags) & CODEFLAG_CONSTRUCTOR) && argc >= callee->m_argCount)) {
                callee = nullptr;
            }
            op->cacheCallee = callee;
            op->cacheSerial = g_VMScriptsSerial;
            // The call's otherwise unused immediate keeps the callee's entry
            // instruction index (its body is linked for the entry) and the
            // size of the locals struct it makes.
            if (callee) {
                auto& call = const_cast<VMLinkedOp*>(op)->imm.call;
                call.entry = calleeBody->positionMap[static_cast<uint32_t>(callee->m_entryOffset) >> 2];
                call.locals = CalleeLocalsSize(callee);
            }
        }
        if (VM_LIKELY(callee && !g_VMTrace && !g_VMDisassemble && !g_VMProfiling &&
                      sp - sizeof(VMCallFrame) >= limit)) {
            // The caller resumes at ip; the push writes every position field,
            // so the caller's need no sync first.
            const int32_t entryIndex = op->imm.call.entry;
            sp = PushScriptFrame<false>(callee, static_cast<int16_t>(op->word & 0xFFFF), sp, ctx, nullptr, ip->pos,
                                        static_cast<int32_t>(ip - base), entryIndex, op->imm.call.locals);
            base = ctx->handlers;
            ip = base + entryIndex;
            serial = ctx->localsSerial;
            NEXT();
        }
    }
    SYNC();
    sp = DoCallScript(Script_GetEntry(op->a - FUNCTION_INDEX_SCRIPT_BASE), static_cast<int16_t>(op->word & 0xFFFF), sp, ctx, nullptr);
    RELOAD();
    NEXT();
}
L_CALLV:
    SLOW(VMOp_CallV);
L_RET:
    if (VM_LIKELY(op->type1 == VMT_VARIABLE && ctx->callDepth > 0 && sp + 16 == reinterpret_cast<uint8_t*>(ctx->frame))) {
        // Returning a whole value to a calling script.
        RValue value;
        std::memcpy(&value, sp, 16);
        VMResume resume;
        sp = PopScriptFrame<false>(sp + 16, ctx, &resume) - 16;
        std::memcpy(sp, &value, 16);
        RELOAD_AFTER_RETURN(resume);
        NEXT_NO_GROWTH();
    }
    SLOW(VMOp_Ret);
L_EXIT:
    SLOW(VMOp_Exit);
L_PUSHENV : {
    // with (struct): the struct on the stack is replaced by a record with no
    // further targets (see VMInternal.h) and becomes self, self other, as
    // the handler does it; anything else goes to the handler.
    if (op->word & VM_PUSHENV_STRUCT_BIT) {
        RValue v;
        std::memcpy(&v, sp, 16);
        uint8_t* record = sp + 16 - VM_ENV_RECORD_MIN;
        if (VM_LIKELY((v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj && record >= limit)) {
            CInstance* const self = ctx->self;
            const int64_t none = 0;
            std::memcpy(record, &none, 8);
            std::memcpy(record + 8, &none, 8);
            std::memcpy(record + 16, &ctx->other, sizeof(CInstance*));
            std::memcpy(record + 24, &self, sizeof(CInstance*));
            ctx->other = self;
            ctx->self = reinterpret_cast<CInstance*>(v.obj);
            g_CurrentArrayOwner = reinterpret_cast<int64_t>(v.obj);
            sp = record;
            NEXT();
        }
    }
    goto L_EXTERNAL;
}
L_POPENV : {
    // The end of a with-block whose record holds no further target: self
    // and other come back and the record goes.
    if (static_cast<uint8_t>(op->word >> 16) != VM_POPENV_EXIT_TYPEBYTE) {
        int64_t k;
        std::memcpy(&k, sp, 8);
        if (VM_LIKELY(k == 0)) {
            std::memcpy(&ctx->other, sp + 16, sizeof(CInstance*));
            std::memcpy(&ctx->self, sp + 24, sizeof(CInstance*));
            g_CurrentArrayOwner = reinterpret_cast<int64_t>(ctx->self);
            sp += VM_ENV_RECORD_MIN;
            NEXT_NO_GROWTH();
        }
    }
    goto L_EXTERNAL;
}

L_PUSHAF : {
    // [index][array or reference to one] -> [element]: a plain element or an
    // array is copied out as the handler copies it (the array stamped first
    // when it has no owner yet); anything else goes to the handler.
    // (The holder is an array value, whose count goes back, or a reference,
    // which holds none: what releasing the slot would do, without its
    // general case.)
    const int32_t index = Int32At(sp);
    VMSlot* holder = RV(sp + 4);
    if (ValueArray* const a = ArrayOnStack(holder); VM_LIKELY(a != nullptr)) {
        if (VM_LIKELY(static_cast<uint32_t>(index) < static_cast<uint32_t>(a->length))) {
            const RValue* e = &a->values[index];
            const bool plain = PlainSetKind(e->kind);
            if (VM_LIKELY(plain || (e->kind & RVALUE_KIND_MASK) == VALUE_ARRAY)) {
                StampOwner(a);
                RValue element;
                std::memcpy(&element, e, 16);
                if (!plain && element.arr && g_ArrayCopyOnWrite) {
                    ++element.arr->refCount;
                    StampOwner(element.arr);
                }
                if ((holder->kind & RVALUE_KIND_MASK) == VALUE_ARRAY && g_ArrayCopyOnWrite) --a->refCount;
                sp += 4;
                std::memcpy(sp, &element, 16);
                NEXT_NO_GROWTH();
            }
        }
    }
    GiveBackLent(holder);
    goto L_EXTERNAL;
}
L_PUSHAC : {
    // [index][array or reference to one] -> [reference to the element]: an
    // element inside the array that holds an array already, as the handler
    // refers to it (the array stamped when it has no owner, the container
    // noted, and the count of an array value on the stack given back when
    // others hold it); growth, new rows and errors go to the handler.
    const int32_t index = Int32At(sp);
    VMSlot* holder = RV(sp + 4);
    if (ValueArray* const a = ArrayOnStack(holder); VM_LIKELY(a != nullptr)) {
        if (VM_LIKELY(static_cast<uint32_t>(index) < static_cast<uint32_t>(a->length) &&
                      (a->values[index].kind & RVALUE_KIND_MASK) == VALUE_ARRAY)) {
            StampOwner(a);
            g_VMArrayContainer = a->wrapper;
            if ((holder->kind & RVALUE_KIND_MASK) == VALUE_ARRAY && g_ArrayCopyOnWrite && a->refCount > 1)
                --a->refCount;
            // One store for the reference: popaf loads it whole.
            RValue ref;
            ref.ptr = &a->values[index];
            ref.flags = VM_ELEMENT_REFERENCE;
            ref.kind = VALUE_PTR;
            std::memcpy(holder, &ref, 16);
            sp += 4;
            NEXT_NO_GROWTH();
        }
    }
    GiveBackLent(holder);
    goto L_EXTERNAL;
}
L_POPAF : {
    // [index][reference][value] -> []: a plain value into a plain element of
    // the referenced array that needs no copy, as the handler stores it;
    // anything else goes to the handler.
    RValue ref;
    RValue v;
    std::memcpy(&ref, sp + 4, 16);
    std::memcpy(&v, sp + 20, 16);
    if (VM_LIKELY(VM_IsElementReference(&ref) && PlainSetKind(v.kind))) {
        if (RValue* e = PlainArrayElement(static_cast<const RValue*>(ref.ptr), Int32At(sp), true)) {
            g_VMBadIndex.flag = false;
            std::memcpy(e, &v, 16);
            g_VMArrayContainer = nullptr;
            sp += 36;
            NEXT_NO_GROWTH();
        }
    }
    goto L_EXTERNAL;
}

#include "vm/interpreter/FusedArith.inc"
#include "vm/interpreter/FusedElements.inc"
#include "vm/interpreter/FusedReturns.inc"

#undef FUSED_LOCALS
#undef UNFUSED
#undef FUSED_LL_POP
#undef FUSED_LI_POP
#undef FUSED_SET_BR
#undef ARG_VALUE
#undef FUSED_AI
#undef FUSED_VK
#undef FUSED_LVK
#undef FUSED_VK_POP
#undef RETURN_VALUE
#undef FUSED_AI_RET

L_END:
    // End of the code: a called script that runs off its end yields 0.
    if (ctx->callDepth > 0) {
        ctx->pc = CodeLength(ctx);
        ctx->currentPos = CodeLength(ctx);
        // Values the callee left on its stack go with it.
        if (VM_UNLIKELY(sp < reinterpret_cast<uint8_t*>(ctx->frame))) ReleaseArea(ctx, CodeLength(ctx), false);
        sp = VM_PopFrame(sp, ctx) - 16;
        *RV(sp) = RValue_MakeReal(0.0);
        RELOAD();
        NEXT();
    }
    // Keep the value on top when the code is known to leave a whole value
    // there (or ended through ret, which leaves one).
    // An aborted run leaves whatever its failing instruction had on the
    // stack: nothing of it is a result.
    if (!ctx->aborted && ctx->frame == ctx->bottomFrame && sp < reinterpret_cast<uint8_t*>(ctx->bottomFrame)) {
        const bool valueOnTop = ctx->resultOnTop || op->type1 == 4 /* whole value */;
        if (valueOnTop) {
            // The slot may sit at any 4-byte boundary (narrow slots below it).
            RValue top;
            std::memcpy(&top, sp, 16);
            if (result) std::memcpy(result, &top, 16);
            else VM_ReleaseSlot(&top);
            const RValue gone = RValue_MakeUndefined();
            std::memcpy(sp, &gone, 16);
        }
        // Anything else the code left on the stack is released: by the stack
        // where ret started (without its input, the value), else by the
        // stack where the code ends.
        if (VM_UNLIKELY(sp + (valueOnTop ? 16 : 0) < reinterpret_cast<uint8_t*>(ctx->bottomFrame))) {
            if (ctx->resultOnTop) ReleaseArea(ctx, ctx->currentPos, true);
            else ReleaseArea(ctx, CodeLength(ctx), false);
        }
    }
    ctx->pc = CodeLength(ctx);
    return;

L_END_FORCED:
    ctx->pc = CodeLength(ctx);
    return;

#undef SYNC
#undef RELOAD
#undef NEXT
#undef NEXT_NO_GROWTH
#undef SLOW
#undef RV
#undef op
}

}  // namespace

// ---- VM_Exec ------------------------------------------------------------------------------------

namespace {
// Releases what a run leaves on its value stack when an exception unwinds it
// or a failure ends it:
// the operand slots of every function of the context (from the bottom of
// each function's area up to where its current instruction started), the
// arguments of every script call and the locals of the callers. The slot
// kinds come from the checks that linking ran.
// Releases the slots of a function's area below `base` (its frame record),
// bottom first, by the slot kinds of `shape`; only the first `keep` slots.
// Slots may sit at any 4-byte boundary.
void ReleaseShape(uint8_t* base, const std::vector<uint8_t>& shape, size_t keep, const uint8_t* lowest,
                  const uint8_t* from) {
    uint8_t* addr = base;
    for (size_t i = 0; i < keep && i < shape.size(); ++i) {
        const uint8_t kind = shape[i];
        int64_t size = kind == VM_SLOT_4 ? 4 : kind == VM_SLOT_8 || kind == VM_SLOT_STRING ? 8 : kind == VM_SLOT_VALUE ? 16 : 0;
        if (kind == VM_SLOT_ENV && addr - VM_ENV_RECORD_MIN >= lowest) size = VM_EnvRecordBytes(addr);
        if (size == 0 || addr - size < lowest) break;
        addr -= size;
        // Only the slots newer than `from` (below it) when it is given; a
        // with-block record holds nothing to release.
        if ((from && addr >= from) || kind == VM_SLOT_ENV) continue;
        if (kind == VM_SLOT_VALUE) {
            RValue v;
            std::memcpy(&v, addr, 16);
            VM_ReleaseSlot(&v);
            std::memcpy(addr, &v, 16);
        } else if (kind == VM_SLOT_STRING) {
            CountedString* str;
            std::memcpy(&str, addr, 8);
            if (str) CountedString_Release(str);
            std::memset(addr, 0, 8);
        }
    }
}

// Releases the running function's area as the stack is where the
// instruction at `pos` starts (pos = code length: where the code ends),
// leaving out that instruction's inputs when `withoutInputs` is set.
void ReleaseArea(VMExecContext* ctx, int32_t pos, bool withoutInputs, const uint8_t* from) {
    if (!ctx->body || !ctx->codeBlock || !ctx->frame) return;
    std::vector<uint8_t> shape;
    int32_t popped = 0;
    if (!VM_StackShapeAt(ctx->body->bytecode, ctx->body->length, ctx->codeBlock->m_entryOffset, pos, shape, popped)) return;
    size_t keep = shape.size();
    if (withoutInputs) keep = keep > static_cast<size_t>(popped) ? keep - static_cast<size_t>(popped) : 0;
    ReleaseShape(reinterpret_cast<uint8_t*>(ctx->frame), shape, keep, ctx->stackBlock, from);
}

}  // namespace

void VM_ReleaseSlotsBelow(VMExecContext* ctx, int32_t pos, const uint8_t* from) {
    if (!ctx->body || !ctx->codeBlock || !ctx->frame) return;
    std::vector<uint8_t> shape;
    int32_t popped = 0;
    if (!VM_StackShapeAt(ctx->body->bytecode, ctx->body->length, ctx->codeBlock->m_entryOffset, pos, shape, popped)) return;
    ReleaseShape(reinterpret_cast<uint8_t*>(ctx->frame), shape, shape.size(), ctx->stackBlock, from);
}

namespace {
void ReleaseOnUnwind(VMExecContext* ctx) {
    if (!ctx->stackBlock || !ctx->frame || !ctx->body || !ctx->codeBlock) return;
    VMCallFrame* frame = ctx->frame;
    CBytecodeBody* body = ctx->body;
    CCodeBlock* block = ctx->codeBlock;
    int32_t pos = ctx->currentPos;
    // The running call's arguments are the current ones: every VM_Exec
    // nested inside this run has put back the values it found.
    int32_t argCount = g_VMArgCount;
    bool innermost = true;
    std::vector<uint8_t> shape;
    for (;;) {
        int32_t popped = 0;
        if (body && block && VM_StackShapeAt(body->bytecode, body->length, block->m_entryOffset, pos, shape, popped)) {
            // The failing instruction's inputs are still in place (a handler
            // leaves a slot it took a value from inert); a caller's call
            // instruction has handed its inputs to the callee.
            if (innermost) popped = 0;
            const size_t keep = shape.size() > static_cast<size_t>(popped) ? shape.size() - static_cast<size_t>(popped) : 0;
            ReleaseShape(reinterpret_cast<uint8_t*>(frame), shape, keep, ctx->stackBlock, nullptr);
        }
        if (frame == ctx->bottomFrame || !frame->codeBlock) break;
        // A script call: its arguments belong to the callee.
        ReleaseArgs(reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(frame) + sizeof(VMCallFrame)), argCount);
        if (!frame->callerLocalsOwnedElsewhere && frame->locals) VM_FreeLocals(frame->locals);
        if (frame->callerFrame < 0) break;
        body = frame->body;
        block = frame->codeBlock;
        argCount = frame->callerArgCount;
        pos = -1;
        if (body && body->handlers && frame->callerIndex > 0 && frame->callerIndex <= body->instructionCount) {
            pos = body->handlers[frame->callerIndex - 1].pos;
        }
        frame = reinterpret_cast<VMCallFrame*>(reinterpret_cast<uint8_t*>(frame) + frame->callerFrame);
        innermost = false;
    }
}

// True when the shape where a handler starts is the try's stack with one
// whole value on top (the handler positions were checked when the code was
// linked; this keeps a hook called in some other way from resuming anywhere
// else).
bool HandlerShapeFits(const CBytecodeBody* body, const CCodeBlock* block, const uint8_t* frame, int32_t handler,
                      const uint8_t* target) {
    std::vector<uint8_t> shape;
    int32_t popped = 0;
    if (!body || !block || !VM_StackShapeAt(body->bytecode, body->length, block->m_entryOffset, handler, shape, popped))
        return false;
    if (shape.empty() || shape.back() != VM_SLOT_VALUE) return false;
    int64_t bytes = 0;
    for (uint8_t kind : shape) {
        if (kind == VM_SLOT_ENV) return true;  // a record's width is known only at run time
        bytes += kind == VM_SLOT_4 ? 4 : kind == VM_SLOT_8 || kind == VM_SLOT_STRING ? 8 : 16;
    }
    return bytes == frame - target + 16;
}
}  // namespace

uint8_t* VM_ResumeAtHandler(VMExecContext* ctx, const RValue* value) {
    auto& records = g_VMTryRecords;
    // A try with neither block has nothing to resume at.
    while (!records.empty() && records.back().ctx == ctx && records.back().catchPos < 0 && records.back().finallyPos < 0)
        records.pop_back();
    if (records.empty() || records.back().ctx != ctx || !ctx->stackBlock || !ctx->body) return nullptr;
    const VMTryRecord r = records.back();
    uint8_t* const blockEnd = ctx->stackBlock + ctx->stackSize;
    uint8_t* const target = blockEnd - r.stackPos;
    const bool toCatch = r.catchPos >= 0;
    const int32_t handler = toCatch ? r.catchPos : r.finallyPos;
    {
        // Find the call that opened the try and check where it resumes before
        // anything is popped.
        const CBytecodeBody* body = ctx->body;
        const CCodeBlock* block = ctx->codeBlock;
        const VMCallFrame* f = ctx->frame;
        uint64_t serial = ctx->localsSerial;
        for (int32_t depth = ctx->callDepth; serial != r.serial; --depth) {
            if (depth <= 0 || !f || f == ctx->bottomFrame || !f->codeBlock || f->callerFrame < 0) return nullptr;
            body = f->body;
            block = f->codeBlock;
            serial = f->callerLocalsSerial;
            f = reinterpret_cast<const VMCallFrame*>(reinterpret_cast<const uint8_t*>(f) + f->callerFrame);
        }
        if (target > reinterpret_cast<const uint8_t*>(f) || target - 16 < ctx->stackBlock + VM_STACK_MARGIN / 2 ||
            !HandlerShapeFits(body, block, reinterpret_cast<const uint8_t*>(f), handler, target)) {
            records.pop_back();
            return nullptr;
        }
    }
    // Pop the calls above the one that opened the try: each call's operand
    // slots (the innermost one's as its instruction started, a caller's
    // without the inputs its call handed over), then its arguments and
    // locals with the frame.
    int32_t pos = ctx->currentPos;
    bool innermost = true;
    while (ctx->localsSerial != r.serial && ctx->callDepth > 0 && ctx->frame != ctx->bottomFrame) {
        ReleaseArea(ctx, pos, !innermost);
        PopScriptFrame(reinterpret_cast<uint8_t*>(ctx->frame), ctx);
        pos = ctx->instructionIndex > 0 ? ctx->handlers[ctx->instructionIndex - 1].pos : 0;
        innermost = false;
    }
    // The slots the try body left above the try's own stack go.
    ReleaseArea(ctx, pos, !innermost, target);
    if (toCatch && r.finallyPos >= 0) {
        // The finally block still runs after the catch (also when the catch
        // throws).
        records.back().catchPos = -1;
        records.back().catchEntered = true;
    } else {
        records.pop_back();
    }
    uint8_t* sp = target - 16;
    RValue copy;
    RValue_InitCopy(&copy, value);
    std::memcpy(sp, &copy, 16);
    ctx->self = r.self;
    ctx->other = r.other;
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(r.self);
    g_VMArgCount = r.argCount;
    g_VMArgBase = reinterpret_cast<RValue*>(blockEnd - r.argBase);
    while (GC_OwnerDepth() > r.ownerDepth) GC_PopOwner();
    ctx->pc = handler;
    ctx->currentPos = handler;
    ctx->instructionIndex = ctx->body->positionMap[handler / 4];
    ctx->aborted = false;
    ctx->resultOnTop = false;
    Exception_SetPending(value);
    return sp;
}

const void* VM_HandlerAddress(uint16_t opId, const VMLinkedOp& op) {
    if (VM_UNLIKELY(!g_handlerAddresses)) RunLoop(nullptr, nullptr, nullptr);
    if (opId >= OPID_COUNT) opId = OPID_EXTERNAL;
    // Elements of a local array run a copy of the element handler with the
    // scope known (the generic one handles them as well).
    // In a body whose stack never grows past VM_STACK_SHALLOW_BYTES the
    // pushes need no room check (see VM_STACK_SHALLOW_BYTES).
    const bool shallow = (op.variantFlags & VMOP_VARIANT_SHALLOW) != 0;
    if (opId == OPID_PUSH_ELEM && op.imm.i == VMSCOPE_LOCAL)
        return g_handlerAddresses[shallow ? VM_HANDLER_PUSH_ELEM_LOCAL_SHALLOW : VM_HANDLER_PUSH_ELEM_LOCAL];
    if (opId == OPID_PUSH_LOCAL && (op.variantFlags & VMOP_VARIANT_BORROW))
        return g_handlerAddresses[VM_HANDLER_PUSH_LOCAL_BORROW];
    if (shallow) {
        switch (opId) {
        case OPID_PUSH_LOCAL: return g_handlerAddresses[VM_HANDLER_PUSH_LOCAL_SHALLOW];
        case OPID_PUSH_I32: return g_handlerAddresses[VM_HANDLER_PUSH_I32_SHALLOW];
        case OPID_PUSH_8: return g_handlerAddresses[VM_HANDLER_PUSH_8_SHALLOW];
        case OPID_CONV_IV: return g_handlerAddresses[VM_HANDLER_CONV_IV_SHALLOW];
        case OPID_CONV_DV: return g_handlerAddresses[VM_HANDLER_CONV_DV_SHALLOW];
        default: break;
        }
    }
    if (opId == OPID_POP_ELEM && op.imm.i == VMSCOPE_LOCAL && op.type2 == VMT_VARIABLE)
        return g_handlerAddresses[VM_HANDLER_POP_ELEM_LOCAL_V];
    // Members of the struct on the stack, with the scope known.
    if (opId == OPID_PUSH_V && op.imm.i == VMSCOPE_STACK_VALUE) return g_handlerAddresses[VM_HANDLER_PUSH_V_STACK];
    if (opId == OPID_POP_V && op.imm.i == VMSCOPE_STACK_VALUE) return g_handlerAddresses[VM_HANDLER_POP_V_STACK];
    return g_handlerAddresses[opId];
}

// The loop and the unwind release, for VM_Exec (Exec.cpp).
void VM_RunLoop(VMExecContext* ctx, RValue* result, uint8_t* startSp) { RunLoop(ctx, result, startSp); }
void VM_ReleaseOnUnwind(VMExecContext* ctx) { ReleaseOnUnwind(ctx); }
