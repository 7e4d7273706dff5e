/*
 * Turns a context format into flat lists of name and value pairs, each closed by a terminator
 * because the driver gets only a pointer and no length. CreateContext uses the config list first,
 * to pick an EGL config, and then the context list to create the context on that config. The
 * builders share no state and return a new vector, which must outlive the call that reads its
 * data.
 */
#include "platform/gl/ContextAttribs.h"

#include <epoxy/egl.h>

namespace Platform::GL {

namespace {
// WGL_ARB_create_context / WGL_ARB_create_context_profile /
// WGL_EXT_create_context_es2_profile values.
constexpr std::int32_t WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091;
constexpr std::int32_t WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092;
constexpr std::int32_t WGL_CONTEXT_FLAGS_ARB = 0x2094;
constexpr std::int32_t WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126;
constexpr std::int32_t WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB = 0x0002;
// Equal to the forward-compatible bit above, but no clash: this one belongs to the profile mask,
// that one to the flags.
constexpr std::int32_t WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB = 0x0002;
constexpr std::int32_t WGL_CONTEXT_ES2_PROFILE_BIT_EXT = 0x0004;
}  // namespace

TContextFormat DefaultContextFormat() { return TContextFormat{}; }

std::vector<std::int32_t> WGLContextAttribs(const TContextFormat& AFormat) {
    if (AFormat.ES) {
        return {WGL_CONTEXT_MAJOR_VERSION_ARB, AFormat.MajorVersion,
                WGL_CONTEXT_MINOR_VERSION_ARB, AFormat.MinorVersion,
                WGL_CONTEXT_FLAGS_ARB, 0,
                WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_ES2_PROFILE_BIT_EXT,
                0};
    }
    std::vector<std::int32_t> list{WGL_CONTEXT_MAJOR_VERSION_ARB, AFormat.MajorVersion,
                                   WGL_CONTEXT_MINOR_VERSION_ARB, AFormat.MinorVersion};
    if (AFormat.ForwardCompatible) {
        list.push_back(WGL_CONTEXT_FLAGS_ARB);
        list.push_back(WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB);
    } else {
        list.push_back(WGL_CONTEXT_PROFILE_MASK_ARB);
        list.push_back(WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB);
    }
    list.push_back(0);
    return list;
}

std::vector<std::int32_t> EGLContextAttribs(const TContextFormat& AFormat) {
    std::vector<std::int32_t> list{EGL_CONTEXT_MAJOR_VERSION, AFormat.MajorVersion,
                                   EGL_CONTEXT_MINOR_VERSION, AFormat.MinorVersion};
    // An ES request carries only the version, since eglBindAPI has already selected the API.
    if (!AFormat.ES) {
        if (AFormat.ForwardCompatible) {
            list.push_back(EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE);
            list.push_back(EGL_TRUE);
        } else {
            list.push_back(EGL_CONTEXT_OPENGL_PROFILE_MASK);
            list.push_back(EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT);
        }
    }
    list.push_back(EGL_NONE);
    return list;
}

std::vector<std::int32_t> EGLConfigAttribs(const TContextFormat& AFormat, bool APbuffer) {
    // Bits per channel, as a minimum for EGL: 24 gives 8, 16 gives 5, 8 gives 4.
    const int channel = AFormat.ColorBits >= 24 ? 8 : (AFormat.ColorBits >= 15 ? 5 : 4);
    std::vector<std::int32_t> list{
        EGL_RED_SIZE, channel, EGL_GREEN_SIZE, channel, EGL_BLUE_SIZE, channel,
        EGL_DEPTH_SIZE, AFormat.DepthBits, EGL_STENCIL_SIZE, AFormat.StencilBits,
        EGL_RENDERABLE_TYPE,
        AFormat.ES ? (AFormat.MajorVersion >= 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT)
                   : EGL_OPENGL_BIT};
    // This pair must stay last before the terminator: on X11 ChooseConfig overwrites the
    // second-to-last element to add the window bit.
    if (APbuffer) {
        list.push_back(EGL_SURFACE_TYPE);
        list.push_back(EGL_PBUFFER_BIT);
    }
    list.push_back(EGL_NONE);
    return list;
}

}  // namespace Platform::GL
