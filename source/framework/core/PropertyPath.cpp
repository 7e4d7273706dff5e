/*
 * Turns a dotted path into an object and one of its properties, then reads or writes that
 * property. FindPropertyPath walks from the start object one segment at a time and fills a
 * TPropertyPath, which can then be used repeatedly without another walk. The result holds plain
 * pointers, so it is good only while the objects and the property's registration live. The free
 * functions at the end walk anew on each call and keep nothing.
 */
#include "framework/core/PropertyPath.h"

#include "framework/core/FmxObject.h"
#include "framework/rtl/SysUtils.h"

namespace Fw {

TValue TPropertyPath::GetValue() const {
    if (!Valid()) throw EPropertyError("property path not resolved");
    return Prop->GetValue(Instance);
}

void TPropertyPath::SetValue(const TValue& AValue) const {
    if (!Valid()) throw EPropertyError("property path not resolved");
    Prop->SetValue(Instance, AValue);
}

void TPropertyPath::SetConvertedValue(const TValue& AValue) const {
    if (!Valid()) throw EPropertyError("property path not resolved");
    // Conversion runs outside TPropInfo::SetValue, so its EInvalidCast reaches the caller instead
    // of becoming an EPropertyError.
    TParamInfo type;
    type.Kind = Prop->Kind;
    type.Type = Prop->Type;
    type.ClassType = Prop->PropClass;
    Prop->SetValue(Instance, ConvertValue(AValue, type));
}

bool FindPropertyPath(TObject* AObject, std::string_view APath, TPropertyPath& AResult) {
    AResult = TPropertyPath();
    if (AObject == nullptr || APath.empty()) return false;
    TObject* obj = AObject;
    std::vector<TComponent*> comps;
    if (auto* c = dynamic_cast<TComponent*>(obj)) comps.push_back(c);
    std::string_view path = APath;
    std::size_t dot;
    while ((dot = path.find('.')) != std::string_view::npos) {
        std::string_view seg = path.substr(0, dot);
        std::string_view rest = path.substr(dot + 1);
        const TPropInfo* p = obj->ClassType()->FindProperty(seg);
        // A property wins over a child of the same name. One that is not object-typed or not
        // readable is passed over and the children are tried.
        if (p != nullptr && p->Kind == TTypeKind::Class && p->IsReadable()) {
            obj = p->GetValue(obj).AsObject();
            if (obj == nullptr) return false;
            // A component reached through a reference is followed too.
            if (auto* c = dynamic_cast<TComponent*>(obj)) comps.push_back(c);
        } else if (auto* fmx = dynamic_cast<TFmxObject*>(obj)) {
            // For "Light1.Color" seg is "Light1" and next is "Color". Without a further dot, find
            // gives npos and substr takes all of rest.
            std::string_view next = rest.substr(0, rest.find('.'));
            TFmxObject* found = nullptr;
            for (TFmxObject* child : fmx->ChildList())
                if (SameText(child->Name(), seg) && child->ClassType()->FindProperty(next) != nullptr) {
                    found = child;
                    break;
                }
            if (found == nullptr) return false;
            obj = found;
            comps.push_back(found);
        } else {
            return false;
        }
        path = rest;
    }
    const TPropInfo* prop = obj->ClassType()->FindProperty(path);
    if (prop == nullptr) return false;
    AResult.Instance = obj;
    AResult.Prop = prop;
    AResult.LastSegment = std::string(path);
    AResult.Components = std::move(comps);
    return true;
}

TValue GetPropertyPathValue(TObject* AObject, std::string_view APath) {
    TPropertyPath p;
    if (!FindPropertyPath(AObject, APath, p)) throw EPropertyError(Format("Property %s not found", APath));
    return p.GetValue();
}

void SetPropertyPathValue(TObject* AObject, std::string_view APath, const TValue& AValue) {
    TPropertyPath p;
    if (!FindPropertyPath(AObject, APath, p)) throw EPropertyError(Format("Property %s not found", APath));
    p.SetValue(AValue);
}

}  // namespace Fw
