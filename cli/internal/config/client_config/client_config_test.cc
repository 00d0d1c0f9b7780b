/*
 * Loads configuration records from JSON text, reads them through their accessors and encodes them
 * again, checking what each step keeps, drops or migrates. Most tests share a fixture that writes
 * the text to a file in its own temporary directory and passes the environment's user as an
 * argument. A record holds facts of its load (error, base, revision, whether it migrated) apart
 * from its editable members, so several tests edit or copy the record, or overwrite the file,
 * before they first ask for those facts. Tests that expect a drawn box id replace the random
 * source first. The tests at the end cover the default path and the key and name checks without
 * the fixture.
 */
#include "cli/internal/config/client_config/client_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/fd.h"
#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::client_config {
namespace client_config_test {
namespace {

std::string Testdata(const std::string& name) {
  return testing::SourceDir() + "/cli/internal/config/client_config/testdata/" + name;
}

// Compares text with a golden file; VANTEL_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& name, const std::string& text) {
  // After a rewrite the comparison below reads back the text just written, so an updating run
  // passes and the change shows only in the golden file itself. Unset, or any value but exactly
  // "1", means compare only.
  const std::string path = Testdata(name);
  if (const char* up = std::getenv("VANTEL_UPDATE_GOLDEN"); up != nullptr && std::strcmp(up, "1") == 0) {
    ASSERT_TRUE(base::WriteFile(path, text, 0644).ok());
  }
  EXPECT_EQ(text, testing::ReadFileOrEmpty(path)) << "golden " << name;
}

class ConfigFile : public ::testing::Test {
 protected:
  // Loads text written to a fresh file.
  base::Error LoadText(const std::string& text, Config& out, std::string_view env_user = "envu") {
    // Each call writes over the same path, so a second load in one test replaces the first one's
    // file. EXPECT is used because ASSERT returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_TRUE(base::WriteFile(path_, text).ok());
    return LoadFromWithEnv(path_, env_user, out);
  }
  // A failed encoding is recorded as a test failure and gives an empty string, so the caller's own
  // comparison still runs.
  std::string Encode(const Config& c) {
    base::Result<std::string> out = c.MarshalJSON();
    EXPECT_TRUE(out.ok()) << out.error().Text();
    return out.ok() ? *out : std::string();
  }

