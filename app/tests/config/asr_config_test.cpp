// The recognition configuration: the file search, the local document, the merge with a remote
// configuration, the Qwen environment, the provider choice, type errors and the two saves.
#include <gtest/gtest.h>
#include <unistd.h>

#include "asr/asr_provider_table.h"
#include "asr_qwen/qwen_provider.h"
#include "asr_qwen/qwen_start_call.h"
#include "asr_tingwu/tingwu_provider.h"
#include "asr_tingwu/tingwu_start_call.h"
#include "config/language_options.h"
#include "config_fixture.h"
#include "parlivo/log.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

// Its region differs from the built-in cn-beijing, so a test can tell from the region whether this
// document or the default was used.
const QByteArray kTingwuDoc = R"({"provider":"tingwu","tingwu":{"accessKeyId":"LOCALID","region":"cn-shanghai"}})";

class AsrConfigTest : public ConfigFixture {};

// For each case the named files are created, the search runs once, and the winner is compared with
// the path its label stands for.
TEST_F(AsrConfigTest, SearchTakesTheFirstCandidateInOrder) {
  struct Case {
    const char* name;
    QStringList present;  // "env", "user", "cwd", "cwd-app", "exe", "exe-app", or "up:N"
    QString expected;     // the same names, or "" for none
  };
  const Case cases[] = {
      {"the variable first", {"env", "user", "cwd", "exe"}, "env"},
      {"the user's own file before the working directory", {"user", "cwd", "exe"}, "user"},
      {"working directory before the executable's", {"cwd", "cwd-app", "exe"}, "cwd"},
      {"app/config in the working directory", {"cwd-app", "exe"}, "cwd-app"},
      {"config before app/config in the executable's folder", {"exe", "exe-app"}, "exe"},
      {"app/config in the executable's folder", {"exe-app", "up:1"}, "exe-app"},
      {"the nearest parent", {"up:3", "up:5"}, "up:3"},
      {"11 levels up is the twelfth folder", {"up:11"}, "up:11"},
      {"12 levels up is not searched", {"up:12"}, ""},
      {"13 levels up is not searched", {"up:13"}, ""},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir envDir;
    // Turns a case's label into a path. Anything not matched by name is taken as "up:N": mid(3)
    // drops the "up:", so "up:11" asks for the folder 11 levels above the executable's.
    auto pathOf = [&](const QString& name) -> QString {
      if (name == "env") return envDir.path() + "/mine.json";
      if (name == "user") return home_.configDir() + "/asr.json";
      if (name == "cwd") return cwd() + "/config/asr.json";
      if (name == "cwd-app") return cwd() + "/app/config/asr.json";
      if (name == "exe") return exeDir() + "/config/asr.json";
      if (name == "exe-app") return exeDir() + "/app/config/asr.json";
      return exeAncestor(name.mid(3).toInt()) + "/config/asr.json";
    };
    for (const QString& p : c.present) writeFile(pathOf(p), "{}");
    // The variable is set just for the cases that list "env"; in the others it is absent, so a
    // value from the developer's own shell cannot decide the result.
    ScopedEnvVar env("ORVELLE_ASR_CONFIG",
                     c.present.contains("env") ? std::optional(pathOf("env").toUtf8()) : std::nullopt);
    const auto found = AsrConfig::_findConfigFile();
    if (c.expected.isEmpty()) {
      EXPECT_FALSE(found.has_value()) << found.value_or("").toStdString();
    } else {
      ASSERT_TRUE(found.has_value());
      // The search may answer with a path relative to the working directory, such as
      // "config/asr.json", so both sides are made absolute before they are compared.
      EXPECT_EQ(QFileInfo(*found).absoluteFilePath(), QFileInfo(pathOf(c.expected)).absoluteFilePath());
    }
    // The folders are shared by all the cases, so a file left behind would win in a later one: an
    // "exe" file would be found before "up:3".
    for (const QString& p : c.present) QFile::remove(pathOf(p));
  }
}

TEST_F(AsrConfigTest, AVariableNamingAMissingFileFallsThrough) {
  writeFile(cwd() + "/config/asr.json", "{}");
  ScopedEnvVar env("ORVELLE_ASR_CONFIG", QByteArray("/nonexistent/asr.json"));
  // A missing file named by the variable is no error; the search goes on and gives the working
  // directory's candidate as a relative path.
  EXPECT_EQ(AsrConfig::_findConfigFile(), QString("config/asr.json"));
}

TEST_F(AsrConfigTest, WhoElseCanWriteAFileDecidesWhetherItIsRead) {
  const struct {
    const char* name;
    QFile::Permissions mode;
    bool read;
    const char* line;
  } cases[] = {
      {"only the user", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, true, nullptr},
      {"the user's group too (a mask of 002)",
       QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther, true,
       "[asr-config] its group can write config/asr.json; read all the same"},
      {"anyone", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther, false,
       "[asr-config] skipped config/asr.json: anyone can write it"},
  };
  // A second candidate further down the order. When the first is refused, finding this one shows
  // that the search moves on instead of giving up.
  writeFile(exeDir() + "/config/asr.json", "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(cwd() + "/config/asr.json", R"({"provider":"tingwu"})", c.mode);
    LogCapture log;
    EXPECT_EQ(AsrConfig::_findConfigFile(), c.read ? "config/asr.json" : exeDir() + "/config/asr.json");
    // A case without a line leaves the log unchecked; it does not claim that nothing was logged.
    if (c.line) EXPECT_TRUE(log.contains(c.line)) << log.lines().join("\n").toStdString();
  }
}

