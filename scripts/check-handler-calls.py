#!/usr/bin/env python3
"""Lists the calls of code a user supplies that are not held.

An event, a callback or an overridable hook runs code the program supplies,
and that code may free anything: the component the call belongs to, its
owners, what the caller walks next. A call that reads something after such
code holds it (Fw::RaiseHeld, TComponent::THold; framework/core/Classes.h).
This script reads the headers and sources under source/ and showcase/ and
lists every call of such code that is not on the holding path, unless
scripts/handler-calls-allow.txt names it with its reason.

What is a call of code a user supplies:
  - an event: a call of a variable whose type is Fw::TEvent, Fw::TFuncEvent
    or std::function, or an alias of one (using/typedef, followed through
    aliases of aliases), declared as a member of a class, at namespace scope
    or as a local of the calling function (a local names the event it was
    set from). A parameter is its caller's code and is not listed.
  - a hook: a call of a method introduced with `virtual` by a class that
    user code subclasses (a base, at any depth, of a class declared in
    showcase/, examples/ or tests/: code that uses the engine as a program
    does), named Do<Name>, Notify<Name>, Notification, Update, Apply<Name>,
    <Name>Change or <Name>Changed: what a subclass overrides to react. A
    call qualified by a class (TBase::DoPaint(...)) runs that class's own
    implementation and is not listed. The callee is resolved against the
    calling class and its bases for a call without a receiver, and against
    the receiver's declared type (a local, a parameter, a member, a cast)
    for one with a receiver; a receiver whose type is not found resolves by
    the name alone.

When a call is on the holding path:
  - raised: the event is handed to Fw::RaiseHeld, or to a function of the
    tree that hands an event parameter of its own on to it (the event is an
    argument there, not called).
  - held: it lies in a block, or a block around it, in which a
    TComponent::THold (or HoldBoth) was declared before it holding the
    call's receiver (`this` for a call without one), or a walk
    (THold(x, true): every free on the thread waits for it); or it lies in
    a lambda handed to a holding helper (HOLDING_HELPERS) whose first
    argument is the receiver.
  - a tail call: nothing is read after it in its function (a lambda body is
    its own function). The call is the whole statement (`call(...);`,
    `return call(...);`, `return condition ? call(...) : other;`, or the
    initialiser of a new local), and either the statement returns, or every
    statement that can run after it up to the end of the function is empty,
    `break;` (in a switch or a loop: then what follows it), `return;` or a
    return of literals and of locals (no name of the F<Name> member form, no
    call, member access or subscript). A loop around the call is never left
    this way (its next step reads what it walks), nor is a block holding a
    lock guard (its destructor reads the mutex).
A tail call leaves the question to the function's callers: --through-tails
also lists the calls of functions that end in an unheld tail call of an
event (transitively), to see how far that reaches.

Every other call is listed as "file:line: function: callee (kind)"; the
allow list names it by "file:function:callee", then the reason (the words
before a colon group the reasons in --stats). A line of the allow list that
names no unheld call is reported too, so that the list keeps to the code.

    scripts/check-handler-calls.py [--all] [--stats] [--through-tails]
    scripts/check-handler-calls.py --self-test DIR

--all prints the allowed and the held calls too; --stats prints the counts.
Exits 1 when any call is neither on the holding path nor allowed.
--self-test reads the C++ fixtures in DIR (with DIR/allow.txt) instead and
checks the check: it lists calls in exactly the functions named Bad<Name>.
"""

import bisect
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("source", "showcase")
# Code that uses the engine as a program does: the classes it derives from
# are the ones meant to be subclassed.
USER_FOLDERS = ("showcase", "examples", "tests")
USER_CLASS_RE = re.compile(r"\b(?:class|struct)\s+\w+(?:\s+final)?\s*:(?!:)\s*([^{;()]*)\{")
ALLOW = os.path.join(ROOT, "scripts", "handler-calls-allow.txt")

HOOK_NAME_RE = re.compile(r"^(?:Do[A-Z]\w*|Notify\w*|Notification|Update|Apply\w*|\w*Changed?)$")
EVENT_TEMPLATES = {"TEvent", "TFuncEvent", "function"}
# Functions that run a callable given to them holding their first argument
# (besides THold and Fw::RaiseHeld): an input item's firing defers a free of
# the item asked meanwhile to its end.
HOLDING_HELPERS = {"RunFiring"}
GUARDS = {"lock_guard", "unique_lock", "scoped_lock", "shared_lock"}
KEYWORDS_BEFORE_CALL = {"return", "else", "do", "case", "throw", "co_return", "co_await", "co_yield", "not", "and", "or"}
CONTROL = {"if", "for", "while", "switch", "catch", "sizeof", "alignof", "decltype", "return", "static_assert",
           "noexcept", "typeid", "new", "delete", "throw", "alignas", "requires", "operator", "defined"}
is_ident = re.compile(r"[A-Za-z_]\w*$").match
is_ident_or_dtor = re.compile(r"[A-Za-z_~]\w*$").match
TOKEN_RE = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|->|::|\S")


# --------------------------------------------------------------------------
# Reading


BLANK_RE = re.compile(r"[^\n]")
CLEAN_RE = re.compile(
    r"(?=[/\"'#RLUu \t])"
    r"(?://[^\n]*"
    r"|/\*.*?\*/"
    r"|(?:u8|[LUu])?R\"([^(\s]*)\(.*?\)\1\""
    r"|\"(?:\\.|[^\"\\\n])*\""
    r"|'(?:\\.|[^'\\\n])*'"
    r"|^[ \t]*#(?:\\\n|[^\n])*)",
    re.S | re.M)


def _blank(m):
    text = m.group(0)
    if text[0] in "\"'":
        # A literal stays a literal (one token), emptied (a digit separator,
        # 1'000'000, empties digits: no matter).
        return text[0] + " " * (len(text) - 2) + text[-1]
    if text[0] not in "/# \t":
        # A raw string.
        return '""' + BLANK_RE.sub(" ", text[2:])
    return BLANK_RE.sub(" ", text)


def clean(text):
    """The text without comments, string and character literals and
    preprocessor lines, of the same lines."""
    return CLEAN_RE.sub(_blank, text)


class Source:
    def line(self, index):
        """The line of the index-th token."""
        if self.starts is None:
            self.starts = [m.start() for m in TOKEN_RE.finditer(self.text)]
            self.newlines = [m.start() for m in re.finditer("\n", self.text)]
        return bisect.bisect_right(self.newlines, self.starts[index]) + 1

    def __init__(self, path, rel):
        self.path = path
        self.rel = rel
        text = clean(open(path, encoding="utf-8", errors="replace").read())
        self.text = text
        self.tokens = TOKEN_RE.findall(text)
        self.newlines = None
        self.starts = None
        # Matching brackets.
        self.match = [-1] * len(self.tokens)
        stack = []
        pairs = {")": "(", "]": "[", "}": "{"}
        for i, t in enumerate(self.tokens):
            if t in "([{":
                stack.append(i)
            elif t in pairs:
                while stack and self.tokens[stack[-1]] != pairs[t]:
                    stack.pop()
                if stack:
                    j = stack.pop()
                    self.match[i] = j
                    self.match[j] = i


