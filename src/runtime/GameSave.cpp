/*
 * Writes the whole running game into a buffer as one flat record and brings it back later in two
 * phases. The saver walks the live values, globals, cameras, rooms and virtual keys in a fixed
 * order, and the parser reads the same order into a SavedGame without touching live game state. A
 * load request only stores a buffer slot in the shared queue; Game_ProcessQueuedLoad does the work
 * and applies the result once the complete parse has succeeded. Reader and writer share no field
 * table, so a field added, removed or moved in a Save function needs the same change in its Parse
 * counterpart.
 */
#include "runtime/GameSave.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/Truncation.h"
#include "gamedata/GameHeader.h"
#include "io/FileArea.h"
#include "io/buffer/BufferStream.h"
#include "io/buffer/BufferTable.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/GlobalSave.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// Generous bounds on the counts a save may hold; every count is also checked
// against the bytes that remain.
constexpr int32_t kMaxRooms = 1 << 20;
constexpr int32_t kMaxLayers = 1 << 16;
constexpr int32_t kMaxElements = 1 << 20;
constexpr int32_t kMaxInstances = 1 << 22;
constexpr int32_t kMaxVariables = 1 << 20;
// Caps a single tilemap at 67,108,864 cells, which is 256 MiB of four-byte tile words.
constexpr int32_t kMaxCells = 1 << 26;

// ---- the queue ------------------------------------------------------------------------------

struct LoadQueue {
    int32_t queuedSlot = -1;    // the queued buffer's slot (resolved when the load runs)
    int32_t fileLoadSlot = -1;  // the slot game_load made, freed after the load
};
// At most one load waits here. While a file load is queued, further requests are refused; a load
// queued from a script's buffer is simply replaced by the next request.
LoadQueue g_queue;

// Sends nothing when the lowest bit of the header's debuggerDisabled word is set; the other bits
// are not looked at.
void QueueDebuggerMessage(const char* text) {
    if (!(g_GameHeader.debuggerDisabled & 1)) g_DebuggerHooks.message(2, text);
}

// ---- parsed save --------------------------------------------------------------------------------

struct SavedValues {
    // Switches stay as the integers found in the stream; ApplyValues turns them into booleans,
    // counting any value above zero as set.
    int32_t gameId = 0, room = 0, pending = 0, transition = 0, score = 0, showScore = 0, captionChanged = 0;
    std::string captionScore;
    int32_t lives = 0, showLives = 0;
    std::string captionLives;
    double health = 0;
    int32_t showHealth = 0;
    std::string captionHealth;
    int32_t cursorSprite = -1, cursorFrame = 0, drawEnabled = 1;
};

// The fields have no defaults of their own, so SavedRoom value-initialises its array of eight. The
// view rectangle is integer here although the live RoomView holds floats.
struct SavedView {
    int32_t visible, vx, vy, vw, vh, px, py, pw, ph;
    float angle;
    int32_t bx, by, sx, sy, follow, surface, camera;
};

// One instance as read from the stream, detached from the live tables. It owns the values in
// `variables`, which is why copying is deleted: two copies would release the same values twice.
struct SavedInstance {
    int32_t id = 0;
    uint32_t flags = 0;
    int32_t objectIndex = 0, sprite = -1;
    float image[6] = {};  // index, speed, xscale, yscale, angle, alpha
    uint32_t blend = 0;
    int32_t mask = -1;
    float depth = 0;
    // Three places depend on this order: the writing loop in SaveInstance, ParseFloats with its
    // count of 13, and the pointer table in MakeInstance.
    float motion[13] = {};  // x y xstart ystart xprevious yprevious direction speed friction gravity_direction gravity hspeed vspeed
    float bbox[4] = {};     // left right top bottom
    int32_t persistent = 0, visible = 0;
    int32_t alarms[INSTANCE_ALARM_COUNT] = {};
    bool hasPath = false;
    PathState path;
    int32_t layer = -1;
    std::vector<std::pair<int32_t, RValue>> variables;

    SavedInstance() = default;
    SavedInstance(const SavedInstance&) = delete;
    SavedInstance& operator=(const SavedInstance&) = delete;
    ~SavedInstance() {
        // Runs after a successful load too, because MakeInstance copies the values into the new
        // instance instead of taking them over.
        for (auto& v : variables) RValue_Free(&v.second);
    }
};

struct SavedRoom {
    std::string caption, codeText;
    int32_t width = 0, height = 0, speed = 0, persistent = 0, viewsEnabled = 0;
    SavedView views[8] = {};
    std::vector<SavedLayer> layers;
    // Held by pointer since a SavedInstance can be neither copied nor moved when the vector grows.
    std::vector<std::unique_ptr<SavedInstance>> active, inactive;
};

// The complete result of a parse, and the only thing the apply phase needs besides the global
// variables. Those are checked but not kept; they are read a second time from globalsCursor.
struct SavedGame {
    SavedValues values;
    // Byte position in the buffer where the global variables begin, noted by ParseSave so that the
    // load can seek back to it.
    uint32_t globalsCursor = 0;
    void* cameras = nullptr;
    int32_t lastInstanceId = 0, secondIdCounter = 0;
    // One entry for each room slot of the save; a null entry is a slot that held no room state.
    std::vector<std::unique_ptr<SavedRoom>> rooms;
    void* virtualKeys = nullptr;

    SavedGame() = default;
    SavedGame(const SavedGame&) = delete;
    SavedGame& operator=(const SavedGame&) = delete;
    // Releases what the camera and virtual key hooks allocated, whether or not it was applied. A
    // parse that stops early leaves these pointers null, so both free hooks get called with null
    // as well.
    ~SavedGame() {
        g_SaveLoadHooks.freeCameras(cameras);
        g_SaveLoadHooks.freeVirtualKeys(virtualKeys);
    }
};

