// Putting the JavaScript agent into a page: body lookups with their fallbacks, init texts, the
// script tag in every mode with its placeholders, request text kept as data, and agent names.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Text.h"
#include "support/WireBytes.h"
#include "agent/JsAgentFeature.h"
#include "technology/ws/SpecificInjectionSettings.h"
#include "technology/ws/InjectionBehavior.h"
#include "support/LogCapture.h"
#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/JsAgentInjection.h"
#include "technology/ws/config/UemSensorConfig.h"
#include "util/String.h"
#include "util/StringPattern.h"

namespace cfg = technology::ws::config;
using agent::JsAgentFeature;
using cfg::JsAgentInjection;
using Lines = std::vector<std::string>;

namespace {

using bxtest::str;

// Calls updateDigest after setting the bodies, so features built here pass the digest check that
// the lookups apply.
JsAgentFeature feature(const char* key, const char* minified, const char* debug = "",
                       const char* gzipped = "") {
    JsAgentFeature f(key);
    f.setMinified(minified);
    f.setDebug(debug);
    f.setGzipped(gzipped);
    f.updateDigest();
    return f;
}

// Stores the feature under its own key, as the deserializer does.
void put(cfg::JsAgentFeatureMap& map, const JsAgentFeature& f) { map.put(f.getKey(), f); }

// ---------------------------------------------------------------------------------------------
// Bodies and their fallbacks

class JsAgentLookupTest : public ::testing::Test {
protected:
    // The application "shop" names "fallback" as its fallback key. addApplication gives config_
    // the raw pointer.
    JsAgentLookupTest() : app_(new cfg::ApplicationConfiguration(0)) {
        app_->name.value = "shop";
        app_->fallbackJsAgentKey.value = "fallback";
        config_.addApplication(app_);
    }

    cfg::JsAgentFeatureMap& map() { return config_.jsAgentFeatures.value; }
    // Passes app_ so the application's fallback key applies. A null log means warnings are not
    // captured.
    std::string minified(const char* key, util::Log* log = nullptr) {
        return str(JsAgentInjection::getJSAgentMinified(config_, log, key, app_));
    }

