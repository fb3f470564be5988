// Stroked vector glyphs for the knob's lettering: the alphabet table and the
// small path language its outlines are written in.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace zel::oneknob::skin {

// One element of a glyph outline. Curves are cubic; the language's quadratic
// curves are stored as their exact cubic equivalents.
struct PathElement {
    enum Kind { move, line, curve, close };
    Kind kind;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
};

struct Path {
    std::vector<PathElement> elements;

    // Appends the outline to the current path of the context.
    void addTo(cairo_t* context) const;
};

struct Glyph {
    char32_t character;
    float advance;
    const char* path;
};

inline constexpr std::size_t alphabetSize = 21;
extern const Glyph alphabet[alphabetSize];

// Reads a path text ("M.9 11.6 4.45 1.1H5.25 ..."); none when it is malformed.
std::optional<Path> glyphPath(std::string_view text);

} // namespace zel::oneknob::skin
