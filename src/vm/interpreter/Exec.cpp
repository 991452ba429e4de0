// VM_Exec: one run of a code block on its own value stack, with its
// arguments, locals and frame record set up, and the scope that puts back
// what the run changed when it ends or unwinds. CodeEventRuns: the runs of
// one block as the event of many instances in turn.
#include <cstring>
#include <new>

#include "core/GCCheckpoint.h"
#include "core/MemoryManager.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Disassembler.h"
#include "vm/interpreter/Linker.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/StackGuard.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/VMInternal.h"

#define VM_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {
struct ExecScope {
    VMExecContext* ctx;
    int32_t savedArgCount;
    RValue* savedArgBase;
    const char* name;
    ~ExecScope() {
        while (!g_VMTryRecords.empty() && g_VMTryRecords.back().ctx == ctx) g_VMTryRecords.pop_back();
        if (ctx->outer) ctx->outer->inner = nullptr;
        g_VMCurrentContext = ctx->outer;
        g_VMArgCount = savedArgCount;
        g_VMArgBase = savedArgBase;
        if (!ctx->localsOwnedElsewhere && ctx->locals) VM_FreeLocals(ctx->locals);
        VM_ReturnRunStack(ctx->stackBlock, ctx->stackSize == VM_STACK_BLOCK_SIZE);
        VMStackGuard_Leave();
        // The outermost run has ended: every store it made is complete.
        if (!ctx->outer) GC_Checkpoint(name);
    }
};

// ExecScope for a run of a series (CodeEventRuns): a pool block that was
// never grown stays with the series for its next run.
struct SeriesRunScope {
    VMExecContext* ctx;
    int32_t savedArgCount;
    RValue* savedArgBase;
    const char* name;
    uint8_t** keep;
    ~SeriesRunScope() {
        while (!g_VMTryRecords.empty() && g_VMTryRecords.back().ctx == ctx) g_VMTryRecords.pop_back();
        VMExecContext* outer = ctx->outer;
        if (outer) outer->inner = nullptr;
        g_VMCurrentContext = outer;
        g_VMArgCount = savedArgCount;
        g_VMArgBase = savedArgBase;
        if (!ctx->localsOwnedElsewhere && ctx->locals) VM_FreeLocals(ctx->locals);
        if (ctx->stackSize == VM_STACK_BLOCK_SIZE) *keep = ctx->stackBlock;
        else VM_ReturnRunStack(ctx->stackBlock, false);
        VMStackGuard_Leave();
        if (!outer) GC_Checkpoint(name);
    }
};

// The frame record at the bottom of a run's stack, below its argument area
// of m slots at `area`.
inline void WriteBottomFrame(VMCallFrame* frame, int32_t m, int32_t argBase) {
    std::memset(frame, 0, sizeof *frame);
    frame->marker = VM_FRAME_MARKER;
    frame->callerArgCount = m;
    frame->callerFrame = -1;
    frame->callerArgBase = argBase;
}

// Sets up a run of linked code that takes no arguments from the start of its
// block: the argument area is the one slot at the stack block's end, `frame`
// the bottom frame below it, already written (WriteBottomFrame(frame, 0,
// VM_STACK_BLOCK_SIZE - 16): no run writes to it).
__attribute__((always_inline)) inline void StartArgumentFreeRun(VMExecContext& ctx, VMCallFrame* frame,
                                                                CCodeBlock* block, CBytecodeBody* body,
                                                                int32_t entryIndex, CInstance* self, CInstance* other) {
    g_VMArgCount = 0;
    g_VMArgBase = reinterpret_cast<RValue*>(ctx.stackBlock + VM_STACK_BLOCK_SIZE - 16);
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(self);
    ctx.self = self;
    ctx.other = other;
    ctx.codeBlock = block;
    ctx.frame = frame;
    ctx.body = body;
    ctx.pc = block->m_entryOffset;
    ctx.instructionIndex = entryIndex;
    ctx.callDepth = 0;
    ctx.currentPos = 0;
    ctx.handlers = body->handlers;
    ctx.resultOnTop = false;
    ctx.aborted = false;
}

