// The shared value-or-error type, OS error texts, the one-shot reply and the
// argument object.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "lib/json/args.h"
#include "lib/json/canonical.h"
#include "lib/result.h"

namespace qiron_lib {
namespace {

// Both outcomes come from one function, so the return statements show a plain std::string and an
// err(...) each converting into Result<std::string>.
Result<std::string> text_or_error(bool ok) {
  if (ok) return std::string(1000, 'v');  // beyond any small-string buffer
  return err("it failed");
}

TEST(Result, CarriesAValueOrOneText) {
  auto good = text_or_error(true);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->size(), 1000u);
  auto bad = text_or_error(false);
  // The result converts to bool as its ok() does, so ASSERT_FALSE means it holds an error.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "it failed");
  // take_error on an rvalue hands back the error object, whose text field holds the message.
  EXPECT_EQ(std::move(bad).take_error().text, "it failed");

  // Taking the value out of a temporary gives an owned value, never a
  // reference into the dead temporary.
  auto&& owned = text_or_error(true).value();
  // The value has 1000 characters and so lives on the heap; if value() on a temporary returned a
  // reference, this comparison would read freed memory.
  EXPECT_EQ(owned, std::string(1000, 'v'));

  // A move-only value must be moved out through the rvalue value(), since a copy would not
  // compile.
  Result<std::unique_ptr<int>> move_only = std::make_unique<int>(7);
  std::unique_ptr<int> p = std::move(move_only).value();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 7);

  // A string result whose value looks like an error is still a value.
  Result<std::string> same_types = std::string("x");
  EXPECT_TRUE(same_types.ok());
  // Reading through a const reference checks the const overloads of * and ->.
  const Result<std::string>& cref = same_types;
  EXPECT_EQ(*cref, "x");
  EXPECT_EQ(cref->size(), 1u);
}

// A default Status is success; err(...) converts into Status the same way it does into Result.
TEST(Result, StatusIsOkByDefault) {
  Status ok;
  EXPECT_TRUE(ok.ok());
  Status bad = err("no");
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no");
  EXPECT_EQ(std::move(bad).take_error().text, "no");
}

// Each expected text is the C library's message for the code with "(os error N)" appended, so
// these lines depend on the platform's errno wording.
TEST(Result, OsErrorText) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(20), "Not a directory (os error 20)");
}

// Counts how often the sink runs and keeps the last answer; the lambda captures this, so each Sunk
// must outlive the Reply holding its sink.
struct Sunk {
  int calls = 0;
  bool ok = false;
  std::string payload;
  qiron_host::Reply::Sink sink() {
    return [this](bool o, std::string p) {
      ++calls;
      ok = o;
      payload = std::move(p);
    };
  }
};

// After the first resolve, the later reject and resolve, and the destructor at the closing brace,
// each send nothing, which leaves calls at 1.
TEST(Reply, AnswersExactlyOnce) {
  Sunk s;
  {
    qiron_host::Reply r(s.sink());
    EXPECT_FALSE(r.sent());
    r.resolve("1");
    EXPECT_TRUE(r.sent());
    r.reject("late");
    r.resolve("2");
  }
  EXPECT_EQ(s.calls, 1);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.payload, "1");
}

TEST(Reply, AnUnansweredReplyIsRejectedWhenDropped) {
  Sunk s;
  { qiron_host::Reply r(s.sink()); }
  EXPECT_EQ(s.calls, 1);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.payload, "request dropped without a reply");
}

// The moved-from reply reports itself as sent, so its resolve goes nowhere. Assigning the sinkless
// fresh reply over pending rejects pending with the drop text.
TEST(Reply, MovingHandsOverTheOneAnswer) {
  Sunk a, b;
  {
    qiron_host::Reply first(a.sink());
    qiron_host::Reply second(std::move(first));
    EXPECT_TRUE(first.sent());  // NOLINT: the moved-from reply is empty by contract
    first.resolve("ignored");
    second.resolve("moved");

    // Assigning over a pending reply answers the pending one first.
    qiron_host::Reply pending(b.sink());
    qiron_host::Reply fresh;
    pending = std::move(fresh);
  }
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.payload, "moved");
  EXPECT_EQ(b.calls, 1);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.payload, "request dropped without a reply");
}

