#pragma once
// A model definition that loaded is written as a .tvx file, which must load
// again; the model so read, written and read once more, holds what it held
// (its JSON form alike). The first pass may settle what the file left open
// (the class the native reader makes, the metadata's own "Type" and "Id"
// read as tags, the index width of a mesh without indices); from then on
// nothing changes. A model the writer refuses is left there.

#include <memory>
#include <string>

#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

namespace TavolinFuzz {

// The model written and read again; nothing when the writer refused it.
inline std::unique_ptr<Tavolin::TModelDef> WrittenAndReadAgain(Tavolin::TModelDef* AModel, const char* AWhat) {
    Fw::TBytesStream out;
    try {
        Fw::TObjectPtr<Tavolin::TTavolinTVXExporter> exporter(Fw::Create<Tavolin::TTavolinTVXExporter>());
        exporter->SaveToStream(AModel, out);
    } catch (const Fw::Exception&) {
        return nullptr;
    }
    std::unique_ptr<Tavolin::TModelDef> again;
    try {
        out.SetPosition(0);
        again.reset(Tavolin::TVX::NativeLoader()->LoadModelDefFromStream(out, Tavolin::TTavolinLoadOptions("again.tvx")));
    } catch (const Fw::Exception& e) {
        Fail(AWhat, e.Message() + "\n" + AModel->ToJSON()->ToJSON());
    }
    if (!again) Fail(AWhat, "the written model reads as nothing\n" + AModel->ToJSON()->ToJSON());
    return again;
}

inline void CheckWrittenModelReadsAlike(Tavolin::TModelDef* AModel, const char* AWhat) {
    if (AModel == nullptr) return;
    const std::unique_ptr<Tavolin::TModelDef> second = WrittenAndReadAgain(AModel, AWhat);
    if (!second) return;
    const std::unique_ptr<Tavolin::TModelDef> third = WrittenAndReadAgain(second.get(), "a model read from a written one cannot be written and read again");
    if (!third) Fail("a model read from a written one cannot be written", second->ToJSON()->ToJSON());
    if (const std::string held = second->ToJSON()->ToJSON(), heldAgain = third->ToJSON()->ToJSON(); heldAgain != held)
        Fail("a written model reads back differently", held + "\n--- again:\n" + heldAgain);
}

}  // namespace TavolinFuzz
