/*
 * Builds solids out of vertices and triangles and prints them as OBJ text. The solids all go
 * through AddVertex and AddTriangle: the first stores a position with its normal and picture
 * coordinates, the second fixes the winding from those normals and stamps the triangle with the
 * current material. UseMaterial therefore has to be called before the first solid. Correct outward
 * normals matter twice, for shading and for which way a face is turned. ToOBJ only reads the
 * collected lists.
 */
#include "DataGen.Mesh.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace DataGen {

// A zero vector comes back unchanged instead of being divided by zero.
Vec3 Normalized(Vec3 A) {
    const double l = std::sqrt(Dot(A, A));
    return l > 0 ? A * (1.0 / l) : A;
}

// Rounds first and trims afterwards: 0.70710678 gives "0.7071", 2.5 goes from "2.5000" to "2.5",
// and -0.00001 rounds to -0 and gives "0". to_chars ignores the locale, so the decimal sign is a
// point everywhere.
std::string FormatNumber(double AValue) {
    double v = std::round(AValue * 10000.0) / 10000.0;
    if (v == 0) v = 0;  // drops the sign of -0
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    std::string s(buf, res.ptr);
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The zeros before the point are protected by it, so "10.0000" becomes "10." and then "10",
    // not "1".
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Materials keep the order of their first use, which is also the order of the groups in ToOBJ.
// Selecting a known name again adds no second entry.
void TMesh::UseMaterial(const std::string& AName) {
    for (std::size_t i = 0; i < FMaterials.size(); ++i)
        if (FMaterials[i] == AName) {
            FMaterial = i;
            return;
        }
    FMaterials.push_back(AName);
    FMaterial = FMaterials.size() - 1;
}

// Accepts a normal of any length except zero and stores it at unit length. Equal vertices are not
// merged: corners with different normals or picture coordinates need their own entries. The index
// returned counts from 0.
int TMesh::AddVertex(Vec3 P, Vec3 N, double U, double V) {
    FVertices.push_back({P, Normalized(N), U, V});
    return static_cast<int>(FVertices.size()) - 1;
}

// Callers may give the corners in either order. If the cross product of the edges points against
// the sum of the three normals, B and C change places, which makes the triangle counter-clockwise
// seen from outside. Only the sign is used, so the sum need not be averaged.
void TMesh::AddTriangle(int A, int B, int C) {
    if (FMaterials.empty()) throw std::logic_error("a solid was added before any material");
    const Vertex &a = FVertices[A], &b = FVertices[B], &c = FVertices[C];
    const Vec3 face = Cross(b.Position - a.Position, c.Position - a.Position);
    const Vec3 normals = a.Normal + b.Normal + c.Normal;
    if (Dot(face, normals) < 0)
        FTriangles.push_back({A, C, B, FMaterial});
    else
        FTriangles.push_back({A, B, C, FMaterial});
}

void TMesh::Box(Vec3 ACentre, Vec3 ASize) {
    const Vec3 h = ASize * 0.5;
    // Each face: its normal and the two directions its picture runs along.
    struct Face {
        Vec3 N, U, V;
    };
    static const Face faces[] = {
        {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
    };
    // N, U and V each lie along one axis, so this picks the matching half size. For size {15, 2.2,
    // 3.2} the +X face has its centre 7.5 from the box's centre, with half edges of 1.6 along Z
    // and 1.1 along Y.
    auto scaled = [&](Vec3 d) { return Vec3{d.X * h.X, d.Y * h.Y, d.Z * h.Z}; };
    for (const Face& f : faces) {
        const Vec3 c = ACentre + scaled(f.N);
        const Vec3 u = scaled(f.U), v = scaled(f.V);
        // Each face gets four vertices of its own, so the edges of the box stay sharp and the
        // picture starts afresh on each face.
        const int a = AddVertex(c - u - v, f.N, 0, 0);
        const int b = AddVertex(c + u - v, f.N, 1, 0);
        const int d = AddVertex(c + u + v, f.N, 1, 1);
        const int e = AddVertex(c - u + v, f.N, 0, 1);
        AddQuad(a, b, d, e);
    }
}

namespace {

// Two unit vectors perpendicular to AAxis and to each other.
void Basis(Vec3 AAxis, Vec3& U, Vec3& V) {
    // The helper must not be nearly parallel to the axis, or the cross product would shrink
    // towards zero. For an axis along Y it is X, which gives U along Z and V along X.
    const Vec3 helper = std::fabs(AAxis.X) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    U = Normalized(Cross(helper, AAxis));
    // Already of unit length, since AAxis and U are perpendicular unit vectors; AAxis must be
    // passed in normalized.
    V = Cross(AAxis, U);
}

}  // namespace

void TMesh::Disc(Vec3 ACentre, Vec3 ANormal, Vec3 AU, Vec3 AV, double ARadius, int ASegments) {
    // The pointed end of a cone has no disc, so Cylinder can ask for both ends without a test.
    if (ARadius <= 0) return;
    const int centre = AddVertex(ACentre, ANormal, 0.5, 0.5);
    std::vector<int> rim;
    for (int i = 0; i <= ASegments; ++i) {
        const double a = 2 * std::numbers::pi * i / ASegments;
        const double c = std::cos(a), s = std::sin(a);
        rim.push_back(
            AddVertex(ACentre + AU * (c * ARadius) + AV * (s * ARadius), ANormal, 0.5 + 0.5 * c, 0.5 + 0.5 * s));
    }
    for (int i = 0; i < ASegments; ++i) AddTriangle(centre, rim[i], rim[i + 1]);
}

// A and B must differ, because the length between them is a divisor here.
void TMesh::Cylinder(Vec3 A, Vec3 B, double RA, double RB, int ASegments) {
    const Vec3 axisFull = B - A;
    const double length = std::sqrt(Dot(axisFull, axisFull));
    const Vec3 axis = axisFull * (1.0 / length);
    Vec3 u, v;
    Basis(axis, u, v);
    // The side's normal leans towards the narrow end by the slope.
    const double slope = (RA - RB) / length;
    std::vector<int> ringA, ringB;
    // One vertex more than segments: the last lies where the first does but has U = 1 instead of
    // 0, so the picture closes without running backwards.
    for (int i = 0; i <= ASegments; ++i) {
        const double a = 2 * std::numbers::pi * i / ASegments;
        const Vec3 radial = u * std::cos(a) + v * std::sin(a);
        const Vec3 n = radial + axis * slope;
        const double s = static_cast<double>(i) / ASegments;
        ringA.push_back(AddVertex(A + radial * RA, n, s, 0));
        ringB.push_back(AddVertex(B + radial * RB, n, s, 1));
    }
    for (int i = 0; i < ASegments; ++i) {
        // At a pointed end the whole ring falls on one point. A quad there would include a
        // triangle without area, so a single triangle is added.
        if (RA <= 0)
            AddTriangle(ringA[i], ringB[i], ringB[i + 1]);
        else if (RB <= 0)
            AddTriangle(ringA[i], ringB[i], ringA[i + 1]);
        else
            AddQuad(ringA[i], ringA[i + 1], ringB[i + 1], ringB[i]);
    }
    Disc(A, axis * -1.0, u, v, RA, ASegments);
    Disc(B, axis, u, v, RB, ASegments);
}

// Builds a grid of AStacks + 1 rows with ASlices + 1 vertices each, from the -Y pole upwards, then
// joins neighbouring rows. With 8 slices and 6 stacks that is 63 vertices and 80 triangles.
void TMesh::Sphere(Vec3 ACentre, double ARadius, int ASlices, int AStacks) {
    std::vector<std::vector<int>> rows;
    for (int j = 0; j <= AStacks; ++j) {
        const double polar = std::numbers::pi * j / AStacks;  // 0 at -Y
        std::vector<int> row;
        for (int i = 0; i <= ASlices; ++i) {
            const double a = 2 * std::numbers::pi * i / ASlices;
            const Vec3 n{std::sin(polar) * std::cos(a), -std::cos(polar), std::sin(polar) * std::sin(a)};
            row.push_back(AddVertex(ACentre + n * ARadius, n, static_cast<double>(i) / ASlices,
                                    1.0 - static_cast<double>(j) / AStacks));
        }
        rows.push_back(std::move(row));
    }
    for (int j = 0; j < AStacks; ++j)
        for (int i = 0; i < ASlices; ++i) {
            const int a = rows[j][i], b = rows[j][i + 1], c = rows[j + 1][i + 1], d = rows[j + 1][i];
            // All vertices of a pole row share one position: a and b coincide in the first row of
            // cells, c and d in the last. Only the half of the cell that has an area is kept.
            if (j == 0)
                AddTriangle(a, c, d);
            else if (j == AStacks - 1)
                AddTriangle(a, b, c);
            else
                AddQuad(a, b, c, d);
        }
}

// The outline needs some width and height and no point repeated in a row, since those lengths are
// divisors below. Z0 must be the lower end, because its cap is given the normal towards -Z.
void TMesh::Prism(const std::vector<Point2>& AOutline, double Z0, double Z1) {
    // Counter-clockwise, so that the side normals below point outwards.
    std::vector<Point2> outline = AOutline;
    const std::size_t n = outline.size();
    // Twice the signed area, negative for a clockwise outline. The sword's blade gives -410.8 and
    // is reversed; otherwise its side normals would point inwards, and AddTriangle would turn the
    // sides with them.
    double area = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 &p = outline[i], &q = outline[(i + 1) % n];
        area += p.X * q.Y - q.X * p.Y;
    }
    if (area < 0) std::reverse(outline.begin(), outline.end());
    double minX = outline[0].X, maxX = minX, minY = outline[0].Y, maxY = minY, cx = 0, cy = 0;
    for (const Point2& p : outline) {
        minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
        minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
        // The mean of the corner points, not the centroid of the area. The caps fan out from here,
        // so each edge must be visible from it.
        cx += p.X / n, cy += p.Y / n;
    }
    auto capU = [&](double x) { return (x - minX) / (maxX - minX); };
    auto capV = [&](double y) { return (y - minY) / (maxY - minY); };
    // Caps: a fan around the centroid on either side.
    for (const double z : {Z0, Z1}) {
        const Vec3 normal{0, 0, z == Z0 ? -1.0 : 1.0};
        const int centre = AddVertex({cx, cy, z}, normal, capU(cx), capV(cy));
        std::vector<int> rim;
        for (const Point2& p : outline) rim.push_back(AddVertex({p.X, p.Y, z}, normal, capU(p.X), capV(p.Y)));
        // The rim can wrap round to its first vertex, unlike the ring of a cylinder, because cap
        // coordinates depend on position alone.
        for (std::size_t i = 0; i < n; ++i) AddTriangle(centre, rim[i], rim[(i + 1) % n]);
    }
    // Sides: one flat quad per edge; U runs along the outline.
    double perimeter = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 &p = outline[i], &q = outline[(i + 1) % n];
        perimeter += std::hypot(q.X - p.X, q.Y - p.Y);
    }
    double run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 &p = outline[i], &q = outline[(i + 1) % n];
        const double len = std::hypot(q.X - p.X, q.Y - p.Y);
        const Vec3 normal{(q.Y - p.Y) / len, -(q.X - p.X) / len, 0};  // outwards when counter-clockwise
        // U advances by edge length, not by edge count, so the picture is equally dense on long
        // and short sides.
        const double u0 = run / perimeter, u1 = (run + len) / perimeter;
        run += len;
        const int a = AddVertex({p.X, p.Y, Z0}, normal, u0, 0);
        const int b = AddVertex({q.X, q.Y, Z0}, normal, u1, 0);
        const int c = AddVertex({q.X, q.Y, Z1}, normal, u1, 1);
        const int d = AddVertex({p.X, p.Y, Z1}, normal, u0, 1);
        AddQuad(a, b, c, d);
    }
}

