// Path constraints: bones placed along the curves of a path attachment.
#include "kits/skeleton/SkeletonKit.h"

namespace skel {

void PathConstraint::ComputeWorldPositions(PathAttachment&, int, bool) {}

void PathConstraint::Update() {
    // Bones keep the pose of their own transforms until the path follow is
    // built; the constraint's values are still animated and mixed.
}

int SkeletonClipping::ClipStart(const Slot&, const ClippingAttachment& clip) {
    m_clip = &clip;
    return 0;
}
void SkeletonClipping::ClipEnd(const Slot& slot) {
    if (m_clip && m_clip->endSlot == &slot.data) ClipEnd();
}
void SkeletonClipping::ClipEnd() { m_clip = nullptr; }
void SkeletonClipping::ClipTriangles(const float*, const uint16_t*, int, const float*) {}

}  // namespace skel
