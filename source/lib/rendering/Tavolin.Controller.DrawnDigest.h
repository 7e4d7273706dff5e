#pragma once
// What a pass that keeps its output while nothing it is drawn from changes
// remembers of its digests: the digest of the frame its output holds, and
// that of the frame being drawn, which the output holds once drawn.

#include "lib/context/Tavolin.Context.Digest.h"

namespace Tavolin {

class TDrawnDigest {
public:
    // Whether the output holds what ADigest was taken from.
    bool Holds(const TDrawDigest& ADigest) const { return FHasDrawn && ADigest.Same(FDrawn); }
    // The output holds what no digest was taken from (it is drawn, or made,
    // some other way).
    void Forget() { FHasDrawn = false; }
    // A new frame: nothing is being drawn from a digest yet.
    void BeginFrame() { FHasPending = false; }
    // The output is drawn anew from ADigest's frame: it holds ADigest once
    // Drawn, unless ADigest is opaque.
    void Drawing(const TDrawDigest& ADigest) {
        FHasDrawn = false;
        FPending = ADigest;
        FHasPending = !ADigest.Opaque();
    }
    // The frame Drawing named is drawn.
    void Drawn() {
        if (!FHasPending) return;
        FDrawn = FPending;
        FHasDrawn = true;
        FHasPending = false;
    }

private:
    TDrawDigest FDrawn;
    bool FHasDrawn = false;
    TDrawDigest FPending;
    bool FHasPending = false;
};

}  // namespace Tavolin
