#pragma once
// References from one component (the holder) to components it does not own:
// a material a mesh draws with, a camera a controller steers, the lights of a
// viewport, the controls a pass leaves out. Every such pointer is one of the
// types here, so that one set of rules keeps it from outliving its target:
//
// The rules hold for the path between the holder and its target, whatever
// changes on it: either end freed or moved, or any component on the owner
// chain between them taken out of its owner or put under another, and back.
// After each change the reference names a live target that tells the holder
// when it goes, or it is cleared and the holder reacts.
//
// - Setting a reference (or adding to a list) links the target to the holder
//   (FreeNotification): the holder is told when the target goes. An owner
//   of the holder (its own, or one above) is not linked while the holder
//   lies in its tree: the holder goes with it.
// - Letting go of a target (a reset, a replacement, a removal from a list)
//   drops the link only when no other reference of the holder still refers
//   to that target, nor one of the target's references to the holder (a
//   link is shared by both sides).
// - Told that a target goes (the target freed, or taken out of a tree the
//   holder lies in, which drops the link; a component the holder lies under
//   taken out of its owner is such a target), every reference of the holder
//   to it clears itself, then the holder's reaction (AWent) runs, unless the
//   holder is being destroyed itself.
// - Once the holder's destruction has dropped its links, it is told of
//   nothing more: a reference read after that (in a destructor) may name
//   what went, and is read only for what the holder itself frees there.
// - A holder taken to another owner lets go of every target that lies in
//   its old owner's tree (the old owner included), apart from what it owns
//   itself: the move drops the links with them, so they could go untold.
//   The owners above the old one it refers to are linked (the holder may
//   leave their tree); other targets stay. Their holder reacts as when they
//   go.
// - A component the holder lies under taken out of its owner (removed, or
//   put under another owner) takes the holder out of the trees of the
//   owners it leaves: those the holder refers to (its old owner and those
//   above) are linked as it leaves, and the holder keeps them. Put back (or
//   the holder put under its target anyhow), the link stays: the target,
//   freed, tells the holder, which goes with it then and does not react.
//   Only the trees that hold references are looked at as a component
//   leaves (those that hear its removal).
//
// A reference lives in the holder (or in a part of it: a collection item
// names its holder when it is made). It is declared with the name the
// tables list it by and an optional reaction, a member function of the
// holder class taking the component that went (for a reference in a part
// of the holder, a function taking the holder and the component):
//
//   Fw::TComponentRef<Fw::TControl3D, "Target"> FTarget{this};
//   Fw::TComponentRef<Fw::TCamera, "Camera", &TMyHolder::CameraWent> FCamera{this};
//   Fw::TComponentRefList<Fw::TLight, "Lights"> FLights{this};
//
// Every reference member is registered (once per declaring class, as the
// program starts) in a process-wide list (TComponentRefBase::Members()), and
// each holder lists the references it keeps (References()): tests walk them
// without knowing the classes.
//
// A reference to a class that is only declared where the holder class is
// declared is made in the holder's constructor, not in the class body (the
// compiler makes a member made in the class body wherever the class is
// read).
//
// Main thread of the holder only, as the components are. A reference is not
// copied; one in a container's element may be moved (it keeps its place in
// the holder's list).

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/core/Classes.h"

namespace Fw {

// The name of a reference member, given as a template argument.
template <std::size_t N>
struct TRefName {
    char Text[N];
    constexpr TRefName(const char (&AText)[N]) { std::copy_n(AText, N, Text); }
    constexpr std::string_view View() const { return std::string_view(Text, N - 1); }
};

class TComponentRefBase {
public:
    // A reference member as registered: the class that declares it (a
    // component, or a part of one such as a collection item), its name, the
    // class of component it takes, and whether it keeps a list.
    struct TMember {
        TClass Declarer;  // null for a part of no described class
        std::string_view Name;
        TClass Accepts;
        bool List;
    };
    // Every reference member of the program (registered as it starts; a
    // class of its own derived from TComponentRefBase registers as it is
    // first made).
    static std::vector<TMember> Members();
    // The references AHolder keeps, in the order they were made.
    static std::vector<TComponentRefBase*> References(const TComponent* AHolder);
    // The one named AName among them, or null.
    static TComponentRefBase* Find(const TComponent* AHolder, std::string_view AName);
    // What TComponent::Notification does for AHolder's references when told
    // that AComponent goes (or leaves): for an override that does not pass a
    // removal on to the inherited one (it tells its own parts itself).
    static void HolderHeard(TComponent* AHolder, TComponent* AComponent);

