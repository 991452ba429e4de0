// The editor debugger's requests: dispatch by command number, the generic
// reply with its envelope, and the argument checks of every command.
#include <cstdio>

#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "debug/DebugRecords.h"
#include "debug/DebugSnippets.h"
#include "debug/DebugWire.h"
#include "gamedata/GameData.h"
#include "network/Network.h"
#include "runtime/Instance.h"
#include "vm/Error.h"

// These three carry out the step, restart and quit requests. ProcessDebugPacket sends no reply for
// them, and it passes a step kind only after checking that it lies between 0 and 2.
void Debug_CommandStep(int32_t kind);
void Debug_CommandRestart();
void Debug_CommandQuit();

namespace {
// Starts a reply: magic, length placeholder, reply kind.
void BeginReply(DebugReplyBuffer& reply, int32_t kind) {
    // The header takes 12 bytes: magic at 0, length at 4, kind at 8. The length stays 0 until
    // SendReply fills it in, because the size is known only once the body has been written.
    reply.U32(kNetDebugMagic);
    reply.U32(0);
    reply.U32(uint32_t(kind));
}

// Must come after the last body write, since the length patched in at offset 4 is the whole reply,
// header included. A body of one u32 gives 16.
void SendReply(NetSocketWriter& writer, DebugReplyBuffer& reply) {
    reply.PatchU32(4, uint32_t(reply.Size()));
    writer.Write(reply.Data(), int64_t(reply.Size()));
}

// Only logs the refusal; the editor gets no answer. The command is -1 when the packet was too
// short for its number to be read.
void Malformed(int32_t command, int32_t length) {
    g_DebugOutputChannel.Printf("Debugger packet refused: malformed command %d (%d bytes)\n", command, length);
}

// Skips `n` items that each begin with a fixed part and may carry a request
// string (watches) or bytes of their own; false when the packet ends early.
bool ReadCount(DebugRequestReader& r, uint32_t& n, uint64_t minimumItemSize) {
    // The count is read unsigned, so a sent -1 becomes 4294967295 and fails the limit of 4096.
    // Checking the remaining bytes before any loop keeps a false count from producing a long
    // reply: 3 array items of 12 bytes need 36 bytes.
    n = r.U32();
    return r.Ok() && n <= uint32_t(kDebugMaxBatch) && r.CanHold(n, minimumItemSize);
}
}  // namespace

// Reads one command's arguments and appends its reply body. False when the
// request does not hold what the command needs.
bool Debug_ReadCommand(int32_t command, DebugReplyBuffer& reply, DebugRequestReader& r) {
    // Declared ahead of the switch because several cases share it, and C++ forbids jumping over an
    // initialised variable to a later case label.
    uint32_t n = 0;
    switch (command) {
    case DebugCmd_FrameUpdate: return Debug_WriteFrameUpdate(reply, r);
    case DebugCmd_Instances:
        if (!ReadCount(r, n, 4)) return false;
        reply.U32(n);
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t id = r.S32();
            reply.U32(uint32_t(id));
            // A negative id is never looked up. Unknown and destroyed instances still get an
            // entry, the id followed by 0, so the reply holds as many entries as the count
            // promised.
            CInstance* instance = id >= 0 ? Instance_Find(id) : nullptr;
            if (!instance || instance->IsDestroyed()) {
                reply.U32(0);
                continue;
            }
            reply.U32(1);
            Debug_WriteInstance(instance, reply);
        }
        return r.Ok();
    case DebugCmd_Structs:
        if (!ReadCount(r, n, 8)) return false;
        reply.U32(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t handle = r.U64();
            reply.U64(handle);
            // Only a struct handle this game sent while held is read; any
            // other gets an empty member list.
            if (Debug_HandleKnown(handle, VALUE_OBJECT)) {
                // Accessor reads run with script errors suppressed.
                const bool suppressed = g_ErrorState.suppressed;
                g_ErrorState.suppressed = true;
                Debug_WriteStructMembers(reinterpret_cast<CScriptObject*>(uintptr_t(handle)), reply);
                // Puts back the earlier value instead of false, so suppression that was already on
                // stays on.
                g_ErrorState.suppressed = suppressed;
            } else {
                reply.U32(0);
            }
        }
        return r.Ok();
    case DebugCmd_Watches: return Debug_EvaluateWatches(reply, r);
    case DebugCmd_State: {
        const int32_t flags = r.S32();
        if (!r.Ok()) return false;
        reply.U32(g_DebugLink.paused ? 1 : 0);
        if (g_DebugLink.paused) {
            uint64_t inUse = 0, freePool = 0;
            Debug_GetMemoryStats(&inUse, &freePool, nullptr);
            // Only the low 32 bits of the memory in use are sent, while the free amount goes out
            // as a full u64.
            reply.U32(uint32_t(inUse));
            reply.U64(freePool);
            Debug_WritePausedState(reply, flags);
        } else {
            Debug_WriteRunningState(reply, flags);
        }
        return true;
    }
    case DebugCmd_Arrays:
        if (!ReadCount(r, n, 12)) return false;
        reply.U32(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t handle = r.U64();
            // Read only to move past the item's last four bytes; the value is not used.
            r.S32();
            reply.U64(handle);
            // The handle is a raw address from the editor, so it becomes a pointer only after the
            // table confirms it as an array. Otherwise the length below is 0 and the entry reads
            // 0, 0, 0 with no values; an array of three gives 3, 0, 3 and its values.
            const ValueArray* array = Debug_HandleKnown(handle, VALUE_ARRAY)
                                          ? reinterpret_cast<const ValueArray*>(uintptr_t(handle))
                                          : nullptr;
            const int32_t length = array && array->values && array->length > 0 ? array->length : 0;
            reply.U32(uint32_t(length));
            reply.U32(0);
            reply.U32(uint32_t(length));
            for (int32_t k = 0; k < length; ++k) Debug_WriteValue(array->values[k], reply);
        }
        return r.Ok();
    case DebugCmd_DsContents: return Debug_WriteDsContents(reply, r);
    case DebugCmd_MouseInstance:
        reply.U32(uint32_t(g_DebugLink.instanceUnderMouse));
        return true;
    case DebugCmd_BufferPages: return Debug_WriteBufferPages(reply, r);
    case DebugCmd_Textures: return Debug_WriteTextureImages(reply, r);
    case DebugCmd_SetDsValue: return Debug_SetDsValue(reply, r);
    case DebugCmd_LayoutNodes: return Debug_WriteLayoutNodes(reply, r);
    default:
        // An unknown number is logged but does not fail the request, so the reply still goes out,
        // with nothing added for this command.
        g_OutputChannel.Printf("Debug_ReadCommand: unknown command %d\n", command);
        return true;
    }
}

