/*
 * Builds, edits and writes the tree of XML nodes. Elements own their child elements and
 * attributes; a namespace declaration is an attribute that also stands in its element's prefix
 * index. Create links a new node into its parent, and add, setParent, remove and the destructors
 * keep both ends of that link in step so that each node is freed once. Values are stored as text
 * and typed again on reading. Node memory comes from per-thread blocks. toStream walks the tree
 * recursively and throws when a name or value could not be read back.
 */
#include "lib/gameplay/Tavolin.Xml.Node.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/SysUtils.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Parser.h"
#include "lib/gameplay/Tavolin.Xml.Writer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace Tavolin {

namespace {

// The class XmlNodeClass answers; null stands for TKw_XmlElement. It is one setting for the whole
// process and has no lock.
TKw_XmlNodeClass GNodeClass = nullptr;

// A node without a document falls back to one shared default format. Otherwise the reference
// points into the document and is valid only as long as that document lives.
const Fw::TFormatSettings& FormatOf(const TKw_XmlDocument* ADocument) {
    static const Fw::TFormatSettings us = Fw::TFormatSettings::Create();
    return ADocument ? ADocument->format() : us;
}

// The stored text of a value: floating point as 15-digit general text in the
// given format (minus zero as "-0.0"), anything else as its text form.
std::string ValueText(const Fw::TValue& AValue, const Fw::TFormatSettings& AFormat) {
    switch (AValue.Kind()) {
        case Fw::TTypeKind::Unknown: return std::string();
        case Fw::TTypeKind::Integer:
        case Fw::TTypeKind::Int64: return Fw::IntToStr(AValue.AsInt64());
        case Fw::TTypeKind::Float: {
            // Fifteen significant digits hide binary rounding: the double sum 0.1 + 0.2 is stored
            // as "0.3", so a value does not necessarily come back bit for bit.
            std::string text = Fw::FloatToGeneral(AValue.AsExtended(), AFormat, 15);
            // "-0" would read back as the integer 0 and be written as "0":
            // with a decimal separator it reads back as minus zero.
            if (text == "-0") {
                text += AFormat.DecimalSeparator;
                text += '0';
            }
            return text;
        }
        case Fw::TTypeKind::Boolean: return Fw::BoolToStr(AValue.AsBoolean());
        case Fw::TTypeKind::String: return AValue.AsString();
        case Fw::TTypeKind::Enumeration: return Fw::EnumName(AValue.TypeInfo(), AValue.AsOrdinal());
        default: return AValue.ToString();
    }
}

// The tail of an error message, for example ` ["a.xml" at 120]`. Without a document the name
// between the quotes is empty.
std::string Suffix(const TKw_XmlDocument* ADocument, std::int64_t APosition) {
    return Fw::Format(" [\"%s\" at %d]", ADocument ? std::string_view(ADocument->filename()) : std::string_view(),
                      APosition);
}

// A name "prefix:local" split at its first colon; false when either part is
// empty.
bool SplitQualifiedName(const std::string& AName, std::string& APrefix, std::string& ALocal) {
    // Only the first colon splits: "a:b:c" gives "a" and "b:c", while ":b" and "a:" are refused. A
    // name without a colon succeeds with an empty prefix.
    const std::size_t colon = AName.find(':');
    if (colon == std::string::npos) {
        APrefix.clear();
        ALocal = AName;
        return true;
    }
    APrefix = AName.substr(0, colon);
    ALocal = AName.substr(colon + 1);
    return !APrefix.empty() && !ALocal.empty();
}

const std::string& XmlnsPrefix() {
    static const std::string prefix = "xmlns";
    return prefix;
}

}  // namespace

// ---------------------------------------------------------------------------

EKw_XmlParseError::EKw_XmlParseError(const TKw_XmlDocument* ADocument, const TKw_StreamReader* AReader,
                                     std::string_view AMessage)
    : Fw::Exception(std::string(AMessage) + Suffix(ADocument, AReader ? AReader->position() : 0)) {}

// No position is taken from the writer, so the suffix of a storing error ends in "at 0"; the file
// name and the node named in the message have to locate the problem.
EKw_XmlStoringError::EKw_XmlStoringError(const TKw_XmlDocument* ADocument, const TKw_StreamWriter*,
                                         std::string_view AMessage)
    : Fw::Exception(std::string(AMessage) + Suffix(ADocument, 0)) {}

// ---------------------------------------------------------------------------

// In the namespace index a declaration's key is its prefix.
template <typename T>
std::string TKw_XmlNodeIndex<T>::KeyOf(const T* ANode) {
    // In the attribute index a declaration of the prefix "a" is filed as "xmlns:a", the way it is
    // written, so it does not collide with a plain attribute named "a".
    if (!std::is_same_v<T, TKw_XmlNamespace> && ANode->kind() == TKw_XmlNodeKind::kwNamespace)
        return "xmlns:" + ANode->name();
    return ANode->getQualifiedName();
}

// Answers whether KeyOf(ANode) equals AKey without building that string; the two must be changed
// together. For the prefix "a" and the name "b" the key "a:b" has to be 1 + 1 + 1 characters long.
// That length test comes first and keeps the access to the colon's place inside AKey.
template <typename T>
[[gnu::always_inline]] inline bool TKw_XmlNodeIndex<T>::HasKey(const T* ANode, std::string_view AKey) {
    const std::string& ns = !std::is_same_v<T, TKw_XmlNamespace> && ANode->kind() == TKw_XmlNodeKind::kwNamespace
                                ? XmlnsPrefix()
                                : ANode->namespace_();
    const std::string& name = ANode->name();
    if (ns.empty()) return name == AKey;
    return AKey.size() == ns.size() + 1 + name.size() && AKey.compare(0, ns.size(), ns) == 0 &&
           AKey[ns.size()] == ':' && AKey.substr(ns.size() + 1) == name;
}

// The position of a key in FNodes, or -1. The hash map exists only while there are more than
// LinearLimit nodes; below that a scan is used. A position holds until the next change of the
// list.
template <typename T>
int TKw_XmlNodeIndex<T>::IndexOf(std::string_view AKey) const {
    if (FMap) {
        auto found = FMap->find(AKey);
        return found == FMap->end() ? -1 : static_cast<int>(found->second);
    }
    for (std::size_t i = 0; i < FNodes.size(); ++i)
        if (HasKey(FNodes[i], AKey)) return static_cast<int>(i);
    return -1;
}

// Brings the map in line with FNodes after positions have shifted: a list that is back within
// LinearLimit loses its map, a longer one has it rebuilt from scratch. emplace keeps the first
// entry of a repeated key, so the map answers the same position as a scan from the front.
template <typename T>
void TKw_XmlNodeIndex<T>::Reindex() {
    if (FNodes.size() <= LinearLimit) {
        FMap.reset();
        return;
    }
    if (!FMap) FMap = std::make_unique<std::unordered_map<std::string, std::size_t, THash, std::equal_to<>>>();
    FMap->clear();
    for (std::size_t i = 0; i < FNodes.size(); ++i) FMap->emplace(KeyOf(FNodes[i]), i);
}

// Adds a node, or puts it in the place of the one with the same key, which keeps the order of the
// list. The index frees nothing: a replaced node is returned and the caller has to look after it.
// Null means that nothing was replaced, also when ANode itself already stood there.
template <typename T>
T* TKw_XmlNodeIndex<T>::Put(T* ANode) {
    int at = -1;
    if (FMap) {
        std::string key = KeyOf(ANode);
        auto found = FMap->find(key);
        if (found == FMap->end()) {
            FNodes.push_back(ANode);
            FMap->emplace(std::move(key), FNodes.size() - 1);
            return nullptr;
        }
        at = static_cast<int>(found->second);
    } else {
        // Same key: both declarations or both not (in the attribute index),
        // same prefix, same name.
        const bool declaration = !std::is_same_v<T, TKw_XmlNamespace> && ANode->kind() == TKw_XmlNodeKind::kwNamespace;
        for (std::size_t i = 0; i < FNodes.size(); ++i) {
            const T* n = FNodes[i];
            const bool nDeclaration = !std::is_same_v<T, TKw_XmlNamespace> && n->kind() == TKw_XmlNodeKind::kwNamespace;
            if (nDeclaration == declaration && n->name() == ANode->name() &&
                (declaration || n->namespace_() == ANode->namespace_())) {
                at = static_cast<int>(i);
                break;
            }
        }
    }
    if (at >= 0) {
        T* replaced = FNodes[static_cast<std::size_t>(at)];
        FNodes[static_cast<std::size_t>(at)] = ANode;
        return replaced == ANode ? nullptr : replaced;
    }
    if (FNodes.empty()) FNodes.reserve(4);
    FNodes.push_back(ANode);
    // The node that crosses the limit triggers the first build of the map, which then covers the
    // whole list including this node.
    if (FNodes.size() > LinearLimit) Reindex();
    return nullptr;
}

