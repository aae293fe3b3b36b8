// Runs in a process whose D-Bus session address leads nowhere: there is no secret store to
// keep the password in, as on a desktop without a Secret Service.
#include "Support/TestSupport.h"
#include "UI/App/ContentView.h"
#include "UI/App/VitrelixApp.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Connect/ConnectScreen.h"
#include "UI/UITestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The line on the screen that says the password is not kept, if one shows.
const QLabel* notKeptLine(ConnectScreen& screen)
{
    for (const QLabel* label : screen.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(QStringLiteral("密码不会被记住"))) {
            return label;
        }
    }
    return nullptr;
}

TEST(ConnectWithoutSecretStoreTest, TheScreenSaysThePasswordIsNotKeptAndTheLogSaysSoOnce)
{
    removeLogFolder();
    VitrelixApp app(VitrelixApp::Options {});
    ASSERT_EQ(app.start(), std::nullopt);
    ASSERT_EQ(app.windows().size(), 1);
    VitrelixWindow& window = *app.windows().first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ConnectScreen& screen = *window.contentView()->connectScreen();

    // Told before the first connect: the placeholder no longer promises "only the first time".
    ASSERT_NE(notKeptLine(screen), nullptr);
    EXPECT_EQ(screen.passwordField()->placeholderText(), "TrollVNC 完全访问密码");
    EXPECT_FALSE(screen.routeHint()->text().contains("已记住")) << screen.routeHint()->text().toStdString();

    // Connecting cannot store it either; the screen keeps saying so.
    typeInto(*screen.passwordField(), "typed-pass");
    click(*screen.connectButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.session()->lastError().has_value(); }, 10'000));
    app.session()->disconnect();
    EXPECT_NE(notKeptLine(screen), nullptr);
    EXPECT_FALSE(screen.routeHint()->text().contains("已记住"));
    EXPECT_EQ(screen.passwordField()->text(), "typed-pass");

    // A further window says it too; the log says it once.
    VitrelixWindow* second = app.openWindow();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    EXPECT_NE(notKeptLine(*second->contentView()->connectScreen()), nullptr);
    const QStringList told = logMessages().filter(QStringLiteral("密码不会被记住"));
    EXPECT_EQ(told.size(), 1) << logMessages().join(" | ").toStdString();
}

} // namespace
