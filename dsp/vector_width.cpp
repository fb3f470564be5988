/*
 * Keeps one register width for the whole process: the processor is probed on first use, and the
 * width in force starts at that result and stays at or below it.
 */
#include "dsp/vector_width.h"

#include <atomic>

namespace zel::dsp {

namespace {

VectorWidth detectWidest() {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2")) {
        return VectorWidth::avx512;
    }
    return __builtin_cpu_supports("avx2") ? VectorWidth::avx2 : VectorWidth::sse2;
}

std::atomic<VectorWidth>& chosen() {
    static std::atomic<VectorWidth> width{widestVectorWidth()};
    return width;
}

} // namespace

VectorWidth widestVectorWidth() {
    static const VectorWidth widest = detectWidest();
    return widest;
}

VectorWidth vectorWidth() {
    return chosen().load(std::memory_order_relaxed);
}

VectorWidth useVectorWidth(VectorWidth width) {
    // VectorWidth is declared from narrow to wide, so < compares widths.
    const VectorWidth inForce = width < widestVectorWidth() ? width : widestVectorWidth();
    chosen().store(inForce, std::memory_order_relaxed);
    return inForce;
}

} // namespace zel::dsp
