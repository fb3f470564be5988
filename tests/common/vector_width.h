// The vector width in force for a test's scope, and the widths a processor
// has, so a test can run every stage at each and hold them to the plain form.
#pragma once

#include "dsp/vector_width.h"

#include <vector>

namespace zel::test {

class ScopedVectorWidth {
public:
    explicit ScopedVectorWidth(dsp::VectorWidth width)
        : before_(dsp::vectorWidth()), inForce_(dsp::useVectorWidth(width)) {}
    ~ScopedVectorWidth() { dsp::useVectorWidth(before_); }
    ScopedVectorWidth(const ScopedVectorWidth&) = delete;
    ScopedVectorWidth& operator=(const ScopedVectorWidth&) = delete;

    dsp::VectorWidth inForce() const { return inForce_; }

private:
    dsp::VectorWidth before_;
    dsp::VectorWidth inForce_;
};

// Every width this processor has, narrowest first.
inline std::vector<dsp::VectorWidth> vectorWidths() {
    std::vector<dsp::VectorWidth> widths;
    for (const auto w :
         {dsp::VectorWidth::sse2, dsp::VectorWidth::avx2, dsp::VectorWidth::avx512}) {
        if (w <= dsp::widestVectorWidth()) {
            widths.push_back(w);
        }
    }
    return widths;
}

inline bool hasWideRegisters() {
    return dsp::widestVectorWidth() >= dsp::VectorWidth::avx2;
}

} // namespace zel::test
