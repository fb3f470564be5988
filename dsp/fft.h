// Radix-2 FFT for the spectral stages: the plain in-place transform and a
// prepared form with its twiddles cached.
#pragma once

#include "dsp/aligned_vector.h"
#include "dsp/vector_width.h"

#include <complex>
#include <vector>

namespace zel::dsp {

// In-place iterative radix-2 decimation-in-time transform. The inverse divides
// by the size. Sizes below 2 and sizes that are not a power of two are left
// untouched.
void fft(std::vector<std::complex<double>>& x, bool inverse);

// The same transform with the twiddle factors of every stage computed once, by
// the same recurrence fft() runs, so both give identical numbers.
class FftPlan {
public:
    // Returns false (and leaves the plan empty) unless size is a power of two >= 2.
    // transformPair's butterflies take the vector width in force (every width
    // gives the same bits).
    bool prepare(int size);
    int size() const { return n_; }
    VectorWidth vectors() const { return vectors_; }

    // One transform of size() complex values.
    void transform(std::complex<double>* x, bool inverse) const;

    // Two independent transforms at once on interleaved data: element i holds
    // data[4i] = re of transform 0, data[4i + 1] = re of transform 1,
    // data[4i + 2] = im of transform 0, data[4i + 3] = im of transform 1.
    void transformPair(double* data, bool inverse) const;

    // The same on data already in bit-reversed order: element j of the input
    // stored as element reversed()[j]. Loading it that way saves a pass.
    void transformPairReordered(double* data, bool inverse) const;
    const int* reversed() const { return reversed_.data(); }

private:
    int n_ = 0;
    VectorWidth vectors_ = VectorWidth::sse2;
    // Stage of length len uses entries len/2 ... len - 1.
    std::vector<double> forwardRe_, forwardIm_, inverseRe_, inverseIm_;
    // The same twiddles in the order the wide butterflies' passes read them,
    // forward and inverse.
    AlignedVector<double> passTwiddles_[2];
    // Bit-reversal swaps (m, j) with m < j, in the order the permutation makes them.
    std::vector<int> swaps_;
    // reversed_[j]: where element j stands after the permutation.
    std::vector<int> reversed_;
};

} // namespace zel::dsp