// Takes the node with this key out and returns it unfreed, or null when there is none. Erasing
// moves the later nodes one place forward, so an existing map has to be rebuilt.
template <typename T>
T* TKw_XmlNodeIndex<T>::Remove(std::string_view AKey) {
    const int at = IndexOf(AKey);
    if (at < 0) return nullptr;
    T* node = FNodes[static_cast<std::size_t>(at)];
    FNodes.erase(FNodes.begin() + at);
    if (FMap) Reindex();
    return node;
}

// Searches by address and does not read the node that leaves, so it also works from a destructor,
// when the node's kind and name may no longer be usable. The nodes that stay are read again if the
// map is rebuilt.
template <typename T>
void TKw_XmlNodeIndex<T>::RemoveNode(const void* ANode) {
    const auto before = FNodes.size();
    std::erase_if(FNodes, [ANode](const T* n) { return n == ANode; });
    if (FMap && FNodes.size() != before) Reindex();
}

// The member bodies stand in this source file, so the index can be used elsewhere only for the
// types instantiated here.
template class TKw_XmlNodeIndex<TKw_XmlAttribute>;
template class TKw_XmlNodeIndex<TKw_XmlNamespace>;

// ---------------------------------------------------------------------------
// Node memory
//
// Nodes are carved from 64 KiB blocks, one block at a time per thread. A block
// counts the nodes still alive in it and returns to the heap when the last
// one goes; until its thread has moved on to a new block it also holds a
// reference of its own (a large bias, so that the thread need not count each
// node atomically). Parsed trees are built and freed as a whole, so their
// blocks come and go together.

