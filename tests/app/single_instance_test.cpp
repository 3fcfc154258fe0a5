// Two copies of the program (its entry point with a steered service start)
// under a private X server: the second hands over and ends with 0, the first
// comes back from minimized, raised and active; a killed first copy leaves a
// stale channel that the next start clears.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "xvfb_server.h"

namespace {

constexpr int kWaitMs = 15000;

class Copy {
 public:
  explicit Copy(const QStringList& args, bool minimize = false) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LUMIVANE_TEST_MINIMIZE"), minimize ? "1" : "0");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(LUMIVANE_TEST_SHELL), args);
  }
  ~Copy() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(kWaitMs);
    }
  }
  // Waits until the copy writes a line satisfying `match`, looking only at
  // lines after the one that satisfied the previous wait.
  bool waitForLine(const std::function<bool(const QString&)>& match) {
    return QTest::qWaitFor(
        [&] {
          output += QString::fromUtf8(process.readAllStandardOutput());
          const QStringList lines = output.split('\n');
          for (int i = consumed; i < lines.size() - 1; ++i) {
            if (match(lines[i])) {
              consumed = i + 1;
              return true;
            }
          }
          return false;
        },
        kWaitMs);
  }
  bool waitShown() {
    return waitForLine([](const QString& l) { return l == QStringLiteral("shown"); });
  }

  QProcess process;
  QString output;
  int consumed = 0;
};

// "state=<n> active=<a>" with the window not minimized and active.
bool restoredAndActive(const QString& line) {
  int state = 0, active = 0;
  if (sscanf(line.toUtf8().constData(), "state=%d active=%d", &state, &active) != 2) return false;
  return !(state & Qt::WindowMinimized) && active == 1;
}

bool minimized(const QString& line) {
  int state = 0, active = 0;
  if (sscanf(line.toUtf8().constData(), "state=%d active=%d", &state, &active) != 2) return false;
  return state & Qt::WindowMinimized;
}

TEST(SingleInstance, SecondStartWakesFirstAndEndsWithZero) {
  Copy first({}, /*minimize=*/true);
  ASSERT_TRUE(first.waitShown()) << qPrintable(first.process.readAllStandardError());
  ASSERT_TRUE(first.waitForLine(minimized));

  for (const QStringList& args : {QStringList{QStringLiteral("/tmp/some clip.mp4")}, QStringList{}}) {
    Copy second(args);
    ASSERT_TRUE(second.process.waitForFinished(kWaitMs));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_FALSE(QString::fromUtf8(second.process.readAllStandardOutput()).contains(QStringLiteral("shown")));
    EXPECT_TRUE(first.waitForLine(restoredAndActive)) << qPrintable(first.output) << qPrintable(QString::fromUtf8(first.process.readAllStandardError()));
    EXPECT_EQ(first.process.state(), QProcess::Running);
    // Minimized again for the next round.
    first.process.write("minimize\n");
    ASSERT_TRUE(first.waitForLine(minimized));
  }
}

TEST(SingleInstance, StartAfterCrashBecomesFirstCopy) {
  {
    Copy crashed({});
    ASSERT_TRUE(crashed.waitShown());
    crashed.process.kill();  // SIGKILL: the channel stays behind
    ASSERT_TRUE(crashed.process.waitForFinished(kWaitMs));
  }
  Copy next({});
  ASSERT_TRUE(next.waitShown()) << qPrintable(next.process.readAllStandardError());
  // And it owns the channel: a further start hands over to it.
  Copy later({});
  ASSERT_TRUE(later.process.waitForFinished(kWaitMs));
  EXPECT_EQ(later.process.exitCode(), 0);
  EXPECT_FALSE(QString::fromUtf8(later.process.readAllStandardOutput()).contains(QStringLiteral("shown")));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string scratch = useScratchEnvironment("single");
  XvfbServer x;
  if (!x.start("1280x800x24")) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  int result = 1;
  {
    QCoreApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  x.stop();
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return result;
}
