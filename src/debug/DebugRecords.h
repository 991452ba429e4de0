// The records the game writes for the editor's debugger: symbols, the frame
// update and state blocks, values, instances, data structures, buffers and
// call stacks. Every writer appends to a reply buffer of DebugWire.h.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class DebugReplyBuffer;
class DebugRequestReader;
class CCodeBlock;
class CInstance;
class CScriptObject;

// The address the editor knows a code block by: the address of its bytecode
// (0 when it has none). Breakpoints and call stacks use the same address.
uint64_t Debug_CodeAddress(const CCodeBlock* block);

// Variable ids below this limit were sent by the last symbols packet; the
// records write other ids as -1 and the name.
int32_t Debug_KnownIdLimit();

// ---- symbols --------------------------------------------------------------------------
void Debug_WriteSymbols(DebugReplyBuffer& reply);
void Debug_WriteObjectTypes(DebugReplyBuffer& reply);
void Debug_WriteScripts(DebugReplyBuffer& reply);
void Debug_WriteFunctionNames(DebugReplyBuffer& reply);
int32_t Debug_WriteRooms(DebugReplyBuffer& reply);
void Debug_WriteTimelines(DebugReplyBuffer& reply);

// ---- state blocks ---------------------------------------------------------------------
// Command 1: reads token and flags, writes the frame-update block. False when
// the request is short.
bool Debug_WriteFrameUpdate(DebugReplyBuffer& reply, DebugRequestReader& request);
void Debug_WriteOutputText(DebugReplyBuffer& reply);
void Debug_WritePausedState(DebugReplyBuffer& reply, int32_t flags);
void Debug_WriteRunningState(DebugReplyBuffer& reply, int32_t flags);

// ---- records --------------------------------------------------------------------------
void Debug_WriteValue(const RValue& value, DebugReplyBuffer& reply);
void Debug_WriteIdentity(const CInstance* object, DebugReplyBuffer& reply);
void Debug_WriteStructMembers(CScriptObject* object, DebugReplyBuffer& reply);
void Debug_WriteInstanceVariables(CInstance* instance, DebugReplyBuffer& reply);
void Debug_WriteGlobals(bool wanted, DebugReplyBuffer& reply);
void Debug_WriteLocals(CScriptObject* locals, bool wanted, DebugReplyBuffer& reply);
void Debug_WriteInstance(CInstance* instance, DebugReplyBuffer& reply);
void Debug_WriteCallStack(bool wanted, DebugReplyBuffer& reply);
void Debug_WriteInstanceList(bool wanted, DebugReplyBuffer& reply);
void Debug_WriteDsCounts(DebugReplyBuffer& reply);
void Debug_WriteRenderState(bool wanted, DebugReplyBuffer& reply);
void Debug_WriteTexturePages(bool wanted, DebugReplyBuffer& reply);
// total, then the page count from start (negative: whole when <= 50);
// returns the count and sets start to the first item.
int32_t Debug_WritePageHeader(int32_t total, int32_t& start, DebugReplyBuffer& reply);
// Commands 13, 16, 17, 18 and 22: read the request's arguments and write the
// reply body; false when the request is short.
bool Debug_WriteDsContents(DebugReplyBuffer& reply, DebugRequestReader& request);
bool Debug_WriteBufferPages(DebugReplyBuffer& reply, DebugRequestReader& request);
bool Debug_SetDsValue(DebugReplyBuffer& reply, DebugRequestReader& request);
bool Debug_WriteTextureImages(DebugReplyBuffer& reply, DebugRequestReader& request);
bool Debug_WriteLayoutNodes(DebugReplyBuffer& reply, DebugRequestReader& request);
void Debug_GetMemoryStats(uint64_t* inUse, uint64_t* freePool, uint64_t* peak);

// Handles the game has sent (structs, arrays) while it is held: only those
// are read when the editor sends them back; the table empties whenever the
// game runs again, since a running game may free them.
// kind: VALUE_ARRAY or VALUE_OBJECT.
void Debug_RememberHandle(const void* object, uint32_t kind);
bool Debug_HandleKnown(uint64_t handle, uint32_t kind);
void Debug_ForgetHandles();
