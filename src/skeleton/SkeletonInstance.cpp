/*
 * Holds the animation state, pose, skin and attachments of a skeleton for a game instance or its
 * mask. Skeleton_ForInstance and Skeleton_ForMask build that state on demand and replace it when
 * the sprite's skeleton data changes. Update turns a change of frame into seconds, moves the
 * tracks forwards or back and applies them to the bones; UpdateWorld then computes the world
 * transforms and, from those, the bounds. Setting forceUpdate makes the next Update pose again at
 * an unchanged frame. Event keys met on the way go to g_eventInstance, which a scope object sets
 * and puts back.
 */
#include "skeleton/SkeletonInstance.h"

#include <algorithm>
#include <cmath>

#include "assets/Sprite.h"
#include "core/DebugOutput.h"
#include "core/RootSet.h"
#include "gamedata/EventKinds.h"
#include "graphics/TexturePages.h"
#include "library/ds/DsEventMaps.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "skeleton/SkeletonSprite.h"
#include "vm/Error.h"
#include "vm/interpreter/Switches.h"

namespace {

// The instance whose skeleton is being drawn or updated: animation events
// reach it. Suppressed while it is drawn again at a frame position whose
// events were already delivered (a second view).
CInstance* g_eventInstance = nullptr;
// Worked out again in Update whenever there is an event instance, and read by OnAnimationState
// while the tracks are moved and applied.
bool g_eventsSuppressed = false;

// Scopes nest, and a null instance leaves the outer one in place. That is how UpdateRaising can
// call Update with null and still have event keys reach its instance.
struct EventInstanceScope {
    CInstance* saved;
    explicit EventInstanceScope(CInstance* instance) : saved(g_eventInstance) {
        if (instance) g_eventInstance = instance;
    }
    ~EventInstanceScope() { g_eventInstance = saved; }
};

// Every skeleton's animation state reports here; an event key runs the
// instance's Animation Event with its values in event_data, at once.
void OnAnimationState(skel::AnimationState&, skel::EventType type, skel::TrackEntry& entry, const skel::Event* event) {
    if (type != skel::EventType::Event || !event || !event->data) return;
    if (!g_eventInstance || g_eventsSuppressed) return;
    // The key's own string wins; if it is empty, the one in the event's definition is used.
    const char* text = !event->stringValue.empty() ? event->stringValue.c_str() : event->data->stringValue.c_str();
    // Each entry is a key, a number and a text, with a null text where the number is the value.
    g_EventDataMap = DsMap_CreateFromArgs(5, "name", 0.0, event->data->name.c_str(), "track", double(entry.trackIndex),
                                          nullptr, "integer", double(event->intValue), nullptr, "float",
                                          double(event->floatValue), nullptr, "string", 0.0, text);
    Instance_PerformEvent(g_eventInstance, g_eventInstance, EV_OTHER, OTHER_ANIMATION_EVENT);
    // The map lives only as long as the event, so a script must copy what it wants to keep.
    if (g_EventDataMap >= 0) DsMap_Destroy(g_EventDataMap);
    g_EventDataMap = -1;
}

// Brings x into 0 up to n. The second fmod handles negatives: -1 with n = 10 gives -1 + 10 = 9,
// and 12 gives 2. An n of 0 or less returns x unchanged, which avoids a division by zero.
float Wrap(float x, float n) {
    if (n <= 0 || (x >= 0 && x < n)) return x;
    return std::fmod(std::fmod(x, n) + n, n);
}

// Moves every track back by -delta seconds (delta < 0): the mixing chains
// deepest first, a track that would go below 0 looping from its end or
// stopping at 0.
void Rewind(skel::AnimationState& state, double delta) {
    for (skel::TrackEntry* entry : state.tracks) {
        if (!entry) continue;
        entry->trackTime += delta;
        skel::Vec<skel::TrackEntry*> chain;
        // Collects the entries being mixed out, newest first, so the loop below can walk the list
        // from its end and treat the oldest first.
        for (skel::TrackEntry* from = entry->mixingFrom; from; from = from->mixingFrom) chain.push_back(from);
        for (size_t i = chain.size(); i-- > 0;) {
            skel::TrackEntry* from = chain[i];
            from->trackTime = std::max(0.0, from->trackTime + delta * from->timeScale);
            // The mix itself still moves forwards while the animation times go back, so a
            // crossfade finishes even during reverse playback.
            if (from->mixingTo) from->mixingTo->mixTime += std::fabs(delta);
        }
        if (entry->trackTime < 0) {
            const double duration = entry->animation ? entry->animation->duration : 0;
            // A looping entry at -0.25 seconds in a 2 second animation moves to 1.75.
            entry->trackTime = entry->loop && duration > 0 ? duration - std::fmod(-entry->trackTime, duration) : 0.0;
        }
    }
    state.Update(0);
}

}  // namespace