  // Must stay declared before path_: members are initialised in declaration order, and path_ is
  // built from this directory. GoogleTest makes a new fixture object for each test, so no test
  // sees another's file.
  testing::TempDir dir_;
  std::string path_ = dir_.Join("config.json");
};

// The file's text is checked for UTF-8 eight bytes at a time while it is
// ASCII: a byte that is not UTF-8 is named where it stands, inside a word or
// across two, after characters of two, three and four bytes, which pass.
TEST_F(ConfigFile, ABadByteIsNamedWhereItStands) {
  // The opening {"user":" is 9 bytes long, so with nothing before the letters the bad byte stands
  // at offsets 9 to 28, which covers each position within an eight-byte word. The 2 and 7 bytes of
  // wider characters shift that range.
  for (std::size_t at = 0; at < 20; ++at) {
    for (const std::string& before : {std::string(), std::string("\xC3\xA9"), std::string("\xE2\x80\x94\xF0\x9F\x98\x80")}) {
      const std::string head = "{\"user\":\"" + before + std::string(at, 'u');
      Config good;
      // The same text without the bad byte has to load, which pins the failure below on \xff
      // alone.
      EXPECT_TRUE(LoadText(head + "\"}", good).ok()) << at;
      EXPECT_EQ(good.User, before + std::string(at, 'u'));
      Config c;
      const base::Error err = LoadText(head + "\xff\"}", c);
      EXPECT_TRUE(base::Is(err, kErrConfigNotUTF8)) << err.Text();
      // The named position counts from zero over the whole file, not within the string: with no
      // letters and nothing before them it is byte 9.
      EXPECT_NE(err.Text().find(": byte " + std::to_string(head.size())), std::string::npos) << err.Text();
    }
  }
}

TEST_F(ConfigFile, MissingFileIsEmptyWithDefaults) {
  Config c;
  // A value left from before shows that a load clears the record even when there is no file to
  // read.
  c.User = "stale";
  base::Error err = LoadFromWithEnv(dir_.Join("none.json"), "u", c);
  EXPECT_TRUE(base::Is(err, base::kNotExist));
  // A missing file is told to the caller by the returned error only. The record keeps no load
  // error, unlike after a file that cannot be read or decoded.
  EXPECT_TRUE(c.LoadErr().ok());
  EXPECT_EQ(c.User, "");
  EXPECT_EQ(c.Revision(), "");
  EXPECT_EQ(c.Base(), "");
  EXPECT_TRUE(c.AutostartEnabled());
  EXPECT_FALSE(c.ComposeDockDecided());
  EXPECT_TRUE(c.CopyJoinEnabled());
  EXPECT_TRUE(c.FontInstallEnabled());
  EXPECT_FALSE(c.ClientPaintEnabled());
  EXPECT_FALSE(c.KeepRowsEnabled());
  EXPECT_EQ(c.LockTimeoutDuration(), 3600 * base::kSecond);
  EXPECT_FALSE(c.IdleLockActive());  // no passphrase
  // 100 MiB for each of the two limits, and 8 MiB for the asynchronous one.
  EXPECT_EQ(c.MaxUpload(), 104857600);
  EXPECT_EQ(c.MaxDownload(), 104857600);
  EXPECT_EQ(c.AsyncUpload(), 8388608);
  EXPECT_EQ(c.CarrierCeiling(), 8);
  EXPECT_EQ(c.ReconnectTimeoutDuration(), 5 * base::kSecond);
  EXPECT_EQ(c.PaneMode(), "auto-write");
  // The defaults above come from the accessors and are not stored in the record, so encoding it
  // writes none of them.
  EXPECT_EQ(Encode(c), "{}");
}

TEST_F(ConfigFile, OnlyAutostartFalse) {
  Config c;
  ASSERT_TRUE(LoadText(R"({"autostart":false})", c).ok());
  EXPECT_FALSE(c.AutostartEnabled());
  EXPECT_TRUE(c.CopyJoinEnabled());
  EXPECT_EQ(c.CarrierCeiling(), 8);
  EXPECT_FALSE(c.Migrated());
  EXPECT_EQ(c.Base(), R"({"autostart":false})");
  EXPECT_EQ(Encode(c), R"({"autostart":false})");
  // sha256 of the file's bytes, first 8 bytes.
  EXPECT_EQ(c.Revision(), "9ad4e47f08bca350");
}

TEST_F(ConfigFile, AccessorsTable) {
  Config c;
  ASSERT_TRUE(LoadText(R"({"compose_dock":false,"client_paint":true,"keep_rows":true,"copy_join":false,)"
                       R"("font_install":false,"mode":"hop view","lock_timeout":60,"lock_passphrase_hash":"h",)"
                       R"("max_upload_bytes":-5,"max_download_bytes":7,"async_upload_bytes":9,)"
                       R"("reconnect_timeout":0,"max_carriers":64})",
                       c)
                  .ok());
  EXPECT_FALSE(c.ComposeDockEnabled());
  EXPECT_TRUE(c.ComposeDockDecided());
  EXPECT_TRUE(c.ClientPaintEnabled());
  EXPECT_TRUE(c.KeepRowsEnabled());
  EXPECT_FALSE(c.CopyJoinEnabled());
  EXPECT_FALSE(c.FontInstallEnabled());
  // The file spells the mode with a space; the accessor answers with the hyphenated form.
  EXPECT_EQ(c.PaneMode(), "hop-view");
  EXPECT_EQ(c.LockTimeoutDuration(), 60 * base::kSecond);
  EXPECT_TRUE(c.IdleLockActive());
  // This flag wins over a passphrase and a positive timeout, both of which are still set here.
  c.LockDisabled = true;
  EXPECT_FALSE(c.IdleLockActive());
  // The file's -5 falls back to the default, while the positive 7 and 9 below are taken as given,
  // however small.
  EXPECT_EQ(c.MaxUpload(), 104857600);
  EXPECT_EQ(c.MaxDownload(), 7);
  EXPECT_EQ(c.AsyncUpload(), 9);
  // Zero means the default here, unlike lock_timeout, where zero is a value of its own.
  EXPECT_EQ(c.ReconnectTimeoutDuration(), 5 * base::kSecond);
  EXPECT_EQ(c.CarrierCeiling(), 64);
  c.LockDisabled = false;
  c.LockTimeout = int64_t{1} << 40;  // saturates instead of wrapping
  EXPECT_EQ(c.LockTimeoutDuration(), base::Duration::max());
  // The saturated timeout still counts as a positive one, so the lock stays active.
  EXPECT_TRUE(c.IdleLockActive());
  c.ReconnectTimeout = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(c.ReconnectTimeoutDuration(), base::Duration::max());
  c.Mode = "Hop-View";  // case matters: anything else is auto-write
  EXPECT_EQ(c.PaneMode(), "auto-write");
}

TEST_F(ConfigFile, LockTimeout) {
  Config c;
  // The text decodes, but one value out of range refuses the whole file: the user "x" next to it
  // is dropped as well.
  base::Error err = LoadText(R"({"user":"x","lock_timeout":-1})", c);
  EXPECT_EQ(err.Text(), "lock_timeout must be 0 or more seconds, got -1");
  EXPECT_TRUE(c.LoadErr().SameAs(err));
  EXPECT_EQ(c.User, "");

  // The failed record is used again, so a good load has to replace the earlier error. Zero is
  // within the range and turns the idle lock off even though a passphrase is set.
  ASSERT_TRUE(LoadText(R"({"lock_timeout":0,"lock_passphrase_hash":"h"})", c).ok());
  EXPECT_EQ(c.LockTimeoutDuration(), base::Duration::zero());
  EXPECT_FALSE(c.IdleLockActive());
  // The zero is written out because leaving it away would change its meaning: an absent
  // lock_timeout reads as 3600 seconds.
  EXPECT_EQ(Encode(c), R"({"lock_timeout":0,"lock_passphrase_hash":"h"})");
}

TEST_F(ConfigFile, UnknownMembersKeptAndAllSorted) {
  Config c;
  ASSERT_TRUE(LoadText(R"({"transport":"beta","future_key":[1, 2],"autostart":false})", c).ok());
  // Only future_key counts as unknown. Its presence is what makes the encoder sort the known
  // members too, and its value is written without the space it had in the file.
  EXPECT_EQ(c.unknown.size(), 1u);
  EXPECT_EQ(Encode(c), R"({"autostart":false,"future_key":[1,2],"transport":"beta"})");
}

TEST_F(ConfigFile, CapitalisedNameIsKnown) {
  Config c;
  ASSERT_TRUE(LoadText(R"({"Transport":"auto"})", c).ok());
  EXPECT_EQ(c.Transport, "auto");
  // A name that differs only in case fills the known member and is not also kept as unknown;
  // otherwise it would be written twice, once in each spelling.
  EXPECT_TRUE(c.unknown.empty());
  EXPECT_EQ(Encode(c), R"({"transport":"auto"})");
}

TEST_F(ConfigFile, StaleTransportSurvives) {
  Config c;
  ASSERT_TRUE(LoadText(R"({"transport":"staging"})", c).ok());
  // This value is held apart from Transport, so code reading Transport sees it as unset, yet
  // encoding still writes it back.
  EXPECT_EQ(c.Transport, "");
  EXPECT_EQ(c.StaleTransport, "staging");
  EXPECT_EQ(Encode(c), R"({"transport":"staging"})");
  EXPECT_EQ(c.Base(), R"({"transport":"staging"})");
  // Once Transport is set it takes the member's place, and the held value is no longer written.
  c.Transport = "production";
  EXPECT_EQ(Encode(c), R"({"transport":"production"})");
}

TEST_F(ConfigFile, TransportPeersPresenceKeptInMemory) {
  Config c;
  ASSERT_TRUE(LoadText(R"({"transport_peers":[]})", c).ok());
  // The optional tells an empty list from an absent member only in memory. Both encode to nothing,
  // so the difference does not survive writing and loading again.
  ASSERT_TRUE(c.TransportPeers.has_value());
  EXPECT_TRUE(c.TransportPeers->empty());
  EXPECT_EQ(Encode(c), "{}");  // an empty list is never written
  ASSERT_TRUE(LoadText(R"({"transport_peers":["a"]})", c).ok());
  EXPECT_EQ(Encode(c), R"({"transport_peers":["a"]})");
}

TEST_F(ConfigFile, BadFilesLoadEmptyWithLoadErrAndStayUntouched) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", "unexpected end of JSON input"},
      {"syntax", R"({"user":"x",)", "unexpected end of JSON input"},
      {"garbage", "user=x\n", "invalid character 'u' looking for beginning of value"},
      {"type", R"({"user":"x","autostart":"yes"})", ""},
  };
  for (const Case& c : cases) {
    Config cfg;
    base::Error err = LoadText(c.text, cfg);
    ASSERT_FALSE(err.ok()) << c.name;
    // An empty want leaves the error's wording unchecked, as for the member of the wrong type.
    if (!c.want.empty()) {
      EXPECT_EQ(err.Text(), c.want) << c.name;
    }
    EXPECT_TRUE(cfg.LoadErr().SameAs(err)) << c.name;
    // The "syntax" and "type" texts both give a user before the point of failure; none of what was
    // already read may stay in the record.
    EXPECT_EQ(cfg.User, "") << c.name;
    EXPECT_EQ(cfg.Base(), "") << c.name;
    EXPECT_EQ(testing::ReadFileOrEmpty(path_), c.text) << c.name;
  }
}

