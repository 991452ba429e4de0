// The skeleton state of one instance of a skeleton sprite: its own kit
// skeleton, animation state and bounds, posed for the instance's frame
// position (image_index turned into animation time at the sprite's speed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ScriptObject.h"
#include "kits/skeleton/SkeletonKit.h"

class CInstance;
class CSprite;
class CSkeletonSprite;

// The highest animation track a skeleton instance takes: the kit keeps one
// slot for every track up to the highest used, so a script's track number
// beyond this is refused rather than sizing that table.
constexpr int32_t SKELETON_MAX_TRACK = 1023;

// A skin that scripts combined from a skeleton's skins: a script object that
// stays alive (a root) while skeleton instances show it.
class CSkeletonSkin : public CScriptObject {
public:
    // Null when memory runs out; the kit skin becomes the object's.
    static CSkeletonSkin* Create(skel::Skin* skin);
    ~CSkeletonSkin() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;
    void AddRef();
    void Release();

    skel::Skin* kitSkin = nullptr;
    bool ownsSkin = true;
    int32_t referenceCount = 0;
};

// The skin object a value holds, or null.
CSkeletonSkin* SkeletonSkin_FromValue(const RValue* value);

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(const CSkeletonSprite* sprite);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    // Sets a track's animation (null on track 0: the first one); true when a
    // track-0 change started a crossfade.
    bool SetAnimation(const char* name, int32_t track, bool loop, CInstance* instance);
    // The frame count of track 0's animation at the timing sprite's speed.
    float FrameCount(const CSprite* sprite) const;
    // Poses the skeleton for a frame position, scale and angle (degrees);
    // true when the pose was recomputed.
    bool Update(float frame, float xscale, float yscale, float angle, CInstance* instance, const CSprite* sprite);
    // The same with the animation events of the pose going to
    // `eventInstance` (none: wherever they go now), without its Animation
    // Update event.
    bool UpdateRaising(CInstance* eventInstance, float frame, float xscale, float yscale, float angle,
                       const CSprite* sprite);
    void UpdateWorld();
    // Poses the skeleton for the instance's frame position (taking the
    // frames its animation step wrapped away) and its scale and angle.
    bool UpdateForInstance(CInstance* instance);
    // Shows the named skin (null: the default one) and resets the slots.
    void SetSkin(const char* name);
    // Shows a skin object (held by one reference) and resets the slots.
    void SetSkinObject(CSkeletonSkin* skin);
    // A skin object holding the attachments and constraints of the named
    // skins, in order; a name no skin has is reported and skipped.
    CSkeletonSkin* CreateSkin(const char* name, const std::vector<std::string>& skinNames);
    // Mixes from one animation to another over `duration` seconds; nothing
    // when either name is no animation.
    void SetMix(const char* from, const char* to, float duration);
    // A track's frame position at the game speed (0 without an entry), and
    // moving the track there.
    float GetTrackFrame(int32_t track) const;
    void SetTrackFrame(int32_t track, float frame);
    // The name of a track's animation; "" when it has none.
    const char* GetTrackAnimationName(int32_t track) const;
    // Shows an attachment (of any skin) in a slot; messages on the console
    // without skeleton or skin.
    void SetAttachment(const char* slotName, const char* attachmentName);
    // Takes another instance's animations, skin, slot attachments, mixes
    // and pose.
    void CopyFrom(const CSkeletonInstance& source);
    // A region attachment of the instance's own over a rectangle of a
    // texture (borrowed, never freed here); a name already taken raises an
    // error unless `replace`, which switches every slot that showed the
    // old one.
    void AddCustomAttachment(const char* name, const char* pageName, int32_t textureId, int32_t width, int32_t height,
                             float u0, float v0, float u1, float v1, double x, double y, double scaleX, double scaleY,
                             double rotation, const skel::Color& colour, bool replace);
    // The same over a bitmap sprite's frame; colour 0xBBGGRR.
    void AddSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame, double xOrigin, double yOrigin,
                             double xScale, double yScale, double rotation, uint32_t colour, double alpha,
                             bool replace);
    skel::RegionAttachment* FindCustomAttachment(const char* name) const;
    // Removes a custom attachment (slots showing it show nothing); false
    // when none has the name.
    bool DestroyCustomAttachment(const char* name);
    // Poses the skeleton and gives the box of its rotated bounding boxes at
    // (x, y): left, top, right, bottom; false when it shows none.
    bool GetBoundsBox(float box[4], float frame, float x, float y, float xscale, float yscale, float angle,
                      const CSprite* sprite);

    float lastFrame = 0;
    int32_t lastDirection = 0;
    float lastEventFrame = 0;
    bool drawCollision = false;
    bool forceUpdate = false;
    float lastAngle = 0;
    skel::Skeleton* skeleton = nullptr;
    skel::SkeletonBounds* bounds = nullptr;
    skel::SkeletonBounds* rotatedBounds = nullptr;
    const skel::Animation* currentAnimation = nullptr;
    skel::AnimationState* state = nullptr;
    skel::AnimationStateData* stateData = nullptr;
    const skel::SkeletonData* skeletonData = nullptr;
    // Custom attachments and the one-page atlases that carry them.
    std::vector<skel::RegionAttachment*> customAttachments;
    std::vector<skel::Atlas*> customAtlases;
    CSkeletonSkin* skinObject = nullptr;

private:
    void ReleaseSkinObject();
    void DropCustom(size_t index, skel::Attachment* successor);
};

// The instance's skeleton state for its sprite: made on first use, made
// again when the sprite changed to another skeleton sprite, dropped (null)
// when its sprite is no skeleton sprite.
CSkeletonInstance* Skeleton_ForInstance(CInstance* instance);
// The skeleton state of an instance's skeleton mask sprite (made, replaced
// and dropped as Skeleton_ForInstance does for its sprite).
CSkeletonInstance* Skeleton_ForMask(CInstance* instance);
// Frees the instance's skeleton states.
void Skeleton_ReleaseInstance(CInstance* instance);
// Gives `copy` (an instance copied from `source`) the source's skeleton and
// mask skeleton states (CSkeletonInstance::CopyFrom).
void Skeleton_CopyInstance(CInstance* copy, const CInstance* source);
// Seconds per frame of a timing sprite (null: the game speed's).
double Skeleton_SecondsPerFrame(const CSprite* sprite);
