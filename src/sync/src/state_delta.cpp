#include "vantor/sync/state_delta.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "vantor/io/memory.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::sync {

namespace {

constexpr size_t npos = std::string_view::npos;

constexpr bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Characters that may continue a JSON number.
constexpr bool in_number(char c) { return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }
// Characters next to which white space may stand between two tokens.
constexpr bool is_structural(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':'; }

size_t skip_space(std::string_view t, size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// Just after the closing quote of the string whose opening quote is at `at`;
// npos when it does not end.
size_t string_end(std::string_view t, size_t at) {
  const char* p = t.data();
  const size_t n = t.size();
  size_t i = at + 1;
  for (;;) {
    if (i >= n) return npos;
    const void* found = std::memchr(p + i, '"', n - i);
    if (!found) return npos;
    const size_t q = static_cast<size_t>(static_cast<const char*>(found) - p);
    size_t b = q;
    while (p[b - 1] == '\\') --b;  // the opening quote stops it
    i = q + 1;
    if ((q - b) % 2 == 0) return i;
  }
}

// Just after the JSON value at `at`; npos when it is cut short or empty.
// Only brackets and strings are followed: the tokens between are not read,
// except that a run's mark outside a string (no JSON, and no delta either
// outside the two maps) is refused.
size_t value_end(std::string_view t, size_t at) {
  const size_t n = t.size();
  if (at >= n) return npos;
  const char c0 = t[at];
  if (c0 == '"') return string_end(t, at);
  if (c0 != '{' && c0 != '[') {
    size_t i = at;
    while (i < n && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ':' && !is_space(t[i])) {
      if (t[i] == '@') return npos;
      ++i;
    }
    return i == at ? npos : i;
  }
  size_t depth = 0;
  size_t i = at;
  while (i < n) {
    const char c = t[i];
    if (c == '"') {
      i = string_end(t, i);
      if (i == npos) return npos;
      continue;
    }
    ++i;
    if (c == '@') return npos;
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i;
    }
  }
  return npos;
}

// A key the page's JSON.parse keeps as written and in text order.
bool key_followed(std::string_view key) {
  if (key == "__proto__") return false;
  bool digits_only = !key.empty();
  for (char c : key) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    if (!is_digit(c)) digits_only = false;
  }
  return !digits_only;
}

struct Walker {
  std::string_view t;
  size_t i = 0;

  bool at(char c) const { return i < t.size() && t[i] == c; }
  void space() { i = skip_space(t, i); }
  // The key at i, then the colon and the white space after it; i is left at
  // the value.
  bool key(size_t& key_end) {
    if (!at('"')) return false;
    key_end = string_end(t, i);
    if (key_end == npos) return false;
    i = skip_space(t, key_end);
    if (!at(':')) return false;
    i = skip_space(t, i + 1);
    return true;
  }
  // After an item: true at a comma (and moves past it and the white space),
  // false at the closing brace (left on it); `bad` otherwise.
  bool next(bool& bad) {
    space();
    if (at(',')) {
      i = skip_space(t, i + 1);
      return true;
    }
    bad = !at('}');
    return false;
  }
  // After the top-level object: nothing but white space.
  bool finished() { return skip_space(t, i + 1) == t.size(); }
};

std::string_view key_text(std::string_view t, size_t begin, size_t key_end) {
  return t.substr(begin + 1, key_end - begin - 2);
}

bool map_of(std::string_view key, bool& tasks_map) {
  tasks_map = key == "tasks";
  return tasks_map || key == "days";
}

std::optional<MapShape> walk_map(Walker& w, Keys keys) {
  MapShape map;
  std::unordered_set<std::string_view> seen;
  w.i = skip_space(w.t, w.i + 1);
  if (w.at('}')) return map;
  for (;;) {
    MemberExtent m;
    m.begin = w.i;
    if (!w.key(m.key_end)) return std::nullopt;
    if (keys == Keys::AsParsed) {
      const std::string_view k = key_text(w.t, m.begin, m.key_end);
      if (!key_followed(k) || !seen.insert(k).second) return std::nullopt;
    }
    m.value = w.i;
    m.end = value_end(w.t, m.value);
    if (m.end == npos) return std::nullopt;
    if (!map.members.empty() && !(m.begin == map.members.back().end + 1 && w.t[m.begin - 1] == ',')) map.packed = false;
    map.members.push_back(m);
    w.i = m.end;
    bool bad = false;
    if (!w.next(bad)) {
      if (bad) return std::nullopt;
      return map;
    }
  }
}

