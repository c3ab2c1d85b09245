// The settings panel's save as a user meets it, offscreen: a fresh install with no configuration
// anywhere, folders that cannot be written, and the panel reopened after a save showing what was
// stored, for both providers' language tables. Preferences live in a file of the temporary HOME,
// and every check reads them and the configuration back as the next start would.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QInputMethodEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "asr_tingwu/tingwu_start_call.h"
#include "llm/ai_templates.h"
#include "overlay_area.h"
#include "parlivo/json_preferences.h"
#include "settings/settings_panel.h"
#include "settings_fixture.h"
#include "theme/theme_flag.h"
#include "webhook/webhook_push.h"

namespace parlivo::testing {
namespace {

// The fake platform with the preferences in their real file.
class HomePlatform final : public Platform {
 public:
  Preferences& preferences() override { return prefs; }
  WindowManager& window() override { return fake.window(); }
  HotKeys& hotKeys() override { return fake.hotKeys(); }
  Screens& screens() override { return fake.screens(); }
  FileDialogs& files() override { return fake.files(); }
  AppLifecycle& lifecycle() override { return fake.lifecycle(); }

  JsonPreferences prefs{JsonPreferences::defaultPath()};
  FakePlatform fake;
};

// A folder nobody can write to, root included (an immutable folder for root).
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const QString& path) : path_(QFile::encodeName(path)) {
    QDir().mkpath(path);
    ::chmod(path_.constData(), 0555);
    if (::geteuid() == 0) immutable_ = setImmutable(true);
  }
  ~ReadOnlyFolder() {
    if (immutable_) setImmutable(false);
    ::chmod(path_.constData(), 0755);
  }
  // False when the folder could still be written (root on a file system without the flag).
  bool holds() const {
    const QByteArray probe = path_ + "/.probe";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.constData());
    return false;
  }

 private:
  bool setImmutable(bool on) {
    const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  QByteArray path_;
  bool immutable_ = false;
};

class SettingsSaveTest : public SettingsFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(makeOverlayArea(engine_, window_, QSize(420, 900), "import QtQuick\nItem {}", area_));
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  void TearDown() override {
    delete panel_;
    ThemeFlag::setLight(false);
  }

  SettingsPanelState* open() {
    if (!home_platform_) home_platform_ = std::make_unique<HomePlatform>();
    SettingsServices s = services();
    s.platform = home_platform_.get();
    panel_ = openSettingsPanel(area_.get(), std::move(s));
    EXPECT_TRUE(panel_);
    if (!panel_) return nullptr;
    SettingsPanelState* state = settingsPanelState(panel_);
    EXPECT_TRUE(waitUntil([&] { return !state->loading(); }));
    FakeClock::settle();
    return state;
  }
  // The overlay closed with "完成".
  void pressDone() {
    events_.clear();
    click(item("settingsDone"));
    ASSERT_TRUE(waitUntil([&] { return events_.contains("close"); }));
    delete panel_;
    panel_ = nullptr;
  }
  QQuickItem* item(const QString& name, QQuickItem* under = nullptr) const {
    QQuickItem* from = under ? under : window_.contentItem();
    if (from->objectName() == name && from->isVisible()) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = item(name, child)) return found;
    return nullptr;
  }
  QQuickItem* itemWithText(const QString& text, QQuickItem* under = nullptr) const {
    QQuickItem* from = under ? under : window_.contentItem();
    if (from->inherits("QQuickItemDelegate") && from->property("text").toString() == text && from->isVisible())
      return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = itemWithText(text, child)) return found;
    return nullptr;
  }
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    const QPointF p = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&window_, Qt::LeftButton, Qt::NoModifier, p.toPoint());
  }
  // Opens the drop-down, scrolls its list to the entry with that label and taps it; with a file
  // name, the open list is saved there first.
  void choose(const QString& comboName, const QString& label, const QString& screenshot = {}) {
    QQuickItem* combo = item(comboName);
    ASSERT_TRUE(combo);
    int index = -1;
    const QVariantList options = combo->property("model").toList();
    for (int i = 0; i < options.size(); ++i)
      if (options[i].toMap().value("label").toString() == label) index = i;
    ASSERT_GE(index, 0) << label.toStdString() << " is not offered";
    click(combo);
    auto* popup = combo->property("popup").value<QObject*>();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(waitUntil([&] { return popup->property("opened").toBool(); }));
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(list);
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 4 /* Contain */));
    QQuickItem* entry = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (entry = itemWithText(label)) != nullptr; })) << label.toStdString();
    QTest::qWait(50);  // the list lays itself out over the next frames
    if (!screenshot.isEmpty()) window_.grabWindow().save(screenshotDir() + "/" + screenshot);
    click(entry);
    ASSERT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); })) << "the list stays open";
  }
  void type(const QString& field, const QString& text) {
    QQuickItem* target = item(field);
    ASSERT_TRUE(target);
    target->forceActiveFocus();
    // As an input method commits it.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(target, &commit);
  }
  std::string shown(const QString& combo) const {
    return item(combo)->property("displayText").toString().toStdString();
  }

  std::unique_ptr<HomePlatform> home_platform_;  // made by the first opening
  QQmlEngine engine_;
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> area_;
  QQuickItem* panel_ = nullptr;
};

