// The neural-net colour quantiser of the GIF recorder: 256 entries, of
// which 0 (black), 1 (white) and 2 (the first sampled pixel) are kept out
// of learning. Pixels are words 0xAABBGGRR; entries hold (B, G, R).
#pragma once

#include <cstdint>

class NeuQuant {
public:
    static constexpr int kNetSize = 256;
    static constexpr int kReserved = 3;
    static constexpr int kSamplingFactor = 30;

    // Sets the network up over the pixels (the caller keeps them alive
    // through Learn).
    NeuQuant(const uint32_t* pixels, int32_t count);

    // Learns the pixels, fixes the colour map (integer, clamped) and builds
    // the green index; afterwards Colour and Search work on the sorted map.
    void Quantise();

    void Learn();
    // The best biased entry for a colour; updates the frequencies and biases.
    int32_t Contest(double b, double g, double r);
    void FixColourMap();
    void BuildIndex();
    // The position in the sorted colour map nearest to a colour.
    int32_t Search(int32_t b, int32_t g, int32_t r) const;

    // Entry k of the sorted colour map: its blue, green and red.
    int32_t Blue(int k) const { return m_map[k][0]; }
    int32_t Green(int k) const { return m_map[k][1]; }
    int32_t Red(int k) const { return m_map[k][2]; }
    // The network's value of an entry's channel (0 blue, 1 green, 2 red).
    double Network(int k, int channel) const { return m_net[k][channel]; }

private:
    void Move(int k, double a, double b, double g, double r);

    double m_net[kNetSize][3];
    double m_bias[kNetSize];
    double m_freq[kNetSize];
    int32_t m_map[kNetSize][4];
    int32_t m_index[kNetSize];
    const uint32_t* m_pixels;
    int32_t m_count;
};
