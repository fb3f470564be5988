/*
 * Exercises the skin at two levels: the pure helpers (glyph path reader, amount-to-angle mapping,
 * lettering widths) against worked numbers, and the drawing against pixels. The drawing tests load
 * the built artwork afresh for each test, paint into an in-memory cairo surface, then compare it
 * with a stored picture or sample chosen points. Two coordinate spaces are in use: the 262 x 221
 * design space for whole views and lettering, and the 966 x 814 art space for the arc and the
 * rotor drawn alone. Loading failures are provoked on a scratch copy, so the built artwork stays
 * as it was.
 */
#include "editor/skin.h"
#include "tests/common/stored_picture.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::oneknob::skin {

// The skin's test seam (a friend of Skin): the cached rotor image and the
// angle it was shaded for.
struct SkinProbe {
    // Borrowed, with no reference taken: the skin still owns the surface, so after a repaint at
    // another angle the old pointer is good only for comparing.
    static cairo_surface_t* rotorImage(const Skin& skin) { return skin.rotorImage_; }
    static double rotorAngle(const Skin& skin) { return skin.rotorAngle_; }
};

} // namespace zel::oneknob::skin

namespace fs = std::filesystem;
using namespace zel::oneknob::skin;
using zel::test::matchesStoredPicture;
using zel::test::updatingPictures;

namespace {

// A knob-view-sized image surface with the context set to design space.
struct Canvas {
    // The default is two pixels per design unit (524 / 262 and 442 / 221). A new ARGB32 surface
    // starts fully transparent, which lets the ink tests tell drawn from undrawn by alpha alone.
    explicit Canvas(int w = 524, int h = 442) : width(w), height(h) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cr = cairo_create(surface);
        cairo_scale(cr, w / 262.0, h / 221.0);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Takes design units and truncates to a pixel: at the default size x = 133 gives 133 * 524 /
    // 262 = 266. There is no bounds check, so dx must stay within 0 to just under 262 and dy
    // within 0 to just under 221.
    std::uint32_t pixel(double dx, double dy) {
        // Cairo may hold drawing back; a flush is required before the pixel memory is read
        // directly.
        cairo_surface_flush(surface);
        const int x = static_cast<int>(dx * width / 262.0);
        const int y = static_cast<int>(dy * height / 221.0);
        const auto* data = cairo_image_surface_get_data(surface);
        // The stride is in bytes, so the row offset is added before the cast to 32-bit pixels.
        return reinterpret_cast<const std::uint32_t*>(
            data + y * cairo_image_surface_get_stride(surface))[x];
    }
    int width, height;
    cairo_surface_t* surface;
    cairo_t* cr;
};

class SkinTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test draws with a skin that
    // failed to load.
    void SetUp() override { ASSERT_TRUE(skin.load(ZEL_TEST_BUNDLE)); }
    Skin skin;
};

} // namespace

TEST_F(SkinTest, DrawsTheStoredKnobPictures) {
    for (double amount : {0.0, 0.3, 0.5, 1.0}) {
        for (bool on : {true, false}) {
            Canvas canvas(262, 221);
            cairo_set_source_rgb(canvas.cr, 0, 0, 0);
            cairo_paint(canvas.cr);
            skin.paint(canvas.cr, amount, on, true, false);
            char name[64];
            // The name carries the amount in per cent, three digits wide: 0.3 while on gives
            // knob_030_on.png, the picture the next test compares with. Rounding keeps the number
            // right where the product falls just short of a whole one.
            std::snprintf(name, sizeof name, "knob_%03d_%s.png", int(std::lround(amount * 100)),
                          on ? "on" : "off");
            EXPECT_TRUE(
                matchesStoredPicture(canvas.surface, ZEL_TEST_PICTURES, ZEL_TEST_RENDERS, name));
        }
    }
}

TEST_F(SkinTest, StoredPictureCheckSeesASmallChange) {
    // The tolerance fails a knob turned by a quarter of a step of the
    // amount's text, with the value hidden.
    if (updatingPictures()) {
        GTEST_SKIP() << "the stored pictures are being rewritten";
    }
    Canvas canvas(262, 221);
    cairo_set_source_rgb(canvas.cr, 0, 0, 0);
    cairo_paint(canvas.cr);
    skin.paint(canvas.cr, 0.3025, true, false, false);
    EXPECT_FALSE(matchesStoredPicture(canvas.surface, ZEL_TEST_PICTURES, ZEL_TEST_RENDERS,
                                      "knob_030_on.png"));
}