# --------------------------------------------------------------------------
# Declarations: classes, their bases, members and virtual methods, functions.


class Function:
    def __init__(self, src, name, cls, params, body):
        self.src = src
        self.name = name          # as written: TClass::Method, or Method
        self.cls = cls            # the class it is a member of, or None
        self.params = params      # (open, close) token indices of the parameter list
        self.body = body          # token index of the opening brace


class Model:
    def __init__(self):
        self.bases = {}           # class -> set of base classes
        self.members = {}         # class -> {member: type tokens}
        self.methods = {}         # class -> {method: 'virtual' | 'plain'}
        self.final = set()        # final methods class::name
        self.aliases = {}         # alias -> type tokens
        self.globals = {}         # namespace-scope variable -> type tokens
        self.functions = []


def base_names(tokens):
    names = []
    depth = 0
    current = None
    for t in tokens:
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        elif depth == 0:
            if t == ",":
                if current:
                    names.append(current)
                current = None
            elif is_ident(t) and t not in ("public", "protected", "private", "virtual"):
                current = t
    if current:
        names.append(current)
    return names


def statement_start(tokens, i, floor):
    """The first token of the declaration ending at i (exclusive)."""
    j = i - 1
    while j > floor:
        t = tokens[j]
        if t in (";", "{", "}"):
            return j + 1
        if t == ":" and j > 0 and tokens[j - 1] in ("public", "protected", "private"):
            return j + 1
        j -= 1
    return floor + 1 if floor >= 0 else 0


def parse_scope(src, model, start, end, kind, cls):
    """Walks the declarations of a namespace or class body [start, end)."""
    toks = src.tokens
    i = start
    decl = start
    while i < end:
        t = toks[i]
        if t in (";",):
            declaration(src, model, decl, i, kind, cls)
            decl = i + 1
            i += 1
            continue
        if t == ":" and i > 0 and toks[i - 1] in ("public", "protected", "private"):
            decl = i + 1
            i += 1
            continue
        if t == "(" or t == "[":
            i = max(src.match[i], i) + 1
            continue
        if t == "{":
            close = src.match[i]
            if close < 0:
                return
            head = toks[decl:i]
            if "namespace" in head:
                parse_scope(src, model, i + 1, close, "namespace", None)
                decl = close + 1
                i = close + 1
                continue
            if "enum" in head:
                i = close + 1
                continue
            ck = class_key(head)
            if ck is not None:
                name, bases = ck
                model.bases.setdefault(name, set()).update(bases)
                model.members.setdefault(name, {})
                model.methods.setdefault(name, {})
                parse_scope(src, model, i + 1, close, "class", name)
                # A variable declared with the class (struct {...} x;) ends at ;.
                decl = close + 1
                i = close + 1
                continue
            # A function body, or a brace initialiser.
            if is_function_head(head):
                function(src, model, decl, i, cls, kind)
                decl = close + 1
                # A function body needs no semicolon.
                i = close + 1
                continue
            # A brace initialiser: part of the declaration.
            i = close + 1
            continue
        if t == "}":
            return
        i += 1


def class_key(head):
    # class|struct|union Name [final] [: bases] (no parenthesis before, not
    # an elaborated type in a declaration).
    for k, t in enumerate(head):
        if t in ("class", "struct", "union") and "(" not in head[:k] and "=" not in head[:k]:
            rest = head[k + 1:]
            # Attributes and alignment.
            while rest and rest[0] in ("[", "alignas"):
                if rest[0] == "[":
                    depth = 0
                    for q, tt in enumerate(rest):
                        depth += tt == "["
                        depth -= tt == "]"
                        if depth == 0:
                            rest = rest[q + 1:]
                            break
                else:
                    rest = rest[1:]
            name_toks = []
            q = 0
            while q < len(rest) and (is_ident(rest[q]) or rest[q] in ("::", "<", ">", ",")) \
                    and rest[q] != "final":
                if rest[q] == ":":
                    break
                name_toks.append(rest[q])
                q += 1
            idents = [x for x in name_toks if is_ident(x)]
            # The name is the last identifier before a template argument list.
            name = None
            depth = 0
            for x in name_toks:
                if x == "<":
                    depth += 1
                elif x == ">":
                    depth -= 1
                elif depth == 0 and is_ident(x):
                    name = x
            if name is None:
                name = "<anonymous>" if not idents else idents[-1]
            if q < len(rest) and rest[q] == "final":
                q += 1
            bases = []
            if q < len(rest) and rest[q] == ":":
                bases = base_names(rest[q + 1:])
            return name, bases
    return None


def is_function_head(head):
    if not head or ")" not in head:
        return False
    if head[0] in ("=",) or "=" in head[:head.index("(")] if "(" in head else False:
        return False
    # A declarator followed by a parameter list: ... name ( ... ) [qualifiers] [: init]
    return True


def function(src, model, decl, brace, cls, scope_kind):
    toks = src.tokens
    # The parameter list: the parenthesis closing before the qualifiers and
    # the constructor's initialisers.
    j = decl
    depth = 0
    open_paren = None
    while j < brace:
        t = toks[j]
        if t == "(":
            close = src.match[j]
            if open_paren is None:
                open_paren = j
            j = close + 1
            continue
        if t == "<" and j > decl and is_ident(toks[j - 1]) and toks[j - 1] not in ("operator",):
            # Template arguments of the return type or the name.
            depth_t = 0
            k = j
            while k < brace:
                if toks[k] == "<":
                    depth_t += 1
                elif toks[k] == ">":
                    depth_t -= 1
                    if depth_t == 0:
                        break
                elif toks[k] in (";", "{", "("):
                    break
                k += 1
            if k < brace and toks[k] == ">":
                j = k + 1
                continue
        if t == ":" and open_paren is not None:
            break
        j += 1
    if open_paren is None:
        return
    # The name: the tokens before the parameter list, back to a type.
    k = open_paren - 1
    name_parts = []
    while k >= decl:
        t = toks[k]
        if is_ident_or_dtor(t) or t == "~":
            name_parts.insert(0, t)
            if k - 1 >= decl and toks[k - 1] in ("::", "~"):
                name_parts.insert(0, toks[k - 1])
                k -= 2
                continue
            break
        if t == ">" and toks[k] == ">":
            # operator templates and the like: give up on the name.
            break
        if t in ("(", ")", "=", "*", "&", "+", "-", "[", "]", "<", "!", "|", "^", "/", "%", ","):
            # operator() and friends.
            if k - 1 >= decl and toks[k - 1] == "operator":
                name_parts = ["operator", t]
                break
            name_parts.insert(0, t)
            k -= 1
            continue
        break
    name = "".join(name_parts).replace("~", "~")
    if not name:
        return
    if name.startswith("::"):
        name = name[2:]
    owner = cls
    if "::" in name:
        parts = name.split("::")
        owner = parts[-2]
    head = toks[decl:brace]
    if "=" in toks[decl:open_paren] or name in CONTROL:
        return
    model.functions.append(Function(src, name, owner, (open_paren, src.match[open_paren]), brace))
    if cls is not None:
        method_declared(model, cls, name, head, open_paren - decl)


