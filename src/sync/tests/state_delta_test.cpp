// Texts against a base: the walk of a state text, the check of the page's
// own form, a save's delta made whole and an outside change's delta.

#include "vantor/sync/state_delta.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vantor/json/value.hpp"
#include "vantor/testing/json_text.hpp"

namespace vantor::sync {
namespace {

// Wraps a text in a shared pointer to const, the form StateBase::of_load takes for a load's own
// text beside its file.
std::shared_ptr<const std::string> shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A folder of this run's own for the files below, removed at the end.
class Folder : public ::testing::Environment {
 public:
  static const std::string& path() { return path_; }
  void SetUp() override {
    // mkdtemp replaces the trailing six X's in place and creates the folder, so after a non-null
    // result tmpl holds the created folder's path.
    char tmpl[] = "/tmp/vantor-delta-XXXXXX";
    // A null result fails SetUp, and gtest then reports the environment's failure.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    path_ = tmpl;
  }
  // remove_all deletes the folder together with every state file write_file put in it during the
  // run.
  void TearDown() override { std::filesystem::remove_all(path_); }

 private:
  // Static so the free functions below can reach the path through Folder::path() without holding
  // the environment object.
  static inline std::string path_;
};
// Registering the environment makes gtest run SetUp before the first test and TearDown after the
// last; gtest owns the object from here on.
const auto* const kFolder = ::testing::AddGlobalTestEnvironment(new Folder);

std::string write_file(std::string_view text) {
  // Each call takes the next number, so files are state-1.json, state-2.json and so on, and no
  // test overwrites a file another base still refers to.
  static int n = 0;
  const std::string path = Folder::path() + "/state-" + std::to_string(++n) + ".json";
  // Binary mode writes the bytes exactly as given; the temporary stream is flushed and closed at
  // the end of this statement, before the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// `text` as a base's file, written to disk.
std::shared_ptr<const BaseFile> file_of(std::string_view text) {
  // The digest is of the same text, so open should succeed; the BaseFiles test shows open yields
  // nothing for another text's digest or a missing file.
  auto file = BaseFile::open(write_file(text), io::digest_of(text), io::real_os());
  // A failed open is reported here and the null result returned, so the calling test also fails
  // where it uses the base.
  EXPECT_TRUE(file);
  return file;
}

std::vector<std::string> keys_of(std::string_view text, const std::optional<MapShape>& map) {
  std::vector<std::string> keys;
  // No map, such as when tasks is absent or not an object, gives an empty list.
  if (!map) return keys;
  // begin sits on the key's opening quote and key_end just past its closing quote, so the
  // substring drops both quotes: for "ab" at 0, key_end is 4 and substr(1, 2) gives ab. The walk
  // refuses escaped keys, so the raw text is the key.
  for (const MemberExtent& m : map->members) keys.emplace_back(text.substr(m.begin + 1, m.key_end - m.begin - 2));
  return keys;
}

// The compact text of one task record, as the page writes it.
std::string task_record(int n, std::string_view title) {
  // Each record carries a fraction, an escaped quote, raw non-ASCII bytes, an escaped newline and
  // a null, so the page-form check and the delta see all of these; for n = 7, priority is 3 and
  // order 7.5.
  return "{\"id\":\"t-" + std::to_string(n) + "\",\"title\":\"" + std::string(title) +
         "\",\"done\":false,\"priority\":" + std::to_string(n % 4) + ",\"order\":" + std::to_string(n) +
         ".5,\"tags\":[\"w\",\"x\\\"y\"],\"notes\":\"caf\xc3\xa9\\nline\",\"due\":null}";
}

// Members are kept as ordered key and text pairs so a test can change, remove, insert or swap them
// and then print the text in exactly that order.
struct Doc {
  std::vector<std::pair<std::string, std::string>> tasks;  // key, compact record
  std::vector<std::pair<std::string, std::string>> days;

  std::string compact() const {
    // Prints one map with no white space: tasks {a:1, b:2} as pairs becomes {"a":1,"b":2}.
    auto map = [](const auto& members) {
      std::string out = "{";
      for (size_t k = 0; k < members.size(); ++k)
        out += (k ? "," : "") + ("\"" + members[k].first + "\":") + members[k].second;
      return out + "}";
    };
    // version and settings surround the two maps so a delta must also copy members outside tasks
    // and days as written.
    return "{\"version\":2,\"tasks\":" + map(tasks) + ",\"settings\":{\"theme\":\"dark\"},\"days\":" + map(days) + "}";
  }
};

// Fifty tasks keyed t-0 to t-49 and five days, each day marking one task done, in the compact form
// the page writes.
Doc fifty_tasks() {
  Doc d;
  for (int n = 0; n < 50; ++n)
    d.tasks.emplace_back("t-" + std::to_string(n), task_record(n, "Task " + std::to_string(n)));
  for (int n = 1; n <= 5; ++n)
    d.days.emplace_back("2026-12-0" + std::to_string(n), "{\"done\":[\"t-" + std::to_string(n) + "\"],\"mood\":3}");
  return d;
}

// The compact text re-indented as a tool server writes it.
std::string pretty(std::string_view compact) { return testing::indented_json(compact, {.fraction_on_digits = true}); }

using testing::same_document;

// -- The walk ----------------------------------------------------------------

struct WalkCase {
  const char* name;
  std::string text;
  bool followed;   // as another writer's text
  int tasks = -1;  // members, -1: no such map
  int days = -1;
  bool page_form = false;  // every member as the page writes it
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, FindsTheMembersOfTasksAndDaysOrRefusesWhatItCannotFollow) {
  const WalkCase& c = GetParam();
  // AsParsed is the walk that refuses keys a parse could reorder or merge, as the digit, duplicate
  // and proto cases below show.
  auto shape = walk_state(c.text, Keys::AsParsed);
  ASSERT_EQ(shape.has_value(), c.followed);
  // A refused text has no shape, so nothing more is checked.
  if (!shape) return;
  // -1 stands for a map that is absent or not an object; an array or null under tasks counts as
  // absent, as the MapsNotObjects case shows.
  EXPECT_EQ(shape->tasks ? static_cast<int>(shape->tasks->members.size()) : -1, c.tasks);
  EXPECT_EQ(shape->days ? static_cast<int>(shape->days->members.size()) : -1, c.days);
  // The page-form check is separate from following: many texts below are followed yet not in the
  // page's form.
  EXPECT_EQ(members_as_page_writes(c.text, *shape), c.page_form);
}

// Refused texts are those with escaped, digit, proto or repeated keys, repeated top keys, a
// non-object top, broken structure, trailing text or a byte order mark. Followed texts lose page
// form through white space, exponents, upper-case or needless escapes, trailing-zero fractions,
// leading zeros or over fifteen digits, and through digit or repeated keys nested inside a member.
// Members outside the two maps may take any form.
INSTANTIATE_TEST_SUITE_P(
    Texts, Walk,
    ::testing::Values(
        WalkCase{"Compact", R"({"tasks":{"a":{"x":1},"b":{"y":"z"}},"days":{}})", true, 2, 0, true},
        WalkCase{"Empty", "{}", true, -1, -1, true},
        WalkCase{"Pretty", "{\n  \"tasks\": {\n    \"a\": {\"x\": 1}\n  }\n}\n", true, 1, -1, false},
        WalkCase{"SpaceBetweenMembers", R"({"tasks":{"a":1, "b":2}})", true, 2, -1, false},
        WalkCase{"SpaceInsideAMember", R"({"tasks":{"a":{"x": 1}}})", true, 1, -1, false},
        WalkCase{"MapsNotObjects", R"({"tasks":[1,2],"days":null})", true, -1, -1, true},
        WalkCase{"OtherMembersAnyForm", R"({"v" : 1.50e3 , "tasks":{"a":true}})", true, 1, -1, true},
        WalkCase{"KeyWithEscape", R"({"tasks":{"a\u0062":1}})", false},
        WalkCase{"KeyWithEscapedQuote", R"({"tasks":{"a\"b":1}})", false},
        WalkCase{"KeyOfDigits", R"({"tasks":{"12":1}})", false},
        WalkCase{"KeyProto", R"({"days":{"__proto__":{}}})", false},
        WalkCase{"KeyTwice", R"({"tasks":{"a":1,"a":2}})", false},
        WalkCase{"TasksTwice", R"({"tasks":{},"tasks":{}})", false},
        WalkCase{"TopKeyEscaped", R"({"t\u0061sks":{"a":1}})", false},
        WalkCase{"NotAnObject", R"([{"tasks":{}}])", false}, WalkCase{"Unbalanced", R"({"tasks":{"a":{"x":1}})", false},
        WalkCase{"TrailingText", R"({"tasks":{}} x)", false}, WalkCase{"NoColon", R"({"tasks":{"a" 1}})", false},
        WalkCase{"UnterminatedString", R"({"tasks":{"a":"b}})", false},
        WalkCase{"BackslashesBeforeAQuote", R"({"tasks":{"a":"x\\","b":"\\\""}})", true, 2, -1, true},
        WalkCase{"NumbersAsWritten", R"({"tasks":{"a":[0,-1,12.5,0.000001,-0.25,123456789012345,1.23456789012345]}})",
                 true, 1, -1, true},
        WalkCase{"EscapesAsWritten", R"({"tasks":{"a":"\"\\\b\f\n\r\t\u0001\u001f"}})", true, 1, -1, true},
        WalkCase{"UpperCaseHexEscape", R"({"tasks":{"a":"\u001F"}})", true, 1, -1, false},
        WalkCase{"EscapedCharacterWrittenRaw", R"({"tasks":{"a":"\u0041"}})", true, 1, -1, false},
        WalkCase{"UnicodeEscapeForNewline", R"({"tasks":{"a":"\u000a"}})", true, 1, -1, false},
        WalkCase{"EscapedSlash", R"({"tasks":{"a":"\/"}})", true, 1, -1, false},
        WalkCase{"Exponent", R"({"tasks":{"a":1e5}})", true, 1, -1, false},
        WalkCase{"NegativeZero", R"({"tasks":{"a":-0}})", true, 1, -1, false},
        WalkCase{"TrailingZeroFraction", R"({"tasks":{"a":2.50}})", true, 1, -1, false},
        WalkCase{"WholeFraction", R"({"tasks":{"a":25.0}})", true, 1, -1, false},
        WalkCase{"SixteenDigits", R"({"tasks":{"a":1234567890123456}})", true, 1, -1, false},
        WalkCase{"TooSmallForPlainDigits", R"({"tasks":{"a":0.0000001}})", true, 1, -1, false},
        WalkCase{"LeadingZero", R"({"tasks":{"a":01}})", true, 1, -1, false},
        WalkCase{"NestedDigitKey", R"({"tasks":{"a":{"2":1,"1":2}}})", true, 1, -1, false},
        WalkCase{"NestedKeyTwice", R"({"tasks":{"a":{"k":1,"k":2}}})", true, 1, -1, false},
        WalkCase{"RunMarkIsNoJson", R"({"tasks":{"a":[@0+1]}})", false},
        WalkCase{"ByteOrderMarkIsNoJson", "\xef\xbb\xbf{}", false}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(WalkKeys, AThousandKeysOfDigitsAreFollowedOnlyAsThePageWroteThem) {
  std::string text = "{\"tasks\":{";
  // Keys run from 999 down to 0, so their written order is not the order a parse would give digit
  // keys.
  for (int n = 0; n < 1000; ++n) text += (n ? ",\"" : "\"") + std::to_string(999 - n) + "\":{}";
  text += "}}";
  // Digit keys are refused when walked as parsed, as in the KeyOfDigits case.
  EXPECT_FALSE(walk_state(text, Keys::AsParsed));
  auto shape = walk_state(text, Keys::AsWritten);
  ASSERT_TRUE(shape && shape->tasks);
  // Walked as written, the first key is the first one in the text, 999.
  EXPECT_EQ(keys_of(text, shape->tasks).front(), "999");
}