namespace {

// A copy of the built artwork in a scratch bundle that a test may spoil.
class ScratchBundle {
public:
    // A fresh folder per bundle, so parallel runs never share one.
    explicit ScratchBundle(const std::string& name) : root_(makeRoot(name)) {
        // The folders must exist first, as copy_file does not create them.
        fs::create_directories(art());
        for (const char* image : artworkNames) {
            fs::copy_file(fs::path(ZEL_TEST_BUNDLE) / "Contents/Resources/ZELArtwork" /
                              (std::string(image) + ".png"),
                          art() / (std::string(image) + ".png"));
        }
    }
    ~ScratchBundle() { fs::remove_all(root_); }
    fs::path art() const { return root_ / "Contents/Resources/ZELArtwork"; }
    std::string path() const { return root_.string(); }

private:
    static fs::path makeRoot(const std::string& name) {
        std::string pattern =
            (fs::temp_directory_path() / ("zel_skin_" + name + "_XXXXXX")).string();
        // mkdtemp writes the unique ending over the six X's in place, so it needs the string's own
        // writable buffer.
        const char* made = ::mkdtemp(pattern.data());
        return made != nullptr ? fs::path(made) : fs::path(pattern);
    }

    fs::path root_;
};

// Pixels are 0xAARRGGBB, so alpha is the top byte: 0 where nothing was drawn, 255 where it is
// opaque.
std::uint8_t alphaOf(std::uint32_t p) {
    return p >> 24;
}

} // namespace

// Each block spoils one thing in its own bundle. The unspoilt copy must load, which shows that the
// earlier failures come from the spoiling and not from the copying.
TEST(SkinLoad, FailsForWrongStudioSizeOrMissingPose) {
    {
        ScratchBundle bundle("studio");
        // One pixel too narrow but still a valid PNG, so it is the size that is refused, not the
        // decoding.
        cairo_surface_t* small = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 127, 128);
        cairo_surface_write_to_png(small, (bundle.art() / "studio.png").c_str());
        cairo_surface_destroy(small);
        Skin skin;
        EXPECT_FALSE(skin.load(bundle.path()));
    }
    {
        ScratchBundle bundle("pose");
        fs::remove(bundle.art() / "pose.png");
        Skin skin;
        EXPECT_FALSE(skin.load(bundle.path()));
    }
    {
        ScratchBundle bundle("good");
        Skin skin;
        EXPECT_TRUE(skin.load(bundle.path()));
    }
    Skin nowhere;
    EXPECT_FALSE(nowhere.load("/nonexistent/bundle"));
}

