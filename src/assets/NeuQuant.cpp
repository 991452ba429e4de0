/*
 * Reduces a set of 32-bit pixels to a palette of 256 colours by training a small neural net on a
 * sample of them. Quantise runs the stages in their required order: Learn pulls the floating-point
 * entries in m_net towards the sampled colours, FixColourMap rounds them into m_map, and
 * BuildIndex sorts m_map by green and fills m_index. Search relies on both the sort and the index,
 * so it gives meaningful positions only after all three stages. The pixels are read during Learn
 * alone.
 */
#include "assets/NeuQuant.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kLastPosition = NeuQuant::kNetSize - 1;
constexpr int kCycles = 100;
constexpr int kRadiusBiasShift = 6;
constexpr int kInitialBiasRadius = 32 << kRadiusBiasShift;
constexpr int kRadiusDecrease = 30;
constexpr int kInitialAlpha = 1 << 10;
constexpr double kAlphaScale = 1024.0;
constexpr int kAlphaDecrease = 30 + (NeuQuant::kSamplingFactor - 1) / 3;
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = kBeta * kGamma;
constexpr double kLargestFloat = 3.4028234663852886e38;
constexpr int32_t kPrimes[] = {499, 491, 487, 503};

// Drops the six fraction bits. A radius of 1 would reach no neighbour, so it becomes 0: the
// initial 2048 gives 32, and 127 gives 0.
int32_t Radius(int32_t biasRadius) {
    const int32_t rad = biasRadius >> kRadiusBiasShift;
    return rad <= 1 ? 0 : rad;
}
}  // namespace

// Entries from 3 up start as an even grey ramp, entry 3 at 0 and entry 255 at about 254. Entry 2
// stays black until Learn stores the first sample in it.
NeuQuant::NeuQuant(const uint32_t* pixels, int32_t count) : m_pixels(pixels), m_count(count < 0 ? 0 : count) {
    for (int i = 0; i < kNetSize; ++i) {
        const double v = i < kReserved ? 0.0 : 255.0 * (i - kReserved) / (kNetSize - kReserved);
        m_net[i][0] = m_net[i][1] = m_net[i][2] = v;
        m_freq[i] = 1.0 / kNetSize;
        m_bias[i] = 0.0;
        m_index[i] = 0;
        for (int c = 0; c < 4; ++c) m_map[i][c] = 0;
    }
    m_net[1][0] = m_net[1][1] = m_net[1][2] = 255.0;
}

void NeuQuant::Quantise() {
    Learn();
    FixColourMap();
    BuildIndex();
}

// Moves entry k the fraction a of the way to the colour; a = 1 lands on it exactly.
void NeuQuant::Move(int k, double a, double b, double g, double r) {
    m_net[k][0] -= a * (m_net[k][0] - b);
    m_net[k][1] -= a * (m_net[k][1] - g);
    m_net[k][2] -= a * (m_net[k][2] - r);
}

// Samples one pixel in 30, so with fewer than 30 pixels nothing is learned and the initial entries
// stay.
void NeuQuant::Learn() {
    const int32_t n = m_count;
    const int32_t samples = n / kSamplingFactor;
    // Frames of fewer than 100 samples decay after every sample.
    const int32_t delta = std::max(samples / kCycles, 1);
    int32_t alpha = kInitialAlpha;
    int32_t biasRadius = kInitialBiasRadius;
    int32_t rad = Radius(biasRadius);
    // The step is a prime that does not divide n, so the walk cannot return to a pixel before it
    // has visited all n. 503 serves when the other three all divide n.
    int32_t step = kPrimes[3];
    for (int p = 0; p < 3; ++p)
        if (n % kPrimes[p] != 0) {
            step = kPrimes[p];
            break;
        }
    int32_t pos = 0;
    for (int32_t i = 0; i < samples; ++i) {
        const uint32_t p = m_pixels[pos];
        const double b = double((p >> 16) & 255), g = double((p >> 8) & 255), r = double(p & 255);
        if (i == 0) {
            m_net[2][0] = b, m_net[2][1] = g, m_net[2][2] = r;
        }
        // An exact match with a reserved entry needs no learning. The first sample matches entry 2
        // at the latest, so it moves nothing.
        int32_t j = -1;
        for (int k = 0; k < kReserved && j < 0; ++k)
            if (m_net[k][0] == b && m_net[k][1] == g && m_net[k][2] == r) j = k;
        if (j < 0) j = Contest(b, g, r);
        if (j >= kReserved) {
            const double a = alpha / kAlphaScale;
            Move(j, a, b, g, r);
            if (rad > 0) {
                // Both bounds are exclusive: lo is at least 2, which keeps the reserved entries
                // still, and hi is at most 256.
                const int32_t lo = std::max(j - rad, 2), hi = std::min(j + rad, kNetSize);
                int32_t up = j + 1, down = j - 1, m = 0;
                const double rad2 = double(rad) * rad;
                while (up < hi || down > lo) {
                    // The pull fades with distance from j: at radius 32 the nearest neighbours get
                    // the full a (m = 0), and those with m = 16 get 0.75 a.
                    const double am = a * (rad2 - double(m) * m) / rad2;
                    ++m;
                    if (up < hi) Move(up++, am, b, g, r);
                    if (down > lo) Move(down--, am, b, g, r);
                }
            }
        }
        // The step can exceed n several times over, hence the loop: with n = 100 and step 499,
        // position 0 leads to 99.
        pos += step;
        while (pos >= n) pos -= n;
        if ((i + 1) % delta == 0) {
            alpha -= alpha / kAlphaDecrease;
            biasRadius -= biasRadius / kRadiusDecrease;
            rad = Radius(biasRadius);
        }
    }
}

