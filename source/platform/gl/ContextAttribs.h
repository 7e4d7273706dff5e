#pragma once
// The description of the GL context the engine asks for, and the attribute
// lists that request it: the WGL form (kept for reference and tests; it has no
// effect on Linux) and the EGL form actually used.

#include <cstdint>
#include <vector>

namespace Platform::GL {

// What the process-wide context is created with.
struct TContextFormat {
    bool ES = false;
    int MajorVersion = 4;
    int MinorVersion = 3;
    bool ForwardCompatible = false;
    int ColorBits = 24;
    int DepthBits = 16;
    int StencilBits = 0;
    int AccumBits = 0;
    int AuxBuffers = 0;
    int Layer = 0;  // 0 main plane, > 0 overlay, < 0 underlay
};

// The engine's context: OpenGL 4.3, compatibility profile, not forward
// compatible, 24-bit colour, 16-bit depth, no stencil.
TContextFormat DefaultContextFormat();

// wglCreateContextAttribsARB list, zero-terminated. For the default format:
// 0x2091, 4, 0x2092, 3, 0x9126, 2, 0.
std::vector<std::int32_t> WGLContextAttribs(const TContextFormat& AFormat);

// eglCreateContext list, EGL_NONE-terminated, asking for the same version and
// profile (OpenGL ES for an ES format).
std::vector<std::int32_t> EGLContextAttribs(const TContextFormat& AFormat);

// eglChooseConfig list, EGL_NONE-terminated: RGB from the colour bits, depth
// and stencil bits, OpenGL (or ES 2/3) renderable, and a pbuffer-capable
// surface type when APbuffer is set.
std::vector<std::int32_t> EGLConfigAttribs(const TContextFormat& AFormat, bool APbuffer);

}  // namespace Platform::GL
