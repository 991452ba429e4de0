// The frame-update and state blocks of the editor's debugger and the value,
// instance, variable and call-stack records they carry.
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "core/ScriptObject.h"
#include "core/Truncation.h"
#include "debug/DebugLink.h"
#include "debug/DebugRecords.h"
#include "debug/DebugWire.h"
#include "debug/Profiler.h"
#include "gamedata/GameData.h"
#include "gamedata/Textures.h"
#include "graphics/Draw.h"
#include "graphics/RenderState.h"
#include "graphics/Surfaces.h"
#include "library/ds/Ds.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Frame.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"
#include "runtime/SpriteHooks.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Interpreter.h"

namespace {
// All bits set marks an absent thing in the records: no path, no timeline or no call stack wanted.
// In an identity it announces that an object value follows in place of an instance id.
constexpr uint32_t kNoMarker = 0xFFFFFFFFu;

// Handles sent to the editor while the game is held. The main thread runs
// no script while held, so what was sent stays alive until the game runs
// again; the table is emptied then.
std::unordered_map<uint64_t, uint32_t> g_sentHandles;
// Raised in Debug_GetMemoryStats alone, so it is the highest figure seen at a query; a spike
// between two queries is not noticed.
uint64_t g_memoryPeak = 0;

// Members of a map that are not unset, in slot order.
template <typename F>
void ForEachLiveMember(const MemberMap* map, F&& visit) {
    if (!map) return;
    for (const auto& slot : *map) {
        // Undefined members are still visited, so callers that count in the callback count those
        // too.
        if (!slot.value || slot.value->kind == VALUE_UNSET) continue;
        visit(slot.key, slot.value);
    }
}
}  // namespace

// The address is the key, so recording the same address again replaces its kind. Null is not
// recorded, which keeps 0 from ever becoming a known handle.
void Debug_RememberHandle(const void* object, uint32_t kind) {
    if (object) g_sentHandles[reinterpret_cast<uintptr_t>(object)] = kind;
}
// Both address and kind must match what was sent: an address recorded as an array is refused when
// it comes back as an object. This has to be asked before a handle from the editor is turned into
// a pointer.
bool Debug_HandleKnown(uint64_t handle, uint32_t kind) {
    const auto it = g_sentHandles.find(handle);
    return handle != 0 && it != g_sentHandles.end() && it->second == kind;
}
void Debug_ForgetHandles() { g_sentHandles.clear(); }

// Computes memory in use as the allocator's total less what lies free in its pool: 100 MB held
// with 30 MB free is reported as 70 MB. Any of the three result pointers may be null, and the peak
// is updated even when it is not asked for.
void Debug_GetMemoryStats(uint64_t* inUse, uint64_t* freePool, uint64_t* peak) {
    const uint64_t free = MemoryManager_PoolFreeBytes();
    const uint64_t used = MemoryManager_BytesInUse();
    // The subtraction is unsigned; without this test a pool figure above the total would wrap to a
    // huge number and stay as the peak for good.
    const uint64_t use = used > free ? used - free : 0;
    if (use > g_memoryPeak) g_memoryPeak = use;
    if (inUse) *inUse = use;
    if (freePool) *freePool = free;
    if (peak) *peak = g_memoryPeak;
}

// ---- values ---------------------------------------------------------------------------