// Strings as JSON.stringify writes them: escapes only where it writes them.
size_t canonical_string_end(std::string_view t, size_t at) {
  const size_t n = t.size();
  size_t i = at + 1;
  while (i < n) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return npos;
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= n) return npos;
    const char e = t[i + 1];
    if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      i += 2;
      continue;
    }
    if (e != 'u' || i + 6 > n || t.substr(i + 2, 2) != "00") return npos;
    auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1; };
    const int hi = hex(t[i + 4]);
    const int lo = hex(t[i + 5]);
    if (hi < 0 || hi > 1 || lo < 0) return npos;
    const int unit = hi * 16 + lo;
    if (unit == 0x08 || unit == 0x09 || unit == 0x0a || unit == 0x0c || unit == 0x0d) return npos;
    i += 6;
  }
  return npos;
}

// Numbers as JSON.stringify writes them, where that is plain to see: at most
// fifteen significant digits (each such decimal is the shortest form of its
// double), no exponent, no "-0", no trailing zero in a fraction, and no more
// than five zeros after "0." (the engine writes smaller numbers with an
// exponent).
size_t canonical_number_end(std::string_view t, size_t at) {
  const size_t n = t.size();
  size_t i = at;
  const bool negative = i < n && t[i] == '-';
  if (negative) ++i;
  if (i >= n || !is_digit(t[i])) return npos;
  const bool zero = t[i] == '0';
  size_t significant = 0;
  if (zero) {
    ++i;
  } else {
    while (i < n && is_digit(t[i])) ++i, ++significant;
  }
  if (i < n && t[i] == '.') {
    ++i;
    const size_t from = i;
    while (i < n && is_digit(t[i])) ++i;
    if (i == from || t[i - 1] == '0') return npos;
    if (zero) {
      size_t zeros = 0;
      while (t[from + zeros] == '0') ++zeros;
      if (zeros > 5) return npos;
      significant = i - from - zeros;
    } else {
      significant += i - from;
    }
  } else if (zero) {
    if (negative) return npos;
    significant = 1;
  }
  if (significant > 15) return npos;
  if (i < n && in_number(t[i])) return npos;
  return i;
}

// The value in [at, end) as JSON.stringify writes it: no white space, the
// strings and numbers above, and no key that JSON.parse would move (digits
// only) or drop (twice in one object).
bool canonical_value(std::string_view t, size_t at, size_t end) {
  struct Level {
    bool object;
    std::vector<std::string_view> keys;
  };
  std::vector<Level> levels;
  size_t depth = 0;  // levels[0..depth) are open
  bool want_key = false;
  size_t i = at;
  auto keys_once = [](std::vector<std::string_view>& keys) {
    if (keys.size() < 2) return true;
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
  };
  while (i < end) {
    const char c = t[i];
    switch (c) {
      case '{':
      case '[':
        if (levels.size() == depth) levels.emplace_back();
        levels[depth].object = c == '{';
        levels[depth].keys.clear();
        ++depth;
        want_key = c == '{';
        ++i;
        break;
      case '}':
      case ']':
        if (depth == 0 || levels[depth - 1].object != (c == '}')) return false;
        if (!keys_once(levels[depth - 1].keys)) return false;
        --depth;
        want_key = false;
        ++i;
        break;
      case ',':
        want_key = depth > 0 && levels[depth - 1].object;
        ++i;
        break;
      case ':': ++i; break;
      case '"': {
        const size_t e = canonical_string_end(t, i);
        if (e == npos || e > end) return false;
        if (want_key) {
          const std::string_view k = key_text(t, i, e);
          if (!k.empty() && std::all_of(k.begin(), k.end(), is_digit)) return false;
          levels[depth - 1].keys.push_back(k);
          want_key = false;
        }
        i = e;
        break;
      }
      case 't':
      case 'f':
      case 'n': {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        if (t.substr(i, word.size()) != word) return false;
        i += word.size();
        break;
      }
      default: {
        if (c != '-' && !is_digit(c)) return false;
        const size_t e = canonical_number_end(t, i);
        if (e == npos || e > end) return false;
        i = e;
      }
    }
  }
  return depth == 0 && i == end;
}

