/*
 * Checks logging by swapping descriptor 2 for a file, so that what really reached standard error
 * can be compared byte for byte. StderrToFile redirects when built, and reading its text first
 * puts the real standard error back, so a test does all its logging before it asks for the text.
 * The cases cover line breaks inside a line, the cut made to long outside text, and whole lines
 * from threads writing at once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parlivo/log.h"

namespace {

using namespace parlivo;

// Standard error goes to a file while alive; text() is what was written.
class StderrToFile {
 public:
  // A file of each test's own: the cases may run side by side.
  StderrToFile()
      : path_(testing::TempDir() + "log_test_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
              "_" + std::to_string(::getpid()) + ".txt") {
    // Anything still buffered goes to the old target before the descriptor is switched.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    FILE* f = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(f), STDERR_FILENO);
    // Descriptor 2 is a duplicate that keeps the file open, so closing the stream does not end the
    // redirection.
    std::fclose(f);
  }
  ~StderrToFile() {
    restore();
    std::remove(path_.c_str());
  }
  std::string text() {
    // Ends the capture before reading; whatever is logged later goes to the real standard error.
    restore();
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  void restore() {
    // After text() the saved descriptor is already -1, so the destructor's call does nothing here
    // instead of closing it twice.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(LogTest, ALineIsOneLineWhateverItHoldsAndTheCaptureSeesItAsGiven) {
  LogCapture capture;
  StderrToFile err;
  logLine(QStringLiteral("[t] 第一行"));
  logUtf8Line(QByteArrayLiteral("[t] two\nparts\n"));
  logUtf8Line(QByteArray());
  // A newline inside a text becomes a space, so "two\nparts\n" ends in "parts " before the line's
  // own newline, and an empty text still gives an empty line.
  EXPECT_EQ(err.text(), "[t] 第一行\n[t] two parts \n\n");
  ASSERT_EQ(capture.lines().size(), 3);
  EXPECT_EQ(capture.lines()[1], QStringLiteral("[t] two\nparts\n"));
}

TEST(LogTest, AnOutsideTextIsQuotedByItsFirstTwoThousandCharacters) {
  const QString emoji = QString::fromUtf8("😀");
  const QString cut = QStringLiteral("…");
  struct Case {
    const char* name;
    QString text;
    QString logged;
  };
  const Case cases[] = {
      {"empty", QString(), QString()},
      {"short", QStringLiteral("连接失败: 401"), QStringLiteral("连接失败: 401")},
      {"exactly the limit", QString(kLoggedTextChars, u'a'), QString(kLoggedTextChars, u'a')},
      {"one over", QString(kLoggedTextChars + 1, u'a'), QString(kLoggedTextChars, u'a') + cut},
      {"an extension's debug text of 900 KB", QString(300'000, u'调'), QString(kLoggedTextChars, u'调') + cut},
      {"pairs of surrogates count once", emoji.repeated(kLoggedTextChars), emoji.repeated(kLoggedTextChars)},
      {"and are never split", QStringLiteral("a") + emoji.repeated(kLoggedTextChars),
       QStringLiteral("a") + emoji.repeated(kLoggedTextChars - 1) + cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loggedText(c.text), c.logged);
    EXPECT_EQ(loggedText(c.text.toUtf8().constData()), c.logged);
    QByteArray line("[t] ");
    // The prefix already in the line is kept and does not count towards the limit.
    appendLoggedText(line, c.text.toUtf8());
    EXPECT_EQ(line, "[t] " + c.logged.toUtf8());
  }
  // Bytes that are not UTF-8 count one character each.
  const QByteArray broken(3 * kLoggedTextChars, '\xff');
  EXPECT_EQ(loggedText(broken.constData()), QString(kLoggedTextChars, QChar::ReplacementCharacter) + cut);
  QByteArray line;
  appendLoggedText(line, broken);
  // Appending keeps the raw bytes, one per counted character, where loggedText turns them into
  // replacement characters.
  EXPECT_EQ(line, broken.first(kLoggedTextChars) + cut.toUtf8());
  EXPECT_EQ(loggedText(static_cast<const char*>(nullptr)), QString());
}

TEST(LogTest, LinesFromManyThreadsNeverInterleave) {
  StderrToFile err;
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    // Long lines, in UTF-8 and not, so that a torn write would show.
    const std::string body = std::string(size_t(3000 + t * 100), char('a' + t));
    // A set, since the order among threads is open; thread and line number make every entry
    // unique.
    for (int i = 0; i < kLines; ++i) expected.insert("[t" + std::to_string(t) + "] " + std::to_string(i) + " " + body);
    threads.emplace_back([t, body] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = "[t" + std::to_string(t) + "] " + std::to_string(i) + " " + body;
        if (i % 2) {
          logUtf8Line(QByteArray::fromStdString(line));
        } else {
          logLine(QString::fromStdString(line));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::vector<std::string> lines = linesOf(err.text());
  // Counted before the sets are compared, because a set would hide a line written twice: 8 threads
  // times 200 lines is 1600.
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}

}  // namespace
