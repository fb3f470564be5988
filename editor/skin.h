// The knob's skin: loads the eight artwork images and the glyphs once, then
// paints the face, the lit value arc, the shaded rotor, the value lettering
// and the power button into a cairo context set to the 262 x 221 design space.
#pragma once

#include "editor/glyphs.h"

#include <cairo.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::oneknob::skin {

// Names of the artwork files in ZELArtwork, in load order.
inline constexpr std::array<const char*, 8> artworkNames = {
    "base", "rotor", "lighting", "arc", "amber-off", "amber-on", "pose", "studio"};

struct Rect {
    double x, y, width, height;
};

// How `lettering` writes: size, spacing, lean, stroke (glyph units) and ink
// (0xRRGGBB).
// The ink the plate's lettering and the value field write with, 0xRRGGBB.
inline constexpr std::uint32_t plateInk = 0x203934;
struct LetteringStyle {
    double scale, gap, slant, offset, lineWidth;
    std::uint32_t ink = plateInk;
};
// The value's large style and the power label's small one.
LetteringStyle letteringStyle(bool small);
// The ink of a value that shows a refused entry, 0xRRGGBB.
inline constexpr std::uint32_t refusedInk = 0xC4281E;
// The value's plate, in design units (the base art).
inline constexpr Rect valuePlate{98.7, 181.6, 68.4, 21.5};

// Draws the image scaled into rect (cairo contexts are already y down).
void drawImage(cairo_t* context, cairo_surface_t* image, Rect rect);

// The knob's angle curve in degrees for a normalised amount.
double calibratedAngle(double amount, double pivot);

struct SkinProbe;

class Skin {
public:
    Skin();
    ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    // bundle is the plug-in bundle folder; the artwork lives in
    // Contents/Resources/ZELArtwork.
    bool load(const std::string& bundle);

    // `refused` writes the value in the refused ink (a typed entry that did
    // not parse).
    void paint(cairo_t* context, double amount, bool on, bool showValue, bool pressed,
               bool refused = false);
    void drawArc(cairo_t* context, double degrees);
    void drawRotor(cairo_t* context, double degrees);
    void lettering(cairo_t* context, const char32_t* text, double centreX, double centreY,
                   const LetteringStyle& style);
    void power(cairo_t* context, bool on, bool pressed);
    // A size x size ARGB32 context over buffer, cleared, drawing by replacement.
    cairo_t* bitmap(std::vector<std::uint8_t>& buffer, int size);
    std::array<double, 4> sampleStudio(double x, double y) const;

    // Lettering width in glyph units before scaling.
    static double letteringWidth(const char32_t* text, const LetteringStyle& style);

private:
    // Tests' view of the cached rotor (tests/editor).
    friend struct SkinProbe;

    std::array<cairo_surface_t*, 8> images_{};
    std::array<Path, alphabetSize> glyphs_{};
    cairo_surface_t* rotorImage_ = nullptr;
    double rotorAngle_;
    std::vector<std::uint8_t> rotorBuffer_, lightingBuffer_, poseBuffer_;
    std::array<double, 256> decode_{};
    std::array<std::uint8_t, 4097> encode_{};
    std::vector<float> studio_;
};

} // namespace zel::oneknob::skin