// In the last three cases each ill-formed unit becomes one U+FFFD: the cut-short e2 82 gives one,
// the overlong c0 af gives two and the surrogate ed a0 80 gives three.
TEST(Reply, EachKindReachesATypedSinkAsSent) {
  using Kind = qiron_host::Reply::Kind;
  struct Case {
    int kind;  // 0 resolve, 1 resolve_text, 2 reject
    std::string sent;
    Kind got;
    std::string payload;
  } cases[] = {
      {0, R"({"a":1})", Kind::kJson, R"({"a":1})"},
      {1, "say \"hi\"\n", Kind::kText, "say \"hi\"\n"},
      {1, "", Kind::kText, ""},
      {1, std::string("nul\0inside", 11), Kind::kText, std::string("nul\0inside", 11)},
      {2, "value too large", Kind::kError, "value too large"},
      // Every kind leaves as UTF-8: ill-formed bytes become U+FFFD.
      {1, "a\xff" "b\xe2\x82", Kind::kText, "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
      {0, "\"\xc0\xaf\"", Kind::kJson, "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {2, "bad \xed\xa0\x80", Kind::kError, "bad \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    Kind kind = Kind::kError;
    std::string payload;
    {
      auto r = qiron_host::Reply::typed([&](Kind k, std::string p) {
        ++calls;
        kind = k;
        payload = std::move(p);
      });
      if (c.kind == 0) r.resolve(c.sent);
      if (c.kind == 1) r.resolve_text(c.sent);
      if (c.kind == 2) r.reject(c.sent);
      r.resolve("late");
    }
    EXPECT_EQ(calls, 1) << c.sent;
    EXPECT_EQ(kind, c.got) << c.sent;
    EXPECT_EQ(payload, c.payload) << c.sent;
  }
}

// A sink without kinds gets text as json::quote of it, so quotes, control bytes and NULs arrive
// escaped inside one JSON string.
TEST(Reply, APlainSinkGetsATextValueAsItsJsonStringLiteral) {
  const std::string texts[] = {"", "plain", "say \"hi\"\n\t\\", std::string("\0\x01", 2),
                               "\xd9\x82 \xf0\x9f\x93\x88"};
  for (const auto& t : texts) {
    Sunk s;
    { qiron_host::Reply(s.sink()).resolve_text(t); }
    EXPECT_EQ(s.calls, 1) << t;
    EXPECT_TRUE(s.ok) << t;
    EXPECT_EQ(s.payload, qiron_lib::json::quote(t)) << t;
  }
}

TEST(Args, TextArgumentsAreTakenByExactKey) {
  // "Key" and "key2" sit beside "key" to show that lookup neither folds case nor matches by
  // prefix, as the "ke" error below also shows.
  const auto args = json::Args::parse(R"({"key":"a\nb","Key":"x","n":1,"key2":"y"})");
  auto key = args.text("cmd", "key");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, "a\nb");
  EXPECT_EQ(args.text("cmd", "n").error(), "invalid args `n` for command `cmd`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(args.text("cmd", "ke").error(), "invalid args `ke` for command `cmd`: command cmd missing required key ke");

  // A copy keeps the parsed document alive for the views it hands out.
  json::Args copy = args;
  auto from_copy = copy.text("cmd", "key2");
  ASSERT_TRUE(from_copy.ok());
  EXPECT_EQ(*from_copy, "y");

  // Padded and unpadded input read the same.
  std::string padded = R"({"key":"p"})";
  padded.reserve(padded.size() + 128);
  EXPECT_EQ(*json::Args::parse(padded).text("c", "key"), "p");
  EXPECT_EQ(*json::Args::parse(std::string(R"({"key":"q"})")).text("c", "key"), "q");
  // Empty input is not reported as a parse failure; it reads as an object without the key.
  EXPECT_EQ(json::Args::parse("").text("c", "key").error(),
            "invalid args `key` for command `c`: command c missing required key key");
}

}  // namespace
}  // namespace qiron_lib