    TComponentRefBase(const TComponentRefBase&) = delete;
    TComponentRefBase& operator=(const TComponentRefBase&) = delete;

    TComponent* Holder() const { return FHolder; }

    virtual std::string_view Name() const = 0;
    // The class of component it takes.
    virtual TClass Accepts() const = 0;
    virtual bool IsList() const { return false; }
    // Whether it refers to AComponent (compared, never read).
    virtual bool Refers(const TComponent* AComponent) const = 0;
    // Every component it refers to, each once, appended to ATargets.
    virtual void Targets(std::vector<TComponent*>& ATargets) const = 0;
    // Generic use (tests, tools): sets the reference, or adds to the list;
    // false (nothing done) when AComponent is not of the class it takes.
    virtual bool Put(TComponent* AComponent) = 0;
    // Lets go of one place that refers to AComponent (the reference reset,
    // the first such entry of a list removed).
    virtual void Take(const TComponent* AComponent) = 0;

protected:
    // Made in the holder AHolder (null: a part not in a holder yet, which
    // keeps plain pointers and links nothing).
    explicit TComponentRefBase(TComponent* AHolder) noexcept;
    // Joins AOther's holder, next to AOther (which stays until it goes).
    TComponentRefBase(TComponentRefBase&& AOther) noexcept;
    virtual ~TComponentRefBase();

    // Clears every place that refers to AComponent; true when there was one.
    // Neither links nor tells.
    virtual bool Drop(const TComponent* AComponent) = 0;
    // The holder's reaction to AComponent having gone from this reference.
    virtual void Went(TComponent*) {}

    // AComponent is now referred to: it tells the holder when it goes. An
    // owner of the holder (its own, or one above) is not linked: the holder
    // goes with it, and a link would have each of the many components an
    // owner keeps (a model's meshes, each naming its model) tell it as they
    // go, which it passes on to all the others. It is linked once the holder
    // leaves its tree (HolderLeavesOwner, OwnerAboveLeaves).
    void Link(TComponent* AComponent) const {
        if (AComponent == nullptr || FHolder == nullptr || AComponent == FHolder) return;
        for (const TComponent* owner = FHolder->Owner(); owner != nullptr; owner = owner->Owner())
            if (owner == AComponent) return;
        AComponent->FreeNotification(FHolder);
    }
    // AComponent is no longer referred to from here: the link goes unless
    // another reference of the holder, or one of AComponent's to the holder,
    // still refers. A holder whose destruction has started has dropped its
    // links already, and one whose owner is going hears no more of what it
    // owns (its owner's tree goes without telling it): what it held may
    // have gone untold, so nothing is read then; a link left goes with the
    // holder.
    void LetGo(TComponent* AComponent) const {
        if (AComponent != nullptr && FHolder != nullptr && AComponent != FHolder && !FHolder->IsDestroying() &&
            !FHolder->DestructionStarted())
            LetGoOfLink(FHolder, AComponent);
    }

    // The same as the reference itself goes (a part of the holder freed):
    // nothing is read when the holder is going too (its links go with it).
    void LetGoAsItGoes(TComponent* AComponent) const {
        if (FHolder != nullptr && !FHolder->IsDestroying()) LetGo(AComponent);
    }

    // Registers the member once per declaring class.
    static void Register(TClass ADeclarer, std::string_view AName, TClass AAccepts, bool AList);

private:
    friend class TComponent;
    static void LetGoOfLink(TComponent* AHolder, TComponent* ATarget);
    // The holder heard that AComponent goes (or, AComponent being the
    // holder, that it leaves its owner): TComponent::Notification.
    static void HolderTold(TComponent* AHolder, TComponent* AComponent);
    static void HolderLeavesOwner(TComponent* AHolder);
    // A component the holder lies under (ALeaving) leaves its owner.
    static void OwnerAboveLeaves(TComponent* AHolder, TComponent* ALeaving);
    // The holder's base part goes: the references left (in a part it did
    // not free) keep plain pointers from then on.
    static void HolderGone(TComponent* AHolder);