StateBase::Analysis analyse(std::string_view text, Keys keys, bool for_saves) {
  StateBase::Analysis a;
  a.shape = walk_state(text, keys);
  a.for_saves = a.shape && (for_saves || members_as_page_writes(text, *a.shape));
  return a;
}

// The walk of a base on a thread of its own, which holds the text (or the
// file, read there for the walk) until it is done; here and now when no
// thread is to be had.
std::shared_future<StateBase::Analysis> analysis_beside(std::shared_ptr<const std::string> holder,
                                                        std::shared_ptr<const BaseFile> file, size_t skip, Keys keys,
                                                        bool for_saves) {
  auto decide = [holder, file, skip, keys, for_saves]() mutable {
    StateBase::Analysis a;
    if (holder) {
      a = analyse(std::string_view(*holder).substr(skip), keys, for_saves);
    } else if (auto mapped = BaseText::map(*file, skip)) {
      a = analyse(mapped->text(), keys, for_saves);
    }
    holder.reset();
    file.reset();
    return a;
  };
  std::packaged_task<StateBase::Analysis()> walk(decide);
  std::shared_future<StateBase::Analysis> answer = walk.get_future().share();
  try {
    std::thread(std::move(walk)).detach();
  } catch (const std::system_error&) {
    std::promise<StateBase::Analysis> now;
    now.set_value(decide());
    return now.get_future().share();
  }
  return answer;
}

// How many members of a map an outside change's delta looks at before it
// gives up on a file of which fewer than half are the base's.
constexpr size_t kDissimilarAfter = 256;

std::string run_text(size_t index, size_t count) { return "@" + std::to_string(index) + "+" + std::to_string(count); }

// A decimal number of at most 18 digits at w.i.
bool read_count(Walker& w, size_t& out) {
  const size_t from = w.i;
  out = 0;
  while (w.i < w.t.size() && is_digit(w.t[w.i]) && w.i - from < 18) out = out * 10 + (w.t[w.i++] - '0');
  return w.i > from && !(w.i < w.t.size() && is_digit(w.t[w.i]));
}

}  // namespace

std::optional<StateShape> walk_state(std::string_view text, Keys keys) {
  Walker w{text};
  w.space();
  if (!w.at('{')) return std::nullopt;
  StateShape shape;
  bool had_tasks = false;
  bool had_days = false;
  w.i = skip_space(text, w.i + 1);
  if (w.at('}')) return w.finished() ? std::optional<StateShape>(shape) : std::nullopt;
  for (;;) {
    const size_t begin = w.i;
    size_t key_end;
    if (!w.key(key_end)) return std::nullopt;
    const std::string_view key = key_text(text, begin, key_end);
    if (key.find('\\') != npos) return std::nullopt;
    bool tasks_map;
    const bool is_map = map_of(key, tasks_map);
    if (is_map) {
      bool& had = tasks_map ? had_tasks : had_days;
      if (had) return std::nullopt;
      had = true;
    }
    if (is_map && w.at('{')) {
      std::optional<MapShape> map = walk_map(w, keys);
      if (!map) return std::nullopt;
      (tasks_map ? shape.tasks : shape.days) = std::move(map);
      ++w.i;  // the map's closing brace
    } else {
      w.i = value_end(text, w.i);
      if (w.i == npos) return std::nullopt;
    }
    bool bad = false;
    if (!w.next(bad)) {
      if (bad || !w.finished()) return std::nullopt;
      return shape;
    }
  }
}

bool members_as_page_writes(std::string_view text, const StateShape& shape) {
  for (const std::optional<MapShape>* map : {&shape.tasks, &shape.days}) {
    if (!*map) continue;
    if (!(*map)->packed) return false;
    for (const MemberExtent& m : (*map)->members) {
      if (canonical_string_end(text, m.begin) != m.key_end || m.value != m.key_end + 1) return false;
      if (!canonical_value(text, m.value, m.end)) return false;
    }
  }
  return true;
}