// Playback type 1, a speed of 0 or no sprite means one frame for each game step; otherwise the
// speed is in frames per second, so 15 gives 1/15 second. If the game speed is not positive, 1/60
// is used.
double Skeleton_SecondsPerFrame(const CSprite* sprite) {
    if (sprite && sprite->m_playbackSpeedType != 1 && sprite->m_playbackSpeed != 0)
        return 1.0 / double(sprite->m_playbackSpeed);
    const double fps = GameSpeed_Get();
    return fps > 0 ? 1.0 / fps : 1.0 / 60.0;
}

// Without a loaded sprite the object stays empty and skeleton is null, which callers test for. The
// skeleton data is the sprite's and is not deleted here, so it must outlive this object.
CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* sprite) {
    if (!sprite || !sprite->Loaded()) return;
    skeletonData = sprite->skeletonData;
    skeleton = new skel::Skeleton(*skeletonData);
    skeleton->yDown = true;
    stateData = new skel::AnimationStateData(*skeletonData);
    state = new skel::AnimationState(*stateData);
    state->rendererObject = this;
    state->listener = OnAnimationState;
    // Needs the data and the state made above. A skeleton without animations keeps an empty track
    // 0.
    if (!skeletonData->animations.empty()) SetAnimation(nullptr, 0, true, nullptr);
    SetSkin(nullptr);
    // bounds keeps the polygons without the instance's angle, while rotatedBounds is turned by it
    // in UpdateWorld.
    bounds = new skel::SkeletonBounds;
    rotatedBounds = new skel::SkeletonBounds;
}

// Wraps a skin in a collectable object that scripts can hold. The kind set here is what
// SkeletonSkin_FromValue checks before it casts.
CSkeletonSkin* CSkeletonSkin::Create(skel::Skin* skin) {
    auto* o = new CSkeletonSkin();
    if (!o) return nullptr;
    o->TakeGCSlot();
    o->m_objectKind = OBJECT_KIND_SKELETON_SKIN;
    o->kitSkin = skin;
    return o;
}

CSkeletonSkin::~CSkeletonSkin() {
    // The skin is deleted with the object only if the object owns it.
    if (ownsSkin) delete kitSkin;
    GiveBackGCSlot();
}

void CSkeletonSkin::Free(bool keepMap) { FreeMembersAndDelete(keepMap, nullptr); }

void CSkeletonSkin::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

// The first user makes the object a collector root, so a skin that is being shown survives even if
// no script variable holds it.
void CSkeletonSkin::AddRef() {
    if (referenceCount++ == 0) GC_AddRoot(this);
}

// Only the last release removes the root. With two skeletons showing the skin, the count goes 2,
// 1, 0 and the root goes at 0. The object is not deleted here but left to the collector.
void CSkeletonSkin::Release() {
    if (referenceCount > 0 && --referenceCount == 0) GC_RemoveRoot(this);
}

// Gives null for a null pointer, a value that is not an object, or an object of another kind, so
// script arguments can be passed straight in.
CSkeletonSkin* SkeletonSkin_FromValue(const RValue* value) {
    if (!value || RValue_GetKind(value) != VALUE_OBJECT || !value->obj) return nullptr;
    return value->obj->m_objectKind == OBJECT_KIND_SKELETON_SKIN ? static_cast<CSkeletonSkin*>(value->obj) : nullptr;
}

// The order matters: releasing the skin and dropping custom attachments both reach into the
// skeleton, so it goes last, and the state goes before the mix data it was built on.
CSkeletonInstance::~CSkeletonInstance() {
    ReleaseSkinObject();
    while (!customAttachments.empty()) DropCustom(customAttachments.size() - 1, nullptr);
    delete state;
    delete stateData;
    delete rotatedBounds;
    delete bounds;
    delete skeleton;
}

