// Triangle meshes of the generator: a few solids (boxes, cylinders and cones,
// low-poly spheres, extruded outlines) grouped by material, and their text as
// a Wavefront OBJ file with positions, texture coordinates and normals.
#pragma once

#include <string>
#include <vector>

namespace DataGen {

struct Vec3 {
    double X = 0, Y = 0, Z = 0;
};

inline Vec3 operator+(Vec3 A, Vec3 B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
inline Vec3 operator-(Vec3 A, Vec3 B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }
inline Vec3 operator*(Vec3 A, double S) { return {A.X * S, A.Y * S, A.Z * S}; }
inline double Dot(Vec3 A, Vec3 B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
inline Vec3 Cross(Vec3 A, Vec3 B) { return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X}; }
Vec3 Normalized(Vec3 A);

struct Vertex {
    Vec3 Position;
    Vec3 Normal;
    double U = 0, V = 0;  // V = 0 is the picture's bottom row, as in OBJ
};

struct Triangle {
    int A, B, C;           // into TMesh::Vertices
    std::size_t Material;  // into TMesh::Materials
};

struct Point2 {
    double X, Y;
};

class TMesh {
public:
    explicit TMesh(std::string AName) : FName(std::move(AName)) {}

    // Selects (adding when new) the material that the next solids use.
    void UseMaterial(const std::string& AName);

    // An axis-aligned box of the given centre and size; each face shows the
    // whole picture.
    void Box(Vec3 ACentre, Vec3 ASize);
    // A cylinder from A to B with radius RA at A and RB at B (a cone when
    // one of them is 0), closed at both ends; U runs around, V from A to B.
    void Cylinder(Vec3 A, Vec3 B, double RA, double RB, int ASegments);
    // A sphere of ASlices around its Y axis and AStacks from pole to pole.
    void Sphere(Vec3 ACentre, double ARadius, int ASlices, int AStacks);
    // The outline (in the XY plane, star-shaped around its centroid)
    // extruded from Z0 to Z1.
    void Prism(const std::vector<Point2>& AOutline, double Z0, double Z1);

    const std::string& Name() const { return FName; }
    const std::vector<std::string>& Materials() const { return FMaterials; }
    const std::vector<Vertex>& Vertices() const { return FVertices; }
    const std::vector<Triangle>& Triangles() const { return FTriangles; }

    // The OBJ text: "mtllib", the vertex lists, then the faces of each
    // material after its "usemtl".
    std::string ToOBJ(const std::string& AMaterialLibrary) const;

private:
    int AddVertex(Vec3 P, Vec3 N, double U, double V);
    // Adds the triangle facing the side its vertex normals face.
    void AddTriangle(int A, int B, int C);
    void AddQuad(int A, int B, int C, int D) {
        AddTriangle(A, B, C);
        AddTriangle(A, C, D);
    }
    void Disc(Vec3 ACentre, Vec3 ANormal, Vec3 AU, Vec3 AV, double ARadius, int ASegments);

    std::string FName;
    std::vector<std::string> FMaterials;
    std::size_t FMaterial = 0;
    std::vector<Vertex> FVertices;
    std::vector<Triangle> FTriangles;
};

// Numbers in the files: fixed notation, at most four decimals, no "-0".
std::string FormatNumber(double AValue);

}  // namespace DataGen
