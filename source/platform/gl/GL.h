#pragma once
// OpenGL entry points for every user of the shared context. The functions
// resolve through libepoxy against the context current on the calling thread.

#include <epoxy/gl.h>
