// Whether the processor has the 256-bit vectors addLagSumsWide needs.
#include "dsp/lag_sums.h"

namespace zel::dsp {

bool wideLagSumsAvailable() {
    return __builtin_cpu_supports("avx");
}

} // namespace zel::dsp
