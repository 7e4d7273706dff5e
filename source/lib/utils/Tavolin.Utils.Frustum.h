#pragma once
// The camera's view volume: six planes and eight corners computed from a field
// of view, an aspect ratio, near and far distances and the camera's position
// and axes, or from a projection matrix and a view matrix.
//
// A plain value with no ownership; every routine may run on any thread, and
// two threads must not write the same record. When the camera's right vector
// is direction x up, every plane normal points into the volume and a point P
// lies inside when n . P + w > 0 for all six planes.

#include <array>

#include "lib/utils/Tavolin.Utils.Geometry.h"

namespace Tavolin {

// Far top left, far top right, far bottom left, far bottom right, then the
// same four of the near rectangle.
using TFrustumCorners = std::array<TPoint3D, 8>;
// Top, bottom, left, right, near, far: normal in X, Y, Z and distance term in W.
using TTavolinFrustumType = std::array<TVector3D, 6>;

struct TTavolinFrustum {
    float FFOV = 0.0f;    // vertical field of view in degrees
    float FRatio = 0.0f;  // width / height
    float FNearD = 0.0f;
    float FFarD = 0.0f;
    TPoint3D FPos{};
    TPoint3D FDir{};
    TPoint3D FUp{};
    TPoint3D FRight{};
    float FNearH = 0.0f;
    float FNearW = 0.0f;
    float FFarH = 0.0f;
    float FFarW = 0.0f;
    TFrustumCorners FCorners{};
    TTavolinFrustumType FPlanes{};

    // Camera axes from the view matrix, then Calculate from the projection.
    static TTavolinFrustum Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix, const TPoint3D& ACamPos);
    static TTavolinFrustum Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                  const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                  const TPoint3D& ARight);
    static TTavolinFrustum Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                  const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight);

    void Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist, const TPoint3D& ACameraPos,
                   const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight);
    // Field of view, aspect, near and far taken from a perspective matrix;
    // an off-centre one (a window that lies off the axis) moves the volume
    // across the direction, along Right and Up.
    void Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                   const TPoint3D& AUp, const TPoint3D& ARight);
    // The same with position and axes all from the view matrix.
    void Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix);

    // Divides all four components of plane ASide by the length of its normal.
    static void NormalizePlane(TTavolinFrustumType& AFrustum, int ASide);
    void Normalize(int ASide);

    bool IsPointInFrustum(const TPoint3D& APoint) const;
    // On False, APlane is the first plane that rejected the point; on True it is zero.
    bool IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const;
    // True unless all eight corners of the box lie outside one of the planes.
    bool IsAABBInFrustum(const TBoundingBox& ABox) const;
    // A sphere crossing a plane counts as inside.
    bool IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const;
    // ASize is half the side of the cube.
    bool IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const;
    TBoundingBox ToBoundingBox() const;
    // Wire-frame of the volume: 8 positions (near rectangle, then far, each
    // top left, top right, bottom right, bottom left) and a list of 24 line
    // segments (48 16-bit indices). A null buffer is created (owned by the
    // caller); a given one is filled as it is and must hold at least 8
    // vertices and 48 indices (EArgumentOutOfRangeException otherwise).
    void ToGeometry(Fw::TVertexBuffer*& AVertexBuffer, Fw::TIndexBuffer*& AIndexBuffer) const;

private:
    void Build(double AShiftRight, double AShiftUp);
    // From a projection and the view matrix the position and axes were taken
    // from.
    void CalculateInView(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix);
};

}  // namespace Tavolin
