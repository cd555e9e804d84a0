// Runs the committed corpus through our reader and through Python's tomllib
// (a TOML 1.0 reader) and checks that both agree on validity and on the
// decoded values, and that every valid document renders back unchanged.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/toml/document.hpp"
#include "velmora/toml/parser.hpp"

namespace velmora::toml {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path k_corpus = fs::path(VELMORA_TEST_DATA_DIR) / "corpus";
// Kept as text because it goes to the script as a command-line argument; the tests turn it back
// into a number with stoul, so both sides use one count.
constexpr const char* k_generated = "3000";

constexpr const char* k_oracle = R"PY(
import datetime, json, math, os, random, sys, tomllib

def canon(v):
    if isinstance(v, dict):
        return {k: canon(x) for k, x in v.items()}
    if isinstance(v, list):
        return [canon(x) for x in v]
    if isinstance(v, bool):
        return {"bool": v}
    if isinstance(v, int):
        return {"integer": str(v)}
    if isinstance(v, float):
        if math.isnan(v):
            return {"float": "nan"}
        if math.isinf(v):
            return {"float": "inf" if v > 0 else "-inf"}
        return {"float": v}
    if isinstance(v, str):
        return {"string": v}
    if isinstance(v, datetime.datetime):
        kind = "offset-date-time" if v.tzinfo is not None else "local-date-time"
        return {"datetime": kind, "value": v.isoformat()}
    if isinstance(v, datetime.date):
        return {"datetime": "local-date", "value": v.isoformat()}
    if isinstance(v, datetime.time):
        return {"datetime": "local-time", "value": v.isoformat()}
    raise TypeError(type(v))

def judge(data):
    try:
        return {"valid": True, "value": canon(tomllib.loads(data))}
    except Exception as e:
        return {"valid": False, "error": str(e)}

# Random table layouts over three key names, so that tables, dotted keys,
# arrays of tables and inline values collide often. Fixed seed.
rng = random.Random(20240501)

def key():
    return ".".join(rng.choice("abc") for _ in range(rng.randint(1, 3)))

def value(depth):
    r = rng.random()
    if depth < 2 and r < 0.15:
        return "{ " + ", ".join(key() + " = " + value(depth + 1) for _ in range(rng.randint(0, 2))) + " }"
    if depth < 2 and r < 0.3:
        return "[" + ", ".join(value(depth + 1) for _ in range(rng.randint(0, 2))) + "]"
    return str(rng.randint(0, 9))

def layout():
    lines = []
    for _ in range(rng.randint(1, 6)):
        r = rng.random()
        if r < 0.25:
            lines.append("[" + key() + "]")
        elif r < 0.4:
            lines.append("[[" + key() + "]]")
        else:
            lines.append(key() + " = " + value(0))
    return "\n".join(lines) + "\n"

out = {}
for i in range(int(sys.argv[2])):
    text = layout()
    out["generated/%d" % i] = dict(judge(text), text=text)
for sub in ("valid", "invalid"):
    folder = os.path.join(sys.argv[1], sub)
    for name in sorted(os.listdir(folder)):
        try:
            with open(os.path.join(folder, name), "rb") as f:
                out[sub + "/" + name] = {"valid": True, "value": canon(tomllib.load(f))}
        except Exception as e:
            out[sub + "/" + name] = {"valid": False, "error": str(e)}
json.dump(out, sys.stdout)
)PY";

// Runs python3 with the oracle script; bounded by a deadline.
std::string run_oracle() {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const std::string dir = k_corpus.string();
    execlp("python3", "python3", "-c", k_oracle, dir.c_str(), k_generated, static_cast<char*>(nullptr));
    // Reached when python3 cannot be started. _exit skips the exit handlers and buffered output
    // that the child inherited from the test process, and the nonzero status makes the parent
    // return an empty string.
    _exit(127);
  }
  // The parent must drop its own write end: while it stays open, read would not report end of file
  // after the child exits, and the loop would run until the deadline.
  close(out[1]);
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[65536];
  for (;;) {
    // Worked out anew in each round, so a child that keeps sending small pieces cannot stretch the
    // total beyond 120 seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline check decides
    // whether to give up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(out[0], buf, sizeof buf);
    // Zero means the child has closed its end, which is the normal way out of the loop.
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A killed child did not exit by itself, so output cut off by the deadline is dropped here
  // instead of being parsed as broken JSON.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return data;
}