void Debug_WriteValue(const RValue& value, DebugReplyBuffer& reply) {
    // The kind word goes out whole, while the switch below drops its top four bits to choose the
    // payload. Payload lengths differ by kind, and a kind without a case, such as undefined, has
    // no payload at all.
    reply.U32(value.kind);
    switch (value.kind & 0x0FFFFFFFu) {
    case VALUE_REAL:
    case VALUE_BOOL: reply.F64(value.real); break;
    case VALUE_STRING: reply.String(value.str && value.str->text ? value.str->text : nullptr); break;
    case VALUE_ARRAY:
        // Recorded before the address is sent, so that Debug_HandleKnown accepts it when the
        // editor asks for the contents later.
        Debug_RememberHandle(value.arr, VALUE_ARRAY);
        reply.U64(value.bits);
        break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: reply.U64(value.bits); break;
    case VALUE_OBJECT:
        Debug_RememberHandle(value.obj, VALUE_OBJECT);
        reply.U64(value.bits);
        // A null object still gets this number, as the reader expects it after every object
        // handle.
        reply.S32(value.obj ? value.obj->m_objectKind : 0);
        break;
    case VALUE_INT32: reply.S32(value.v32); break;
    default: break;
    }
}

// Writes one of three shapes: the unset kind alone for null, the id alone for an instance, or the
// marker and a full object value for anything else, such as a struct running as self.
void Debug_WriteIdentity(const CInstance* object, DebugReplyBuffer& reply) {
    const CScriptObject* o = reinterpret_cast<const CScriptObject*>(object);
    if (!o) {
        reply.U32(VALUE_UNSET);
        return;
    }
    // The kind is tested through the script object view first, because the id field exists only
    // when the object really is an instance.
    if (o->m_objectKind == OBJECT_KIND_INSTANCE) {
        reply.U32(uint32_t(object->id));
        return;
    }
    reply.U32(kNoMarker);
    // This value merely borrows the object: no reference is taken, so it must not be freed here.
    RValue v = RValue_MakeUndefined();
    v.obj = const_cast<CScriptObject*>(o);
    v.kind = VALUE_OBJECT;
    Debug_WriteValue(v, reply);
}

namespace {
// An id below the limit was covered by the last symbols packet and goes as the number in shown. A
// later one goes as -1 and its name. Before any symbols packet the limit is 0, so ordinary ids all
// go by name.
void WriteVariableId(int32_t id, DebugReplyBuffer& reply, int32_t shown) {
    if (id < Debug_KnownIdLimit()) {
        reply.S32(shown);
    } else {
        reply.S32(-1);
        reply.String(Variable_GetName(id));
    }
}
}  // namespace

// Walks from the struct up its prototype chain and writes the members found at each level, the
// struct's own first. Nothing removes duplicates, so a name present at two levels is written and
// counted twice.
void Debug_WriteStructMembers(CScriptObject* object, DebugReplyBuffer& reply) {
    const size_t countAt = reply.Size();
    // The number of members is known only after the walk; this zero holds its place until PatchU32
    // fills it in. The other lists here work the same way, and their early returns leave the zero
    // as a valid empty list.
    reply.U32(0);
    uint32_t n = 0;
    for (CScriptObject* o = object; o; o = o->m_prototype) {
        if (!o->m_members) continue;
        // Levels with these two class names are left out, but the walk goes on to the prototypes
        // above them.
        if (o->m_className &&
            (std::strcmp(o->m_className, "[[Instance]]") == 0 || std::strcmp(o->m_className, "[[Method]]") == 0))
            continue;
        ForEachLiveMember(o->m_members, [&](int32_t id, RValue* value) {
            reply.String(Variable_GetName(id));
            if ((value->kind & RVALUE_KIND_MASK) == VALUE_UNDEFINED) {
                Debug_WriteValue(*value, reply);
            } else {
                // A whole-value read on the struct asked for, so that an
                // accessor member gives its computed value.
                RValue out = RValue_MakeUndefined();
                if (!RValue_ArrayElement(&out, value, reinterpret_cast<CInstance*>(object), ARRAY_INDEX_WHOLE_VALUE,
                                         false, false)) {
                    // A failed read may have left something in the result, so it is released and
                    // the member goes out as undefined. Skipping the member instead would leave
                    // its name, already written, without a value.
                    RValue_Free(&out);
                    out = RValue_MakeUndefined();
                }
                Debug_WriteValue(out, reply);
                RValue_Free(&out);
            }
            ++n;
        });
    }
    reply.PatchU32(countAt, n);
}

