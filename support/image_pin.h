// Keeps the image holding this code mapped for the rest of the process, so
// that update answers still queued on the host's main thread find their code
// even after the host released the plug-in.
#pragma once

// True when the image was found and pinned. Computed once per process.
bool zelBrennicKeepRequestImageMapped();