TEST_F(ConfigFile, EscapedTextThatIsWholeUTF8Loads) {
  struct Case {
    std::string json;  // the text of the socket member
    std::string want;
  };
  // The json texts are raw strings, so the loader decodes the escapes and not the compiler. The
  // pair d83d de00 gives U+1F600, the bytes F0 9F 98 80. The literal in its want is split before
  // "b" because b is a hex digit and would otherwise join the \x80 escape. In the second case the
  // doubled backslash is one character, so what follows is plain text and no lone surrogate.
  const Case cases[] = {
      {R"(a\ud83d\ude00b)", "a\xF0\x9F\x98\x80" "b"},  // a surrogate pair
      {R"(\\ud800)", "\\ud800"},                       // an escaped backslash, then text
      {R"(\ufffd)", "\xEF\xBF\xBD"},                    // U+FFFD itself
  };
  for (const Case& c : cases) {
    Config cfg;
    base::Error err = LoadText(R"({"socket":")" + c.json + R"("})", cfg);
    ASSERT_TRUE(err.ok()) << c.json << ": " << err.Text();
    EXPECT_EQ(cfg.Socket, c.want) << c.json;
  }
}

TEST_F(ConfigFile, UnreadableFile) {
  // A directory exists but cannot be read as a file, whatever rights the test runs with, which
  // removing read permission would not ensure for root.
  ASSERT_TRUE(base::MkdirAll(dir_.Join("dir.json")).ok());
  Config c;
  base::Error err = LoadFromWithEnv(dir_.Join("dir.json"), "u", c);
  ASSERT_FALSE(err.ok());
  // Taking this for a missing file would leave LoadErr empty, and the record would pass for a
  // fresh one.
  EXPECT_FALSE(base::Is(err, base::kNotExist));
  EXPECT_TRUE(c.LoadErr().SameAs(err));
}