def method_declared(model, cls, name, head, paren):
    after = head[paren:]
    virtual = "virtual" in head[:paren] or "override" in after or "final" in after
    if "final" in after:
        model.final.add(cls + "::" + name)
    introduced = "virtual" in head[:paren] and "override" not in after and "final" not in after
    methods = model.methods.setdefault(cls, {})
    if introduced:
        methods[name] = "virtual"
    elif virtual:
        methods.setdefault(name, "override")
    else:
        methods.setdefault(name, "plain")


def declaration(src, model, start, end, kind, cls):
    """A declaration [start, end) ending at a semicolon, in a class or a
    namespace: an alias, a data member, a method."""
    toks = src.tokens[start:end]
    if not toks:
        return
    if toks[0] in ("using", "typedef"):
        if toks[0] == "using" and len(toks) > 3 and toks[2] == "=":
            model.aliases[toks[1]] = toks[3:]
        elif toks[0] == "typedef" and len(toks) > 2:
            model.aliases[toks[-1]] = toks[1:-1]
        return
    if toks[0] in ("friend", "template", "static_assert", "namespace", "return"):
        if toks[0] == "template":
            # template <...> declaration: drop the template header.
            depth = 0
            for q, t in enumerate(toks):
                if t == "<":
                    depth += 1
                elif t == ">":
                    depth -= 1
                    if depth == 0:
                        declaration(src, model, start + q + 1, end, kind, cls)
                        return
        return
    # A method declaration: Name ( ... ) [qualifiers] [= 0|default|delete].
    depth = 0
    for q, t in enumerate(toks):
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        elif t == "(" and depth <= 0:
            if q > 0 and is_ident(toks[q - 1]) and toks[q - 1] not in CONTROL \
                    and not (q > 1 and toks[q - 2] in ("=",)):
                # A variable with a parenthesised initialiser has a type
                # before it and no type-less parameter list... a method when
                # the tokens in the parentheses look like parameters; both
                # are recorded as a method here unless the name is F<Name>.
                name = toks[q - 1]
                if cls is not None and not re.match(r"F[A-Z]", name):
                    method_declared(model, cls, name, toks, q)
                    return
                if cls is None and kind == "namespace" and not re.match(r"g[A-Z]|F[A-Z]", name):
                    return
            break
        elif t in ("=", "{"):
            break
    # A variable: Type name [= init | {init}] [, name2 ...].
    names = variable_names(toks)
    for name, type_toks in names:
        if cls is not None:
            model.members.setdefault(cls, {})[name] = type_toks
        elif kind == "namespace":
            model.globals[name] = type_toks


def variable_names(toks):
    """(name, type tokens) of a simple variable declaration."""
    # Cut the initialisers.
    depth = 0
    parts = [[]]
    for t in toks:
        if t in ("(", "[", "{"):
            depth += 1
        elif t in (")", "]", "}"):
            depth -= 1
        elif t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        if depth == 0 and t == ",":
            parts.append([])
            continue
        parts[-1].append(t)
    out = []
    type_toks = None
    for idx, p in enumerate(parts):
        # Up to the initialiser.
        q = 0
        d = 0
        while q < len(p):
            t = p[q]
            if t in ("<",):
                d += 1
            elif t in (">",):
                d -= 1
            elif d == 0 and t in ("=", "{", "(", "[", ":"):
                break
            q += 1
        decl = p[:q]
        if not decl:
            continue
        name = decl[-1]
        if not is_ident(name):
            continue
        if idx == 0:
            type_toks = [t for t in decl[:-1] if t not in ("static", "inline", "mutable", "constexpr", "const",
                                                         "thread_local", "extern", "volatile")]
            if not type_toks:
                return []
        out.append((name, type_toks))
    return out


# --------------------------------------------------------------------------
# Types


def event_types(model):
    """The names that denote an event type: the templates and their aliases."""
    events = set()
    changed = True
    while changed:
        changed = False
        for alias, toks in model.aliases.items():
            if alias not in events and is_event_type(toks, events):
                events.add(alias)
                changed = True
    return events


def is_event_type(type_toks, events):
    """Whether a type (a declaration's type tokens) is an event by value or
    by reference (not a pointer, not a container of events)."""
    toks = [t for t in type_toks if t not in ("const", "Fw", "::", "std", "typename", "&", "volatile")]
    if not toks:
        return False
    head = toks[0]
    depth = 0
    for t in toks:
        depth += (t == "<") - (t == ">")
        if depth == 0 and t == "*":
            return False
    if head in EVENT_TEMPLATES and (len(toks) == 1 or toks[1] == "<"):
        # std::function< ... > only when spelled std::function.
        if head == "function" and "std" not in type_toks:
            return False
        return True
    if head in events:
        # A nested name (TAlias::TSomething) is another type.
        return len(toks) == 1
    return False


def type_class(type_toks):
    """The class a declared type names (the pointee of a pointer or a
    smart pointer, the element of nothing else)."""
    toks = [t for t in type_toks if t not in ("const", "volatile", "typename", "struct", "class")]
    if not toks:
        return None
    # Smart pointers and references: the argument.
    s = " ".join(toks)
    m = re.match(r"^(?:std\s*::\s*|Fw\s*::\s*)?(?:unique_ptr|shared_ptr|TIntf|TComponentRef|TThreadPtr|weak_ptr)\s*<\s*"
                 r"(?:[A-Za-z_]\w*\s*::\s*)*([A-Za-z_]\w*)", s)
    if m:
        return m.group(1)
    idents = []
    depth = 0
    for t in toks:
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        elif depth == 0 and is_ident(t):
            idents.append(t)
    return idents[-1] if idents else None