// The bottom frame of an argument-free run in a stack block of the pool.
inline VMCallFrame* WriteArgumentFreeFrame(uint8_t* stackBlock) {
    auto* frame = reinterpret_cast<VMCallFrame*>(stackBlock + VM_STACK_BLOCK_SIZE - 16 - sizeof(VMCallFrame));
    WriteBottomFrame(frame, 0, VM_STACK_BLOCK_SIZE - 16);
    return frame;
}

// Runs the set-up context to its end. A script exception thrown below the
// run resumes it at a try handler of its own, or goes on outward: what the
// run holds on its value stack is then released before the scope gives the
// stack back.
inline void RunToEnd(VMExecContext& ctx, RValue* result) {
    uint8_t* startSp = nullptr;
    try {
        for (;;) {
            try {
                VM_RunLoop(&ctx, result, startSp);
                break;
            } catch (const ScriptThrow& thrown) {
                g_VMCurrentContext = &ctx;
                ctx.inner = nullptr;
                startSp = VM_ResumeAtHandler(&ctx, thrown.Value());
                if (!startSp) throw;
            }
        }
    } catch (...) {
        if (!ctx.aborted) VM_ReleaseOnUnwind(&ctx);
        throw;
    }
}

// The locals struct of a run that is given none.
inline void SetOwnLocals(VMExecContext& ctx, const CCodeBlock* block) {
    if (block->m_localsCount > 0 && !(block->m_codeFlags & CODEFLAG_NO_LOCALS)) {
        ctx.locals = VM_CreateLocals(block->m_localsCount);
        ctx.localsOwnedElsewhere = 0;
    } else {
        ctx.localsOwnedElsewhere = 1;
    }
}
}  // namespace

bool VM_Exec(CCodeBlock* block, CInstance* self, CInstance* other, RValue* result, CScriptObject* locals, int argc,
             RValue* args, int runFlag) {
    (void)runFlag;
    if (!block || !block->m_body) return false;
    if (VM_UNLIKELY(!VM_IsInitialised())) VM_Init();
    CBytecodeBody* body = block->m_body;
    if (g_VMTrace) Debug_Printf("script = %s\n", block->m_name ? block->m_name : "");
    if (g_VMDisassemble) Disasm_Code(body->bytecode, static_cast<uint32_t>(body->length));
    if (!VM_LinkCode(body, block->m_name, block->m_entryOffset)) return false;
    if (argc < 0) argc = 0;
    VMProfileScope profile(VM_PROFILE_CODE, block->m_codeIndex);

    VMExecContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.nestedDepth = g_VMCurrentContext ? g_VMCurrentContext->nestedDepth + 1 : 1;
    VMStackGuard_Enter(block->m_name);

    ctx.stackBlock = VM_TakeRunStack();
    ctx.stackSize = VM_STACK_BLOCK_SIZE;
    ExecScope scope{&ctx, g_VMArgCount, g_VMArgBase, block->m_name};
    ctx.outer = g_VMCurrentContext;
    if (!ctx.stackBlock) return false;

    const int32_t m = argc > block->m_argCount ? argc : block->m_argCount;
    uint8_t* area = ctx.stackBlock + VM_STACK_BLOCK_SIZE - 16 * int64_t{m} - 16;
    // Room for the frame record below the area as well.
    const int64_t need = 16 * int64_t{m} + 16 + int64_t{sizeof(VMCallFrame)} + VM_STACK_MARGIN;
    if (need > VM_STACK_BLOCK_SIZE) {
        int64_t inc = VM_STACK_GROW_STEP;
        while (VM_STACK_BLOCK_SIZE + inc < need) inc += VM_STACK_GROW_STEP;
        auto* bigger = static_cast<uint8_t*>(
            MemoryManager_Alloc(static_cast<uint64_t>(VM_STACK_BLOCK_SIZE + inc), __FILE__, __LINE__, false));
        if (!bigger) return false;
        VM_ReturnStackBlock(ctx.stackBlock);
        ctx.stackBlock = bigger;
        ctx.stackSize = static_cast<int32_t>(VM_STACK_BLOCK_SIZE + inc);
        area = ctx.stackBlock + ctx.stackSize - 16 * int64_t{m} - 16;
    }
    auto* argArea = reinterpret_cast<RValue*>(area);
    if (argc > 0) std::memcpy(argArea, args, 16 * static_cast<size_t>(argc));
    for (int32_t i = argc; i < m; ++i) argArea[i] = RValue_MakeUndefined();

    g_VMArgCount = m;
    g_VMArgBase = argArea;
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(self);

    auto* frame = reinterpret_cast<VMCallFrame*>(area - sizeof(VMCallFrame));
    WriteBottomFrame(frame, m, static_cast<int32_t>(area - ctx.stackBlock));

    ctx.self = self;
    ctx.other = other;
    ctx.codeBlock = block;
    ctx.body = body;
    ctx.handlers = body->handlers;
    ctx.frame = frame;
    ctx.bottomFrame = frame;
    ctx.pc = block->m_entryOffset;
    ctx.callDepth = 0;
    if (g_VMCurrentContext) g_VMCurrentContext->inner = &ctx;
    g_VMCurrentContext = &ctx;
    ctx.instructionIndex = body->positionMap[ctx.pc / 4];

    if (locals) {
        ctx.locals = locals;
        ctx.localsOwnedElsewhere = 1;
    } else {
        SetOwnLocals(ctx, block);
    }
    ctx.localsSerial = ++g_VMLocalsSerial;

    RunToEnd(ctx, result);
    // Arguments of the bottom record stay owned by the caller; padding slots
    // hold no references.
    return true;
}

