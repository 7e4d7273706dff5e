/*
 * Takes low-level keyboard and mouse records from any thread and hands them to hooks that run them
 * later on their own threads. A post first updates the shared key table and cursor, then copies
 * the records into the queue of each accepting hook and wakes its owner; Pump takes them out one
 * by one and calls the procedure. All of it rests on one process-wide hub, whose lock is taken
 * before a hook's queue lock where both are held. Cursor warps and display-count changes take
 * another path: they leave their state in the hub and call the warp handler with no lock held.
 */
#include "platform/input/InputHub.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include "framework/rtl/Time.h"

namespace Platform::Input {

struct THook::TState {
    std::mutex Lock;  // guards Queue
    std::deque<THookCall> Queue;
    // Accepting and Wake are called from PostBatch with the hub lock held. That lock is not
    // recursive, so neither may call Post, Install, Installed or anything else here that takes it.
    std::function<bool()> Accepting;
    std::function<void()> Wake;
    TProc Proc;
    bool Installed = false;  // written under the hub lock
};

namespace {

struct THubState {
    std::mutex Lock;  // guards the hook list, the warp and the callbacks
    std::vector<std::shared_ptr<THook::TState>> Keyboard;
    std::vector<std::shared_ptr<THook::TState>> Mouse;
    // Atomic, so KeyDown can read without the hub lock.
    std::array<std::atomic<bool>, 256> Keys{};
    std::atomic<std::int32_t> CursorX{0};
    std::atomic<std::int32_t> CursorY{0};
    // There is one pending warp, not a queue: a second SetCursorPos before the take overwrites the
    // first position.
    bool WarpPending = false;
    std::int32_t WarpX = 0;
    std::int32_t WarpY = 0;
    std::function<void()> WarpHandler;
    std::atomic<int> DisplayCount{0};
    bool FailInstall = false;
};

// Built on first use, so hooks created during static initialisation find it ready.
THubState& Hub() {
    static THubState hub;
    return hub;
}

// Returns the live list, so the caller holds the hub lock for as long as it uses the reference.
std::vector<std::shared_ptr<THook::TState>>& HooksOf(THubState& AHub, THookKind AKind) {
    return AKind == THookKind::Keyboard ? AHub.Keyboard : AHub.Mouse;
}

void SetKey(std::uint32_t AVk, bool ADown) {
    if (AVk < 256) Hub().Keys[AVk].store(ADown);
}

// The key state and the cursor follow the record.
void Track(const TInputRecord& ARecord) {
    if (ARecord.Kind == THookKind::Keyboard) {
        const std::uint32_t m = ARecord.Message;
        if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) SetKey(ARecord.Keyboard.VkCode, true);
        if (m == WM_KEYUP || m == WM_SYSKEYUP) SetKey(ARecord.Keyboard.VkCode, false);
        return;
    }
    THubState& hub = Hub();
    hub.CursorX.store(ARecord.Mouse.X);
    hub.CursorY.store(ARecord.Mouse.Y);
    // The high word names the extra button: 0x00010000 gives 1 and so VK_XBUTTON1, 0x00020000
    // gives 2 and so VK_XBUTTON2. Only the XBUTTON cases below use the result; for a wheel record
    // the same bits are a delta.
    const std::uint32_t xbutton = (ARecord.Mouse.MouseData >> 16) == 1 ? VK_XBUTTON1 : VK_XBUTTON2;
    switch (ARecord.Message) {
        // A double-click message arrives in place of the second button-down, so it has to count as
        // a press too.
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: SetKey(VK_LBUTTON, true); break;
        case WM_LBUTTONUP: SetKey(VK_LBUTTON, false); break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK: SetKey(VK_RBUTTON, true); break;
        case WM_RBUTTONUP: SetKey(VK_RBUTTON, false); break;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK: SetKey(VK_MBUTTON, true); break;
        case WM_MBUTTONUP: SetKey(VK_MBUTTON, false); break;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONDBLCLK: SetKey(xbutton, true); break;
        case WM_XBUTTONUP: SetKey(xbutton, false); break;
        default: break;
    }
}

THookCall CallOf(const TInputRecord& ARecord) {
    THookCall call;
    call.Kind = ARecord.Kind;
    call.Message = ARecord.Message;
    call.Keyboard = ARecord.Keyboard;
    call.Mouse = ARecord.Mouse;
    // The 64-bit tick is cut to the record's 32 bits, so the time wraps to 0 after about 49.7
    // days.
    const auto now = static_cast<std::uint32_t>(Fw::GetTickCount64());
    if (call.Kind == THookKind::Keyboard && call.Keyboard.Time == 0) call.Keyboard.Time = now;
    if (call.Kind == THookKind::Mouse && call.Mouse.Time == 0) call.Mouse.Time = now;
    return call;
}

}  // namespace

