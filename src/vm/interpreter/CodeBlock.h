// Code blocks: the runtime object of one entry of the game's code table, the
// code table and the list of live blocks, and running a block for an event or
// a callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/RValue.h"

class CInstance;
class CScriptObject;
struct VMLinkedOp;
struct VMLinkRecord;
struct VMExecContext;

// One bytecode body. The linked form (instructions and position map) is
// filled by VM_LinkCode and may be shared with other bodies over the same
// bytes: the link record owns it and frees it when its last body goes.
struct CBytecodeBody {
    int32_t length = 0;          // bytes
    uint16_t localsCount = 0;
    uint16_t argWord = 0;
    const uint8_t* bytecode = nullptr;
    VMLinkedOp* handlers = nullptr;   // instruction count + 1 entries
    int32_t* positionMap = nullptr;   // length / 4 + 1 entries
    int32_t instructionCount = 0;
    int32_t linkState = 0;            // 0 not linked, 1 linked, -1 refused
    int32_t checkedEntry = -1;        // last entry offset that passed the checks
    VMLinkRecord* linkRecord = nullptr;  // shared owner of the linked arrays

    CBytecodeBody() = default;
    CBytecodeBody(const CBytecodeBody&) = delete;
    CBytecodeBody& operator=(const CBytecodeBody&) = delete;
    ~CBytecodeBody();
};

// Native function record {name, function} of natively compiled code.
struct CodeNativeEntry {
    const char* name;
    void* function;
};

// A code block's line table from the debug-symbol file: entries of
// {instruction byte offset, source character (code point) offset}, ascending.
struct CodeLineEntry {
    uint32_t codeOffset;
    uint32_t sourceOffset;
};
struct CodeLineTable {
    int32_t count = 0;
    const CodeLineEntry* entries = nullptr;
};

// What the debug-symbol file says of one code entry: its source text (null:
// none) and its line table (count 0: none).
struct CodeDebugInfo {
    const char* sourceText = nullptr;
    CodeLineTable lineTable;
};

enum CodeBlockKind : int32_t {
    CODEBLOCK_CODE = 1,
    CODEBLOCK_CODE_ALT = 2,
    CODEBLOCK_VALUE = 3,
};

class CCodeBlock {
public:
    CCodeBlock();
    virtual ~CCodeBlock();
    CCodeBlock(const CCodeBlock&) = delete;
    CCodeBlock& operator=(const CCodeBlock&) = delete;

    CCodeBlock* m_next = nullptr;
    int32_t m_kind = CODEBLOCK_CODE;
    int32_t m_flagsWord = 1;
    const char* m_sourceText = "";
    int32_t m_runState = 0;
    RValue m_value = RValue_MakeUnset();
    CBytecodeBody* m_body = nullptr;
    const CodeLineTable* m_lineTable = nullptr;
    const char* m_sourceTextCopy = "";
    const char* m_name = nullptr;
    int32_t m_codeIndex = 0;
    const CodeNativeEntry* m_native = nullptr;
    bool m_notListed = false;
    int32_t m_entryOffset = 0;     // bytecode: entry offset; native: 1 for the script signature
    int32_t m_localsCount = 0;
    int32_t m_argCount = 0;
    int32_t m_codeFlags = 0;
    CScriptObject* m_statics = nullptr;
};

// Code flags (argument word >> 13, plus bit 31 of the constructor argument).
constexpr int32_t CODEFLAG_KEEP_LOCALS = 2;   // the caller keeps the locals struct
constexpr int32_t CODEFLAG_NO_LOCALS = 4;     // no locals struct is made
constexpr uint32_t CODEFLAG_CONSTRUCTOR = 0x80000000u;

// Code-entry record of the game data, as the code table reads it.
struct CodeEntryInfo {
    const char* name;
    const uint8_t* bytecode;  // resolved bytecode pointer
    int32_t length;           // bytes
    uint16_t localsCount;
    uint16_t argWord;         // argument count in bits 0-12, flags in 13-15
    int32_t entryOffset;
};

// The line-table entry for a bytecode position: the last entry whose
// instruction offset is <= the position; null without a table or when the
// position lies before the first entry.
const CodeLineEntry* Code_LineEntryAt(const CodeLineTable* table, int32_t position);

