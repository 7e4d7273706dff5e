#pragma once
// The material factory: turns a model's material definitions into ready
// material sources (a variant by the definition's kind, or a layered source
// built recursively), and resolves a mesh's material reference to the source
// already built for the same definition inside the same model.

namespace Fw {
class TMaterialSource;
}

namespace Tavolin {

class TMaterialDef;
class TMaterialRefDef;
class TModelDef;
class TTavolinControl;

class TTavolinMaterial {
public:
    // A mesh's reference: the source of the same definition found among the
    // components below the search root (the mesh's model, else the mesh,
    // else AOwner), or a new source; nullptr for nil inputs or an id the
    // model does not know.
    static Fw::TMaterialSource* CreateMaterial(TTavolinControl* AOwner, TModelDef* AModel, TMaterialRefDef* ADef);
    // Always a new source owned by AOwner (nullptr for a nil definition). The
    // source carries ADef as its definition link, has AOwner as its parent
    // and is not written with the form. A failure while filling it
    // propagates; the half-built source then stays owned by AOwner without
    // the link, so it is never shared.
    static Fw::TMaterialSource* CreateMaterial(TTavolinControl* AOwner, TMaterialDef* ADef);

    // The definition a source was built from (nullptr for other sources).
    static TMaterialDef* DefinitionOf(const Fw::TMaterialSource* ASource);

    // The sources carrying each definition as their link, so a reference is
    // resolved without searching the whole model: a source tells when its
    // link changes (AOld to ANew, either may be nullptr) and when it goes
    // (to nullptr). Any thread.
    static void Relink(Fw::TMaterialSource* ASource, const TMaterialDef* AOld, const TMaterialDef* ANew);
};

namespace MaterialFactory {
// Installs the factory as the meshes' material hook.
void Initialize();
void Finalize();
}  // namespace MaterialFactory

}  // namespace Tavolin
