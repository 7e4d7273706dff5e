#pragma once
// The engine's XML tree: nodes, elements, attributes and namespace
// declarations.
//
// Every node is a persistent object of the class registry. Elements own their
// child nodes and every attribute node they registered; the attribute and
// namespace indexes only look nodes up. The document (Tavolin.Xml.Document)
// owns its root tree.
//
// A node's raw value is its text as stored in the file (entities decoded);
// its typed value is that text read through the document's StringToValue and
// written back through the document's number format.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/core/Events.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Value.h"

namespace Tavolin {

class TKw_XmlDocument;
class TKw_StreamReader;
class TKw_StreamWriter;
class TKw_XmlElement;
class TKw_XmlAttribute;
class TKw_XmlNamespace;

enum class TKw_XmlNodeKind : std::uint8_t {
    kwDefault,     // ordinary element
    kwDocument,    // the header node (XML declaration)
    kwDocType,     // document-type declaration
    kwStylesheet,  // the style-sheet processing instruction
    kwData,        // CDATA section
    kwComment,     // comment
    kwAttribute,   // attribute
    kwNamespace    // namespace declaration (xmlns:prefix)
};

// ---------------------------------------------------------------------------
// Exceptions. The message ends in ` ["<file name>" at <position>]`: the
// document's file name and, for parse errors, the reader's character position
// (0 without a reader); storing errors always give 0.

class EKw_XmlParseError : public Fw::Exception {
public:
    EKw_XmlParseError(const TKw_XmlDocument* ADocument, const TKw_StreamReader* AReader, std::string_view AMessage);
    // The message formatted from AFormat and the arguments, then the suffix.
    template <typename A0, typename... Args>
    EKw_XmlParseError(const TKw_XmlDocument* ADocument, const TKw_StreamReader* AReader, std::string_view AFormat,
                      const A0& AArg0, const Args&... AArgs)
        : EKw_XmlParseError(ADocument, AReader, std::string_view(Fw::Format(AFormat, AArg0, AArgs...))) {}
};

class EKw_XmlStoringError : public Fw::Exception {
public:
    EKw_XmlStoringError(const TKw_XmlDocument* ADocument, const TKw_StreamWriter* AWriter, std::string_view AMessage);
    template <typename A0, typename... Args>
    EKw_XmlStoringError(const TKw_XmlDocument* ADocument, const TKw_StreamWriter* AWriter, std::string_view AFormat,
                        const A0& AArg0, const Args&... AArgs)
        : EKw_XmlStoringError(ADocument, AWriter, std::string_view(Fw::Format(AFormat, AArg0, AArgs...))) {}
};

// ---------------------------------------------------------------------------
// The per-thread memory blocks nodes come from (see TKw_XmlNode), also used
// for the small lists inside elements. Pieces above 512 bytes come from the
// heap.

void* XmlPoolAllocate(std::size_t ASize);
void XmlPoolRelease(void* APointer, std::size_t ASize) noexcept;

template <typename T>
struct TKw_XmlPoolAllocator {
    using value_type = T;
    TKw_XmlPoolAllocator() noexcept = default;
    template <typename U>
    TKw_XmlPoolAllocator(const TKw_XmlPoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t ACount) { return static_cast<T*>(XmlPoolAllocate(ACount * sizeof(T))); }
    void deallocate(T* APointer, std::size_t ACount) noexcept { XmlPoolRelease(APointer, ACount * sizeof(T)); }
    template <typename U>
    bool operator==(const TKw_XmlPoolAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using TKw_XmlPoolVector = std::vector<T, TKw_XmlPoolAllocator<T>>;

// ---------------------------------------------------------------------------
// An index of attribute nodes by key in insertion order (a replaced entry
// keeps its place). The key of a node is its qualified name, and for a
// namespace declaration "xmlns:" and the prefix, so that a declaration and an
// attribute named like its prefix do not replace each other. Looks up
// linearly while small and through a hash table beyond.

template <typename T>
class TKw_XmlNodeIndex {
public:
    static std::string KeyOf(const T* ANode);
    static bool HasKey(const T* ANode, std::string_view AKey);

    int Count() const { return static_cast<int>(FNodes.size()); }
    bool IsEmpty() const { return FNodes.empty(); }
    T* Find(std::string_view AKey) const {
        const int i = IndexOf(AKey);
        return i < 0 ? nullptr : FNodes[static_cast<std::size_t>(i)];
    }
    // Registers ANode under its key, replacing the entry of that key;
    // returns the node replaced (or null).
    T* Put(T* ANode);
    // Drops the entry of AKey; returns its node or null.
    T* Remove(std::string_view AKey);
    // Drops every entry that points at ANode.
    void RemoveNode(const void* ANode);
    void Clear() {
        FNodes.clear();
        FMap.reset();
    }
    typename TKw_XmlPoolVector<T*>::const_iterator begin() const { return FNodes.begin(); }
    typename TKw_XmlPoolVector<T*>::const_iterator end() const { return FNodes.end(); }

private:
    static constexpr std::size_t LinearLimit = 8;
    struct THash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    int IndexOf(std::string_view AKey) const;
    void Reindex();

    TKw_XmlPoolVector<T*> FNodes;
    std::unique_ptr<std::unordered_map<std::string, std::size_t, THash, std::equal_to<>>> FMap;
};

using TKw_XmlAttributes = TKw_XmlNodeIndex<TKw_XmlAttribute>;
using TKw_XmlNamespaces = TKw_XmlNodeIndex<TKw_XmlNamespace>;

// ---------------------------------------------------------------------------

class TKw_XmlNode : public Fw::TPersistent {
    FW_CLASS(TKw_XmlNode, Fw::TPersistent)
public:
    TKw_XmlNode() = default;
    ~TKw_XmlNode() override = default;

    // The typed value: StringToValue of the raw text.
    virtual Fw::TValue getValue() const;
    // Stores a value: floating-point values as 15-digit general text in the
    // document's number format (a single widened to double first), anything
    // else as its text form ("True"/"False", decimal integers).
    virtual void setValue(const Fw::TValue& AValue);
    // The virtual constructor's body: run on a new instance made through the
    // class registry (CreateNode).
    virtual void Create(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                        std::string_view AName);
    virtual const std::string& getRawValue() const { return FValue; }
    virtual void setRawValue(std::string AValue) { FValue = std::move(AValue); }
    // The name, or prefix ":" name.
    virtual std::string getQualifiedName() const;
    // Whether the namespace prefix is declared here or above ("xml" always
    // is).
    virtual bool defined(std::string_view APrefix) const;
    virtual void toStream(TKw_StreamWriter& AWriter) = 0;
    bool equals(std::string_view ANamespace, std::string_view AName) const {
        return FNamespace == ANamespace && FName == AName;
    }

    TKw_XmlDocument* document() const { return FDocument; }
    TKw_XmlNode* parent() const { return FParent; }
    // Moves the node: an element into AParent's child list (as AParent's
    // add does), an attribute to AParent's attributes; with null the node
    // leaves its element and the caller owns it. A move under the node's own
    // subtree raises EKw_XmlParseError and changes nothing.
    void setParent(TKw_XmlNode* AParent);
    TKw_XmlNodeKind kind() const { return FKind; }
    void setKind(TKw_XmlNodeKind AKind) { FKind = AKind; }
    // ("namespace" is a keyword of the language.)
    const std::string& namespace_() const { return FNamespace; }
    void setNamespace(std::string AValue) { FNamespace = std::move(AValue); }
    const std::string& name() const { return FName; }
    void setName(std::string AValue) { FName = std::move(AValue); }
    bool closed() const { return FClosed; }
    void setClosed(bool AValue) { FClosed = AValue; }
    Fw::TValue value() const { return getValue(); }
    // This node as an element, or null.
    virtual TKw_XmlElement* asElement() { return nullptr; }

    // Nodes come from per-thread blocks of memory rather than one heap
    // allocation each (documents hold millions of them); a node may be freed
    // on any thread.
    static void* operator new(std::size_t ASize);
    static void operator delete(void* APointer, std::size_t ASize) noexcept;

    static void RegisterClass();

protected:
    friend class TKw_XmlParser;
    TKw_XmlDocument* FDocument = nullptr;
    TKw_XmlNode* FParent = nullptr;
    TKw_XmlNodeKind FKind = TKw_XmlNodeKind::kwDefault;
    std::string FNamespace;
    std::string FName;
    std::string FValue;
    bool FClosed = false;
};

// The class-reference type of node classes.
using TKw_XmlNodeClass = Fw::TClass;

// Makes a node of the class through the class registry and runs its Create.
TKw_XmlNode* CreateNode(TKw_XmlNodeClass AClass, TKw_XmlDocument* ADocument, TKw_XmlNode* AParent,
                        std::string_view ANamespace, std::string_view AName);

// The class the parser makes element-like nodes of (TKw_XmlElement unless
// changed at start-up).
TKw_XmlNodeClass XmlNodeClass();
void SetXmlNodeClass(TKw_XmlNodeClass AClass);

// ---------------------------------------------------------------------------

// The ordered child list of an element.
class TKw_XmlNodes {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TKw_XmlElement* Items(int AIndex) const;
    TKw_XmlElement* operator[](int AIndex) const { return Items(AIndex); }
    TKw_XmlPoolVector<TKw_XmlElement*>::const_iterator begin() const { return FItems.begin(); }
    TKw_XmlPoolVector<TKw_XmlElement*>::const_iterator end() const { return FItems.end(); }

    static void* operator new(std::size_t ASize) { return XmlPoolAllocate(ASize); }
    static void operator delete(void* APointer, std::size_t ASize) noexcept { XmlPoolRelease(APointer, ASize); }

private:
    friend class TKw_XmlElement;
    TKw_XmlPoolVector<TKw_XmlElement*> FItems;
};

class TKw_XmlElement : public TKw_XmlNode {
    FW_CLASS(TKw_XmlElement, TKw_XmlNode)
public:
    TKw_XmlElement() = default;
    // Frees the children, then the attributes, then drops the namespaces.
    ~TKw_XmlElement() override;

    void Create(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                std::string_view AName) override;
    bool defined(std::string_view APrefix) const override;
    void toStream(TKw_StreamWriter& AWriter) override;

    // Child list (null until the first child).
    TKw_XmlNodes* nodes() const { return FNodes.get(); }
    const TKw_XmlAttributes* attributes() const { return &FAttributes; }
    const TKw_XmlNamespaces* namespaces() const;
    TKw_XmlElement* asElement() override { return this; }
    // A new value also drops what was known of text that joined a CDATA
    // section while loading (see sectionText).
    void setRawValue(std::string AValue) override;
    // A CDATA section's own text: text that stood behind the section in the
    // document joins its value when loaded (and so does a section right
    // behind that text), so that text and sections keep their order; this
    // is the value up to the first such text. The whole value otherwise.
    std::string_view sectionText() const;

    // Appends AChild, taking it from the element that held it (the element
    // now owns it). An ancestor of this element, or the root of a document,
    // raises EKw_XmlParseError and changes nothing; the element itself is
    // not added (nothing happens).
    virtual void add(TKw_XmlElement* AChild);
    // Takes AChild out of the list and frees it.
    virtual void remove(TKw_XmlElement* AChild);
    // Frees every child and drops the list.
    virtual void clear();
    // The first child with this local name (case-sensitive), or null.
    virtual TKw_XmlElement* find(std::string_view ATag) const;
    // The first child of the class (or a descendant class), or null.
    virtual TKw_XmlElement* find(TKw_XmlNodeClass AClass) const;

    // Registers the attribute under its qualified name, replacing an entry
    // of that name; the element owns it from now on.
    virtual void addAttribute(TKw_XmlAttribute* AAttribute);
    // Finds the attribute by this exact name or creates one (empty prefix,
    // the name unchanged) and stores the value through the value setter.
    virtual TKw_XmlAttribute* addAttribute(const std::string& AName, const Fw::TValue& AValue);
    virtual TKw_XmlAttribute* addAttribute(const std::string& AName, const std::string& AValue);
    virtual TKw_XmlAttribute* addAttribute(const std::string& AName, std::int32_t AValue);
    virtual TKw_XmlAttribute* addAttribute(const std::string& AName, bool AValue);
    virtual TKw_XmlAttribute* addAttribute(const std::string& AName, double AValue);
    virtual TKw_XmlAttribute* addAttribute(const std::string& AName, float AValue);
    TKw_XmlAttribute* addAttribute(const std::string& AName, const char* AValue) {
        return addAttribute(AName, std::string(AValue ? AValue : ""));
    }

    // Typed reads: false (and an empty or zero result) when there is no such
    // attribute. A text that cannot become the requested type raises
    // Fw::EInvalidCast; the double read also parses text, with a comma
    // fallback, and answers false for other types.
    virtual bool getAttribute(const std::string& AName, Fw::TValue& AValue) const;
    virtual bool getAttribute(const std::string& AName, std::string& AValue) const;
    virtual bool getAttribute(const std::string& AName, std::int32_t& AValue) const;
    virtual bool getAttribute(const std::string& AName, bool& AValue) const;
    virtual bool getAttribute(const std::string& AName, double& AValue) const;
    virtual bool getAttribute(const std::string& AName, float& AValue) const;

    // Unregisters the attribute (it stays owned by the element).
    virtual void removeAttribute(const std::string& AName);
    // Frees every attribute (namespace declarations included).
    virtual void clearAttributes();
    virtual void addNamespace(TKw_XmlNamespace* ANamespace);
    virtual void removeNamespace(const std::string& APrefix);
    virtual void clearNamespaces();

    // The text form of the typed value ("" when missing): integers and
    // Booleans canonical, floating point as en-US text.
    std::string getAttribute(const std::string& AName) const;
    // Stores StringToValue(AText); a missing attribute is created, a name
    // "prefix:name" split at the colon.
    void setAttribute(const std::string& AName, const std::string& AText);
    std::string getAttributeRaw(const std::string& AName) const;
    void setAttributeRaw(const std::string& AName, const std::string& AText);
    TKw_XmlNamespace* getNamespace(std::string_view APrefix) const;
    // The nearest ancestor of the class / with the local name, while every
    // step up is an element; null otherwise.
    TKw_XmlElement* searchUpwardsForNode(TKw_XmlNodeClass AClass) const;
    TKw_XmlElement* searchUpwardsForNode(std::string_view ATag) const;

    // The registered attribute of this qualified name, or null.
    TKw_XmlAttribute* findAttribute(std::string_view AName) const;
    // Unregisters and disowns the attribute without freeing it (the caller
    // takes it over).
    void takeAttribute(TKw_XmlAttribute* AAttribute);

    static void RegisterClass();

private:
    friend class TKw_XmlNode;
    friend class TKw_XmlAttribute;
    friend class TKw_XmlParser;
    TKw_XmlAttribute* obtainAttribute(const std::string& AName, bool ASplitPrefix);
    void forgetAttribute(TKw_XmlAttribute* AAttribute);
    void forgetChild(TKw_XmlElement* AChild);

    std::unique_ptr<TKw_XmlNodes> FNodes;
    TKw_XmlAttributes FAttributes;
    // A text that joined a CDATA section's value while loading: where it
    // stands in the value, and whether it holds what a section cannot (a
    // reference the reader kept, a carriage return other readers would read
    // as a line feed): such text is written behind the section as text.
    struct TJoinedText {
        std::size_t From;
        std::size_t To;
        bool AsText;
    };
    // Records the text from AFrom to the end of the value as joined.
    void joinText(std::size_t AFrom, bool AAsText);
    // Writes a CDATA section whose value text joined while loading (the
    // opener written).
    void writeSection(TKw_StreamWriter& AWriter, const std::string& AValue);

    // What few elements have: namespace declarations, attributes owned but
    // no longer indexed (replaced or removed), and the text that joined a
    // CDATA section.
    struct TRare {
        TKw_XmlNamespaces Namespaces;
        std::vector<TKw_XmlAttribute*> OwnedAttributes;
        std::vector<TJoinedText> JoinedText;
    };
    TRare& Rare() {
        if (!FRare) FRare = std::make_unique<TRare>();
        return *FRare;
    }
    std::unique_ptr<TRare> FRare;
};

class TKw_XmlAttribute : public TKw_XmlNode {
    FW_CLASS(TKw_XmlAttribute, TKw_XmlNode)
public:
    TKw_XmlAttribute() = default;
    // Leaves the element that owns it.
    ~TKw_XmlAttribute() override;

    // Kind kwAttribute; registers with a parent element.
    void Create(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                std::string_view AName) override;
    // An attribute is written by its element; on its own it raises
    // EKw_XmlStoringError "invalid node kind".
    void toStream(TKw_StreamWriter& AWriter) override;

    // The element that owns the node, or null.
    TKw_XmlElement* ownerElement() const { return FOwnerElement; }

    static void RegisterClass();

private:
    friend class TKw_XmlElement;
    TKw_XmlElement* FOwnerElement = nullptr;
};

class TKw_XmlNamespace : public TKw_XmlAttribute {
    FW_CLASS(TKw_XmlNamespace, TKw_XmlAttribute)
public:
    TKw_XmlNamespace() = default;

    // Kind kwNamespace; its name is the declared prefix; registers as an
    // attribute and as a namespace of a parent element.
    void Create(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                std::string_view AName) override;
    bool defined(std::string_view APrefix) const override { return FName == APrefix; }

    static void RegisterClass();
};

// The prefix bound to the XML namespace itself ("xml:lang", "xml:space"):
// defined everywhere without a declaration.
inline constexpr std::string_view XmlPrefix = "xml";

// Index of the ">" that ends a document-type declaration's text (the text
// behind "<!DOCTYPE"), passing over quoted literals and an internal subset
// in brackets with its comments and processing instructions; npos when the
// text holds no such end.
std::size_t XmlDocTypeEnd(std::string_view AText);

// The names of the general entities the internal subset of a document-type
// declaration declares (AText: its text behind "<!DOCTYPE"), in order;
// declarations inside comments and literals, and parameter entities, are
// none.
std::vector<std::string> XmlDeclaredEntities(std::string_view AText);
// The same names as parts of AText.
std::vector<std::string_view> XmlDeclaredEntityNames(std::string_view AText);
// Whether entities may be declared outside the internal subset of a
// document-type declaration (AText as above): it names an external subset
// (SYSTEM or PUBLIC) or its internal subset refers to a parameter entity.
bool XmlDocTypeDeclaresOutside(std::string_view AText);

// A version an XML declaration may give: "1." and at least one digit.
bool IsXmlVersion(std::string_view AText);
// A standalone value an XML declaration may give.
inline bool IsXmlStandalone(std::string_view AText) { return AText == "yes" || AText == "no"; }

// ASCII letters, digits, "_", "-" and ".": the characters of a name.
inline bool IsXmlNameChar(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}
// ASCII letters and "_": the characters a name starts with.
inline bool IsXmlNameStartChar(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

namespace XmlNode {
void Initialize();
void Finalize();
}  // namespace XmlNode

}  // namespace Tavolin