TInputRecord TInputRecord::Key(std::uint32_t AMessage, std::uint32_t AVk, std::uint32_t AScanCode) {
    TInputRecord r;
    r.Kind = THookKind::Keyboard;
    r.Message = AMessage;
    r.Keyboard.VkCode = AVk;
    r.Keyboard.ScanCode = AScanCode;
    return r;
}

// AMouseData is stored as given; the caller does the shift, for example 2 << 16 for the second
// extra button.
TInputRecord TInputRecord::MouseEvent(std::uint32_t AMessage, std::int32_t AX, std::int32_t AY,
                                      std::uint32_t AMouseData) {
    TInputRecord r;
    r.Kind = THookKind::Mouse;
    r.Message = AMessage;
    r.Mouse.X = AX;
    r.Mouse.Y = AY;
    r.Mouse.MouseData = AMouseData;
    return r;
}

// ---------------------------------------------------------------------------
// THook

THook::THook(THookKind AKind, TProc AProc, std::function<bool()> AAccepting, std::function<void()> AWake)
    : FKind(AKind), FState(std::make_shared<TState>()) {
    FState->Proc = std::move(AProc);
    FState->Accepting = std::move(AAccepting);
    FState->Wake = std::move(AWake);
}

THook::~THook() { Uninstall(); }

bool THook::Install() {
    THubState& hub = Hub();
    std::lock_guard lock(hub.Lock);
    // Tested before the requested failure, so a repeated Install neither lists the hook twice
    // (which would double its records) nor uses the failure up.
    if (FState->Installed) return true;
    if (hub.FailInstall) {
        hub.FailInstall = false;
        return false;
    }
    FState->Installed = true;
    HooksOf(hub, FKind).push_back(FState);
    return true;
}

void THook::Uninstall() {
    THubState& hub = Hub();
    {
        std::lock_guard lock(hub.Lock);
        if (!FState->Installed) return;
        FState->Installed = false;
        auto& hooks = HooksOf(hub, FKind);
        hooks.erase(std::remove(hooks.begin(), hooks.end(), FState), hooks.end());
    }
    // PostBatch queues under the hub lock and only to listed hooks, so nothing can arrive after
    // the removal above. Clearing now keeps old records from a later Install.
    std::lock_guard lock(FState->Lock);
    FState->Queue.clear();
}

bool THook::Installed() const {
    std::lock_guard lock(Hub().Lock);
    return FState->Installed;
}

int THook::Pump(std::uint32_t AFirst, std::uint32_t ALast, const std::function<bool()>& AContinue) {
    int ran = 0;
    const bool all = AFirst == 0 && ALast == 0;
    for (;;) {
        // Asked before a record is taken, so a false answer leaves that record in the queue.
        if (AContinue && !AContinue()) break;
        THookCall call;
        {
            // The lock covers only the search and removal. The procedure runs without it and may
            // post, pump or uninstall; the search starts afresh each round, so records posted
            // meanwhile are run by this same call.
            std::lock_guard lock(FState->Lock);
            // Pump(0x201, 0x202), for instance, takes left button downs and ups and steps over the
            // moves (0x200) queued between them.
            auto it = std::find_if(FState->Queue.begin(), FState->Queue.end(), [&](const THookCall& c) {
                return all || (c.Message >= AFirst && c.Message <= ALast);
            });
            if (it == FState->Queue.end()) break;
            call = *it;
            FState->Queue.erase(it);
        }
        ++ran;
        if (FState->Proc) FState->Proc(call);
    }
    return ran;
}

int THook::Pending() const {
    std::lock_guard lock(FState->Lock);
    return static_cast<int>(FState->Queue.size());
}

// ---------------------------------------------------------------------------
// Posting