// -- The page's comparison of values ------------------------------------------

struct SameCase {
  const char* text;
  const char* compact;
  bool same;
};

class SameValue : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameValue, AllowsWhiteSpaceBetweenTokensAndAWholeNumbersFractionOfZero) {
  const SameCase& c = GetParam();
  const std::string_view text = c.text;
  // The call returns where the matching value ends in text, so a match over the whole text means
  // end equals its size.
  const size_t end = same_value_end(text, 0, c.compact, 0);
  EXPECT_EQ(end == text.size(), c.same) << c.text << " / " << c.compact;
}

// White space between tokens is allowed, and a whole number written with one zero fraction, 25.0,
// matches the compact 25; 25.00, the reverse pairing and 2.5 do not. String contents match only
// byte for byte, and an extra or missing member fails either way.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SameValue,
    ::testing::Values(SameCase{R"({"a":1})", R"({"a":1})", true},
                      SameCase{"{\n  \"a\": 1,\n  \"b\": [ true ]\n}", R"({"a":1,"b":[true]})", true},
                      SameCase{R"({"a":25.0})", R"({"a":25})", true}, SameCase{R"({"a":25.00})", R"({"a":25})", false},
                      SameCase{R"({"a":25})", R"({"a":25.0})", false}, SameCase{R"({"a":2.5})", R"({"a":2})", false},
                      SameCase{R"({"a":"x y"})", R"({"a":"x  y"})", false},
                      SameCase{R"({"a":"x\"y"})", R"({"a":"x\"y"})", true},
                      SameCase{R"({"a":"\u00e9"})", "{\"a\":\"\xc3\xa9\"}", false},
                      SameCase{R"({"a":t rue})", R"({"a":true})", false},
                      SameCase{R"({"a":1,"b":2})", R"({"a":1})", false},
                      SameCase{R"({"a":1})", R"({"a":1,"b":2})", false}));