    cfg::UemSensorConfig config_;
    cfg::ApplicationConfiguration* app_;  // owned by config_
};

TEST_F(JsAgentLookupTest, FallbackOrder) {
    put(map(), feature("agent", "agent();"));
    put(map(), feature("fallback", "fallback();"));
    put(map(), feature("bootstrap_Default Application", "boot();"));

    EXPECT_EQ("agent();", minified("agent"));
    // A missing "bootstrap..." key takes the bootstrap default before the application's fallback.
    EXPECT_EQ("boot();", minified("bootstrap_shop"));
    // Any other missing key goes straight to the fallback.
    EXPECT_EQ("fallback();", minified("missing"));
    // Only a key that begins with "bootstrap" takes the bootstrap default; "xbootstrap" does not
    // qualify.
    EXPECT_EQ("fallback();", minified("xbootstrap"));

    // Once the bootstrap default is gone, bootstrap keys fall through to the application's
    // fallback.
    map().remove("bootstrap_Default Application");
    EXPECT_EQ("fallback();", minified("bootstrap_shop"));
    // No application: no fallback key.
    EXPECT_EQ(nullptr, JsAgentInjection::findJsAgentFeature(map(), "missing", nullptr));
    // hasJsAgent checks only the exact key. "missing" is false even though a fallback is present.
    EXPECT_TRUE(JsAgentInjection::hasJsAgent(config_, "agent"));
    EXPECT_FALSE(JsAgentInjection::hasJsAgent(config_, "missing"));
}

TEST_F(JsAgentLookupTest, EachFormGivesItsBody) {
    put(map(), feature("agent", "m", "d", "g"));
    // All three getters read the same feature, each returning its own body.
    EXPECT_EQ("m", str(JsAgentInjection::getJSAgentMinified(config_, nullptr, "agent", app_)));
    EXPECT_EQ("d", str(JsAgentInjection::getJSAgentDebug(config_, nullptr, "agent", app_)));
    EXPECT_EQ("g", str(JsAgentInjection::getJSAgentGzipped(config_, nullptr, "agent", app_)));
}

TEST_F(JsAgentLookupTest, NothingFoundWarnsPerFormAndGivesEmpty) {
    bxtest::LogCapture log;
    // A failed lookup returns an empty text and writes one warning per call.
    EXPECT_EQ("", minified("gone", log.get()));
    EXPECT_EQ("", str(JsAgentInjection::getJSAgentDebug(config_, log.get(), "gone", app_)));
    // The newline in the key appears in the log as \x0a, which keeps each warning on a single
    // line.
    EXPECT_EQ("", str(JsAgentInjection::getJSAgentGzipped(config_, log.get(), "gone\nforged", app_)));
    EXPECT_EQ((Lines{
                  "UemSensorConfig::getJSAgentMinified: JS agent with key gone could not be found "
                  "and fallback is not available.",
                  "UemSensorConfig::getJSAgentDebug: JS agent with key gone could not be found "
                  "and fallback is not available.",
                  "UemSensorConfig::getJSAgentGzipped: JS agent with key gone\\x0aforged could not "
                  "be found and fallback is not available.",
              }),
              log.messages());
}

TEST_F(JsAgentLookupTest, FeatureWithAWrongDigestIsNeverServed) {
    cfg::JsAgentFeatureMapAttribute good;
    put(good.value, feature("agent", "good();"));
    cfg::JsAgentFeatureMapAttribute evil;
    put(evil.value, feature("evil", "evil();"));
    bxtest::Bytes damaged = bxtest::writtenBy(evil);
    // The digest ends the serialized stream, so the last byte is a digest byte.
    damaged.back() = static_cast<unsigned char>(damaged.back() ^ 0x01);  // last digest byte
    const bxtest::Bytes valid = bxtest::writtenBy(good);
    // Count 2, then both features without their own counts.
    bxtest::Bytes stream = bxtest::Wire().i32(2);
    // Skips the first four bytes of each stream, its own count, so both features follow the single
    // count of 2.
    stream.insert(stream.end(), damaged.begin() + 4, damaged.end());
    stream.insert(stream.end(), valid.begin() + 4, valid.end());

    put(map(), feature("evil", "earlier();"));  // the read replaces the whole map
    auto reader = bxtest::readerOf(stream);
    config_.jsAgentFeatures.deserialize(*reader);
    // Neither the earlier "evil" nor the tampered one is present after the read.
    EXPECT_FALSE(JsAgentInjection::hasJsAgent(config_, "evil"));
    EXPECT_TRUE(JsAgentInjection::hasJsAgent(config_, "agent"));
    // The missing feature falls back like any other missing key.
    EXPECT_EQ("", minified("evil"));
    put(map(), feature("fallback", "fallback();"));
    // Once a fallback exists, the dropped key is served the fallback, like any missing key.
    EXPECT_EQ("fallback();", minified("evil"));
}

// ---------------------------------------------------------------------------------------------
// Init configuration and init code

TEST_F(JsAgentLookupTest, InitConfigFallsBackToTheDefaultApplication) {
    // config_ provides a default application without one being added.
    cfg::ApplicationConfiguration* def = config_.getDefaultApplication();
    ASSERT_NE(nullptr, def);
    app_->initConfigKey.value = "shop_cfg";
    def->initConfigKey.value = "def_cfg";
    put(map(), feature("def_cfg", "defMin", "defDbg"));

    // The application's key "shop_cfg" is not stored, so the default application's key is used.
    // The boolean picks the debug body.
    EXPECT_EQ("defMin", str(JsAgentInjection::getInitConfig(config_, nullptr, *app_, false)));
    EXPECT_EQ("defDbg", str(JsAgentInjection::getInitConfig(config_, nullptr, *app_, true)));
    put(map(), feature("shop_cfg", "shopMin", "shopDbg"));
    EXPECT_EQ("shopMin", str(JsAgentInjection::getInitConfig(config_, nullptr, *app_, false)));
    EXPECT_EQ("shopDbg", str(JsAgentInjection::getInitConfig(config_, nullptr, *app_, true)));

    bxtest::LogCapture log;
    map().clear();
    // With neither key present, the result is empty and one warning names both keys.
    EXPECT_EQ("", str(JsAgentInjection::getInitConfig(config_, log.get(), *app_, false)));
    EXPECT_EQ((Lines{"ApplicationConfiguration::getInitConfig: Init configs with keys shop_cfg and "
                     "def_cfg could not be found."}),
              log.messages());
}

TEST_F(JsAgentLookupTest, InitCodeUsesOnlyTheApplicationsKey) {
    app_->initCodeKey.value = "shop_code";
    config_.getDefaultApplication()->initCodeKey.value = "def_code";
    put(map(), feature("def_code", "never"));
    put(map(), feature("fallback", "never either"));

    bxtest::LogCapture log;
    // The init code ignores both the default application's key and the application's fallback key,
    // even though both features exist.
    EXPECT_EQ("", str(JsAgentInjection::getInitCode(config_, log.get(), *app_, false)));
    EXPECT_EQ((Lines{"ApplicationConfiguration::getInitCode: Init code with key shop_code could not "
                     "be found."}),
              log.messages());
    put(map(), feature("shop_code", "codeMin", "codeDbg"));
    EXPECT_EQ("codeMin", str(JsAgentInjection::getInitCode(config_, nullptr, *app_, false)));
    EXPECT_EQ("codeDbg", str(JsAgentInjection::getInitCode(config_, nullptr, *app_, true)));
}

// ---------------------------------------------------------------------------------------------
// Script tag

class ScriptTagTest : public ::testing::Test {
protected:
    // The init config holds every placeholder and the init code holds two, so the tests can see
    // which text gets replaced.
    ScriptTagTest() : app_(0), default_(1) {
        app_.agentUri.value = "/a.js";
        app_.debugAgentUri.value = "/a-debug.js";
        app_.initConfigKey.value = "cfg";
        app_.initCodeKey.value = "code";
        put(features_, feature("cfg", "init(#AUTO#,#REQUEST_ID#,#RESPONSE_ID#,'#DOMAIN#',#AUTO#);",
                               "dbgInit(#REQUEST_ID#);"));
        put(features_, feature("code", "code(#AUTO#,#DOMAIN#);", "dbgCode();"));
    }