// ---- runs of one block for many instances ---------------------------------------------

CodeEventRuns::CodeEventRuns(CCodeBlock* block) : m_block(block) {
    static_assert(sizeof(VMExecContext) <= kContextBytes && alignof(VMExecContext) <= 8,
                  "the series' context fits its room");
    new (m_ctxStorage) VMExecContext{};
}

CodeEventRuns::~CodeEventRuns() {
    Leave();
    if (m_stack) VM_ReturnRunStack(m_stack, true);
}

void CodeEventRuns::Decide() {
    m_serial = g_VMScriptsSerial;
    const CCodeBlock* block = m_block;
    const CBytecodeBody* body = block ? block->m_body : nullptr;
    // Bytecode that Code_Execute would hand to VM_Exec, which needs no
    // arguments and is linked for its entry already.
    m_lean = body && block->m_kind != CODEBLOCK_VALUE && !block->m_native && body->length > 0 &&
             block->m_argCount <= 0 && body->linkState == 1 && body->checkedEntry == block->m_entryOffset &&
             body->positionMap && VM_IsInitialised();
    if (!m_lean) return;
    m_ownLocals = block->m_localsCount > 0 && !(block->m_codeFlags & CODEFLAG_NO_LOCALS);
    m_entryIndex = body->positionMap[block->m_entryOffset / 4];
}

// Whether anything the lean way depends on has moved since the series
// decided on it: the code (the scripts serial), the switches that send runs
// the general way, an event's arguments, the profiler and a checkpoint watch
// (which see each run set up alone).
__attribute__((always_inline)) inline bool CodeEventRuns::LeanWayMoved() const {
    return m_serial != g_VMScriptsSerial || (g_VMOldExec | g_VMTrace | g_VMDisassemble | g_VMProfiling) ||
           g_GCCheckpointWatch || g_CurrentEvent.argumentCount > 0;
}