// -- Saves against a base -----------------------------------------------------

const std::string kBase = R"({"tasks":{"a":{"n":1},"b":{"n":2},"c":{"n":3},"d":{"n":4}},"x":[1],"days":{"d1":{}}})";

struct ExpandCase {
  const char* name;
  std::string delta;
  std::optional<std::string> whole;  // nullopt: refused
};

class Expand : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(Expand, ReplacesEachRunByTheBasesMembersByteForByte) {
  const ExpandCase& c = GetParam();
  // A save base over kBase, whose tasks map holds a to d at indexes 0 to 3 and whose days map
  // holds d1 at index 0.
  auto base = StateBase::of_save("s-1", file_of(kBase), std::nullopt);
  auto got = expand_save(c.delta, *base);
  ASSERT_EQ(got.has_value(), c.whole.has_value()) << c.delta;
  if (!got) return;
  EXPECT_EQ(got->text.whole(), *c.whole);
  // The members found are those a walk of the result finds.
  auto walked = walk_state(got->text.whole(), Keys::AsWritten);
  ASSERT_TRUE(walked);
  // true checks the tasks map and false the days map; both must agree with a fresh walk on
  // presence, every member's extents and the packed flag.
  for (bool tasks : {true, false}) {
    ASSERT_EQ(walked->map(tasks).has_value(), got->shape.map(tasks).has_value());
    if (!walked->map(tasks)) continue;
    const auto& a = walked->map(tasks)->members;
    const auto& b = got->shape.map(tasks)->members;
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].begin, b[k].begin);
      EXPECT_EQ(a[k].key_end, b[k].key_end);
      EXPECT_EQ(a[k].value, b[k].value);
      EXPECT_EQ(a[k].end, b[k].end);
    }
    EXPECT_EQ(walked->map(tasks)->packed, got->shape.map(tasks)->packed);
  }
}

