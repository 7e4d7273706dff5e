#pragma once
// Draws a pass holds back while it walks what it would draw, to be made
// later in the same frame (see TTavolinContext::BeginDrawDigest).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/math/Types3D.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Types.h"

namespace Tavolin {

class ILayeredMaterial;
class TTavolinContext;

// Draws held back while a pass walks what it would draw (BeginDrawDigest),
// each with what it reads, to be made later in the same frame without
// running the scene's render code again (TTavolinContext::DrawHeld), as
// often as the pass draws its list. The bytes of their vertices, indices and
// instances are copied and the GPU buffers of a cached mesh shared, so that
// they outlive whatever the walk's render code changes or frees after the
// draw. Only draws of the context given at Begin are held.
class THeldDraws {
public:
    THeldDraws() = default;
    THeldDraws(const THeldDraws&) = delete;
    THeldDraws& operator=(const THeldDraws&) = delete;

    // Starts a new list for the context's draws (nothing is held). The
    // context's camera and projection matrices now are the pass's own: a
    // draw held with them is made with those current when it is made.
    void Begin(TTavolinContext* AContext);
    // Forgets the draws and lets go of the buffers they shared; the storage
    // is kept for the next list.
    void Clear();
    TTavolinContext* Context() const { return FContext; }
    std::size_t Count() const { return FCount; }

private:
    friend class TTavolinContext;
    struct TDraw {
        TTavolinPrimitivesKind Kind = TTavolinPrimitivesKind::Triangles;
        Fw::TVertexDeclaration Declaration;
        std::int32_t VertexSize = 0;
        std::int32_t VertexCount = 0;
        std::int32_t IndexSize = 0;
        std::int32_t IndexCount = 0;
        // Offsets into FBytes; -1 for no data.
        std::ptrdiff_t VertexAt = -1;
        std::ptrdiff_t IndexAt = -1;
        std::int32_t InstanceCount = 0;
        std::size_t InstanceAt = 0;  // into FInstances
        TMeshBufferObject* Cache = nullptr;  // a copy sharing the mesh's buffers
        // Referenced as it is: materials outlive the pass that draws with them.
        ILayeredMaterial* Layered = nullptr;
        Fw::TMatrix3D Matrix;
        Fw::TMatrix3D Camera;
        Fw::TMatrix3D Projection;
        std::array<bool, Fw::ContextStateCount> States{};
        TBlendSettings Blendings{};
        std::array<TClipPlaneF, 8> ClipPlanes{};
        float Opacity = 1.0f;
    };
    // A draw's slot, reusing the storage of an earlier list.
    TDraw& Add();
    // A mesh buffer object sharing the source's buffers (and those of its
    // static buffer), from the pool.
    TMeshBufferObject* ShareBuffers(TMeshBufferObject& ASource);
    TMeshBufferObject* PooledBuffer();

    TTavolinContext* FContext = nullptr;
    // The camera and projection matrices at Begin.
    Fw::TMatrix3D FCamera;
    Fw::TMatrix3D FProjection;
    std::vector<TDraw> FDraws;
    std::size_t FCount = 0;
    // Room for ASize more bytes (not cleared): their offset.
    std::size_t Reserve(std::size_t ASize);
    // The vertex and index bytes of the draws, FByteCount of them.
    std::unique_ptr<std::byte[]> FBytes;
    std::size_t FByteCount = 0;
    std::size_t FByteCapacity = 0;
    std::vector<Fw::TMatrix3D> FInstances;
    // The instances last set, for the next draw.
    std::vector<Fw::TMatrix3D> FPendingInstances;
    std::vector<std::unique_ptr<TMeshBufferObject>> FBuffers;
    std::size_t FBufferCount = 0;
};

}  // namespace Tavolin