    void Enter();
    void Leave();

protected:
    // A single reference's target, read in place as the holder hears of a
    // removal (most references are single: no call to ask them); a list,
    // or a reference class of its own, answers through Refers and Drop.
    TComponent* FTarget = nullptr;
    bool FAsk = true;
    // Whether the holder reacts when a target goes from it (Went).
    bool FReacts = true;

private:
    TComponent* FHolder;
    TComponentRefBase* FPrev = nullptr;
    TComponentRefBase* FNext = nullptr;
};

namespace Detail {
template <typename M>
struct RefReaction;
template <typename C>
struct RefReaction<void (C::*)(TComponent*)> {
    using Holder = C;
};
// A reaction of a part's reference: a function given the holder.
template <>
struct RefReaction<void (*)(TComponent*, TComponent*)> {
    using Holder = void;
};

// A component as T: a static conversion where T is a component class, a
// cross-cast where T is an interface a component implements.
template <typename T>
T* RefCast(TComponent* AComponent) {
    if constexpr (std::is_base_of_v<TComponent, T>) {
        return static_cast<T*>(AComponent);
    } else {
        return dynamic_cast<T*>(AComponent);
    }
}
template <typename T>
TComponent* RefComponent(T* AValue) {
    if constexpr (std::is_base_of_v<TComponent, T>) {
        return AValue;
    } else {
        return dynamic_cast<TComponent*>(AValue);
    }
}
}  // namespace Detail

// Everything a reference class shares: the name, the reaction, the
// registration. A reference keeps its targets as components, so that what
// it does when told or moved needs nothing of T (which may be incomplete
// where the holder class is declared); T is only read where the holder's
// code sets or reads the reference.
template <typename T, TRefName AName, auto AWent, bool AList>
class TComponentRefOf : public TComponentRefBase {
public:
    std::string_view Name() const final { return AName.View(); }
    TClass Accepts() const final { return GAccepts; }

protected:
    template <typename D>
    TComponentRefOf(D* ADeclarer, TComponent* AHolder) noexcept : TComponentRefBase(AHolder) {
        this->FReacts = !std::is_same_v<decltype(AWent), std::nullptr_t>;
        // Made where the holder is made: T is complete there.
        if (GAccepts == nullptr) {
            GAccepts = AcceptedClass();
            GIsT = [](TComponent* AComponent) { return dynamic_cast<T*>(AComponent) != nullptr; };
        }
        // The member is registered as the program starts, where the holder's
        // constructors are compiled (whether or not a holder is ever made).
        (void)GRegistered<D>;
        (void)ADeclarer;
    }
    TComponentRefOf(TComponentRefOf&& AOther) noexcept = default;

    void Went(TComponent* AComponent) override {
        if constexpr (std::is_same_v<decltype(AWent), void (*)(TComponent*, TComponent*)>) {
            AWent(Holder(), AComponent);
        } else if constexpr (!std::is_same_v<decltype(AWent), std::nullptr_t>) {
            using H = typename Detail::RefReaction<decltype(AWent)>::Holder;
            (static_cast<H*>(Holder())->*AWent)(AComponent);
        } else {
            (void)AComponent;
        }
    }
    // Whether AComponent is a T (null is not).
    static bool IsT(TComponent* AComponent) { return AComponent != nullptr && GIsT != nullptr && GIsT(AComponent); }

private:
    template <typename D>
    static TClass DeclarerOf() {
        if constexpr (requires { D::ClassInfo(); }) {
            return D::ClassInfo();
        } else {
            return nullptr;
        }
    }
    static TClass AcceptedClass() {
        if constexpr (requires { T::ClassInfo(); }) {
            return T::ClassInfo();
        } else {
            return TComponent::ClassInfo();
        }
    }
    template <typename D>
    static inline const bool GRegistered = (Register(DeclarerOf<D>(), AName.View(), AcceptedClass(), AList), true);
    static inline TClass GAccepts = nullptr;
    static inline bool (*GIsT)(TComponent*) = nullptr;
};

// One component, or null.
template <typename T, TRefName AName, auto AWent = nullptr>
class TComponentRef final : public TComponentRefOf<T, AName, AWent, false> {
    using TBase = TComponentRefOf<T, AName, AWent, false>;

public:
    using TTarget = T;