// A run @s+n stands for the base map's members s to s+n-1: @1+2 is b and c. Runs are accepted only
// as items of tasks or days, and text around them is kept as written. @2+3 needs index 4 of four
// members and is refused, as are a start past the end, a zero or missing count, a sign, runs
// without a comma, and a count of 2^64-1 whose sum would overflow. A run in quotes is literal
// text.
INSTANTIATE_TEST_SUITE_P(
    Deltas, Expand,
    ::testing::Values(ExpandCase{"AllOfIt", R"({"tasks":{@0+4},"x":[1],"days":{@0+1}})", kBase},
                      ExpandCase{"RunAtStart", R"({"tasks":{@0+2,"z":{"n":9}},"days":{}})",
                                 R"({"tasks":{"a":{"n":1},"b":{"n":2},"z":{"n":9}},"days":{}})"},
                      ExpandCase{"RunInTheMiddle", R"({"tasks":{"z":0,@1+2,"y":1}})",
                                 R"({"tasks":{"z":0,"b":{"n":2},"c":{"n":3},"y":1}})"},
                      ExpandCase{"RunAtEnd", R"({"days":{"e":[]},"tasks":{"q":{},@3+1}})",
                                 R"({"days":{"e":[]},"tasks":{"q":{},"d":{"n":4}}})"},
                      ExpandCase{"SeveralRunsReordered", R"({"tasks":{@2+2,@0+1}})",
                                 R"({"tasks":{"c":{"n":3},"d":{"n":4},"a":{"n":1}}})"},
                      ExpandCase{"WhiteSpaceAroundItems", "{ \"tasks\" : { @1+1 , \"k\" : 2 } }",
                                 "{ \"tasks\" : { \"b\":{\"n\":2} , \"k\" : 2 } }"},
                      ExpandCase{"OnlyLiterals", R"({"tasks":{"a":{"n":"@0+1"}}})", R"({"tasks":{"a":{"n":"@0+1"}}})"},
                      ExpandCase{"RunBeyondTheMap", R"({"tasks":{@2+3}})", std::nullopt},
                      ExpandCase{"RunStartBeyond", R"({"tasks":{@5+1}})", std::nullopt},
                      ExpandCase{"HugeRun", R"({"tasks":{@1+18446744073709551615}})", std::nullopt},
                      ExpandCase{"EmptyRun", R"({"tasks":{@0+0}})", std::nullopt},
                      ExpandCase{"RunWithoutCount", R"({"tasks":{@0}})", std::nullopt},
                      ExpandCase{"RunWithSign", R"({"tasks":{@-1+2}})", std::nullopt},
                      ExpandCase{"RunInAMapTheBaseLacks", R"({"tasks":{},"days":{@1+1}})", std::nullopt},
                      ExpandCase{"RunInAnArray", R"({"tasks":[@0+1]})", std::nullopt},
                      ExpandCase{"RunInsideAMember", R"({"tasks":{"a":{@0+1}}})", std::nullopt},
                      ExpandCase{"RunOutsideTheMaps", R"({"x":@0+1})", std::nullopt},
                      ExpandCase{"RunsGlued", R"({"tasks":{@0+1@1+1}})", std::nullopt},
                      ExpandCase{"NotAnObject", R"([@0+1])", std::nullopt},
                      ExpandCase{"CutShort", R"({"tasks":{@0+1)", std::nullopt},
                      ExpandCase{"TrailingText", R"({"tasks":{@0+1}}})", std::nullopt}),
    [](const ::testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

TEST(ExpandBases, AgainstTheLoadOnlyWhenItIsInThePagesOwnForm) {
  // The load's text begins with a byte order mark, yet the base's text is kBase without it.
  auto compact = StateBase::of_load(file_of("\xef\xbb\xbf" + kBase), shared("\xef\xbb\xbf" + kBase));
  EXPECT_EQ(compact->name(), "load");
  EXPECT_EQ(compact->text()->text(), kBase);
  // A compact load is in the page's form, so a save delta expands against it like against a save.
  auto whole = expand_save(R"({"tasks":{@0+4},"x":[1],"days":{@0+1}})", *compact);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text.whole(), kBase);

  auto pretty_load = StateBase::of_load(file_of(pretty(kBase)), shared(pretty(kBase)));
  EXPECT_TRUE(pretty_load->analysis().shape);
  // A pretty load is still walked but not usable for saves, so the expansion below is refused.
  EXPECT_FALSE(pretty_load->analysis().for_saves);
  EXPECT_FALSE(expand_save(R"({"tasks":{@0+1}})", *pretty_load));

  // The load's digit key makes the walk refuse it, so the base has no shape and expands nothing.
  auto unfollowed = StateBase::of_load(file_of(R"({"tasks":{"1":{}}})"), shared(R"({"tasks":{"1":{}}})"));
  EXPECT_FALSE(unfollowed->analysis().shape);
  EXPECT_FALSE(expand_save(R"({"tasks":{@0+1}})", *unfollowed));
}

TEST(ExpandBases, ASavedBaseThatIsNotPackedIsCopiedMemberByMember) {
  // A page's text is packed; the result of expanding a delta with white
  // space between its items is not, and may be the next base.
  auto first = StateBase::of_save("s-1", file_of(kBase), std::nullopt);
  // The white space after the first run and around "k" leaves the expanded tasks map unpacked.
  auto spaced = expand_save("{\"tasks\":{@0+2, \"k\":1 ,@2+2}}", *first);
  ASSERT_TRUE(spaced);
  EXPECT_FALSE(spaced->shape.tasks->packed);
  // The shape found by the expansion is handed to the next base instead of being walked again.
  auto second = StateBase::of_save("s-2", file_of(spaced->text.whole()), spaced->shape);
  // The spaced result's tasks are a, b, k, c, d, so @1+3 is b, k and c, each copied without the
  // white space that surrounded it.
  auto again = expand_save(R"({"tasks":{@1+3}})", *second);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text.whole(), R"({"tasks":{"b":{"n":2},"k":1,"c":{"n":3}}})");
}