class Classes:
    def __init__(self, model):
        self.model = model
        self.chain_cache = {}

    def chain(self, cls):
        """The class and its bases, nearest first."""
        if cls in self.chain_cache:
            return self.chain_cache[cls]
        seen = []
        todo = [cls]
        while todo:
            c = todo.pop(0)
            if c in seen or c is None:
                continue
            seen.append(c)
            todo.extend(sorted(self.model.bases.get(c, ())))
        self.chain_cache[cls] = seen
        return seen

    def member_type(self, cls, name):
        for c in self.chain(cls):
            t = self.model.members.get(c, {}).get(name)
            if t is not None:
                return t
        return None

    def method(self, cls, name):
        """'virtual' when the method is introduced virtual in the chain,
        'plain' when declared without, None when not declared."""
        found = None
        for c in self.chain(cls):
            kind = self.model.methods.get(c, {}).get(name)
            if kind == "virtual":
                return "virtual"
            if kind is not None and found is None:
                found = kind
        return found

    def known(self, cls):
        return cls in self.model.bases or cls in self.model.members


# --------------------------------------------------------------------------
# Function bodies: statements


class Stmt:
    __slots__ = ("kind", "start", "end", "parent", "children", "index", "head_end")

    def __init__(self, kind, start, end, parent):
        self.kind = kind      # block, if, else, loop, switch, try, catch, simple, label, lambda
        self.start = start
        self.end = end        # exclusive
        self.parent = parent
        self.children = []
        self.index = 0
        self.head_end = start


def parse_block(src, start, end, parent, kind="block"):
    """A block's statements, tokens [start, end) inside its braces."""
    block = Stmt(kind, start, end, parent)
    i = start
    while i < end:
        s, i = parse_statement(src, i, end, block)
        if s is not None:
            s.index = len(block.children)
            block.children.append(s)
    return block


def parse_statement(src, i, end, parent):
    toks = src.tokens
    t = toks[i]
    if t == "{":
        close = src.match[i]
        b = parse_block(src, i + 1, close, parent)
        b.start = i
        b.end = close + 1
        return b, close + 1
    if t == ";":
        return None, i + 1
    if t in ("case", "default"):
        j = i
        while j < end and toks[j] != ":":
            if toks[j] == "::":
                j += 1
            j += 1
        return Stmt("label", i, j + 1, parent), j + 1
    if t in ("if", "while", "for", "switch"):
        j = i + 1
        if j < end and toks[j] == "constexpr":
            j += 1
        if j >= end or toks[j] != "(":
            return simple(src, i, end, parent)
        close = src.match[j]
        kind = {"if": "if", "while": "loop", "for": "loop", "switch": "switch"}[t]
        s = Stmt(kind, i, None, parent)
        s.head_end = close + 1
        body, k = parse_statement(src, close + 1, end, s)
        if body is not None:
            s.children.append(body)
        if t == "if" and k < end and toks[k] == "else":
            e = Stmt("else", k, None, s)
            body2, k = parse_statement(src, k + 1, end, e)
            if body2 is not None:
                e.children.append(body2)
            e.end = k
            e.index = len(s.children)
            s.children.append(e)
        s.end = k
        return s, k
    if t == "do":
        s = Stmt("loop", i, None, parent)
        body, k = parse_statement(src, i + 1, end, s)
        if body is not None:
            s.children.append(body)
        # while ( ... ) ;
        while k < end and toks[k] != ";":
            if toks[k] == "(":
                k = src.match[k]
            k += 1
        s.end = k + 1
        return s, k + 1
    if t == "try":
        s = Stmt("try", i, None, parent)
        k = i + 1
        if k < end and toks[k] == "{":
            body, k = parse_statement(src, k, end, s)
            s.children.append(body)
        while k < end and toks[k] == "catch":
            c = Stmt("catch", k, None, s)
            close = src.match[k + 1]
            body, k = parse_statement(src, close + 1, end, c)
            if body is not None:
                c.children.append(body)
            c.end = k
            c.index = len(s.children)
            s.children.append(c)
        s.end = k
        return s, k
    return simple(src, i, end, parent)


def simple(src, i, end, parent):
    """An expression or declaration statement, up to its semicolon; lambda
    bodies in it are parsed as functions of their own."""
    toks = src.tokens
    s = Stmt("simple", i, None, parent)
    j = i
    while j < end:
        t = toks[j]
        if t == ";":
            break
        if t in ("(", "[") and src.match[j] > j and "{" not in src.tokens[j:src.match[j]]:
            j = src.match[j] + 1
            continue
        if t == "{":
            close = src.match[j]
            if close < 0:
                break
            if is_lambda_body(toks, j):
                lam = parse_block(src, j + 1, close, s, "lambda")
                lam.start = j
                lam.end = close + 1
                s.children.append(lam)
            else:
                # A brace initialiser may hold lambdas too.
                inner = simple_braced(src, j + 1, close, s)
                s.children.extend(inner)
            j = close + 1
            continue
        if t == "}":
            break
        j += 1
    s.end = min(j + 1, end)
    return s, min(j + 1, end)


def simple_braced(src, start, end, parent):
    out = []
    toks = src.tokens
    j = start
    while j < end:
        if toks[j] == "{":
            close = src.match[j]
            if is_lambda_body(toks, j):
                lam = parse_block(src, j + 1, close, parent, "lambda")
                lam.start = j
                lam.end = close + 1
                out.append(lam)
            else:
                out.extend(simple_braced(src, j + 1, close, parent))
            j = close + 1
            continue
        j += 1
    return out


def is_lambda_body(toks, j):
    k = j - 1
    while k >= 0 and toks[k] in ("mutable", "noexcept", "constexpr"):
        k -= 1
    if k >= 0 and toks[k] in (")", "]"):
        return True
    # -> return type
    q = k
    while q >= 0 and q > j - 12:
        if toks[q] == "->":
            return True
        if toks[q] in (";", "{", "}", "(", ","):
            break
        q -= 1
    return False


def nested_lambdas(stmt, out):
    for c in stmt.children:
        if c.kind == "lambda":
            out.append(c)
        nested_lambdas(c, out)


def innermost(stmt, k):
    """The innermost statement containing token k."""
    for c in stmt.children:
        if c.start <= k < c.end:
            return innermost(c, k)
    return stmt


# --------------------------------------------------------------------------
# Calls


class Call:
    def __init__(self, func, index, callee, receiver, kind):
        self.func = func
        self.index = index          # token of the callee's name
        self.callee = callee
        self.receiver = receiver    # tokens of the receiver expression, [] for none
        self.kind = kind            # event | hook | raised
        self.state = None           # held | tail | raised | allowed | open
        self.why = ""