// ---- writing ---------------------------------------------------------------------------------------

const char* CaptionText(const RValue& v) { return RValue_GetKind(&v) == VALUE_STRING ? RValue_GetStringText(&v) : ""; }

// The version goes first so that ParseValues can turn down a different layout before it reads
// anything that depends on it.
void SaveValues(BufferValueStream& s) {
    const GameValues& g = g_GameValues;
    s.WriteInt32(GAME_SAVE_VERSION);
    s.WriteInt32(g_GameHeader.gameId);
    s.WriteInt32(g_CurrentRoomIndex);
    s.WriteInt32(g_PendingRoom);
    s.WriteInt32(g.transitionKind);
    s.WriteInt32(g.score);
    s.WriteInt32(g.showScore ? 1 : 0);
    s.WriteInt32(g.captionChanged ? 1 : 0);
    s.WriteString(CaptionText(g.captionScore));
    s.WriteInt32(g.lives);
    s.WriteInt32(g.showLives ? 1 : 0);
    s.WriteString(CaptionText(g.captionLives));
    s.WriteDouble(g.health);
    s.WriteInt32(g.showHealth ? 1 : 0);
    s.WriteString(CaptionText(g.captionHealth));
    s.WriteInt32(g.cursorSprite);
    s.WriteInt32(g.cursorFrame);
    s.WriteInt32(g_Game.drawEnabled ? 1 : 0);
}

void SaveInstance(BufferValueStream& s, CInstance* inst) {
    // The edges are stored further down, so a box marked out of date is recomputed first;
    // otherwise the save would hold the edges of an earlier position.
    if (inst->flags & INSTFLAG_BBOX_DIRTY) g_CollisionHooks.computeBoundingBox(inst);
    s.WriteInt32(inst->id);
    s.WriteUInt32(inst->flags);
    s.WriteInt32(inst->object_index);
    s.WriteInt32(inst->sprite_index);
    for (float f : {inst->image_index, inst->image_speed, inst->image_xscale, inst->image_yscale, inst->image_angle,
                    inst->image_alpha})
        s.WriteFloat(f);
    s.WriteUInt32(inst->image_blend);
    s.WriteInt32(inst->mask_index);
    s.WriteFloat(inst->depth);
    for (float f : {inst->x, inst->y, inst->xstart, inst->ystart, inst->xprevious, inst->yprevious, inst->direction,
                    inst->speed, inst->friction, inst->gravity_direction, inst->gravity, inst->hspeed, inst->vspeed})
        s.WriteFloat(f);
    for (float f : {inst->bbox_left, inst->bbox_right, inst->bbox_top, inst->bbox_bottom}) s.WriteFloat(f);
    // Persistence and visibility are written as words of their own in addition to the flags. On
    // load these words win over the matching flag bits.
    s.WriteInt32(inst->IsPersistent() ? 1 : 0);
    s.WriteInt32((inst->flags & INSTFLAG_VISIBLE) ? 1 : 0);
    for (int32_t a : inst->alarm) s.WriteInt32(a);
    const PathState* p = inst->path_state;
    // The presence word decides whether the thirteen path and timeline values follow.
    // ParseInstance skips them on 0, so the word and the block must stay in step.
    s.WriteInt32(p ? 1 : 0);
    if (p) {
        s.WriteInt32(p->path_index);
        for (float f : {p->path_position, p->path_positionprevious, p->path_speed, p->path_scale, p->path_orientation})
            s.WriteFloat(f);
        s.WriteInt32(p->path_endaction);
        s.WriteFloat(p->path_xstart);
        s.WriteFloat(p->path_ystart);
        s.WriteInt32(p->timeline_index);
        s.WriteFloat(p->timeline_positionprevious);
        s.WriteFloat(p->timeline_position);
        s.WriteFloat(p->timeline_speed);
    }
    s.WriteInt32(inst->layer);
    // The reader needs the number of variables before the pairs, so the member table is walked
    // twice: once to count, once to write. An instance without a table writes a count of 0.
    int32_t count = 0;
    if (inst->m_members) {
        for (const auto& slot : *inst->m_members) {
            (void)slot;
            ++count;
        }
    }
    s.WriteInt32(count);
    if (inst->m_members) {
        for (const auto& slot : *inst->m_members) {
            s.WriteInt32(slot.key);
            RValue_Serialise(slot.value, s);
        }
    }
}

// Writes the record that follows a room's presence word: scalars, views, layers through the hook,
// then the active and the inactive instances. ParseRoom reads it back in that order.
void SaveRoom(BufferValueStream& s, CRoom* room) {
    if (room->physicsWorld) Error_Raise("ERROR: game_save unavailable for rooms using physics");
    s.WriteString(room->caption);
    s.WriteInt32(room->width);
    s.WriteInt32(room->height);
    s.WriteInt32(room->speed);
    s.WriteInt32(room->persistent ? 1 : 0);
    s.WriteString(room->codeText);
    s.WriteInt32(room->viewsEnabled ? 1 : 0);
    for (const RoomView& v : room->views) {
        s.WriteInt32(v.visible ? 1 : 0);
        // View position and size lose their fraction here: a viewX of 10.75 is written as 10 and
        // comes back as 10.0.
        for (float f : {v.viewX, v.viewY, v.viewWidth, v.viewHeight}) s.WriteInt32(Real_TruncToInt32Processor(f));
        for (int32_t i : {v.portX, v.portY, v.portWidth, v.portHeight}) s.WriteInt32(i);
        s.WriteFloat(v.angle);
        for (int32_t i : {v.borderX, v.borderY, v.speedX, v.speedY, v.followed, v.surfaceId, v.cameraId}) s.WriteInt32(i);
    }
    g_SaveLoadHooks.saveLayers(room, s);
    for (const RoomInstanceList* list : {&room->active, &room->inactive}) {
        // The count is taken from the list and the records from the chain, so the two have to
        // agree; a difference would shift everything the parser reads afterwards.
        s.WriteInt32(list->count);
        for (CInstance* inst = list->head; inst; inst = inst->room_list_next) SaveInstance(s, inst);
    }
}