// A user's own file that others can write, holding a key: a save never puts the default over it.
TEST_F(AsrConfigTest, TheUsersOwnFileOthersCanWriteKeepsItsKeyThroughASave) {
  // Holds a key that the save must carry over and a source language that it must change, so both
  // effects can be seen in one file.
  const QByteArray mine = R"({"provider":"tingwu","qwen":{"apiKey":"sk-qwen-mine"},"tingwu":{"sourceLanguage":"cn"}})";
  const struct {
    int mode;
    bool saved;  // else refused, the file as it was
  } cases[] = {{0664, true}, {0666, false}};
  const QString path = home_.configDir() + "/asr.json";
  for (const auto& c : cases) {
    // The trace prints the mode in decimal: 436 stands for 0664 and 438 for 0666.
    SCOPED_TRACE(c.mode);
    writeFile(path, mine);
    // chmod sets the bits exactly, whereas a mode given at creation would be narrowed by the
    // process's umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.mode)), 0);
    if (c.saved) {
      // The four values are the source language, the translation target, the output level and
      // whether speakers are told apart; an empty target means no translation.
      AsrConfig::saveLocal({"en", "", 2, false});
      const Json written = Json::parse(readFile(path).toStdString());
      EXPECT_EQ(written["qwen"]["apiKey"], "sk-qwen-mine");
      EXPECT_EQ(written["tingwu"]["sourceLanguage"], "en");
      // A save also narrows the mode: the file was 0664 before and is readable and writable by its
      // owner alone afterwards.
      EXPECT_EQ(modeOf(path), 0600);
    } else {
      try {
        AsrConfig::saveLocal({"en", "", 2, false});
        // Records the failure without leaving the test, so the checks on the file's content and
        // mode below still run.
        ADD_FAILURE() << "saved over a file that was not read";
      } catch (const ConfigWriteError& e) {
        EXPECT_TRUE(e.unread());
        EXPECT_EQ(e.path(), path);
        EXPECT_STREQ(e.what(), ("cannot save the configuration: " + path.toStdString() +
                                " was not read (anyone can write it) and is left as it is")
                                   .c_str());
      }
      EXPECT_EQ(readFile(path), mine);
      // A refused save leaves the mode alone as well as the content, so the file stays at 0666.
      EXPECT_EQ(modeOf(path), c.mode);
    }
    EXPECT_TRUE(readFile(path).contains("sk-qwen-mine"));
  }
}

// A file found that cannot be read gives the built-in default, with a line; a save leaves it.
TEST_F(AsrConfigTest, AFileThatCannotBeReadIsNeverReplacedByTheDefault) {
  // Builds {"k0":0,"k1":0,...}. The loop runs from 0 to 10000 inclusive, which makes 10001
  // members, one more than the limit; the comma is left out before the first.
  QByteArray wide = "{";
  for (int i = 0; i <= 10'000; ++i) wide += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":0";
  wide += "}";
  // The last document is valid JSON and fails on size alone: its padding is 2 << 20 = 2097152
  // bytes, exactly the limit, and the text around it takes the file over.
  const struct {
    const char* name;
    QByteArray text;
    const char* why;
  } cases[] = {
      {"not JSON", R"({"qwen":{"apiKey":"sk-mine"},)", "syntax error"},
      {"a list", R"([{"qwen":{"apiKey":"sk-mine"}}])", "not a JSON object"},
      {"too wide", wide, "JSON object with more than 10000 members"},
      {"too large", R"({"qwen":{"apiKey":"sk-mine"},"pad":")" + QByteArray(2 << 20, 'x') + "\"}",
       "larger than 2097152 bytes"},
  };
  const QString path = cwd() + "/config/asr.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.text);
    // Set up before the load, since the line about the unread file is logged while loading.
    LogCapture log;
    // With no remote configuration cached, the whole result must be the built-in default, with
    // nothing salvaged from the broken file.
    EXPECT_EQ(AsrConfig::loadRaw(), AsrConfig::_builtin());
    EXPECT_TRUE(log.contains("[asr-config] config/asr.json not read (")) << log.lines().join("\n").toStdString();
    EXPECT_TRUE(log.contains(c.why)) << log.lines().join("\n").toStdString();
    try {
      AsrConfig::saveLocal({"en", "", 2, false});
      ADD_FAILURE() << "saved over a file that was not read";
    } catch (const ConfigWriteError& e) {
      // unread() marks a save refused because the existing file was not taken in. Had the save
      // gone ahead from the default, the key in that file would have been lost.
      EXPECT_TRUE(e.unread());
      EXPECT_EQ(e.path(), "config/asr.json");
    }
    EXPECT_EQ(readFile(path), c.text);
  }
}

