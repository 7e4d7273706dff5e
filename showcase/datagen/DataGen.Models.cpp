/*
 * Describes five hand-held items as solids with materials, and gives the names and material text
 * of their files. The items stand along the Y axis with the grip around the origin and the head
 * towards -Y, so they can be exchanged without moving them. A material is named twice, in the
 * item's list and in UseMaterial; ItemModels builds the items and checks that the names agree.
 * Parts mostly overlap a little where they meet, which leaves no gaps.
 */
#include "DataGen.Models.h"

#include <stdexcept>

namespace DataGen {

// The fixed "0" gives two digits for the numbers 1 to 9: item 4 is "weapon-04.obj".
std::string TItemModel::ObjName() const { return "weapon-0" + std::to_string(Number) + ".obj"; }
std::string TItemModel::MtlName() const { return "weapon-0" + std::to_string(Number) + ".mtl"; }
// ToMTL refers to the picture by this name, so the picture has to be saved under it as well.
std::string TItemModel::TextureName() const {
    return "weapon-0" + std::to_string(Number) + (Surface == TSurface::Steel ? "-steel.png" : "-wood.png");
}

std::string TItemModel::ToMTL() const {
    // MTL colours run from 0 to 1: Brass, 200 156 64, is written as "0.7843 0.6118 0.251".
    auto colour = [](Rgb c) {
        return FormatNumber(c.R / 255.0) + " " + FormatNumber(c.G / 255.0) + " " + FormatNumber(c.B / 255.0);
    };
    std::string s = "# Materials of " + ObjName() + ", written by brackenfel_datagen\n";
    for (const TMaterial& m : Materials) {
        // One strength for red, green and blue, so highlights are without a tint.
        const std::string spec = FormatNumber(m.Specular);
        s += "\nnewmtl " + m.Name + "\n";
        s += "Ka 0.2 0.2 0.2\n";
        s += "Kd " + colour(m.Diffuse) + "\n";
        s += "Ks " + spec + " " + spec + " " + spec + "\n";
        s += "Ns " + FormatNumber(m.Shininess) + "\n";
        s += "d 1\n";
        s += "illum 2\n";
        if (m.Textured) s += "map_Kd " + TextureName() + "\n";
    }
    return s;
}

namespace {

// Used for the textured materials: the diffuse colour multiplies the picture, and white leaves the
// picture's colours as they are.
const Rgb White{255, 255, 255};
const Rgb Brass{200, 156, 64};
const Rgb Leather{92, 50, 30};
const Rgb Iron{150, 154, 162};
const Rgb DarkIron{66, 66, 72};
const Rgb HandleWood{122, 80, 44};
const Rgb Cloth{150, 34, 28};

TItemModel Sword() {
    TItemModel m{1,
                 TMesh("Sword"),
                 {{"blade", White, 0.8, 60, true}, {"guard", Brass, 0.6, 40}, {"grip", Leather, 0.1, 8}},
                 TSurface::Steel};
    // A reference, so the solids go into the mesh inside m that is returned.
    TMesh& g = m.Mesh;
    g.UseMaterial("guard");
    g.Sphere({0, 4.8, 0}, 2.3, 8, 6);  // pommel
    // The guard reaches from Y -8.9 to -11.1. The grip ends at -9 and the blade starts at -11,
    // both just inside it.
    g.Box({0, -10, 0}, {15, 2.2, 3.2});
    g.UseMaterial("grip");
    g.Cylinder({0, 3, 0}, {0, -9, 0}, 1.2, 1.2, 8);
    g.UseMaterial("blade");
    g.Prism({{-2.5, -11}, {2.5, -11}, {2.1, -52}, {0, -60}, {-2.1, -52}}, -0.6, 0.6);
    return m;
}

TItemModel Axe() {
    TItemModel m{2,
                 TMesh("Axe"),
                 {{"haft", White, 0.05, 8, true}, {"head", Iron, 0.7, 50}, {"band", DarkIron, 0.4, 30}},
                 TSurface::Wood};
    TMesh& g = m.Mesh;
    g.UseMaterial("haft");
    g.Cylinder({0, 5, 0}, {0, -57, 0}, 1.5, 1.5, 10);
    g.UseMaterial("band");
    // The bands continue the haft at its two ends and are wider, 1.8 against 1.5, so they show as
    // rims.
    g.Cylinder({0, 6.5, 0}, {0, 5, 0}, 1.8, 1.8, 10);
    g.Cylinder({0, -57, 0}, {0, -59, 0}, 1.8, 1.6, 10);
    // The outline bends inwards at X = 10, yet its mean point, about (10.3, -50), still sees all
    // seven edges, as the caps of Prism require.
    g.UseMaterial("head");
    // The blade flares towards its edge on the +X side; a short poll behind.
    g.Prism({{1.4, -52.5}, {10, -55}, {16, -60}, {17.5, -50}, {16, -40}, {10, -45}, {1.4, -47.5}}, -0.7, 0.7);
    // Spans X from -4.5 to 1.5, so the blade, which starts at 1.4, is rooted in it.
    g.Box({-1.5, -50, 0}, {6, 7, 2.6});
    return m;
}

TItemModel Spear() {
    TItemModel m{3,
                 TMesh("Spear"),
                 {{"shaft", White, 0.05, 8, true}, {"head", Iron, 0.8, 60}, {"binding", Cloth, 0.1, 8}},
                 TSurface::Wood};
    TMesh& g = m.Mesh;
    g.UseMaterial("shaft");
    g.Cylinder({0, 5, 0}, {0, -44, 0}, 1.2, 1.1, 10);
    g.UseMaterial("binding");
    // Wraps the last 4 units of the shaft; its radius of 1.6 must stay above the shaft's, or it
    // would vanish inside.
    g.Cylinder({0, -40, 0}, {0, -44, 0}, 1.6, 1.6, 10);
    g.UseMaterial("head");
    g.Cylinder({0, 5, 0}, {0, 8, 0}, 1.3, 0.5, 10);      // butt spike
    g.Cylinder({0, -44, 0}, {0, -47, 0}, 1.4, 1.7, 10);  // socket
    // Four segments turn the cone into a pyramid; 3.4 is the distance from the axis to its
    // corners, wider than the socket's 1.7.
    g.Cylinder({0, -47, 0}, {0, -64, 0}, 3.4, 0, 4);     // a four-sided point
    return m;
}

TItemModel Hammer() {
    TItemModel m{4,
                 TMesh("Hammer"),
                 {{"head", White, 0.8, 50, true}, {"handle", HandleWood, 0.05, 8}, {"grip", Leather, 0.1, 8}},
                 TSurface::Steel};
    TMesh& g = m.Mesh;
    g.UseMaterial("head");
    g.Box({0, -54, 0}, {20, 10, 10});
    // Starts at X = -10, the end face of the 20 wide head, and runs out to a point at -16.
    g.Cylinder({-10, -54, 0}, {-16, -54, 0}, 3, 0, 8);  // spike behind the face
    g.UseMaterial("handle");
    g.Cylinder({0, 6, 0}, {0, -49, 0}, 1.5, 1.5, 10);
    g.UseMaterial("grip");
    g.Cylinder({0, 4, 0}, {0, -8, 0}, 1.9, 1.9, 10);
    return m;
}

TItemModel Mace() {
    TItemModel m{5,
                 TMesh("Mace"),
                 {{"head", White, 0.8, 50, true},
                  {"spikes", Brass, 0.6, 40},
                  {"handle", HandleWood, 0.05, 8},
                  {"grip", Leather, 0.1, 8}},
                 TSurface::Steel};
    TMesh& g = m.Mesh;
    const Vec3 centre{0, -52, 0};
    g.UseMaterial("head");
    g.Sphere(centre, 7, 10, 8);
    g.UseMaterial("spikes");
    // One over the square root of 2, which makes the slanted directions unit vectors, so all
    // spikes are equally long.
    const double d = 0.70710678118654752;
    // No spike points towards +Y, where the handle enters the head.
    const Vec3 directions[] = {{1, 0, 0},  {-1, 0, 0},  {0, 0, 1},  {0, 0, -1}, {0, -1, 0},
                               {d, -d, 0}, {-d, -d, 0}, {0, -d, d}, {0, -d, -d}};
    // The base lies at 6, inside the head's radius of 7, so its flat end is hidden; the tip stands
    // 4.5 outside.
    for (const Vec3& dir : directions) g.Cylinder(centre + dir * 6, centre + dir * 11.5, 1.9, 0, 6);
    g.UseMaterial("handle");
    // Ends at -46, one unit below the top of the head at -45, so the joint is covered.
    g.Cylinder({0, 6, 0}, {0, -46, 0}, 1.5, 1.5, 10);
    g.UseMaterial("grip");
    g.Cylinder({0, 4, 0}, {0, -8, 0}, 1.9, 1.9, 10);
    return m;
}

}  // namespace

std::vector<TItemModel> ItemModels() {
    std::vector<TItemModel> models;
    models.push_back(Sword());
    models.push_back(Axe());
    models.push_back(Spear());
    models.push_back(Hammer());
    models.push_back(Mace());
    for (const TItemModel& m : models)
        for (const std::string& name : m.Mesh.Materials()) {
            // A name used by the mesh but not defined would leave a "usemtl" without its "newmtl".
            // The reverse, a defined material that no solid uses, is let through.
            bool found = false;
            for (const TMaterial& mat : m.Materials) found = found || mat.Name == name;
            if (!found) throw std::logic_error(m.Mesh.Name() + " uses an unknown material " + name);
        }
    return models;
}

}  // namespace DataGen