def receiver_tokens(toks, k, floor):
    """The receiver expression before toks[k] (the callee), which follows
    `->` or `.`; [] for a call without one."""
    if k - 1 <= floor or toks[k - 1] not in ("->", "."):
        return []
    j = k - 2
    while j > floor:
        t = toks[j]
        if t in (")", "]"):
            j = toks_match_back(toks, j)
            if j is None:
                break
            j -= 1
            continue
        if is_ident(t):
            if j - 1 > floor and toks[j - 1] in ("->", ".", "::"):
                j -= 2
                continue
            j -= 1
            break
        if t == ">" and False:
            break
        break
    return toks[j + 1:k - 1]


def toks_match_back(toks, j):
    pair = {")": "(", "]": "["}[toks[j]]
    depth = 0
    for q in range(j, -1, -1):
        if toks[q] == toks[j]:
            depth += 1
        elif toks[q] == pair:
            depth -= 1
            if depth == 0:
                return q
    return None


def local_declarations(src, func, upto):
    """Names declared in the function before token upto, with their type
    tokens: the parameters (marked) and the locals."""
    toks = src.tokens
    out = {}
    params = set()
    po, pc = func.params
    if po is not None and pc is not None and pc > po:
        depth = 0
        seg = []
        for q in range(po + 1, pc + 1):
            t = toks[q]
            if t in ("(", "<", "[", "{") and q != po:
                depth += 1
            elif t in (")", ">", "]", "}") and q != pc:
                depth -= 1
            if (t == "," and depth == 0) or q == pc:
                decl = seg
                if "=" in decl:
                    decl = decl[:decl.index("=")]
                if len(decl) >= 2 and is_ident(decl[-1]):
                    out[decl[-1]] = decl[:-1]
                    params.add(decl[-1])
                seg = []
                continue
            seg.append(t)
    # Locals: Type [*&] name followed by = ; ( { : , in the body.
    q = func.body + 1
    while q < upto:
        t = toks[q]
        if is_ident(t) and q + 1 < len(toks) and toks[q + 1] in ("=", ";", "(", "{", ":", ",", ")") \
                and q > 0:
            prev = toks[q - 1]
            if (is_ident(prev) and prev not in KEYWORDS_BEFORE_CALL and prev not in CONTROL
                    and prev not in ("goto", "case", "public", "private", "protected")) or prev in ("*", "&", ">"):
                # The type: back to the start of the declaration.
                j = q - 1
                depth = 0
                while j > func.body:
                    tt = toks[j]
                    if tt == ">":
                        depth += 1
                    elif tt == "<":
                        depth -= 1
                    elif depth == 0 and tt in (";", "{", "}", "(", ",", ")") :
                        break
                    j -= 1
                type_toks = [x for x in toks[j + 1:q] if x not in ("static", "const", "constexpr", "thread_local")]
                if type_toks and toks[q + 1] != ")" or (type_toks and toks[j] == "("):
                    if toks[q + 1] == "=" and type_toks[-1:] in (["auto"], ["*"], ["&"]) and "auto" in type_toks:
                        # auto: the type of the initialiser, when it says it.
                        init = toks[q + 2:q + 12]
                        cast = None
                        if init and init[0] in ("static_cast", "dynamic_cast", "reinterpret_cast", "Create") \
                                or (len(init) > 2 and init[1] == "::" and init[2] in ("Create", "static_cast")):
                            try:
                                a = init.index("<")
                                cast = [x for x in init[a + 1:init.index(">")] if x != "*"]
                            except ValueError:
                                cast = None
                        elif init and init[0] == "new":
                            cast = init[1:2]
                        if cast:
                            type_toks = cast
                    out[t] = type_toks
        q += 1
    return out, params


def split_arguments(toks, open_paren, close_paren):
    args = [[]]
    depth = 0
    for q in range(open_paren + 1, close_paren):
        x = toks[q]
        if x in ("(", "[", "{", "<"):
            depth += 1
        elif x in (")", "]", "}", ">"):
            depth -= 1
        elif x == "," and depth == 0:
            args.append([])
            continue
        args[-1].append(x)
    return args


def parameter_names(func):
    po, pc = func.params
    names = []
    for arg in split_arguments(func.src.tokens, po, pc):
        if "=" in arg:
            arg = arg[:arg.index("=")]
        names.append(arg[-1] if arg and is_ident(arg[-1]) else None)
    return names


def receiver_class(classes, func, receiver, decls):
    """The class of a receiver expression, or None."""
    if not receiver:
        return func.cls
    if receiver == ["this"]:
        return func.cls
    if len(receiver) == 1:
        name = receiver[0]
        if name in decls:
            return type_class(decls[name])
        t = classes.member_type(func.cls, name) if func.cls else None
        if t is not None:
            return type_class(t)
        g = classes.model.globals.get(name)
        if g is not None:
            return type_class(g)
    if len(receiver) == 3 and receiver[0] == "this" and receiver[1] == "->":
        t = classes.member_type(func.cls, receiver[2]) if func.cls else None
        if t is not None:
            return type_class(t)
    return None


def wrapper_call(classes, model, func, toks, k, owners, hooks):
    """Whether the call at k runs a function that ends in a call of
    handlers (one of owners: its classes, None for a free function):
    the wrapper's name, True for a call resolved to something else, None
    when it is not a call of it."""
    t = toks[k]
    prev = toks[k - 1]
    if t in hooks and (prev != "::"):
        # Listed as a hook where it resolves to one.
        return None
    def named(c):
        return (c + "::" + t) if c else t
    if prev == "::":
        qual = toks[k - 2] if k >= 2 else None
        chain = classes.chain(qual) if qual else []
        for c in owners:
            if c in chain:
                return named(c)
        return True
    if is_ident(prev) and prev not in KEYWORDS_BEFORE_CALL:
        return True
    if prev in (">", "&"):
        return True
    receiver = receiver_tokens(toks, k, func.body)
    if not receiver:
        if func.cls is not None:
            chain = classes.chain(func.cls)
            for c in owners:
                if c in chain:
                    return named(c)
            if classes.method(func.cls, t) is not None:
                return True
        if None in owners:
            return named(None)
        return True
    decls = local_declarations(func.src, func, k)[0]
    rcls = receiver_class(classes, func, receiver, decls)
    if rcls is not None and classes.known(rcls):
        chain = classes.chain(rcls)
        for c in owners:
            if c in chain:
                return named(c)
        return True
    # By the name alone: every class declaring it is (or derives from) an owner.
    declaring = [c for c, methods in model.methods.items() if t in methods]
    owner_set = {c for c in owners if c}
    if declaring and all(owner_set & set(classes.chain(c)) for c in declaring):
        return named(sorted(owner_set & set(classes.chain(declaring[0])))[0])
    return True


