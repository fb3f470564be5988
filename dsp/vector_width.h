// The register width of every vector path in the stages: the widest the
// processor has, found once, unless a test or a benchmark narrows it. Every
// width gives the same numbers; a stage takes the width in force when it is
// constructed or prepared.
#pragma once

namespace zel::dsp {

// 128-bit (SSE2, every x86-64), 256-bit (AVX2) and 512-bit (AVX-512F) registers.
enum class VectorWidth { sse2, avx2, avx512 };

// The widest this processor has.
VectorWidth widestVectorWidth();

// The width stages take up now.
VectorWidth vectorWidth();

// Sets the width for every stage constructed or prepared from now on, at most
// the widest the processor has; returns the width now in force. Not for the
// audio thread.
VectorWidth useVectorWidth(VectorWidth width);

} // namespace zel::dsp