TEST_F(ConfigFile, LegacyGatewayUserBecomesBox) {
  const std::string text = R"({"gateways":{"fp1":{"user":"ann","paired":true}}})";
  Config c;
  ASSERT_TRUE(LoadText(text, c).ok());
  // The entry held only user and paired. Both move to the new box, so nothing is left to keep
  // under gateways.
  EXPECT_TRUE(c.Gateways.empty());
  ASSERT_EQ(c.BoxSet.size(), 1u);
  const BoxPref& b = c.BoxSet.begin()->second;
  EXPECT_EQ(b.ID, "ec0fb2b0");  // sha256("migrated-box:fp1"), first 4 bytes
  EXPECT_EQ(c.BoxSet.begin()->first, b.ID);
  EXPECT_EQ(b.GatewayFP, "fp1");
  ASSERT_EQ(b.Users.size(), 1u);
  EXPECT_EQ(b.Users[0].Name, "ann");
  EXPECT_TRUE(b.Users[0].Paired);
  EXPECT_EQ(b.LastUser, "ann");
  // The user the route had is still known by route key after its entry is gone.
  EXPECT_EQ(c.LegacyUsers(), (std::map<std::string, std::string>{{"fp1", "ann"}}));
  EXPECT_TRUE(c.Migrated());
  // The base is the migrated form, not the file's own text, so comparing a record with its base
  // does not count the migration as an edit.
  EXPECT_EQ(c.Base(), R"({"boxes":{"ec0fb2b0":{"id":"ec0fb2b0","gateway_fp":"fp1",)"
                      R"("users":[{"name":"ann","paired":true}],"last_user":"ann"}}})");

  // Loading the same text again must give the same id, since it is derived from the route key and
  // not drawn.
  Config again;
  ASSERT_TRUE(LoadText(text, again).ok());
  EXPECT_EQ(again.BoxSet.begin()->first, "ec0fb2b0");
}