// Returns true only when track 0 starts the animation with a mix. False therefore covers an
// unknown name as well as a start without a mix, and is not a sign of failure.
bool CSkeletonInstance::SetAnimation(const char* name, int32_t track, bool loop, CInstance* instance) {
    if (!skeletonData || !state || track < 0) return false;
    const skel::Animation* animation = nullptr;
    // A null name means the first animation, but only on track 0; on other tracks it finds
    // nothing.
    if (!name && track == 0) animation = skeletonData->animations.empty() ? nullptr : skeletonData->animations[0].get();
    else if (name) animation = skeletonData->FindAnimation(name);
    if (!animation) return false;
    if (skel::TrackEntry* current = state->GetCurrent(track); current && current->animation) {
        if (stateData->GetMix(current->animation, animation) == 0) {
            // With no mix time set between the two, an empty animation of zero length is put in
            // between, so the new animation does not blend out of the old one.
            skel::TrackEntry* empty = state->SetEmptyAnimation(track, 0);
            if (empty) empty->mixDuration = 0, empty->trackEnd = 0;
            // With image_speed 0 the frame does not advance by itself, so the state is moved on by
            // a millisecond here.
            if (instance && instance->image_speed == 0) state->Update(0.001);
        }
    }
    skel::TrackEntry* entry = state->SetAnimation(track, animation, loop);
    // Other tracks leave currentAnimation, lastFrame and forceUpdate alone, because the instance's
    // frame follows track 0.
    if (track != 0) return false;
    currentAnimation = animation;
    // During a mix lastFrame is kept, so the next Update measures its step from the old frame and
    // the crossfade runs on smoothly.
    if (entry && entry->mixDuration != 0) return true;
    lastFrame = 0;
    forceUpdate = true;
    return false;
}

// A 2 second animation at 15 frames a second gives 30. Returns 0 when track 0 has no animation,
// which Update takes to mean there is nothing to wrap.
float CSkeletonInstance::FrameCount(const CSprite* sprite) const {
    const skel::TrackEntry* e = state ? state->GetCurrent(0) : nullptr;
    if (!e || !e->animation) return 0;
    return float(e->animation->duration / Skeleton_SecondsPerFrame(sprite));
}

// Returns true if a pose was applied. With an instance, the Animation Update event and the world
// transforms run even when nothing changed; without one, an unchanged call returns early and the
// last bounds stay valid.
bool CSkeletonInstance::Update(float frame, float xscale, float yscale, float angle, CInstance* instance,
                               const CSprite* sprite) {
    if (!skeleton) return false;
    const bool frameChanged = std::fabs(double(lastFrame) - double(frame)) > g_VMCompareEpsilon;
    bool result = false;
    const EventInstanceScope eventScope(instance);
    if (forceUpdate || frameChanged || skeleton->scaleX != xscale || skeleton->scaleY != yscale || lastAngle != angle) {
        if (!sprite && instance) sprite = Sprite_Get(instance->sprite_index);
        if (g_eventInstance) {
            // A forced update always delivers events; otherwise a frame equal to the last one
            // delivered stays silent.
            g_eventsSuppressed = !forceUpdate && lastEventFrame == frame;
            if (!g_eventsSuppressed) lastEventFrame = frame;
        }
        const double spf = Skeleton_SecondsPerFrame(sprite);
        const float m = FrameCount(sprite);
        // No animation or one without length has no frames to step through, so the state is moved
        // on by a whole second instead.
        if (forceUpdate && m == 0) {
            state->Update(1.0);
        } else if (frameChanged && frame != lastFrame) {
            double from = lastFrame, to = frame;
            const float diff = frame - lastFrame;
            // A jump of half the animation or more gives direction 0, so the next change is not
            // mistaken for a wrap.
            const int32_t direction = std::fabs(diff) < m * 0.5f ? (diff > 0 ? 1 : -1) : 0;
            // Playing forwards over the end: with 10 frames, going from 9 to 1 makes to = 11, a
            // step of 2 frames instead of -8.
            if (lastDirection > 0 && lastFrame > frame) to = double(frame) + m;
            // The same in reverse: going from 1 to 9 makes from = 11, a step of -2 frames that
            // goes to Rewind.
            if (lastDirection < 0 && frame > lastFrame) from = double(lastFrame) + m;
            const double delta = (to - from) * spf;
            if (delta >= 0) state->Update(delta);
            else Rewind(*state, delta);
            // Keeps lastFrame inside the animation, so the next difference is measured from a real
            // frame.
            if (m > 0 && (frame < 0 || frame >= m)) frame = Wrap(frame, m);
            lastDirection = direction;
            lastFrame = frame;
        } else if (forceUpdate) {
            state->Update(0);
        }
        state->Apply(*skeleton);
        // The pose stays at the origin because drawing and box queries add x and y themselves. One
        // pose can then serve an instance that only moves.
        skeleton->x = skeleton->y = 0;
        skeleton->scaleX = xscale, skeleton->scaleY = yscale;
        forceUpdate = false;
        lastAngle = angle;
        result = true;
    } else if (!instance) {
        return false;
    }
    // Scripts may move bones before the world transforms are computed.
    if (instance) Instance_PerformEvent(instance, instance, EV_OTHER, OTHER_ANIMATION_UPDATE);
    UpdateWorld();
    return result;
}