TEST(BaseFiles, ABaseIsItsFilesInodeAndIsSpoiledWhenThatIsRewrittenInPlace) {
  const std::string path = write_file(kBase);
  auto base = StateBase::of_save("s-1", BaseFile::open(path, io::digest_of(kBase), io::real_os()), std::nullopt);
  ASSERT_TRUE(base->analysis().for_saves);

  // Another writer renames a new file over the name: the base is still the
  // file it was.
  const std::string other = write_file(R"({"tasks":{}})");
  // rename swaps the name to a new file; the base keeps reading the file it opened, so its members
  // are unchanged.
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  auto whole = expand_save(R"({"tasks":{@1+2}})", *base);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text.whole(), R"({"tasks":{"b":{"n":2},"c":{"n":3}}})");
  // Drops the expansion before the next part of the test.
  whole.reset();

  // An editor rewrites a file in place, to the same size: nothing is made of
  // its bytes, and the base is gone for good.
  const std::string second = write_file(kBase);
  auto rewritten = StateBase::of_save("s-2", BaseFile::open(second, io::digest_of(kBase), io::real_os()), std::nullopt);
  ASSERT_TRUE(rewritten->analysis().shape);
  std::string changed = kBase;
  // Four bytes past the found text is the digit 2 of "n":2, which becomes 7, keeping the file's
  // size.
  changed[changed.find("\"n\":2")+4] = '7';
  // Opening for both input and output does not truncate, so this rewrites the same file in place.
  std::fstream(second, std::ios::in | std::ios::out | std::ios::binary) << changed;
  EXPECT_FALSE(expand_save(R"({"tasks":{@1+2}})", *rewritten));
  EXPECT_TRUE(rewritten->spoiled());
  // A spoiled base yields no outside-change delta either.
  EXPECT_FALSE(event_delta(kBase, *rewritten));

  // Nor is a file of another size, or none at all, a base.
  EXPECT_FALSE(BaseFile::open(second, io::digest_of(kBase + " "), io::real_os()));
  EXPECT_FALSE(BaseFile::open(Folder::path() + "/none.json", io::digest_of(kBase), io::real_os()));
}