// Sends stored values as they are, without the whole-value read that struct members get. A null
// instance gives an empty list.
void Debug_WriteInstanceVariables(CInstance* instance, DebugReplyBuffer& reply) {
    const size_t countAt = reply.Size();
    reply.U32(0);
    uint32_t n = 0;
    ForEachLiveMember(instance ? instance->m_members : nullptr, [&](int32_t id, RValue* value) {
        WriteVariableId(id, reply, id);
        Debug_WriteValue(*value, reply);
        ++n;
    });
    reply.PatchU32(countAt, n);
}

void Debug_WriteGlobals(bool wanted, DebugReplyBuffer& reply) {
    const size_t countAt = reply.Size();
    reply.U32(0);
    if (!wanted) return;
    uint32_t n = 0;
    CScriptObject* global = GameData_GlobalObject();
    ForEachLiveMember(global ? global->m_members : nullptr, [&](int32_t id, RValue* value) {
        // Ids below the user base are not listed, which also keeps the subtraction below from
        // going negative.
        if (id < VARIABLE_ID_USER_BASE) return;
        // Global entries holding a null object or an object of kind 3 or 7 are left out; the mask
        // drops flag bits so that flagged objects are caught too.
        if ((value->kind & RVALUE_KIND_MASK) == VALUE_OBJECT &&
            (!value->obj || value->obj->m_objectKind == 3 || value->obj->m_objectKind == 7))
            return;
        const char* name = Variable_GetName(id);
        // Known globals are numbered from the user base, so the base plus 5 is sent as 5. An id
        // without a name takes this path as well, since there is no text to send for it.
        if (id < Debug_KnownIdLimit() || !name) {
            reply.S32(id - VARIABLE_ID_USER_BASE);
        } else {
            reply.S32(-1);
            reply.String(name);
        }
        Debug_WriteValue(*value, reply);
        ++n;
    });
    reply.PatchU32(countAt, n);
}

void Debug_WriteLocals(CScriptObject* locals, bool wanted, DebugReplyBuffer& reply) {
    const size_t countAt = reply.Size();
    reply.U32(0);
    if (!wanted || !locals || !locals->m_members) return;
    uint32_t n = 0;
    for (const auto& slot : *locals->m_members) {
        // Unlike the instance and global lists, this one keeps unset values, so a local not yet
        // assigned still appears with its kind alone. Keys go out as they are, without names.
        if (!slot.value) continue;
        reply.S32(slot.key);
        Debug_WriteValue(*slot.value, reply);
        ++n;
    }
    reply.PatchU32(countAt, n);
}