size_t same_value_end(std::string_view text, size_t at, std::string_view compact, size_t from) {
  const size_t n = text.size();
  const size_t m = compact.size();
  size_t i = at;
  size_t j = from;
  bool in_string = false;
  while (j < m) {
    if (i >= n) return npos;
    const char c = text[i];
    const char d = compact[j];
    if (c == d) {
      ++i;
      ++j;
      if (c == '"') {
        in_string = !in_string;
      } else if (in_string && c == '\\') {
        // The escaped character is compared as it is, whatever it is.
        if (i >= n || j >= m || text[i] != compact[j]) return npos;
        ++i;
        ++j;
      }
      continue;
    }
    if (in_string) return npos;
    if (is_space(c) && j > from) {
      const size_t k = skip_space(text, i);
      if (k >= n || !(is_structural(compact[j - 1]) || is_structural(text[k]))) return npos;
      i = k;
      continue;
    }
    // "25.0" for 25: a fraction of zero after the digits, the number ending there in both.
    if (c == '.' && j > from && is_digit(compact[j - 1]) && !in_number(d) && i + 1 < n && text[i + 1] == '0' &&
        !(i + 2 < n && in_number(text[i + 2]))) {
      i += 2;
      continue;
    }
    return npos;
  }
  return i;
}

std::shared_ptr<const BaseFile> BaseFile::of(io::Fd fd, const io::Digest& digest, io::Os& os) {
  struct stat st;
  if (fd.get() < 0 || os.fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != digest.size || digest.size == 0)
    return nullptr;
  return std::make_shared<const BaseFile>(std::move(fd), digest, os);
}

std::shared_ptr<const BaseFile> BaseFile::open(const std::string& path, const io::Digest& digest, io::Os& os) {
  auto fd = io::open(path, O_RDONLY, 0, io::kRead, os);
  if (fd.is_error()) return nullptr;
  return of(fd.release_value(), digest, os);
}

std::shared_ptr<const BaseText> BaseText::map(const BaseFile& file, size_t skip) {
  io::Os& os = file.os();
  const size_t size = file.digest().size;
  struct stat st;
  // A file rewritten in place to another size is told apart at once.
  if (size == 0 || skip > size || os.fstat(file.fd(), &st) != 0 || static_cast<uint64_t>(st.st_size) != size)
    return nullptr;
  // Room for the text from a huge page's edge on, so that all of it can be
  // in huge pages.
  constexpr size_t kHuge = io::kHugePage;
  const size_t whole = (size + kHuge - 1) / kHuge * kHuge;
  const size_t region_size = whole + kHuge;
  void* region = os.mmap(nullptr, region_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  char* data = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(region) + kHuge - 1) & ~(kHuge - 1));
  auto text = std::make_shared<const BaseText>(region, region_size, data, size, skip, os);
#ifdef MADV_HUGEPAGE
  (void)os.madvise(data, whole, MADV_HUGEPAGE);
#endif
  size_t done = 0;
  while (done < size) {
    const ssize_t n = io::retry_eintr([&] { return os.pread(file.fd(), data + done, size - done, static_cast<off_t>(done)); });
    if (n <= 0) return nullptr;  // cut short meanwhile, or unreadable
    done += static_cast<size_t>(n);
  }
  // An editor may have rewritten the file in place: nothing is made of
  // bytes that are no longer the base's.
  if (io::digest_of(std::string_view(data, size)) != file.digest()) return nullptr;
  return text;
}

BaseText::~BaseText() { os_.munmap(region_, region_size_); }

std::shared_ptr<const BaseText> StateBase::text() const {
  if (spoiled() || !file_) return nullptr;
  auto mapped = BaseText::map(*file_, skip_);
  if (!mapped) spoiled_.store(true, std::memory_order_relaxed);
  return mapped;
}

std::shared_ptr<const StateBase> StateBase::of_load(std::shared_ptr<const BaseFile> file,
                                                    std::shared_ptr<const std::string> text) {
  const size_t skip = text->size() - vantor::text::without_byte_order_mark(*text).size();
  auto analysis = analysis_beside(std::move(text), file, skip, Keys::AsParsed, false);
  return std::make_shared<const StateBase>(std::string(kLoadBaseName), std::move(file), skip, std::move(analysis));
}