// Cases: exactly 64 characters pass and 65 fail; empty names, white space, comma, slash, non-ASCII
// bytes, plus and newline all fail.
TEST(BaseNames, AreOneToSixtyFourOfLettersDigitsDotsUnderscoresAndDashes) {
  for (std::string_view ok : {"load", "k3f9a2-4", "A.b_C-9", "x"}) EXPECT_TRUE(is_base_name(ok)) << ok;
  EXPECT_TRUE(is_base_name(std::string(64, 'a')));
  EXPECT_FALSE(is_base_name(std::string(65, 'a')));
  for (std::string_view bad : {"", "a b", "a,b", "a/b", "\xc3\xa9", "a+1", "a\nb"})
    EXPECT_FALSE(is_base_name(bad)) << bad;
}

// -- Outside changes against a base --------------------------------------------

// Reads a delta as the page does: each run is the base's members.
std::string read_delta(const std::string& delta, const StateBase& base) {
  auto whole = expand_save(delta, base);
  // A refused expansion is reported and gives an empty string, which then also fails the caller's
  // parse check.
  EXPECT_TRUE(whole) << delta;
  return whole ? whole->text.whole() : std::string();
}

struct OutsideCase {
  const char* name;
  bool pretty_file;
  bool load_base;  // the base is the page's load of the same form, else a save
};

