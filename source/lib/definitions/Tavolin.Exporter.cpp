/*
 * Maps extension keys to exporters in a flat list where several keys may share one instance.
 * Nothing counts references: registering or unregistering first changes the entry, then scans the
 * list and frees the displaced exporter only if no other entry holds it. Lookup and removal leave
 * a table that does not exist alone, while registration creates it on demand.
 */
#include "lib/definitions/Tavolin.Exporter.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace Tavolin {

namespace {

// Insertion-ordered, exact keys.
struct TExporterRegistry {
    std::vector<std::pair<std::string, TTavolinExporter*>> Entries;

    auto Find(std::string_view AExt) {
        for (auto it = Entries.begin(); it != Entries.end(); ++it)
            if (it->first == AExt) return it;
        return Entries.end();
    }
    bool Holds(const TTavolinExporter* AExporter) const {
        for (const auto& e : Entries)
            if (e.second == AExporter) return true;
        return false;
    }
    // Frees AExporter when no entry refers to it any more.
    void Release(TTavolinExporter* AExporter) {
        // The caller must overwrite or erase its own entry first; otherwise the scan finds it and
        // nothing is freed.
        if (AExporter != nullptr && !Holds(AExporter)) AExporter->Free();
    }
};

std::unique_ptr<TExporterRegistry> GRegistry;

TExporterRegistry& Registry() {
    if (!GRegistry) GRegistry = std::make_unique<TExporterRegistry>();
    return *GRegistry;
}

}  // namespace

TTavolinExporter* TTavolinExporter::GetExporter(std::string_view AExt) {
    if (!GRegistry) return nullptr;
    auto it = GRegistry->Find(AExt);
    return it == GRegistry->Entries.end() ? nullptr : it->second;
}

void TTavolinExporter::RegisterExporter(const std::string& AExt, TTavolinExporter* AExporter) {
    auto& r = Registry();
    auto it = r.Find(AExt);
    if (it == r.Entries.end()) {
        r.Entries.emplace_back(AExt, AExporter);
        return;
    }
    TTavolinExporter* old = it->second;
    it->second = AExporter;
    if (old != AExporter) r.Release(old);
}

void TTavolinExporter::RegisterExporter(const std::string& AExt, TTavolinExporterClass AExporter) {
    if (AExporter == nullptr) return;
    TTavolinExporter* e = AExporter();
    try {
        RegisterExporter(AExt, e);
    } catch (...) {
        // If growing the list throws, no entry holds the new instance yet.
        e->Free();
        throw;
    }
}

void TTavolinExporter::UnregisterExporter(const std::string& AExt, TTavolinExporterClass) {
    if (!GRegistry) return;
    auto it = GRegistry->Find(AExt);
    if (it == GRegistry->Entries.end()) return;
    // Saved before the erase, which invalidates the iterator.
    TTavolinExporter* old = it->second;
    GRegistry->Entries.erase(it);
    GRegistry->Release(old);
}

namespace Exporter {

void Initialize() { Registry(); }

void Finalize() {
    if (!GRegistry) return;
    // With the global emptied first, a lookup made while exporters are being freed gets null.
    std::unique_ptr<TExporterRegistry> r = std::move(GRegistry);
    std::set<TTavolinExporter*> freed;
    // For an exporter under two keys, the second insert returns false and skips the free.
    for (auto& e : r->Entries)
        if (e.second != nullptr && freed.insert(e.second).second) e.second->Free();
}

}  // namespace Exporter

}  // namespace Tavolin
