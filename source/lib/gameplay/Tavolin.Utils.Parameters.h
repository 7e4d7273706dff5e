#pragma once
// Typed parameters: a dictionary from name to typed value with a JSON form.
//
// JSON values by stored type: 32-bit and 64-bit integers as numbers in full,
// strings, Booleans, enumerations as their ordinal, doubles as numbers with a
// point ("3.0"), and the records TPoint, TPointF, TPoint3D, TVector3D,
// TQuaternion3D (x, y, z, then the real part), TMatrix, TMatrix3D (row by
// row) and TAlphaColorF as {"Class": name, "FloatArrayValue": [numbers]};
// anything else as null.

#include <memory>
#include <string>

#include "framework/rtl/Generics.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Value.h"

namespace Tavolin {

class TTavolinParametersMap : public Fw::TDictionary<std::string, Fw::TValue> {
public:
    TTavolinParametersMap() = default;
    TTavolinParametersMap(const TTavolinParametersMap&) = delete;
    TTavolinParametersMap& operator=(const TTavolinParametersMap&) = delete;
    ~TTavolinParametersMap() override = default;

    // Clears, then copies every pair of ASource under the map's lock.
    // Assigning the map to itself changes nothing.
    virtual void Assign(const TTavolinParametersMap* ASource);

    // {"Values":[{"Key":name,"Value":value},...]}; the caller owns it.
    std::unique_ptr<Fw::TJSONObject> ToJSON() const;
    // Clears, then adds each element of "Values" that is an object with a
    // string "Key" and a "Value": a number with ".", ",", "e" or "E" as a
    // double, other numbers as a 32-bit integer (64-bit beyond that range),
    // true/false as Boolean, a record object as its record (TPoint rounds
    // halves to even), a string as string, anything else as the empty value.
    void FromJSON(const Fw::TJSONObject* AObject);

    Fw::TObjectMonitor& Monitor() const { return FMonitor; }

private:
    mutable Fw::TObjectMonitor FMonitor;
};

namespace UtilsParameters {
void Initialize();
void Finalize();
}  // namespace UtilsParameters

}  // namespace Tavolin
