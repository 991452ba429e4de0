// Path constraints: bones placed and turned along the curves of the path
// attachment their target slot shows.
#include <algorithm>
#include <cmath>

#include "kits/skeleton/KitMath.h"
#include "kits/skeleton/SkeletonKit.h"

namespace skel {

namespace {

// Bones with a setup length below this are treated as having no length, which keeps the divisions
// by that length in Update apart from zero.
constexpr double kEpsilon = 0.00001;
// States of prevCurve besides a real curve index. They are negative so that they never match an
// index, and they tell which points the vertex buffer holds at the moment.
constexpr int kNone = -1, kBefore = -2, kAfter = -3;

// Extends the path in a straight line before its start. temp holds the first point and then its
// handle, and p is negative: start (0,0), handle (1,0) and p = -5 give (-5,0) with rotation 0.
void AddBeforePosition(double p, const double* temp, int i, double* out, int o) {
    double x1 = temp[i], y1 = temp[i + 1], dx = temp[i + 2] - x1, dy = temp[i + 3] - y1, r = std::atan2(dy, dx);
    out[o] = x1 + p * std::cos(r);
    out[o + 1] = y1 + p * std::sin(r);
    out[o + 2] = r;
}

// The counterpart past the end: temp holds the last handle and then the last point, and p is the
// distance beyond it. Handle (8,0), end (10,0) and p = 3 give (13,0).
void AddAfterPosition(double p, const double* temp, int i, double* out, int o) {
    double x1 = temp[i + 2], y1 = temp[i + 3], dx = x1 - temp[i], dy = y1 - temp[i + 1], r = std::atan2(dy, dx);
    out[o] = x1 + p * std::cos(r);
    out[o + 1] = y1 + p * std::sin(r);
    out[o + 2] = r;
}

void AddCurvePosition(double p, double x1, double y1, double cx1, double cy1, double cx2, double cy2, double x2,
                      double y2, double* out, int o, bool tangents) {
    // At the very start the direction is that of the first handle. NaN comes from dividing 0 by 0
    // on a curve without length and is treated as the start too.
    if (p == 0 || std::isnan(p)) {
        out[o] = x1;
        out[o + 1] = y1;
        out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
        return;
    }
    double tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    double ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    double x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt, y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    out[o] = x;
    out[o + 1] = y;
    if (tangents) {
        // The quadratic curve through the first three control points, taken at p, lies on the
        // tangent of the cubic, so the line from it to the point gives the direction. Close to p =
        // 0 both nearly coincide and the handle is used instead. Without tangents the rotation
        // stays at the 0 it was filled with.
        if (p < 0.001) out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
        else out[o + 2] = std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
    }
}

// The curve holding position p of a path whose curves end at lengths
// (searched from curve on); p becomes the fraction of that curve.
template <class Lengths>
void FindCurve(const Lengths& lengths, double& p, int& curve) {
    // lengths are running totals: with 10 and 30, p = 15 lands on curve 1 and becomes (15 - 10) /
    // (30 - 10) = 0.25. Nothing here stops at the end of the list, so the caller must first bring
    // p into the range of the path.
    for (;; curve++) {
        double length = lengths[static_cast<std::size_t>(curve)];
        if (p > length) continue;
        if (curve == 0) p /= length;
        else {
            double prev = lengths[static_cast<std::size_t>(curve) - 1];
            p = (p - prev) / (length - prev);
        }
        break;
    }
}

// Turns the spaces prepared by Update into distances on the path. For Percent they are fractions
// of its length, so 0.1 on a path of 200 is 20; for Proportional the division undoes the factor
// spacesCount that Update put in.
double Multiplier(SpacingMode mode, double pathLength, int spacesCount) {
    switch (mode) {
    case SpacingMode::Percent: return pathLength;
    case SpacingMode::Proportional: return pathLength / spacesCount;
    default: return 1;
    }
}

}  // namespace

// Fills m_positions with x, y and rotation for each space, reading m_spaces, so Update must have
// prepared those. Without constant speed the stored lengths choose the curve and the fraction
// serves directly as curve parameter; with it the curves are measured in world space, and steps
// along the path come out nearly even.
void PathConstraint::ComputeWorldPositions(PathAttachment& path, int spacesCount, bool tangents) {
    Slot& slot = *target;
    double pos = position;
    // The two extra values are read by Update in tangent mode, where there are as many positions
    // as bones and the loop still looks at x and y behind the last one.
    m_positions.assign(static_cast<std::size_t>(spacesCount) * 3 + 2, 0.0);
    double* out = m_positions.data();
    bool closed = path.closed;
    int verticesLength = path.worldVerticesLength, curveCount = verticesLength / 6, prevCurve = kNone;
    if (!path.constantSpeed) {
        const Vec<float>& lengths = path.lengths;
        // From here on this is the index of the last curve, whose running total is the length of
        // the whole path. Each path point takes six values, a handle, the point and a handle; a
        // closed path has as many curves as points, an open one has one less.
        curveCount -= closed ? 1 : 2;
        if (curveCount < 0 || static_cast<std::size_t>(curveCount) >= lengths.size()) return;
        double pathLength = lengths[static_cast<std::size_t>(curveCount)];
        if (data.positionMode == PositionMode::Percent) pos *= pathLength;
        double multiplier = Multiplier(data.spacingMode, pathLength, spacesCount);
        m_world.assign(8, 0.0);
        double* world = m_world.data();
        for (int i = 0, o = 0, curve = 0; i < spacesCount; i++, o += 3) {
            double space = m_spaces[static_cast<std::size_t>(i)] * multiplier;
            // The first space is 0, so the first bone sits at the position itself and the others
            // follow by adding up.
            pos += space;
            double p = pos;
            if (closed) {
                // fmod keeps the sign, so a negative rest is lifted by one length: -30 on a path
                // of 100 becomes 70. Wrapping can lead back to an earlier curve, which is why the
                // search starts at 0 again.
                p = std::fmod(p, pathLength);
                if (p < 0) p += pathLength;
                curve = 0;
            } else if (p < 0) {
                // Several bones in a row may lie before the start, and the points for it are
                // computed only for the first of them. Offset 2 skips the handle in front of the
                // first point.
                if (prevCurve != kBefore) {
                    prevCurve = kBefore;
                    path.ComputeWorldVertices(slot, 2, 4, world, 0, 2);
                }
                AddBeforePosition(p, world, 0, out, o);
                continue;
            } else if (p > pathLength) {
                if (prevCurve != kAfter) {
                    prevCurve = kAfter;
                    path.ComputeWorldVertices(slot, verticesLength - 6, 4, world, 0, 2);
                }
                AddAfterPosition(p - pathLength, world, 0, out, o);
                continue;
            }
            FindCurve(lengths, p, curve);
            if (curve != prevCurve) {
                prevCurve = curve;
                // The closing curve runs from the last point back to the first, so its eight
                // values come from both ends of the vertex list.
                if (closed && curve == curveCount) {
                    path.ComputeWorldVertices(slot, verticesLength - 4, 4, world, 0, 2);
                    path.ComputeWorldVertices(slot, 0, 4, world, 4, 2);
                } else {
                    path.ComputeWorldVertices(slot, curve * 6 + 2, 8, world, 0, 2);
                }
            }
            // With no distance to the previous position Update cannot take a direction from two
            // points, so it reads the rotation, which must then be computed in the other modes
            // too.
            AddCurvePosition(p, world[0], world[1], world[2], world[3], world[4], world[5], world[6], world[7], out, o,
                             tangents || (i > 0 && space == 0));
        }
        return;
    }
    double* world;
    if (closed) {
        // Lays the points out as point, handle, handle, point and so on, so that curve c begins at
        // c * 6. The leading handle moves to the end, and the first point is repeated behind it to
        // close the loop.
        verticesLength += 2;
        m_world.assign(static_cast<std::size_t>(verticesLength), 0.0);
        world = m_world.data();
        path.ComputeWorldVertices(slot, 2, verticesLength - 4, world, 0, 2);
        path.ComputeWorldVertices(slot, 0, 2, world, verticesLength - 4, 2);
        world[verticesLength - 2] = world[0];
        world[verticesLength - 1] = world[1];
    } else {
        curveCount--;
        // Drops the handle before the first point and the one after the last, which belong to no
        // curve of an open path.
        verticesLength -= 4;
        if (verticesLength < 0) return;
        m_world.assign(static_cast<std::size_t>(verticesLength), 0.0);
        world = m_world.data();
        path.ComputeWorldVertices(slot, 2, verticesLength, world, 0, 2);
    }
    if (curveCount <= 0) return;
    m_curves.assign(static_cast<std::size_t>(curveCount), 0.0);
    double pathLength = 0;
    double x1 = world[0], y1 = world[1], cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
    double tmpx, tmpy, dddfx, dddfy, ddfx, ddfy, dfx, dfy;
    // Measures each curve as four straight pieces by forward differences, so that each step needs
    // only additions. With a step h of 0.25 the factors are 3h = 0.75, 3h² = 0.1875 and 6h³ =
    // 0.09375. m_curves receives running totals, as FindCurve expects.
    for (int i = 0, w = 2; i < curveCount; i++, w += 6) {
        cx1 = world[w], cy1 = world[w + 1], cx2 = world[w + 2], cy2 = world[w + 3], x2 = world[w + 4],
        y2 = world[w + 5];
        tmpx = (x1 - cx1 * 2 + cx2) * 0.1875, tmpy = (y1 - cy1 * 2 + cy2) * 0.1875;
        dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375;
        ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
        dfx = (cx1 - x1) * 0.75 + tmpx + dddfx * 0.16666667, dfy = (cy1 - y1) * 0.75 + tmpy + dddfy * 0.16666667;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx, dfy += ddfy, ddfx += dddfx, ddfy += dddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx, dfy += ddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        // The last step adds dddf here directly, since ddf was not advanced in the step before.
        dfx += ddfx + dddfx, dfy += ddfy + dddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        m_curves[static_cast<std::size_t>(i)] = pathLength;
        x1 = x2, y1 = y2;
    }
    if (data.positionMode == PositionMode::Percent) pos *= pathLength;
    double multiplier = Multiplier(data.spacingMode, pathLength, spacesCount);
    // Running lengths of ten pieces of the current curve, rebuilt when the curve changes, so bones
    // on the same curve share them.
    double segments[10] = {};
    double curveLength = 0;
    for (int i = 0, o = 0, curve = 0, segment = 0; i < spacesCount; i++, o += 3) {
        double space = m_spaces[static_cast<std::size_t>(i)] * multiplier;
        pos += space;
        double p = pos;
        if (closed) {
            p = std::fmod(p, pathLength);
            if (p < 0) p += pathLength;
            curve = 0;
        } else if (p < 0) {
            AddBeforePosition(p, world, 0, out, o);
            continue;
        } else if (p > pathLength) {
            AddAfterPosition(p - pathLength, world, verticesLength - 4, out, o);
            continue;
        }
        FindCurve(m_curves, p, curve);
        if (curve != prevCurve) {
            prevCurve = curve;
            int ii = curve * 6;
            x1 = world[ii], y1 = world[ii + 1], cx1 = world[ii + 2], cy1 = world[ii + 3];
            cx2 = world[ii + 4], cy2 = world[ii + 5], x2 = world[ii + 6], y2 = world[ii + 7];
            // The same differences as above with a step of 0.1, hence the factors 0.3, 0.03 and
            // 0.006.
            tmpx = (x1 - cx1 * 2 + cx2) * 0.03, tmpy = (y1 - cy1 * 2 + cy2) * 0.03;
            dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.006, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006;
            ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
            dfx = (cx1 - x1) * 0.3 + tmpx + dddfx * 0.16666667, dfy = (cy1 - y1) * 0.3 + tmpy + dddfy * 0.16666667;
            curveLength = std::sqrt(dfx * dfx + dfy * dfy);
            segments[0] = curveLength;
            for (ii = 1; ii < 8; ii++) {
                dfx += ddfx, dfy += ddfy, ddfx += dddfx, ddfy += dddfy;
                curveLength += std::sqrt(dfx * dfx + dfy * dfy);
                segments[ii] = curveLength;
            }
            dfx += ddfx, dfy += ddfy;
            curveLength += std::sqrt(dfx * dfx + dfy * dfy);
            segments[8] = curveLength;
            dfx += ddfx + dddfx, dfy += ddfy + dddfy;
            curveLength += std::sqrt(dfx * dfx + dfy * dfy);
            segments[9] = curveLength;
            segment = 0;
        }
        // The fraction of the curve becomes a length in the finer measure of the ten pieces, so
        // that it fits the table searched next.
        p *= curveLength;
        for (;; segment++) {
            double length = segments[segment];
            // The last piece is taken without comparison, since rounding may leave p slightly
            // above the total and the search would leave the table.
            if (p > length && segment < 9) continue;
            if (segment == 0) p /= length;
            else {
                double prev = segments[segment - 1];
                // Piece number plus the fraction within it; times 0.1 that is the curve parameter.
                // With totals 4 and 6, p = 5 gives 1 + (5 - 4) / 2 = 1.5, so 0.15.
                p = segment + (p - prev) / (length - prev);
            }
            break;
        }
        AddCurvePosition(p * 0.1, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out, o, tangents || (i > 0 && space == 0));
    }
}

// Works in three steps: fills m_spaces with the gaps between positions, has ComputeWorldPositions
// turn them into points on the path, then moves, scales and turns the bones in order. It does
// nothing unless the target slot shows a path and some mix is not zero.
void PathConstraint::Update() {
    Attachment* attachment = target->attachment;
    if (!attachment || attachment->type != AttachmentType::Path) return;
    if (mixRotate == 0 && mixX == 0 && mixY == 0) return;
    auto& path = static_cast<PathAttachment&>(*attachment);
    bool tangents = data.rotateMode == RotateMode::Tangent, scale = data.rotateMode == RotateMode::ChainScale;
    // In tangent mode a bone takes the direction of the path at its own position. Otherwise it
    // aims at the next position, so one more is needed than there are bones.
    int boneCount = static_cast<int>(bones.size()), spacesCount = tangents ? boneCount : boneCount + 1;
    m_spaces.assign(static_cast<std::size_t>(spacesCount), 0.0);
    if (scale) m_lengths.assign(static_cast<std::size_t>(boneCount), 0.0);
    // World length of a bone: its setup length times the length of the vector (a, c). A setup
    // length of 10 with a = 1.2 and c = 1.6 gives 20. False means the bone has no usable length.
    auto boneLength = [&](int i, double& length) {
        const Bone& bone = *bones[static_cast<std::size_t>(i)];
        double setup = bone.data.length;
        if (setup < kEpsilon) return false;
        double x = setup * bone.a, y = setup * bone.c;
        length = std::sqrt(x * x + y * y);
        return true;
    };
    switch (data.spacingMode) {
    case SpacingMode::Percent:
        if (scale)
            for (int i = 0; i < spacesCount - 1; i++) {
                double length = 0;
                m_lengths[static_cast<std::size_t>(i)] = boneLength(i, length) ? length : 0;
            }
        for (int i = 1; i < spacesCount; i++) m_spaces[static_cast<std::size_t>(i)] = spacing;
        break;
    case SpacingMode::Proportional: {
        double sum = 0;
        for (int i = 0; i < spacesCount - 1;) {
            double length = 0;
            if (!boneLength(i, length)) {
                if (scale) m_lengths[static_cast<std::size_t>(i)] = 0;
                // The increment comes first, so the gap is stored behind bone i and m_spaces[0]
                // stays 0. Bones without length take the plain spacing and do not count in the
                // sum.
                m_spaces[static_cast<std::size_t>(++i)] = spacing;
            } else {
                if (scale) m_lengths[static_cast<std::size_t>(i)] = length;
                m_spaces[static_cast<std::size_t>(++i)] = length;
                sum += length;
            }
        }
        if (sum > 0) {
            // Bones of 10 and 30 with spacing 1 and three positions get the factor 3 / 40, so 0.75
            // and 2.25. Times a third of a path of 400 that makes gaps of 100 and 300, the whole
            // path in the ratio of the bones.
            sum = spacesCount / sum * spacing;
            for (int i = 1; i < spacesCount; i++) m_spaces[static_cast<std::size_t>(i)] *= sum;
        }
        break;
    }
    default: {
        bool lengthSpacing = data.spacingMode == SpacingMode::Length;
        for (int i = 0; i < spacesCount - 1;) {
            double length = 0;
            double setup = bones[static_cast<std::size_t>(i)]->data.length;
            if (!boneLength(i, length)) {
                if (scale) m_lengths[static_cast<std::size_t>(i)] = 0;
                m_spaces[static_cast<std::size_t>(++i)] = spacing;
            } else {
                if (scale) m_lengths[static_cast<std::size_t>(i)] = length;
                // The gap grows with the scale of the bone. With setup length 10, world length 20
                // and spacing 2 it is (10 + 2) * 20 / 10 = 24 in Length mode and 2 * 20 / 10 = 4
                // otherwise.
                m_spaces[static_cast<std::size_t>(++i)] = (lengthSpacing ? setup + spacing : spacing) * length / setup;
            }
        }
    }
    }
    ComputeWorldPositions(path, spacesCount, tangents);
    if (m_positions.size() < static_cast<std::size_t>(spacesCount) * 3 + 2) return;
    const double* positions = m_positions.data();
    double boneX = positions[0], boneY = positions[1], offsetRotation = data.offsetRotation;
    bool tip;
    if (offsetRotation == 0) {
        // In this case the next bone starts from the tip of the one before it and not from its
        // point on the path; any offset rotation switches that off.
        tip = data.rotateMode == RotateMode::Chain;
    } else {
        tip = false;
        const Bone& p = target->bone;
        // Degrees become radians, and the sign turns when the determinant of the target bone is
        // not positive, as for a mirrored bone, where angles run the other way.
        offsetRotation *= p.a * p.d - p.b * p.c > 0 ? kDegRad : -kDegRad;
    }
    for (int i = 0, p = 3; i < boneCount; i++, p += 3) {
        Bone& bone = *bones[static_cast<std::size_t>(i)];
        // Moves by the share mixX of the way: from 10 towards 20 with 0.25 gives 12.5.
        bone.worldX += (boneX - bone.worldX) * mixX;
        bone.worldY += (boneY - bone.worldY) * mixY;
        double x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale) {
            double length = m_lengths[static_cast<std::size_t>(i)];
            if (length != 0) {
                // Stretches the bone towards the distance to the next position. Distance 30,
                // length 20 and a mix of 0.5 give (1.5 - 1) * 0.5 + 1 = 1.25. A length of 0 is
                // left out, as it would divide by zero.
                double s = (std::sqrt(dx * dx + dy * dy) / length - 1) * mixRotate + 1;
                bone.a *= s;
                bone.c *= s;
            }
        }
        boneX = x;
        boneY = y;
        if (mixRotate > 0) {
            double a = bone.a, b = bone.b, c = bone.c, d = bone.d, r, cos, sin;
            // p already points at the next position, so p - 1 is the rotation at this bone's own
            // position, while p + 2 below is the one at the next.
            if (tangents) r = positions[p - 1];
            else if (m_spaces[static_cast<std::size_t>(i) + 1] == 0) r = positions[p + 2];
            else r = std::atan2(dy, dx);
            // From here r is the turn still missing from the bone's present direction, not an
            // absolute angle.
            r -= std::atan2(c, a);
            if (tip) {
                cos = std::cos(r);
                sin = std::sin(r);
                double length = bone.data.length;
                // Shifts the start of the next bone from the path point towards the tip this bone
                // has after the full turn. With a mix of 1 the start is exactly that tip, with a
                // small mix it stays near the path.
                boneX += (length * (cos * a - sin * c) - dx) * mixRotate;
                boneY += (length * (sin * a + cos * c) - dy) * mixRotate;
            } else {
                r += offsetRotation;
            }
            // Takes the shorter way round before the mix is applied, otherwise a partial mix would
            // swing the bone the long way: 4 radians become about -2.28.
            if (r > kPi) r -= kPi * 2;
            else if (r < -kPi) r += kPi * 2;
            r *= mixRotate;
            cos = std::cos(r);
            sin = std::sin(r);
            bone.a = cos * a - sin * c;
            bone.b = cos * b - sin * d;
            bone.c = sin * a + cos * c;
            bone.d = sin * b + cos * d;
        }
        // Runs for each bone, even without a turn, because the position or scale may have changed
        // above.
        bone.UpdateAppliedTransform();
    }
}

}  // namespace skel