// Python's isoformat() of a TOML datetime literal: 'T' separator, seconds
// always, the fraction cut to microseconds and left out when zero, offsets as
// +HH:MM.
std::string iso(const std::string& raw, DatetimeForm form) {
  // For example, 1979-05-27 07:32:00.5Z splits into the first ten characters as date and, past the
  // separator at index 10, the rest. That gives time 07:32, seconds :00 and fraction 5, and the
  // result is 1979-05-27T07:32:00.500000+00:00.
  std::string date;
  std::string rest = raw;
  if (form != DatetimeForm::local_time) {
    date = raw.substr(0, 10);
    if (form == DatetimeForm::local_date) return date;
    rest = raw.substr(11);
  }
  std::string time = rest.substr(0, 5);
  std::size_t i = 5;
  // Stands in when the literal has no seconds: 07:32 becomes 07:32:00.
  std::string seconds = ":00";
  std::string micros;
  if (i < rest.size() && rest[i] == ':') {
    seconds = rest.substr(i, 3);
    i += 3;
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) micros.push_back(rest[i++]);
    }
  }
  // Cut first, then pad: 1234567 becomes 123456 and 5 becomes 500000. A missing fraction turns
  // into six zeros, which the test below leaves out.
  micros = micros.substr(0, 6);
  micros.resize(6, '0');
  std::string out = time + seconds;
  if (micros != "000000") out += "." + micros;
  if (form == DatetimeForm::offset_date_time) {
    const std::string offset = rest.substr(i);
    // Python prints a zero offset as +00:00, so the other spellings of it are mapped to that one.
    out += offset == "Z" || offset == "z" || offset == "-00:00" ? "+00:00" : offset;
  }
  return form == DatetimeForm::local_time ? out : date + "T" + out;
}

// Builds the same JSON shape as canon in the Python script, so the two can be compared with ==. A
// number that fails to convert yields its error message in place of the value, which shows up as a
// readable mismatch.
json canon(const Value& v) {
  switch (v.kind()) {
    case Kind::table: {
      json obj = json::object();
      for (const auto& e : v.entries()) obj[e.key] = canon(e.value);
      return obj;
    }
    case Kind::array: {
      json arr = json::array();
      for (const auto& item : v.items()) arr.push_back(canon(item));
      return arr;
    }
    case Kind::string: return {{"string", v.as_string()}};
    case Kind::integer: {
      auto n = v.to_integer();
      return {{"integer", n ? n->to_string() : n.error().message}};
    }
    case Kind::floating: {
      auto d = v.to_float();
      if (!d) return {{"float", d.error().message}};
      if (std::isnan(*d)) return {{"float", "nan"}};
      if (std::isinf(*d)) return {{"float", *d > 0 ? "inf" : "-inf"}};
      return {{"float", *d}};
    }
    case Kind::boolean: return {{"bool", v.as_bool()}};
    case Kind::datetime: {
      // Indexed by the numeric value of DatetimeForm, so the order must follow the enumerators,
      // and the words must equal those in the script.
      static constexpr const char* names[] = {"offset-date-time", "local-date-time", "local-date", "local-time"};
      return {{"datetime", names[static_cast<int>(v.datetime_form())]}, {"value", iso(v.literal(), v.datetime_form())}};
    }
  }
  return {};
}