TEST_F(AsrConfigTest, AFileOfAnotherUserIsSkipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const QString path = cwd() + "/config/asr.json";
  writeFile(path, kTingwuDoc);
  // Giving a file to another user id takes root, hence the skip above; 4242 merely has to differ
  // from the id the test runs under.
  ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
  LogCapture log;
  EXPECT_FALSE(AsrConfig::_findConfigFile().has_value());
  EXPECT_TRUE(log.contains("it belongs to another user"));
  EXPECT_EQ(AsrConfig::load().provider().name(), "tingwu");  // the built-in default, not the file
  // The provider cannot tell the two apart, because file and default both say tingwu. The region
  // can: the skipped file has cn-shanghai, the default cn-beijing.
  EXPECT_TRUE(AsrConfig::loadRaw()["tingwu"]["region"] == "cn-beijing");
}

TEST_F(AsrConfigTest, UnusableFilesFallBackToTheBuiltInDefault) {
  // Broken text, an empty file, and valid JSON whose top level is not an object are all treated
  // like a missing file.
  for (const QByteArray& text :
       {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("\"text\""), QByteArray("")}) {
    SCOPED_TRACE(text.toStdString());
    writeFile(cwd() + "/config/asr.json", text);
    EXPECT_EQ(AsrConfig::_loadLocal(), AsrConfig::_builtin());
  }
  QFile::remove(cwd() + "/config/asr.json");
  EXPECT_EQ(AsrConfig::_loadLocal(), AsrConfig::_builtin());
  // An empty object is a usable document. It stays empty and is not filled up from the built-in
  // default.
  writeFile(cwd() + "/config/asr.json", "{}");
  EXPECT_TRUE(AsrConfig::_loadLocal().empty());
}

TEST_F(AsrConfigTest, BuiltInDefault) {
  Json builtin = AsrConfig::_builtin();
  // The keys are collected in iteration order, which is the order they were inserted in and not
  // alphabetical; saved files depend on that order.
  std::vector<std::string> keys;
  for (auto it = builtin.begin(); it != builtin.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"provider", "tingwu", "generic", "llm"}));
  const Json& t = builtin["tingwu"];
  EXPECT_EQ(t["region"], "cn-beijing");
  EXPECT_EQ(t["sourceLanguage"], "multilingual");
  EXPECT_EQ(t["languageHints"], Json::array({"ko", "cn"}));
  EXPECT_EQ(t["othersSourceLanguage"], "cn");
  EXPECT_EQ(t["outputLevel"], 2);
  EXPECT_EQ(t["diarizationEnabled"], true);
  EXPECT_EQ(t["speakerCount"], 0);
  EXPECT_TRUE(builtin["generic"]["url"].get<std::string>().starts_with("wss://"));
  // Pins the path and the audio parameters of the address but leaves the host open.
  EXPECT_NE(
      builtin["generic"]["url"].get<std::string>().find("/v1/listen?encoding=linear16&sample_rate=16000&channels=1"),
      std::string::npos);
  EXPECT_EQ(builtin["llm"]["model"], "deepseek-flash");
  EXPECT_EQ(builtin["llm"]["apiKey"], "");
  // A fresh copy every time.
  builtin["tingwu"]["region"] = "changed";
  EXPECT_EQ(AsrConfig::_builtin()["tingwu"]["region"], "cn-beijing");
  // Without a file the built-in default chooses Tingwu with its values.
  const AsrConfig config = AsrConfig::load();
  // Ends the test if another provider was chosen, since startAs gives a null pointer for any other
  // type and the lines below dereference it.
  ASSERT_EQ(config.provider().name(), "tingwu");
  EXPECT_EQ(config.startAs<TingwuStartConfig>()->sourceLanguage, "multilingual");
  EXPECT_EQ(config.startAs<TingwuStartConfig>()->languageHints, QStringList({"ko", "cn"}));
  EXPECT_TRUE(config.startAs<TingwuStartConfig>()->diarizationEnabled);
  EXPECT_EQ(config.startAs<TingwuStartConfig>()->outputLevel, 2u);
}

