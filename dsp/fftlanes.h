#pragma once
// Eight real-input transforms side by side: each vector lane holds one transform and goes through
// exactly the operations of ComplexFFT (dsp/fft.h) for it, in the same order, followed by the
// half swap, the scaling and the linear magnitudes of the upper half, so that every lane's result
// is the one TFFTClass::SpectrumOfSamples gives, bit for bit. Short transforms gain most: their
// butterflies need no shuffling between lanes, and eight transforms share each twiddle.
//
// Setup allocates the tables and the work buffers; Magnitudes allocates nothing. Not thread-safe:
// one object per thread.
#include <cstdint>
#include <vector>

#include "dsp/fftplan.h"

class TFFTLanes {
public:
    static constexpr int Lanes = 8;

    // N: a power of two, 2 <= N <= 32768. Takes the vector path of plans made now
    // (CurrentFFTPath, dsp/fftplan.h). May throw std::bad_alloc.
    explicit TFFTLanes(std::int32_t N);

    std::int32_t Size() const { return n_; }
    // Lane l's input, N values in natural order (windowed samples and zero padding), goes to
    // Load(l, input): it is placed in the order the first stage takes it.
    void Load(int lane, const float *input);
    // The transforms of the lanes loaded since the last call (lanes not loaded hold what they
    // held), then dest[l][k] = the magnitude of bin k of lane l, k < N/2, for the lanes l < count.
    void Magnitudes(float *const *dest, int count);

    // Whether this processor runs the lanes in vector registers (AVX2 or wider); elsewhere one
    // transform at a time is as fast.
    static bool Vectorised();

private:
    std::int32_t n_ = 0;
    TFFTPath path_ = TFFTPath::Portable;
    std::vector<std::int32_t> source_;   // the input value that point i takes after the permutation
    std::vector<double> cos_;            // stage s (half-span s >= 1) at s - 1 + v, v < s
    std::vector<double> sin_;
    std::vector<float> re_; // N * Lanes: point i of lane l at i * Lanes + l
    std::vector<float> im_;
};