// Event keys reach eventInstance, but since Update itself gets null, the Animation Update event
// does not run.
bool CSkeletonInstance::UpdateRaising(CInstance* eventInstance, float frame, float xscale, float yscale, float angle,
                                      const CSprite* sprite) {
    const EventInstanceScope eventScope(eventInstance);
    return Update(frame, xscale, yscale, angle, nullptr, sprite);
}

// The bounds read the bones' world transforms, so those come first. Uses lastAngle, which Update
// must have stored by then.
void CSkeletonInstance::UpdateWorld() {
    skeleton->UpdateWorldTransform();
    bounds->Update(*skeleton, true);
    rotatedBounds->Update(*skeleton, true);
    const double theta = -double(lastAngle) * 3.1415927 / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    bool first = true;
    // Polygons past the count are kept from earlier poses and are not shown.
    for (int32_t k = 0; k < rotatedBounds->count; ++k) {
        auto& polygon = rotatedBounds->polygons[size_t(k)];
        for (size_t i = 0; i + 1 < polygon.vertices.size(); i += 2) {
            const double x = polygon.vertices[i], y = polygon.vertices[i + 1];
            const double rx = x * c - y * s, ry = x * s + y * c;
            polygon.vertices[i] = rx, polygon.vertices[i + 1] = ry;
            // The box is built again from the turned corners, as turning the old box would give a
            // looser fit. The first corner replaces the unrotated limits and the rest widen them.
            if (first) {
                rotatedBounds->minX = rotatedBounds->maxX = rx;
                rotatedBounds->minY = rotatedBounds->maxY = ry;
                first = false;
            } else {
                rotatedBounds->minX = std::min(rotatedBounds->minX, rx);
                rotatedBounds->maxX = std::max(rotatedBounds->maxX, rx);
                rotatedBounds->minY = std::min(rotatedBounds->minY, ry);
                rotatedBounds->maxY = std::max(rotatedBounds->maxY, ry);
            }
        }
    }
}

// Brings the pose to the given frame first. Returns false and leaves box untouched if the skeleton
// shows no bounding box. With x = 100 and a minX of -16, the left edge is 84.
bool CSkeletonInstance::GetBoundsBox(float box[4], float frame, float x, float y, float xscale, float yscale,
                                     float angle, const CSprite* sprite) {
    Update(frame, xscale, yscale, angle, nullptr, sprite);
    if (!skeleton || rotatedBounds->count == 0) return false;
    box[0] = float(x + rotatedBounds->minX), box[1] = float(y + rotatedBounds->minY);
    box[2] = float(x + rotatedBounds->maxX), box[3] = float(y + rotatedBounds->maxY);
    return true;
}

bool CSkeletonInstance::UpdateForInstance(CInstance* instance) {
    const EventInstanceScope eventScope(instance);
    // The carry lets Update see the full step across a wrap: index 1 with a carry of 10 is frame
    // 11, so from frame 9 the step is 2. It is cleared at once so that it counts only one time.
    const float frame = instance->GetImageIndex() + instance->image_wrap_carry;
    instance->image_wrap_carry = 0;
    return Update(frame, instance->image_xscale, instance->image_yscale, instance->image_angle, nullptr,
                  Sprite_Get(instance->sprite_index));
}

