// The breath detector's transform, run by the shared FFT.
#include "breath/fft.h"

#include "dsp/fft.h"

namespace zel::breath::detail {

void fft(std::vector<std::complex<double>>& x, bool inverse) {
    dsp::fft(x, inverse);
}

} // namespace zel::breath::detail
