// The showcase's five item models: sword, axe, spear, hammer and mace. Each
// is about 60 units long, held at the origin and reaching along -Y; each has
// two or more materials, one of them drawn with a picture of its own.
#pragma once

#include <string>
#include <vector>

#include "DataGen.Mesh.h"
#include "DataGen.Pictures.h"

namespace DataGen {

enum class TSurface { Steel, Wood };

struct TMaterial {
    std::string Name;
    Rgb Diffuse;          // multiplies the picture when there is one
    double Specular = 0;  // grey specular colour
    double Shininess = 10;
    bool Textured = false;
};

struct TItemModel {
    int Number;  // 1 to 5
    TMesh Mesh;
    std::vector<TMaterial> Materials;  // in the order the mesh first uses them
    TSurface Surface;                  // the textured material's picture

    std::string ObjName() const;      // "weapon-0N.obj"
    std::string MtlName() const;      // "weapon-0N.mtl"
    std::string TextureName() const;  // "weapon-0N-steel.png" or "-wood.png"
    const TMaterial& Material(std::size_t AIndex) const { return Materials[AIndex]; }
    std::string ToMTL() const;
};

std::vector<TItemModel> ItemModels();

}  // namespace DataGen