    // A member of the holder itself.
    template <typename D>
        requires std::is_base_of_v<TComponent, D>
    explicit TComponentRef(D* AHolder) noexcept : TBase(AHolder, AHolder) { this->FAsk = false; }
    // A member of a part of the holder (a collection item): AHolder is the
    // component told when the target goes, or null.
    template <typename D>
    TComponentRef(D* APart, TComponent* AHolder) noexcept : TBase(APart, AHolder) { this->FAsk = false; }
    TComponentRef(TComponentRef&& AOther) noexcept : TBase(std::move(AOther)) {
        this->FAsk = false;
        this->FTarget = std::exchange(AOther.FTarget, nullptr);
    }
    // Takes AOther's target (AOther is left empty); both stay in their holders.
    TComponentRef& operator=(TComponentRef&& AOther) noexcept {
        if (this == &AOther) return *this;
        TComponent* target = AOther.FTarget;
        AOther.FTarget = nullptr;
        if (this->Holder() == AOther.Holder()) {
            TComponent* old = this->FTarget;
            this->FTarget = target;
            if (old != target) this->LetGo(old);
        } else {
            SetComponent(target);
            AOther.LetGo(target);
        }
        return *this;
    }
    // A reference that goes while its holder stays (a part freed) lets go.
    ~TComponentRef() override {
        if (this->FTarget != nullptr) this->LetGoAsItGoes(std::exchange(this->FTarget, nullptr));
    }

    T* Get() const { return Detail::RefCast<T>(this->FTarget); }
    operator T*() const { return Get(); }
    T* operator->() const { return Get(); }
    // The target as a component (no conversion).
    TComponent* Component() const { return this->FTarget; }

    void Set(T* AValue) { SetComponent(Detail::RefComponent(AValue)); }
    TComponentRef& operator=(T* AValue) {
        Set(AValue);
        return *this;
    }
    void Reset() { SetComponent(nullptr); }

    bool Refers(const TComponent* AComponent) const override { return this->FTarget != nullptr && this->FTarget == AComponent; }
    void Targets(std::vector<TComponent*>& ATargets) const override {
        if (this->FTarget != nullptr) ATargets.push_back(this->FTarget);
    }
    bool Put(TComponent* AComponent) override {
        if (AComponent != nullptr && !TBase::IsT(AComponent)) return false;
        SetComponent(AComponent);
        return true;
    }
    void Take(const TComponent* AComponent) override {
        if (Refers(AComponent)) Reset();
    }

protected:
    bool Drop(const TComponent* AComponent) override {
        if (!Refers(AComponent)) return false;
        this->FTarget = nullptr;
        return true;
    }

private:
    void SetComponent(TComponent* AValue) {
        if (AValue == this->FTarget) return;
        TComponent* old = this->FTarget;
        this->FTarget = AValue;
        this->Link(AValue);
        this->LetGo(old);
    }

};

// Components in order, each possibly more than once. With AKeepPlaces a
// component that goes leaves a null in its places (the list keeps its
// length and its order), otherwise its places are erased.
template <typename T, TRefName AName, auto AWent = nullptr, bool AKeepPlaces = false>
class TComponentRefList final : public TComponentRefOf<T, AName, AWent, true> {
    using TBase = TComponentRefOf<T, AName, AWent, true>;
    using TItems = std::vector<TComponent*>;

public:
    using TTarget = T;

    // Reads the entries as T.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T*;
        using difference_type = std::ptrdiff_t;
        using pointer = T* const*;
        using reference = T*;
        const_iterator() = default;
        explicit const_iterator(typename TItems::const_iterator AAt) : FAt(AAt) {}
        T* operator*() const { return Detail::RefCast<T>(*FAt); }
        const_iterator& operator++() {
            ++FAt;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++FAt;
            return old;
        }
        const_iterator& operator--() {
            --FAt;
            return *this;
        }
        const_iterator& operator+=(difference_type N) {
            FAt += N;
            return *this;
        }
        const_iterator operator+(difference_type N) const { return const_iterator(FAt + N); }
        difference_type operator-(const const_iterator& AOther) const { return FAt - AOther.FAt; }
        T* operator[](difference_type N) const { return Detail::RefCast<T>(FAt[N]); }
        bool operator==(const const_iterator& AOther) const { return FAt == AOther.FAt; }
        bool operator!=(const const_iterator& AOther) const { return FAt != AOther.FAt; }