TEST(GlyphPath, ReadsTheLanguage) {
    using K = PathElement::Kind;
    struct Case {
        const char* text;
        bool ok;
        std::vector<K> kinds;
    };
    // Further pairs after M become lines, H and V also give lines, and Q gives a curve. Numbers
    // need a command before them, and none may follow Z. A second decimal point starts a new
    // number, so "M1.2.3" is the point (1.2, 0.3). Empty text is a valid path with no elements.
    const Case cases[] = {
        {"", true, {}},
        {"M1,2,3,4", true, {K::move, K::line}},
        {"M1,2L3,4Z", true, {K::move, K::line, K::close}},
        {"M1 2H3V4Q5 6 7 8", true, {K::move, K::line, K::line, K::curve}},
        {"L1 2", true, {K::line}},
        {"1,2", false, {}},
        {"M1,2Q3,4", false, {}},
        {"M1,2C3,4", false, {}},
        {"m1,2", false, {}},
        {"M1,2L3", false, {}},
        {"M1,2Z3,4", false, {}},
        {"M-,2", false, {}},
        {"M1.2.3", true, {K::move}},
    };
    for (const Case& c : cases) {
        const auto path = glyphPath(c.text);
        // Fatal because the rows after it rely on path and c.ok agreeing; the kinds of a refused
        // row are not looked at.
        ASSERT_EQ(path.has_value(), c.ok) << c.text;
        if (!path) {
            continue;
        }
        std::vector<K> kinds;
        for (const auto& e : path->elements) {
            kinds.push_back(e.kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.text;
    }
}

TEST(GlyphPath, NumbersAndCurves) {
    // A minus sign ends the number before it, so no separator is needed, and a fraction may lack
    // its leading zero.
    auto path = glyphPath("M-1.5-.5");
    ASSERT_TRUE(path);
    ASSERT_EQ(path->elements.size(), 1u);
    EXPECT_DOUBLE_EQ(path->elements[0].x1, -1.5);
    EXPECT_DOUBLE_EQ(path->elements[0].y1, -0.5);

    path = glyphPath("M1,2L3,4Z H5");
    ASSERT_TRUE(path);
    // Z makes the subpath start current: H keeps its y.
    ASSERT_EQ(path->elements.size(), 4u);
    // The line ends at (5, 2); a current point left at the last corner would give (5, 4).
    EXPECT_DOUBLE_EQ(path->elements[3].x1, 5);
    EXPECT_DOUBLE_EQ(path->elements[3].y1, 2);

    // Q 3 3 to (6, 0) from (0, 0): cubic controls at 2/3 of the way.
    path = glyphPath("M0 0Q3 3 6 0");
    ASSERT_TRUE(path);
    const PathElement& q = path->elements[1];
    // From the start: 0 + 2/3 * 3 = 2 on both axes. From the end: x = 6 + 2/3 * (3 - 6) = 4 and y
    // = 0 + 2/3 * 3 = 2.
    EXPECT_DOUBLE_EQ(q.x1, 2);
    EXPECT_DOUBLE_EQ(q.y1, 2);
    EXPECT_DOUBLE_EQ(q.x2, 4);
    EXPECT_DOUBLE_EQ(q.y2, 2);
    EXPECT_DOUBLE_EQ(q.x3, 6);
    EXPECT_DOUBLE_EQ(q.y3, 0);
}

TEST(GlyphPath, WholeAlphabetParses) {
    for (const Glyph& g : alphabet) {
        EXPECT_TRUE(glyphPath(g.path)) << static_cast<char>(g.character);
    }
}

// The angle is 0 at 0.5, the pivot at 0.7 (negative at 0.3) and 135 at 1 (negative at 0). With a
// pivot of 54 these points lie on one line of 270 degrees per unit, so 0.75 gives 0.25 * 270 =
// 67.5.
TEST(CalibratedAngle, Values) {
    for (double pivot : {0.0, 44.7673, 54.0, 100.0}) {
        EXPECT_EQ(calibratedAngle(0.5, pivot), 0.0);
    }
    EXPECT_NEAR(calibratedAngle(0, 44.7673), -135, 1e-12);
    EXPECT_NEAR(calibratedAngle(1, 44.7673), 135, 1e-12);
    EXPECT_NEAR(calibratedAngle(0.7, 44.7673), 44.7673, 1e-9);
    EXPECT_NEAR(calibratedAngle(0.3, 44.7673), -44.7673, 1e-9);
    EXPECT_NEAR(calibratedAngle(0.75, 54), 67.5, 1e-12);
    EXPECT_NEAR(calibratedAngle(0.3, 54), -54, 1e-12);
    // Not-a-number rests at the centre, while amounts out of range stop at the nearer end.
    EXPECT_EQ(calibratedAngle(std::nan(""), 44.7673), 0.0);
    EXPECT_EQ(calibratedAngle(-0.2, 44.7673), -135.0);
    EXPECT_NEAR(calibratedAngle(7, 44.7673), 135, 1e-12);
    // Monotonic over the whole travel.
    double last = -1000;
    for (int i = 0; i <= 100; ++i) {
        const double a = calibratedAngle(i / 100.0, 44.7673);
        // Strictly greater: a flat stretch would leave the knob still while the amount moves.
        EXPECT_GT(a, last);
        last = a;
    }
}

// Unknown characters add neither width nor spacing. Spacing falls between letters only: the three
// of "OFF" have two gaps of 1.35, a lone "1" has none, and empty text is exactly 0.
TEST(Lettering, WidthCountsOnlyKnownCharacters) {
    EXPECT_NEAR(Skin::letteringWidth(U"Auto", letteringStyle(false)), 32.35, 1e-5);
    EXPECT_NEAR(Skin::letteringWidth(U"A?u#to", letteringStyle(false)), 32.35, 1e-5);
    EXPECT_NEAR(Skin::letteringWidth(U"OFF", letteringStyle(true)), 9.0 + 7.7 + 7.7 + 2 * 1.35,
                1e-5);
    EXPECT_NEAR(Skin::letteringWidth(U"1", letteringStyle(false)), 6.0, 1e-6);
    EXPECT_EQ(Skin::letteringWidth(U"", letteringStyle(false)), 0.0);
}

TEST_F(SkinTest, LetteringCentresOnTheKnownCharacters) {
    // Ink extents of "Auto" and "A?uto" match, and sit about the centre.
    const auto inkSpan = [&](const char32_t* text) {
        Canvas canvas;
        skin.lettering(canvas.cr, text, 133, 192, letteringStyle(false));
        int lo = 10000, hi = -1;
        for (double x = 90; x < 176; x += 0.25) {
            for (double y = 183; y < 201; y += 0.5) {
                // The threshold passes over faint antialiased edges. Extents are kept in quarter
                // units, the step of the x loop.
                if (alphaOf(canvas.pixel(x, y)) > 100) {
                    lo = std::min(lo, int(x * 4));
                    hi = std::max(hi, int(x * 4));
                }
            }
        }
        return std::pair{lo, hi};
    };
    const auto a = inkSpan(U"Auto");
    const auto b = inkSpan(U"A?uto");
    // Two blank canvases would also agree, both at (10000, -1); the centre check below fails in
    // that case.
    EXPECT_EQ(a, b);
    // Dividing by 8 halves the sum for the midpoint and turns quarter units back into design
    // units.
    EXPECT_NEAR((a.first + a.second) / 8.0, 133 + 1.1, 2.0);
}

TEST_F(SkinTest, RotorRebuiltOnlyWhenTheAngleChanges) {
    // A rebuild makes its image before it lets the old one go, so a new
    // image is a new surface.
    Canvas canvas;
    skin.paint(canvas.cr, 0.3, true, true, false);
    cairo_surface_t* const first = SkinProbe::rotorImage(skin);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SkinProbe::rotorAngle(skin), calibratedAngle(0.3, 44.7673));
    // The angle is the same and only the last two flags differ, so the cached image must be kept.
    skin.paint(canvas.cr, 0.3, true, false, true);
    EXPECT_EQ(SkinProbe::rotorImage(skin), first);
    skin.paint(canvas.cr, 0.31, true, false, true);
    EXPECT_NE(SkinProbe::rotorImage(skin), first);
    EXPECT_EQ(SkinProbe::rotorAngle(skin), calibratedAngle(0.31, 44.7673));
}

TEST_F(SkinTest, ArcWedgeFollowsTheAmount) {
    // In art space on a clear canvas, sample the ring 60 degrees either side of the top.
    const auto ring = [&](double amount, double side) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 966, 814);
        cairo_t* cr = cairo_create(s);
        // The arc is tested with a pivot of 54, the rotor above with 44.7673; the two mappings
        // agree only at the centre and the ends.
        skin.drawArc(cr, calibratedAngle(amount, 54));
        cairo_surface_flush(s);
        const double a = side * 60 * 3.14159265358979 / 180;
        // The angle runs clockwise from the top and y grows downwards, hence sine for x and minus
        // cosine for y. With side +1, x is 490.5 + 186 * 0.866, about 651.
        const int x = int(490.5 + 186 * std::sin(a)), y = int(478 - 186 * std::cos(a));
        const auto* data = cairo_image_surface_get_data(s);
        // The pixel is copied out before the surface, which owns the memory, is destroyed.
        const std::uint32_t p =
            reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s))[x];
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return alphaOf(p);
    };
    // 0.9 is 0.4 * 270 = 108 degrees to the right, past the sample at 60, and leaves the left side
    // clear; 0.1 mirrors it. At 0.5 the arc has no length.
    EXPECT_GT(ring(0.9, +1), 200);
    EXPECT_EQ(ring(0.9, -1), 0);
    EXPECT_EQ(ring(0.5, +1), 0);
    EXPECT_EQ(ring(0.5, -1), 0);
    EXPECT_EQ(ring(0.6, +1), 0); // 27 degrees does not reach 60
    EXPECT_GT(ring(0.1, -1), 200);
    EXPECT_EQ(ring(0.1, +1), 0);
}

