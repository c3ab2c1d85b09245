// The JSON forms of the provider records as the interface sends them.
#include <gtest/gtest.h>

#include "api/hotwords.h"
#include "bridge/codec.h"
#include "qwen/qwen_start_config.h"
#include "tingwu/tingwu_start_config.h"

namespace orvelle::bridge {
namespace {

using api::hotwords::Hotword;
using api::hotwords::HotwordSyncConfig;
using qwen::QwenStartConfig;
using tingwu::TingwuStartConfig;

// The result is the error text, so std::nullopt means success and the values are then in out.
template <class T>
std::optional<std::string> decode(const std::string& text, T& out) {
  return Codec<T>::decode(json::parse(text), out);
}

TEST(ProviderRecords, TingwuStartConfigFieldsAndOptionals) {
  // The same object is used for all decodes below, so values left over from an earlier one would
  // show.
  TingwuStartConfig c;
  ASSERT_EQ(decode(R"({"accessKeyId":"id","accessKeySecret":"sec","appKey":"app","region":"cn-beijing",
      "sourceLanguage":"multilingual","languageHints":["en","ja"],"translationTargets":["cn"],"outputLevel":2,
      "diarizationEnabled":true,"speakerCount":3,"phraseId":"ph","securityToken":"tok"})",
                   c),
            std::nullopt);
  EXPECT_EQ(c.access_key_id, "id");
  EXPECT_EQ(c.access_key_secret, "sec");
  EXPECT_EQ(c.app_key, "app");
  EXPECT_EQ(c.region, "cn-beijing");
  EXPECT_EQ(c.source_language, "multilingual");
  EXPECT_EQ(c.language_hints, (std::vector<std::string>{"en", "ja"}));
  EXPECT_EQ(c.translation_targets, std::vector<std::string>{"cn"});
  EXPECT_EQ(c.output_level, 2u);
  EXPECT_TRUE(c.diarization_enabled);
  EXPECT_EQ(c.speaker_count, 3u);
  EXPECT_EQ(c.phrase_id, "ph");
  EXPECT_EQ(c.security_token, "tok");
  // Both sides are compared as JSON values, so the line breaks and spaces in the raw text do not
  // matter.
  EXPECT_EQ(Codec<TingwuStartConfig>::encode(c),
            json::parse(R"({"accessKeyId":"id","accessKeySecret":"sec","appKey":"app","region":"cn-beijing",
      "sourceLanguage":"multilingual","languageHints":["en","ja"],"translationTargets":["cn"],"outputLevel":2,
      "diarizationEnabled":true,"speakerCount":3,"phraseId":"ph","securityToken":"tok"})"));

  // Absent or null optionals are none.
  const std::string required = R"("accessKeyId":"id","accessKeySecret":"sec","appKey":"a","region":"r",
      "sourceLanguage":"cn","languageHints":[],"translationTargets":[],"outputLevel":0,"diarizationEnabled":false,
      "speakerCount":0)";
  // c still holds "ph" and "tok" from the first decode. An absent key must therefore reset the
  // optional, not just leave it alone.
  ASSERT_EQ(decode("{" + required + "}", c), std::nullopt);
  EXPECT_FALSE(c.phrase_id);
  EXPECT_FALSE(c.security_token);
  ASSERT_EQ(decode("{" + required + R"(,"phraseId":null,"securityToken":null})", c), std::nullopt);
  EXPECT_FALSE(c.security_token);
}

TEST(ProviderRecords, RefusalsNameTheFieldButNeverItsText) {
  struct Case {
    std::string text, error;
  };
  // The first text lacks nearly all fields, yet the error names only accessKeySecret, the first
  // one not found. In the second the refusal gives the kind of value, "an integer", and not the 5
  // itself.
  const Case cases[] = {
      {R"({"accessKeyId":"id"})", "field `accessKeySecret` is missing"},
      {R"({"accessKeyId":"id","accessKeySecret":5})", "field `accessKeySecret`: expected text, got an integer"},
  };
  for (const auto& c : cases) {
    TingwuStartConfig cfg;
    EXPECT_EQ(decode(c.text, cfg), c.error);
  }
  TingwuStartConfig cfg;
  // The secret is well formed here and a later field fails. A number out of range is quoted in the
  // error, which helps to find it, while the text of other fields must stay out.
  const auto err = decode(R"({"accessKeyId":"id","accessKeySecret":"sec","appKey":"a","region":"r",
      "sourceLanguage":"cn","languageHints":[],"translationTargets":[],"outputLevel":-1,"diarizationEnabled":false,
      "speakerCount":0})",
                          cfg);
  // ASSERT, because the optional is dereferenced next.
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "field `outputLevel`: expected an unsigned 32-bit integer, got -1");
  EXPECT_EQ(err->find("sec"), std::string::npos);
}

TEST(ProviderRecords, QwenAndHotwordRecords) {
  QwenStartConfig q;
  // An empty vocabulary is a value and is accepted; the same record without the key is refused
  // below, since this field is not optional.
  ASSERT_EQ(decode(R"({"url":"wss://x","apiKey":"k","model":"m","languageHints":["zh"],"vocabulary":""})", q),
            std::nullopt);
  EXPECT_EQ(q.url, "wss://x");
  EXPECT_EQ(q.api_key, "k");
  EXPECT_EQ(q.model, "m");
  EXPECT_EQ(q.language_hints, std::vector<std::string>{"zh"});
  EXPECT_EQ(q.vocabulary, "");
  EXPECT_EQ(decode(R"({"url":"wss://x","apiKey":"k","model":"m","languageHints":["zh"]})", q),
            "field `vocabulary` is missing");

  HotwordSyncConfig h;
  ASSERT_EQ(decode(R"({"accessKeyId":"i","accessKeySecret":"s","region":"cn-beijing"})", h), std::nullopt);
  // The token is the one optional field of this record, so leaving it out is no error.
  EXPECT_FALSE(h.security_token);
  Hotword w;
  ASSERT_EQ(decode(R"({"word":" Parlivo ","weight":-6})", w), std::nullopt);
  EXPECT_EQ(w.word, " Parlivo ");  // taken unchanged
  EXPECT_EQ(w.weight, -6);
  // 2147483648 is one more than the largest signed 32-bit value, 2147483647. It is refused instead
  // of wrapping round to a negative weight.
  EXPECT_EQ(decode(R"({"word":"a","weight":2147483648})", w),
            "field `weight`: expected a signed 32-bit integer, got 2147483648");

  // The type name spells out each field's name, type and place. Renaming or moving a field, or
  // turning str into opt<str>, changes this string, so such a change to a record has to be made
  // here as well.
  EXPECT_EQ(Codec<TingwuStartConfig>::type_name(),
            "TingwuStartConfig{accessKeyId:str,accessKeySecret:str,appKey:str,region:str,sourceLanguage:str,"
            "languageHints:list<str>,translationTargets:list<str>,outputLevel:u32,diarizationEnabled:bool,"
            "speakerCount:u32,phraseId:opt<str>,securityToken:opt<str>}");
  EXPECT_EQ(Codec<QwenStartConfig>::type_name(),
            "QwenStartConfig{url:str,apiKey:str,model:str,languageHints:list<str>,vocabulary:str}");
  EXPECT_EQ(Codec<HotwordSyncConfig>::type_name(),
            "HotwordSyncConfig{accessKeyId:str,accessKeySecret:str,region:str,securityToken:opt<str>}");
  EXPECT_EQ(Codec<Hotword>::type_name(), "Hotword{word:str,weight:i32}");
}

}  // namespace
}  // namespace orvelle::bridge