// The base is the record as loaded and migrated, however the record (or a
// copy of it) changed before the base was first asked for: the environment's
// user, held entries and migrated boxes included.
TEST_F(ConfigFile, BaseIsTheLoadedRecordAfterEdits) {
  // fp1 is paired without a user, so it takes "envu" from the environment; "../x" is not a usable
  // key and "staging" is a held transport. Each is something a base made late from the edited
  // record would get wrong.
  const std::string text = R"({"gateways":{"fp1":{"paired":true},"fp2":{"name":"two","user":"bo"}},)"
                           R"("boxes":{"../x":{"name":"held"}},"transport":"staging"})";
  Config c;
  ASSERT_TRUE(LoadText(text, c).ok());
  // Encoded before any edit and before Base() is first called; the two checks below make sure the
  // expected text really contains the special cases.
  const std::string want = Encode(c);
  EXPECT_NE(want.find(R"("name":"envu")"), std::string::npos) << want;
  EXPECT_NE(want.find(R"("../x")"), std::string::npos) << want;
  // Copied while the base has not been asked for yet, so the copy has to carry what is needed to
  // produce it.
  Config copy = c;
  c.Socket = "changed";
  c.BoxSet.clear();
  copy.MaxCarriers = 3;
  // The file changing under the record does not change what it loaded.
  ASSERT_TRUE(base::WriteFile(path_, "{}").ok());
  EXPECT_EQ(c.Base(), want);
  EXPECT_EQ(copy.Base(), want);
  EXPECT_EQ(c.Base(), want);  // asked again
}

// A migrated box whose own id is taken draws a random one: the base holds
// the id the record holds, not one drawn again.
TEST_F(ConfigFile, BaseKeepsADrawnBoxID) {
  // Each draw ends in the next number: the first id is 00000001, the second 00000002. A base that
  // drew again would therefore differ from the record.
  ScopedRandomOverride rnd([n = 0](unsigned char* out, std::size_t len) mutable {
    for (std::size_t i = 0; i < len; ++i) out[i] = 0;
    out[len - 1] = static_cast<unsigned char>(++n);
    return base::Error();
  });
  // ec0fb2b0 is the id fp1's entry would migrate to; that box is another's.
  const std::string text = R"({"gateways":{"fp1":{"user":"ann","paired":true}},)"
                           R"("boxes":{"ec0fb2b0":{"gateway_fp":"other"}}})";
  Config c;
  ASSERT_TRUE(LoadText(text, c).ok());
  ASSERT_EQ(c.BoxSet.size(), 2u);
  ASSERT_TRUE(c.BoxSet.contains("00000001"));
  EXPECT_EQ(c.BoxSet.at("00000001").GatewayFP, "fp1");
  const std::string want = Encode(c);
  // The drawn id is now gone from the record, so the base cannot be read off its current boxes.
  c.BoxSet.clear();
  EXPECT_EQ(c.Base(), want);
}