TEST_F(SkinTest, RotorLightingTurnsWithTheAngle) {
    // The pointer leaves the top and arrives at the right after a quarter turn.
    const auto shot = [&](double degrees, double x, double y) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 966, 814);
        cairo_t* cr = cairo_create(s);
        skin.drawRotor(cr, degrees);
        cairo_surface_flush(s);
        const auto* data = cairo_image_surface_get_data(s);
        const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(
            data + int(y) * cairo_image_surface_get_stride(s))[int(x)];
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return p;
    };
    // The plain sum of the three colour channels, 0 to 765, so the margin of 100 below is well
    // beyond rounding.
    const auto lum = [](std::uint32_t p) {
        return ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
    };
    // The same two spots, 80 units above and 80 to the right of the centre, are read at 0 and 90
    // degrees, so each is compared with itself, with and without the pointer.
    const std::uint32_t upAt0 = shot(0, 490.5, 478 - 80);
    const std::uint32_t upAt90 = shot(90, 490.5, 478 - 80);
    const std::uint32_t rightAt90 = shot(90, 490.5 + 80, 478);
    const std::uint32_t rightAt0 = shot(0, 490.5 + 80, 478);
    EXPECT_NE(upAt0, upAt90);
    // The engraved pointer is dark on the bright cap.
    EXPECT_LT(lum(upAt0) + 100, lum(upAt90));
    EXPECT_LT(lum(rightAt90) + 100, lum(rightAt0));
    // The knurled rim at one spot changes as the ridges pass under the light.
    EXPECT_NE(shot(0, 490.5 - 145, 478), shot(3.3, 490.5 - 145, 478));
    // Outside the cap nothing is drawn.
    EXPECT_EQ(alphaOf(shot(37, 320, 305)), 0);
}