std::shared_ptr<const StateBase> StateBase::of_save(std::string name, std::shared_ptr<const BaseFile> file,
                                                    std::optional<StateShape> shape,
                                                    std::shared_ptr<const std::string> text) {
  std::shared_future<Analysis> analysis;
  if (shape) {
    std::promise<Analysis> now;
    now.set_value(Analysis{std::move(shape), true});
    analysis = now.get_future().share();
  } else {
    analysis = analysis_beside(std::move(text), file, 0, Keys::AsWritten, true);
  }
  return std::make_shared<const StateBase>(std::move(name), std::move(file), 0, std::move(analysis));
}

std::string TextPieces::whole() const {
  std::string out;
  io::reserve_text(out, size);
  for (std::string_view p : pieces) out.append(p);
  return out;
}

bool is_base_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '_' || c == '-';
  });
}

std::optional<ExpandedSave> expand_save(std::string_view delta, const StateBase& base) {
  const StateBase::Analysis& analysis = base.analysis();
  if (!analysis.shape || !analysis.for_saves) return std::nullopt;
  ExpandedSave out;
  out.base = base.text();
  if (!out.base) return std::nullopt;
  const std::string_view from = out.base->text();

  // The pieces of the whole text and where its members fall; no copy.
  std::vector<std::string_view>& pieces = out.text.pieces;
  size_t size = 0;    // of the pieces so far
  size_t copied = 0;  // the delta is taken as written up to here
  auto out_at = [&](size_t delta_offset) { return size + (delta_offset - copied); };
  auto take_delta = [&](size_t to) {
    if (to > copied) pieces.push_back(delta.substr(copied, to - copied));
    size += to - copied;
    copied = to;
  };

  Walker w{delta};
  w.space();
  if (!w.at('{')) return std::nullopt;
  w.i = skip_space(delta, w.i + 1);
  if (!w.at('}')) {
    for (;;) {
      const size_t begin = w.i;
      size_t key_end;
      if (!w.key(key_end)) return std::nullopt;
      bool tasks_map;
      if (map_of(key_text(delta, begin, key_end), tasks_map) && w.at('{')) {
        MapShape& map = (tasks_map ? out.shape.tasks : out.shape.days).emplace();
        const std::optional<MapShape>& held = analysis.shape->map(tasks_map);
        w.i = skip_space(delta, w.i + 1);
        if (!w.at('}')) {
          for (;;) {
            if (w.at('@')) {
              const size_t run_begin = w.i;
              ++w.i;
              size_t index, count;
              if (!read_count(w, index) || !w.at('+')) return std::nullopt;
              ++w.i;
              if (!read_count(w, count) || count == 0) return std::nullopt;
              if (!held || index > held->members.size() || count > held->members.size() - index) return std::nullopt;
              take_delta(run_begin);
              copied = w.i;  // the run itself is not copied
              const MemberExtent* first = &held->members[index];
              auto add = [&](const MemberExtent* m, size_t m_count) {
                const size_t shift = size - m->begin;
                for (size_t k = 0; k < m_count; ++k) {
                  MemberExtent e = m[k];
                  e.begin += shift, e.key_end += shift, e.value += shift, e.end += shift;
                  map.members.push_back(e);
                }
                const size_t len = m[m_count - 1].end - m->begin;
                pieces.push_back(from.substr(m->begin, len));
                size += len;
              };
              if (held->packed) {
                add(first, count);
              } else {
                for (size_t k = 0; k < count; ++k) {
                  if (k > 0) pieces.push_back(","), ++size;
                  add(first + k, 1);
                }
              }
            } else {
              MemberExtent m;
              m.begin = out_at(w.i);
              size_t member_key_end;
              if (!w.key(member_key_end)) return std::nullopt;
              const size_t value_begin = w.i;
              const size_t value_stop = value_end(delta, value_begin);
              if (value_stop == npos) return std::nullopt;
              m.key_end = out_at(member_key_end);
              m.value = out_at(value_begin);
              m.end = out_at(value_stop);
              map.members.push_back(m);
              w.i = value_stop;
            }
            bool bad = false;
            if (!w.next(bad)) {
              if (bad) return std::nullopt;
              break;
            }
          }
        }
        ++w.i;  // the map's closing brace
      } else {
        w.i = value_end(delta, w.i);
        if (w.i == npos) return std::nullopt;
      }
      bool bad = false;
      if (!w.next(bad)) {
        if (bad) return std::nullopt;
        break;
      }
    }
  }
  if (!w.finished()) return std::nullopt;
  take_delta(delta.size());

  out.text.size = size;
  // Where each piece starts in the whole text, to find a byte of it.
  std::vector<size_t> starts;
  starts.reserve(pieces.size());
  size_t at = 0;
  for (std::string_view p : pieces) starts.push_back(at), at += p.size();
  auto byte_at = [&](size_t offset) {
    const size_t k = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
    return pieces[k][offset - starts[k]];
  };
  for (std::optional<MapShape>* map : {&out.shape.tasks, &out.shape.days}) {
    if (!*map) continue;
    const std::vector<MemberExtent>& ms = (*map)->members;
    for (size_t k = 1; k < ms.size(); ++k) {
      if (!(ms[k].begin == ms[k - 1].end + 1 && byte_at(ms[k].begin - 1) == ',')) (*map)->packed = false;
    }
  }
  return out;
}

