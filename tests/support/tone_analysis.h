// Measuring square-wave tones in captured sound: 16-bit little-endian mono
// samples, cut into tones by counting half-periods.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantor::testing {

// What the capturing ALSA configuration writes: 16-bit mono at this rate.
constexpr double captureSampleRate = 48000;

// One of the project's small ALSA configurations.
inline std::string alsaFixture(const std::string& name) { return std::string(VANTOR_FIXTURES) + "/alsa/" + name; }

inline std::vector<std::int16_t> readRawSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return samples;
}

struct MeasuredTone {
    double hertz = 0;
    double millis = 0;
};

// Splits a square wave into its tones by counting half-periods: runs of samples
// of one sign. Runs of about the same length make a tone; its frequency comes
// from its inner runs, which are whole. Where two tones meet, the runs around
// the change are cut short or merged and fit neither tone; the boundary is put
// in the middle of where it can be. Silence (zero samples) ends a tone.
inline std::vector<MeasuredTone> measureTones(const std::vector<std::int16_t>& samples, double rate = 48000) {
    struct Run {
        std::size_t start, length;
        bool silent;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < samples.size();) {
        const auto sign = [&](std::size_t k) { return (samples[k] > 0) - (samples[k] < 0); };
        std::size_t j = i;
        while (j < samples.size() && sign(j) == sign(i)) ++j;
        runs.push_back({i, j - i, sign(i) == 0});
        i = j;
    }
    const auto alike = [](double a, double b) { return std::abs(a - b) <= 0.1 * b; };

    struct Group {
        std::vector<std::size_t> lengths;
        std::size_t first = 0, last = 0;  // the samples of its fitting runs
    };
    std::vector<MeasuredTone> tones;
    for (std::size_t k = 0; k < runs.size();) {
        if (runs[k].silent) {
            ++k;
            continue;
        }
        // One stretch of sound.
        const std::size_t stretchStart = runs[k].start;
        std::vector<Group> groups;
        for (; k < runs.size() && !runs[k].silent; ++k) {
            const auto length = static_cast<double>(runs[k].length);
            bool fits = false;
            if (!groups.empty() && groups.back().last == runs[k].start) {
                std::vector<std::size_t> sorted = groups.back().lengths;
                std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
                fits = alike(length, static_cast<double>(sorted[sorted.size() / 2]));
            }
            const bool startsOne = k + 1 < runs.size() && !runs[k + 1].silent &&
                                   alike(static_cast<double>(runs[k + 1].length), length);
            if (fits) {
                groups.back().lengths.push_back(runs[k].length);
                groups.back().last = runs[k].start + runs[k].length;
            } else if (startsOne) {
                groups.push_back({{runs[k].length}, runs[k].start, runs[k].start + runs[k].length});
            }
        }
        const std::size_t stretchEnd = runs[k - 1].start + runs[k - 1].length;
        std::erase_if(groups, [](const Group& g) { return g.lengths.size() < 3; });
        std::vector<double> halfPeriods;
        for (const Group& g : groups) {
            double inner = 0;
            for (std::size_t r = 1; r + 1 < g.lengths.size(); ++r) inner += static_cast<double>(g.lengths[r]);
            halfPeriods.push_back(inner / static_cast<double>(g.lengths.size() - 2));
        }
        // Between two tones: the earlier one's cut-off run is shorter than its
        // half-period, the later one's first run no longer than its own.
        const auto boundary = [&](std::size_t g) {
            const double gapStart = static_cast<double>(groups[g - 1].last);
            const double gapEnd = static_cast<double>(groups[g].first);
            const double low = std::max(gapStart, gapEnd - halfPeriods[g]);
            const double high = std::min(gapEnd, gapStart + halfPeriods[g - 1]);
            return low <= high ? (low + high) / 2 : (gapStart + gapEnd) / 2;
        };
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const double begin = g == 0 ? static_cast<double>(stretchStart) : boundary(g);
            const double end = g + 1 == groups.size() ? static_cast<double>(stretchEnd) : boundary(g + 1);
            tones.push_back({rate / (2 * halfPeriods[g]), (end - begin) * 1000 / rate});
        }
    }
    return tones;
}

}  // namespace vantor::testing
