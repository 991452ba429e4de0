// Paired timings of the engine and a peer program or library, taken in the
// same run one after the other, and their summary line: the minimum and
// median of each side and the median of the per-pair ratios (engine / peer).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

class PairedRuns {
public:
    void Add(double engine, double peer) {
        m_engine.push_back(engine);
        m_peer.push_back(peer);
    }

    // `scale` turns the stored figures into the printed unit.
    void Print(const char* what, const char* peerName, const char* unit, double scale = 1.0) const {
        if (m_engine.empty()) return;
        std::vector<double> ratios;
        for (size_t i = 0; i < m_engine.size(); ++i) ratios.push_back(m_peer[i] > 0 ? m_engine[i] / m_peer[i] : 0.0);
        std::printf(
            "%-30s engine min %9.3f med %9.3f %s   %-18s min %9.3f med %9.3f %s   ratio med %.2f (min %.2f, %zu "
            "pairs)\n",
            what, Min(m_engine) * scale, Median(m_engine) * scale, unit, peerName, Min(m_peer) * scale,
            Median(m_peer) * scale, unit, Median(ratios), Min(ratios), m_engine.size());
        std::fflush(stdout);
    }

    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    static double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

private:
    std::vector<double> m_engine;
    std::vector<double> m_peer;
};

inline double PairedRuns_Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
