// Keys typed on a real X keyboard (xdotool, on an X server of the test's own, whose keymap
// the tests may change) reach the phone as the same key symbols a Mac sends.
#include "Support/PrivateDisplay.h"
#include "UI/Input/InteractionView.h"

#include <QScopeGuard>
#include <QTest>

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr std::uint32_t kShift = 0xFFE1;
constexpr std::uint32_t kControl = 0xFFE3;
constexpr std::uint32_t kAlt = 0xFFE9;

class RealKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.onKeyEvent = [this](std::uint32_t keysym, bool down) {
            if (down && keysym != kShift && keysym != kControl && keysym != kAlt) {
                presses.push_back(keysym);
            }
        };
        view.resize(200, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_TRUE(runXTool("xdotool", { "windowfocus", "--sync", QString::number(qint64(view.winId())) }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }, 5000));
    }

    // Types the keys (xdotool names) and returns the symbols of the presses sent, modifiers
    // left out.
    std::vector<std::uint32_t> type(const QStringList& keys, std::size_t expected)
    {
        presses.clear();
        EXPECT_TRUE(runXTool("xdotool", QStringList { "key" } + keys));
        (void)QTest::qWaitFor([&] { return presses.size() >= expected; }, 5000);
        QTest::qWait(100); // nothing more comes
        return presses;
    }

    InteractionView view;
    std::vector<std::uint32_t> presses;
};

TEST_F(RealKeyboardTest, ControlCombinationsThatTypeTabReturnAndEscapeSendThoseKeys)
{
    EXPECT_EQ(type({ "ctrl+i", "ctrl+m", "ctrl+bracketleft", "ctrl+a" }, 3),
        (std::vector<std::uint32_t> { 0xFF09, 0xFF0D, 0xFF1B }));
}

// The keys F13–F24 carry launcher and media symbols in Debian's keymaps: each is known by
// its key code. xdotool types a key by its symbol, so F13 (whose XF86Tools is also on the
// Tools key, which xdotool takes) and F19 and F24 (no symbol at all) are left out here.
TEST_F(RealKeyboardTest, FunctionKeysF13ToF24AreKnownByTheirKeyCodes)
{
    EXPECT_EQ(
        type({ "XF86Launch5", "XF86Launch6", "XF86Launch7", "XF86Launch8", "XF86Launch9", "XF86AudioMicMute",
                 "XF86TouchpadToggle", "XF86TouchpadOn", "XF86TouchpadOff", "XF86Tools" },
            9),
        (std::vector<std::uint32_t> { 0x100F711, 0x100F712, 0x100F713, 0x100F714, 0x100F715, 0x100F717,
            0x100F718, 0x100F719, 0x100F71A })); // the Tools key sends nothing: it is not F13
}

// Dead keys compose: with a layout that has them, dead_acute then e types é, and dead
// grave then space a plain grave accent.
TEST_F(RealKeyboardTest, DeadKeysAndComposedCharactersReachThePhone)
{
    ASSERT_TRUE(runXTool("setxkbmap", { "-layout", "us", "-variant", "intl" }));
    const auto restore = qScopeGuard([] { runXTool("setxkbmap", { "-layout", "us" }); });
    EXPECT_EQ(type({ "dead_acute", "e", "dead_grave", "space", "a" }, 3),
        (std::vector<std::uint32_t> { 0x10000E9, 0x60, 0x61 }));
}

} // namespace
