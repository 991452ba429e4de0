// The kit's own numbers: pi as the format's tools take it, and angles
// brought into a half turn either side of zero.
#pragma once

#include <cmath>

namespace skel {

// Degrees turn into radians with pi as a float, as the format's own tools do.
inline constexpr double kPi = 3.1415927;
inline constexpr double kDegRad = kPi / 180, kRadDeg = 180 / kPi;

// r in degrees, less the whole turns that bring it into [-180, 180); the
// turns are counted by truncation from 16384 turns up, as the tools count
// them. Angles too large for that (or not finite) go through fmod.
inline double WrapDegrees(double r) {
    double turns = 16384.499999999996 - r / 360;
    if (turns > 0 && turns < 2147483647.0)
        return r - (16384 - static_cast<double>(static_cast<long long>(turns))) * 360;
    double m = std::fmod(r, 360);
    if (m >= 180) m -= 360;
    else if (m < -180) m += 360;
    return m;
}

}  // namespace skel