def find_calls(src, model, classes, events, event_members, hooks, plain_methods, func, wrappers=None,
               only_wrappers=False, helpers=None):
    toks = src.tokens
    close = src.match[func.body]
    calls = []
    decls = None
    # Whether the body names an event type (and may declare a local of one).
    local_events = not events.isdisjoint(toks[func.body:close]) or "function" in toks[func.body:close]
    for k in range(func.body + 1, close):
        t = toks[k]
        if k + 1 >= close or toks[k + 1] != "(":
            if t == "RaiseHeld" and k + 1 < close and toks[k + 1] == "(":
                pass
            continue
        if t == "RaiseHeld" or (helpers and t in helpers and toks[k - 1] != "::"):
            # The event is the second argument (of a helper of the tree's
            # own: the one it passes on to RaiseHeld).
            position = 1 if t == "RaiseHeld" else helpers[t]
            end_args = src.match[k + 1]
            depth = 0
            arg = 0
            ev = []
            for q in range(k + 2, end_args):
                x = toks[q]
                if x in ("(", "[", "{", "<"):
                    depth += 1
                elif x in (")", "]", "}", ">"):
                    depth -= 1
                elif x == "," and depth == 0:
                    arg += 1
                    continue
                if arg == position:
                    ev.append(x)
            name = ev[-1] if ev else "?"
            calls.append(Call(func, k, name, ev[:-2], "raised"))
            continue
        if not is_ident(t):
            continue
        prev = toks[k - 1]
        if wrappers and t in wrappers:
            via = wrapper_call(classes, model, func, toks, k, wrappers[t], hooks)
            if via is not None:
                if via is not True:
                    calls.append(Call(func, k, t, receiver_tokens(toks, k, func.body), "via " + via))
                continue
        if only_wrappers:
            continue
        if prev == "::":
            continue
        if is_ident(prev) and prev not in KEYWORDS_BEFORE_CALL:
            continue
        if prev in (">", "*", "&") and k - 2 > func.body and re.match(r"[A-Za-z_]\w*$|>", toks[k - 2]) \
                and toks[k - 2] not in KEYWORDS_BEFORE_CALL and prev != "*" or (prev == "~"):
            # A declaration (Type<...> name(...), Type& name(...)).
            if prev == ">" or prev == "&":
                continue
        is_event_name = t in event_members
        is_hook_name = t in hooks
        if not is_event_name and not is_hook_name:
            # A local of an event type.
            if not local_events:
                continue
            if decls is None:
                decls = local_declarations(src, func, close)
            d, params = decls
            if t in d and t not in params and is_event_type(d[t], events) and prev not in ("->", "."):
                calls.append(Call(func, k, t, [], "event"))
            continue
        if decls is None:
            decls = local_declarations(src, func, close)
        d, params = decls
        receiver = receiver_tokens(toks, k, func.body)
        if not receiver and t in d:
            if t not in params and is_event_type(d[t], events):
                calls.append(Call(func, k, t, [], "event"))
            continue
        rcls = receiver_class(classes, func, receiver, d)
        known = rcls is not None and classes.known(rcls)
        if is_event_name:
            if known:
                mt = classes.member_type(rcls, t)
                if mt is not None and is_event_type(mt, events):
                    calls.append(Call(func, k, t, receiver, "event"))
                    continue
                if mt is None and not receiver and func.cls is None and t in model.globals \
                        and is_event_type(model.globals[t], events):
                    calls.append(Call(func, k, t, receiver, "event"))
                    continue
            elif not receiver and t in model.globals and is_event_type(model.globals[t], events):
                calls.append(Call(func, k, t, receiver, "event"))
                continue
            elif receiver and t not in plain_methods and t not in hooks:
                calls.append(Call(func, k, t, receiver, "event"))
                continue
        if is_hook_name:
            if known:
                chain = classes.chain(rcls)
                if not hooks[t].isdisjoint(chain) and (rcls + "::" + t) not in model.final:
                    calls.append(Call(func, k, t, receiver, "hook"))
                continue
            if receiver and t not in plain_methods:
                calls.append(Call(func, k, t, receiver, "hook"))
    return calls


# --------------------------------------------------------------------------
# The holding path


def holds_before(src, body_stmt, stmt, k):
    """The holds declared before token k in the blocks around it:
    (argument token lists, walk)."""
    toks = src.tokens
    out = []
    s = stmt
    while s is not None:
        parent = s.parent
        if parent is None:
            break
        for sib in parent.children:
            if sib is s or sib.start >= k:
                break
            if sib.kind != "simple":
                continue
            seg = toks[sib.start:sib.end]
            if "THold" in seg or "HoldBoth" in seg:
                out.extend(hold_args(seg))
        if parent.kind == "lambda":
            break
        s = parent
    return out


def hold_args(seg):
    """The arguments of each hold a declaration opens."""
    out = []
    for q, t in enumerate(seg):
        if t in ("THold", "HoldBoth"):
            # THold name(args)[, name2(args)] / auto x = HoldBoth(args)
            r = q + 1
            while r < len(seg):
                if seg[r] == "(":
                    depth = 0
                    args = [[]]
                    for x in seg[r:]:
                        if x in ("(", "[", "{"):
                            depth += 1
                            if depth == 1:
                                continue
                        elif x in (")", "]", "}"):
                            depth -= 1
                            if depth == 0:
                                break
                        if x == "," and depth == 1:
                            args.append([])
                            continue
                        args[-1].append(x)
                    walk = len(args) > 1 and args[1] == ["true"]
                    if t == "HoldBoth":
                        out.append((args[0], False))
                        if len(args) > 1:
                            out.append((args[1], False))
                    else:
                        out.append((args[0], walk))
                    # Further declarators: , name(args)
                    depth = 0
                    s = r
                    while s < len(seg):
                        if seg[s] in ("(", "[", "{"):
                            depth += 1
                        elif seg[s] in (")", "]", "}"):
                            depth -= 1
                        elif seg[s] == "," and depth == 0:
                            break
                        s += 1
                    if t == "THold" and s < len(seg) and s + 2 < len(seg) and seg[s + 2] == "(":
                        r = s + 2
                        continue
                    break
                if seg[r] in (";", "="):
                    if seg[r] == "=":
                        r += 1
                        continue
                    break
                r += 1
    return out


def in_holding_helper(src, stmt, receiver):
    """Whether the call lies in a lambda given to a holding helper whose
    first argument is the call's receiver."""
    toks = src.tokens
    s = stmt
    while s is not None:
        if s.kind == "lambda":
            depth = 0
            for q in range(s.start - 1, -1, -1):
                t = toks[q]
                if t in (")", "]", "}"):
                    depth += 1
                elif t in ("(", "[", "{"):
                    if depth == 0:
                        if t == "(" and q > 0 and toks[q - 1] in HOLDING_HELPERS:
                            first = []
                            for x in toks[q + 1:s.start]:
                                if x == ",":
                                    break
                                first.append(x)
                            if same_receiver(first, receiver):
                                return True
                        break
                    depth -= 1
                elif t == ";" and depth == 0:
                    break
        s = s.parent
    return False