TEST_F(SettingsSaveTest, AFreshInstallSavesLanguagePromptAndWebhookForTheNextStart) {
  ASSERT_FALSE(AsrConfig::_findConfigFile().has_value()) << "no configuration anywhere";
  ASSERT_FALSE(QFileInfo::exists(cwd() + "/config"));
  open();
  choose("sourceLanguageCombo", "日本語");
  choose("translationTargetCombo", "English");
  type("promptField", "只要结论");
  type("webhookField", "https://open.feishu.cn/open-apis/bot/v2/hook/abc");
  pressDone();
  EXPECT_TRUE(toasts_.isEmpty()) << toasts_.join('\n').toStdString();

  // The next start.
  const AsrConfig config = AsrConfig::load();
  ASSERT_TRUE(config.startAs<TingwuStartConfig>());
  EXPECT_EQ(config.startAs<TingwuStartConfig>()->sourceLanguage, "ja");
  EXPECT_EQ(config.startAs<TingwuStartConfig>()->translationTargets, QStringList{"en"});
  JsonPreferences prefs(JsonPreferences::defaultPath());
  EXPECT_EQ(loadCustomPrompt(prefs), "只要结论");
  EXPECT_EQ(loadWebhook(prefs), "https://open.feishu.cn/open-apis/bot/v2/hook/abc");
  EXPECT_EQ(modeOf(home_.configDir() + "/asr.json"), 0600);
  EXPECT_EQ(modeOf(home_.configDir()), 0700);
}

