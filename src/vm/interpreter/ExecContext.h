// Internals of the bytecode interpreter: call frames, execution contexts,
// the pooled value stack, the handler table and the running state. Only the
// interpreter and its tests include this; everything else uses
// Interpreter.h.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/RValue.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ValueAccess.h"

class CInstance;
class CScriptObject;
class CCodeBlock;
struct CBytecodeBody;
struct VMLinkedOp;
struct VMTryRecord;

// Record pushed on the value stack for every script-to-script call, directly
// below the callee's arguments; every saved value is the caller's.
struct VMCallFrame {
    uint32_t marker;         // VM_FRAME_MARKER
    int32_t callerPc;        // where the caller resumes
    int32_t callerArgCount;  // current argument count at the call
    int32_t callerFrame;     // distance of the caller's frame above this one, -1 when none
    int32_t callerLocalsOwnedElsewhere;
    int32_t callerArgBase;  // offset of the caller's argument base from this record
                            // (bottom record: distance of its argument area from the block start)
    int32_t callerIndex;    // linked instruction index of callerPc
    int32_t profiled;       // the call opened a profiler sample that its return closes
    CInstance* self;
    CInstance* other;
    CCodeBlock* codeBlock;  // null in the bottom record; its name and line table are the caller's
    CBytecodeBody* body;
    CScriptObject* locals;
    uint64_t callerLocalsSerial;
};

constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;
// The marker of a frame whose call moved its arguments 4 bytes down, so that
// they and the frame record sit at 8-byte boundaries (the call's stack was
// above an odd number of 4-byte slots): the return puts the result back 4
// bytes higher, where the caller's layout has it.
constexpr uint32_t VM_FRAME_MARKER_MOVED = VM_FRAME_MARKER ^ 4u;
constexpr int32_t VM_STACK_BLOCK_SIZE = 32768;
constexpr int32_t VM_STACK_GROW_STEP = 16384;
// A value stack grows to at least twice its size each time (so deep
// recursion copies it a bounded number of times) and never past this size:
// a run that needs more, an endless recursion, ends with the stack-overflow
// report (VM_ReportStackOverflow).
constexpr int64_t VM_STACK_MAX_SIZE = int64_t{256} << 20;
constexpr int32_t VM_STACK_MARGIN = 1024;

struct VMExecContext {
    VMExecContext* inner;
    VMExecContext* outer;
    uint8_t* stackBlock;
    // The running call's state that a script call saves in its frame record:
    // kept in the record's order (self to localsSerial), so that the save and
    // the restore are straight block copies.
    CInstance* self;
    CInstance* other;
    CCodeBlock* codeBlock;
    CBytecodeBody* body;  // of codeBlock: the code, its length and position map
    CScriptObject* locals;
    uint64_t localsSerial;  // identifies the locals struct of the running call
    int32_t localsOwnedElsewhere;
    int32_t stackSize;
    VMCallFrame* frame;
    int32_t pc;
    int32_t instructionIndex;
    int32_t callDepth;
    int32_t currentPos;
    const VMLinkedOp* handlers;  // linked instructions of the running body (body->handlers)
    VMCallFrame* bottomFrame;    // the record written by VM_Exec
    int32_t nestedDepth;         // VM_Exec entries up to and including this one
    bool resultOnTop;            // ret at depth 0 left the returned value on top
    bool aborted;                // a failure ended the code (no result is taken)
};

// Generic handler signature: (instruction word, stack pointer, first operand
// word, context) -> new stack pointer. Used for the instructions that other
// parts of the interpreter provide (with-blocks, extended operations).
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint32_t* operand, VMExecContext* ctx);

// Installs the handler of one of the 32 handler indices (opcode & 0x1F) that
// the interpreter loop does not run itself: 26 pushenv, 27 popenv, 31 the
// extended word. A null handler makes the instruction a fatal error.
void VM_SetHandler(int handlerIndex, VMHandler handler);

// ---- Running state (main thread only) --------------------------------------------

extern VMExecContext* g_VMCurrentContext;
extern int32_t g_VMArgCount;
extern RValue* g_VMArgBase;
extern int32_t g_VMNewCounter;  // constructor-call counter
extern uint32_t g_VMBranchCounter;

// Largest number of nested VM_Exec entries before the run is treated as a
// native stack overflow (test host; Windows catches the real overflow).
constexpr int VM_MAX_NESTED_RUNS = 512;

// Pops the running call's frame; returns the caller's stack pointer just
// above the popped arguments.
uint8_t* VM_PopFrame(uint8_t* sp, VMExecContext* ctx);
// Makes sure at least VM_STACK_MARGIN bytes remain below sp; returns the
// (possibly moved) stack pointer.
uint8_t* VM_GrowStack(uint8_t* sp, VMExecContext* ctx, int64_t increment);

// ---- Value stack pool ------------------------------------------------------------

class VMStackPool {
public:
    virtual ~VMStackPool();
    // Checks that every free block lies in a chunk; the free count is added
    // to *freeBlocks. False when the pool is corrupt.
    virtual bool Validate(int64_t* freeBlocks);
    virtual int32_t BlockSize() const { return VM_STACK_BLOCK_SIZE; }
    virtual bool Release(uint8_t* block);

    uint8_t* Take();
    int32_t InUse() const { return m_inUse; }
    int32_t FreeBlocks() const { return m_free; }

private:
    void* m_chunks = nullptr;
    void* m_freeList = nullptr;
    int32_t m_inUse = 0;
    int32_t m_free = 0;
    std::mutex m_lock;
};

extern VMStackPool g_VMStackPool;
uint8_t* VM_StackPool_Take();
bool VM_StackPool_Return(VMStackPool* pool, uint8_t* block);