// ---- parsing -----------------------------------------------------------------------------------------

bool ParseValues(BufferValueStream& s, SavedValues* v) {
    // A different version fails at once. After that, the chained reads stop at the first one that
    // fails, and a partly filled result is harmless because the caller drops the whole SavedGame.
    int32_t version = 0;
    if (!s.ReadInt32(&version) || version != GAME_SAVE_VERSION) return false;
    return s.ReadInt32(&v->gameId) && s.ReadInt32(&v->room) && s.ReadInt32(&v->pending) &&
           s.ReadInt32(&v->transition) && s.ReadInt32(&v->score) && s.ReadInt32(&v->showScore) &&
           s.ReadInt32(&v->captionChanged) && s.ReadString(&v->captionScore) && s.ReadInt32(&v->lives) &&
           s.ReadInt32(&v->showLives) && s.ReadString(&v->captionLives) && s.ReadDouble(&v->health) &&
           s.ReadInt32(&v->showHealth) && s.ReadString(&v->captionHealth) && s.ReadInt32(&v->cursorSprite) &&
           s.ReadInt32(&v->cursorFrame) && s.ReadInt32(&v->drawEnabled);
}

// The global variables, checked the way Variable_Global_Load reads them but
// without applying anything.
bool ParseGlobals(BufferValueStream& s) {
    // The check word has to match the one the loaded game data gives, which ties the variable ids
    // in the save to this game's variable tables.
    int32_t check = 0;
    if (!s.ReadInt32(&check) || check != g_VMGameDataHooks.variableCheckWord()) return false;
    int32_t flags = 0;
    // These words are read only to move past them; the later Variable_Global_Load reads them
    // again.
    if (!s.ReadCount(&flags, kMaxVariables, 4)) return false;
    for (int32_t i = 0; i < flags; ++i) {
        int32_t f;
        if (!s.ReadInt32(&f)) return false;
    }
    int32_t count = 0;
    if (!s.ReadCount(&count, kMaxVariables, 8)) return false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t id;
        // Starts as undefined so that the release below is valid even when the id fails to read
        // and no value is deserialised. Each value is dropped right away, as only its readability
        // matters here.
        RValue value = RValue_MakeUndefined();
        const bool ok = s.ReadInt32(&id) && id >= 0 && RValue_Deserialise(&value, s);
        RValue_Free(&value);
        if (!ok) return false;
    }
    return true;
}

// Reads n consecutive floats into `out`, which must have room for them. On failure the floats
// before the failing one have already been stored.
bool ParseFloats(BufferValueStream& s, float* out, int n) {
    for (int i = 0; i < n; ++i) {
        if (!s.ReadFloat(&out[i])) return false;
    }
    return true;
}

// Mirror of SaveInstance. Nothing is looked up or created: object, sprite and layer numbers are
// taken as they stand, and the live instance is built later by MakeInstance.
bool ParseInstance(BufferValueStream& s, SavedInstance* in) {
    int32_t hasPath = 0;
    if (!(s.ReadInt32(&in->id) && s.ReadUInt32(&in->flags) && s.ReadInt32(&in->objectIndex) &&
          s.ReadInt32(&in->sprite) && ParseFloats(s, in->image, 6) && s.ReadUInt32(&in->blend) &&
          s.ReadInt32(&in->mask) && s.ReadFloat(&in->depth) && ParseFloats(s, in->motion, 13) &&
          ParseFloats(s, in->bbox, 4) && s.ReadInt32(&in->persistent) && s.ReadInt32(&in->visible)))
        return false;
    for (int32_t& a : in->alarms) {
        if (!s.ReadInt32(&a)) return false;
    }
    if (!s.ReadInt32(&hasPath)) return false;
    in->hasPath = hasPath > 0;
    if (in->hasPath) {
        PathState& p = in->path;
        if (!(s.ReadInt32(&p.path_index) && s.ReadFloat(&p.path_position) && s.ReadFloat(&p.path_positionprevious) &&
              s.ReadFloat(&p.path_speed) && s.ReadFloat(&p.path_scale) && s.ReadFloat(&p.path_orientation) &&
              s.ReadInt32(&p.path_endaction) && s.ReadFloat(&p.path_xstart) && s.ReadFloat(&p.path_ystart) &&
              s.ReadInt32(&p.timeline_index) && s.ReadFloat(&p.timeline_positionprevious) &&
              s.ReadFloat(&p.timeline_position) && s.ReadFloat(&p.timeline_speed)))
            return false;
    }
    int32_t count = 0;
    // A variable takes at least eight bytes, four for the id and four for the value, so a count
    // the remaining bytes cannot hold is refused before memory is reserved for it.
    if (!s.ReadInt32(&in->layer) || !s.ReadCount(&count, kMaxVariables, 8)) return false;
    in->variables.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        RValue value = RValue_MakeUndefined();
        if (!s.ReadInt32(&id) || id < 0 || !RValue_Deserialise(&value, s)) {
            RValue_Free(&value);
            return false;
        }
        // The list entry takes over the value, so the local one is not released on this path;
        // ~SavedInstance does it. The failure branch above frees its value itself because it never
        // reached the list.
        in->variables.emplace_back(id, value);
    }
    return true;
}