void Debug_WriteInstance(CInstance* inst, DebugReplyBuffer& reply) {
    const PathState* path = inst->path_state;
    reply.U32(uint32_t(inst->id));
    reply.U32(uint32_t(inst->object_index));
    for (float f : {inst->x, inst->y, inst->direction, inst->friction, inst->gravity, inst->gravity_direction,
                    inst->hspeed, inst->vspeed, inst->speed, inst->xprevious, inst->yprevious})
        reply.F32(f);
    reply.U32(uint32_t(inst->sprite_index));
    reply.F32(inst->image_alpha);
    reply.F32(inst->image_angle);
    reply.U32(inst->image_blend);
    // The frame position and count as the instance's variables read them: a
    // skeleton sprite counts the frames of the instance's own animation.
    reply.F32(inst->GetImageIndex());
    reply.U32(uint32_t(Real_TruncToInt32Low(double(inst->GetImageNumber()))));
    reply.F32(inst->image_speed);
    reply.F32(inst->image_xscale);
    reply.F32(inst->image_yscale);
    for (int32_t a : inst->alarm) reply.U32(uint32_t(a));
    // The path state is optional. Without it the path fields go out as the marker, zeros and a
    // scale of 1.
    reply.U32(path ? uint32_t(path->path_index) : kNoMarker);
    reply.F32(path ? path->path_position : 0.0f);
    reply.F32(path ? path->path_positionprevious : 0.0f);
    reply.U32(path ? uint32_t(path->path_endaction) : 0);
    reply.F32(path ? path->path_scale : 1.0f);
    reply.F32(path ? path->path_speed : 0.0f);
    reply.F32(path ? path->path_orientation : 0.0f);
    reply.F32(inst->xstart);
    reply.F32(inst->ystart);
    reply.U32(inst->IsPersistent() ? 1 : 0);
    reply.F32(inst->depth);
    reply.U32((inst->flags & INSTFLAG_VISIBLE) ? 1 : 0);
    reply.S32(inst->mask_index);
    reply.U32((inst->flags & INSTFLAG_SOLID) ? 1 : 0);
    // The box is brought up to date on demand; without this call an instance that moved since the
    // last check would be shown with its old edges.
    if (inst->flags & INSTFLAG_BBOX_DIRTY) g_CollisionHooks.computeBoundingBox(inst);
    for (float f : {inst->bbox_top, inst->bbox_bottom, inst->bbox_left, inst->bbox_right}) reply.F32(f);
    float w = 0, h = 0, ox = 0, oy = 0;
    // On failure all four are reset, as the hook may have filled in some of them. Size and origin
    // are then scaled with their sign, so a sprite 32 wide at a scale of -2 is sent as -64.
    if (!g_SpriteHooks.size(inst->sprite_index, &w, &h, &ox, &oy)) w = h = ox = oy = 0;
    reply.F32(w * inst->image_xscale);
    reply.F32(h * inst->image_yscale);
    reply.F32(ox * inst->image_xscale);
    reply.F32(oy * inst->image_yscale);
    // Physics part, read through the physics variables (a number each; an
    // instance without a body reads undefined: every field 0).
    auto physics = [inst](int32_t variable) {
        RValue v = RValue_MakeUndefined();
        if (!g_PhysicsHooks.getVariable(inst, variable, ARRAY_INDEX_WHOLE_VALUE, &v)) return 0.0;
        const uint32_t kind = v.kind & RVALUE_KIND_MASK;
        double d = 0;
        // Real and boolean values both keep their number as a double in these bits; other kinds
        // leave the result at 0.
        if (kind == VALUE_REAL || kind == VALUE_BOOL) std::memcpy(&d, &v.bits, 8);
        RValue_Free(&v);
        return d;
    };
    reply.U32(uint32_t(physics(PhysicsVar::ACTIVE)));
    reply.U32(uint32_t(physics(PhysicsVar::FIXED_ROTATION)));
    reply.F32(float(physics(PhysicsVar::ANGULAR_VELOCITY)));
    // These six floats, and the two zeros after the bullet flag, are constant and keep the later
    // physics fields in position.
    for (int i = 0; i < 6; ++i) reply.F32(0.0f);
    reply.F32(float(physics(PhysicsVar::ROTATION)));
    reply.U32(uint32_t(physics(PhysicsVar::BULLET)));
    reply.F32(0.0f);
    reply.F32(0.0f);
    reply.U32(uint32_t(physics(PhysicsVar::DYNAMIC)));
    reply.U32(uint32_t(physics(PhysicsVar::KINEMATIC)));
    reply.F32(float(physics(PhysicsVar::INERTIA)));
    reply.F32(float(physics(PhysicsVar::MASS)));
    reply.U32(uint32_t(physics(PhysicsVar::SLEEPING)));
    // The timeline fields live in the same optional record as the path, so they fall back together
    // with it; the running and loop flags come from the instance itself.
    reply.U32(path ? uint32_t(path->timeline_index) : kNoMarker);
    reply.U32((inst->flags & INSTFLAG_TIMELINE_RUNNING) ? 1 : 0);
    reply.F32(path ? path->timeline_speed : -1.0f);
    reply.F32(path ? path->timeline_position : -1.0f);
    reply.U32((inst->flags & INSTFLAG_TIMELINE_LOOP) ? 1 : 0);
    // layer: a reference to the layer (index -1 when not on a fixed layer).
    reply.U32(VALUE_REF);
    reply.U64(RValue_MakeRef(REFTAG_LAYER, (inst->flags & INSTFLAG_ON_LAYER) ? inst->layer : -1).bits);
    // Borrowed like the object in Debug_WriteIdentity and not freed. Sending it as a value also
    // records its handle, and an instance without a sequence sends undefined.
    RValue sequence = RValue_MakeUndefined();
    if (inst->sequence_instance) {
        sequence.obj = inst->sequence_instance;
        sequence.kind = VALUE_OBJECT;
    }
    Debug_WriteValue(sequence, reply);
    const bool space1 = (inst->flags & INSTFLAG_UI_LAYER) != 0;
    reply.U32(space1 ? 1 : 0);
    // The second flag wins over the UI layer flag: an instance with both sends 1 and then 2, one
    // with just the UI layer flag 1 and 1, one with neither 0 and 0.
    reply.U32((inst->flags & INSTFLAG_SPACE2) ? 2 : (space1 ? 1 : 0));
    Debug_WriteInstanceVariables(inst, reply);
}

