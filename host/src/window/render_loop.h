// Which thread draws the windows. Without a graphics device, OpenGL is Mesa's software
// rasteriser, which rasterises on threads of its own: a render thread would add nothing to that
// and would load every font a second time (Qt keeps font engines and FreeType faces per thread),
// about 20 ms before the first frame and 10 MB for as long as the program runs. The windows then
// draw on the GUI thread.
#pragma once

#include <filesystem>

namespace parlivo::host {

// Whether `dri` (the kernel's folder of graphics devices) has a render node.
bool hasRenderNode(const std::filesystem::path& dri = "/dev/dri");

// Chooses Qt Quick's single-threaded render loop when OpenGL renders in software (no render
// node, or LIBGL_ALWAYS_SOFTWARE), unless QSG_RENDER_LOOP already says which loop. Called
// before the application object exists. True when it chose that loop.
bool renderOnTheGuiThreadWithoutAGraphicsDevice(const std::filesystem::path& dri = "/dev/dri");

// Gives Mesa's software rasteriser one thread of its own (LP_NUM_THREADS=1) instead of one per
// core, unless LP_NUM_THREADS already says how many: the panel's window is small and draws a few
// frames a second, and waking a thread per core for each frame (and for each read of its pixels)
// cost more than the rasterising itself. Called before OpenGL loads; true when it chose.
bool oneRasteriserThreadWithoutAGraphicsDevice(const std::filesystem::path& dri = "/dev/dri");

}  // namespace parlivo::host