// Reads the layer's own fields, then its four element groups in fixed order: backgrounds,
// tilemaps, sprites, tiles. Each group starts with its count, and the last argument of ReadCount
// is the smallest size of one element, for example 52 for the thirteen four-byte fields of a
// background.
bool ParseLayer(BufferValueStream& s, SavedLayer* l) {
    if (!(s.ReadInt32(&l->id) && s.ReadString(&l->name) && s.ReadInt32(&l->depth) && s.ReadFloat(&l->xoffset) &&
          s.ReadFloat(&l->yoffset) && s.ReadFloat(&l->hspeed) && s.ReadFloat(&l->vspeed) && s.ReadInt32(&l->visible) &&
          s.ReadInt32(&l->dynamic) && s.ReadInt32(&l->beginScript) && s.ReadInt32(&l->endScript) &&
          s.ReadInt32(&l->effect) && s.ReadInt32(&l->shader)))
        return false;
    int32_t n = 0;
    if (!s.ReadCount(&n, kMaxElements, 52)) return false;
    l->backgrounds.resize(size_t(n));
    for (SavedBackground& b : l->backgrounds) {
        if (!(s.ReadInt32(&b.visible) && s.ReadInt32(&b.flagByte) && s.ReadInt32(&b.sprite) && s.ReadInt32(&b.tileX) &&
              s.ReadInt32(&b.tileY) && s.ReadFloat(&b.xscale) && s.ReadFloat(&b.yscale) && s.ReadInt32(&b.stretch) &&
              s.ReadInt32(&b.blend) && s.ReadFloat(&b.alpha) && s.ReadFloat(&b.imageIndex) &&
              s.ReadFloat(&b.imageSpeed) && s.ReadInt32(&b.speedType)))
            return false;
    }
    // Seven four-byte values, the trailing mask among them, make 28 bytes, and the name adds at
    // least one more. The tile words are not part of this minimum; they are checked for each map
    // below.
    if (!s.ReadCount(&n, kMaxElements, 29)) return false;
    l->tilemaps.resize(size_t(n));
    for (SavedTilemap& t : l->tilemaps) {
        if (!(s.ReadInt32(&t.tileSet) && s.ReadString(&t.name) && s.ReadFloat(&t.x) && s.ReadFloat(&t.y) &&
              s.ReadInt32(&t.width) && s.ReadInt32(&t.height) && s.ReadFloat(&t.animationTime)))
            return false;
        if (t.width < 0 || t.height < 0) return false;
        // Multiplied in 64 bits because 65536 by 65536 cells would wrap to 0 in 32 bits and pass
        // the limit. The cap is tested first and the bytes left second, so the resize never asks
        // for more cells than the stream can fill.
        const uint64_t cells = uint64_t(t.width) * uint64_t(t.height);
        if (cells > uint64_t(kMaxCells) || cells * 4 > s.Remaining()) return false;
        t.tiles.resize(size_t(cells));
        for (uint32_t& w : t.tiles) {
            if (!s.ReadUInt32(&w)) return false;
        }
        if (!s.ReadUInt32(&t.mask)) return false;
    }
    if (!s.ReadCount(&n, kMaxElements, 40)) return false;
    l->sprites.resize(size_t(n));
    for (SavedSpriteElement& e : l->sprites) {
        if (!(s.ReadInt32(&e.sprite) && s.ReadFloat(&e.imageSpeed) && s.ReadInt32(&e.speedType) &&
              s.ReadFloat(&e.xscale) && s.ReadFloat(&e.yscale) && s.ReadFloat(&e.angle) && s.ReadUInt32(&e.blend) &&
              s.ReadFloat(&e.alpha) && s.ReadFloat(&e.x) && s.ReadFloat(&e.y)))
            return false;
    }
    if (!s.ReadCount(&n, kMaxElements, 52)) return false;
    l->tiles.resize(size_t(n));
    for (SavedTile& t : l->tiles) {
        if (!(s.ReadInt32(&t.visible) && s.ReadInt32(&t.sprite) && s.ReadFloat(&t.x) && s.ReadFloat(&t.y) &&
              s.ReadInt32(&t.width) && s.ReadInt32(&t.height) && s.ReadFloat(&t.xscale) && s.ReadFloat(&t.yscale) &&
              s.ReadFloat(&t.angle) && s.ReadUInt32(&t.blend) && s.ReadFloat(&t.alpha) && s.ReadInt32(&t.xo) &&
              s.ReadInt32(&t.yo)))
            return false;
    }
    return true;
}

// Mirror of SaveRoom. The layers are read here directly, so what the saveLayers hook writes has to
// match ParseLayer field by field.
bool ParseRoom(BufferValueStream& s, SavedRoom* r) {
    if (!(s.ReadString(&r->caption) && s.ReadInt32(&r->width) && s.ReadInt32(&r->height) && s.ReadInt32(&r->speed) &&
          s.ReadInt32(&r->persistent) && s.ReadString(&r->codeText) && s.ReadInt32(&r->viewsEnabled)))
        return false;
    for (SavedView& v : r->views) {
        if (!(s.ReadInt32(&v.visible) && s.ReadInt32(&v.vx) && s.ReadInt32(&v.vy) && s.ReadInt32(&v.vw) &&
              s.ReadInt32(&v.vh) && s.ReadInt32(&v.px) && s.ReadInt32(&v.py) && s.ReadInt32(&v.pw) &&
              s.ReadInt32(&v.ph) && s.ReadFloat(&v.angle) && s.ReadInt32(&v.bx) && s.ReadInt32(&v.by) &&
              s.ReadInt32(&v.sx) && s.ReadInt32(&v.sy) && s.ReadInt32(&v.follow) && s.ReadInt32(&v.surface) &&
              s.ReadInt32(&v.camera)))
            return false;
    }
    int32_t n = 0;
    if (!s.ReadCount(&n, kMaxLayers, 52)) return false;
    r->layers.resize(size_t(n));
    for (SavedLayer& l : r->layers) {
        if (!ParseLayer(s, &l)) return false;
    }
    // An instance record takes at least 184 bytes.
    for (auto* list : {&r->active, &r->inactive}) {
        if (!s.ReadCount(&n, kMaxInstances, 184)) return false;
        list->reserve(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            auto inst = std::make_unique<SavedInstance>();
            if (!ParseInstance(s, inst.get())) return false;
            list->push_back(std::move(inst));
        }
    }
    return true;
}

