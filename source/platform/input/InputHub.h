#pragma once
// The input hub: the process's low-level keyboard and mouse input.
//
// Windows (or tests) post low-level records here; each record goes to every
// installed hook of its kind whose owner accepts input, in the shape the
// desktop's low-level hooks deliver them (a message number and a record).
// A hook is installed, pumped and removed on its owner's thread, and its
// procedure runs there, inside Pump; posting only queues the record and
// wakes the owner. Nothing is ever consumed: the windows handle their own
// events as well.
//
// The hub also keeps the key-state table (every virtual key, the five mouse
// buttons among them, as the posts left them), the cursor position, the
// pending cursor warp and the cursor's display count.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Platform::Input {

// Message numbers of the records.
enum : std::uint32_t {
    WM_KEYDOWN = 0x100, WM_KEYUP = 0x101, WM_CHAR = 0x102, WM_SYSKEYDOWN = 0x104, WM_SYSKEYUP = 0x105,
    WM_UNICHAR = 0x109,
    WM_MOUSEMOVE = 0x200, WM_LBUTTONDOWN = 0x201, WM_LBUTTONUP = 0x202, WM_LBUTTONDBLCLK = 0x203,
    WM_RBUTTONDOWN = 0x204, WM_RBUTTONUP = 0x205, WM_RBUTTONDBLCLK = 0x206, WM_MBUTTONDOWN = 0x207,
    WM_MBUTTONUP = 0x208, WM_MBUTTONDBLCLK = 0x209, WM_MOUSEWHEEL = 0x20A, WM_XBUTTONDOWN = 0x20B,
    WM_XBUTTONUP = 0x20C, WM_XBUTTONDBLCLK = 0x20D
};

// Virtual keys of the mouse buttons (key-state table).
enum : std::uint32_t { VK_LBUTTON = 1, VK_RBUTTON = 2, VK_MBUTTON = 4, VK_XBUTTON1 = 5, VK_XBUTTON2 = 6 };

// The low-level keyboard record.
struct TKeyboardRecord {
    std::uint32_t VkCode = 0;    // the virtual key (left/right-specific modifiers 160..165)
    std::uint32_t ScanCode = 0;  // the key's position (the window system's scan code), 0 when unknown
    std::uint32_t Flags = 0;
    std::uint32_t Time = 0;  // milliseconds (the tick count)
    std::uintptr_t ExtraInfo = 0;
};

// The low-level mouse record.
struct TMouseRecord {
    std::int32_t X = 0;  // the pointer in screen pixels
    std::int32_t Y = 0;
    // The wheel delta (signed, 120 a notch) or the extra button (1, 2) in the
    // high word.
    std::uint32_t MouseData = 0;
    std::uint32_t Flags = 0;
    std::uint32_t Time = 0;
    std::uintptr_t ExtraInfo = 0;
};

enum class THookKind : std::uint8_t { Keyboard, Mouse };

// One posted record as the hook procedure receives it.
struct THookCall {
    THookKind Kind = THookKind::Keyboard;
    std::uint32_t Message = 0;
    TKeyboardRecord Keyboard;  // Kind Keyboard
    TMouseRecord Mouse;        // Kind Mouse
};

// What tests and windows post: a keyboard or mouse record and its message.
// A zero Time is filled in with the tick count.
struct TInputRecord {
    THookKind Kind = THookKind::Keyboard;
    std::uint32_t Message = 0;
    TKeyboardRecord Keyboard;
    TMouseRecord Mouse;

    static TInputRecord Key(std::uint32_t AMessage, std::uint32_t AVk, std::uint32_t AScanCode = 0);
    static TInputRecord MouseEvent(std::uint32_t AMessage, std::int32_t AX, std::int32_t AY,
                                   std::uint32_t AMouseData = 0);
};

// A low-level hook. Create, install, pump and free it on one thread (its
// owner's); Pump calls the procedure there for each queued record.
class THook {
public:
    using TProc = std::function<void(const THookCall&)>;
    // AAccepting: whether the owner takes records now (a record posted while
    // it answers false is dropped); AWake: called (from the posting thread)
    // after records were queued.
    THook(THookKind AKind, TProc AProc, std::function<bool()> AAccepting, std::function<void()> AWake);
    ~THook();
    THook(const THook&) = delete;
    THook& operator=(const THook&) = delete;

    THookKind Kind() const { return FKind; }
    // False when the hub refuses (a failure a test asked for).
    bool Install();
    void Uninstall();
    bool Installed() const;
    // Calls the procedure for every queued record with a message in
    // [AFirst, ALast] (all of them with 0, 0), oldest first, while AContinue
    // answers true. Others stay queued. Returns how many ran.
    int Pump(std::uint32_t AFirst = 0, std::uint32_t ALast = 0, const std::function<bool()>& AContinue = {});
    // Records waiting.
    int Pending() const;

    // The most records a hook keeps; older ones are dropped.
    static constexpr std::size_t QueueLimit = 4096;

    // The hook's queue and callbacks, shared with the hub while installed.
    struct TState;

private:
    THookKind FKind;
    std::shared_ptr<TState> FState;
};

// --- posting (any thread) ---

// Posts one record (key state, cursor, then the hooks).
void Post(const TInputRecord& ARecord);
// Posts the records as one: every hook receives all of them before any
// pump can see the first.
void PostBatch(const std::vector<TInputRecord>& ARecords);

// --- state ---

// Whether the key (virtual key 0..255, the mouse buttons included) is down.
bool KeyDown(std::uint32_t AVk);
// GetAsyncKeyState's answer: the high bit (0x8000) set while down.
std::int16_t GetAsyncKeyState(std::uint32_t AVk);
// The cursor in screen pixels, as the last mouse record left it.
void GetCursorPos(std::int32_t& AX, std::int32_t& AY);

// Moves the cursor. With a warp handler in place (a window system that can
// move the pointer) the move is kept pending and the handler is called to
// apply it on its thread (TakePendingWarp); the window system's own motion
// event follows. Without one the hub posts the mouse move itself.
void SetCursorPos(std::int32_t AX, std::int32_t AY);
// The warp handler: called from SetCursorPos's thread after a warp was left
// pending (it wakes the thread that applies warps). Empty: none.
void SetWarpHandler(std::function<void()> AHandler);
// Takes the pending warp; false when none.
bool TakePendingWarp(std::int32_t& AX, std::int32_t& AY);

// ShowCursor: counts the display count up (true) or down and returns it; the
// cursor is shown while the count is at least 0. The warp handler is called
// as well, so the window system can follow.
int ShowCursor(bool AShow);
int CursorDisplayCount();
bool CursorShown();

// --- tests ---

// The next Install fails (once).
void FailNextInstall();
// Clears the key-state table, the cursor, the pending warp and the display
// count (tests start from a known state).
void ResetState();
// Installed hooks of a kind.
int InstalledHooks(THookKind AKind);

}  // namespace Platform::Input