// Stops showing the skin object (the skeleton then shows no skin).
void CSkeletonInstance::ReleaseSkinObject() {
    if (!skinObject) return;
    // Taken off the skeleton before the release, since the collector may free the skin once the
    // root is gone.
    if (skeleton && skeleton->skin) skeleton->SetSkin(static_cast<skel::Skin*>(nullptr));
    skinObject->Release();
    skinObject = nullptr;
}

void CSkeletonInstance::SetSkinObject(CSkeletonSkin* skin) {
    // Setting the skin already shown does nothing, which keeps attachments that were changed on
    // the slots.
    if (!skeleton || !skin || skeleton->skin == skin->kitSkin) return;
    ReleaseSkinObject();
    skinObject = skin;
    skin->AddRef();
    skeleton->SetSkin(skin->kitSkin);
    skeleton->SetSlotsToSetupPose();
}

// Merges the named skins in order into a new one. Names not found are reported and skipped, so the
// result may be empty but is still returned. Nothing is shown until SetSkinObject is called.
CSkeletonSkin* CSkeletonInstance::CreateSkin(const char* name, const std::vector<std::string>& skinNames) {
    auto* skin = new skel::Skin(name ? name : "");
    for (const std::string& n : skinNames) {
        if (const skel::Skin* from = skeletonData ? skeletonData->FindSkin(n) : nullptr) skin->AddSkin(*from);
        else g_OutputChannel.Printf("Skin %s not found in skeleton\n", n.c_str());
    }
    CSkeletonSkin* o = CSkeletonSkin::Create(skin);
    if (!o) delete skin;
    return o;
}

// A null name means the data's default skin. An unknown name keeps the current skin but still
// resets the slots to their setup attachments. Any skin object is released first, whatever the
// name.
void CSkeletonInstance::SetSkin(const char* name) {
    if (!skeleton) return;
    ReleaseSkinObject();
    if (!name) {
        if (!skeletonData->defaultSkin || skeletonData->defaultSkin->name.empty()) return;
        name = skeletonData->defaultSkin->name.c_str();
    }
    // Asking for the current skin returns before the slots are reset, so repeated calls do not
    // undo attachment changes.
    if (skeleton->skin && skeleton->skin->name == name) return;
    if (skel::Skin* skin = skeletonData->FindSkin(name)) skeleton->SetSkin(skin);
    skeleton->SetSlotsToSetupPose();
}

// Sets one direction only, from the first to the second. SetAnimation reads it when it swaps
// animations; if either name is unknown, nothing changes.
void CSkeletonInstance::SetMix(const char* from, const char* to, float duration) {
    if (!skeletonData || !stateData || !from || !to) return;
    const skel::Animation* a = skeletonData->FindAnimation(from);
    const skel::Animation* b = skeletonData->FindAnimation(to);
    if (a && b) stateData->SetMix(a, b, duration);
}

namespace {

// Null for a negative or too large track number, and a track inside the range may also hold null.
skel::TrackEntry* TrackEntryOf(const skel::AnimationState* state, int32_t track) {
    if (track < 0 || !state || size_t(track) >= state->tracks.size()) return nullptr;
    return state->tracks[size_t(track)];
}

}  // namespace

// Counts in game steps, not in the sprite's playback speed. At 60 steps a second, a track time of
// 2.5 in a 2 second animation is 150 wrapped at 120, so 30.
float CSkeletonInstance::GetTrackFrame(int32_t track) const {
    const skel::TrackEntry* e = TrackEntryOf(state, track);
    const int32_t speed = int32_t(GameSpeed_Get());
    if (!e || !e->animation || speed <= 0) return 0;
    return Wrap(float(speed * e->trackTime), float(speed * e->animation->duration));
}

void CSkeletonInstance::SetTrackFrame(int32_t track, float frame) {
    skel::TrackEntry* e = TrackEntryOf(state, track);
    const int32_t speed = int32_t(GameSpeed_Get());
    if (!e || !e->animation || speed <= 0) return;
    // The reverse of GetTrackFrame: at 60 steps a second and 2 seconds, frame 150 wraps to 30 and
    // becomes 0.5 seconds.
    e->trackTime = Wrap(frame, float(speed * e->animation->duration)) / speed;
    forceUpdate = true;
}