std::string read_file(const fs::path& p) {
  // Binary mode asks for the bytes as stored; CRLF line ends must reach the parser intact for the
  // render comparison to mean anything.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> corpus_files(const char* sub) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(k_corpus / sub)) files.push_back(e.path());
  // Directory order is unspecified; sorting makes runs visit the files in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

// The other tests loop over these folders and would pass without checking anything if the folders
// were empty, so lower bounds are set here. More files can be added without touching the numbers.
TEST(Corpus, HasBroadCoverage) {
  EXPECT_GE(corpus_files("valid").size(), 100u);
  EXPECT_GE(corpus_files("invalid").size(), 300u);
}

// The oracle's verdicts, computed once for the whole suite.
const json& oracle_verdicts() {
  // A function-local static runs its initializer once, so Python starts on the first call and
  // later tests reuse the result. Failed runs become a null value, which the is_object checks in
  // the tests turn into a clear message.
  static const json verdicts = [] {
    const std::string out = run_oracle();
    return out.empty() ? json() : json::parse(out);
  }();
  return verdicts;
}

TEST(Corpus, AgreesWithTomllib) {
  const json& oracle = oracle_verdicts();
  ASSERT_TRUE(oracle.is_object()) << "python3 with tomllib did not run";
  std::size_t checked = 0;
  for (const char* sub : {"valid", "invalid"}) {
    for (const auto& file : corpus_files(sub)) {
      const std::string name = std::string(sub) + "/" + file.filename().string();
      SCOPED_TRACE(name);
      // Stops before at(), which would throw for a file the script did not report.
      ASSERT_TRUE(oracle.contains(name));
      const json& expected = oracle.at(name);
      const std::string text = read_file(file);
      auto parsed = parse(text);
      ++checked;
      // The folder states the expected verdict and tomllib gives a second one; both are checked,
      // so a misfiled document is noticed even when the two readers agree.
      EXPECT_EQ(parsed.has_value(), std::string(sub) == "valid");
      EXPECT_EQ(parsed.has_value(), expected.at("valid").get<bool>())
          << (parsed ? std::string("we accept it; tomllib: ") + expected.value("error", "")
                     : "we refuse it: " + parsed.error().text_form(text));
      // An entry judged invalid has no "value" member, so the trees are compared only when both
      // readers accept the text.
      if (parsed && expected.at("valid").get<bool>()) {
        EXPECT_EQ(canon(*parsed), expected.at("value"));
      }
    }
  }
  // Ties the two directory listings together: the files visited here plus the generated layouts
  // must account for the oracle's entries, so one seen by the script alone makes the sum fall
  // short.
  EXPECT_EQ(checked + std::stoul(k_generated), oracle.size());
}

TEST(Corpus, RandomTableLayoutsAgreeWithTomllib) {
  const json& oracle = oracle_verdicts();
  ASSERT_TRUE(oracle.is_object()) << "python3 with tomllib did not run";
  std::size_t valid = 0;
  for (std::size_t i = 0; i < std::stoul(k_generated); ++i) {
    const json& expected = oracle.at("generated/" + std::to_string(i));
    const std::string text = expected.at("text").get<std::string>();
    // Puts the layout itself into a failure message, since a generated case has no file to open.
    SCOPED_TRACE(text);
    auto parsed = parse(text);
    ASSERT_EQ(parsed.has_value(), expected.at("valid").get<bool>())
        << (parsed ? std::string("we accept it; tomllib: ") + expected.value("error", "")
                   : "we refuse it: " + parsed.error().text_form(text));
    if (parsed) {
      ++valid;
      EXPECT_EQ(canon(*parsed), expected.at("value"));
      // The text is parsed a second time because parse() gives the values, while render() belongs
      // to Document.
      auto doc = Document::parse(text);
      ASSERT_TRUE(doc);
      EXPECT_EQ(doc->render(), text);
    }
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(valid, 300u);
  EXPECT_LT(valid, std::stoul(k_generated) - 300u);
}

TEST(Corpus, ValidDocumentsRenderUnchanged) {
  for (const auto& file : corpus_files("valid")) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = read_file(file);
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << doc.error().text_form(text);
    EXPECT_EQ(doc->render(), text);
  }
}

TEST(Corpus, InvalidDocumentsGiveAPositionInsideTheText) {
  for (const auto& file : corpus_files("invalid")) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = read_file(file);
    auto parsed = parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_FALSE(parsed.error().message.empty());
    // The range is half-open, and its end may equal the text size, as for an error found where the
    // input stops. Larger offsets would break callers that cut the text at them.
    EXPECT_LE(parsed.error().range.start, parsed.error().range.end);
    EXPECT_LE(parsed.error().range.end, text.size());
    // Document::parse must give the same verdict as parse(), or an unreadable file could be opened
    // for editing.
    EXPECT_FALSE(Document::parse(text));
  }
}

}  // namespace
}  // namespace velmora::toml
