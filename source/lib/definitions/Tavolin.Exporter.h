#pragma once
// Model exporters: the base class of every writer of a model definition to a
// file or stream in one format, and the process-wide registry from file
// extension to one exporter instance.
//
// The registry owns its exporters. It is written only at module start-up and
// shut-down and has no lock; lookups may run on any thread afterwards. A
// registered exporter is shared by every caller of GetExporter, so one taken
// from the registry must not be used by two threads at once.

#include <string>
#include <string_view>

#include "framework/core/RTTI.h"
#include "framework/rtl/Streams.h"

namespace Tavolin {

class TModelDef;
class TTavolinExporter;

// The class reference of an exporter: its virtual constructor.
using TTavolinExporterClass = TTavolinExporter* (*)();

template <class T>
TTavolinExporter* CreateExporterOf() {
    return Fw::Create<T>();
}

class TTavolinExporter : public Fw::TObject {
    FW_CLASS(TTavolinExporter, Fw::TObject)
public:
    TTavolinExporter() = default;
    ~TTavolinExporter() override = default;

    // The exporter registered under exactly that key (no case folding), or
    // null.
    static TTavolinExporter* GetExporter(std::string_view AExt);
    // Adds the entry, or replaces the exporter registered under that key (the
    // replaced one is freed unless another key still holds it). The registry
    // takes ownership of the instance. Registering the same instance under
    // the same key again changes nothing.
    static void RegisterExporter(const std::string& AExt, TTavolinExporter* AExporter);
    // Creates an instance through the class's constructor and registers it.
    static void RegisterExporter(const std::string& AExt, TTavolinExporterClass AExporter);
    // Removes the entry under that key and frees its exporter (unless another
    // key still holds it); the class plays no part. An absent key is no error.
    static void UnregisterExporter(const std::string& AExt, TTavolinExporterClass AExporter);

    virtual void SaveToFile(TModelDef* AModel, const std::string& AFileName) = 0;
    virtual void SaveToStream(TModelDef* AModel, Fw::TStream& AStream) = 0;
};

namespace Exporter {
// Module start-up creates the registry; shut-down frees it with every
// registered exporter (each instance once).
void Initialize();
void Finalize();
}  // namespace Exporter

}  // namespace Tavolin