class OutsideDelta : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideDelta, ItsDeltaReadAgainstTheBaseIsTheFilesDocument) {
  const OutsideCase& c = GetParam();
  const Doc before = fifty_tasks();
  Doc after = before;
  // One task changed, one removed, one inserted at index 12 and two swapped, and the last day
  // dropped.
  after.tasks[7].second = task_record(7, "Changed");                                 // one changed
  after.tasks.erase(after.tasks.begin() + 30);                                       // one removed
  after.tasks.emplace(after.tasks.begin() + 12, "t-new", task_record(99, "Added"));  // one added
  std::swap(after.tasks[40], after.tasks[20]);                                       // two swapped
  after.days.pop_back();

  // Only a load base is pretty; a save base is always the compact text the page writes.
  const std::string base_text = c.load_base && c.pretty_file ? pretty(before.compact()) : before.compact();
  auto base =
      c.load_base ? StateBase::of_load(file_of(base_text), shared(base_text)) : StateBase::of_save("s-1", file_of(base_text), std::nullopt);
  const std::string file = c.pretty_file ? pretty(after.compact()) : after.compact();

  auto delta = event_delta(file, *base);
  ASSERT_TRUE(delta);
  // Most members are unchanged and become runs, so the delta stays under a quarter of the file.
  EXPECT_LT(delta->size(), file.size() / 4) << *delta;
  // Tasks 0 to 6 precede the changed task 7 and form a single run.
  EXPECT_NE(delta->find("@0+7"), std::string::npos) << *delta;

  // The page's reading: a base in its own form is read by expanding; a
  // pretty load base by the same walk over the expanded text's members.
  std::string read;
  if (base->analysis().for_saves) {
    read = read_delta(*delta, *base);
  } else {
    auto as_page = StateBase::of_save("page", file_of(before.compact()), std::nullopt);
    read = read_delta(*delta, *as_page);
  }
  auto expected = json::parse(file);
  auto got = json::parse(read);
  ASSERT_FALSE(expected.is_error());
  ASSERT_FALSE(got.is_error()) << read;
  // Documents are compared as parsed values, so the file's white space does not matter.
  EXPECT_TRUE(same_document(*got, *expected)) << read;
  // The read text's task keys come in the file's order, so the inserted and swapped members land
  // where the file has them.
  EXPECT_EQ(keys_of(read, walk_state(read, Keys::AsWritten)->tasks),
            keys_of(file, walk_state(file, Keys::AsParsed)->tasks));
}