// The remote document is the base, and a fixed set of language members under "tingwu" is laid over
// it from the local file. Provider, credentials, region and the other sections come from the
// remote side alone.
TEST_F(AsrConfigTest, ARemoteConfigurationReplacesAllButTheLocalLanguageSettings) {
  struct Case {
    const char* name;
    const char* local;
    const char* remote;
    const char* merged;
  };
  // Just a null or missing local member gives way to the remote one. An empty list is a value:
  // othersLanguageHints [] is carried over in the third case.
  const Case cases[] = {
      {"local provider, qwen and credentials have no effect; language settings win",
       R"({"provider":"generic","qwen":{"apiKey":"LOCALQWEN"},"llm":{"apiKey":"L"},
           "tingwu":{"accessKeyId":"LOCAL","region":"cn-shanghai","appKey":"LA","sourceLanguage":"en",
                     "translationTargets":["ja"],"outputLevel":1}})",
       R"({"provider":"tingwu","llm":{"apiKey":"R"},
           "tingwu":{"accessKeyId":"REMOTE","region":"cn-beijing","appKey":"RA","sourceLanguage":"cn","speakerCount":3}})",
       R"({"provider":"tingwu","llm":{"apiKey":"R"},
           "tingwu":{"accessKeyId":"REMOTE","region":"cn-beijing","appKey":"RA","sourceLanguage":"en","speakerCount":3,
                     "translationTargets":["ja"],"outputLevel":1}})"},
      {"a local null keeps the remote value", R"({"tingwu":{"sourceLanguage":null,"languageHints":["en"]}})",
       R"({"provider":"tingwu","tingwu":{"sourceLanguage":"yue"}})",
       R"({"provider":"tingwu","tingwu":{"sourceLanguage":"yue","languageHints":["en"]}})"},
      {"every language key in order over a remote without tingwu",
       R"({"tingwu":{"othersLanguageHints":[],"othersSourceLanguage":"cn","speakerCount":2,"diarizationEnabled":true,
                     "outputLevel":3,"translationTargets":["en"],"languageHints":["ko"],"sourceLanguage":"ko",
                     "accessKeyId":"X"}})",
       R"({"provider":"tingwu"})",
       R"({"provider":"tingwu","tingwu":{"sourceLanguage":"ko","languageHints":["ko"],"translationTargets":["en"],
           "outputLevel":3,"diarizationEnabled":true,"speakerCount":2,"othersSourceLanguage":"cn",
           "othersLanguageHints":[]}})"},
      {"a local document without tingwu leaves the remote one as it is", R"({"provider":"generic"})",
       R"({"provider":"tingwu","tingwu":{"sourceLanguage":"cn"}})",
       R"({"provider":"tingwu","tingwu":{"sourceLanguage":"cn"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A remote configuration stays in memory once it has been read, so without this the second
    // case would still see the first case's document.
    RemoteConfig::forgetMemoryCopy();
    writeFile(cwd() + "/config/asr.json", c.local);
    writeRemoteCache(Json::parse(c.remote), systemClock().nowEpochMs());
    const Json merged = AsrConfig::loadRaw();
    // Comparing the text makes member order count. In the first case sourceLanguage keeps its
    // remote place with the local value "en", while translationTargets and outputLevel, which the
    // remote lacks, go to the end. In the third case the added members follow a fixed order, not
    // that of the local file.
    EXPECT_EQ(merged.dump(), Json::parse(c.merged).dump());
  }
}

TEST_F(AsrConfigTest, NoOrAnEmptyRemoteConfigurationKeepsTheLocalDocument) {
  writeFile(cwd() + "/config/asr.json", kTingwuDoc);
  EXPECT_EQ(AsrConfig::loadRaw(), Json::parse(kTingwuDoc.constData()));
  // An empty object in the cache counts as no remote configuration. Were it merged as one,
  // accessKeyId and region would vanish from the result, because they are not language settings.
  writeRemoteCache(Json::object(), systemClock().nowEpochMs());
  EXPECT_EQ(AsrConfig::loadRaw(), Json::parse(kTingwuDoc.constData()));
}

TEST_F(AsrConfigTest, TheQwenKeyFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* document;
    std::optional<QByteArray> model, url;
    bool injected;
  };
  const Case cases[] = {
      {"no qwen section, provider tingwu", R"({"provider":"tingwu","tingwu":{}})", std::nullopt, std::nullopt, true},
      {"a qwen section without a key is replaced", R"({"qwen":{"model":"old","languageHints":["ko"]}})",
       QByteArray("qwen-custom"), QByteArray("wss://qwen.test/ws"), true},
      {"an empty key counts as none", R"({"qwen":{"apiKey":""}})", std::nullopt, std::nullopt, true},
      {"a key in the document wins", R"({"qwen":{"apiKey":"DOCKEY"}})", std::nullopt, std::nullopt, false},
  };
  // Set for all the cases, so that the document alone decides whether the key is used.
  ScopedEnvVar key("DASHSCOPE_API_KEY", QByteArray("ENVKEY"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvVar model("QWEN_ASR_MODEL", c.model);
    ScopedEnvVar url("DASHSCOPE_WS_URL", c.url);
    writeFile(cwd() + "/config/asr.json", c.document);
    const Json raw = AsrConfig::loadRaw();
    const AsrConfig config = AsrConfig::load();
    // Qwen is expected even where the document says tingwu: a key, from the document or from the
    // environment, outranks the provider member.
    ASSERT_EQ(config.provider().name(), "qwen");
    // With a key of its own the document's section is left alone, so there is no injected section
    // to compare.
    if (!c.injected) {
      EXPECT_EQ(config.startAs<QwenStartConfig>()->apiKey, "DOCKEY");
      continue;
    }
    // Built from nothing, because the injected section replaces the document's and is not merged
    // into it: the model "old" and the hint "ko" of the second case must be gone.
    Json expected = Json::object();
    expected["apiKey"] = "ENVKEY";
    // The model and the address each fall back to their own default when their variable is not
    // set.
    expected["model"] = c.model ? c.model->toStdString() : "qwen-audio-3.1-asr-flash-streaming";
    expected["url"] = c.url ? c.url->toStdString() : kDefaultQwenUrl.toStdString();
    expected["languageHints"] = Json::array();
    EXPECT_EQ(raw["qwen"].dump(), expected.dump());
    EXPECT_EQ(config.startAs<QwenStartConfig>()->apiKey, "ENVKEY");
    EXPECT_EQ(config.startAs<QwenStartConfig>()->model, QString::fromStdString(expected["model"]));
    EXPECT_TRUE(config.startAs<QwenStartConfig>()->languageHints.isEmpty());
    EXPECT_TRUE(config.startAs<QwenStartConfig>()->vocabulary.isEmpty());
  }
}