// Builds the whole reply before sending. On false nothing has been written to the writer, so one
// bad item leaves an entire batch unanswered.
bool Debug_ReplyToCommand(int32_t command, NetSocketWriter& writer, const uint8_t* packet, int32_t length) {
    DebugReplyBuffer reply;
    BeginReply(reply, command);
    DebugRequestReader r(packet, size_t(length));
    r.Seek(16);
    if (command == DebugCmd_Batch) {
        const int32_t n = r.S32();
        if (!r.Ok() || n < 0 || n > kDebugMaxBatch || !r.CanHold(uint64_t(n), 4)) return false;
        reply.U32(uint32_t(n));
        for (int32_t i = 0; i < n; ++i) {
            const int32_t sub = r.S32();
            if (!r.Ok()) return false;
            reply.U32(uint32_t(sub));
            // All items share one reader, so each command must consume exactly its own arguments
            // or the next number is misread. A request of 2, 15, 11, flags is answered with 2, 15,
            // the instance id, 11 and the state block.
            if (!Debug_ReadCommand(sub, reply, r)) return false;
        }
    } else if (!Debug_ReadCommand(command, reply, r)) {
        return false;
    }
    SendReply(writer, reply);
    return true;
}

void ProcessDebugPacket(NetSocketWriter& writer, const uint8_t* packet, int32_t length) {
    // The unpacker hands over whole packets of at least the header's size.
    if (length < kNetDebugHeaderSize) {
        Malformed(-1, length);
        return;
    }
    DebugRequestReader r(packet, size_t(length));
    r.Seek(12);
    const int32_t command = r.S32();
    if (command < 1 || command > 21) {
        g_DebugOutputChannel.Printf("ProcessDebugPacket called with unknown command %d\n", command);
        return;
    }
    switch (command) {
    case DebugCmd_Symbols: {
        DebugReplyBuffer reply;
        BeginReply(reply, command);
        Debug_WriteSymbols(reply);
        SendReply(writer, reply);
        return;
    }
    case DebugCmd_Pause: Debug_SetHeld(true); return;
    case DebugCmd_Resume: Debug_SetHeld(false); return;
    case DebugCmd_Nop: return;
    case DebugCmd_Step: {
        const uint32_t kind = r.U32();
        // Being unsigned, a sent -1 is refused here too, so a request cannot pass on the "no step"
        // kind.
        if (!r.Ok() || kind > 2) {
            Malformed(command, length);
            return;
        }
        Debug_CommandStep(int32_t(kind));
        return;
    }
    case DebugCmd_Breakpoints:
        if (!Debug_SetBreakpoints(packet, length)) Malformed(command, length);
        return;
    case DebugCmd_Restart: Debug_CommandRestart(); return;
    case DebugCmd_MouseInstance: {
        DebugReplyBuffer reply(20);
        BeginReply(reply, command);
        reply.U32(uint32_t(g_DebugLink.instanceUnderMouse));
        SendReply(writer, reply);
        return;
    }
    case DebugCmd_Quit: Debug_CommandQuit(); return;
    case DebugCmd_SymbolFile: {
        // The debug-symbol file as read at start-up, or u32 0 without one.
        const std::vector<uint8_t>& file = GameData_DebugSymbols().block;
        DebugReplyBuffer reply(8 + file.size());
        // Written by hand because this reply has no kind field: the file follows the length
        // directly. A 1000-byte file gives a length of 1008, and no file gives 12.
        reply.U32(kNetDebugMagic);
        reply.U32(0);
        if (file.empty()) reply.U32(0);
        else reply.Raw(file.data(), file.size());
        reply.PatchU32(4, uint32_t(reply.Size()));
        g_OutputChannel.Printf("Debug_SendZBDebug: packet size %d\n", int32_t(reply.Size()));
        writer.Write(reply.Data(), int64_t(reply.Size()));
        return;
    }
    default:
        if (!Debug_ReplyToCommand(command, writer, packet, length)) Malformed(command, length);
        return;
    }
}
