#include "lib/definitions/Tavolin.DefTypes.NumberTexts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "lib/definitions/Tavolin.DecimalText.h"
#include "lib/definitions/Tavolin.WorkParts.h"

namespace Tavolin {

namespace {

thread_local TNumberTexts* GCurrentTexts = nullptr;

// Numbers per piece of work: a piece's text stays near 1 MiB or below.
constexpr std::int64_t PieceCount = 65536;
// From this many numbers in all, the pieces are shared among the idle cores.
constexpr std::int64_t SharedFrom = 1 << 18;

void WriteChunked(Fw::TStream& AOut, const char* AData, std::size_t ASize) {
    while (ASize > 0) {
        const std::size_t n = std::min<std::size_t>(ASize, static_cast<std::size_t>(Fw::StreamCopyBufferSize));
        AOut.WriteBuffer(AData, static_cast<std::int64_t>(n));
        AData += n;
        ASize -= n;
    }
}

// The texts of the floats met lately, by their bits: mesh data repeat
// values often (a face's normal and tangent at each of its corners, a
// coordinate shared by neighbouring vertices), and a text copied is much
// cheaper than one made.
class TSingleTexts {
public:
    TSingleTexts() noexcept {
        for (TEntry& e : FEntries) e.Size = 0;
    }

    char* Write(char* AOut, float AValue) noexcept {
        std::uint32_t bits;
        std::memcpy(&bits, &AValue, sizeof bits);
        TEntry& e = FEntries[(bits * 0x9E3779B1u) >> (32 - SlotBits)];
        if (e.Size != 0 && e.Bits == bits) {
            std::memcpy(AOut, e.Text, sizeof e.Text);  // the whole slot: AOut has room
            return AOut + e.Size;
        }
        char* end;
        if (std::isfinite(AValue)) {
            end = WriteSingleText(AOut, AValue);
        } else {
            // JSON has no number for it: its text as a string, as the tree
            // holds it.
            const char* text = NonFiniteText(AValue);
            const std::size_t n = std::strlen(text);
            AOut[0] = '"';
            std::memcpy(AOut + 1, text, n);
            AOut[n + 1] = '"';
            end = AOut + n + 2;
        }
        const auto size = static_cast<std::size_t>(end - AOut);
        if (size <= sizeof e.Text) {
            e.Bits = bits;
            e.Size = static_cast<std::uint8_t>(size);
            std::memcpy(e.Text, AOut, size);
        }
        return end;
    }

private:
    static constexpr int SlotBits = 10;
    struct TEntry {
        std::uint32_t Bits;
        std::uint8_t Size;  // 0: empty
        char Text[27];
    };
    TEntry FEntries[1 << SlotBits];
};
static_assert(sizeof(TSingleTexts) <= 32 * 1024);

template <class T>
char* WriteUnsigned(const TNumberSource& ASource, std::int64_t AFrom, std::int64_t ATo, char* AOut) noexcept {
    const std::byte* at = ASource.Data + static_cast<std::size_t>(AFrom) * ASource.Stride;
    for (std::int64_t e = AFrom; e < ATo; ++e, at += ASource.Stride) {
        if (e > 0) *AOut++ = ',';
        T v;
        std::memcpy(&v, at, sizeof v);
        AOut = std::to_chars(AOut, AOut + MaxNumberText, v).ptr;
    }
    return AOut;
}

}  // namespace

char* WriteNumbers(const TNumberSource& ASource, std::int64_t AFrom, std::int64_t ATo, char* AOut) noexcept {
    if (AFrom >= ATo) return AOut;
    switch (ASource.Kind) {
        case TNumberSource::TKind::Singles: {
            const std::int64_t tuple = ASource.Tuple;
            const std::byte* row = ASource.Data + static_cast<std::size_t>(AFrom / tuple) * ASource.Stride;
            std::int64_t j = AFrom % tuple;
            TSingleTexts texts;
            for (std::int64_t e = AFrom; e < ATo; ++e) {
                if (e > 0) *AOut++ = ',';
                float v;
                std::memcpy(&v, row + j * static_cast<std::int64_t>(sizeof v), sizeof v);
                AOut = texts.Write(AOut, v);
                if (++j == tuple) {
                    j = 0;
                    row += ASource.Stride;
                }
            }
            return AOut;
        }
        case TNumberSource::TKind::UInt16: return WriteUnsigned<std::uint16_t>(ASource, AFrom, ATo, AOut);
        case TNumberSource::TKind::UInt32: return WriteUnsigned<std::uint32_t>(ASource, AFrom, ATo, AOut);
    }
    return AOut;
}

void TNumberTexts::Add(const Fw::TJSONArray& AArray, const TNumberSource& ASource) { FSources[&AArray] = ASource; }

void TNumberTexts::WriteCompact(const Fw::TJSONValue& ARoot, Fw::TStream& AOut, bool AEncodeAbove127) const {
    // The tree's text, each added array left out; where it goes.
    struct TPlace {
        std::size_t Offset;
        const TNumberSource* Source;
    };
    std::vector<TPlace> places;
    std::string skeleton;
    if (FSources.empty()) {
        ARoot.WriteCompact(skeleton, AEncodeAbove127);
    } else {
        ARoot.WriteCompact(skeleton, AEncodeAbove127, [&](const Fw::TJSONArray& AArray, std::string& AText) {
            const auto it = FSources.find(&AArray);
            if (it == FSources.end()) return false;
            places.push_back({AText.size(), &it->second});
            return true;
        });
    }

    // The arrays' numbers in pieces, in the order of the text.
    struct TPiece {
        std::size_t Place;
        std::int64_t From, To;
    };
    std::vector<TPiece> pieces;
    std::int64_t numbers = 0;
    for (std::size_t p = 0; p < places.size(); ++p) {
        const std::int64_t count = places[p].Source->Count();
        numbers += count;
        for (std::int64_t from = 0; from < count; from += PieceCount)
            pieces.push_back({p, from, std::min(count, from + PieceCount)});
    }

    std::size_t written = 0;  // of the skeleton
    std::size_t opened = 0;   // places whose '[' is written
    const auto open = [&](std::size_t APlace) {
        // The skeleton up to the array and the places before it.
        for (; opened <= APlace; ++opened) {
            WriteChunked(AOut, skeleton.data() + written, places[opened].Offset - written);
            written = places[opened].Offset;
            if (opened < APlace || places[opened].Source->Count() == 0) {
                AOut.WriteBuffer("[]", 2);
            } else {
                AOut.WriteBuffer("[", 1);
            }
        }
    };

    // Formatted a batch at a time, each piece of a batch on its own.
    const unsigned threads = numbers >= SharedFrom ? WorkThreads() : 1;
    const std::size_t batch = std::max<std::size_t>(1, std::size_t{threads} * 4);
    const std::size_t room = static_cast<std::size_t>(PieceCount) * MaxNumberText;
    std::vector<std::unique_ptr<char[]>> buffers(std::min(batch, pieces.size()));
    for (auto& b : buffers) b.reset(new char[room]);
    std::vector<std::size_t> sizes(buffers.size());
    for (std::size_t first = 0; first < pieces.size(); first += batch) {
        const std::size_t count = std::min(batch, pieces.size() - first);
        const auto format = [&](std::size_t AFrom, std::size_t ATo) {
            for (std::size_t k = AFrom; k < ATo; ++k) {
                const TPiece& piece = pieces[first + k];
                char* end = WriteNumbers(*places[piece.Place].Source, piece.From, piece.To, buffers[k].get());
                sizes[k] = static_cast<std::size_t>(end - buffers[k].get());
            }
        };
        if (threads > 1 && count > 1)
            InParts(count, std::min<unsigned>(threads, static_cast<unsigned>(count)), format);
        else
            format(0, count);
        for (std::size_t k = 0; k < count; ++k) {
            const TPiece& piece = pieces[first + k];
            if (piece.From == 0) open(piece.Place);
            WriteChunked(AOut, buffers[k].get(), sizes[k]);
            if (piece.To == places[piece.Place].Source->Count()) AOut.WriteBuffer("]", 1);
        }
    }
    if (!places.empty()) open(places.size() - 1);
    WriteChunked(AOut, skeleton.data() + written, skeleton.size() - written);
}

TNumberTextsScope::TNumberTextsScope(TNumberTexts* ATexts) noexcept : FPrevious(GCurrentTexts) {
    GCurrentTexts = ATexts;
}

TNumberTextsScope::~TNumberTextsScope() { GCurrentTexts = FPrevious; }

TNumberTexts* CurrentNumberTexts() noexcept { return GCurrentTexts; }

}  // namespace Tavolin