INSTANTIATE_TEST_SUITE_P(Forms, OutsideDelta,
                         ::testing::Values(OutsideCase{"PrettyFileAgainstASave", true, false},
                                           OutsideCase{"CompactFileAgainstASave", false, false},
                                           OutsideCase{"PrettyFileAgainstAPrettyLoad", true, true},
                                           OutsideCase{"CompactFileAgainstACompactLoad", false, true}),
                         [](const ::testing::TestParamInfo<OutsideCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(OutsideDelta, AnUnchangedFileIsOneRunPerMapAndTheRestAsWritten) {
  const std::string text = fifty_tasks().compact();
  auto base = StateBase::of_save("s-1", file_of(text), std::nullopt);
  // The file's byte order mark does not appear in the delta.
  auto delta = event_delta("\xef\xbb\xbf" + text, *base);
  ASSERT_TRUE(delta);
  // Each unchanged map becomes one run over all its members, and members outside the maps are
  // copied as written.
  EXPECT_EQ(*delta, R"({"version":2,"tasks":{@0+50},"settings":{"theme":"dark"},"days":{@0+5}})");
}

TEST(OutsideDelta, ATextTheWalkCannotFollowHasNoDelta) {
  auto base = StateBase::of_save("s-1", file_of(kBase), std::nullopt);
  // Files with digit, repeated, proto or escaped keys, a non-object or empty text, unbalanced
  // braces or a second value after the first give no delta.
  for (std::string_view file :
       {R"({"tasks":{"12":{"n":1}}})", R"({"tasks":{"a":{"n":1},"a":{"n":1}}})", R"({"tasks":{"__proto__":{}}})",
        R"({"tasks":{"\u0061":{"n":1}}})", "[]", "null", "", R"({"tasks":{"a":{"n":1}})", "{\"tasks\":{}}{}"})
    EXPECT_FALSE(event_delta(file, *base)) << file;
  // Nor against a base it could not follow.
  auto unfollowed = StateBase::of_load(file_of(R"({"tasks":{"a":{"n":1},"a":{"n":2}}})"), shared(R"({"tasks":{"a":{"n":1},"a":{"n":2}}})"));
  EXPECT_FALSE(event_delta(kBase, *unfollowed));
}

TEST(OutsideDelta, AFileThatSharesLittleWithTheBaseHasNoDelta) {
  // Hundreds of tasks, then: another file whose tasks are nearly all its
  // own, and the base's own file with a third of its tasks changed.
  Doc before;
  for (int n = 0; n < 600; ++n) before.tasks.emplace_back("t-" + std::to_string(n), task_record(n, "Task"));
  auto base = StateBase::of_save("s-1", file_of(before.compact()), std::nullopt);
  Doc other = before;
  // Four tasks in every five differ from the base, too few shared for a delta.
  for (size_t k = 0; k < other.tasks.size(); ++k)
    if (k % 5 != 0) other.tasks[k].second = task_record(static_cast<int>(k), "Elsewhere");
  EXPECT_FALSE(event_delta(other.compact(), *base));
  Doc edited = before;
  // Changing every third task still leaves a delta, under half the file's size.
  for (size_t k = 0; k < edited.tasks.size(); k += 3) edited.tasks[k].second = task_record(static_cast<int>(k), "New");
  auto delta = event_delta(edited.compact(), *base);
  ASSERT_TRUE(delta);
  EXPECT_LT(delta->size(), edited.compact().size() / 2);
}

TEST(OutsideDelta, AMemberWhoseValueDiffersIsTheFilesOwnText) {
  auto base = StateBase::of_save("s-1", file_of(kBase), std::nullopt);
  // Task a's 1.0 equals the base's 1 and d differs only in white space, so both are covered by
  // runs; b's value differs.
  auto delta = event_delta(
      "{\"tasks\":{\"a\":{\"n\":1.0},\"b\" : {\"n\":2.5},\"c\":{\"n\":3},\"d\":{ \"n\" : 4 }},\"days\":{\"d1\":{}}}",
      *base);
  ASSERT_TRUE(delta);
  // b is copied exactly as the file wrote it, white space included, between the runs for a and for
  // c and d.
  EXPECT_EQ(*delta, "{\"tasks\":{@0+1,\"b\" : {\"n\":2.5},@2+2},\"days\":{@0+1}}");
}

}  // namespace
}  // namespace vantor::sync
