// The breath detector's transform, which the sensitivity estimator also uses
// in its forward direction; the work is the shared radix-2 FFT.
#pragma once

#include <complex>
#include <vector>

namespace zel::breath::detail {

// In-place iterative radix-2 decimation-in-time transform. The inverse divides
// by the size. Sizes below 2 and sizes that are not a power of two are left
// untouched.
void fft(std::vector<std::complex<double>>& x, bool inverse);

} // namespace zel::breath::detail
