// The program with the real renderer service, inside a network namespace of
// its own (a veth with a private address, nothing beyond it) and drawing on a
// private X server: the window goes from the waiting text to the projection
// code and the network name, and a clean close takes the presentation page
// away again. It publishes from its runtime folder and writes nothing into its
// working directory. The cloud host is a reserved name that never resolves.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "xvfb_server.h"

namespace {

constexpr int kWaitMs = 30000;

int run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  return system(quiet.c_str());
}

class AppServiceNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || run("ip -V") != 0) GTEST_SKIP() << "needs root and iproute2";
    ns = "lvapp" + std::to_string(getpid());
    run("ip netns del " + ns);
    ASSERT_EQ(run("ip netns add " + ns), 0);
    made = true;
    const std::string n = "ip -n " + ns + " ";
    for (const std::string& c :
         {n + "link set lo up", n + "link add lv0 type veth peer name lv1", n + "addr add 192.168.78.2/24 dev lv0",
          n + "link set lv0 up", n + "link set lv1 up", n + "route add 224.0.0.0/4 dev lv0",
          n + "route add default via 192.168.78.1 dev lv0"}) {
      ASSERT_EQ(run(c), 0) << c;
    }
    // An empty working directory; the published files go to the runtime
    // folder of the scratch environment.
    work = QDir::temp().filePath(QStringLiteral("lumivane-app-netns-%1").arg(getpid()));
    QDir().mkpath(work);
    web = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/lumivane");
  }

  void TearDown() override {
    if (app.state() != QProcess::NotRunning) {
      app.kill();
      app.waitForFinished(kWaitMs);
    }
    if (made) {
      EXPECT_EQ(run("ip netns del " + ns), 0);
    }
    if (!work.isEmpty()) QDir(work).removeRecursively();
  }

  bool waitForLine(const QString& prefix, QString* value) {
    return QTest::qWaitFor(
        [&] {
          output += QString::fromUtf8(app.readAllStandardOutput());
          for (const QString& line : output.split('\n')) {
            if (line.startsWith(prefix) && line.size() > prefix.size()) {
              *value = line.mid(prefix.size());
              return true;
            }
          }
          return false;
        },
        kWaitMs);
  }

  std::string ns;
  bool made = false;
  QString work, web;
  QProcess app;
  QString output;
};

TEST_F(AppServiceNetns, ShowsProjectionCodeAndNetworkThenRemovesPageOnClose) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LUMIVANE_TEST_REAL_SERVICE", "1");
  env.insert("LUMIVANE_CLOUD_API_HOST", "cloud.invalid");
  env.insert("LUMIVANE_UPDATE_FOLDER_URL", "http://127.0.0.1:9/lumivane/");
  app.setProcessEnvironment(env);
  app.setWorkingDirectory(work);
  app.start("ip", {"netns", "exec", QString::fromStdString(ns), QStringLiteral(LUMIVANE_TEST_SHELL)});
  ASSERT_TRUE(app.waitForStarted(kWaitMs));

  QString status, net;
  ASSERT_TRUE(waitForLine("status=投屏码: ", &status)) << qPrintable(output)
                                                       << qPrintable(QString::fromUtf8(app.readAllStandardError()));
  EXPECT_GE(status.size(), 3);
  for (QChar c : status) EXPECT_TRUE(c >= 'a' && c <= 'z') << qPrintable(status);
  ASSERT_TRUE(waitForLine("net=", &net));
  EXPECT_EQ(net, QString::fromUtf8("有线网络"));  // a veth is an Ethernet-type adapter
  EXPECT_TRUE(output.contains(QString::fromUtf8("status=服务启动中,请稍等...")));

  // The start wrote the description and the presentation page beside the
  // service documents it copied there.
  EXPECT_TRUE(QFile::exists(web + "/description.xml"));
  EXPECT_TRUE(QFile::exists(web + "/AVTransport_scpd.xml"));
  EXPECT_TRUE(QFile::exists(web + "/qrcode.png"));
  const QStringList pages = QDir(web).entryList({"?????.html"});
  ASSERT_EQ(pages.size(), 1) << qPrintable(QDir(web).entryList().join(' '));

  app.write("close\n");
  ASSERT_TRUE(app.waitForFinished(kWaitMs));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(web + "/" + pages.first()));
  // The log went to the state folder, nothing to the working directory.
  EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")) + "/lumivane/zeph_log.log"));
  EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string scratch = useScratchEnvironment("netns");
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
