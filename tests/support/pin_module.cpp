// A loadable module for the image pin test: the pin, linked into a module,
// must find and keep that module.
#include "support/image_pin.h"

extern "C" __attribute__((visibility("default"))) bool zelTestPinFromModule() {
    return zelBrennicKeepRequestImageMapped();
}
