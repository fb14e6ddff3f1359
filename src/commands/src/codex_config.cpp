#include "vantor/commands/codex_config.hpp"

#include <optional>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

#include "vantor/commands/fs_util.hpp"
#include "vantor/state/state_file.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::commands::codex {

using state::join_path;

namespace {

using Key = std::vector<std::string>;

const Key kEntry = {"mcp_servers", "vantor"};

bool starts_with(const Key& k, const Key& prefix) {
  if (k.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (k[i] != prefix[i]) return false;
  return true;
}

Key concat(const Key& a, const Key& b) {
  Key k = a;
  k.insert(k.end(), b.begin(), b.end());
  return k;
}

// One statement of the file, as whole lines: [begin, end) runs from the
// start of its first line to the end of its last line ending.
struct Statement {
  enum Kind { Blank, Comment, Header, KeyValue } kind;
  size_t begin;
  size_t end;
  Key key;  // the table's name for a header, the dotted key for a key/value
};

// Splits text that the TOML parser has accepted into statements. It only has
// to find where statements start and end (strings, comments and brackets that
// span lines included) and what their keys are; the values are not read.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {
    if (s_.starts_with(text::kByteOrderMark)) i_ = text::kByteOrderMark.size();
  }

  std::optional<std::vector<Statement>> run() {
    std::vector<Statement> out;
    bool first = true;
    while (i_ < s_.size()) {
      // A byte-order mark belongs to the first statement's line.
      size_t begin = first ? 0 : i_;
      first = false;
      skip_blanks();
      if (at_line_end()) {
        end_line();
        out.push_back({Statement::Blank, begin, i_, {}});
        continue;
      }
      Statement st{Statement::KeyValue, begin, 0, {}};
      if (s_[i_] == '#') {
        st.kind = Statement::Comment;
      } else if (s_[i_] == '[') {
        st.kind = Statement::Header;
        bool array = i_ + 1 < s_.size() && s_[i_ + 1] == '[';
        i_ += array ? 2 : 1;
        skip_blanks();
        if (!key(st.key)) return std::nullopt;
        skip_blanks();
        if (!expect(']') || (array && !expect(']'))) return std::nullopt;
      } else {
        if (!key(st.key)) return std::nullopt;
        skip_blanks();
        if (!expect('=')) return std::nullopt;
      }
      rest_of_statement();
      st.end = i_;
      out.push_back(std::move(st));
    }
    return out;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;

  char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') ++i_;
  }
  bool at_line_end() const { return i_ >= s_.size() || peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
  void end_line() {
    if (peek() == '\r') ++i_;
    if (peek() == '\n') ++i_;
  }
  bool expect(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }

  static bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  }

  // One part of a key: bare, "basic" (escapes decoded) or 'literal'.
  bool simple_key(std::string& out) {
    char c = peek();
    if (c == '\'') {
      size_t close = s_.find('\'', i_ + 1);
      if (close == std::string_view::npos) return false;
      out.assign(s_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
      return true;
    }
    if (c == '"') {
      ++i_;
      while (i_ < s_.size() && s_[i_] != '"') {
        if (s_[i_] != '\\') {
          out += s_[i_++];
          continue;
        }
        char e = peek(1);
        i_ += 2;
        switch (e) {
          case 'b': out += '\b'; break;
          case 't': out += '\t'; break;
          case 'n': out += '\n'; break;
          case 'f': out += '\f'; break;
          case 'r': out += '\r'; break;
          case 'e': out += '\x1B'; break;
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case 'x': case 'u': case 'U': {
            size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            if (i_ + digits > s_.size()) return false;
            uint32_t cp = 0;
            for (size_t k = 0; k < digits; ++k) {
              char h = s_[i_ + k];
              cp <<= 4;
              if (h >= '0' && h <= '9') cp |= static_cast<uint32_t>(h - '0');
              else if (h >= 'a' && h <= 'f') cp |= static_cast<uint32_t>(h - 'a' + 10);
              else if (h >= 'A' && h <= 'F') cp |= static_cast<uint32_t>(h - 'A' + 10);
              else return false;
            }
            i_ += digits;
            text::append_utf8(out, cp);
            break;
          }
          default: return false;
        }
      }
      return expect('"');
    }
    size_t start = i_;
    while (bare_key_char(peek())) ++i_;
    if (i_ == start) return false;
    out.assign(s_.substr(start, i_ - start));
    return true;
  }

  bool key(Key& out) {
    for (;;) {
      out.emplace_back();
      if (!simple_key(out.back())) return false;
      skip_blanks();
      if (peek() != '.') return true;
      ++i_;
      skip_blanks();
    }
  }

  // A string value of any of the four kinds, from its opening quote.
  void skip_string() {
    const char q = s_[i_];
    const bool multi = peek(1) == q && peek(2) == q;
    i_ += multi ? 3 : 1;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\\' && q == '"') {
        i_ += 2;
        continue;
      }
      if (c == q) {
        if (!multi) {
          ++i_;
          return;
        }
        if (peek(1) == q && peek(2) == q) {
          i_ += 3;
          // Up to two quotes right before the closing three are content.
          for (int extra = 0; extra < 2 && peek() == q; ++extra) ++i_;
          return;
        }
      }
      if (c == '\n' && !multi) return;
      ++i_;
    }
  }

  // To the line ending that ends the statement: the first one outside
  // strings and brackets.
  void rest_of_statement() {
    int depth = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '\n') {
        ++i_;
        if (depth <= 0) return;
      } else {
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') --depth;
        ++i_;
      }
    }
  }
};

