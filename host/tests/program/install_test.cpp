// `cmake --install` into a temporary prefix, then the installed program on a private desktop:
// it shows its window with nothing of the build tree loaded (and sherpa-onnx not yet), and its
// desktop entry is valid; the installed core opens the sherpa-onnx beside it when a voice is
// enrolled.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "test_support.h"
#include "x_client.h"

namespace parlivo::host {
namespace {

using parlivo::testing::TempHome;
using parlivo::testing::waitUntil;
using testing::XClient;

const QString kBuildDir = QStringLiteral(PARLIVO_BUILD_DIR);

// Runs a program to its end; its exit status and everything it printed.
int run(const QString& program, const QStringList& args, QString* output) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(120000)) return -1;
  *output = QString::fromUtf8(p.readAll());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The entries of an ELF file's run path (RUNPATH or RPATH); none when it has none.
QStringList runPath(const QString& file) {
  QString output;
  if (run(QStringLiteral("readelf"), {"-d", file}, &output) != 0) return {QStringLiteral("<unreadable>")};
  static const QRegularExpression entry(QStringLiteral(R"(\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\])"));
  const QRegularExpressionMatch m = entry.match(output);
  return m.hasMatch() ? m.captured(1).split(u':') : QStringList();
}

QStringList mappedFiles(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  if (!maps.open(QIODevice::ReadOnly)) return {};
  QStringList out;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const qsizetype slash = line.indexOf('/');
    if (slash >= 0) out << QString::fromUtf8(line.mid(slash));
  }
  out.removeDuplicates();
  return out;
}

TEST(InstallTest, InstalledProgramRunsFromItsPrefixWithAValidDesktopEntry) {
  QTemporaryDir prefix;
  QString output;
  ASSERT_EQ(run(QStringLiteral(CMAKE_COMMAND), {"--install", kBuildDir, "--prefix", prefix.path()}, &output), 0)
      << output.toStdString();
  const QDir root(prefix.path());
  QStringList expected{"bin/parlivo", "lib/libApp.so", "lib/liborvelle_core.so", "share/applications/parlivo.desktop",
                       "share/icons/hicolor/scalable/apps/parlivo.svg"};
#if PARLIVO_HAVE_SHERPA
  expected << "lib/libsherpa-onnx-c-api.so"
           << "lib/libonnxruntime.so";
#endif
  for (const QString& file : expected) EXPECT_TRUE(QFileInfo::exists(root.filePath(file))) << file.toStdString();
  EXPECT_TRUE(QFileInfo(root.filePath("bin/parlivo")).isExecutable());

  // Run paths relative to the installed file; none with an empty entry (the working directory),
  // in the prefix or in the build tree.
  EXPECT_EQ(runPath(root.filePath("bin/parlivo")), QStringList{"$ORIGIN/../lib"});
  EXPECT_EQ(runPath(root.filePath("lib/libApp.so")), QStringList());
#if PARLIVO_HAVE_SHERPA
  EXPECT_EQ(runPath(root.filePath("lib/liborvelle_core.so")), QStringList{"$ORIGIN"});
#endif
  for (const char* built : {"host/parlivo", "app/libApp.so", "core/liborvelle_core.so"}) {
    const QStringList entries = runPath(kBuildDir + QLatin1Char('/') + QLatin1String(built));
    EXPECT_FALSE(entries.contains(QString())) << built << ": " << entries.join(u':').toStdString();
  }

  EXPECT_EQ(
      run(QStringLiteral("desktop-file-validate"), {root.filePath("share/applications/parlivo.desktop")}, &output), 0);
  EXPECT_EQ(output, QString()) << output.toStdString();

  // Nothing points at the build tree: no library path, no core folder, no Qt setting.
  TempHome home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& name : env.keys())
    if (name.startsWith(QLatin1String("QT_")) || name == QLatin1String("LD_LIBRARY_PATH") ||
        name.startsWith(QLatin1String("ORVELLE_")))
      env.remove(name);
  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(home.path());
  QByteArray errors;
  QObject::connect(&program, &QProcess::readyReadStandardError, [&] { errors += program.readAllStandardError(); });
  program.start(root.filePath("bin/parlivo"), {});
  ASSERT_TRUE(program.waitForStarted());

  XClient x;
  std::optional<xcb_window_t> window;
  EXPECT_TRUE(waitUntil([&] {
    window = x.findWindow(static_cast<uint32_t>(program.processId()), QStringLiteral("Parlivo"));
    return window && x.isMapped(*window);
  })) << errors.toStdString();
  EXPECT_TRUE(waitUntil([&] { return errors.contains("[host] first frame after "); })) << errors.toStdString();

  const QStringList files = mappedFiles(program.processId());
  for (const char* library : {"libApp.so", "liborvelle_core.so"}) {
    const QStringList loaded = files.filter(QString::fromLatin1(library));
    ASSERT_EQ(loaded.size(), 1) << library << ": " << loaded.join(u' ').toStdString();
    EXPECT_TRUE(loaded.first().startsWith(prefix.path() + QStringLiteral("/lib/"))) << loaded.first().toStdString();
  }
  // The speaker-model runtime comes with the first diarization or enrolment, not with the window.
  for (const char* library : {"libsherpa-onnx-c-api.so", "libonnxruntime.so"})
    EXPECT_TRUE(files.filter(QString::fromLatin1(library)).isEmpty()) << library;
  EXPECT_TRUE(files.filter(kBuildDir + QLatin1Char('/')).isEmpty()) << files.join(u'\n').toStdString();

  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  EXPECT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();

#if PARLIVO_HAVE_SHERPA
  // An enrolment through the installed core runs the speaker model (80 values, not the
  // placeholder's 64) with the sherpa-onnx and ONNX Runtime of the prefix.
  QProcessEnvironment probeEnv = env;
  probeEnv.insert(QStringLiteral("ORVELLE_SPEAKER_MODEL"), QStringLiteral(SPEAKER_TEST_MODEL));
  QProcess probe;
  probe.setProcessEnvironment(probeEnv);
  probe.setWorkingDirectory(home.path());
  probe.start(QStringLiteral(CORE_PROBE), {root.filePath("lib/liborvelle_core.so")});
  ASSERT_TRUE(probe.waitForFinished(60000));
  const QString said = QString::fromUtf8(probe.readAllStandardOutput());
  ASSERT_EQ(probe.exitCode(), 0) << said.toStdString() << probe.readAllStandardError().toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("\"dim\":80"))) << said.toStdString();
  const QStringList runtime = said.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("/lib"));
  EXPECT_EQ(runtime,
            QStringList({root.filePath("lib/libonnxruntime.so"), root.filePath("lib/libsherpa-onnx-c-api.so")}))
      << said.toStdString();
#endif
}

}  // namespace
}  // namespace parlivo::host