def is_inert_return(toks):
    """return; or return of literals and locals."""
    body = toks[1:-1] if toks and toks[-1] == ";" else toks[1:]
    for t in body:
        if t in ("(", "[", "->", ".", "this", "{"):
            return False
        if re.match(r"F[A-Z]", t):
            return False
    return True


def is_whole_call(src, stmt, k):
    """The call at k is the whole statement: call(...); return call(...);
    or the initialiser of a new local. Answers the local's name (or True)."""
    toks = src.tokens
    s, e = stmt.start, stmt.end
    if e - 1 >= s and toks[e - 1] == ";":
        e -= 1
    open_paren = k + 1
    close = src.match[open_paren]
    first = s
    if toks[first] == "return":
        first += 1
        # return condition ? call(...) : other; (the other branch is not run)
        q = k
        while q > first and (is_ident(toks[q - 1]) or toks[q - 1] in ("->", ".", "::")):
            q -= 1
        if q > first and toks[q - 1] == "?" and close + 1 < e and toks[close + 1] == ":" \
                and all(is_ident(x) or x in ("!", "->", ".", "::") for x in toks[first:q - 1]):
            return True
    if close != e - 1:
        return None
    # The receiver chain from first up to the callee.
    chain = toks[first:k]
    if all(is_ident(x) or x in ("->", ".", "::", "*") for x in chain):
        if not chain or chain[-1] in ("->", ".", "::"):
            return True
        # Type name = call(...)
    if "=" in chain:
        q = chain.index("=")
        lhs = chain[:q]
        rhs = chain[q + 1:]
        if len(lhs) >= 2 and all(is_ident(x) or x in ("::", "*", "&", "<", ">") for x in lhs) \
                and all(is_ident(x) or x in ("->", ".", "::") for x in rhs) \
                and (not rhs or rhs[-1] in ("->", ".")):
            return lhs[-1]
    return None


def tail(src, stmt, k, func_body):
    """Whether nothing is read after the call at k (in the simple statement
    stmt) in its function."""
    toks = src.tokens
    whole = is_whole_call(src, stmt, k)
    if whole is None:
        return False
    if toks[stmt.start] == "return":
        # The function ends with it.
        return True
    s = stmt
    while True:
        parent = s.parent
        if parent is None:
            return False
        if parent.kind in ("block", "lambda"):
            # The statements after s in the block.
            after = parent.children[s.index + 1:] if parent.children and parent.children[s.index] is s else None
            if after is None:
                after = [c for c in parent.children if c.start >= s.end]
            ended = False
            for c in after:
                seg = toks[c.start:c.end]
                if c.kind == "label":
                    continue
                if c.kind == "simple" and seg and seg[0] == "return" and is_inert_return(seg):
                    return True
                if c.kind == "simple" and seg[:1] == ["break"]:
                    ended = True
                    break
                if c.kind == "simple" and seg == [";"]:
                    continue
                return False
            if parent.kind == "lambda" and not ended:
                return True
            if ended:
                # Out of the switch or the loop around.
                p = parent
                while p is not None and p.kind not in ("switch", "loop", "lambda"):
                    p = p.parent
                if p is None or p.kind == "lambda":
                    return False
                s = p
                continue
            if parent.parent is None:
                return True
            s = parent
            continue
        if parent.kind in ("if", "else", "try", "catch", "switch"):
            if parent.kind == "else":
                s = parent.parent
            elif parent.kind == "catch":
                s = parent.parent
            else:
                s = parent
            continue
        if parent.kind == "loop":
            return False
        if parent.kind == "simple":
            return False
        s = parent


def guarded(src, stmt, k):
    """Whether a lock guard declared before k in a block around it is open."""
    toks = src.tokens
    s = stmt
    while s is not None and s.parent is not None:
        for sib in s.parent.children:
            if sib is s or sib.start >= k:
                break
            if sib.kind == "simple" and not GUARDS.isdisjoint(toks[sib.start:sib.end]):
                return True
        if s.parent.kind == "lambda":
            break
        s = s.parent
    return False


def same_receiver(args, receiver):
    a = [x for x in args if x not in ("(", ")")]
    r = receiver if receiver else ["this"]
    if a == r:
        return True
    # this->X and X
    if r[:2] == ["this", "->"] and a == r[2:]:
        return True
    if a[:2] == ["this", "->"] and a[2:] == r:
        return True
    return False


# --------------------------------------------------------------------------


def read_tree(root, folders):
    files = []
    for folder in folders:
        base = os.path.join(root, folder)
        for dirpath, _, names in os.walk(base):
            for n in names:
                if n.endswith((".h", ".hpp", ".cpp", ".cc", ".inc")):
                    files.append(os.path.join(dirpath, n))
    return sorted(files)


def user_bases(root, folders):
    """The direct bases of the classes user code declares."""
    bases = set()
    for path in read_tree(root, folders):
        text = open(path, encoding="utf-8", errors="replace").read()
        if "class" not in text and "struct" not in text:
            continue
        for m in USER_CLASS_RE.finditer(text):
            bases.update(base_names(TOKEN_RE.findall(m.group(1))))
    return bases