const char* CSkeletonInstance::GetTrackAnimationName(int32_t track) const {
    const skel::TrackEntry* e = TrackEntryOf(state, track);
    return e && e->animation ? e->animation->name.c_str() : "";
}

// Looks in the current skin, then in the data's other skins, then among the custom attachments, so
// a custom one is hidden by a skin attachment of the same name on that slot. A name found nowhere
// leaves the slot as it is.
void CSkeletonInstance::SetAttachment(const char* slotName, const char* attachmentName) {
    if (!skeleton || !skeleton->skin) {
        g_OutputChannel.Printf(
            skeleton ? "Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n"
                     : "Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
            attachmentName ? attachmentName : "", slotName ? slotName : "");
        return;
    }
    if (!slotName || !attachmentName) return;
    skel::Slot* slot = skeleton->FindSlot(slotName);
    if (!slot) return;
    const int index = slot->data.index;
    skel::Attachment* a = skeleton->skin->GetAttachment(index, attachmentName);
    for (size_t i = 0; !a && i < skeletonData->skins.size(); ++i)
        if (skeletonData->skins[i].get() != skeleton->skin)
            a = skeletonData->skins[i]->GetAttachment(index, attachmentName);
    if (!a) a = FindCustomAttachment(attachmentName);
    if (a) slot->SetAttachment(a);
}

skel::RegionAttachment* CSkeletonInstance::FindCustomAttachment(const char* name) const {
    if (!name) return nullptr;
    for (skel::RegionAttachment* a : customAttachments)
        if (a->name == name) return a;
    return nullptr;
}

// Slots that show the custom attachment at `index` show `successor`
// instead; its atlas goes (the texture is borrowed) and it loses the
// reference the list held.
void CSkeletonInstance::DropCustom(size_t index, skel::Attachment* successor) {
    // customAttachments and customAtlases are parallel lists, so one index serves both and both
    // are erased together. Slots are switched over before the release so that none is left showing
    // a dropped attachment.
    skel::RegionAttachment* old = customAttachments[index];
    if (skeleton)
        for (auto& slot : skeleton->slots)
            if (slot->attachment == old) slot->SetAttachment(successor);
    skel::Atlas* atlas = customAtlases[index];
    for (auto& page : atlas->pages) {
        delete static_cast<SkeletonPageTexture*>(page->rendererObject);
        page->rendererObject = nullptr;
    }
    delete atlas;
    skel::Attachment_Release(old);
    customAttachments.erase(customAttachments.begin() + std::ptrdiff_t(index));
    customAtlases.erase(customAtlases.begin() + std::ptrdiff_t(index));
}

// Slots showing the attachment become empty. Returns false for a null or unknown name.
bool CSkeletonInstance::DestroyCustomAttachment(const char* name) {
    for (size_t i = 0; name && i < customAttachments.size(); ++i)
        if (customAttachments[i]->name == name) {
            DropCustom(i, nullptr);
            return true;
        }
    return false;
}