TEST_F(ConfigFile, UserMigrationFallbacks) {
  struct Case {
    std::string entry;
    std::string top;
    std::string env;
    std::string want;  // the migrated user, "" for none
  };
  // The entry's own user comes first, then the file's top-level user, then the environment's. The
  // last two are used only for a paired entry: one with just a name migrates no user, and neither
  // does a paired one when no name is found anywhere.
  const Case cases[] = {
      {R"({"user":"own","paired":true})", "top", "env", "own"},
      {R"({"user":"own"})", "top", "env", "own"},
      {R"({"paired":true})", "top", "env", "top"},
      {R"({"paired":true})", "", "env", "env"},
      {R"({"paired":true})", "", "", ""},
      {R"({"name":"n"})", "top", "env", ""},
  };
  for (const Case& k : cases) {
    Config c;
    const std::string top = k.top.empty() ? "" : R"("user":")" + k.top + R"(",)";
    ASSERT_TRUE(LoadText("{" + top + R"("gateways":{"g":)" + k.entry + "}}", c, k.env).ok()) << k.entry;
    std::vector<UserPref> users = c.GatewayUsers("g");
    if (k.want.empty()) {
      EXPECT_TRUE(users.empty()) << k.entry;
      EXPECT_TRUE(c.LegacyUsers().empty()) << k.entry;
    } else {
      ASSERT_EQ(users.size(), 1u) << k.entry;
      EXPECT_EQ(users[0].Name, k.want) << k.entry;
      EXPECT_EQ(c.LegacyUsers().at("g"), k.want);
    }
  }
}

TEST_F(ConfigFile, MigratedIdCollisionDrawsRandomId) {
  Config c;
  // Four bytes of 0x11 give the id 11111111. The source repeats itself, so it suits a load that
  // draws a single id.
  ScopedRandomOverride rnd([](unsigned char* out, std::size_t n) {
    std::memset(out, 0x11, n);
    return base::Error();
  });
  // A box already holds the id the route would derive.
  ASSERT_TRUE(LoadText(R"({"boxes":{"ec0fb2b0":{"id":"ec0fb2b0","ssh_hosts":["h"]}},)"
                       R"("gateways":{"fp1":{"user":"ann"}}})",
                       c)
                  .ok());
  ASSERT_EQ(c.BoxSet.size(), 2u);
  // The box that already held the id keeps its hosts and is not merged with the route's new box.
  EXPECT_EQ(c.BoxSet.at("ec0fb2b0").SSHHosts, std::vector<std::string>{"h"});
  EXPECT_EQ(c.BoxSet.at("11111111").GatewayFP, "fp1");
}

TEST_F(ConfigFile, RevisionFollowsBytes) {
  Config a, b;
  ASSERT_TRUE(LoadText(R"({"user":"a"})", a).ok());
  ASSERT_TRUE(LoadText(R"({"user":"b"})", b).ok());
  // The first 8 bytes of the digest, at two hex digits a byte.
  EXPECT_EQ(a.Revision().size(), 16u);
  EXPECT_NE(a.Revision(), b.Revision());
  EXPECT_EQ(a.Revision(), revisionOf(R"({"user":"a"})"));
}