// Reads a full save from the stream's current position and accepts it only as a whole. It changes
// no room, variable or counter of the running game, so the caller can discard a failed result and
// carry on.
bool ParseSave(BufferValueStream& s, SavedGame* g) {
    if (!ParseValues(s, &g->values)) return false;
    g->globalsCursor = s.Buffer()->m_cursor;
    if (!ParseGlobals(s)) return false;
    if (!g_SaveLoadHooks.parseCameras(s, &g->cameras)) return false;
    int32_t rooms = 0;
    if (!s.ReadCount(&rooms, kMaxRooms, 4)) return false;
    // Both id counters sit between the room count and the first room record, as Game_SaveToBuffer
    // writes them.
    if (!s.ReadInt32(&g->lastInstanceId) || !s.ReadInt32(&g->secondIdCounter)) return false;
    g->rooms.resize(size_t(rooms));
    for (auto& room : g->rooms) {
        int32_t present = 0;
        if (!s.ReadInt32(&present)) return false;
        // The slot keeps its null pointer, so room numbers after a gap stay right. With presence
        // words 1, 0, 1 the rooms land in slots 0 and 2.
        if (present == 0) continue;
        if (present != 1) return false;
        room = std::make_unique<SavedRoom>();
        if (!ParseRoom(s, room.get())) return false;
    }
    // The current room must be one the save holds: a game left without a
    // room runs no step. A pending room is an existing room or a pending
    // code, never a room the game does not have.
    if (g->values.room < 0 || g->values.room >= rooms || !g->rooms[size_t(g->values.room)]) return false;
    const int32_t pending = g->values.pending;
    const bool pendingCode = pending == PENDING_ROOM_NONE || pending == PENDING_ROOM_END_GAME ||
                             pending == PENDING_ROOM_RESTART || pending == PENDING_ROOM_ABORT;
    if (!pendingCode && !Room_Exists(pending)) return false;
    return g_SaveLoadHooks.parseVirtualKeys(s, &g->virtualKeys);
}

// ---- applying ----------------------------------------------------------------------------------------------

void SetCaption(RValue* caption, const std::string& text) {
    // The old caption is released before the new string takes its place; overwriting it directly
    // would lose the reference it holds.
    RValue_Free(caption);
    RValue_InitString(caption, text.c_str());
    caption->flags = 0;
}

// Has to run before RebuildRooms, which uses g_CurrentRoomIndex to decide which restored room gets
// the live treatment. Until then g_CurrentRoom still points at the old room.
void ApplyValues(const SavedValues& v) {
    GameValues& g = g_GameValues;
    g_CurrentRoomIndex = v.room;
    g_PendingRoom = v.pending;
    g.transitionKind = v.transition;
    g.score = v.score;
    g.showScore = v.showScore > 0;
    g.captionChanged = v.captionChanged > 0;
    SetCaption(&g.captionScore, v.captionScore);
    g.lives = v.lives;
    g.showLives = v.showLives > 0;
    SetCaption(&g.captionLives, v.captionLives);
    g.health = v.health;
    g.showHealth = v.showHealth > 0;
    SetCaption(&g.captionHealth, v.captionHealth);
    g.cursorSprite = v.cursorSprite;
    g.cursorFrame = v.cursorFrame;
    g_Game.drawEnabled = v.drawEnabled > 0;
}

char* CopyText(const std::string& text) { return String_Duplicate(text.c_str()); }

// Builds a live instance from its parsed form. It is created under the internal object and then
// switched to the saved one; `joinLists` is true just for active instances of the current room, so
// instances of other rooms do not show up in the object's instance lists. The caller adds it to
// the roots, the room and the id map.
CInstance* MakeInstance(const SavedInstance& in, bool joinLists) {
    auto* inst = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
    inst->id = in.id;
    // Being on a layer is a fact about the new instance, not the saved one. If the save has the
    // bit set and the fresh instance has it clear, it stays clear, and PlaceOnLayer still does its
    // work.
    const uint32_t onLayer = inst->flags & INSTFLAG_ON_LAYER;
    inst->flags = (in.flags & ~INSTFLAG_ON_LAYER) | onLayer;
    inst->SetObjectIndex(in.objectIndex, joinLists && !(in.flags & INSTFLAG_DEACTIVATED));
    // Flags are set a second time because SetObjectIndex may change them. The solid bit is kept as
    // it stands after that call, the layer bit comes from the fresh instance, and every other bit
    // comes from the save.
    inst->flags = (in.flags & ~(INSTFLAG_ON_LAYER | INSTFLAG_SOLID)) | (inst->flags & INSTFLAG_SOLID) | onLayer;
    inst->frame_count_cache = -1;
    inst->sprite_index = in.sprite;
    inst->image_index = in.image[0];
    inst->image_speed = in.image[1];
    inst->image_xscale = in.image[2];
    inst->image_yscale = in.image[3];
    inst->image_angle = in.image[4];
    inst->image_alpha = in.image[5];
    inst->image_blend = in.blend;
    inst->mask_index = in.mask;
    inst->depth = in.depth;
    float* motion[] = {&inst->x, &inst->y, &inst->xstart, &inst->ystart, &inst->xprevious, &inst->yprevious,
                       &inst->direction, &inst->speed, &inst->friction, &inst->gravity_direction, &inst->gravity,
                       &inst->hspeed, &inst->vspeed};
    // Values go straight into the fields, so speed, direction, hspeed and vspeed all return
    // exactly as saved and none is recalculated from the others.
    for (int i = 0; i < 13; ++i) *motion[i] = in.motion[i];
    inst->bbox_left = in.bbox[0];
    inst->bbox_right = in.bbox[1];
    inst->bbox_top = in.bbox[2];
    inst->bbox_bottom = in.bbox[3];
    inst->flags = in.persistent > 0 ? inst->flags | INSTFLAG_PERSISTENT : inst->flags & ~INSTFLAG_PERSISTENT;
    inst->flags = in.visible > 0 ? inst->flags | INSTFLAG_VISIBLE : inst->flags & ~INSTFLAG_VISIBLE;
    // Copies the whole array in one go, which relies on both sides having the same element type
    // and INSTANCE_ALARM_COUNT entries.
    std::memcpy(inst->alarm, in.alarms, sizeof inst->alarm);
    if (in.hasPath) {
        const PathState& p = in.path;
        inst->SetPathIndex(p.path_index);
        inst->SetPathPosition(p.path_position);
        inst->SetPathPositionPrevious(p.path_positionprevious);
        inst->SetPathSpeed(p.path_speed);
        inst->SetPathScale(p.path_scale);
        inst->SetPathOrientation(p.path_orientation);
        inst->SetPathEndAction(p.path_endaction);
        inst->SetPathXStart(p.path_xstart);
        inst->SetPathYStart(p.path_ystart);
        inst->SetTimelineIndex(p.timeline_index);
        inst->SetTimelinePositionPrevious(p.timeline_positionprevious);
        inst->SetTimelinePosition(p.timeline_position);
        inst->SetTimelineSpeed(p.timeline_speed);
    }
    inst->layer = in.layer;
    // Names the new instance as the owner of the values stored below, for the collector's
    // bookkeeping, and holds until the function returns.
    GCOwnerScope owner(inst);
    for (const auto& v : in.variables) {
        RValue* slot = inst->GetOrCreateMember(v.first);
        // A member that cannot be created is skipped, and the remaining variables are still
        // restored.
        if (slot) RValue_Copy(slot, &v.second);
    }
    return inst;
}