std::optional<std::string> event_delta(std::string_view file_text, const StateBase& base) {
  const StateBase::Analysis& analysis = base.analysis();
  if (!analysis.shape) return std::nullopt;
  const std::string_view file = vantor::text::without_byte_order_mark(file_text);
  const std::optional<StateShape> shape = walk_state(file, Keys::AsParsed);
  if (!shape) return std::nullopt;
  const std::shared_ptr<const BaseText> mapped = base.text();
  if (!mapped) return std::nullopt;
  const std::string_view held_text = mapped->text();

  std::string out;
  size_t copied = 0;
  // The two maps in the text's order.
  const bool days_first = shape->tasks && shape->days && !shape->tasks->members.empty() &&
                          !shape->days->members.empty() &&
                          shape->days->members[0].begin < shape->tasks->members[0].begin;
  for (const bool tasks_map : {!days_first, days_first}) {
    const std::optional<MapShape>& mine = shape->map(tasks_map);
    const std::optional<MapShape>& held = analysis.shape->map(tasks_map);
    if (!mine || !held || held->members.empty()) continue;
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(held->members.size());
    for (size_t k = 0; k < held->members.size(); ++k) {
      const MemberExtent& m = held->members[k];
      index.emplace(key_text(held_text, m.begin, m.key_end), k);
    }
    size_t run_start = 0;
    size_t run_count = 0;
    auto flush = [&] {
      if (run_count == 0) return;
      out += run_text(run_start, run_count);
      run_count = 0;
    };
    size_t looked = 0;
    size_t shared = 0;
    for (const MemberExtent& m : mine->members) {
      // A file that shares little with the base (another file altogether)
      // would come out as its own text nearly whole, after the walk and the
      // comparisons: the whole text goes instead, as it would without a base.
      if (++looked == kDissimilarAfter && shared * 2 < looked) return std::nullopt;
      auto found = index.find(key_text(file, m.begin, m.key_end));
      bool same = false;
      if (found != index.end()) {
        const MemberExtent& h = held->members[found->second];
        // The same bytes first (a file in the base's own form), then the
        // same tokens.
        same = file.substr(m.begin, m.end - m.begin) == held_text.substr(h.begin, h.end - h.begin) ||
               same_value_end(file, m.value, held_text.substr(0, h.end), h.value) == m.end;
      }
      if (same) ++shared;
      if (same && run_count > 0 && found->second == run_start + run_count) {
        ++run_count;  // the separator before this member goes with the run
        copied = m.end;
        continue;
      }
      flush();
      out.append(file.substr(copied, m.begin - copied));
      if (same) {
        run_start = found->second;
        run_count = 1;
      } else {
        out.append(file.substr(m.begin, m.end - m.begin));
      }
      copied = m.end;
    }
    flush();
  }
  out.append(file.substr(copied));
  return out;
}

}  // namespace vantor::sync