// The revision is the digest of the bytes the load read, however the load
// went and whenever it is first asked for: after the record was copied and
// edited, and after the file was written over.
TEST_F(ConfigFile, RevisionIsOfTheBytesAsRead) {
  // A drawn id comes out as 22222222, which the loop looks for to tell whether the load drew one.
  ScopedRandomOverride rnd([](unsigned char* out, std::size_t n) {
    std::memset(out, 0x22, n);
    return base::Error();
  });
  struct Case {
    const char* name;
    std::string text;
    bool migrated;
    bool drew;
  } cases[] = {
      // Spaced, so its encoding is not its bytes.
      {"nothing to migrate", R"({ "user": "a", "boxes": {"aaaa0001": {"id": "aaaa0001", "ssh_hosts": ["h"]}}})", false,
       false},
      {"a legacy entry made a box", R"({"gateways":{"fp1":{"user":"ann"}}})", true, false},
      // The id the route derives is taken, so the load draws one.
      {"a legacy entry made a box of a drawn id",
       R"({"boxes":{"ec0fb2b0":{"id":"ec0fb2b0","ssh_hosts":["h"]}},"gateways":{"fp1":{"user":"ann"}}})", true,
       true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string want = revisionOf(tc.text);
    Config loaded;
    ASSERT_TRUE(LoadText(tc.text, loaded).ok());
    EXPECT_EQ(loaded.Migrated(), tc.migrated);
    EXPECT_EQ(loaded.BoxSet.contains("22222222"), tc.drew);
    Config copy = loaded;
    copy.User = "edited";
    copy.BoxSet.clear();
    // From here on neither the file nor the copy matches what was loaded, so a revision worked out
    // from either would not equal want.
    ASSERT_TRUE(base::WriteFile(path_, R"({"user":"other"})").ok());
    EXPECT_EQ(copy.Revision(), want);
    EXPECT_EQ(loaded.Revision(), want);
    // The moved-to record has to carry the revision along; the moved-from one is not used again.
    Config moved = std::move(loaded);
    EXPECT_EQ(moved.Revision(), want);
  }
}

// The legacy fixture: legacy users, a stale transport, unknown members at
// every level, a stray "local" box and dismissals. It loads, takes a few edits
// in memory and encodes byte for byte as the golden file (with unknown
// members present, every member of that object sorted by name).
TEST_F(ConfigFile, LegacyFixtureEditedGolden) {
  Config c;
  ASSERT_TRUE(LoadFromWithEnv(Testdata("legacy_config.json"), "envu", c).ok());
  EXPECT_EQ(c.StaleTransport, "staging");
  EXPECT_EQ(c.LegacyUsers(), (std::map<std::string, std::string>{{"fp1", "ann"}, {"fp2", "top"}, {"web", "deploy"}}));
  EXPECT_TRUE(c.Migrated());
  // Base() is compared before the edits, so this golden file shows the migration alone.
  ExpectGolden("legacy_config.loaded.json", c.Base());

  // Set after the load, so it governs only the edits below. Each draw starts again at 0xf0, and a
  // four-byte id is f0f1f2f3, which keeps the golden file stable.
  ScopedRandomOverride rnd([](unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(0xf0 + i);
    return base::Error();
  });
  c.SetGatewayName("fp2", "Home");
  ASSERT_TRUE(c.AddGatewayUser("db", "root").ok());
  // BoxFor answers null for a key no box holds; fp1 has one because its legacy user was migrated.
  c.BoxFor("fp1")->ToggleMark("ext/m1");
  c.SetTrellLaunch("htop", "  ");
  c.NewBox("new box")->SSHHosts = {"newhost"};
  EXPECT_TRUE(c.RecordBoxInstance("fp2", "inst-2"));
  c.SetGatewayPinned("fp3", true);
  ExpectGolden("legacy_config.edited.json", Encode(c));
}

// Without unknown members the members come in the record's order.
TEST_F(ConfigFile, PlainLegacyGolden) {
  Config c;
  ASSERT_TRUE(LoadFromWithEnv(Testdata("plain_legacy.json"), "envu", c).ok());
  ExpectGolden("plain_legacy.loaded.json", c.Base());
  // With no edit since the load, the record and its base encode alike.
  EXPECT_EQ(Encode(c), c.Base());
}

TEST(DefaultPath, PerChannel) {
  testing::TempDir dir;
  testing::ScopedEnv home("HOME", dir.path());
  // The channel is fixed for a build, so one run checks one of the two file names.
  const std::string want =
      dir.path() + (build_channel::Text() == "beta" ? "/.vantel/config.beta.json" : "/.vantel/config.json");
  EXPECT_EQ(DefaultPath(), want);
}

TEST(Load, UsesDefaultPathAndUser) {
  testing::TempDir dir;
  // HOME has to be replaced before DefaultPath() is called, or the write below would go to the
  // real home directory.
  testing::ScopedEnv home("HOME", dir.path());
  testing::ScopedEnv user("USER", "envuser");
  ASSERT_TRUE(base::MkdirAll(dir.Join(".vantel")).ok());
  // Neither the entry nor the file names a user, so the migrated one can only come from USER.
  ASSERT_TRUE(base::WriteFile(DefaultPath(), R"({"gateways":{"g":{"paired":true}}})").ok());
  Config c;
  ASSERT_TRUE(Load(c).ok());
  EXPECT_EQ(c.LegacyUsers().at("g"), "envuser");
}

TEST(ValidateRouteKey, Table) {
  struct Case {
    std::string key;
    std::string want;
  };
  // An empty want means the key is accepted. Where several rules apply one is named: "../etc" is
  // refused for its slash and ".." as a special name, though both also begin with a dot. The NUL
  // case gives its length, since the string would otherwise end after "a".
  const Case cases[] = {
      {"fp1", ""},
      {"SHA256:abc+def", ""},
      {"local", ""},
      {"web-1.example", ""},
      {"", R"(client_config: unsafe route key "": it is empty, so it cannot name a file)"},
      {"../etc", R"(client_config: unsafe route key "../etc": it holds a /, so it cannot name a file)"},
      {"a/b", R"(client_config: unsafe route key "a/b": it holds a /, so it cannot name a file)"},
      {std::string("a\0b", 3), R"(client_config: unsafe route key "a\x00b": it holds a NUL byte, so it cannot name a file)"},
      {"..", R"(client_config: unsafe route key "..": it is . or .., so it cannot name a file)"},
      {".", R"(client_config: unsafe route key ".": it is . or .., so it cannot name a file)"},
      {".hidden", R"(client_config: unsafe route key ".hidden": it begins with a dot, so it cannot name a file)"},
  };
  for (const Case& c : cases) {
    base::Error err = ValidateRouteKey(c.key);
    EXPECT_EQ(err.Text(), c.want) << c.key;
    if (!c.want.empty()) {
      EXPECT_TRUE(base::Is(err, kErrUnsafeRouteKey));
    }
  }
}

TEST(IsHexLike, Table) {
  EXPECT_TRUE(IsHexLike("0123456789abcdefABCDEF"));
  // No digits at all does not count as hex, though no character is wrong.
  EXPECT_FALSE(IsHexLike(""));
  EXPECT_FALSE(IsHexLike("abcg"));
}

TEST(ValidateUsername, Table) {
  const std::string pattern = "^[A-Za-z0-9_][A-Za-z0-9_-]*$";
  // 32 bytes is the longest name accepted; one more fails below.
  EXPECT_TRUE(validateUsername(std::string(32, 'a')).ok());
  EXPECT_TRUE(validateUsername("_a-b").ok());
  EXPECT_EQ(validateUsername(std::string(33, 'a')).Text(),
            "client_config: invalid username \"" + std::string(33, 'a') + "\": must be 1-32 bytes");
  // The empty name breaks the pattern too, but the length is what gets reported.
  EXPECT_EQ(validateUsername("").Text(), R"(client_config: invalid username "": must be 1-32 bytes)");
  // A hyphen is allowed in a name but not as its first character, as "_a-b" above shows.
  EXPECT_EQ(validateUsername("-ann").Text(), R"(client_config: invalid username "-ann": must match )" + pattern);
  EXPECT_EQ(validateUsername("a.b").Text(), R"(client_config: invalid username "a.b": must match )" + pattern);
}

}  // namespace
}  // namespace client_config_test
}  // namespace vantel::client_config
