// The credential store: the private file, and QtKeychain with and without a Secret Service.
#include "config/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "secret_service.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// Checks where credentials end up on disk, both for the plain file store and for the keychain
// store that falls back on that file. Each test first makes a `TempHome`, so the default path lies
// in a temporary data directory, then writes through a store and inspects the file itself.
// `readFile` gives empty bytes when the file cannot be opened, so a check that a secret is absent
// also holds when there is no file.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Masks off the file type bits, so a regular file's 0100600 compares as 0600. A failed stat gives
// -1, which matches no mode.
int modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST(FileCredentialStoreTest, KeepsEntriesInAPrivateFile) {
  TempHome home;
  FileCredentialStore store;
  EXPECT_EQ(store.path(), home.dataDir() + "/credentials.json");
  EXPECT_FALSE(await(store.read("ov-sts-token")).has_value());
  ASSERT_TRUE(await(store.write("ov-sts-token", R"({"a":"b"})")));
  ASSERT_TRUE(await(store.write("other", "x")));
  EXPECT_EQ(await(store.read("ov-sts-token")), QString(R"({"a":"b"})"));
  // The value is kept as a string, not as nested JSON, hence the escaped quotes. Entries stay in
  // the order they were written; sorting would put "other" first.
  EXPECT_EQ(readFile(store.path()), QByteArray(R"({"ov-sts-token":"{\"a\":\"b\"}","other":"x"})"));
  EXPECT_EQ(modeOf(store.path()), 0600);
  ASSERT_TRUE(await(store.write("ov-sts-token", "new")));
  EXPECT_EQ(await(store.read("ov-sts-token")), QString("new"));
  EXPECT_TRUE(store.remove("ov-sts-token"));
  EXPECT_FALSE(await(store.read("ov-sts-token")).has_value());
  EXPECT_EQ(await(store.read("other")), QString("x"));
}

TEST(FileCredentialStoreTest, AFileThatIsNotAnObjectReadsAsEmptyAndIsReplaced) {
  TempHome home;
  FileCredentialStore store;
  // Opening a QFile for writing does not create missing directories.
  QDir().mkpath(home.dataDir());
  QFile f(store.path());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[broken");
  f.close();
  EXPECT_FALSE(await(store.read("ov-sts-token")).has_value());
  ASSERT_TRUE(await(store.write("ov-sts-token", "v")));
  EXPECT_EQ(await(store.read("ov-sts-token")), QString("v"));
}

TEST(KeychainCredentialStoreTest, WithoutASecretServiceTheFileIsUsed) {
  TempHome home;
  QTemporaryDir none;
  // Points at a socket that does not exist in an empty directory, so no session bus can be
  // reached.
  ScopedEnvVar bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + none.path() + "/no-bus").toUtf8());
  ScopedEnvVar display("DISPLAY", std::nullopt);
  KeychainCredentialStore store(QStringLiteral("Parlivo-test"));
  ASSERT_TRUE(await(store.write("ov-sts-token", "SECRET-1")));
  EXPECT_TRUE(readFile(home.dataDir() + "/credentials.json").contains("SECRET-1"));
  EXPECT_EQ(modeOf(home.dataDir() + "/credentials.json"), 0600);
  EXPECT_EQ(await(store.read("ov-sts-token")), QString("SECRET-1"));
}

TEST(KeychainCredentialStoreTest, WithASecretServiceNothingIsLeftInTheFile) {
  TempHome home;
  PrivateSecretService service;
  // Needs a working Secret Service on the machine; without one the test is skipped rather than
  // failed.
  if (!service.available()) GTEST_SKIP() << service.why();
  // An older copy written while no Secret Service answered.
  FileCredentialStore file;
  ASSERT_TRUE(await(file.write("ov-sts-token", "OLD-IN-FILE")));

  KeychainCredentialStore store(QStringLiteral("Parlivo-test"));
  ASSERT_TRUE(await(store.write("ov-sts-token", "SECRET-2")));
  EXPECT_FALSE(readFile(file.path()).contains("SECRET-2"));
  // A write that reaches the service also clears the older copy of the same entry from the file.
  EXPECT_FALSE(readFile(file.path()).contains("OLD-IN-FILE"));
  EXPECT_EQ(await(store.read("ov-sts-token")), QString("SECRET-2"));
  // Another store object (a later start) reads it back from the service.
  KeychainCredentialStore again(QStringLiteral("Parlivo-test"));
  EXPECT_EQ(await(again.read("ov-sts-token")), QString("SECRET-2"));
  EXPECT_FALSE(await(again.read("never-written")).has_value());
}

}  // namespace