TEST_F(AsrConfigTest, ProviderChoice) {
  // These two are used just for the empty document. The "Tingwu" case has no generic section and
  // yet expects an empty address, and "u2" without a token gets an empty one, not GENTOKEN.
  ScopedEnvVar asrUrl("ASR_URL", QByteArray("wss://generic.test/listen"));
  ScopedEnvVar asrToken("ASR_TOKEN", QByteArray("GENTOKEN"));
  struct Case {
    const char* name;
    const char* document;
    QString provider;
    QString url, token;
  };
  // The provider text is matched exactly, so "Tingwu" with a capital gives the generic service. A
  // blank key counts as none, and a provider of "qwen" is not enough without a key.
  const Case cases[] = {
      {"an empty document: the environment's generic service", "{}", "generic", "wss://generic.test/listen",
       "GENTOKEN"},
      {"a blank qwen key does not choose qwen", R"({"qwen":{"apiKey":"   "},"generic":{"url":"u","token":"t"}})",
       "generic", "u", "t"},
      {"provider qwen without a key is generic", R"({"provider":"qwen","generic":{"url":"u2"}})", "generic", "u2", ""},
      {"another provider text is generic", R"({"provider":"Tingwu","tingwu":{"accessKeyId":"A"}})", "generic", "", ""},
      {"a qwen key wins over the provider", R"({"provider":"tingwu","qwen":{"apiKey":" QK "}})", "qwen", "", ""},
      {"tingwu", R"({"provider":"tingwu"})", "tingwu", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a parsed document directly, so neither the file search nor the remote cache plays a
    // part in these cases.
    const AsrConfig config = AsrConfig::_fromJson(Json::parse(c.document));
    EXPECT_EQ(config.provider().name(), c.provider);
    // When another provider was chosen there is no generic configuration, and an empty one stands
    // in; that is why the tingwu and qwen cases expect an empty address and token.
    const GenericStartConfig generic =
        config.startAs<GenericStartConfig>() ? *config.startAs<GenericStartConfig>() : GenericStartConfig{};
    EXPECT_EQ(generic.url, c.url);
    EXPECT_EQ(generic.token, c.token);
    // A start configuration exists just for the chosen provider; asking for another provider's
    // type gives null.
    EXPECT_EQ(config.startAs<TingwuStartConfig>() != nullptr, c.provider == "tingwu");
    EXPECT_EQ(config.startAs<QwenStartConfig>() != nullptr, c.provider == "qwen");
  }
  const AsrConfig qwen = AsrConfig::_fromJson(Json::parse(R"({"qwen":{"apiKey":" QK ","languageHints":["zh"]}})"));
  // Spaces around the key are trimmed, so " QK " is used as "QK"; the missing address and model
  // take their defaults.
  EXPECT_EQ(qwen.startAs<QwenStartConfig>()->apiKey, "QK");
  EXPECT_EQ(qwen.startAs<QwenStartConfig>()->url, kDefaultQwenUrl);
  EXPECT_EQ(qwen.startAs<QwenStartConfig>()->model, "qwen-audio-3.1-asr-flash-streaming");
  EXPECT_EQ(qwen.startAs<QwenStartConfig>()->languageHints, QStringList{"zh"});

  const AsrConfig tingwu = AsrConfig::_fromJson(Json::parse(R"({"provider":"tingwu"})"));
  // What an almost empty tingwu document gives. These defaults are not the built-in document's: a
  // missing sourceLanguage becomes "cn" here, while the built-in one says "multilingual". The
  // whole struct is compared, so a member not set here must keep its own initial value.
  TingwuStartConfig defaults;
  defaults.region = "cn-beijing";
  defaults.sourceLanguage = "cn";
  defaults.outputLevel = 2;
  EXPECT_EQ(*tingwu.startAs<TingwuStartConfig>(), defaults);

  const AsrConfig full = AsrConfig::_fromJson(Json::parse(
      R"({"provider":"tingwu","tingwu":{"accessKeyId":"ID","accessKeySecret":"SEC","appKey":"APP","region":"cn-shanghai",
          "sourceLanguage":"en","languageHints":["en"],"translationTargets":["cn"],"outputLevel":1,
          "diarizationEnabled":true,"speakerCount":4}})"));
  EXPECT_EQ(full.startAs<TingwuStartConfig>()->accessKeyId, "ID");
  EXPECT_EQ(full.startAs<TingwuStartConfig>()->accessKeySecret, "SEC");
  EXPECT_EQ(full.startAs<TingwuStartConfig>()->appKey, "APP");
  EXPECT_EQ(full.startAs<TingwuStartConfig>()->region, "cn-shanghai");
  EXPECT_EQ(full.startAs<TingwuStartConfig>()->translationTargets, QStringList{"cn"});
  EXPECT_EQ(full.startAs<TingwuStartConfig>()->outputLevel, 1u);
  EXPECT_TRUE(full.startAs<TingwuStartConfig>()->diarizationEnabled);
  EXPECT_EQ(full.startAs<TingwuStartConfig>()->speakerCount, 4u);
  // Optional members missing from the document stay without a value and do not become empty
  // strings.
  EXPECT_FALSE(full.startAs<TingwuStartConfig>()->phraseId.has_value());
  EXPECT_FALSE(full.startAs<TingwuStartConfig>()->securityToken.has_value());
}

