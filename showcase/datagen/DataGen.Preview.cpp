/*
 * Renders an item model to a small shaded picture in software. Vertices pass through one fixed
 * rotation, are fitted to a canvas twice the wanted size, and the triangles are then filled using
 * barycentric weights, a depth buffer, the texture and a diffuse plus specular light. Blocks of 2
 * x 2 pixels are averaged into the result at the end. The projection is parallel, so view-space Z
 * serves only the depth test.
 */
#include "DataGen.Preview.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace DataGen {

namespace {

// Model space to view space (X right, Y up, Z towards the viewer): a turn
// about the model's long axis shows the flat sides at an angle, a half turn
// about X brings -Y (the point) up, and a quarter turn clockwise lays it on
// the diagonal.
struct TView {
    double YawCos, YawSin, DiagCos, DiagSin;

    TView() {
        const double yaw = 30 * std::numbers::pi / 180, diag = 45 * std::numbers::pi / 180;
        YawCos = std::cos(yaw), YawSin = std::sin(yaw);
        DiagCos = std::cos(diag), DiagSin = std::sin(diag);
    }

    // A point at (0, -60, 0) becomes y = 60 and ends at about (42.4, 42.4, 0), the upper right. As
    // this is a pure rotation, normals can go through it as well.
    Vec3 operator()(Vec3 M) const {
        const double x = M.X * YawCos + M.Z * YawSin;
        const double z = -M.X * YawSin + M.Z * YawCos;
        const double y = -M.Y;
        return {x * DiagCos + y * DiagSin, -x * DiagSin + y * DiagCos, -z};
    }
};

struct TScreenVertex {
    double X, Y, Z;
    Vec3 Normal;
    double U, V;
};

// An unknown name falls back to the first material, so the model must have at least one.
const TMaterial& MaterialNamed(const TItemModel& AModel, const std::string& AName) {
    for (const TMaterial& m : AModel.Materials)
        if (m.Name == AName) return m;
    return AModel.Materials.front();
}

}  // namespace

TPicture RenderPreview(const TItemModel& AModel, const TPicture& ATexture, int ASize) {
    const int factor = 2;  // supersampling, averaged down at the end
    const int size = ASize * factor;
    const TView view;
    const auto& vertices = AModel.Mesh.Vertices();

    // Fit the model's view-space outline into the picture with a margin.
    double minX = std::numeric_limits<double>::max(), minY = minX;
    // lowest() is needed here, as min() of a double is the smallest positive number.
    double maxX = std::numeric_limits<double>::lowest(), maxY = maxX;
    for (const Vertex& v : vertices) {
        const Vec3 p = view(v.Position);
        minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
        minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
    }
    const double margin = size * 0.08;
    // One scale for both axes keeps the proportions. With ASize 256 the canvas is 512, the margin
    // 40.96, and the longer side gets 430.08 pixels.
    const double scale = (size - 2 * margin) / std::max(maxX - minX, maxY - minY);
    const double midX = (minX + maxX) / 2, midY = (minY + maxY) / 2;

    std::vector<TScreenVertex> screen;
    screen.reserve(vertices.size());
    for (const Vertex& v : vertices) {
        const Vec3 p = view(v.Position);
        // Y is subtracted because picture rows count downwards; Z stays in model units.
        screen.push_back(
            {size / 2.0 + (p.X - midX) * scale, size / 2.0 - (p.Y - midY) * scale, p.Z, view(v.Normal), v.U, v.V});
    }

    const Vec3 light = Normalized({0.5, 0.6, 0.62});
    // The half vector between the light and a viewer on +Z, for the specular term below.
    const Vec3 half = Normalized(light + Vec3{0, 0, 1});
    std::vector<const TMaterial*> materials;
    // Triangles index the mesh's own material list, so its names are resolved once, in that order.
    for (const std::string& name : AModel.Mesh.Materials()) materials.push_back(&MaterialNamed(AModel, name));

    TPicture big(size, size, Slate);
    std::vector<double> depth(static_cast<std::size_t>(size) * size, std::numeric_limits<double>::lowest());
    for (const Triangle& t : AModel.Mesh.Triangles()) {
        const TScreenVertex &a = screen[t.A], &b = screen[t.B], &c = screen[t.C];
        // Twice the signed area. Dividing by it makes the weights positive inside for either
        // winding, so back faces are drawn too; slivers are skipped to avoid dividing by zero.
        const double area = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
        if (std::fabs(area) < 1e-9) continue;
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.X, b.X, c.X}))));
        const int x1 = std::min(size - 1, static_cast<int>(std::ceil(std::max({a.X, b.X, c.X}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.Y, b.Y, c.Y}))));
        const int y1 = std::min(size - 1, static_cast<int>(std::ceil(std::max({a.Y, b.Y, c.Y}))));
        const TMaterial& material = *materials[t.Material];
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                // Coverage is tested at the pixel's centre.
                const double px = x + 0.5, py = y + 0.5;
                const double w0 = ((b.X - px) * (c.Y - py) - (b.Y - py) * (c.X - px)) / area;
                const double w1 = ((c.X - px) * (a.Y - py) - (c.Y - py) * (a.X - px)) / area;
                const double w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                const double z = w0 * a.Z + w1 * b.Z + w2 * c.Z;
                double& stored = depth[static_cast<std::size_t>(y) * size + x];
                // A larger Z is nearer to the viewer; on a tie the pixel drawn first stays.
                if (z <= stored) continue;
                stored = z;

                // A blend of unit normals is shorter than one, hence the second normalisation.
                const Vec3 n = Normalized(a.Normal * w0 + b.Normal * w1 + c.Normal * w2);
                Rgb base = material.Diffuse;
                if (material.Textured) {
                    // Plain linear weights are exact for U and V because there is no perspective.
                    const Rgb texel = ATexture.Sample(w0 * a.U + w1 * b.U + w2 * c.U, w0 * a.V + w1 * b.V + w2 * c.V);
                    // White (255) leaves the texel as it is; 200 times 128 gives 100.
                    base = {static_cast<std::uint8_t>(texel.R * base.R / 255),
                            static_cast<std::uint8_t>(texel.G * base.G / 255),
                            static_cast<std::uint8_t>(texel.B * base.B / 255)};
                }
                // Faces turned away from the light keep 35 percent of their colour.
                const double diffuse = 0.35 + 0.65 * std::max(0.0, Dot(n, light));
                const double specular =
                    0.6 * material.Specular * std::pow(std::max(0.0, Dot(n, half)), material.Shininess);
                auto channel = [&](std::uint8_t c) {
                    return static_cast<std::uint8_t>(std::clamp(std::lround(c * diffuse + 255 * specular), 0L, 255L));
                };
                big.At(x, y) = {channel(base.R), channel(base.G), channel(base.B)};
            }
    }

    TPicture small(ASize, ASize);
    for (int y = 0; y < ASize; ++y)
        for (int x = 0; x < ASize; ++x) {
            int r = 0, g = 0, b = 0;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i) {
                    const Rgb& p = big.At(x * factor + i, y * factor + j);
                    r += p.R, g += p.G, b += p.B;
                }
            const int n = factor * factor;
            // Adding half the divisor rounds to nearest: a sum of 10 over four pixels gives 3.
            small.At(x, y) = {static_cast<std::uint8_t>((r + n / 2) / n), static_cast<std::uint8_t>((g + n / 2) / n),
                              static_cast<std::uint8_t>((b + n / 2) / n)};
        }
    return small;
}

}  // namespace DataGen