struct Parsed {
  toml::table root;
};

ErrorOr<Parsed> parse(std::string_view text, std::string_view path) {
  try {
    return Parsed{toml::parse(text, path)};
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return fail("Failed to parse config: " + std::string(e.description()) + " at line " + std::to_string(at.line) +
                " column " + std::to_string(at.column) + " in " + std::string(path));
  }
}

// The entry's `mcp_servers` table, or nothing when there is none.
ErrorOr<const toml::table*> servers_of(const toml::table& root, std::string_view path) {
  const toml::node* node = root.get("mcp_servers");
  if (!node) return static_cast<const toml::table*>(nullptr);
  const toml::table* t = node->as_table();
  if (!t) return fail("mcp_servers is not a table in " + std::string(path));
  return t;
}

Error inline_refusal(std::string_view path) {
  return fail("mcp_servers is an inline table in " + std::string(path) +
              "; write its servers as [mcp_servers.NAME] tables to let vantor add its own");
}

// The tree without the entry, written out, to compare everything else.
std::string everything_but_the_entry(toml::table root) {
  if (toml::table* servers = root.get_as<toml::table>("mcp_servers")) {
    servers->erase("vantor");
    if (servers->empty()) root.erase("mcp_servers");
  }
  std::ostringstream out;
  out << toml::toml_formatter(root);
  return out.str();
}

std::string basic_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char hex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The text with every statement of the entry cut out, and where a new entry
// goes: at the place of the old table, or appended when it had none (or
// when it was the last thing in the file).
struct Cut {
  std::string text;
  std::optional<size_t> insert_at;
  // `mcp_servers = {...}`: a value, which no table header may extend.
  bool servers_inline = false;
};

std::optional<Cut> cut_entry(std::string_view text, bool removing) {
  auto statements = Scanner(text).run();
  if (!statements) return std::nullopt;
  const auto& st = *statements;
  std::vector<bool> removed(st.size(), false);
  std::optional<size_t> first_header;  // index of the entry's first table header
  bool first_header_at_end = false;
  bool servers_inline = false;

  Key table;
  for (size_t i = 0; i < st.size(); ++i) {
    if (st[i].kind == Statement::Header) {
      table = st[i].key;
      if (!starts_with(table, kEntry)) continue;
      // The table runs to the next header. Blank lines and comments right
      // before that header belong to it and stay, unless it is another
      // table of the entry.
      size_t next = i + 1;
      while (next < st.size() && st[next].kind != Statement::Header) ++next;
      size_t last = next;
      if (next == st.size() || !starts_with(st[next].key, kEntry))
        while (last > i + 1 && (st[last - 1].kind == Statement::Blank || st[last - 1].kind == Statement::Comment))
          --last;
      bool at_end = true;
      for (size_t k = last; k < st.size(); ++k)
        if (st[k].kind != Statement::Blank) at_end = false;
      if (at_end) {
        // The last table of the file: take its trailing blank lines and the
        // one blank line that separated it from what came before.
        last = st.size();
        if (i > 0 && st[i - 1].kind == Statement::Blank && !removed[i - 1]) removed[i - 1] = true;
      }
      for (size_t k = i; k < last; ++k) removed[k] = true;
      if (!first_header) {
        first_header = i;
        first_header_at_end = at_end;
      }
      i = last - 1;
      continue;
    }
    if (st[i].kind != Statement::KeyValue) continue;
    const Key full = concat(table, st[i].key);
    if (starts_with(full, kEntry)) removed[i] = true;
    if (full == Key{kEntry[0]}) servers_inline = true;
  }

  if (removing) {
    // A gap of blank lines on both sides of what was cut becomes one.
    for (size_t i = 0; i < st.size(); ++i) {
      if (!removed[i] || (i > 0 && removed[i - 1])) continue;
      size_t after = i;
      while (after < st.size() && removed[after]) ++after;
      if (i > 0 && st[i - 1].kind == Statement::Blank && after < st.size() && st[after].kind == Statement::Blank)
        removed[i - 1] = true;
    }
  }

  Cut cut;
  cut.servers_inline = servers_inline;
  for (size_t i = 0; i < st.size(); ++i) {
    if (first_header && i == *first_header && !first_header_at_end) cut.insert_at = cut.text.size();
    if (!removed[i]) cut.text.append(text.substr(st[i].begin, st[i].end - st[i].begin));
  }
  return cut;
}