TEST_F(AsrConfigTest, AMemberOfTheWrongTypeFailsTheLoad) {
  // Values are not converted: the text "2" is no number, 2.5 is not rounded, -1 is refused for a
  // count, and a single wrong element spoils a list.
  const char* documents[] = {
      R"({"qwen":"key"})",
      R"({"qwen":{"apiKey":5}})",
      R"({"provider":1})",
      R"({"provider":"tingwu","tingwu":[]})",
      R"({"provider":"tingwu","tingwu":{"region":5}})",
      R"({"provider":"tingwu","tingwu":{"outputLevel":"2"}})",
      R"({"provider":"tingwu","tingwu":{"outputLevel":2.5}})",
      R"({"provider":"tingwu","tingwu":{"speakerCount":-1}})",
      R"({"provider":"tingwu","tingwu":{"diarizationEnabled":"yes"}})",
      R"({"provider":"tingwu","tingwu":{"languageHints":["en",3]}})",
      R"({"provider":"tingwu","tingwu":{"translationTargets":"en"}})",
      R"({"generic":{"url":["wss://x"]}})",
  };
  for (const char* d : documents) {
    SCOPED_TRACE(d);
    writeFile(cwd() + "/config/asr.json", d);
    // Unlike a file that cannot be parsed, which falls back to the default, a readable object with
    // a member of the wrong type makes the load throw.
    EXPECT_THROW(AsrConfig::load(), ConfigTypeError);
  }
  // Null counts as absent.
  writeFile(cwd() + "/config/asr.json", R"({"provider":"tingwu","qwen":null,"tingwu":{"region":null}})");
  // The null section does not choose qwen, and the null region takes its default as if it had been
  // left out.
  EXPECT_EQ(AsrConfig::load().startAs<TingwuStartConfig>()->region, "cn-beijing");
}

// The start-up's load reads the files on a worker: the same configuration as load(), and the
// remote cache it read becomes the memory copy, as with cached().
TEST_F(AsrConfigTest, TheBackgroundLoadGivesWhatLoadGives) {
  // The two documents disagree on the provider and on the source language, so the result shows
  // that the merge ran: tingwu comes from the remote side and "ja" from the local one.
  writeFile(cwd() + "/config/asr.json", R"({"provider":"generic","tingwu":{"sourceLanguage":"ja",
                                            "translationTargets":["en"]}})");
  writeRemoteCache(Json::parse(R"({"provider":"tingwu","tingwu":{"accessKeyId":"REMOTE","sourceLanguage":"cn"}})"),
                   systemClock().nowEpochMs());
  const AsrConfig background = await(AsrConfig::loadInBackground());
  ASSERT_EQ(background.provider().name(), "tingwu");
  // Run before the cache file is removed, and through both ways of reading, which must agree.
  EXPECT_EQ(await(RemoteConfig::cachedInBackground()), RemoteConfig::cached()) << "the memory copy, twice";
  EXPECT_EQ(background.startAs<TingwuStartConfig>()->accessKeyId, "REMOTE");
  EXPECT_EQ(background.startAs<TingwuStartConfig>()->sourceLanguage, "ja");
  EXPECT_EQ(background.startAs<TingwuStartConfig>()->translationTargets, QStringList{"en"});
  // With the file gone, REMOTE can come from nowhere but the copy that the background load left in
  // memory.
  QFile::remove(RemoteConfig::cacheFilePath());
  const AsrConfig later = AsrConfig::load();
  ASSERT_TRUE(later.startAs<TingwuStartConfig>());
  EXPECT_EQ(later.startAs<TingwuStartConfig>()->accessKeyId, "REMOTE") << "the memory copy outlives the file";
  EXPECT_EQ(later.startAs<TingwuStartConfig>()->sourceLanguage,
            background.startAs<TingwuStartConfig>()->sourceLanguage);

  writeFile(cwd() + "/config/asr.json", R"({"tingwu":{"sourceLanguage":7}})");
  // An error raised on the worker reaches the caller through await. The local 7 is laid over the
  // remote "cn", so the wrong type arrives in the merged document.
  EXPECT_THROW(await(AsrConfig::loadInBackground()), ConfigTypeError);
}