__attribute__((always_inline)) inline void CodeEventRuns::RunInstalled(CInstance* self, CInstance* other) {
    CCodeBlock* const block = m_block;
    CBytecodeBody* const body = block->m_body;
    VMExecContext& ctx = Ctx();
    // What each run starts from (a run may leave the globals moved when it
    // ends inside a call).
    ctx.inner = nullptr;
    StartArgumentFreeRun(ctx, ctx.bottomFrame, block, body, m_entryIndex, self, other);
    ctx.locals = nullptr;
    ctx.localsOwnedElsewhere = 1;
    if (m_ownLocals) {
        ctx.locals = VM_CreateLocals(block->m_localsCount);
        ctx.localsOwnedElsewhere = 0;
    }
    ctx.localsSerial = ++g_VMLocalsSerial;

    RValue result = RValue_MakeUndefined();
    try {
        RunToEnd(ctx, &result);
    } catch (...) {
        LeaveAfterThrow();
        throw;
    }
    // The try records the run left (its own, on top).
    if (VM_UNLIKELY(!g_VMTryRecords.empty() && g_VMTryRecords.back().ctx == &ctx)) PopTryRecords();
    if (!ctx.localsOwnedElsewhere && ctx.locals) VM_FreeLocals(ctx.locals);
    ctx.locals = nullptr;
    // A run that grew its stack gives the block back; a result is released
    // as after any other run. The checks a run makes before it is set up
    // are made here for the next run of the series (nothing runs between
    // two runs): when the lean way has moved, the context is left, and the
    // next run starts as the first does.
    const bool unusual =
        ctx.stackSize != VM_STACK_BLOCK_SIZE || (result.kind & RVALUE_KIND_MASK) != VALUE_UNDEFINED || LeanWayMoved();
    if (VM_UNLIKELY(unusual)) EndUnusualRun(&result);
}

void CodeEventRuns::PopTryRecords() {
    while (!g_VMTryRecords.empty() && g_VMTryRecords.back().ctx == &Ctx()) g_VMTryRecords.pop_back();
}

void CodeEventRuns::LeaveAfterThrow() {
    // What VM_Exec's scope puts back as the exception leaves the run.
    VMExecContext& ctx = Ctx();
    PopTryRecords();
    Uninstall();
    if (!ctx.localsOwnedElsewhere && ctx.locals) VM_FreeLocals(ctx.locals);
    if (!ctx.outer) GC_Checkpoint(m_block->m_name);
}

void CodeEventRuns::EndUnusualRun(RValue* result) {
    Uninstall();
    // A watch set during the run sees the checkpoint with the run left.
    if (!Ctx().outer) GC_Checkpoint(m_block->m_name);
    if ((result->kind & RVALUE_KIND_MASK) != VALUE_UNDEFINED) RValue_Free(result);
}

void CodeEventRuns::Run(CInstance* self, CInstance* other) {
    // An installed series made the checks of a first run at the end of its
    // last run.
    if (VM_UNLIKELY(!m_installed) && !StartSeries(self, other)) return;
    // What Code_Execute does before it runs the block.
    g_ErrorState.errorWhileSuppressed = false;
    RunInstalled(self, other);
}

bool CodeEventRuns::StartSeries(CInstance* self, CInstance* other) {
    // Every change of a block, its body or its link moves the scripts serial.
    if (m_serial != g_VMScriptsSerial) Decide();
    if (!m_lean || (g_VMOldExec | g_VMTrace | g_VMDisassemble) || g_CurrentEvent.argumentCount > 0) {
        RValue result = RValue_MakeUndefined();
        Code_Execute(self, other, m_block, &result, 1);
        RValue_Free(&result);
        // The run may have linked the block.
        m_serial = ~uint64_t{0};
        return false;
    }
    g_ErrorState.errorWhileSuppressed = false;
    // The profiler and a checkpoint watch see each run enter and leave.
    if (g_VMProfiling || g_GCCheckpointWatch) {
        RunAlone(self, other);
        return false;
    }
    if (!Install()) {
        // What VM_Exec's scope does for a run that got no stack.
        if (!g_VMCurrentContext) GC_Checkpoint(m_block->m_name);
        return false;
    }
    return true;
}