// Finds two winners: the nearest entry, whose frequency rises and whose bias falls, and the
// nearest after subtracting the bias, which is returned to be moved. Entries that seldom win
// gather bias, so they get picked in time and do not lie unused.
int32_t NeuQuant::Contest(double b, double g, double r) {
    double bestDist = kLargestFloat, bestBiasDist = kLargestFloat;
    int32_t best = -1, bestBias = -1;
    for (int i = kReserved; i < kNetSize; ++i) {
        const double dist = std::fabs(m_net[i][0] - b) + std::fabs(m_net[i][1] - g) + std::fabs(m_net[i][2] - r);
        if (dist < bestDist) bestDist = dist, best = i;
        const double biased = dist - m_bias[i];
        if (biased < bestBiasDist) bestBiasDist = biased, bestBias = i;
        m_freq[i] -= kBeta * m_freq[i];
        m_bias[i] += kBetaGamma * m_freq[i];
    }
    if (best >= 0) {
        m_freq[best] += kBeta;
        m_bias[best] -= kBetaGamma;
    }
    return bestBias;
}

void NeuQuant::FixColourMap() {
    for (int k = 0; k < kNetSize; ++k) {
        for (int c = 0; c < 3; ++c) {
            const double v = m_net[k][c] + 0.5;
            // NaN and out-of-range values clamp rather than overflow the cast.
            int32_t i = 0;
            if (v >= 255.0) i = 255;
            else if (v > 0.0) i = int32_t(v);
            m_map[k][c] = i;
        }
        // Remembers the entry's place in the net, since BuildIndex reorders the rows.
        m_map[k][3] = k;
    }
}

// Selection sort by green. m_index[g] becomes the middle of the run with green g, or the start of
// the next higher run if no entry has it. With greens 0, 0, 0, 0, 10 in front, m_index[0] is 2 and
// m_index[1] to m_index[9] are 4. The clamp in FixColourMap keeps these subscripts in range.
void NeuQuant::BuildIndex() {
    int32_t previous = 0, start = 0;
    for (int i = 0; i < kNetSize; ++i) {
        int32_t smallest = i, smallestGreen = m_map[i][1];
        for (int j = i + 1; j < kNetSize; ++j)
            if (m_map[j][1] < smallestGreen) smallest = j, smallestGreen = m_map[j][1];
        if (smallest != i)
            for (int c = 0; c < 4; ++c) std::swap(m_map[i][c], m_map[smallest][c]);
        if (smallestGreen != previous) {
            m_index[previous] = (start + i) >> 1;
            for (int v = previous + 1; v < smallestGreen; ++v) m_index[v] = i;
            previous = smallestGreen;
            start = i;
        }
    }
    m_index[previous] = (start + kLastPosition) >> 1;
    for (int v = previous + 1; v < kNetSize; ++v) m_index[v] = kLastPosition;
}

// Walks outwards from the green index in both directions. The map is sorted by green, so once the
// green difference alone reaches the best distance, that side is finished. The start of 1000
// exceeds the largest possible distance, 765, for channels of 0 to 255, so an entry is found.
int32_t NeuQuant::Search(int32_t b, int32_t g, int32_t r) const {
    int32_t bestDist = 1000, best = -1;
    int32_t up = m_index[g & 255], down = up - 1;
    while (up < kNetSize || down >= 0) {
        if (up < kNetSize) {
            const int32_t key = m_map[up][1] - g;
            if (key >= bestDist) {
                up = kNetSize;
            } else {
                // The key is negative when g lies above the largest green: for g = 250 and a top
                // green of 200 it is -50, hence the absolute value. Red is added only if green and
                // blue still beat the best.
                int32_t d = std::abs(key) + std::abs(m_map[up][0] - b);
                if (d < bestDist) {
                    d += std::abs(m_map[up][2] - r);
                    if (d < bestDist) bestDist = d, best = up;
                }
                ++up;
            }
        }
        if (down >= 0) {
            const int32_t key = g - m_map[down][1];
            if (key >= bestDist) {
                down = -1;
            } else {
                int32_t d = std::abs(key) + std::abs(m_map[down][0] - b);
                if (d < bestDist) {
                    d += std::abs(m_map[down][2] - r);
                    if (d < bestDist) bestDist = d, best = down;
                }
                --down;
            }
        }
    }
    return best;
}