TEST_F(SettingsSaveTest, AFolderThatCannotBeWrittenIsNamedAndTheOtherPartsAreSaved) {
  struct Case {
    const char* what;
    bool configInItsOwnFolder;  // ORVELLE_ASR_CONFIG names a file there; else the user's folder
    QString expectedToast;
    bool promptKept;
  };
  const QString shipped = root_.path() + "/etc/asr.json";
  const Case cases[] = {
      {"a read-only configuration folder", false,
       "warning:识别与翻译设置未保存：无法写入 " + home_.configDir() + "/asr.json；自定义提示词未保存；推送地址未保存",
       false},
      {"a shipped configuration in a read-only folder", true, "warning:识别与翻译设置未保存：无法写入 " + shipped,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toasts_.clear();
    home_platform_.reset();
    std::optional<ScopedEnvVar> env;
    if (c.configInItsOwnFolder) {
      writeFile(shipped, R"({"provider":"tingwu","tingwu":{"sourceLanguage":"cn"}})",
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
      env.emplace("ORVELLE_ASR_CONFIG", shipped.toUtf8());
    }
    ReadOnlyFolder folder(c.configInItsOwnFolder ? root_.path() + "/etc" : home_.configDir());
    if (!folder.holds()) GTEST_SKIP() << "this file system lets root write a read-only folder";
    open();
    choose("sourceLanguageCombo", "English");
    type("promptField", "提示词");
    type("webhookField", "https://hooks.slack.com/services/T/B/x");
    pressDone();
    EXPECT_EQ(toasts_, QStringList{c.expectedToast});
    EXPECT_EQ(AsrConfig::load().startAs<TingwuStartConfig>()->sourceLanguage,
              c.configInItsOwnFolder ? "cn" : "multilingual");
    JsonPreferences prefs(JsonPreferences::defaultPath());
    EXPECT_EQ(loadCustomPrompt(prefs), c.promptKept ? "提示词" : "");
    EXPECT_EQ(loadWebhook(prefs), c.promptKept ? "https://hooks.slack.com/services/T/B/x" : "");
  }
}

// The user's own file with a key, made by a mask of 002 (and one anyone can write): closing the
// panel keeps the key in it; the second is left as it was and named in the toast.
TEST_F(SettingsSaveTest, TheUsersOwnFileOthersCanWriteKeepsItsKeyWhenThePanelCloses) {
  const QString path = home_.configDir() + "/asr.json";
  const QByteArray mine = R"({"qwen":{"apiKey":"sk-qwen-mine"},"tingwu":{"sourceLanguage":"cn"}})";
  const struct {
    int mode;
    QStringList toasts;
    const char* stored;  // the source language the next start reads from the file
  } cases[] = {
      {0664, {}, "en"},
      {0666, {"warning:识别与翻译设置未保存：无法读取 " + path + "，该文件保持原样"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    toasts_.clear();
    writeFile(path, mine);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.mode)), 0);
    open();
    choose("sourceLanguageCombo", "English");
    pressDone();
    EXPECT_EQ(toasts_, c.toasts);
    const QByteArray after = readFile(path);
    EXPECT_TRUE(after.contains("sk-qwen-mine")) << after.toStdString();
    if (c.stored) {
      EXPECT_EQ(Json::parse(after.toStdString())["tingwu"]["sourceLanguage"], c.stored);
    } else {
      EXPECT_EQ(after, mine);
    }
  }
}

TEST_F(SettingsSaveTest, EveryOpeningShowsTheStoredLanguagesOfEitherTable) {
  struct Case {
    const char* what;
    QByteArray config;
    QString source;
    std::string sourceLabel;
    QString target;
    std::string targetLabel;
    QString screenshots;  // prefix of the open lists' screenshots
  };
  const Case cases[] = {
      {"Tingwu", R"({"provider":"tingwu","tingwu":{"sourceLanguage":"cn"}})", "ja", "日本語", "ko", "한국어",
       "settings-list-tingwu-light"},
      {"Qwen", R"({"provider":"tingwu","qwen":{"apiKey":"k"},"tingwu":{"sourceLanguage":"cn"}})", "th", "泰语（ไทย）",
       "hi", "हिन्दी", "settings-list-qwen"},
      // The same place in both tables: the list replaced by the provider's leaves the index as it was.
      {"Qwen, an entry both tables hold", R"({"qwen":{"apiKey":"k"},"tingwu":{"sourceLanguage":"cn"}})", "ja", "日本語",
       "", "不翻译"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(configPath(), c.config);
    open();
    const bool shots = !c.screenshots.isEmpty();
    ThemeFlag::setLight(c.screenshots.endsWith("-light"));
    choose("sourceLanguageCombo", QString::fromStdString(c.sourceLabel), shots ? c.screenshots + "-source.png" : "");
    choose("translationTargetCombo", QString::fromStdString(c.targetLabel), shots ? c.screenshots + "-target.png" : "");
    EXPECT_EQ(shown("sourceLanguageCombo"), c.sourceLabel);
    pressDone();
    EXPECT_EQ(writtenConfig()["tingwu"]["sourceLanguage"], c.source.toStdString());
    EXPECT_EQ(writtenConfig()["tingwu"]["translationTargets"],
              c.target.isEmpty() ? Json::array() : Json::array({c.target.toStdString()}));
    for (int opening = 0; opening < 2; ++opening) {
      open();
      EXPECT_EQ(shown("sourceLanguageCombo"), c.sourceLabel) << "opening " << opening;
      EXPECT_EQ(shown("translationTargetCombo"), c.targetLabel) << "opening " << opening;
      pressDone();
    }
    EXPECT_EQ(writtenConfig()["tingwu"]["sourceLanguage"], c.source.toStdString()) << "closing keeps it";
  }
}

}  // namespace
}  // namespace parlivo::testing