TEST_F(AsrConfigTest, EveryLoadReadsTheFileAgain) {
  writeFile(cwd() + "/config/asr.json", R"({"provider":"tingwu"})");
  EXPECT_EQ(AsrConfig::load().provider().name(), "tingwu");
  writeFile(cwd() + "/config/asr.json", R"({"generic":{"url":"wss://g"}})");
  // The second text names no provider, so a load that had kept the first would still answer tingwu
  // and give a null pointer here.
  EXPECT_EQ(AsrConfig::load().startAs<GenericStartConfig>()->url, "wss://g");
}

TEST_F(AsrConfigTest, SaveRawWritesTheDocumentIndentedInItsOwnOrder) {
  const QString path = cwd() + "/app/config/asr.json";
  // The file must exist beforehand: a save goes to the file the search finds, here the one under
  // app/config.
  writeFile(path, "{}");
  const Json doc =
      Json::parse(R"({"tingwu":{"sourceLanguage":"中文","languageHints":[]},"provider":"tingwu","a":[1]})");
  AsrConfig::saveRaw(doc);
  // Two spaces of indent, Chinese text as plain UTF-8 without escapes, an empty list on one line,
  // members in the order given, and no newline at the end.
  EXPECT_EQ(readFile(path),
            QByteArray("{\n  \"tingwu\": {\n    \"sourceLanguage\": \"中文\",\n    \"languageHints\": []\n  },\n"
                       "  \"provider\": \"tingwu\",\n  \"a\": [\n    1\n  ]\n}"));
  // A configuration may hold keys, so the saved file is open to its owner alone.
  EXPECT_EQ(modeOf(path), 0600);
}

// A fresh install: no file anywhere and no "config" folder below the working directory.
TEST_F(AsrConfigTest, SaveRawWithoutAFileWritesTheUsersOwnFileWhichTheNextLoadReads) {
  struct Case {
    const char* what;
    std::optional<QByteArray> xdgConfigHome;  // none: unset
    QString expectedDir;                      // relative to HOME
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME", QByteArray("/xdg"), "/xdg/Parlivo"},
      {"no XDG_CONFIG_HOME", std::nullopt, "/.config/Parlivo"},
      {"a relative XDG_CONFIG_HOME is ignored", QByteArray("rel"), "/.config/Parlivo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<QByteArray> xdg = c.xdgConfigHome;
    // The absolute case is moved below the temporary home, whose path is not known in the table.
    // "rel" is passed on unchanged, because being relative is what that case tests.
    if (xdg && xdg->startsWith('/')) xdg = home_.path().toUtf8() + *xdg;
    ScopedEnvVar env("XDG_CONFIG_HOME", xdg);
    const QString dir = home_.path() + c.expectedDir;
    EXPECT_EQ(AsrConfig::userConfigFile(), dir + "/asr.json");
    // Without a file to be found the save has to pick the place itself; a leftover file would turn
    // this into an ordinary overwrite.
    ASSERT_FALSE(AsrConfig::_findConfigFile().has_value());
    AsrConfig::saveRaw(Json::parse(R"({"provider":"tingwu","tingwu":{"sourceLanguage":"ja"}})"));
    EXPECT_EQ(readFile(dir + "/asr.json"), QByteArray("{\n  \"provider\": \"tingwu\",\n  \"tingwu\": {\n"
                                                      "    \"sourceLanguage\": \"ja\"\n  }\n}"));
    // The save creates the missing folder too, and closes it to everyone but its owner.
    EXPECT_EQ(modeOf(dir), 0700);
    EXPECT_EQ(modeOf(dir + "/asr.json"), 0600);
    // The save must not create a "config" folder in whatever directory the program was started
    // from.
    EXPECT_FALSE(QFileInfo::exists(cwd() + "/config"));
    EXPECT_EQ(AsrConfig::_findConfigFile(), dir + "/asr.json");
    EXPECT_EQ(AsrConfig::load().startAs<TingwuStartConfig>()->sourceLanguage, "ja");
    // The last two cases use the same folder, so the file of one would make the other fail its
    // check that nothing is found.
    QDir(dir).removeRecursively();
  }
}

TEST_F(AsrConfigTest, SaveRawWritesTheTargetOfASymbolicLinkAndKeepsTheLink) {
  // config/asr.json -> shared/link.json -> real/asr.json
  const QString real = root_.path() + "/real/asr.json";
  writeFile(real, R"({"provider":"generic"})");
  QDir().mkpath(root_.path() + "/shared");
  QDir().mkpath(cwd() + "/config");
  // The link's relative target counts from the folder the link is in, shared/, and not from the
  // working directory; a save that resolved it from elsewhere would miss the real file.
  ASSERT_TRUE(QFile::link("../real/asr.json", root_.path() + "/shared/link.json"));
  ASSERT_TRUE(QFile::link(root_.path() + "/shared/link.json", cwd() + "/config/asr.json"));
  AsrConfig::saveRaw(Json::parse(R"({"provider":"tingwu"})"));
  EXPECT_EQ(readFile(real), QByteArray("{\n  \"provider\": \"tingwu\"\n}"));
  // Replacing the file by renaming over its path would turn the link into a plain file, so both
  // links of the chain are checked.
  EXPECT_TRUE(QFileInfo(cwd() + "/config/asr.json").isSymLink());
  EXPECT_TRUE(QFileInfo(root_.path() + "/shared/link.json").isSymLink());
  // Hidden and system entries are listed as well; on Unix QDir counts a dangling link as a system
  // entry, so such leftovers would show up too.
  EXPECT_EQ(QDir(root_.path() + "/shared").entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList{"link.json"})
      << "no temporary file is left beside a link";
  EXPECT_EQ(AsrConfig::load().provider().name(), "tingwu");
}

TEST_F(AsrConfigTest, SaveRawReportsTheFileItCouldNotWrite) {
  // A folder where the file should go is a plain file.
  writeFile(home_.path() + "/.config/Parlivo", "not a folder");
  try {
    // The target's parent is a plain file, so the write fails even for root, which a folder
    // without write permission would not ensure.
    AsrConfig::saveRaw(Json::object());
    FAIL() << "the save went through";
  } catch (const ConfigWriteError& e) {
    // The error names the file that was to be written, not the parent that stood in the way.
    EXPECT_EQ(e.path(), home_.configDir() + "/asr.json");
  }
}

TEST_F(AsrConfigTest, SaveLocalWritesNeitherRemoteMembersNorEnvironmentKeys) {
  const QString path = cwd() + "/config/asr.json";
  writeFile(
      path,
      R"({"provider":"tingwu","tingwu":{"accessKeyId":"MINE","sourceLanguage":"cn","speakerCount":2,"extra":1}})");
  // Each outside value has a text of its own, so any that leaks into the saved file can be found
  // and named.
  writeRemoteCache(Json::parse(R"({"provider":"tingwu","llm":{"apiKey":"REMOTE-LLM-KEY"},
                                   "tingwu":{"accessKeyId":"REMOTE-ID","accessKeySecret":"REMOTE-SECRET"}})"),
                   systemClock().nowEpochMs());
  ScopedEnvVar key("DASHSCOPE_API_KEY", QByteArray("ENV-DASHSCOPE-KEY"));
  // The save starts from the local file and not from the merged view a load gives; otherwise
  // remote and environment keys would end up on disk.
  AsrConfig::saveLocal({"en", "ja", 1, true});
  const QByteArray written = readFile(path);
  for (const char* secret : {"REMOTE-LLM-KEY", "REMOTE-ID", "REMOTE-SECRET", "ENV-DASHSCOPE-KEY"})
    EXPECT_FALSE(written.contains(secret)) << secret;
  // Members already present keep their place, so "en" takes the spot of "cn"; speakerCount and the
  // unknown "extra" are untouched, and new members go to the end. The hints are saved as an empty
  // list for "en".
  EXPECT_EQ(Json::parse(written.toStdString()).dump(),
            Json::parse(R"({"provider":"tingwu","tingwu":{"accessKeyId":"MINE","sourceLanguage":"en","speakerCount":2,
                            "extra":1,"translationTargets":["ja"],"outputLevel":1,"diarizationEnabled":true,
                            "languageHints":[]}})")
                .dump());
  EXPECT_EQ(modeOf(path), 0600);
  // The merged view still takes the saved language settings over the remote ones.
  const Json merged = AsrConfig::loadRaw();
  EXPECT_EQ(merged["tingwu"]["accessKeyId"], "REMOTE-ID");
  EXPECT_EQ(merged["tingwu"]["sourceLanguage"], "en");
  EXPECT_EQ(merged["tingwu"]["translationTargets"], Json::array({"ja"}));
}

