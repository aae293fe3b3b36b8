/*
 * Checks that ScreenshotFile::write, called from eight threads at once with the same timestamp,
 * gives each picture its own path holding exactly that picture. Each thread writes only its own
 * slot of outcomes, and the results are read only after every thread is joined.
 */
#include "Platform/ScreenshotFile.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace {

// Windows saving in the same second: each picture gets a name of its own, none is written
// over, and nothing but the pictures is left in the folder.
TEST(ScreenshotFileTest, WritersInTheSameSecondEachKeepTheirOwnFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A fixed time, so every writer gets the same second-based name.
    const QDateTime when(QDate(2026, 12, 13), QTime(11, 45, 3));
    constexpr int kWriters = 8;
    std::vector<QImage> pictures;
    for (int i = 0; i < kWriters; ++i) {
        QImage picture(64, 48, QImage::Format_RGB32);
        // Hues 0, 40, … 280 give each picture a distinct fill, so a swapped or overwritten file
        // fails the comparison.
        picture.fill(QColor::fromHsv(i * 40, 255, 255));
        pictures.push_back(picture);
    }
    std::vector<std::variant<QString, ScreenshotFile::Failure>> outcomes(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back(
            [&, i] { outcomes[i] = ScreenshotFile::write(pictures[i], folder.path(), when); });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }

    std::set<QString> paths;
    for (int i = 0; i < kWriters; ++i) {
        const QString* path = std::get_if<QString>(&outcomes[i]);
        ASSERT_NE(path, nullptr) << std::get<ScreenshotFile::Failure>(outcomes[i]).message.toStdString();
        paths.insert(*path);
        // Converting makes the comparison independent of the format the PNG loads back in.
        EXPECT_EQ(QImage(*path).convertToFormat(QImage::Format_RGB32), pictures[i]) << path->toStdString();
    }
    EXPECT_EQ(int(paths.size()), kWriters);
    // Hidden is included so that leftover temporary files would be counted too.
    const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), kWriters) << left.join(' ').toStdString();
    EXPECT_TRUE(left.contains("Vitrelix_2026-12-13_11-45-03.png"));
    // Eight files fit the bare name plus the suffixes _2 to _8.
    EXPECT_TRUE(left.contains(QStringLiteral("Vitrelix_2026-12-13_11-45-03_%1.png").arg(kWriters)));
}

} // namespace