// The game's code entries and string tables as the interpreter sees them.
struct CodeGameTables {
    const CodeEntryInfo* entries = nullptr;
    int32_t entryCount = 0;
    bool newFormat = true;
    const CodeNativeEntry* natives = nullptr;  // native code instead of bytecode
    int32_t nativeCount = 0;
    // push.s: string i is strings[i]
    const char* const* strings = nullptr;
    int32_t stringCount = 0;
    // push.ds: texts supplied with debugger-replaced code
    const char* const* debugStrings = nullptr;
    int32_t debugStringCount = 0;
    // Per code index, from the debug-symbol file (null / 0 without one).
    const CodeDebugInfo* debugInfo = nullptr;
    int32_t debugInfoCount = 0;
};

extern CodeGameTables g_CodeTables;

// Builds a block for a code id (see the code table). The block is entered in
// the live list when its index is >= 0.
void Code_InitBlock(CCodeBlock* block, int32_t codeId);

// Appends an entry for a code id to the code table; returns its index
// (0 without appending when the table cannot grow).
int32_t Code_AddEntry(int32_t codeId);
CCodeBlock* Code_GetEntry(int32_t index);
int32_t Code_TableCount();
// Deletes every block of the code table and empties it.
void Code_FreeTable();

CCodeBlock* Code_LiveListHead();
int32_t Code_LiveCount();

// Runs a block for an event, callback or script. True always.
bool Code_Execute(CInstance* self, CInstance* other, CCodeBlock* block, RValue* result, int runFlag);

// Runs of one block as the event of many instances in turn (one object
// type's share of an event pass). Each Run does what
// Code_Execute(self, other, block, &result, 1) does, the result then being
// released; the value stack block stays with the series from one run to the
// next, and a run of linked bytecode with no arguments is set up without
// what only other runs need.
//
// Such a lean run leaves the series' execution context installed for the
// next one (as the running context, with its stack block, the stack guard's
// count and the argument globals): what every run of the series sets up the
// same way is done once. Between two runs nothing may run or look at the
// running code but the next Run: the owner calls Leave before any other
// dispatch, and the series leaves by itself when a run ends by an exception,
// after a run that changed the code or turned on what sees each run alone
// (the profiler, a checkpoint watch) or sends runs the general way, and at
// its end.
class CodeEventRuns {
public:
    explicit CodeEventRuns(CCodeBlock* block);
    ~CodeEventRuns();
    CodeEventRuns(const CodeEventRuns&) = delete;
    CodeEventRuns& operator=(const CodeEventRuns&) = delete;

    void Run(CInstance* self, CInstance* other);
    // Puts back what the installed context holds (nothing when none is).
    void Leave() {
        if (m_installed) Uninstall();
    }
    // Whether the series' context is installed now.
    bool Installed() const { return m_installed; }

private:
    // Decides whether the block's runs take the lean way, for the code as
    // the scripts serial stands now.
    void Decide();
    // A lean run with a context of its own, set up and put back around it
    // (while the profiler or a checkpoint watch is on).
    void RunAlone(CInstance* self, CInstance* other);
    // The first run of a series, or the first after it was left: the code
    // is decided on and the run is done the general way or alone, or the
    // context is installed (true) for the run that follows.
    bool StartSeries(CInstance* self, CInstance* other);
    // A lean run in the installed context.
    void RunInstalled(CInstance* self, CInstance* other);
    bool LeanWayMoved() const;
    // The series' execution context, held in m_ctxStorage.
    VMExecContext& Ctx() { return *reinterpret_cast<VMExecContext*>(m_ctxStorage); }
    // Takes the try records of the series' context off the top.
    void PopTryRecords();
    // What a lean run's scope puts back as an exception leaves the run.
    void LeaveAfterThrow();
    bool Install();
    void Uninstall();
    // The end of a run that grew its stack, left a result, or after which
    // the lean way has moved (LeanWayMoved): the context is left.
    void EndUnusualRun(RValue* result);

    CCodeBlock* m_block;
    uint8_t* m_stack = nullptr;        // the value stack block between runs
    uint64_t m_serial = ~uint64_t{0};  // scripts serial of the decision (none yet)
    bool m_lean = false;
    bool m_ownLocals = false;  // each run makes its own locals struct
    bool m_installed = false;
    int32_t m_entryIndex = 0;  // linked instruction index of the entry
    // While installed: the argument globals to put back, and the context.
    int32_t m_savedArgCount = 0;
    RValue* m_savedArgBase = nullptr;
    // Room for the context (an interpreter type that users of this header do
    // not see; its size is checked where it is made).
    static constexpr size_t kContextBytes = 128;
    alignas(8) unsigned char m_ctxStorage[kContextBytes];
};