// Builds an atlas of one page and one region around a texture that is already loaded, so that the
// attachment draws like one from a skeleton file.
void CSkeletonInstance::AddCustomAttachment(const char* name, const char* pageName, int32_t textureId, int32_t width,
                                            int32_t height, float u0, float v0, float u1, float v1, double x, double y,
                                            double scaleX, double scaleY, double rotation, const skel::Color& colour,
                                            bool replace) {
    if (!name) return;
    // The list's size stands for nothing to replace.
    size_t replaced = customAttachments.size();
    for (size_t i = 0; i < customAttachments.size(); ++i)
        if (customAttachments[i]->name == name) {
            if (!replace) Error_Raise("Custom attachment with name '%s' already exists", name);
            else replaced = i;
        }
    auto page = skel::Make<skel::AtlasPage>();
    page->name = pageName ? pageName : "";
    const CTexturePage* texture = TexturePage_Get(textureId, true);
    page->width = texture ? texture->width : width;
    page->height = texture ? texture->height : height;
    // Marked as borrowed and stored with the page's serial, so ResolvePage can tell when the page
    // has been freed and its id used again.
    page->rendererObject = new SkeletonPageTexture{nullptr, textureId, true, TexturePage_Serial(textureId)};
    auto region = skel::Make<skel::AtlasRegion>();
    region->name = name;
    // The region keeps a plain pointer, taken before the page's ownership moves into the atlas;
    // the page itself does not move.
    region->page = page.get();
    region->width = region->originalWidth = width;
    region->height = region->originalHeight = height;
    region->u = u0, region->v = v0, region->u2 = u1, region->v2 = v1;
    auto* a = new skel::RegionAttachment(name);
    a->path = name;
    a->SetRegion(*region);
    a->width = width, a->height = height;
    a->x = x, a->y = y, a->scaleX = scaleX, a->scaleY = scaleY, a->rotation = rotation;
    a->color = colour;
    // Works out the corner offsets from the size, position, scale, rotation and region set above,
    // so it has to come after them.
    a->UpdateOffset();
    skel::Vec<skel::Own<skel::AtlasPage>> pages;
    pages.push_back(std::move(page));
    skel::Vec<skel::Own<skel::AtlasRegion>> regions;
    regions.push_back(std::move(region));
    skel::Atlas* atlas = skel::Atlas::FromParts(std::move(pages), std::move(regions), nullptr);
    if (replaced < customAttachments.size()) {
        // The new attachment already exists here, so slots pass straight from old to new. It then
        // takes the old index in both lists.
        DropCustom(replaced, a);
        customAttachments.insert(customAttachments.begin() + std::ptrdiff_t(replaced), a);
        customAtlases.insert(customAtlases.begin() + std::ptrdiff_t(replaced), atlas);
    } else {
        customAttachments.push_back(a);
        customAtlases.push_back(atlas);
    }
}