bool CodeEventRuns::Install() {
    VMExecContext& ctx = Ctx();
    ctx.inner = nullptr;
    ctx.outer = g_VMCurrentContext;
    ctx.nestedDepth = ctx.outer ? ctx.outer->nestedDepth + 1 : 1;
    VMStackGuard_Enter(m_block->m_name);
    ctx.stackBlock = m_stack ? m_stack : VM_TakeRunStack();
    m_stack = nullptr;
    if (!ctx.stackBlock) {
        VMStackGuard_Leave();
        return false;
    }
    ctx.stackSize = VM_STACK_BLOCK_SIZE;
    // No arguments: the area is the one slot at the block's end, the bottom
    // frame below it (written once for the series' runs).
    ctx.bottomFrame = WriteArgumentFreeFrame(ctx.stackBlock);
    m_savedArgCount = g_VMArgCount;
    m_savedArgBase = g_VMArgBase;
    if (ctx.outer) ctx.outer->inner = &ctx;
    g_VMCurrentContext = &ctx;
    m_installed = true;
    return true;
}

void CodeEventRuns::Uninstall() {
    VMExecContext& ctx = Ctx();
    m_installed = false;
    VMExecContext* outer = ctx.outer;
    if (outer) outer->inner = nullptr;
    g_VMCurrentContext = outer;
    g_VMArgCount = m_savedArgCount;
    g_VMArgBase = m_savedArgBase;
    // A block that was never grown stays with the series.
    if (ctx.stackSize == VM_STACK_BLOCK_SIZE) m_stack = ctx.stackBlock;
    else VM_ReturnRunStack(ctx.stackBlock, false);
    ctx.stackBlock = nullptr;
    VMStackGuard_Leave();
}

void CodeEventRuns::RunAlone(CInstance* self, CInstance* other) {
    CCodeBlock* const block = m_block;
    CBytecodeBody* const body = block->m_body;

    RValue result = RValue_MakeUndefined();
    {
        VMProfileScope profile(VM_PROFILE_CODE, block->m_codeIndex);
        VMExecContext ctx;
        ctx.inner = nullptr;
        ctx.outer = g_VMCurrentContext;
        ctx.nestedDepth = ctx.outer ? ctx.outer->nestedDepth + 1 : 1;
        VMStackGuard_Enter(block->m_name);
        ctx.stackBlock = m_stack ? m_stack : VM_TakeRunStack();
        m_stack = nullptr;
        ctx.stackSize = VM_STACK_BLOCK_SIZE;
        ctx.locals = nullptr;
        ctx.localsOwnedElsewhere = 1;
        if (!ctx.stackBlock) {
            // What VM_Exec's scope does for a run that got no stack.
            VMStackGuard_Leave();
            if (!ctx.outer) GC_Checkpoint(block->m_name);
            return;
        }
        SeriesRunScope scope{&ctx, g_VMArgCount, g_VMArgBase, block->m_name, &m_stack};

        // No arguments: the area is the one slot at the block's end, the
        // bottom frame just below it.
        VMCallFrame* const frame = WriteArgumentFreeFrame(ctx.stackBlock);
        StartArgumentFreeRun(ctx, frame, block, body, m_entryIndex, self, other);
        ctx.bottomFrame = frame;
        if (ctx.outer) ctx.outer->inner = &ctx;
        g_VMCurrentContext = &ctx;
        if (m_ownLocals) {
            ctx.locals = VM_CreateLocals(block->m_localsCount);
            ctx.localsOwnedElsewhere = 0;
        }
        ctx.localsSerial = ++g_VMLocalsSerial;

        RunToEnd(ctx, &result);
    }
    // RunBlock's release of the result (nothing to do for an undefined one).
    if ((result.kind & RVALUE_KIND_MASK) != VALUE_UNDEFINED) RValue_Free(&result);
}