void Debug_WriteInstanceList(bool wanted, DebugReplyBuffer& reply) {
    const size_t countAt = reply.Size();
    reply.U32(0);
    // With no current room the list is empty, just as when it is not wanted. Otherwise the walk
    // covers the room's active list alone.
    if (!wanted || !g_CurrentRoom) return;
    uint32_t n = 0;
    for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next) {
        reply.U32(uint32_t(i->id));
        reply.U32(uint32_t(i->object_index));
        ++n;
    }
    reply.PatchU32(countAt, n);
}

void Debug_WriteDsCounts(DebugReplyBuffer& reply) {
    // Six bare numbers, told apart by their order: lists, stacks, maps, queues, priorities, grids.
    reply.U32(uint32_t(g_DsLists.count));
    reply.U32(uint32_t(g_DsStacks.count));
    reply.U32(uint32_t(g_DsMaps.count));
    reply.U32(uint32_t(g_DsQueues.count));
    reply.U32(uint32_t(g_DsPriorities.count));
    reply.U32(uint32_t(g_DsGrids.count));
}

// The render states 1 to 37 as requested of the state manager, then the draw
// colour and alpha; u32 0 when not wanted.
void Debug_WriteRenderState(bool wanted, DebugReplyBuffer& reply) {
    if (!wanted) {
        reply.U32(0);
        return;
    }
    constexpr int32_t kStates = 37;
    static_assert(kStates < RS_COUNT);
    // The count covers all that follows: 37 states plus colour, alpha and a closing zero make 40.
    // It has to change with any value added below.
    reply.U32(kStates + 3);
    for (int32_t i = 1; i <= kStates; ++i) reply.U32(g_RenderStateManager.RenderState(i));
    reply.U32(g_DrawState.colour & 0xFFFFFFu);
    reply.U32(g_DrawState.alpha);
    reply.U32(0);
}

// The texture page slots in use, then every surface with its texture.
void Debug_WriteTexturePages(bool wanted, DebugReplyBuffer& reply) {
    if (!wanted) {
        // Two zeros, because the wanted form starts with two counts, pages and surfaces, ahead of
        // both lists.
        reply.U32(0);
        reply.U32(0);
        return;
    }
    std::vector<int32_t> pages;
    // A page is identified by its index in this table, so unused slots are skipped without
    // renumbering the rest.
    const std::vector<GameTexturePage>& table = TexturePages();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].inUse) pages.push_back(int32_t(i));
    const std::vector<int32_t> surfaces = Surface_Ids();
    reply.U32(uint32_t(pages.size()));
    reply.U32(uint32_t(surfaces.size()));
    for (int32_t p : pages) reply.S32(p);
    for (int32_t id : surfaces) {
        reply.S32(id);
        reply.S32(Surface_GetTextureId(id));
    }
}

