// Alt+V holds and releases the left button: strictly alternating from
// released, fast runs, the server's auto-repeat, every lock state, not with
// Shift or Ctrl also held, without waking the window's thread, and a second
// copy that finds Alt+V taken.

#include "fixture.h"

namespace {

using namespace lx;

class HoldTest : public TarvokTest
{
protected:
    // An atom as it appears in a property's bytes.
    static std::string AtomBytes(const char* pszName)
    {
        Atom atom = X().GetAtom(pszName);
        return std::string(reinterpret_cast<const char*>(&atom), sizeof(atom));
    }
};

TEST_F(HoldTest, FastRunAlternatesFromReleased)
{
    Process tarvok;
    ASSERT_NE(Start(tarvok), kNoWindow);
    const size_t kPresses = 200;
    for (size_t i = 0; i < kPresses; ++i)
        X().AltV();
    EXPECT_TRUE(Watch().WaitForButtons(kPresses, 20000)) << "seen " << Watch().Pattern().size();
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), Alternating(kPresses));
    EXPECT_FALSE(X().PointerMask() & Button1Mask) << "an even run leaves the button up";
}

// Every client hears of a keymap change when the keyboard in use changes
// or a mapping is written again unchanged; Alt+V is where it was, so the
// grab must stay, without a gap in which keys go past it.
TEST_F(HoldTest, AnUnchangedKeymapKeepsTheGrab)
{
    Process tarvok;
    ASSERT_NE(Start(tarvok), kNoWindow);
    Display* dpy = X().Dpy();
    KeyCode v = XKeysymToKeycode(dpy, XK_v);
    int nPerKey = 0;
    KeySym* syms = XGetKeyboardMapping(dpy, v, 1, &nPerKey);
    ASSERT_NE(syms, nullptr);
    XChangeKeyboardMapping(dpy, v, nPerKey, syms, 1);
    XFree(syms);
    XFlush(dpy);
    const size_t kPresses = 60;
    for (size_t i = 0; i < kPresses; ++i)
        X().AltV();
    EXPECT_TRUE(Watch().WaitForButtons(kPresses, 20000)) << "seen " << Watch().Pattern().size();
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), Alternating(kPresses));
}

TEST_F(HoldTest, AutoRepeatTogglesOnEveryRepeat)
{
    Process tarvok;
    ASSERT_NE(Start(tarvok), kNoWindow);
    // Alt held, V held: the server repeats V's key press without releases.
    X().Key(XK_Alt_L, true);
    X().Key(XK_v, true);
    SleepMs(1200);
    X().Key(XK_v, false);
    X().Key(XK_Alt_L, false);
    Watch().WaitForQuiet(300);
    int nPresses = Watch().KeyPresses(XK_v);
    ASSERT_GE(nPresses, 3) << "the server did not auto-repeat V";
    EXPECT_EQ(Watch().Pattern(), Alternating(nPresses)) << nPresses << " key presses of V";
}

struct LockCase
{
    const char* pszName;
    std::vector<unsigned long> keysyms;
};

std::ostream& operator<<(std::ostream& os, const LockCase& c) { return os << c.pszName; }

// Restores the server's modifier map on leaving.
class ModifierMapGuard
{
public:
    explicit ModifierMapGuard(Display* pDisplay) : m_pDisplay(pDisplay), m_pSaved(XGetModifierMapping(pDisplay)) {}
    ~ModifierMapGuard()
    {
        if (m_bChanged)
            XSetModifierMapping(m_pDisplay, m_pSaved);
        XFreeModifiermap(m_pSaved);
        XSync(m_pDisplay, False);
    }
    // The modifier bit that KEYSYM's key sets in the server's map now, 0 if
    // none (read afresh: Xlib's own copy of the map lags behind changes).
    unsigned ModifierOf(unsigned long keysym)
    {
        XModifierKeymap* pMap = XGetModifierMapping(m_pDisplay);
        KeyCode code = XKeysymToKeycode(m_pDisplay, keysym);
        unsigned mask = 0;
        for (int mod = 0; mod < 8; ++mod)
            for (int i = 0; i < pMap->max_keypermod; ++i)
                if (code && pMap->modifiermap[mod * pMap->max_keypermod + i] == code)
                    mask |= 1u << mod;
        XFreeModifiermap(pMap);
        return mask;
    }

    // Puts KEYSYM's key on the first of Mod1..Mod5 that carries no key.
    bool AddToFreeModifier(unsigned long keysym)
    {
        XModifierKeymap* pMap = XGetModifierMapping(m_pDisplay);
        bool bDone = false;
        for (int mod = Mod1MapIndex; mod <= Mod5MapIndex && !bDone; ++mod) {
            bool bFree = true;
            for (int i = 0; i < pMap->max_keypermod; ++i)
                bFree = bFree && pMap->modifiermap[mod * pMap->max_keypermod + i] == 0;
            if (bFree) {
                pMap = XInsertModifiermapEntry(pMap, XKeysymToKeycode(m_pDisplay, keysym), mod);
                bDone = XSetModifierMapping(m_pDisplay, pMap) == MappingSuccess;
                m_bChanged = m_bChanged || bDone;
            }
        }
        XFreeModifiermap(pMap);
        XSync(m_pDisplay, False);
        return bDone;
    }

private:
    Display* m_pDisplay;
    XModifierKeymap* m_pSaved;
    bool m_bChanged = false;
};

class LockTest : public TarvokTest, public ::testing::WithParamInterface<LockCase>
{
};