// Puts an instance that is on no layer on the layer its id names, else on
// the layer for its depth.
void PlaceOnLayer(CRoom* room, CInstance* inst) {
    if (inst->flags & INSTFLAG_ON_LAYER) return;
    const int32_t target = g_LayerHooks.exists(room, inst->layer) ? inst->layer : -1;
    g_LayerHooks.placeInstance(room, inst, target);
}

// Turns a parsed room into a live one that the caller puts into the room table. With `current`
// false the instances are attached to the room but stay out of the id map and are not placed on a
// layer here.
CRoom* BuildRoom(const SavedRoom& saved, bool current) {
    CRoom* room = Room_Create();
    // The room gets its own copies of both texts, since the parsed strings disappear with the
    // SavedGame at the end of the load.
    room->caption = CopyText(saved.caption);
    room->width = saved.width;
    room->height = saved.height;
    room->speed = saved.speed;
    room->persistent = saved.persistent > 0;
    room->codeText = CopyText(saved.codeText);
    room->viewsEnabled = saved.viewsEnabled > 0;
    for (int i = 0; i < 8; ++i) {
        const SavedView& s = saved.views[i];
        RoomView& v = room->views[i];
        v.visible = s.visible > 0;
        v.viewX = float(s.vx);
        v.viewY = float(s.vy);
        v.viewWidth = float(s.vw);
        v.viewHeight = float(s.vh);
        v.portX = s.px;
        v.portY = s.py;
        v.portWidth = s.pw;
        v.portHeight = s.ph;
        v.angle = s.angle;
        v.borderX = s.bx;
        v.borderY = s.by;
        v.speedX = s.sx;
        v.speedY = s.sy;
        v.followed = s.follow;
        v.surfaceId = s.surface;
        v.cameraId = s.camera;
    }
    // Layers come before instances: PlaceOnLayer looks up the layer by its id, and without the
    // restored layers it would fall back to a layer chosen by depth.
    g_SaveLoadHooks.restoreLayers(room, saved.layers.data(), int32_t(saved.layers.size()));
    for (const auto& in : saved.active) {
        CInstance* inst = MakeInstance(*in, current);
        InstanceRoots_Add(inst);
        room->active.Append(inst);
        // The list an instance was saved in settles this bit, whatever the saved flags said.
        inst->flags &= ~INSTFLAG_IN_INACTIVE_LIST;
        if (current) {
            InstanceIdMap_Insert(inst);
            PlaceOnLayer(room, inst);
        }
    }
    for (const auto& in : saved.inactive) {
        CInstance* inst = MakeInstance(*in, false);
        InstanceRoots_Add(inst);
        room->inactive.Append(inst);
        inst->flags |= INSTFLAG_IN_INACTIVE_LIST;
        // Inactive instances of the current room can be found by id, but they join neither a layer
        // nor the object's lists here.
        if (current) InstanceIdMap_Insert(inst);
    }
    return room;
}