namespace {

// Both the size and the alignment of a block. It must be a power of two, because NodeBlockOf finds
// the block by masking an address.
constexpr std::size_t NodeBlockSize = 65536;
// The offset of the first node. It leaves room for TNodeBlockHeader and, being a multiple of 16,
// keeps the nodes aligned.
constexpr std::size_t NodeBlockHeader = 64;
// Larger requests go to the ordinary heap. Allocation and release both decide by this limit, so
// they must be given the same size.
constexpr std::size_t MaxPooledNode = 512;
// Far more than a block can hold, at most (65536 - 64) / 16 = 4092 pieces, so the balance cannot
// reach zero while the owning thread still allocates from the block.
constexpr std::int64_t OwnerBias = std::int64_t(1) << 62;

struct TNodeBlockHeader {
    // While the block is in use this is OwnerBias minus the nodes freed so far. Sealing subtracts
    // OwnerBias minus the nodes allocated, which leaves the nodes alive: with 3 allocated and 1
    // freed, (bias - 1) - (bias - 3) = 2.
    std::atomic<std::int64_t> Balance;
};

// Under the address sanitizer this marks memory as off limits, so that touching a freed node is
// reported even though its block is still allocated. In other builds it does nothing.
void PoisonNodes([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

void UnpoisonNodes([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

// Clears the low 16 bits of the address: 0x12345678 lies in the block at 0x12340000. This works
// because blocks are aligned to their size and no piece crosses the end of one.
TNodeBlockHeader* NodeBlockOf(void* p) {
    return reinterpret_cast<TNodeBlockHeader*>(reinterpret_cast<std::uintptr_t>(p) &
                                               ~(std::uintptr_t(NodeBlockSize) - 1));
}

// Subtracts count from the balance and frees the block when that brings it to zero; fetch_sub
// returns the value before the subtraction, hence the comparison with count. Nodes may be freed on
// another thread than the one that made them, so the acquire-release order makes what other
// threads did to their nodes complete before the memory goes.
void ReleaseNodeBlock(TNodeBlockHeader* h, std::int64_t count) {
    if (h->Balance.fetch_sub(count, std::memory_order_acq_rel) == count) {
        // The whole block is opened again before the heap gets it back, since its nodes and unused
        // tail are still marked.
        UnpoisonNodes(h, NodeBlockSize);
        h->~TNodeBlockHeader();
        std::free(h);
    }
}

// The block a thread is filling and how far it has got. Offset only moves forward: the place of a
// freed node is not used again, it goes with its block. Allocated needs no atomic, because only
// the owning thread counts here.
struct TNodeBlockCursor {
    char* Block = nullptr;
    std::size_t Offset = 0;
    std::int64_t Allocated = 0;
    bool Gone = false;

    ~TNodeBlockCursor() {
        Seal();
        Gone = true;
    }
    void Seal() {
        // Gives up the thread's own reference; a second call does nothing. Block is cleared before
        // the release, because the release frees the block right away when its nodes are already
        // gone.
        if (!Block) return;
        auto* h = reinterpret_cast<TNodeBlockHeader*>(Block);
        Block = nullptr;
        ReleaseNodeBlock(h, OwnerBias - Allocated);
    }
    void* Allocate(std::size_t size) {
        // Starts a new block when the piece does not fit: at offset 65408 a piece of 144 would end
        // at 65552, beyond 65536, so the tail stays unused. A pooled piece of at most 512 bytes
        // fits into a fresh block in any case.
        if (!Block || Offset + size > NodeBlockSize) {
            Seal();
            void* mem = std::aligned_alloc(NodeBlockSize, NodeBlockSize);
            if (!mem) throw std::bad_alloc();
            new (mem) TNodeBlockHeader{OwnerBias};
            Block = static_cast<char*>(mem);
            Offset = NodeBlockHeader;
            Allocated = 0;
            PoisonNodes(Block + NodeBlockHeader, NodeBlockSize - NodeBlockHeader);
        }
        void* p = Block + Offset;
        Offset += size;
        ++Allocated;
        UnpoisonNodes(p, size);
        return p;
    }
};

thread_local TNodeBlockCursor tlsNodeCursor;

}  // namespace

void* TKw_XmlNode::operator new(std::size_t ASize) { return XmlPoolAllocate(ASize); }

// The size must be the one given to operator new, because XmlPoolRelease chooses between the pool
// and the heap by it.
void TKw_XmlNode::operator delete(void* APointer, std::size_t ASize) noexcept { XmlPoolRelease(APointer, ASize); }

// Memory for one node, from the calling thread's block or, above MaxPooledNode, from the heap.
// Throws std::bad_alloc when there is none. Must be paired with XmlPoolRelease and the same size.
void* XmlPoolAllocate(std::size_t ASize) {
    if (ASize > MaxPooledNode) return ::operator new(ASize);
    // Rounded up to a multiple of 16, so that the next piece is aligned as well: 100 becomes 115
    // and then 112.
    ASize = (ASize + 15) & ~std::size_t(15);
    TNodeBlockCursor& cursor = tlsNodeCursor;
    // Once the thread's cursor has been sealed for good, a node gets a block to itself. It is
    // sealed at once, which leaves a balance of 1, so freeing the node frees the block.
    if (cursor.Gone) {
        TNodeBlockCursor single;
        void* p = single.Allocate(ASize);
        single.Seal();
        return p;
    }
    return cursor.Allocate(ASize);
}

void XmlPoolRelease(void* APointer, std::size_t ASize) noexcept {
    if (!APointer) return;
    if (ASize > MaxPooledNode) {
        ::operator delete(APointer, ASize);
        return;
    }
    // Rounded as in XmlPoolAllocate, so that the whole piece is marked and not just the part the
    // node used.
    PoisonNodes(APointer, (ASize + 15) & ~std::size_t(15));
    ReleaseNodeBlock(NodeBlockOf(APointer), 1);
}

// ---------------------------------------------------------------------------
// TKw_XmlNode

Fw::TValue TKw_XmlNode::getValue() const {
    // The type is worked out from the text on each call and not remembered: a value set as the
    // string "12" is read back as the integer 12. A node without a document borrows a temporary
    // one for its default number format.
    if (FDocument) return FDocument->StringToValue(getRawValue());
    TKw_XmlDocument scratch;
    return scratch.StringToValue(getRawValue());
}

void TKw_XmlNode::setValue(const Fw::TValue& AValue) { setRawValue(ValueText(AValue, FormatOf(FDocument))); }

// The second step of construction. It only records where the node belongs; the overrides link the
// node into its parent. They call this first, because the parent's index reads the names set here.
void TKw_XmlNode::Create(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                         std::string_view AName) {
    FDocument = ADocument;
    FParent = AParent;
    FNamespace.assign(ANamespace);
    FName.assign(AName);
}

std::string TKw_XmlNode::getQualifiedName() const {
    if (FNamespace.empty()) return FName;
    std::string q;
    q.reserve(FNamespace.size() + 1 + FName.size());
    q += FNamespace;
    q += ':';
    q += FName;
    return q;
}

// Takes the text behind "<!DOCTYPE" and returns the position of the ">" that closes it, or npos
// when it does not end. Quoted text and the internal subset are stepped over: in ` a [<!ENTITY b
// "]>">]>` the ">" at 17 is quoted, the one at 19 lies inside the subset, and 21 is the answer.
std::size_t XmlDocTypeEnd(std::string_view AText) {
    const std::size_t n = AText.size();
    bool subset = false;
    std::size_t i = 0;
    // Moves i behind the next ATerminator from AFrom; false when none.
    const auto skipTo = [&](std::size_t AFrom, std::string_view ATerminator) {
        const std::size_t at = AText.find(ATerminator, AFrom);
        if (at == std::string_view::npos) return false;
        i = at + ATerminator.size();
        return true;
    };
    while (i < n) {
        const char c = AText[i];
        // Tested before the quotes, so that an apostrophe in a comment does not open a quoted
        // string.
        if (subset && AText.compare(i, 4, "<!--") == 0) {
            if (!skipTo(i + 4, "-->")) return std::string_view::npos;
        } else if (subset && AText.compare(i, 2, "<?") == 0) {
            if (!skipTo(i + 2, "?>")) return std::string_view::npos;
        } else if (c == '"' || c == '\'') {
            if (!skipTo(i + 1, std::string_view(&AText[i], 1))) return std::string_view::npos;
        } else if (c == '[' && !subset) {
            subset = true;
            ++i;
        } else if (c == ']' && subset) {
            subset = false;
            ++i;
        } else if (c == '>' && !subset) {
            return i;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

namespace {

// Reads a document type's text (behind "<!DOCTYPE"): the names of the
// general entities its internal subset declares go to ANames (when given);
// answers whether entities may be declared outside the subset.
bool ScanDocType(std::string_view AText, std::vector<std::string_view>* ANames) {
    const std::size_t n = AText.size();
    const auto blank = [&](std::size_t AAt) {
        return AAt < n && (AText[AAt] == ' ' || AText[AAt] == '\t' || AText[AAt] == '\r' || AText[AAt] == '\n');
    };
    // The name, then an external identifier naming the external subset.
    std::size_t i = 0;
    while (blank(i)) ++i;
    while (i < n && !blank(i) && AText[i] != '[' && AText[i] != '>') ++i;
    while (blank(i)) ++i;
    // Only the word behind the name counts as an external identifier: ` html PUBLIC "..."`
    // declares an outside subset, while a document type named SYSTEM does not by its name alone.
    bool outside = AText.compare(i, 6, "SYSTEM") == 0 || AText.compare(i, 6, "PUBLIC") == 0;

    bool subset = false;
    i = 0;
    const auto skipTo = [&](std::size_t AFrom, std::string_view ATerminator) {
        const std::size_t at = AText.find(ATerminator, AFrom);
        // An unterminated comment, instruction or string ends the scan instead of failing it, so
        // the names found up to there are kept.
        i = at == std::string_view::npos ? n : at + ATerminator.size();
    };
    static constexpr std::string_view Entity = "<!ENTITY";
    while (i < n) {
        const char c = AText[i];
        if (subset && AText.compare(i, 4, "<!--") == 0) {
            skipTo(i + 4, "-->");
        } else if (subset && AText.compare(i, 2, "<?") == 0) {
            skipTo(i + 2, "?>");
        } else if (c == '"' || c == '\'') {
            skipTo(i + 1, std::string_view(&AText[i], 1));
        } else if (c == '[' && !subset) {
            subset = true;
            ++i;
        } else if (c == ']' && subset) {
            subset = false;
            ++i;
        } else if (c == '>' && !subset) {
            break;
        } else if (subset && c == '%' && i + 1 < n && !blank(i + 1)) {
            // A reference to a parameter entity: what it holds is not read.
            outside = true;
            ++i;
        } else if (subset && AText.compare(i, Entity.size(), Entity) == 0 && blank(i + Entity.size())) {
            // For `<!ENTITY a "x">` the name "a" is collected, and later rounds step over the
            // quoted value. For `<!ENTITY % p "x">` the position stays on the "%"; as a blank
            // follows it, the branch above does not take it for a reference and the scan moves on
            // without collecting "p".
            i += Entity.size();
            while (blank(i)) ++i;
            // "%" and a blank: a parameter entity, referred to by "%name;" in the subset only.
            if (i < n && AText[i] == '%' && blank(i + 1)) continue;
            const std::size_t from = i;
            while (i < n && !blank(i) && std::string_view("\"'<>[]%&;").find(AText[i]) == std::string_view::npos) ++i;
            if (i > from && ANames != nullptr) ANames->emplace_back(AText.substr(from, i - from));
        } else {
            ++i;
        }
    }
    return outside;
}

}  // namespace

// The names are views into AText and must not outlive it; XmlDeclaredEntities returns copies for
// callers that keep them longer.
std::vector<std::string_view> XmlDeclaredEntityNames(std::string_view AText) {
    std::vector<std::string_view> names;
    ScanDocType(AText, &names);
    return names;
}

std::vector<std::string> XmlDeclaredEntities(std::string_view AText) {
    const std::vector<std::string_view> views = XmlDeclaredEntityNames(AText);
    return std::vector<std::string>(views.begin(), views.end());
}

bool XmlDocTypeDeclaresOutside(std::string_view AText) { return ScanDocType(AText, nullptr); }

// Accepts "1." followed by at least one digit and nothing else: "1.0" and "1.10" pass, "1.", "2.0"
// and "1.0a" do not.
bool IsXmlVersion(std::string_view AText) {
    if (AText.size() < 3 || AText[0] != '1' || AText[1] != '.') return false;
    for (const char c : AText.substr(2))
        if (c < '0' || c > '9') return false;
    return true;
}

// Moves the node to another parent and keeps the lists on both sides right: elements go through
// add, attributes through addAttribute, and for other nodes only the link changes. A null parent
// detaches the node without freeing it, so the caller then owns it.
void TKw_XmlNode::setParent(TKw_XmlNode* AParent) {
    TKw_XmlElement* const self = asElement();
    if (AParent == this && self != nullptr) return;  // as add does
    // Climbs from the new parent to the top. Finding this node on the way means the move would
    // close a loop, and it is refused before anything has changed.
    for (const TKw_XmlNode* above = AParent; above != nullptr; above = above->parent())
        if (above == this)
            throw EKw_XmlParseError(FDocument, nullptr, "%s \"%s\" cannot be moved under its own descendant \"%s\"",
                                    self ? "element" : "node", getQualifiedName(), AParent->getQualifiedName());
    TKw_XmlElement* const element = AParent ? AParent->asElement() : nullptr;
    if (self != nullptr) {
        if (element != nullptr) {
            element->add(self);
            return;
        }
        // The new parent is null or no element and keeps no child list, so the old parent just
        // drops its entry.
        if (TKw_XmlElement* old = FParent ? FParent->asElement() : nullptr) old->forgetChild(self);
    } else if (auto* attribute = dynamic_cast<TKw_XmlAttribute*>(this)) {
        if (element != nullptr) {
            // A declaration stays one: registered as such with its new element.
            element->addAttribute(attribute);
            if (auto* declaration = dynamic_cast<TKw_XmlNamespace*>(attribute)) element->addNamespace(declaration);
        } else if (TKw_XmlElement* owner = attribute->ownerElement()) {
            owner->takeAttribute(attribute);
        }
    }
    // Needed for attributes as well: addAttribute records the owner element only, while defined()
    // climbs by the parent link.
    FParent = AParent;
}

// A plain node holds no declarations and passes the question upwards. TKw_XmlElement looks at its
// own first. The search ends with false above the topmost node; XmlPrefix counts as defined
// without a declaration.
bool TKw_XmlNode::defined(std::string_view APrefix) const {
    if (APrefix == XmlPrefix) return true;
    return FParent ? FParent->defined(APrefix) : false;
}

void TKw_XmlNode::RegisterClass() { Fw::TClassBuilder<TKw_XmlNode>("Tavolin.Xml.Node"); }

// Creates a node of a class chosen at run time, a plain element when AClass is null. When AParent
// is an element, the element and attribute classes here link themselves into it during Create, so
// the parent then owns the result; without a parent the caller does.
TKw_XmlNode* CreateNode(TKw_XmlNodeClass AClass, TKw_XmlDocument* ADocument, TKw_XmlNode* AParent,
                        std::string_view ANamespace, std::string_view AName) {
    if (AClass == nullptr) AClass = TKw_XmlElement::ClassInfo();
    Fw::TObject* obj = AClass->CreateInstance(nullptr);
    // The class is checked before the static_cast below, which would not be valid for an unrelated
    // object; that object is freed before the exception.
    if (!AClass->InheritsFrom(TKw_XmlNode::ClassInfo())) {
        Fw::Free(obj);
        throw Fw::EInvalidCast();
    }
    auto* node = static_cast<TKw_XmlNode*>(obj);
    try {
        node->Create(ADocument, AParent, ANamespace, AName);
    } catch (...) {
        delete node;
        throw;
    }
    return node;
}

TKw_XmlNodeClass XmlNodeClass() { return GNodeClass ? GNodeClass : TKw_XmlElement::ClassInfo(); }
void SetXmlNodeClass(TKw_XmlNodeClass AClass) { GNodeClass = AClass; }

// ---------------------------------------------------------------------------
// TKw_XmlNodes

TKw_XmlElement* TKw_XmlNodes::Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) Fw::RaiseListIndexError(AIndex);
    return FItems[static_cast<std::size_t>(AIndex)];
}

// ---------------------------------------------------------------------------
// TKw_XmlElement

TKw_XmlElement::~TKw_XmlElement() {
    // Children and attributes go first and are cut loose from this element before they are
    // deleted, so they do not call back into lists that are being emptied.
    clear();
    clearAttributes();
    clearNamespaces();
    // Matters when an element is deleted directly: its parent must not keep the pointer and free
    // it again. remove and clear have already set FParent to null, so nothing is searched for
    // them.
    if (TKw_XmlElement* parent = FParent ? FParent->asElement() : nullptr) parent->forgetChild(this);
}

void TKw_XmlElement::Create(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                            std::string_view AName) {
    TKw_XmlNode::Create(ADocument, AParent, ANamespace, AName);
    FKind = TKw_XmlNodeKind::kwDefault;
    // Appends directly instead of calling add: a new element stands in no other list and has no
    // descendants, so there is nothing for add to check. From here on the parent owns it.
    if (TKw_XmlElement* parent = AParent ? AParent->asElement() : nullptr) {
        if (!parent->FNodes) {
            parent->FNodes = std::make_unique<TKw_XmlNodes>();
            parent->FNodes->FItems.reserve(4);
        }
        parent->FNodes->FItems.push_back(this);
    }
}

bool TKw_XmlElement::defined(std::string_view APrefix) const {
    if (APrefix == XmlPrefix) return true;
    if (FRare && FRare->Namespaces.Find(APrefix)) return true;
    return FParent ? FParent->defined(APrefix) : false;
}

// Takes ownership of AChild and appends it behind the other children, taking it out of its
// previous element. Null and the element itself are ignored. The checks that throw come before the
// first change, so a refused move leaves both trees as they were.
void TKw_XmlElement::add(TKw_XmlElement* AChild) {
    if (AChild == nullptr || AChild == this) return;
    // Under its own subtree the child would take that subtree out of every
    // tree: never written, never freed.
    for (const TKw_XmlNode* above = FParent; above != nullptr; above = above->parent())
        if (above == AChild)
            throw EKw_XmlParseError(FDocument, nullptr,
                                    "element \"%s\" cannot be moved under its own descendant \"%s\"",
                                    AChild->getQualifiedName(), getQualifiedName());
    // The document frees its root itself.
    if (AChild->FParent == nullptr && AChild->FDocument != nullptr && AChild->FDocument->root() == AChild)
        throw EKw_XmlParseError(FDocument, nullptr, "element \"%s\" is the root of its document and cannot be moved",
                                AChild->getQualifiedName());
    if (!FNodes) FNodes = std::make_unique<TKw_XmlNodes>();
    // A child already in the list stays once (it is freed once).
    if (AChild->FParent == this &&
        std::find(FNodes->FItems.begin(), FNodes->FItems.end(), AChild) != FNodes->FItems.end())
        return;
    if (TKw_XmlElement* old = AChild->FParent ? AChild->FParent->asElement() : nullptr; old && old != this)
        old->forgetChild(AChild);
    AChild->FParent = this;
    FNodes->FItems.push_back(AChild);
}

// Takes the child out and frees it; an element that is not in the list is left alone. To take a
// child out and keep it, use its setParent with null.
void TKw_XmlElement::remove(TKw_XmlElement* AChild) {
    if (!FNodes) return;
    auto& items = FNodes->FItems;
    auto it = std::find(items.begin(), items.end(), AChild);
    if (it == items.end()) return;
    items.erase(it);
    // Spares the destructor from searching for an entry that is already gone.
    AChild->FParent = nullptr;
    delete AChild;
}

void TKw_XmlElement::clear() {
    if (!FNodes) return;
    // The list is moved out before the first child is deleted, so this element already counts as
    // childless while they are destroyed. A missing list is also what toStream takes as having no
    // children.
    const std::unique_ptr<TKw_XmlNodes> nodes = std::move(FNodes);
    for (TKw_XmlElement* child : nodes->FItems) {
        child->FParent = nullptr;
        delete child;
    }
}

// Drops the entry without freeing the child or changing its FParent; both are up to the caller.
void TKw_XmlElement::forgetChild(TKw_XmlElement* AChild) {
    if (!FNodes) return;
    auto& items = FNodes->FItems;
    // Children usually leave from the back (a parse failure, a freed last child).
    for (std::size_t i = items.size(); i-- > 0;)
        if (items[i] == AChild) {
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// Looks at direct children only and returns the first match. The prefix is not compared: "b" also
// finds a child with the prefix "a" and the name "b".
TKw_XmlElement* TKw_XmlElement::find(std::string_view ATag) const {
    if (!FNodes) return nullptr;
    for (TKw_XmlElement* child : FNodes->FItems)
        if (child->FName == ATag) return child;
    return nullptr;
}

TKw_XmlElement* TKw_XmlElement::find(TKw_XmlNodeClass AClass) const {
    if (!FNodes || AClass == nullptr) return nullptr;
    for (TKw_XmlElement* child : FNodes->FItems)
        if (child->InheritsFrom(AClass)) return child;
    return nullptr;
}

// Takes ownership of the attribute, removing it from its previous element first so that it is
// freed once. When another one has the same key, the new one takes its place in the order; the
// replaced one is no longer found or written but stays valid until clearAttributes, so pointers to
// it do not dangle in the meantime.
void TKw_XmlElement::addAttribute(TKw_XmlAttribute* AAttribute) {
    if (AAttribute == nullptr) return;
    if (AAttribute->FOwnerElement != this) {
        if (AAttribute->FOwnerElement) AAttribute->FOwnerElement->takeAttribute(AAttribute);
        AAttribute->FOwnerElement = this;
    } else {
        // Registered again (perhaps under a new name): drop its old entries.
        FAttributes.RemoveNode(AAttribute);
        if (FRare) std::erase(FRare->OwnedAttributes, AAttribute);
    }
    if (TKw_XmlAttribute* replaced = FAttributes.Put(AAttribute))
        Rare().OwnedAttributes.push_back(replaced);  // still owned, no longer indexed
}

TKw_XmlAttribute* TKw_XmlElement::findAttribute(std::string_view AName) const {
    return FAttributes.Find(AName);
}

// Finds an attribute by its full name or creates it. Create already links the new one into this
// element, so no further call is needed. With ASplitPrefix "a:b" is stored as prefix "a" and name
// "b"; without it the name stays whole.
TKw_XmlAttribute* TKw_XmlElement::obtainAttribute(const std::string& AName, bool ASplitPrefix) {
    if (TKw_XmlAttribute* found = findAttribute(AName)) return found;
    auto* attribute = new TKw_XmlAttribute();
    try {
        if (ASplitPrefix) {
            std::string prefix, local;
            if (!SplitQualifiedName(AName, prefix, local))
                throw EKw_XmlParseError(FDocument, nullptr, "invalid attribute name - incomplete namespace declaration");
            attribute->Create(FDocument, this, prefix, local);
        } else {
            attribute->Create(FDocument, this, std::string_view(), AName);
        }
    } catch (...) {
        // The destructor also takes the attribute out of this element's index in case Create had
        // already linked it.
        delete attribute;
        throw;
    }
    return attribute;
}

// Sets the value of an existing attribute of this name instead of adding a second one. The typed
// overloads below all end here.
TKw_XmlAttribute* TKw_XmlElement::addAttribute(const std::string& AName, const Fw::TValue& AValue) {
    TKw_XmlAttribute* attribute = obtainAttribute(AName, false);
    attribute->setValue(AValue);
    return attribute;
}

TKw_XmlAttribute* TKw_XmlElement::addAttribute(const std::string& AName, const std::string& AValue) {
    return addAttribute(AName, Fw::TValue::FromString(AValue));
}
TKw_XmlAttribute* TKw_XmlElement::addAttribute(const std::string& AName, std::int32_t AValue) {
    return addAttribute(AName, Fw::TValue::FromInteger(AValue));
}
TKw_XmlAttribute* TKw_XmlElement::addAttribute(const std::string& AName, bool AValue) {
    return addAttribute(AName, Fw::TValue::FromBoolean(AValue));
}
TKw_XmlAttribute* TKw_XmlElement::addAttribute(const std::string& AName, double AValue) {
    return addAttribute(AName, Fw::TValue::FromFloat(AValue));
}
TKw_XmlAttribute* TKw_XmlElement::addAttribute(const std::string& AName, float AValue) {
    // Widening keeps the float's own rounding visible: 0.1f is stored as "0.100000001490116",
    // while the double 0.1 is stored as "0.1".
    return addAttribute(AName, Fw::TValue::FromFloat(static_cast<double>(AValue)));
}

bool TKw_XmlElement::getAttribute(const std::string& AName, Fw::TValue& AValue) const {
    TKw_XmlAttribute* attribute = findAttribute(AName);
    if (!attribute) {
        // A missing attribute resets the output to empty, zero or false in this group of
        // overloads, so an earlier content of the variable does not survive.
        AValue = Fw::TValue();
        return false;
    }
    AValue = attribute->getValue();
    return true;
}

bool TKw_XmlElement::getAttribute(const std::string& AName, std::string& AValue) const {
    TKw_XmlAttribute* attribute = findAttribute(AName);
    if (!attribute) {
        AValue.clear();
        return false;
    }
    // The text is rebuilt from the typed value in the default format, so it may differ from what
    // is stored: "007" is answered as "7". getAttributeRaw gives the stored text unchanged.
    AValue = ValueText(attribute->getValue(), Fw::TFormatSettings::Create());
    return true;
}

bool TKw_XmlElement::getAttribute(const std::string& AName, std::int32_t& AValue) const {
    TKw_XmlAttribute* attribute = findAttribute(AName);
    if (!attribute) {
        AValue = 0;
        return false;
    }
    AValue = attribute->getValue().AsInteger();
    return true;
}

bool TKw_XmlElement::getAttribute(const std::string& AName, bool& AValue) const {
    TKw_XmlAttribute* attribute = findAttribute(AName);
    if (!attribute) {
        AValue = false;
        return false;
    }
    AValue = attribute->getValue().AsBoolean();
    return true;
}

bool TKw_XmlElement::getAttribute(const std::string& AName, double& AValue) const {
    TKw_XmlAttribute* attribute = findAttribute(AName);
    // Zero is set first, so every path that fails leaves 0. That includes a value that reads as a
    // Boolean, such as "true", which is refused by the default case.
    AValue = 0;
    if (!attribute) return false;
    const Fw::TValue v = attribute->getValue();
    switch (v.Kind()) {
        case Fw::TTypeKind::Integer:
        case Fw::TTypeKind::Int64:
        case Fw::TTypeKind::Float: AValue = v.AsExtended(); return true;
        case Fw::TTypeKind::String: {
            const std::string& text = v.AsString();
            if (Fw::TryStrToFloat(text, AValue, FormatOf(FDocument))) return true;
            // A second try with commas turned into points: "1,5" has no point and is no integer,
            // so it arrives here as text and is read as 1.5 in a format whose decimal separator is
            // a point.
            std::string dotted = text;
            std::replace(dotted.begin(), dotted.end(), ',', '.');
            if (Fw::TryStrToFloat(dotted, AValue, FormatOf(FDocument))) return true;
            AValue = 0;
            return false;
        }
        default: return false;
    }
}

bool TKw_XmlElement::getAttribute(const std::string& AName, float& AValue) const {
    TKw_XmlAttribute* attribute = findAttribute(AName);
    if (!attribute) {
        AValue = 0;
        return false;
    }
    AValue = static_cast<float>(attribute->getValue().AsExtended());
    return true;
}

// The attribute is no longer found or written, but it is kept and freed only with the element's
// other attributes, so a pointer to it stays usable until then.
void TKw_XmlElement::removeAttribute(const std::string& AName) {
    if (TKw_XmlAttribute* removed = FAttributes.Remove(AName)) Rare().OwnedAttributes.push_back(removed);
}

// Frees the indexed attributes together with the replaced and removed ones. An attribute stands in
// one of the two lists and not in both, so none is freed twice.
void TKw_XmlElement::clearAttributes() {
    std::vector<TKw_XmlAttribute*> owned;
    if (FRare) owned.swap(FRare->OwnedAttributes);
    owned.insert(owned.end(), FAttributes.begin(), FAttributes.end());
    FAttributes.Clear();
    if (FRare) FRare->Namespaces.Clear();  // the declarations are among the attributes
    for (TKw_XmlAttribute* attribute : owned) {
        // Without an owner the destructor does not search the lists, which have been emptied
        // already.
        attribute->FOwnerElement = nullptr;
        delete attribute;
    }
}

void TKw_XmlElement::addNamespace(TKw_XmlNamespace* ANamespace) {
    if (ANamespace == nullptr) return;
    // This is only an entry for lookups by prefix. The declaration is owned through addAttribute,
    // so one that is replaced here, or dropped by removeNamespace, is not lost.
    Rare().Namespaces.Put(ANamespace);
}

void TKw_XmlElement::removeNamespace(const std::string& APrefix) {
    if (FRare) FRare->Namespaces.Remove(APrefix);
}

void TKw_XmlElement::clearNamespaces() {
    if (FRare) FRare->Namespaces.Clear();
}

const TKw_XmlNamespaces* TKw_XmlElement::namespaces() const {
    // A shared empty index lets callers loop without a null check and spares ordinary elements the
    // extra storage.
    static const TKw_XmlNamespaces none;
    return FRare ? &FRare->Namespaces : &none;
}

// Hands the attribute out without freeing it; the caller owns it afterwards. One that belongs to
// another element is left untouched.
void TKw_XmlElement::takeAttribute(TKw_XmlAttribute* AAttribute) {
    if (AAttribute == nullptr || AAttribute->FOwnerElement != this) return;
    forgetAttribute(AAttribute);
    AAttribute->FOwnerElement = nullptr;
}

// Removes every entry by address, which lets the attribute's destructor call it. The attribute may
// stand in the index, among the declarations or among the replaced ones, so all three are
// searched.
void TKw_XmlElement::forgetAttribute(TKw_XmlAttribute* AAttribute) {
    FAttributes.RemoveNode(AAttribute);
    if (FRare) {
        FRare->Namespaces.RemoveNode(AAttribute);  // also while a declaration is being destroyed
        std::erase(FRare->OwnedAttributes, AAttribute);
    }
}

std::string TKw_XmlElement::getAttribute(const std::string& AName) const {
    TKw_XmlAttribute* attribute = findAttribute(AName);
    if (!attribute) return std::string();
    return ValueText(attribute->getValue(), Fw::TFormatSettings::Create());
}

void TKw_XmlElement::setAttribute(const std::string& AName, const std::string& AText) {
    TKw_XmlAttribute* attribute = obtainAttribute(AName, true);
    // The text is typed and then turned back into text, which normalizes it: "007" is stored as
    // "7". Use setAttributeRaw when the exact characters matter.
    attribute->setValue(FDocument ? FDocument->StringToValue(AText) : TKw_XmlDocument().StringToValue(AText));
}

std::string TKw_XmlElement::getAttributeRaw(const std::string& AName) const {
    TKw_XmlAttribute* attribute = findAttribute(AName);
    return attribute ? attribute->getRawValue() : std::string();
}

void TKw_XmlElement::setAttributeRaw(const std::string& AName, const std::string& AText) {
    obtainAttribute(AName, true)->setRawValue(AText);
}

TKw_XmlNamespace* TKw_XmlElement::getNamespace(std::string_view APrefix) const {
    return FRare ? FRare->Namespaces.Find(APrefix) : nullptr;
}

void TKw_XmlElement::setRawValue(std::string AValue) {
    // The joined parts are positions in the old text and mean nothing in the new one.
    if (FRare) FRare->JoinedText.clear();
    FValue = std::move(AValue);
}

// The text in front of the first joined part: with the value "abcde" and a part starting at 3 this
// is "abc". The view is valid until the value changes.
std::string_view TKw_XmlElement::sectionText() const {
    const std::string_view value(FValue);
    if (!FRare || FRare->JoinedText.empty()) return value;
    return value.substr(0, FRare->JoinedText.front().From);
}

// Records that FValue from AFrom to its present end was joined to the section, so the text must
// already have been appended. After "abc", appending "de" and calling this with 3 records 3 to 5;
// appending "f" and calling it with 5 extends the part to 3 to 6. Once one piece has AsText, the
// whole part keeps it.
void TKw_XmlElement::joinText(std::size_t AFrom, bool AAsText) {
    std::vector<TJoinedText>& joined = Rare().JoinedText;
    // Text behind joined text with no section between (an element or a
    // comment stood there) extends it.
    if (!joined.empty() && joined.back().To == AFrom) {
        joined.back().To = FValue.size();
        joined.back().AsText = joined.back().AsText || AAsText;
        return;
    }
    joined.push_back({AFrom, FValue.size(), AAsText});
}

TKw_XmlElement* TKw_XmlElement::searchUpwardsForNode(TKw_XmlNodeClass AClass) const {
    // Starts at the parent, so the element itself is not an answer, and stops at the first
    // ancestor that is no element. The nearest match wins.
    for (auto* node = dynamic_cast<TKw_XmlElement*>(FParent); node; node = dynamic_cast<TKw_XmlElement*>(node->FParent))
        if (AClass && node->InheritsFrom(AClass)) return node;
    return nullptr;
}

TKw_XmlElement* TKw_XmlElement::searchUpwardsForNode(std::string_view ATag) const {
    for (auto* node = dynamic_cast<TKw_XmlElement*>(FParent); node; node = dynamic_cast<TKw_XmlElement*>(node->FParent))
        if (node->FName == ATag) return node;
    return nullptr;
}

namespace {

struct TNameTable {
    bool Chars[256] = {};
    // Only the 128 ASCII characters are filled in; bytes above them stay false, so a name with
    // such a byte is not a token and is refused when stored.
    TNameTable() {
        for (int c = 0; c < 128; ++c) Chars[c] = IsXmlNameChar(static_cast<char32_t>(c));
    }
};

bool IsNameToken(std::string_view AText) {
    static const TNameTable table;
    if (AText.empty() || !IsXmlNameStartChar(static_cast<unsigned char>(AText[0]))) return false;
    for (char c : AText)
        if (!table.Chars[static_cast<unsigned char>(c)]) return false;
    return true;
}

// A name the reader reads back: a token of the name alphabet that starts
// with a letter or "_", or two joined by one colon (a prefix, or a local
// name given with its colon).
bool IsStorableName(const std::string& ANamespace, const std::string& AName) {
    if (!ANamespace.empty()) return IsNameToken(ANamespace) && IsNameToken(AName);
    const std::size_t colon = AName.find(':');
    if (colon == std::string::npos) return IsNameToken(AName);
    return IsNameToken(std::string_view(AName).substr(0, colon)) &&
           IsNameToken(std::string_view(AName).substr(colon + 1));
}

bool HasNul(std::string_view AText) { return AText.find('\0') != std::string_view::npos; }

// The error names the node; a CDATA section or comment is named by the
// element that holds it (or, outside any, by the nearest node with a name).
// ACharacter: the character XML cannot hold that the value has, or
// TKw_StreamWriter::Stored when the reason is another.
[[noreturn]] void CannotStore(const TKw_XmlNode* ANode, const TKw_StreamWriter& AWriter,
                              std::int32_t ACharacter = TKw_StreamWriter::Stored) {
    const TKw_XmlNode* named = ANode;
    if (ANode->kind() == TKw_XmlNodeKind::kwData || ANode->kind() == TKw_XmlNodeKind::kwComment) {
        const TKw_XmlNode* holder = ANode->parent();
        while (holder != nullptr && holder->kind() != TKw_XmlNodeKind::kwDefault) holder = holder->parent();
        if (holder != nullptr)
            named = holder;
        else
            while (named->name().empty() && named->parent() != nullptr) named = named->parent();
    }
    // Character 0 ends a text in the reader: the value cannot be stored at all.
    if (ACharacter > 0)
        throw EKw_XmlStoringError(ANode->document(), &AWriter, "value of \"%s\" cannot be stored (character #%d)",
                                  named->getQualifiedName(), ACharacter);
    throw EKw_XmlStoringError(ANode->document(), &AWriter, "value of \"%s\" cannot be stored",
                              named->getQualifiedName());
}

// A value written as it is (CDATA sections, comments, processing
// instructions, document types) with a character no XML text can hold.
void CheckRawValue(const TKw_XmlNode* ANode, const TKw_StreamWriter& AWriter, std::string_view AValue) {
    // These constructs have no escapes: an "&" sequence inside them is plain text to a reader. A
    // character that cannot stand there as it is therefore stops the save.
    const std::int32_t bad = XmlUnstorableCharacter(AValue);
    if (bad != TKw_StreamWriter::Stored) CannotStore(ANode, AWriter, bad);
}

// Whether a processing instruction's target reads back as one: a name, and
// not the declaration's "xml" in any letter case.
bool IsStorableTarget(const std::string& AName) {
    if (!IsNameToken(AName)) return false;
    if (AName.size() != 3) return true;
    // Setting bit 0x20 turns an ASCII capital into its small letter, 'X' (0x58) into 'x' (0x78),
    // so "XML" and "Xml" are refused like "xml".
    return !((AName[0] | 0x20) == 'x' && (AName[1] | 0x20) == 'm' && (AName[2] | 0x20) == 'l');
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A CDATA section's text and its end, the opener written. A "]]>" in the
// text ends one section and starts the next behind its "]]": readers join
// adjacent sections into one text again.
void WriteSectionText(TKw_StreamWriter& AWriter, std::string_view AText) {
    // "a]]>b" is written as "a]]", then the end and a new opener, then ">b" and the end:
    // <![CDATA[a]]]]><![CDATA[>b]]>. Going on at at + 2 leaves the ">" for the next section, so
    // the same end mark is not found twice.
    std::size_t from = 0;
    for (std::size_t at; (at = AText.find("]]>", from)) != std::string_view::npos; from = at + 2) {
        AWriter.write(std::string_view(AText.data() + from, at + 2 - from));
        AWriter.write("]]><![CDATA[");
    }
    AWriter.write(std::string_view(AText.data() + from, AText.size() - from));
    AWriter.write("]]>");
}

// Writes one attribute with a leading blank. A declaration keeps only its prefix as the name and
// gets "xmlns:" here. Names and values that would not read back raise a storing error.
void WriteAttribute(TKw_StreamWriter& AWriter, const TKw_XmlAttribute* AAttribute) {
    const std::string& value = AAttribute->getRawValue();
    if (AAttribute->kind() == TKw_XmlNodeKind::kwNamespace) {
        if (!IsNameToken(AAttribute->name())) CannotStore(AAttribute, AWriter);
        AWriter.write(" xmlns:");
        AWriter.write(AAttribute->name());
    } else {
        if (!IsStorableName(AAttribute->namespace_(), AAttribute->name())) CannotStore(AAttribute, AWriter);
        AWriter.write(" ");
        AWriter.writeQualifiedName(AAttribute->namespace_(), AAttribute->name());
    }
    AWriter.write("=\"");
    if (const std::int32_t bad = AWriter.writeAttributeValue(value); bad != TKw_StreamWriter::Stored)
        CannotStore(AAttribute, AWriter, bad);
    AWriter.write("\"");
}

// The prefix a name is read back with: the node's own, else what stands
// before a colon in its name (addAttribute keeps "a:b" whole as the name).
std::string_view ReadPrefix(const TKw_XmlNode* ANode) {
    if (!ANode->namespace_().empty()) return ANode->namespace_();
    const std::string_view name(ANode->name());
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// The counterpart of ReadPrefix: a name kept whole as "a:b" gives "b". Both return views into the
// node, valid while its names stay unchanged.
std::string_view ReadLocalName(const TKw_XmlNode* ANode) {
    const std::string_view name(ANode->name());
    if (!ANode->namespace_().empty()) return name;
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The prefix an attribute declares as read back: a declaration's, or that of
// an attribute named "xmlns:" and the prefix; else empty.
std::string_view DeclaredPrefix(const TKw_XmlAttribute* AAttribute) {
    if (AAttribute->kind() == TKw_XmlNodeKind::kwNamespace) return AAttribute->name();
    return ReadPrefix(AAttribute) == "xmlns" ? ReadLocalName(AAttribute) : std::string_view();
}

// Whether a reader finds the prefix declared on ANode or an element above it
// in what is written (the header writes no declarations).
bool WrittenDeclared(const TKw_XmlNode* ANode, std::string_view APrefix) {
    if (APrefix == XmlPrefix) return true;
    // Looks in the attributes and not in the prefix index, because the attributes are what gets
    // written. The key matches both a declaration node and a plain attribute named "xmlns:" and
    // the prefix.
    std::string key = "xmlns:";
    key += APrefix;
    for (const TKw_XmlNode* node = ANode; node != nullptr; node = node->parent()) {
        const auto* element = dynamic_cast<const TKw_XmlElement*>(node);
        if (element != nullptr && element->kind() != TKw_XmlNodeKind::kwDocument &&
            element->attributes()->Find(key) != nullptr)
            return true;
    }
    return false;
}

// An element's attributes. The reader takes a prefix as declared only by a
// declaration in front of its use on the same element: when one stands
// behind, the declarations are written first. A prefix declared nowhere
// cannot be read back.
void WriteAttributes(TKw_StreamWriter& AWriter, const TKw_XmlElement* AElement) {
    const TKw_XmlAttributes& attributes = *AElement->attributes();
    bool declarationsFirst = false;
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        const TKw_XmlAttribute* attribute = *it;
        const std::string_view prefix = ReadPrefix(attribute);
        if (prefix.empty() || !DeclaredPrefix(attribute).empty() || prefix == XmlPrefix) continue;
        // A declaration on an element further up has been read before this one begins, so the
        // order of the attributes does not matter for it.
        if (WrittenDeclared(AElement->parent(), prefix)) continue;
        bool before = false, behind = false;
        // Scans from the front and stops at the first match, so a declaration in front of the use
        // wins over one behind it.
        for (auto other = attributes.begin(); other != attributes.end() && !before && !behind; ++other)
            if (DeclaredPrefix(*other) == prefix) (other < it ? before : behind) = true;
        if (before) continue;
        if (!behind)
            throw EKw_XmlStoringError(attribute->document(), &AWriter,
                                      "namespace \"%s\" not defined for attribute \"%s\"", std::string(prefix),
                                      std::string(ReadLocalName(attribute)));
        declarationsFirst = true;
    }
    // a:x="1" xmlns:a="u" comes out as xmlns:a="u" a:x="1". Within each of the two passes, and
    // when nothing has to move, the order stays as it was.
    if (declarationsFirst)
        for (const TKw_XmlAttribute* attribute : attributes)
            if (!DeclaredPrefix(attribute).empty()) WriteAttribute(AWriter, attribute);
    for (const TKw_XmlAttribute* attribute : attributes)
        if (!declarationsFirst || DeclaredPrefix(attribute).empty()) WriteAttribute(AWriter, attribute);
}

// A comment, CDATA section, document type or processing instruction is
// written as its text alone: a node below it has no place.
void CheckLeaf(const TKw_XmlElement* AElement, const TKw_StreamWriter& AWriter, const char* AWhat) {
    if (const TKw_XmlNodes* nodes = AElement->nodes(); nodes != nullptr && nodes->Count() > 0)
        throw EKw_XmlStoringError(AElement->document(), &AWriter, "\"%s\" cannot be stored inside a %s",
                                  nodes->Items(0)->getQualifiedName(), AWhat);
}

}  // namespace

// Writes the opener for the kind. Sections, comments, document types and inner processing
// instructions finish in their own branch; the header, a stylesheet at the top and ordinary
// elements go on to names, attributes and children. The checks run during the walk, so an error
// can come after earlier parts have gone to the writer.
void TKw_XmlElement::toStream(TKw_StreamWriter& AWriter) {
    const bool beautify = AWriter.beautified();
    switch (FKind) {
        case TKw_XmlNodeKind::kwDefault: AWriter.write("<", true); break;
        case TKw_XmlNodeKind::kwDocument:
        case TKw_XmlNodeKind::kwStylesheet: AWriter.write("<?", true); break;
        case TKw_XmlNodeKind::kwData: AWriter.write("<![CDATA[", true); break;
        case TKw_XmlNodeKind::kwComment: AWriter.write("<!--", true); break;
        case TKw_XmlNodeKind::kwDocType: AWriter.write("<!DOCTYPE", true); break;
        default: throw EKw_XmlStoringError(FDocument, &AWriter, "invalid node kind");
    }

    if (FKind == TKw_XmlNodeKind::kwData) {
        CheckLeaf(this, AWriter, "CDATA section");
        const std::string& value = getRawValue();
        CheckRawValue(this, AWriter, value);
        // Text that joined the section while loading may have to stand
        // behind it.
        if (FRare && !FRare->JoinedText.empty())
            writeSection(AWriter, value);
        else
            WriteSectionText(AWriter, value);
        if (beautify) AWriter.crlf();
        return;
    }
    if (FKind == TKw_XmlNodeKind::kwComment) {
        CheckLeaf(this, AWriter, "comment");
        const std::string& value = getRawValue();
        CheckRawValue(this, AWriter, value);
        // "--" ends a comment for other readers, and so does a "-" before its end.
        if (value.find("--") != std::string::npos || (!value.empty() && value.back() == '-'))
            CannotStore(this, AWriter);
        AWriter.write(value);
        AWriter.write("-->");
        if (beautify) AWriter.crlf();
        return;
    }
    if (FKind == TKw_XmlNodeKind::kwDocType) {
        CheckLeaf(this, AWriter, "document type");
        // Kept as read: the name, identifiers and internal subset behind
        // "<!DOCTYPE" up to its end.
        const std::string& value = getRawValue();
        std::size_t name = 0;
        while (name < value.size() && IsBlank(value[name])) ++name;
        // The value must begin with a blank and a name and must not close itself. With ">" added,
        // the end has to fall exactly on that character: " a>" closes too early, and " a [" leaves
        // its subset open, so both are refused.
        if (name == 0 || name == value.size() || !IsXmlNameChar(static_cast<unsigned char>(value[name])) ||
            HasNul(value) || XmlDocTypeEnd(value) != std::string::npos || XmlDocTypeEnd(value + ">") != value.size())
            CannotStore(this, AWriter);
        CheckRawValue(this, AWriter, value);
        AWriter.write(value);
        AWriter.write(">");
        // References to the entities it declares are written back as such,
        // and so are those to entities it may declare outside the document.
        AWriter.declareEntities(XmlDeclaredEntities(value));
        if (FDocument != nullptr && XmlDocTypeDeclaresOutside(value))
            AWriter.declareEntities(FDocument->external_entities());
        if (beautify) AWriter.crlf();
        return;
    }
    if (FKind == TKw_XmlNodeKind::kwStylesheet && FParent != nullptr) {
        // A processing instruction inside the document: target and data.
        CheckLeaf(this, AWriter, "processing instruction");
        const std::string& value = getRawValue();
        // "?>" inside the data would end the instruction early and turn the rest into other
        // content.
        if (!FNamespace.empty() || !IsStorableTarget(FName) || HasNul(value) ||
            value.find("?>") != std::string::npos)
            CannotStore(this, AWriter);
        CheckRawValue(this, AWriter, value);
        AWriter.write(FName);
        for (const TKw_XmlAttribute* attribute : FAttributes) WriteAttribute(AWriter, attribute);
        if (!value.empty()) {
            AWriter.write(" ");
            AWriter.write(value);
        }
        AWriter.write("?>");
        if (beautify) AWriter.crlf();
        return;
    }

    if (!IsStorableName(FNamespace, FName)) CannotStore(this, AWriter);
    // The search starts at the element itself, because a declaration on a tag also covers that
    // tag's own prefix: <a:b xmlns:a="u"> is complete.
    if (FKind == TKw_XmlNodeKind::kwDefault)
        if (const std::string_view prefix = ReadPrefix(this); !prefix.empty() && !WrittenDeclared(this, prefix))
            throw EKw_XmlStoringError(FDocument, &AWriter, "namespace \"%s\" not defined for tag \"%s\"",
                                      std::string(prefix), std::string(ReadLocalName(this)));
    AWriter.writeQualifiedName(FNamespace, FName);

    if (FKind == TKw_XmlNodeKind::kwDocument) {
        // An XML declaration requires this order, so the attributes are fetched by name instead of
        // written in the order of the list. Other attributes of the header are not written.
        static const char* const names[] = {"version", "encoding", "standalone"};
        // A document that refers to entities declared outside it is not
        // standalone, whatever its declaration says: other readers refuse
        // such references in one that is.
        const bool standalone = FDocument == nullptr || FDocument->external_entities().empty();
        const char* const defaults[] = {"1.0", "UTF-8", standalone ? "yes" : "no"};
        for (int i = 0; i < 3; ++i) {
            TKw_XmlAttribute* attribute = findAttribute(names[i]);
            // The text is written as UTF-8 whatever encoding it was read from.
            if (i == 1 || (i == 2 && !standalone)) attribute = nullptr;
            // A version or standalone value the reader refuses is not written.
            if (attribute != nullptr && ((i == 0 && !IsXmlVersion(attribute->getRawValue())) ||
                                         (i == 2 && !IsXmlStandalone(attribute->getRawValue()))))
                CannotStore(attribute, AWriter);
            if (attribute != nullptr) {
                WriteAttribute(AWriter, attribute);
            } else {
                AWriter.write(" ");
                AWriter.write(names[i]);
                AWriter.write("=\"");
                AWriter.write(defaults[i]);
                AWriter.write("\"");
            }
        }
    } else {
        WriteAttributes(AWriter, this);
    }

    if (FKind == TKw_XmlNodeKind::kwDocument || FKind == TKw_XmlNodeKind::kwStylesheet) {
        // At the top the header holds the whole document: one root element
        // with what stands around it.
        if (FParent == nullptr) {
            // Comments, document types and processing instructions around the root do not count;
            // exactly one ordinary element has to be among the children.
            const TKw_XmlElement* rootElement = nullptr;
            if (FNodes)
                for (const TKw_XmlElement* child : FNodes->FItems) {
                    if (child->FKind != TKw_XmlNodeKind::kwDefault) continue;
                    if (rootElement != nullptr)
                        throw EKw_XmlStoringError(FDocument, &AWriter, "second root element \"%s\" found",
                                                  child->getQualifiedName());
                    rootElement = child;
                }
            if (rootElement == nullptr)
                throw EKw_XmlStoringError(FDocument, &AWriter, "no root element found in \"%s\"", getQualifiedName());
        }
        // The header has no end tag: its children follow it at the same level, although they stand
        // below it in the tree.
        AWriter.write("?>");
        if (beautify) AWriter.crlf();
        if (FNodes)
            for (TKw_XmlElement* child : FNodes->FItems) child->toStream(AWriter);
        return;
    }

    const std::string& value = getRawValue();
    // No text and no children gives the short form <a />. An emptied child list counts like a
    // missing one.
    if ((!FNodes || FNodes->Count() == 0) && value.empty()) {
        AWriter.write(" />");
        if (beautify) AWriter.crlf();
        return;
    }
    AWriter.write(">");
    // An element has one text, which stands in front of its first child.
    if (const std::int32_t bad = AWriter.writeText(value); bad != TKw_StreamWriter::Stored) CannotStore(this, AWriter, bad);
    if (FNodes) {
        if (beautify) AWriter.crlf();
        AWriter.indent();
        const TKw_XmlElement* previous = nullptr;
        for (TKw_XmlElement* child : FNodes->FItems) {
            // Sections side by side read back as one: a blank, which is no
            // text to the reader, keeps them apart (beautified, the line
            // break does).
            if (!beautify && previous != nullptr && previous->FKind == TKw_XmlNodeKind::kwData &&
                child->FKind == TKw_XmlNodeKind::kwData)
                AWriter.write(" ");
            child->toStream(AWriter);
            previous = child;
        }
        AWriter.outdent();
        AWriter.write("</", true);
    } else {
        // No break or indentation is put between the text and the end tag, so nothing is added to
        // the value: <a>x</a>.
        AWriter.write("</");
    }
    AWriter.writeQualifiedName(FNamespace, FName);
    AWriter.write(">");
    if (beautify) AWriter.crlf();
}

// Writes a section whose value contains joined text; the first opener has been written already.
// With the value "abcXYdef" and a part from 3 to 5 it writes "abc" and the section end, "XY" as
// escaped text, then a new section holding "def".
void TKw_XmlElement::writeSection(TKw_StreamWriter& AWriter, const std::string& AValue) {
    const std::string_view value(AValue);
    std::size_t from = 0;
    if (FRare)
        for (const TJoinedText& text : FRare->JoinedText) {
            // A part not marked as text, or one whose positions do not fit the value, is passed
            // over. As from does not move, its characters are written inside the section.
            if (!text.AsText || text.From < from || text.To > value.size()) continue;
            // The section up to the text, the text behind it as text (the
            // reader joins it to the section again), and a section for what
            // follows.
            WriteSectionText(AWriter, value.substr(from, text.From - from));
            if (const std::int32_t bad = AWriter.writeText(value.substr(text.From, text.To - text.From));
                bad != TKw_StreamWriter::Stored)
                CannotStore(this, AWriter, bad);
            from = text.To;
            // Text that reaches the end of the value needs no further section, so no empty one is
            // opened.
            if (from == value.size()) return;
            AWriter.write("<![CDATA[");
        }
    WriteSectionText(AWriter, value.substr(from));
}

void TKw_XmlElement::RegisterClass() { Fw::TClassBuilder<TKw_XmlElement>("Tavolin.Xml.Node"); }

// ---------------------------------------------------------------------------
// TKw_XmlAttribute, TKw_XmlNamespace

TKw_XmlAttribute::~TKw_XmlAttribute() {
    // An attribute deleted directly disappears from its element, which would otherwise free it
    // again. In clearAttributes the owner is already null and this is skipped.
    if (FOwnerElement) FOwnerElement->forgetAttribute(this);
}

void TKw_XmlAttribute::Create(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                              std::string_view AName) {
    TKw_XmlNode::Create(ADocument, AParent, ANamespace, AName);
    // Set before addAttribute, because the index forms its key from the kind.
    FKind = TKw_XmlNodeKind::kwAttribute;
    if (TKw_XmlElement* parent = AParent ? AParent->asElement() : nullptr) parent->addAttribute(this);
}

// Attributes are written by their element through WriteAttribute and have no form of their own in
// a document.
void TKw_XmlAttribute::toStream(TKw_StreamWriter& AWriter) {
    throw EKw_XmlStoringError(FDocument, &AWriter, "invalid node kind");
}

void TKw_XmlAttribute::RegisterClass() { Fw::TClassBuilder<TKw_XmlAttribute>("Tavolin.Xml.Node"); }

void TKw_XmlNamespace::Create(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                              std::string_view AName) {
    // Calls the base of TKw_XmlAttribute and skips that class's own Create, which would register
    // the node as an ordinary attribute: the prefix "a" would be filed as "a" instead of
    // "xmlns:a".
    TKw_XmlNode::Create(ADocument, AParent, ANamespace, AName);
    FKind = TKw_XmlNodeKind::kwNamespace;
    if (auto* parent = dynamic_cast<TKw_XmlElement*>(AParent)) {
        // Both entries are needed: as an attribute the declaration is owned and written, and in
        // the prefix index defined() finds it.
        parent->addAttribute(this);
        parent->addNamespace(this);
    }
}

void TKw_XmlNamespace::RegisterClass() { Fw::TClassBuilder<TKw_XmlNamespace>("Tavolin.Xml.Node"); }

// ---------------------------------------------------------------------------

namespace XmlNode {

void Initialize() {
    TKw_XmlNode::RegisterClass();
    TKw_XmlElement::RegisterClass();
    TKw_XmlAttribute::RegisterClass();
    TKw_XmlNamespace::RegisterClass();
    // Sets the default class for new nodes explicitly, replacing whatever was set before.
    SetXmlNodeClass(TKw_XmlElement::ClassInfo());
}

// Undoes Initialize in the opposite order, so derived classes are unregistered before their bases.
void Finalize() {
    SetXmlNodeClass(nullptr);
    Fw::UnregisterClass(TKw_XmlNamespace::ClassInfo());
    Fw::UnregisterClass(TKw_XmlAttribute::ClassInfo());
    Fw::UnregisterClass(TKw_XmlElement::ClassInfo());
    Fw::UnregisterClass(TKw_XmlNode::ClassInfo());
}

}  // namespace XmlNode

}  // namespace Tavolin