TEST_P(LockTest, AltVTogglesWithTheLockOn)
{
    // Scroll Lock is on no modifier in many maps (this Xvfb's among them),
    // and then it cannot change Alt+V.  Where a map puts it on one (as
    // "add mod3 = Scroll_Lock" does), it must not stop Alt+V either: give
    // it the first free modifier for this test, before tarvok reads the map.
    ModifierMapGuard guard(X().Dpy());
    unsigned mask = 0;
    for (unsigned long keysym : GetParam().keysyms) {
        if (guard.ModifierOf(keysym) == 0)
            ASSERT_TRUE(guard.AddToFreeModifier(keysym)) << "no free modifier for " << XKeysymToString(keysym);
        unsigned m = guard.ModifierOf(keysym);
        ASSERT_NE(m, 0u) << XKeysymToString(keysym) << " is on no modifier";
        mask |= m;
    }
    Process tarvok;
    ASSERT_NE(Start(tarvok), kNoWindow);
    XkbLockModifiers(X().Dpy(), XkbUseCoreKbd, mask, mask);
    XkbStateRec state;
    XkbGetState(X().Dpy(), XkbUseCoreKbd, &state);
    ASSERT_EQ(state.locked_mods & mask, mask) << "the lock did not take";
    ASSERT_TRUE(AltVAndWait(1)) << "Alt+V did not press with " << GetParam().pszName << " on";
    ASSERT_TRUE(AltVAndWait(2)) << "Alt+V did not release with " << GetParam().pszName << " on";
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), "DU");
}

const LockCase kLocks[] = {
    {"NumLock", {XK_Num_Lock}},
    {"CapsLock", {XK_Caps_Lock}},
    {"NumLockAndCapsLock", {XK_Num_Lock, XK_Caps_Lock}},
    {"ScrollLock", {XK_Scroll_Lock}},
    {"AllThree", {XK_Num_Lock, XK_Caps_Lock, XK_Scroll_Lock}},
};

INSTANTIATE_TEST_SUITE_P(Locks, LockTest, ::testing::ValuesIn(kLocks),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.pszName); });

TEST_F(HoldTest, AltVWithShiftOrCtrlAlsoHeldDoesNotToggle)
{
    Process tarvok;
    ASSERT_NE(Start(tarvok), kNoWindow);
    ASSERT_TRUE(AltVAndWait(1)) << "plain Alt+V gave no press";
    X().ChordV({XK_Shift_L});
    X().ChordV({XK_Control_L});
    Watch().WaitForQuiet(500);
    EXPECT_EQ(Watch().Pattern(), "D") << "Shift+Alt+V or Ctrl+Alt+V toggled";
    ASSERT_TRUE(AltVAndWait(2)) << "plain Alt+V no longer toggles";
    EXPECT_EQ(Watch().Pattern(), "DU");
}

// Alt+V goes to the button without waiting for GTK, and the keys a player
// holds while playing (Shift, Ctrl, Alt) do not wake the window's thread:
// with the pointer away from the window, it sleeps through all of them.
TEST_F(HoldTest, AltVAndModifiersLeaveTheWindowsThreadAsleep)
{
    Process tarvok;
    ASSERT_NE(Start(tarvok), kNoWindow);
    // The first keys from the harness's keyboard make it the one in use,
    // and GTK reads the keyboard's maps again: let that pass.
    X().Tap(XK_Shift_L);
    SleepMs(500);
    long before = VoluntarySwitches(tarvok.Pid());
    const size_t kPresses = 10;
    for (size_t i = 0; i < kPresses; ++i) {
        X().Tap(XK_Shift_L);
        X().Tap(XK_Control_L);
        X().AltV();
    }
    EXPECT_TRUE(Watch().WaitForButtons(kPresses, 5000)) << "seen " << Watch().Pattern().size();
    Watch().WaitForQuiet(300);
    long woke = VoluntarySwitches(tarvok.Pid()) - before;
    EXPECT_LE(woke, 2) << "the window's thread woke " << woke << " times for " << kPresses
                       << " Alt+V, Shift and Ctrl";
}

TEST_F(HoldTest, SecondCopyReportsOnceOpensAndLeavesAltVToTheFirst)
{
    Process first;
    ASSERT_NE(Start(first), kNoWindow);

    Process second;
    ASSERT_TRUE(StartTarvok(second));
    Window box = X().WaitForWindow(second.Pid(), "", "提示", 10000);
    ASSERT_NE(box, kNoWindow) << "the second copy showed no message";
    EXPECT_EQ(X().FindWindow(second.Pid(), "tarvok", "Tarvok"), kNoWindow) << "its window opened before the message";
    // Modal.  (It has no WM_TRANSIENT_FOR: its parent window is not
    // shown yet when it appears.)
    EXPECT_NE(X().Property(box, "_NET_WM_STATE", "ATOM").find(AtomBytes("_NET_WM_STATE_MODAL")), std::string::npos)
        << "the message is not modal";
    // Dismissed with Enter, as a user would.
    X().Focus(box);
    SleepMs(100);
    X().Tap(XK_Return);
    ASSERT_NE(X().WaitForWindow(second.Pid(), "tarvok", "Tarvok", 5000), kNoWindow)
        << "the second copy's window did not open after the message";
    SleepMs(500);
    EXPECT_EQ(X().FindWindow(second.Pid(), "", "提示"), kNoWindow) << "the message came again";
    EXPECT_TRUE(second.Running());

    X().Reset();
    // Each Alt+V gives exactly one event: the first copy's.
    ASSERT_TRUE(AltVAndWait(1));
    ASSERT_TRUE(AltVAndWait(2));
    Watch().WaitForQuiet(500);
    EXPECT_EQ(Watch().Pattern(), "DU");
    // And it was the first copy's: with the second gone, Alt+V still toggles.
    second.Signal(SIGTERM);
    ASSERT_TRUE(second.WaitExit(5000));
    ASSERT_TRUE(AltVAndWait(3));
    EXPECT_EQ(Watch().Pattern(), "DUD");
}

}  // namespace
