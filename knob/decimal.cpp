/*
 * Reads a number from the start of a character range by checking its grammar first and converting
 * it second. scan finds how far an accepted number reaches; from_chars copies that stretch into a
 * zero-terminated buffer and has strtod_l convert it under a fixed "C" locale. Scanning first
 * keeps out forms strtod would take, such as leading spaces, a plus sign, hexadecimal or infinity.
 * Text after the number is not an error here: the returned ptr shows the caller where reading
 * stopped.
 */
#include "knob/decimal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace zel::oneknob::decimal {
namespace {

// The POSIX "C" numeric locale, made on first use and freed at exit.
class CLocale {
public:
    CLocale() : handle_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))) {}
    ~CLocale() {
        if (handle_ != static_cast<locale_t>(0)) {
            freelocale(handle_);
        }
    }
    // A copy would free the same locale handle twice.
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;
    locale_t get() const { return handle_; }

private:
    locale_t handle_;
};

locale_t cLocale() {
    static const CLocale locale;
    return locale.get();
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* skipDigits(const char* p, const char* last) {
    while (p != last && isDigit(*p)) {
        ++p;
    }
    return p;
}

// End of the longest accepted number at first, or first when there is none.
const char* scan(const char* first, const char* last) {
    const char* p = first;
    if (p != last && *p == '-') {
        ++p;
    }
    const char* intEnd = skipDigits(p, last);
    const bool intDigits = intEnd != p;
    p = intEnd;
    if (p != last && *p == '.') {
        const char* fracEnd = skipDigits(p + 1, last);
        // "5." and ".5" pass, but a point with no digit on either side is no number.
        if (!intDigits && fracEnd == p + 1) {
            return first;
        }
        p = fracEnd;
    } else if (!intDigits) {
        return first;
    }
    if (p != last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q != last && (*q == '+' || *q == '-')) {
            ++q;
        }
        const char* expEnd = skipDigits(q, last);
        // An exponent counts only with digits: "3e+" ends after the 3, leaving "e+" unread.
        if (expEnd != q) {
            p = expEnd;
        }
    }
    return p;
}

} // namespace

std::from_chars_result from_chars(const char* first, const char* last, double& value) {
    if (first == nullptr || last == nullptr || last < first) {
        return {first, std::errc::invalid_argument};
    }
    const locale_t loc = cLocale();
    if (loc == static_cast<locale_t>(0)) {
        return {first, std::errc::invalid_argument};
    }
    const char* end = scan(first, last);
    if (end == first) {
        return {first, std::errc::invalid_argument};
    }
    constexpr std::size_t kMaxScan = 128;
    const auto length = static_cast<std::size_t>(end - first);
    // The terminator needs a byte too, so 127 characters is the longest text converted.
    if (length >= kMaxScan) {
        return {end, std::errc::result_out_of_range};
    }
    char buffer[kMaxScan];
    std::memcpy(buffer, first, length);
    buffer[length] = '\0';

    const int savedErrno = errno;
    errno = 0;
    char* convEnd = nullptr;
    const double result = strtod_l(buffer, &convEnd, loc);
    const int convErrno = errno;
    errno = savedErrno;

    if (convEnd != buffer + length) {
        return {first, std::errc::invalid_argument};
    }
    // ERANGE alone is not enough, since strtod may also set it for tiny nonzero results. 1e-310 is
    // kept, while 1e-400 (zero) and 1e400 (infinity) are out of range.
    if (convErrno == ERANGE && (result == 0.0 || std::isinf(result))) {
        return {end, std::errc::result_out_of_range};
    }
    value = result;
    return {end, std::errc{}};
}

} // namespace zel::oneknob::decimal
