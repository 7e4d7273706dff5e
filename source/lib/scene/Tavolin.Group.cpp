/*
 * Copies a group's descriptive metadata between the scene object and its TGroupDef, and registers
 * the class with its properties, events and fields. Loading and storing mirror each other and
 * leave the transform part to the base class. A new metadata field therefore has to be added to
 * both methods and to the registration.
 */
#include "lib/scene/Tavolin.Group.h"

#include "framework/core/ClassBuilder.h"
#include "lib/definitions/Tavolin.DefTypes.Group.h"

namespace Tavolin {

std::string TTavolinGroup::Timestamp() const { return Fw::DateTimeToString(FTimestamp); }

void TTavolinGroup::SetTimestamp(const std::string& AValue) {
    Fw::TDateTime value = 0.0;
    // The result of the parse decides, so whatever a failed attempt may have left in value is
    // dropped.
    FTimestamp = Fw::TryStringToDateTime(AValue, value) ? value : 0.0;
}

void TTavolinGroup::LoadFromDefinition(TCustomDef* ADef) {
    TTavolinTransform::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TGroupDef*>(ADef);
    // A definition of another type has still loaded its transform part; the metadata keeps its
    // present values.
    if (def == nullptr) return;
    FAuthor = def->Author;
    FTimestamp = def->Timestamp;
    FVersion = def->Version;
    FLicense = def->License;
    FLink = def->Link;
    FDescr = def->Descr;
}

// The base class writes its part first, and a definition that is no TGroupDef receives nothing
// more.
void TTavolinGroup::StoreToDefinition(TCustomDef* ADef) {
    TTavolinTransform::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TGroupDef*>(ADef);
    if (def == nullptr) return;
    def->Author = FAuthor;
    def->Timestamp = FTimestamp;
    def->Version = FVersion;
    def->License = FLicense;
    def->Link = FLink;
    def->Descr = FDescr;
}

// The Timestamp default is the text form of 0.0, which is what a new group returns, so an
// untouched time stamp equals its default.
void TTavolinGroup::RegisterClass() {
    Fw::TClassBuilder<TTavolinGroup>("Tavolin.Group")
        .Property("Author", &TTavolinGroup::Author, &TTavolinGroup::SetAuthor).Default(std::string())
        .Property("Timestamp", &TTavolinGroup::Timestamp, &TTavolinGroup::SetTimestamp)
            .Default(Fw::DateTimeToString(0.0))
        .Property("Version", &TTavolinGroup::Version, &TTavolinGroup::SetVersion).Default(std::string())
        .Property("License", &TTavolinGroup::License, &TTavolinGroup::SetLicense).Default(std::string())
        .Property("Link", &TTavolinGroup::Link, &TTavolinGroup::SetLink).Default(std::string())
        .Property("Descr", &TTavolinGroup::Descr, &TTavolinGroup::SetDescr).Default(std::string())
        .Event("OnPrefabLoaded", &TTavolinGroup::OnPrefabLoaded)
        .Event("OnPrefabStored", &TTavolinGroup::OnPrefabStored)
        .Field("FAuthor", &TTavolinGroup::FAuthor)
        .Field("FTimestamp", &TTavolinGroup::FTimestamp)
        .Field("FVersion", &TTavolinGroup::FVersion)
        .Field("FLicense", &TTavolinGroup::FLicense)
        .Field("FLink", &TTavolinGroup::FLink)
        .Field("FDescr", &TTavolinGroup::FDescr)
        .Field("FOnPrefabLoaded", &TTavolinGroup::OnPrefabLoaded)
        .Field("FOnPrefabStored", &TTavolinGroup::OnPrefabStored);
}

namespace Group {

void Initialize() { TTavolinGroup::RegisterClass(); }

void Finalize() { Fw::UnregisterClass(TTavolinGroup::ClassInfo()); }

}  // namespace Group

}  // namespace Tavolin
