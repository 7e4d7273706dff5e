#pragma once
// Dotted property paths ("Position.Y", "RotationAngle.Z", "Position.Point",
// "Light1.Color") resolved through the run-time type information.
//
// Each segment but the last names an object-typed property of the current
// object (which then becomes the property's value) or, on a framework
// object, a child whose name equals the segment (case-insensitive) and whose
// class has a property named by the next segment. The last segment names the
// property that is read or written.

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Classes.h"

namespace Fw {

struct TPropertyPath {
    TObject* Instance = nullptr;      // the object whose property it is
    const TPropInfo* Prop = nullptr;  // the property itself
    std::string LastSegment;
    // The components the walk passed through (the start, any named child and
    // any component reached through a property): a holder of the result
    // follows their destruction.
    std::vector<TComponent*> Components;

    bool Valid() const { return Instance != nullptr && Prop != nullptr; }
    TValue GetValue() const;
    void SetValue(const TValue& AValue) const;
    // Sets AValue converted to the property's type as method arguments are
    // (ConvertValue): EInvalidCast when it does not convert.
    void SetConvertedValue(const TValue& AValue) const;
};

// Resolves APath relative to AObject; false (and an empty result) when a
// segment cannot be followed.
bool FindPropertyPath(TObject* AObject, std::string_view APath, TPropertyPath& AResult);

// Read and write through a path; EPropertyError names the path on failure.
TValue GetPropertyPathValue(TObject* AObject, std::string_view APath);
void SetPropertyPathValue(TObject* AObject, std::string_view APath, const TValue& AValue);

}  // namespace Fw