    // Sets the mode, then builds the tag with request id 7, response id 9, the fixture's features
    // and default_ as the default application.
    std::string tag(int mode, const char* domain = "x", bool debug = false, bool omitCode = false,
                    util::Log* log = nullptr) {
        app_.scriptTagMode.value = mode;
        // omitCode leaves the init code out of the inline script, and log receives the warnings
        // for init texts that are missing.
        return str(JsAgentInjection::getScriptTag(app_, log, domain, debug, 7, 9, features_,
                                                  omitCode, &default_));
    }

    cfg::ApplicationConfiguration app_;
    cfg::ApplicationConfiguration default_;
    cfg::JsAgentFeatureMap features_;
};

TEST_F(ScriptTagTest, ConfigAttributeExample) {
    util::String out("prefix:");
    // Appends to out: pipe-separated agentUri, rid with the RID_ prefix, rpid and domain, then the
    // suffix with each % doubled.
    JsAgentInjection::buildConfigAttribute(out, "x", 7, 9, "x=5%", "/a.js", false);
    EXPECT_EQ("prefix:agentUri=/a.js|rid=RID_7|rpid=9|domain=x|x=5%%", str(out));

    util::String noIds;
    // With the last argument true, rid and rpid are left out; an empty domain still writes
    // "domain=".
    JsAgentInjection::buildConfigAttribute(noIds, "", 7, 9, "", "/a.js", true);
    EXPECT_EQ("agentUri=/a.js|domain=", str(noIds));

    util::String big;
    // A request id beyond 32 bits prints in full, a negative response id keeps its sign, and each
    // of the two % becomes two.
    JsAgentInjection::buildConfigAttribute(big, "h", 9007199254740993LL, -1, "%%", "/u", false);
    EXPECT_EQ("agentUri=/u|rid=RID_9007199254740993|rpid=-1|domain=h|%%%%", str(big));
}

TEST_F(ScriptTagTest, ModeOneIsExternalWithTheConfigAttribute) {
    // The suffix "x=5%" ends up doubled to "x=5%%" inside data-bxconfig.
    app_.configSuffix.value = "x=5%";
    EXPECT_EQ("<script type=\"text/javascript\" src=\"/a.js\" "
              "data-bxconfig=\"agentUri=/a.js|rid=RID_7|rpid=9|domain=x|x=5%%\"></script>",
              tag(1));
    // Debug takes the debug URI in both places; the init texts never enter this form.
    EXPECT_EQ("<script type=\"text/javascript\" src=\"/a-debug.js\" "
              "data-bxconfig=\"agentUri=/a-debug.js|rid=RID_7|rpid=9|domain=|x=5%%\"></script>",
              tag(1, "", true));
}

// In the init config, #AUTO# becomes 1, #REQUEST_ID# 7, #RESPONSE_ID# 9 and #DOMAIN# the domain.
// The init code is copied with its placeholders untouched.
TEST_F(ScriptTagTest, InlineModesReplacePlaceholdersInTheInitConfigOnly) {
    const std::string inlinePart =
        "<script type=\"text/javascript\">init(1,7,9,'x',1);code(#AUTO#,#DOMAIN#);</script>";
    // Each mode tried here gives the same plain external tag after the inline script.
    for (int mode : {0, 2, 5, -1}) {
        EXPECT_EQ(inlinePart + "<script type=\"text/javascript\" src=\"/a.js\"></script>", tag(mode))
            << mode;
    }
    // Mode 3 differs only by adding defer to the external tag.
    EXPECT_EQ(inlinePart + "<script type=\"text/javascript\" src=\"/a.js\" defer=\"defer\"></script>",
              tag(3));
}

TEST_F(ScriptTagTest, InlineVariants) {
    // Without a domain "#DOMAIN#" stays.
    EXPECT_EQ("<script type=\"text/javascript\">init(1,7,9,'#DOMAIN#',1);code(#AUTO#,#DOMAIN#);"
              "</script><script type=\"text/javascript\" src=\"/a.js\"></script>",
              tag(0, ""));
    // Debug bodies and URI; the init code can be left out.
    EXPECT_EQ("<script type=\"text/javascript\">dbgInit(7);dbgCode();</script>"
              "<script type=\"text/javascript\" src=\"/a-debug.js\"></script>",
              tag(0, "x", true));
    // With omitCode set, only the init config is inlined.
    EXPECT_EQ("<script type=\"text/javascript\">init(1,7,9,'x',1);</script>"
              "<script type=\"text/javascript\" src=\"/a.js\" defer=\"defer\"></script>",
              tag(3, "x", false, true));
}

TEST_F(ScriptTagTest, MissingInitTextsStillGiveATag) {
    features_.clear();
    bxtest::LogCapture log;
    // Even with no init texts, both script tags are written. The two warnings are one for the
    // config and one for the code.
    EXPECT_EQ("<script type=\"text/javascript\"></script>"
              "<script type=\"text/javascript\" src=\"/a.js\"></script>",
              tag(0, "x", false, false, log.get()));
    EXPECT_EQ(2u, log.messages().size());
    // The default application's init configuration stands in for a missing one.
    default_.initConfigKey.value = "def";
    put(features_, feature("def", "def(#REQUEST_ID#);"));
    // Only the default application's key is stored, and its config is used with #REQUEST_ID#
    // replaced. omitCode avoids a warning for the missing code.
    EXPECT_EQ("<script type=\"text/javascript\">def(7);</script>"
              "<script type=\"text/javascript\" src=\"/a.js\"></script>",
              tag(0, "x", false, true));
}

// Domains a request may carry that are not host names: used as if empty.
const char* const UNSAFE_DOMAINS[] = {
    "x\"><script>alert(1)</script>",
    "x'-alert(1)-'",
    "a b",
    "a/b",
    "a\nb",
    "a%41b",
    "a:80",
    "a_b",
    "\xc3\xa9.example",
    "#DOMAIN#",
    "x;y",
};

TEST_F(ScriptTagTest, DomainsThatAreNotHostNamesAreTreatedAsEmpty) {
    // These are the outputs for an empty domain; each listed domain must reproduce them exactly.
    const std::string emptyExternal = tag(1, "");
    const std::string emptyInline = tag(0, "");
    for (const char* domain : UNSAFE_DOMAINS) {
        SCOPED_TRACE(domain);
        // Each listed domain is rejected here and so behaves as empty in both tag forms and in the
        // config attribute.
        EXPECT_EQ("", str(JsAgentInjection::hostNameOrEmpty(domain)));
        EXPECT_EQ(emptyExternal, tag(1, domain));
        EXPECT_EQ(emptyInline, tag(0, domain));
        util::String attribute;
        JsAgentInjection::buildConfigAttribute(attribute, domain, 1, 2, "", "/a.js", true);
        EXPECT_EQ("agentUri=/a.js|domain=", str(attribute));
    }
    // Accepted names include uppercase letters, digits, hyphens, dots, a single label and a dotted
    // IPv4 address.
    for (const char* domain : {"example.com", "shop.example-1.CO.uk", "localhost", "10.0.0.1"}) {
        EXPECT_EQ(domain, str(JsAgentInjection::hostNameOrEmpty(domain)));
    }
    // An accepted domain reaches the inline form inside quotes and the external form at the end of
    // data-bxconfig.
    EXPECT_NE(std::string::npos, tag(0, "shop.example.com").find("'shop.example.com'"));
    EXPECT_NE(std::string::npos, tag(1, "shop.example.com").find("|domain=shop.example.com\""));
}

TEST_F(ScriptTagTest, AttributeValuesAreEscaped) {
    // The URI carries quotes, angle brackets, an ampersand, apostrophes and percent sequences.
    app_.agentUri.value = "/a.js?x=\"><script>alert('1')</script>&y=%s%n";
    app_.configSuffix.value = "k=\"v\"&%d";
    const std::string external = tag(1);
    // In both attributes &, <, >, " and ' become entities. The URI's % signs stay single, while
    // the config suffix's % is doubled (%d gives %%d).
    EXPECT_EQ("<script type=\"text/javascript\" "
              "src=\"/a.js?x=&quot;&gt;&lt;script&gt;alert(&#39;1&#39;)&lt;/script&gt;&amp;y=%s%n\" "
              "data-bxconfig=\"agentUri=/a.js?x=&quot;&gt;&lt;script&gt;alert(&#39;1&#39;)&lt;/"
              "script&gt;&amp;y=%s%n|rid=RID_7|rpid=9|domain=x|k=&quot;v&quot;&amp;%%d\"></script>",
              external);
    // Mode 3 is an inline mode, so it has no data-bxconfig; its src must still be escaped.
    const std::string inlineTag = tag(3);
    EXPECT_NE(std::string::npos,
              inlineTag.find("src=\"/a.js?x=&quot;&gt;&lt;script&gt;alert(&#39;1&#39;)&lt;/"
                             "script&gt;&amp;y=%s%n\" defer=\"defer\"></script>"));
    // The raw apostrophe text never appears unescaped in the inline form either.
    EXPECT_EQ(std::string::npos, inlineTag.find("alert('1')"));
}

// ---------------------------------------------------------------------------------------------
// Agent name

TEST(AgentNameTest, KnownHashes) {
    struct Case {
        const char* mode;
        bool flag;
        int hash;
    };
    // An application with no texts set isolates the effect of mode and flag on the hash.
    cfg::ApplicationConfiguration empty(0);
    const Case cases[] = {
        {"auto", false, -873990754},    {"none", false, -64644128},
        {"auto", true, -873990753},     {"innermost", false, 868819581},
    };
    for (const Case& c : cases) {
        // The hash depends on the application's texts, the mode text and the flag. The two "auto"
        // rows differ only in the flag and give values one apart.
        EXPECT_EQ(c.hash, JsAgentInjection::agentNameHash(empty, c.mode, c.flag)) << c.mode;
    }

    // Every text enters, each at its place (values computed outside this code).
    cfg::ApplicationConfiguration full(0);
    full.agentNameSeed.value = "s";
    full.agentUri.value = "/a.js";
    full.debugAgentUri.value = "/d.js";
    full.configSuffix.value = "x=5%";
    full.agentKey.value = "k_1";
    EXPECT_EQ(-1787002954, JsAgentInjection::agentNameHash(full, "custom", true));
    cfg::ApplicationConfiguration high(0);
    high.agentNameSeed.value = "seed\xe4";  // bytes from 0x80 up count as negative
    high.agentUri.value = "/u";
    EXPECT_EQ(1822887986, JsAgentInjection::agentNameHash(high, "outmost", false));
}

TEST(AgentNameTest, ApplyInjectionDerivesNamesAndTakesTheSettings) {
    cfg::ApplicationConfiguration app(0);
    app.name.value = "my_app";
    technology::ws::SpecificInjectionSettings settings;
    settings.addSetting(util::StringPattern("/a", 1, false), technology::ws::InjectionBehavior(4, ""));

    // The name starts with ":bxagent", then agentNameInfix (empty here), then a short suffix
    // derived from the same inputs as the hash. The encoded name doubles the underscore.
    JsAgentInjection::applyInjection(app, "auto", settings, false);
    EXPECT_EQ(":bxagentEw/5", str(app.jsAgentName.value));
    EXPECT_EQ("my__app", str(app.encodedName.value));
    EXPECT_EQ("auto", str(app.injectionMode.value));
    EXPECT_EQ(1u, app.injectionSettings.value.size());
    // The settings are taken over: pattern "/a" gives behavior kind 4 for the path "/a/b".
    EXPECT_EQ(4, app.injectionSettings.value.findBehavior("/a/b").getKind());

    app.agentNameInfix.value = "Shop";
    app.name.value = "a b_c/d";
    JsAgentInjection::applyInjection(app, "none", technology::ws::SpecificInjectionSettings(), false);
    EXPECT_EQ(":bxagentShopGVzj", str(app.jsAgentName.value));
    // In the encoded name a space becomes +, an underscore __ and a slash %2F.
    EXPECT_EQ("a+b__c%2Fd", str(app.encodedName.value));
    // Passing empty settings replaces the earlier ones; nothing is merged.
    EXPECT_EQ(0u, app.injectionSettings.value.size());

    app.isDefault.value = true;
    JsAgentInjection::applyInjection(app, "auto", settings, true);
    EXPECT_EQ(":bxagentShopFw/5", str(app.jsAgentName.value));
    // A default application is encoded as "_default" whatever its name.
    EXPECT_EQ("_default", str(app.encodedName.value));
}

}  // namespace