// Replaces the complete room table with the saved one. The order matters: empty the old room,
// release the old states, build the new ones, and only then connect the current room to window,
// layers and collision.
void RebuildRooms(SavedGame& g) {
    if (g_CurrentRoom) {
        // Runs while the old room still holds its instances; after the two removals there would be
        // nothing left to collect.
        Room_CollectCarried(false);
        g_CurrentRoom->RemoveActiveInstances(true);
        g_CurrentRoom->RemoveInactiveInstances(true);
    }
    // Set in both places so that instances created after the load continue from the saved counter
    // and do not reuse an id that a restored instance already has.
    g_LastInstanceId = g.lastInstanceId;
    g_GameHeader.lastInstanceId = g.lastInstanceId;
    g_GameHeader.secondIdCounter = g.secondIdCounter;
    const int32_t oldCount = g_RoomStates.Count();
    for (int32_t i = 0; i < oldCount; ++i) {
        CRoom* old = g_RoomStates.At(i);
        if (!old) continue;
        // The saved cameras have been applied by now, so an old view's camera id may already name
        // a restored camera. Clearing it cuts that tie before the old room is released.
        for (RoomView& v : old->views) v.cameraId = -1;
        g_RoomStates.ReleaseAt(i);
    }
    // The room behind this pointer has just been released, so it is cleared before BuildRoom and
    // the hooks run.
    g_CurrentRoom = nullptr;
    g_RoomStates.SetLength(int32_t(g.rooms.size()));
    for (size_t i = 0; i < g.rooms.size(); ++i) {
        if (!g.rooms[i]) continue;
        g_RoomStates.Set(int32_t(i), BuildRoom(*g.rooms[i], int32_t(i) == g_CurrentRoomIndex));
    }
    g_CurrentRoom = g_CurrentRoomIndex >= 0 ? g_RoomStates.At(g_CurrentRoomIndex) : nullptr;
    g_WindowHooks.fitToRoom(g_CurrentRoom);
    if (g_CurrentRoom) {
        g_LayerHooks.adoptPending(g_CurrentRoom);
        // Carried instances join the new room's active list here, which is why the loop below
        // covers them along with the restored ones.
        Room_AddCarriedInstances();
        for (CInstance* inst = g_CurrentRoom->active.head; inst; inst = inst->room_list_next) {
            // Restored instances were entered by BuildRoom already and are not entered twice. The
            // insert is for carried ones, for a negative id, and for an id the map currently gives
            // to another instance.
            if (inst->id < 0 || Instance_Find(inst->id) != inst) InstanceIdMap_Insert(inst);
            g_CollisionHooks.computeBoundingBox(inst);
            g_CollisionHooks.markCandidate(inst);
            PlaceOnLayer(g_CurrentRoom, inst);
        }
    }
    // Comes last, once each active instance has its place and a fresh bounding box.
    g_CollisionHooks.resetTrees(true);
}

void ReportRefused() {
    g_DebugOutputChannel.Printf("WARNING: Game load failed, the saved game is damaged or incomplete; nothing was loaded\n");
}

}  // namespace

// ---- interfaces --------------------------------------------------------------------------------------------------

bool Game_ValidateSave(BufferValueStream& stream) {
    // Parses into a temporary that is thrown away, hook data included. Reading starts at the
    // stream's current position and moves it; there is no rewind before or after.
    SavedGame parsed;
    return ParseSave(stream, &parsed);
}

// Appends the sections in the order ParseSave expects. False means that the slot holds no buffer.
// The buffer stays with the caller.
bool Game_SaveToBuffer(int32_t bufferSlot) {
    CBuffer* buffer = Buffer_Get(bufferSlot);
    if (!buffer) return false;
    BufferValueStream s(buffer);
    SaveValues(s);
    Variable_Global_Save(s);
    g_SaveLoadHooks.saveCameras(s);
    s.WriteInt32(g_RoomStates.Count());
    s.WriteInt32(g_LastInstanceId);
    s.WriteInt32(g_GameHeader.secondIdCounter);
    for (int32_t i = 0; i < g_RoomStates.Count(); ++i) {
        CRoom* room = g_RoomStates.At(i);
        // Empty slots are recorded too, so each room returns under its old number.
        s.WriteInt32(room ? 1 : 0);
        if (room) SaveRoom(s, room);
    }
    g_SaveLoadHooks.saveVirtualKeys(s);
    QueueDebuggerMessage("Save game");
    return true;
}

// True means that the load is queued, not that the file is a usable save: the contents are first
// examined in Game_ProcessQueuedLoad.
bool Game_LoadFromFile(const char* name) {
    if (!name) {
        g_DebugOutputChannel.Printf("WARNING: Game load failed, null filename passed\n");
        return false;
    }
    std::string path;
    // The save area is tried first, so a file the game has written hides one of the same name in
    // its bundle.
    File_MapToSaveArea(&path, name);
    if (!File_IsRegularFile(path.c_str())) {
        File_MapToBundleArea(&path, name);
        if (!File_IsRegularFile(path.c_str())) path.clear();
    }
    uint32_t size = 0;
    uint8_t* block = path.empty() ? nullptr : File_ReadAll(path.c_str(), &size);
    if (!block) {
        g_DebugOutputChannel.Printf("WARNING: Game load failed, %s not found\n", path.c_str());
        return false;
    }
    const int32_t slot = Buffer_AllocSlot();
    if (slot < 0) {
        // From here on each exit has to release the file block; after the copy below, the buffer
        // holds the data and the block is no longer needed.
        MEM_FREE(block);
        return false;
    }
    auto* buffer = new CBuffer(static_cast<int32_t>(size), BUFFER_GROW, 1);
    if (size) std::memcpy(buffer->m_data, block, size);
    // The bytes were copied in directly and not through the buffer's write calls, so the used size
    // has to be set by hand.
    buffer->m_usedSize = size;
    MEM_FREE(block);
    Buffer_StoreSlot(slot, buffer);
    const bool queued = Game_QueueLoadFromBuffer(slot);
    if (queued) {
        // Recorded only after queuing succeeds, because Game_QueueLoadFromBuffer takes any value
        // other than -1 as a file load that is already waiting.
        g_queue.fileLoadSlot = slot;
    } else {
        Buffer_FreeSlot(slot);  // a refused load does not keep its buffer
    }
    return queued;
}