    private:
        typename TItems::const_iterator FAt;
    };

    template <typename D>
        requires std::is_base_of_v<TComponent, D>
    explicit TComponentRefList(D* AHolder) noexcept : TBase(AHolder, AHolder) {}
    template <typename D>
    TComponentRefList(D* APart, TComponent* AHolder) noexcept : TBase(APart, AHolder) {}
    ~TComponentRefList() override {
        TItems old;
        old.swap(FItems);
        for (TComponent* c : old)
            if (c != nullptr) this->LetGoAsItGoes(c);
    }

    bool IsList() const override { return true; }

    std::size_t size() const { return FItems.size(); }
    bool empty() const { return FItems.empty(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    T* operator[](std::size_t AIndex) const { return Detail::RefCast<T>(FItems[AIndex]); }
    // Raises std::out_of_range past the end.
    T* at(std::size_t AIndex) const { return Detail::RefCast<T>(FItems.at(AIndex)); }
    const_iterator begin() const { return const_iterator(FItems.begin()); }
    const_iterator end() const { return const_iterator(FItems.end()); }
    // The entries as components.
    const TItems& Components() const { return FItems; }
    // A copy of the entries, which handlers cannot change.
    std::vector<T*> Snapshot() const { return std::vector<T*>(begin(), end()); }
    int IndexOf(const T* AValue) const { return IndexOfComponent(Detail::RefComponent(const_cast<T*>(AValue))); }
    bool Contains(const T* AValue) const { return AValue != nullptr && IndexOf(AValue) >= 0; }

    void Add(T* AValue) { AddComponent(Detail::RefComponent(AValue)); }
    void Insert(std::size_t AIndex, T* AValue) {
        TComponent* c = Detail::RefComponent(AValue);
        FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(std::min(AIndex, FItems.size())), c);
        this->Link(c);
    }
    // Replaces the entry at AIndex.
    void SetItem(std::size_t AIndex, T* AValue) {
        TComponent* c = Detail::RefComponent(AValue);
        TComponent* old = FItems[AIndex];
        if (old == c) return;
        FItems[AIndex] = c;
        this->Link(c);
        this->LetGo(old);
    }
    void Delete(std::size_t AIndex) {
        TComponent* old = FItems[AIndex];
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(AIndex));
        this->LetGo(old);
    }
    // Removes the first entry of AValue; false when there is none.
    bool Remove(const T* AValue) {
        const int i = IndexOf(AValue);
        if (i < 0 || AValue == nullptr) return false;
        Delete(static_cast<std::size_t>(i));
        return true;
    }
    void Clear() {
        TItems old;
        old.swap(FItems);
        for (TComponent* c : old) this->LetGo(c);
    }

    bool Refers(const TComponent* AComponent) const override {
        return AComponent != nullptr && std::find(FItems.begin(), FItems.end(), AComponent) != FItems.end();
    }
    void Targets(std::vector<TComponent*>& ATargets) const override {
        for (TComponent* c : FItems)
            if (c != nullptr && std::find(ATargets.begin(), ATargets.end(), c) == ATargets.end()) ATargets.push_back(c);
    }
    bool Put(TComponent* AComponent) override {
        if (!TBase::IsT(AComponent)) return false;
        AddComponent(AComponent);
        return true;
    }
    void Take(const TComponent* AComponent) override {
        const int i = AComponent != nullptr ? IndexOfComponent(AComponent) : -1;
        if (i >= 0) Delete(static_cast<std::size_t>(i));
    }

protected:
    bool Drop(const TComponent* AComponent) override {
        bool any = false;
        for (std::size_t i = FItems.size(); i-- > 0;) {
            if (FItems[i] == nullptr || FItems[i] != AComponent) continue;
            any = true;
            if constexpr (AKeepPlaces) {
                FItems[i] = nullptr;
            } else {
                FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        return any;
    }

private:
    int IndexOfComponent(const TComponent* AComponent) const {
        const auto it = std::find(FItems.begin(), FItems.end(), AComponent);
        return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
    }
    void AddComponent(TComponent* AComponent) {
        FItems.push_back(AComponent);
        this->Link(AComponent);
    }

    TItems FItems;
};

}  // namespace Fw