void CSkeletonInstance::AddSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame, double xOrigin,
                                            double yOrigin, double xScale, double yScale, double rotation,
                                            uint32_t colour, double alpha, bool replace) {
    const char* spriteName = sprite && sprite->m_name ? sprite->m_name : "";
    if (!sprite || sprite->m_tpes.empty()) {
        g_DebugOutputChannel.Printf("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    // Frames past the end wrap round: frame 7 of 3 gives 1.
    const TexturePageEntry* e = sprite->m_tpes[size_t(frame) % sprite->m_tpes.size()];
    const CTexturePage* page = e ? TexturePage_Get(e->texture, true) : nullptr;
    if (!page) {
        g_DebugOutputChannel.Printf("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    // Coordinates over the page's own size (the draw maps them onto its
    // device texture).
    if (page->width <= 0 || page->height <= 0) return;
    // On a page 1024 wide, an entry at x 256 with width 128 gets u from 0.25 to 0.375.
    const float tw = 1.0f / float(page->width), th = 1.0f / float(page->height);
    // Only a warning: the attachment is still added, at its cropped size.
    if (e->w != e->original_width || e->h != e->original_height)
        g_OutputChannel.Printf("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                               spriteName);
    skel::Color c;
    c.r = (colour & 0xFF) / 255.0, c.g = ((colour >> 8) & 0xFF) / 255.0, c.b = ((colour >> 16) & 0xFF) / 255.0;
    c.a = std::clamp(alpha, 0.0, 1.0);
    AddCustomAttachment(name, spriteName, e->texture, e->w, e->h, e->x * tw, e->y * th, (e->x + e->w) * tw,
                        (e->y + e->h) * th, xOrigin - e->x_offset, yOrigin - e->y_offset, xScale, yScale, rotation, c,
                        replace);
}

// Does nothing unless both were built from the same skeleton data. The order counts: setting the
// skin resets the slots, and SetAttachment searches the skin and the custom list, so both must be
// in place before the slots are copied.
void CSkeletonInstance::CopyFrom(const CSkeletonInstance& source) {
    if (!source.skeleton || !skeleton || skeletonData != source.skeletonData) return;
    for (size_t i = 0; i < source.state->tracks.size(); ++i)
        if (const skel::TrackEntry* e = source.state->tracks[i]; e && e->animation)
            SetAnimation(e->animation->name.c_str(), int32_t(i), true, nullptr);
    if (source.skinObject) SetSkinObject(source.skinObject);
    else SetSkin(source.skeleton->skin ? source.skeleton->skin->name.c_str() : "");
    for (size_t i = 0; i < source.customAttachments.size(); ++i) {
        const skel::RegionAttachment& a = *source.customAttachments[i];
        const skel::Atlas& atlas = *source.customAtlases[i];
        if (atlas.regions.empty() || atlas.pages.empty()) continue;
        const skel::AtlasRegion& r = *atlas.regions[0];
        const auto* t = static_cast<const SkeletonPageTexture*>(atlas.pages[0]->rendererObject);
        // A page freed since (its sprite deleted) is not taken again.
        if (t && t->borrowed && TexturePage_Serial(SkeletonPageTexture_Id(t)) != t->serial) continue;
        // Passes replace as false, so a name this state already holds raises an error.
        AddCustomAttachment(a.name.c_str(), atlas.pages[0]->name.c_str(), SkeletonPageTexture_Id(t), r.width, r.height,
                            r.u, r.v, r.u2, r.v2, a.x, a.y, a.scaleX, a.scaleY, a.rotation, a.color, false);
    }
    for (size_t i = 0; i < skeletonData->slots.size(); ++i) {
        const skel::Slot* from = source.skeleton->FindSlot(skeletonData->slots[i]->name.c_str());
        if (from && from->attachment) SetAttachment(from->data.name.c_str(), from->attachment->name.c_str());
    }
    for (const auto& m : source.stateData->mixes) stateData->SetMix(m.from, m.to, m.duration);
    drawCollision = source.drawCollision;
    const skel::Bone* root = source.skeleton->bones.empty() ? nullptr : source.skeleton->bones[0].get();
    Update(source.lastFrame, root ? float(root->scaleX) : 1.0f, root ? float(root->scaleY) : 1.0f, source.lastAngle,
           nullptr, nullptr);
    // The next frame change is a fresh start, so it is not read as a wrap.
    lastDirection = 0;
    forceUpdate = false;
}

namespace {

// The skeleton state kept in *slot for a sprite index.
CSkeletonInstance* ForSprite(void** slot, int32_t spriteIndex) {
    auto* current = static_cast<CSkeletonInstance*>(*slot);
    const CSprite* sprite = Sprite_Get(spriteIndex);
    const CSkeletonSprite* data =
        sprite && sprite->m_kind == SPRITE_SKELETON && sprite->m_skeleton && sprite->m_skeleton->Loaded()
            ? sprite->m_skeleton
            : nullptr;
    // State built from other skeleton data cannot be reused, so it is deleted, and pointers kept
    // from an earlier call are then invalid. The same happens when the sprite is gone or is not a
    // loaded skeleton, and the result is null.
    if (current && (!data || current->skeletonData != data->skeletonData)) {
        delete current;
        current = nullptr;
        *slot = nullptr;
    }
    if (!current && data) *slot = current = new CSkeletonInstance(data);
    return current;
}

}  // namespace

CSkeletonInstance* Skeleton_ForInstance(CInstance* instance) {
    return instance ? ForSprite(&instance->skeleton, instance->sprite_index) : nullptr;
}

// The mask has its own state, apart from the one that is drawn, even if both indices name the same
// sprite.
CSkeletonInstance* Skeleton_ForMask(CInstance* instance) {
    return instance ? ForSprite(&instance->mask_skeleton, instance->mask_index) : nullptr;
}

// The copy must already have its sprite and mask index, because its skeleton states are built from
// them here. Parts the source never built are left out.
void Skeleton_CopyInstance(CInstance* copy, const CInstance* source) {
    if (!copy || !source) return;
    if (const auto* from = static_cast<const CSkeletonInstance*>(source->skeleton))
        if (CSkeletonInstance* to = Skeleton_ForInstance(copy)) to->CopyFrom(*from);
    if (const auto* from = static_cast<const CSkeletonInstance*>(source->mask_skeleton))
        if (CSkeletonInstance* to = Skeleton_ForMask(copy)) to->CopyFrom(*from);
}

// Clearing the pointers lets a later Skeleton_ForInstance or Skeleton_ForMask build a new state
// instead of using a deleted one.
void Skeleton_ReleaseInstance(CInstance* instance) {
    delete static_cast<CSkeletonInstance*>(instance->skeleton);
    delete static_cast<CSkeletonInstance*>(instance->mask_skeleton);
    instance->skeleton = nullptr;
    instance->mask_skeleton = nullptr;
}