void PostBatch(const std::vector<TInputRecord>& ARecords) {
    if (ARecords.empty()) return;
    THubState& hub = Hub();
    std::vector<THookCall> calls;
    calls.reserve(ARecords.size());
    for (const TInputRecord& r : ARecords) calls.push_back(CallOf(r));
    // The hub lock keeps the batch whole: hooks are neither installed nor
    // removed meanwhile, and each hook's queue takes the whole batch at once.
    std::lock_guard lock(hub.Lock);
    // The whole batch is tracked before any hook is offered it, and also when no hook accepts it.
    for (const TInputRecord& r : ARecords) Track(r);
    for (THookKind kind : {THookKind::Keyboard, THookKind::Mouse}) {
        for (const auto& hook : HooksOf(hub, kind)) {
            // Asked once for the batch, so a hook gets all the records of its kind or none of
            // them.
            if (hook->Accepting && !hook->Accepting()) continue;
            bool any = false;
            {
                std::lock_guard queueLock(hook->Lock);
                // The limit is applied after the append: a full queue of 4096 that gets 3 more
                // loses its 3 oldest.
                for (const THookCall& call : calls) {
                    if (call.Kind != kind) continue;
                    hook->Queue.push_back(call);
                    any = true;
                }
                while (hook->Queue.size() > THook::QueueLimit) hook->Queue.pop_front();
            }
            // One wake for the batch, after the queue lock is released, so a woken owner can get
            // at the queue.
            if (any && hook->Wake) hook->Wake();
        }
    }
}

void Post(const TInputRecord& ARecord) { PostBatch({ARecord}); }

// ---------------------------------------------------------------------------
// State

bool KeyDown(std::uint32_t AVk) { return AVk < 256 && Hub().Keys[AVk].load(); }

std::int16_t GetAsyncKeyState(std::uint32_t AVk) {
    // 0x8000 - 0x10000 is -32768, the 16-bit value with just the top bit set.
    return KeyDown(AVk) ? static_cast<std::int16_t>(0x8000 - 0x10000) : std::int16_t{0};
}

void GetCursorPos(std::int32_t& AX, std::int32_t& AY) {
    AX = Hub().CursorX.load();
    AY = Hub().CursorY.load();
}

void SetCursorPos(std::int32_t AX, std::int32_t AY) {
    THubState& hub = Hub();
    std::function<void()> handler;
    {
        std::lock_guard lock(hub.Lock);
        if (hub.WarpHandler) {
            hub.WarpPending = true;
            hub.WarpX = AX;
            hub.WarpY = AY;
            // Copied so that it can run after the lock is released; it may then call
            // TakePendingWarp, which takes the same lock. The stored cursor does not change on
            // this path until a mouse record is posted.
            handler = hub.WarpHandler;
        }
    }
    if (handler) {
        handler();
        return;
    }
    // No window system to move a pointer: the move it would report.
    Post(TInputRecord::MouseEvent(WM_MOUSEMOVE, AX, AY));
}

void SetWarpHandler(std::function<void()> AHandler) {
    THubState& hub = Hub();
    std::lock_guard lock(hub.Lock);
    hub.WarpHandler = std::move(AHandler);
    // With no handler left to apply it, a waiting warp is dropped.
    if (!hub.WarpHandler) hub.WarpPending = false;
}

bool TakePendingWarp(std::int32_t& AX, std::int32_t& AY) {
    THubState& hub = Hub();
    std::lock_guard lock(hub.Lock);
    if (!hub.WarpPending) return false;
    hub.WarpPending = false;
    AX = hub.WarpX;
    AY = hub.WarpY;
    return true;
}

int ShowCursor(bool AShow) {
    THubState& hub = Hub();
    // The fetch returns the old count, so the step is added again to give this call's own result:
    // hiding from 0 returns -1.
    const int count = AShow ? hub.DisplayCount.fetch_add(1) + 1 : hub.DisplayCount.fetch_sub(1) - 1;
    std::function<void()> handler;
    {
        std::lock_guard lock(hub.Lock);
        handler = hub.WarpHandler;
    }
    if (handler) handler();
    return count;
}

int CursorDisplayCount() { return Hub().DisplayCount.load(); }
bool CursorShown() { return CursorDisplayCount() >= 0; }

void FailNextInstall() {
    std::lock_guard lock(Hub().Lock);
    Hub().FailInstall = true;
}

// Installed hooks, their queues and the warp handler stay as they are; a requested install failure
// is cancelled.
void ResetState() {
    THubState& hub = Hub();
    std::lock_guard lock(hub.Lock);
    for (auto& key : hub.Keys) key.store(false);
    hub.CursorX.store(0);
    hub.CursorY.store(0);
    hub.WarpPending = false;
    hub.DisplayCount.store(0);
    hub.FailInstall = false;
}

int InstalledHooks(THookKind AKind) {
    THubState& hub = Hub();
    std::lock_guard lock(hub.Lock);
    return static_cast<int>(HooksOf(hub, AKind).size());
}

}  // namespace Platform::Input