// Remembers the slot number and not the buffer, so the buffer must still exist when the load runs.
// Its contents are not checked here.
bool Game_QueueLoadFromBuffer(int32_t bufferSlot) {
    if (g_queue.fileLoadSlot != -1) {
        g_DebugOutputChannel.Printf("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(bufferSlot)) {
        g_DebugOutputChannel.Printf("WARNING: No buffer available for %d\n", bufferSlot);
        return false;
    }
    g_queue.queuedSlot = bufferSlot;
    QueueDebuggerMessage("Load game");
    return true;
}

// Carries out the waiting load, if there is one. True only when a save was applied; a missing
// buffer or a failed parse prints a warning and leaves the game as it was.
bool Game_ProcessQueuedLoad() {
    if (g_queue.queuedSlot < 0) return false;
    const int32_t slot = g_queue.queuedSlot;
    // Cleared before the work begins, so one request is tried once, however it ends.
    g_queue.queuedSlot = -1;
    // Worked out before the slot is freed at the end: without a file slot, the buffer came from a
    // script. Variable_Global_Load is told which case it is.
    const bool fromScript = g_queue.fileLoadSlot == -1;
    bool loaded = false;
    CBuffer* buffer = Buffer_Get(slot);
    if (!buffer) {
        g_DebugOutputChannel.Printf("WARNING: No buffer available for %d\n", slot);
    } else {
        buffer->Seek(BUFFER_SEEK_START, 0);
        BufferValueStream s(buffer);
        SavedGame saved;
        if (!ParseSave(s, &saved)) {
            ReportRefused();
        } else {
            // From here on nothing can turn back, which is why the parse had to succeed first. The
            // values set the current room index for RebuildRooms, and the cameras are in place
            // before the rooms whose views refer to them by id.
            ApplyValues(saved.values);
            // The parser has read to the end of the save, so the cursor goes back to the globals.
            // They are the one part read from the buffer again; the rest comes out of `saved`.
            buffer->Seek(BUFFER_SEEK_START, static_cast<int32_t>(saved.globalsCursor));
            Variable_Global_Load(s, fromScript);
            g_SaveLoadHooks.applyCameras(saved.cameras);
            RebuildRooms(saved);
            g_SaveLoadHooks.applyVirtualKeys(saved.virtualKeys);
            loaded = true;
        }
    }
    // Reached on success and failure alike. The stream and the parsed save are out of scope here,
    // so neither outlives the buffer. A script's own buffer is left alone.
    if (g_queue.fileLoadSlot != -1) {
        Buffer_FreeSlot(g_queue.fileLoadSlot);
        g_queue.fileLoadSlot = -1;
    }
    return loaded;
}

// Drops a waiting load without running it. Only the buffer made for a file load is freed; one
// queued by a script still belongs to the script.
void Game_ResetLoadQueue() {
    if (g_queue.fileLoadSlot != -1) Buffer_FreeSlot(g_queue.fileLoadSlot);
    g_queue = LoadQueue();
}

// ---- default seams of the cameras and virtual keys ------------------------------------------------------------------

void GameSave_WriteNoSlots(BufferValueStream& s) { s.WriteInt32(0); }

// Checks the camera section and moves past it without keeping anything, so `parsed` stays null.
// The lone 0 from GameSave_WriteNoSlots passes as a section without slots.
bool GameSave_SkipCameras(BufferValueStream& s, void** parsed) {
    *parsed = nullptr;
    int32_t slots = 0;
    if (!s.ReadCount(&slots, 1 << 16, 4)) return false;
    for (int32_t i = 0; i < slots; ++i) {
        int32_t present = 0;
        if (!s.ReadInt32(&present)) return false;
        if (present == 0) continue;
        if (present != 1) return false;
        int32_t word = 0;
        float f = 0;
        if (!s.ReadInt32(&word)) return false;
        // A present slot holds one integer, 105 floats (6 * 16 + 9) and five integers. That is 111
        // words or 444 bytes after the presence word, and all of them must be read for the next
        // slot to line up.
        for (int k = 0; k < 6 * 16 + 9; ++k) {
            if (!s.ReadFloat(&f)) return false;
        }
        for (int k = 0; k < 5; ++k) {
            if (!s.ReadInt32(&word)) return false;
        }
    }
    return true;
}

bool GameSave_ReadNoVirtualKeys(BufferValueStream& s, void** parsed) {
    *parsed = nullptr;
    int32_t count = 0;
    // Only an empty section is accepted, because key records cannot be skipped here. Any other
    // count fails the entire parse, and with it the load.
    return s.ReadInt32(&count) && count == 0;
}

// ---- builtins -------------------------------------------------------------------------------------------------------

namespace {

void F_GameSave(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* name = ZBGetString(args, 0);
    // A temporary buffer that starts at 128 KiB and grows as needed. It is freed below whether or
    // not the save worked, and the file is written only after the save has been completed in
    // memory.
    const int32_t slot = Buffer_Create(131072, BUFFER_GROW, 1);
    CBuffer* buffer = Buffer_Get(slot);
    if (!buffer) return;
    if (Game_SaveToBuffer(slot)) buffer->SaveToFile(name, 0, -1);
    Buffer_FreeSlot(slot);
}

void F_GameLoad(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The result is dropped and the script runs on in the old state; the saved state takes over
    // when the queue is processed.
    if (argc >= 1) Game_LoadFromFile(ZBGetString(args, 0));
}

void F_GameSaveBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1) Game_SaveToBuffer(ZBGetRef(args, 0, REFTAG_BUFFER, false));
}

void F_GameLoadBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The buffer stays with the script, which has to keep it alive until the queued load has run.
    if (argc >= 1) Game_QueueLoadFromBuffer(ZBGetRef(args, 0, REFTAG_BUFFER, false));
}

}  // namespace

// Each builtin is registered with one argument, yet the handlers still test argc before they read
// it.
void GameSave_RegisterBuiltins() {
    Function_Add("game_load", F_GameLoad, 1);
    Function_Add("game_save", F_GameSave, 1);
    Function_Add("game_save_buffer", F_GameSaveBuffer, 1);
    Function_Add("game_load_buffer", F_GameLoadBuffer, 1);
}