// With no file anywhere, the save starts from the built-in default and writes the result to the
// user's own file.
TEST_F(AsrConfigTest, SaveLocalWithoutATargetAndOnTheBuiltInDefault) {
  AsrConfig::saveLocal({"multilingual", "", 2, false});
  const Json written = Json::parse(readFile(home_.configDir() + "/asr.json").toStdString());
  // Two members differ from the default: the empty target becomes an empty list, and the speaker
  // setting is turned off. The hints "ko" and "cn" stay for "multilingual", whereas saving "en"
  // empties them.
  Json expected = AsrConfig::_builtin();
  expected["tingwu"]["translationTargets"] = Json::array();
  expected["tingwu"]["diarizationEnabled"] = false;
  EXPECT_EQ(written.dump(), expected.dump());
}

TEST_F(AsrConfigTest, SaveLocalRefusesATingwuThatIsNotAnObject) {
  const QString path = cwd() + "/config/asr.json";
  writeFile(path, R"({"tingwu":"broken"})");
  EXPECT_THROW(AsrConfig::saveLocal({"en", "", 2, false}), ConfigTypeError);
  // The error comes before anything is written, so the user's text is kept byte for byte.
  EXPECT_EQ(readFile(path), QByteArray(R"({"tingwu":"broken"})"));
}

TEST(LanguageOptionsTest, Tables) {
  // The order is pinned as well as the set, so inserting a code in the middle fails here.
  EXPECT_EQ(knownLanguageCodes(), QStringList({"multilingual", "cn", "en", "yue", "ja", "ko", "fspk", "de", "fr", "ru",
                                               "es", "pt", "it", "th", "vi", "ar", "id", "hi"}));
  EXPECT_EQ(tingwuSourceLanguages().size(), 7);
  EXPECT_EQ(tingwuSourceLanguages().front().label, "多语种自由说（中/英/日/韩/粤/德/法/俄）");
  EXPECT_EQ(qwenSourceLanguages().size(), 18);
  EXPECT_EQ(qwenSourceLanguages()[6].label, "中英文自由说（更准）");
  // Ends the test on a wrong size, because front() and back() below need a list that is not empty.
  ASSERT_EQ(translationTargetLanguages().size(), 16);
  // The first choice has an empty code and stands for no translation, which matches the empty
  // target that saveLocal accepts.
  EXPECT_EQ(translationTargetLanguages().front().code, "");
  EXPECT_EQ(translationTargetLanguages().front().label, "不翻译");
  EXPECT_EQ(translationTargetLanguages().back().code, "hi");

  // Codes are mapped, not passed through: "cn" becomes "zh" and "fspk" becomes "zh" and "en".
  // Codes without a hint give an empty list, among them "yue", "multilingual" and "zh", which is a
  // hint but not one of the known codes.
  const QList<QPair<QString, QStringList>> hints{
      {"cn", {"zh"}}, {"fspk", {"zh", "en"}}, {"en", {"en"}}, {"hi", {"hi"}}, {"ko", {"ko"}},
      {"yue", {}},    {"multilingual", {}},   {"zh", {}},     {"", {}},
  };
  for (const auto& [code, expected] : hints) EXPECT_EQ(qwenLanguageHints(code), expected) << code.toStdString();
}

}  // namespace
