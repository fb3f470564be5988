// Drawn pictures checked against the ones stored in the repository: equal
// within a tolerance, or stored anew when ZEL_UPDATE_PICTURES=1 is set.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace zel::test {

struct PictureTolerance {
    // A pixel differs when one of its channels is further off than this.
    int channel = 16;
    // Differing pixels that still pass, per thousand of the picture.
    double perMille = 1.0;
};

// True when the stored pictures are to be rewritten from what tests draw.
inline bool updatingPictures() {
    const char* value = std::getenv("ZEL_UPDATE_PICTURES");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Compares `drawn` (ARGB32) with the PNG `name` in the folder `stored`. When
// they differ, the drawn picture goes to the folder `drawnCopies` for a look.
// With ZEL_UPDATE_PICTURES=1 it replaces the stored one instead and passes.
inline ::testing::AssertionResult matchesStoredPicture(cairo_surface_t* drawn,
                                                       const std::string& storedFolder,
                                                       const std::string& drawnCopies,
                                                       const std::string& name,
                                                       PictureTolerance tolerance = {}) {
    namespace fs = std::filesystem;
    const std::string stored = storedFolder + "/" + name;
    const std::string drawnCopy = drawnCopies + "/" + name;
    cairo_surface_flush(drawn);
    if (updatingPictures()) {
        fs::create_directories(fs::path(stored).parent_path());
        if (cairo_surface_write_to_png(drawn, stored.c_str()) != CAIRO_STATUS_SUCCESS) {
            return ::testing::AssertionFailure() << "cannot write " << stored;
        }
        return ::testing::AssertionSuccess();
    }
    const auto keepCopy = [&] {
        fs::create_directories(fs::path(drawnCopy).parent_path());
        cairo_surface_write_to_png(drawn, drawnCopy.c_str());
    };
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> expected(
        cairo_image_surface_create_from_png(stored.c_str()), &cairo_surface_destroy);
    if (cairo_surface_status(expected.get()) != CAIRO_STATUS_SUCCESS) {
        keepCopy();
        return ::testing::AssertionFailure()
               << "no stored picture " << stored << " (ZEL_UPDATE_PICTURES=1 stores it)";
    }
    const int width = cairo_image_surface_get_width(drawn);
    const int height = cairo_image_surface_get_height(drawn);
    if (cairo_image_surface_get_format(drawn) != CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_width(expected.get()) != width ||
        cairo_image_surface_get_height(expected.get()) != height) {
        keepCopy();
        return ::testing::AssertionFailure() << stored << ": size or format differs";
    }
    // A stored picture without alpha loads as RGB24; its fourth byte is unused.
    const bool opaque = cairo_image_surface_get_format(expected.get()) == CAIRO_FORMAT_RGB24;
    const unsigned char* a = cairo_image_surface_get_data(drawn);
    const unsigned char* b = cairo_image_surface_get_data(expected.get());
    const int strideA = cairo_image_surface_get_stride(drawn);
    const int strideB = cairo_image_surface_get_stride(expected.get());
    long differing = 0;
    int largest = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = 0, q = 0;
            std::memcpy(&p, a + y * strideA + x * 4, 4);
            std::memcpy(&q, b + y * strideB + x * 4, 4);
            int worst = 0;
            for (int shift = 0; shift < (opaque ? 24 : 32); shift += 8) {
                const int d = std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
                worst = d > worst ? d : worst;
            }
            largest = worst > largest ? worst : largest;
            if (worst > tolerance.channel) {
                if (differing++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
    }
    const double allowed = tolerance.perMille * width * height / 1000.0;
    if (double(differing) > allowed) {
        keepCopy();
        return ::testing::AssertionFailure()
               << stored << ": " << differing << " pixels differ (" << allowed
               << " allowed), by up to " << largest << ", the first at (" << firstX << ", "
               << firstY << "); drawn picture in " << drawnCopy;
    }
    return ::testing::AssertionSuccess();
}

} // namespace zel::test