def analyse(root, folders, user_folders, through_tails=False):
    model = Model()
    sources = []
    for path in read_tree(root, folders):
        src = Source(path, os.path.relpath(path, root))
        sources.append(src)
        parse_scope(src, model, 0, len(src.tokens), "namespace", None)
    classes = Classes(model)
    events = event_types(model)
    event_members = set()
    for cls, members in model.members.items():
        for name, t in members.items():
            if is_event_type(t, events):
                event_members.add(name)
    for name, t in model.globals.items():
        if is_event_type(t, events):
            event_members.add(name)
    # The classes user code subclasses, with their bases, and the hooks
    # they introduce.
    subclassed = set()
    for base in user_bases(root, user_folders):
        if classes.known(base):
            subclassed.update(c for c in classes.chain(base) if classes.known(c))
    hooks = {}
    plain_methods = set()
    for cls in subclassed:
        for name, kind in model.methods.get(cls, {}).items():
            if kind == "virtual" and HOOK_NAME_RE.match(name):
                hooks.setdefault(name, set()).add(cls)
    for cls, methods in model.methods.items():
        for name, kind in methods.items():
            if name in hooks and kind == "plain":
                # Declared without virtual in a class whose bases have none.
                if classes.method(cls, name) != "virtual":
                    plain_methods.add(name)
            elif name in event_members and kind == "plain":
                plain_methods.add(name)
    calls = []
    bodies = {}

    def judge(func, found):
        src = func.src
        if func not in bodies:
            close = src.match[func.body]
            body = parse_block(src, func.body + 1, close, None)
            body.start = func.body
            body.end = close + 1
            bodies[func] = body
        body = bodies[func]
        for c in found:
            if c.kind == "raised":
                c.state = "raised"
                calls.append(c)
                continue
            stmt = innermost(body, c.index)
            holds = holds_before(src, body, stmt, c.index)
            if any(walk or same_receiver(args, c.receiver) for args, walk in holds) \
                    or in_holding_helper(src, stmt, c.receiver):
                c.state = "held"
            elif tail(src, stmt, c.index, body) and not guarded(src, stmt, c.index):
                c.state = "tail"
            else:
                c.state = "open"
                if holds:
                    c.why = "holds " + ", ".join(" ".join(a) for a, _ in holds)
            calls.append(c)

    functions = [f for f in model.functions if f.src.match[f.body] > f.body]
    # Holding helpers: functions passing an event parameter of theirs on to
    # RaiseHeld (the position of that parameter).
    helpers = {}
    for func in functions:
        toks = func.src.tokens
        close = func.src.match[func.body]
        if "RaiseHeld" not in toks[func.body:close]:
            continue
        params = parameter_names(func)
        for k in range(func.body, close):
            if toks[k] == "RaiseHeld" and toks[k + 1] == "(":
                args = split_arguments(toks, k + 1, func.src.match[k + 1])
                if len(args) > 1 and len(args[1]) == 1 and args[1][0] in params:
                    helpers[func.name.split("::")[-1]] = params.index(args[1][0])
    judged = set()
    for func in functions:
        judge(func, find_calls(func.src, model, classes, events, event_members, hooks, plain_methods, func,
                               helpers=helpers))
    judged.update((c.func, c.index) for c in calls)
    # A function that ends in an unheld call of handlers runs them for its
    # callers: its calls are checked as the handlers' are, up to the
    # functions that hold or read nothing after.
    wrappers = {}
    done = set()
    while through_tails:
        new = {}
        for c in calls:
            if c.state == "tail" and c.func not in done and not c.kind.startswith("hook"):
                done.add(c.func)
                method = c.func.name.split("::")[-1]
                if method.startswith("~") or method == c.func.cls:
                    continue
                new.setdefault(method, set()).add(c.func.cls)
        if not new:
            break
        for name, owners in new.items():
            wrappers.setdefault(name, set()).update(owners)
        for func in functions:
            toks = func.src.tokens
            close = func.src.match[func.body]
            if new.keys().isdisjoint(toks[func.body:close]):
                continue
            found = find_calls(func.src, model, classes, events, event_members, hooks, plain_methods, func,
                               {n: wrappers[n] for n in new}, True)
            # Only calls of the new wrappers (the others were judged before).
            judge(func, [c for c in found if c.callee in new and (c.func, c.index) not in judged])
            judged.update((c.func, c.index) for c in calls)
    return calls, [f.name for f in functions]


def self_test(root):
    """Checks the check on a folder of fixtures: the calls it lists are those
    of the functions named Bad<Name>, and each of these has one listed."""
    calls, functions = analyse(root, (".",), (".",))
    allowed = {}
    allow_path = os.path.join(root, "allow.txt")
    if os.path.exists(allow_path):
        for line in open(allow_path, encoding="utf-8"):
            line = line.split("#", 1)[0].strip()
            if line:
                allowed[line.partition(" ")[0]] = True
    listed = set()
    faults = []
    for c in calls:
        key = f"{c.func.src.rel.replace(os.sep, '/')}:{c.func.name}:{c.callee}"
        if c.state != "open" or key in allowed:
            continue
        listed.add(c.func.name)
        if not c.func.name.split("::")[-1].startswith("Bad"):
            faults.append(f"{c.func.src.rel}:{c.func.src.line(c.index)}: {c.func.name}: {c.callee} is listed")
    for name in functions:
        if name.split("::")[-1].startswith("Bad") and name not in listed:
            faults.append(f"{name}: nothing listed")
    good = sum(1 for n in set(functions) if n.split("::")[-1].startswith("Good"))
    for f in faults:
        print(f)
    print(f"{len(listed)} bad function(s) listed, {good} good one(s) checked, {len(faults)} fault(s)",
          file=sys.stderr)
    return 1 if faults else 0


def main(argv):
    show_all = "--all" in argv
    stats = "--stats" in argv
    root = ROOT
    folders = FOLDERS
    user_folders = USER_FOLDERS
    allow_path = ALLOW
    if "--self-test" in argv:
        return self_test(os.path.abspath(argv[argv.index("--self-test") + 1]))
    calls, _ = analyse(root, folders, user_folders, "--through-tails" in argv)
    allowed = {}
    if os.path.exists(allow_path):
        for line in open(allow_path, encoding="utf-8"):
            line = line.split("#", 1)[0].strip()
            if line:
                key, _, why = line.partition(" ")
                allowed[key] = why.strip()
    used = set()
    open_count = 0
    counts = {"raised": 0, "held": 0, "tail": 0, "allowed": 0, "open": 0}
    by_reason = {}
    seen_keys = set()
    for c in sorted(calls, key=lambda c: (c.func.src.rel, c.func.src.line(c.index))):
        src = c.func.src
        rel = src.rel.replace(os.sep, "/")
        key = f"{rel}:{c.func.name}:{c.callee}"
        where = f"{rel}:{src.line(c.index)}: {c.func.name}: {c.callee} ({c.kind})"
        if c.state == "open" and key in allowed:
            c.state = "allowed"
            used.add(key)
            group = allowed[key].split(":", 1)[0]
            by_reason[group] = by_reason.get(group, 0) + 1
        counts[c.state] += 1
        if c.state == "open":
            print(where + (f"  [{c.why}]" if c.why else ""))
            open_count += 1
        elif show_all:
            print(f"{where}  {c.state}" + (f": {allowed[key]}" if c.state == "allowed" else ""))
    stale = sorted(set(allowed) - used)
    for key in stale:
        print(f"{os.path.relpath(allow_path, ROOT) if allow_path.startswith(ROOT) else allow_path}: {key}: "
              f"names no unheld call")
    if stats:
        total = sum(counts.values())
        print(f"calls: {total} (events and hooks called: {total - counts['raised']}, raised held: {counts['raised']})",
              file=sys.stderr)
        print(f"  held: {counts['held']}, tail: {counts['tail']}, allowed: {counts['allowed']}, open: {counts['open']}",
              file=sys.stderr)
        for why, n in sorted(by_reason.items(), key=lambda x: -x[1]):
            print(f"  {n:4d}  {why}", file=sys.stderr)
    if open_count or stale:
        if open_count:
            print(f"{open_count} call(s) of handlers or hooks outside the holding path", file=sys.stderr)
        if stale:
            print(f"{len(stale)} allow line(s) naming no unheld call", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