Error unchanged_refusal(std::string_view path) {
  return fail("Could not change " + std::string(path) + " without changing its other settings");
}

}  // namespace

std::string config_path(std::string_view home) { return join_path(join_path(home, ".codex"), "config.toml"); }

ErrorOr<bool> has_entry(std::string_view text, std::string_view path) {
  auto doc = TRY(parse(text, path));
  const toml::table* servers = doc.root.get_as<toml::table>("mcp_servers");
  return servers && servers->contains("vantor");
}

ErrorOr<std::string> with_entry(std::string_view text, std::string_view command, std::string_view path) {
  auto doc = TRY(parse(text, path));
  TRY(servers_of(doc.root, path));
  auto cut = cut_entry(text, false);
  if (!cut) return unchanged_refusal(path);
  if (cut->servers_inline) return inline_refusal(path);
  // New lines take the file's own line ending.
  const size_t nl = text.find('\n');
  const std::string eol = nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
  const std::string table =
      "[mcp_servers.vantor]" + eol + "command = " + basic_string(command) + eol + "args = []" + eol;

  std::string out = std::move(cut->text);
  if (cut->insert_at) {
    out.insert(*cut->insert_at, table);
  } else {
    if (!out.empty()) {
      if (out.back() != '\n') out += eol;
      out += eol;
    }
    out += table;
  }

  auto after = parse(out, path);
  if (after.is_error()) return unchanged_refusal(path);
  const toml::table* entry = nullptr;
  if (const toml::table* s = after->root.get_as<toml::table>("mcp_servers")) entry = s->get_as<toml::table>("vantor");
  const bool entry_ok = entry && entry->size() == 2 && entry->get_as<std::string>("command") &&
                        entry->get_as<std::string>("command")->get() == command && entry->get_as<toml::array>("args") &&
                        entry->get_as<toml::array>("args")->empty();
  if (!entry_ok || everything_but_the_entry(doc.root) != everything_but_the_entry(after->root))
    return unchanged_refusal(path);
  return out;
}

ErrorOr<std::string> without_entry(std::string_view text, std::string_view path) {
  auto doc = TRY(parse(text, path));
  auto servers = servers_of(doc.root, path);
  if (servers.is_error() || !*servers || !(*servers)->contains("vantor")) return std::string(text);
  auto cut = cut_entry(text, true);
  if (!cut) return unchanged_refusal(path);
  if (cut->servers_inline) return inline_refusal(path);
  auto after = parse(cut->text, path);
  if (after.is_error()) return unchanged_refusal(path);
  const toml::table* s = after->root.get_as<toml::table>("mcp_servers");
  if ((s && s->contains("vantor")) || everything_but_the_entry(doc.root) != everything_but_the_entry(after->root))
    return unchanged_refusal(path);
  return std::move(cut->text);
}

namespace {

// The file's text; a missing file reads as empty.
ErrorOr<std::optional<std::string>> read_if_there(const std::string& path, io::Os& os) {
  if (!io::exists(path, os)) return std::optional<std::string>();
  auto text = io::read_text(path, os);
  if (text.is_error()) return text.release_error().with_prefix("Failed to read config: ");
  return std::optional<std::string>(text.release_value());
}

}  // namespace

ErrorOr<Edit> plan_register(std::string_view home, std::string_view command, io::Os& os) {
  Edit edit{config_path(home), {}, true};
  const auto text = TRY(read_if_there(edit.path, os));
  const std::string old = text.value_or(std::string());
  edit.text = TRY(with_entry(old, command, edit.path));
  edit.write = !text.has_value() || edit.text != old;
  return edit;
}

ErrorOr<Edit> plan_unregister(std::string_view home, io::Os& os) {
  Edit edit{config_path(home), {}, false};
  const auto text = TRY(read_if_there(edit.path, os));
  if (!text.has_value()) return edit;  // no file, and none is created
  auto next = TRY(without_entry(*text, edit.path));
  edit.write = next != *text;
  edit.text = std::move(next);
  return edit;
}

bool is_registered(std::string_view home, io::Os& os) {
  const std::string path = config_path(home);
  auto text = read_if_there(path, os);
  if (text.is_error() || !text->has_value()) return false;
  auto has = has_entry(**text, path);
  return !has.is_error() && *has;
}

}  // namespace vantor::commands::codex