std::string TMesh::ToOBJ(const std::string& AMaterialLibrary) const {
    std::string s;
    s += "# " + FName + ", written by brackenfel_datagen\n";
    s += "mtllib " + AMaterialLibrary + "\n";
    s += "o " + FName + "\n";
    for (const Vertex& v : FVertices)
        s += "v " + FormatNumber(v.Position.X) + " " + FormatNumber(v.Position.Y) + " " + FormatNumber(v.Position.Z) +
             "\n";
    for (const Vertex& v : FVertices) s += "vt " + FormatNumber(v.U) + " " + FormatNumber(v.V) + "\n";
    for (const Vertex& v : FVertices)
        s += "vn " + FormatNumber(v.Normal.X) + " " + FormatNumber(v.Normal.Y) + " " + FormatNumber(v.Normal.Z) + "\n";
    for (std::size_t m = 0; m < FMaterials.size(); ++m) {
        s += "usemtl " + FMaterials[m] + "\n";
        // The whole list is scanned once per material, which gathers the faces of a material under
        // one "usemtl" even if the solids switched back and forth.
        for (const Triangle& t : FTriangles) {
            if (t.Material != m) continue;
            s += "f";
            for (const int i : {t.A, t.B, t.C}) {
                // OBJ counts from 1. Position, picture coordinate and normal share one number
                // because the three lists are written in the same vertex order: triangle 0, 1, 2
                // becomes "f 1/1/1 2/2/2 3/3/3".
                const std::string k = std::to_string(i + 1);
                s += " " + k + "/" + k + "/" + k;
            }
            s += "\n";
        }
    }
    return s;
}

}  // namespace DataGen
