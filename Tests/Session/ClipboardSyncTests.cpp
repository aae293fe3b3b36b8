#include "Session/ClipboardSync.h"
#include "Session/VitrelSession.h"
#include "Settings/Preferences.h"
#include "Support/PhoneSimProcess.h"
#include "Support/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The phone simulator's VNC server, whose Control+C puts the text of a file on its
// clipboard; what it receives as client cut text is in its input log.
class ClipboardSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::remove(ClipboardSync::kEnabledKey);
        copyFile = folder.filePath(QStringLiteral("phone-clipboard.txt"));
        sim = std::make_unique<PhoneSimProcess>(
            QStringList { "--size", "390x844", "--fps", "10", "--copy-file", copyFile });
        ASSERT_TRUE(sim->isRunning());
        session.testTrollVNCViaNetwork(
            QStringLiteral("127.0.0.1"), std::uint16_t(sim->rfbPort()), sim->password());
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.isVNCActive(); }, 10'000));
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        session.disconnect();
        Preferences::remove(ClipboardSync::kEnabledKey);
    }

    // The phone copies `text`: Control+C on its keyboard.
    void phoneCopies(const QString& text)
    {
        QFile file(copyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        const int before = int(sim->inputs().size());
        session.sendVNCKey(0xFFE3, true);
        session.sendKeyPress('c');
        session.sendVNCKey(0xFFE3, false);
        ASSERT_TRUE(sim->waitForInputs(before + 4)); // three keys and the copy itself
    }

    // The cut texts the phone received so far.
    QList<QJsonObject> cutTexts() const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& input : sim->inputs()) {
            if (input.value(QStringLiteral("kind")) == QLatin1String("cut")) {
                found << input;
            }
        }
        return found;
    }

    QTemporaryDir folder;
    QString copyFile;
    std::unique_ptr<PhoneSimProcess> sim;
    VitrelSession session;
};

TEST_F(ClipboardSyncTest, OffByDefaultNothingCrossesEitherWay)
{
    EXPECT_FALSE(session.clipboard().isEnabled());
    QGuiApplication::clipboard()->setText(QStringLiteral("desktop text"));
    session.offerClipboardToPhone();
    phoneCopies(QStringLiteral("phone text"));
    QTest::qWait(500);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("desktop text"));
    EXPECT_TRUE(cutTexts().isEmpty());
}

TEST_F(ClipboardSyncTest, TextCrossesBothWaysAsLatin1OnceEach)
{
    session.clipboard().setEnabled(true);
    EXPECT_EQ(Preferences::boolValue(ClipboardSync::kEnabledKey), true);

    // Phone to desktop: the plain RFB clipboard is Latin-1; the server sends "?" for what
    // Latin-1 cannot carry.
    phoneCopies(QStringLiteral("Grüße vom Telefon ✓\nzweite Zeile"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return QGuiApplication::clipboard()->text()
                == QStringLiteral("Grüße vom Telefon ?\nzweite Zeile");
        },
        5000))
        << QGuiApplication::clipboard()->text().toStdString();
    session.offerClipboardToPhone(); // the phone's own text is not sent back
    QTest::qWait(300);
    EXPECT_TRUE(cutTexts().isEmpty());

    // Desktop to phone: what Latin-1 carries, with line ends as LF; the same text only once.
    QGuiApplication::clipboard()->setText(QStringLiteral("naïve café 中文\r\nline"));
    session.offerClipboardToPhone();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cutTexts().size() == 1; }, 5000));
    EXPECT_EQ(cutTexts().at(0).value(QStringLiteral("text")).toString(), QStringLiteral("naïve café \nline"));
    session.offerClipboardToPhone();
    QTest::qWait(300);
    EXPECT_EQ(cutTexts().size(), 1);

    // Nothing Latin-1 can carry: nothing goes.
    QGuiApplication::clipboard()->setText(QStringLiteral("只有中文"));
    session.offerClipboardToPhone();
    QTest::qWait(300);
    EXPECT_EQ(cutTexts().size(), 1);
}

TEST_F(ClipboardSyncTest, LongTextsAreCutAtTheLimitBothWays)
{
    session.clipboard().setEnabled(true);
    const QString huge(600 * 1024, QLatin1Char('x'));
    phoneCopies(huge); // under the library's own one-megabyte refusal
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QGuiApplication::clipboard()->text().size() == ClipboardSync::kMaximumBytes; }, 5000))
        << QGuiApplication::clipboard()->text().size();
    EXPECT_TRUE(session.isVNCActive());

    QGuiApplication::clipboard()->setText(QString(700 * 1024, QLatin1Char('y')));
    session.offerClipboardToPhone();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cutTexts().size() == 1; }, 5000));
    EXPECT_EQ(cutTexts().at(0).value(QStringLiteral("bytes")).toInt(), ClipboardSync::kMaximumBytes);
    EXPECT_TRUE(session.isVNCActive());
}

} // namespace
