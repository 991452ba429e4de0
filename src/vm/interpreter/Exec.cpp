// VM_Exec: one run of a code block on its own value stack, with its
// arguments, locals and frame record set up, and the scope that puts back
// what the run changed when it ends or unwinds.
#include <cstring>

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
#include "vm/interpreter/StackGuard.h"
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
    std::memset(frame, 0, sizeof *frame);
    frame->marker = VM_FRAME_MARKER;
    frame->callerArgCount = m;
    frame->callerFrame = -1;
    frame->callerArgBase = static_cast<int32_t>(area - ctx.stackBlock);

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
    } else if (block->m_localsCount > 0 && !(block->m_codeFlags & CODEFLAG_NO_LOCALS)) {
        ctx.locals = VM_CreateLocals(block->m_localsCount);
        ctx.localsOwnedElsewhere = 0;
    } else {
        ctx.localsOwnedElsewhere = 1;
    }
    ctx.localsSerial = ++g_VMLocalsSerial;

    // A script exception thrown below this run resumes it at a try handler
    // of its own, or goes on outward: what the run holds on its value stack
    // is then released before the scope gives the stack back.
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
    // Arguments of the bottom record stay owned by the caller; padding slots
    // hold no references.
    return true;
}