namespace {
struct StackWrite {
    DebugReplyBuffer* reply;
    uint32_t entries;
};

void WriteArgs(int32_t argc, const RValue* args, DebugReplyBuffer& reply) {
    // Null arguments or a negative count become an empty list, and the loop then does not run.
    const int32_t n = args ? argc : 0;
    reply.U32(uint32_t(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; ++i) Debug_WriteValue(args[i], reply);
}
}  // namespace

// Writes the running script's arguments, then one record per stack entry with code address,
// position, self, other, arguments and locals. When it is not wanted the marker takes the place of
// the argument count, which differs from a script with no arguments.
void Debug_WriteCallStack(bool wanted, DebugReplyBuffer& reply) {
    if (!wanted) {
        reply.U32(kNoMarker);
        return;
    }
    // The running script's arguments: those of the current context.
    struct Current {
        int32_t argc = 0;
        const RValue* args = nullptr;
    } current;
    // The callback returns false after the first entry, so this walk stops at the innermost one.
    VM_WalkStack(
        [](const VMStackEntry& e, void* user) {
            auto* c = static_cast<Current*>(user);
            c->argc = e.argc;
            c->args = e.args;
            return false;
        },
        &current, 0);
    WriteArgs(current.argc, current.args, reply);
    const size_t countAt = reply.Size();
    reply.U32(0);
    StackWrite w{&reply, 0};
    struct Walk {
        StackWrite* w;
        bool first = true;
    } walk{&w};
    VM_WalkStack(
        [](const VMStackEntry& e, void* user) {
            auto* walk = static_cast<Walk*>(user);
            const bool current = walk->first;
            // Cleared before the skip below, so at most the first entry is left out; later context
            // entries are written and counted.
            walk->first = false;
            if (current && e.isContext) return true;  // its place is in the paused-state block
            DebugReplyBuffer& r = *walk->w->reply;
            r.U64(Debug_CodeAddress(e.code));
            r.U32(uint32_t(e.position));
            Debug_WriteIdentity(e.self, r);
            Debug_WriteIdentity(e.other, r);
            WriteArgs(e.argc, e.args, r);
            Debug_WriteLocals(e.locals, true, r);
            ++walk->w->entries;
            return true;
        },
        &walk, 100);
    reply.PatchU32(countAt, w.entries);
}

// ---- state blocks ---------------------------------------------------------------------

void Debug_WriteOutputText(DebugReplyBuffer& reply) {
    std::string text;
    // With no captured text the field is still written, as the number 1 and a single zero byte,
    // because other fields follow it.
    if (!DebugOutput_TakeCapture(&text)) {
        reply.U32(1);
        reply.U8(0);
        return;
    }
    reply.String(text.c_str());
}

bool Debug_WriteFrameUpdate(DebugReplyBuffer& reply, DebugRequestReader& request) {
    // Both request fields are read and checked before anything is written, so a request that is
    // too short leaves the reply untouched.
    const uint32_t token = request.U32();
    const int32_t flags = request.S32();
    if (!request.Ok()) return false;
    reply.U32(g_DebugLink.paused ? 1 : 0);
    reply.U32(token);
    uint64_t inUse = 0, freePool = 0;
    Debug_GetMemoryStats(&inUse, &freePool, nullptr);
    reply.U32(uint32_t(g_DebugLink.frameSamples.size()));
    for (float f : g_DebugLink.frameSamples) reply.F32(f);
    // Emptied once sent, so a sample appears in one update and the list does not grow from one
    // update to the next.
    g_DebugLink.frameSamples.clear();
    reply.S32(g_FrameTiming.fps);
    reply.U32(uint32_t(inUse));
    reply.U64(freePool);
    const std::vector<DebugMessage> messages = Debug_TakeMessages();
    reply.U16(uint16_t(messages.size()));
    for (const DebugMessage& m : messages) {
        reply.U16(uint16_t(m.kind));
        reply.String(m.text.c_str());
    }
    Debug_WriteOutputText(reply);
    // Bit 0 asks for profiling and bit 1 turns frame pacing off: flags 3 profiles without pacing,
    // flags 0 paces without profiling. The settings are applied before the profiler's block is
    // written below.
    g_DebugLink.profilingWanted = (flags & 1) != 0;
    if (!g_DebugLink.profilingWanted) Profiler_Disable();
    g_DebugLink.framePacing = (flags & 2) == 0;
    Profiler_WriteToDebugger(reply);
    return true;
}

// The flag bits choose the optional parts: 1 instance list, 2 render state, 4 texture pages, 8
// globals, 16 locals, 32 the self instance, 64 the call stack. A part left out still writes its
// empty form, so the order of blocks stays the same.
void Debug_WritePausedState(DebugReplyBuffer& reply, int32_t flags) {
    const bool suppressed = g_ErrorState.suppressed;
    // Building the records reads struct members and physics variables, and an error raised by that
    // must not be handled like one of the game's own. The old setting is put back at the end, so a
    // return added in between would have to restore it too.
    g_ErrorState.suppressed = true;
    struct Current {
        bool found = false;
        VMStackEntry entry{};
    } current;
    VM_WalkStack(
        [](const VMStackEntry& e, void* user) {
            auto* c = static_cast<Current*>(user);
            c->found = true;
            c->entry = e;
            return false;
        },
        &current, 0);
    if (current.found) {
        const VMStackEntry& e = current.entry;
        reply.U64(Debug_CodeAddress(e.code));
        reply.U32(uint32_t(e.position));
        Debug_WriteIdentity(e.self, reply);
        Debug_WriteIdentity(e.other, reply);
        Debug_WriteLocals(e.locals, (flags & 16) != 0, reply);
        const CScriptObject* self = reinterpret_cast<const CScriptObject*>(e.self);
        // A self that is a struct has none of the instance fields; it gets a 0 here and is
        // identified by the value written above.
        if ((flags & 32) && self && self->m_objectKind == OBJECT_KIND_INSTANCE) {
            reply.U32(1);
            Debug_WriteInstance(e.self, reply);
        } else {
            reply.U32(0);
        }
        Debug_WriteCallStack((flags & 64) != 0, reply);
    } else {
        // Outside any script the all-ones address stands alone: position, identities, locals, self
        // and call stack are all absent, and the globals follow directly.
        reply.U64(0xFFFFFFFFFFFFFFFFull);
    }
    Debug_WriteGlobals((flags & 8) != 0, reply);
    Debug_WriteOutputText(reply);
    Debug_WriteDsCounts(reply);
    Debug_WriteInstanceList((flags & 1) != 0, reply);
    Debug_WriteRenderState((flags & 2) != 0, reply);
    Debug_WriteTexturePages((flags & 4) != 0, reply);
    reply.String(g_DebugLink.pendingError.c_str());
    // Cleared once sent, so the same error is not reported again at the next paused state.
    g_DebugLink.pendingError.clear();
    g_ErrorState.suppressed = suppressed;
}

// Uses the same bits as the paused state, 8 for globals and 1 for the instance list. No stack,
// locals or self are sent, and the error suppression is left as it is.
void Debug_WriteRunningState(DebugReplyBuffer& reply, int32_t flags) {
    Debug_WriteGlobals((flags & 8) != 0, reply);
    Debug_WriteDsCounts(reply);
    Debug_WriteInstanceList((flags & 1) != 0, reply);
}
