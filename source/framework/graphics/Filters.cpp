#include "framework/graphics/Filters.h"

#include <memory>

#include "framework/graphics/Context3D.h"
#include "framework/graphics/Texture.h"

namespace Fw {

namespace {

struct TFilterState {
    std::int32_t CurrentContext = 0;
    std::int32_t ContextCount = 0;
    TPoint Size{0, 0};
    TContext3D* Context = nullptr;
    std::unique_ptr<TTexture> Texture;
};

TFilterState& State() {
    static TFilterState state;
    return state;
}

}  // namespace

std::int32_t TFilterManager::CurrentContext() { return State().CurrentContext; }

std::int32_t TFilterManager::ContextCount() { return State().ContextCount; }

void TFilterManager::ResetContextList() {
    State().CurrentContext = 0;
    State().ContextCount = 0;
}

void TFilterManager::ResizeContext(std::int32_t AWidth, std::int32_t AHeight) {
    const TPoint size{AWidth < 0 ? 0 : AWidth, AHeight < 0 ? 0 : AHeight};
    if (size.X == State().Size.X && size.Y == State().Size.Y) return;
    FreeContext();
    State().Size = size;
}

TPoint TFilterManager::ContextSize() { return State().Size; }

TContext3D* TFilterManager::FilterContext() {
    TFilterState& s = State();
    if (s.Context != nullptr || s.Size.X == 0 || s.Size.Y == 0) return s.Context;
    auto texture = std::make_unique<TTexture>();
    texture->SetSize(s.Size.X, s.Size.Y);
    texture->SetStyle({TTextureStyle::RenderTarget});
    s.Context = TContextManager::CreateFromTexture(texture.get(), TMultisample::None, false);
    s.Texture = std::move(texture);
    return s.Context;
}

void TFilterManager::FreeContext() {
    TFilterState& s = State();
    if (s.Context != nullptr) s.Context->Free();
    s.Context = nullptr;
    s.Texture.reset();
}

}  // namespace Fw
