#include "knowledge/tokenizer.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <functional>
#include <string>

#include "knowledge/cl100k_ranks.h"

namespace knowledge {
namespace {

constexpr uint32_t kNoRank = UINT32_MAX;
// Pieces up to this many bytes merge by plain scans; longer ones are cut
// where no token can span, and what is still longer uses a heap.
constexpr size_t kSmallPiece = 20;

// Character classes of the pre-split pattern: letters (\p{L}), numbers
// (\p{N}), white space (\s, the Unicode White_Space property) and the rest.
enum Cls : uint8_t { kOther = 0, kLetter = 1, kNumber = 2, kSpace = 3 };

Cls icu_class(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return kSpace;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return kLetter;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return kNumber;
    default:
      return kOther;
  }
}

inline uint64_t load_tail(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

inline uint64_t hash_bytes(const unsigned char* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull * (n + 1);
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  h = (h ^ load_tail(p, n)) * 0x94d049bb133111ebull;
  h ^= h >> 29;
  return h;
}

struct Slot {
  uint32_t off = 0;
  uint32_t len = 0;
  uint32_t rank = kNoRank;
};

struct Special {
  std::string text;
  uint32_t rank;
};

}  // namespace

struct Tokenizer::Impl {
  std::string bytes;            // every token's bytes, back to back
  std::vector<Slot> slots;      // open addressing, power-of-two size
  uint64_t mask = 0;
  std::array<uint32_t, 256> byte_rank{};
  std::vector<Special> specials;
  std::array<uint8_t, 0x10000> bmp_class{};
  // (left token, right token) -> rank of their concatenation, for every
  // split of every token into two tokens: merges look up ids, not bytes.
  // Ids below 256 pair through a direct table; the rest through an open
  // table of packed slots (left:17 | right:17 | rank:17 bits).
  std::vector<uint32_t> low_pairs;  // 256 x 256
  std::vector<uint64_t> pair_slots;
  uint64_t pair_mask = 0;
  static constexpr uint64_t kEmptyPair = ~uint64_t{0};
  static constexpr int kIdBits = 17;

  static uint64_t pair_key(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << kIdBits) | b; }
  int pair_shift = 64;
  uint64_t pair_slot(uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> pair_shift; }
  uint32_t pair_rank(uint32_t a, uint32_t b) const {
    if ((a | b) < 256) return low_pairs[(a << 8) | b];
    uint64_t key = pair_key(a, b);
    for (uint64_t i = pair_slot(key) & pair_mask;; i = (i + 1) & pair_mask) {
      uint64_t v = pair_slots[i];
      if (v == kEmptyPair) return kNoRank;
      if ((v & ((uint64_t{1} << (2 * kIdBits)) - 1)) == key) return static_cast<uint32_t>(v >> (2 * kIdBits));
    }
  }
  void build_pairs();

  uint32_t rank_of(const unsigned char* p, size_t n) const {
    if (n == 1) return byte_rank[*p];
    uint64_t i = hash_bytes(p, n) & mask;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(bytes.data());
    for (;;) {
      const Slot& s = slots[i];
      if (s.rank == kNoRank) return kNoRank;
      if (s.len == n && std::memcmp(base + s.off, p, n) == 0) return s.rank;
      i = (i + 1) & mask;
    }
  }

  void insert(std::string_view tok, uint32_t rank) {
    uint64_t i = hash_bytes(reinterpret_cast<const unsigned char*>(tok.data()), tok.size()) & mask;
    while (slots[i].rank != kNoRank) i = (i + 1) & mask;
    slots[i] = Slot{static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(tok.size()), rank};
    bytes.append(tok);
  }

  Cls cls(uint32_t cp) const {
    if (cp < 0x10000) return static_cast<Cls>(bmp_class[cp]);
    if (cp > 0x10FFFF) return kOther;  // undecodable byte
    return icu_class(static_cast<UChar32>(cp));
  }

  // Splits one special-free segment into the pre-split pieces and hands
  // each piece to `emit(begin, length)`.
  template <class F>
  void split(const unsigned char* s, size_t n, F&& emit) const;

  // Where a long piece may be cut: the byte pairs and triples found side by
  // side inside some token, and the pairs some token starts or ends with.
  using PairBits = std::array<uint64_t, 1024>;  // 256 x 256 bits
  PairBits inner_pairs{}, start_pairs{}, end_pairs{};
  std::vector<uint32_t> triples;  // open addressing; 0 is empty
  int triple_shift = 32;
  static void set_pair(PairBits& bits, unsigned a, unsigned b) {
    unsigned k = (a << 8) | b;
    bits[k >> 6] |= uint64_t{1} << (k & 63);
  }
  static bool has_pair(const PairBits& bits, unsigned a, unsigned b) {
    unsigned k = (a << 8) | b;
    return (bits[k >> 6] >> (k & 63)) & 1;
  }
  static uint32_t triple_key(unsigned a, unsigned b, unsigned c) { return (1u << 24) | (a << 16) | (b << 8) | c; }
  uint32_t triple_slot(uint32_t key) const { return (key * 0x9E3779B1u) >> triple_shift; }
  bool has_triple(unsigned a, unsigned b, unsigned c) const {
    uint32_t key = triple_key(a, b, c), mask = static_cast<uint32_t>(triples.size() - 1);
    for (uint32_t i = triple_slot(key);; i = (i + 1) & mask) {
      if (triples[i] == key) return true;
      if (triples[i] == 0) return false;
    }
  }
  // No token can hold both p[k-1] and p[k] of this piece (0 < k < n): such
  // a token would start at k-1 or hold k-2 as well, and end at k or hold k+1.
  bool cuttable(const unsigned char* p, size_t n, size_t k) const {
    unsigned a = p[k - 1], b = p[k];
    if (!has_pair(inner_pairs, a, b)) return true;
    if (!has_pair(start_pairs, a, b) && (k < 2 || !has_triple(p[k - 2], a, b))) return true;
    return !has_pair(end_pairs, a, b) && (k + 1 >= n || !has_triple(a, b, p[k + 1]));
  }
  void build_cuts();

  // Byte-pair merge of one piece; calls `out(rank)` per resulting token.
  template <class F>
  void merge(const unsigned char* p, size_t n, F&& out) const;
  template <class F>
  void merge_cut(const unsigned char* p, size_t n, F&& out) const;
  template <class F>
  void merge_small(const unsigned char* p, size_t n, F&& out) const;
  template <class F>
  void merge_large(const unsigned char* p, size_t n, F&& out) const;

  template <class F>
  void run(std::string_view text, F&& out) const;
};

namespace {

// Decodes the UTF-8 sequence of 2 to 4 bytes at s[i]; an invalid byte reads
// as one undecodable unit (code point 0xFFFFFFFF, length 1).
[[gnu::noinline]] uint32_t decode_multi(const unsigned char* s, size_t n, size_t i, size_t* len) {
  unsigned char c = s[i];
  auto cont = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    *len = 2;
    return ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    uint32_t cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      *len = 3;
      return cp;
    }
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    uint32_t cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                  (s[i + 3] & 0x3Fu);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      *len = 4;
      return cp;
    }
  }
  *len = 1;
  return 0xFFFFFFFFu;
}

// Decodes one UTF-8 sequence at s[i]: ASCII here, the rest out of line.
[[gnu::always_inline]] inline uint32_t decode(const unsigned char* s, size_t n, size_t i, size_t* len) {
  if (s[i] < 0x80) {
    *len = 1;
    return s[i];
  }
  return decode_multi(s, n, i, len);
}

}  // namespace

// A hand-written matcher of the cl100k_base pattern
//   '(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}+|\p{N}{1,3}|
//    ?[^\s\p{L}\p{N}]++[\r\n]*|\s*[\r\n]|\s+(?!\S)|\s+
// taking the alternatives in order at every position, as the regex engine does.
template <class F>
void Tokenizer::Impl::split(const unsigned char* s, size_t n, F&& emit) const {
  size_t i = 0;
  while (i < n) {
    size_t l0;
    uint32_t c = decode(s, n, i, &l0);
    Cls k0 = cls(c);
    size_t end = 0;

    auto run_end = [&](size_t from, Cls want) {
      size_t j = from;
      while (j < n) {
        size_t l;
        uint32_t cp = decode(s, n, j, &l);
        if (cls(cp) != want) break;
        j += l;
      }
      return j;
    };

    // 1. contractions
    if (c == '\'' && i + 1 < n) {
      size_t l1;
      uint32_t c1 = decode(s, n, i + 1, &l1);
      uint32_t f1 = c1 < 0x80 ? (c1 | 0x20u) : c1;
      if (f1 == 's' || f1 == 'd' || f1 == 'm' || f1 == 't' || c1 == 0x017F /* long s folds to s */) {
        end = i + 1 + l1;
      } else if (i + 2 < n && (f1 == 'l' || f1 == 'v' || f1 == 'r')) {
        unsigned char c2 = s[i + 2] | 0x20;
        if ((f1 == 'l' && c2 == 'l') || (f1 == 'v' && c2 == 'e') || (f1 == 'r' && c2 == 'e')) end = i + 3;
      }
    }
    if (end == 0) {
      if (k0 == kLetter) {
        // 2. letters
        end = run_end(i + l0, kLetter);
      } else if (k0 != kNumber && c != '\r' && c != '\n' && i + l0 < n) {
        // 2. one leading non-letter, non-number character before letters
        size_t l1;
        uint32_t c1 = decode(s, n, i + l0, &l1);
        if (cls(c1) == kLetter) end = run_end(i + l0 + l1, kLetter);
      }
    }
    if (end == 0 && k0 == kNumber) {
      // 3. up to three numbers
      end = i + l0;
      for (int count = 1; count < 3 && end < n; ++count) {
        size_t l;
        uint32_t cp = decode(s, n, end, &l);
        if (cls(cp) != kNumber) break;
        end += l;
      }
    }
    if (end == 0) {
      // 4. optional space, punctuation run, trailing line breaks
      size_t from = 0;
      if (k0 == kOther) {
        from = i + l0;
      } else if (c == ' ' && i + 1 < n) {
        size_t l1;
        uint32_t c1 = decode(s, n, i + 1, &l1);
        if (cls(c1) == kOther) from = i + 1 + l1;
      }
      if (from != 0) {
        end = run_end(from, kOther);
        while (end < n && (s[end] == '\r' || s[end] == '\n')) ++end;
      }
    }
    if (end == 0) {
      // white space (k0 == kSpace here)
      size_t j = i;
      size_t last_nl = SIZE_MAX, last_start = i;
      while (j < n) {
        size_t l;
        uint32_t cp = decode(s, n, j, &l);
        if (cls(cp) != kSpace) break;
        if (cp == '\r' || cp == '\n') last_nl = j;
        last_start = j;
        j += l;
      }
      if (last_nl != SIZE_MAX) {
        end = last_nl + 1;  // 5. \s*[\r\n]
      } else if (j == n || last_start == i) {
        end = j;  // 6. at the end, or 7. a single space before text
      } else {
        end = last_start;  // 6. leave the last space to the next piece
      }
    }
    emit(s + i, end - i);
    i = end;
  }
}

void Tokenizer::Impl::build_cuts() {
  std::vector<uint32_t> found;
  const unsigned char* base = reinterpret_cast<const unsigned char*>(bytes.data());
  for (const Slot& s : slots) {
    if (s.rank == kNoRank || s.len < 2) continue;
    const unsigned char* t = base + s.off;
    set_pair(start_pairs, t[0], t[1]);
    set_pair(end_pairs, t[s.len - 2], t[s.len - 1]);
    for (uint32_t k = 1; k < s.len; ++k) {
      set_pair(inner_pairs, t[k - 1], t[k]);
      if (k >= 2) found.push_back(triple_key(t[k - 2], t[k - 1], t[k]));
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  size_t cap = 2;
  triple_shift = 31;
  while (cap < found.size() * 2) {
    cap <<= 1;
    --triple_shift;
  }
  triples.assign(cap, 0);
  for (uint32_t key : found) {
    uint32_t i = triple_slot(key);
    while (triples[i] != 0) i = (i + 1) & (cap - 1);
    triples[i] = key;
  }
}

void Tokenizer::Impl::build_pairs() {
  std::vector<std::pair<uint64_t, uint32_t>> found;
  found.reserve(slots.size());
  low_pairs.assign(256 * 256, kNoRank);
  const unsigned char* base = reinterpret_cast<const unsigned char*>(bytes.data());
  for (const Slot& s : slots) {
    if (s.rank == kNoRank || s.len < 2) continue;
    const unsigned char* t = base + s.off;
    for (uint32_t k = 1; k < s.len; ++k) {
      uint32_t a = rank_of(t, k), b = rank_of(t + k, s.len - k);
      if (a == kNoRank || b == kNoRank) continue;
      if ((a | b) < 256) low_pairs[(a << 8) | b] = s.rank;
      else found.emplace_back(pair_key(a, b), s.rank);
    }
  }
  size_t cap = 1;
  pair_shift = 64;
  while (cap < found.size() * 2) {
    cap <<= 1;
    --pair_shift;
  }
  pair_slots.assign(cap, kEmptyPair);
  pair_mask = cap - 1;
  for (auto& [key, rank] : found) {
    uint64_t i = pair_slot(key) & pair_mask;
    while (pair_slots[i] != kEmptyPair) i = (i + 1) & pair_mask;
    pair_slots[i] = key | (static_cast<uint64_t>(rank) << (2 * kIdBits));
  }
}

template <class F>
void Tokenizer::Impl::merge(const unsigned char* p, size_t n, F&& out) const {
  if (n == 1) {
    out(byte_rank[*p]);
    return;
  }
  uint32_t whole = rank_of(p, n);
  if (whole != kNoRank) {
    out(whole);
    return;
  }
  if (n > kSmallPiece) merge_cut(p, n, out);
  else merge_small(p, n, out);
}

// A long piece is cut where no token can hold the bytes on both sides: no
// merge ever joins across such a cut, so each side merges on its own just as
// within the whole (a run of Chinese is cut between most of its characters).
template <class F>
void Tokenizer::Impl::merge_cut(const unsigned char* p, size_t n, F&& out) const {
  size_t from = 0;
  auto part = [&](size_t to) {
    const unsigned char* q = p + from;
    size_t len = to - from;
    from = to;
    if (len == 1) {
      out(byte_rank[q[0]]);
    } else if (len == 2) {
      uint32_t a = byte_rank[q[0]], b = byte_rank[q[1]], ab = pair_rank(a, b);
      if (ab != kNoRank) {
        out(ab);
      } else {
        out(a);
        out(b);
      }
    } else if (len <= kSmallPiece) {
      merge_small(q, len, out);
    } else {
      merge_large(q, len, out);
    }
  };
  // Only before a character's first byte: cuts inside one seldom pay.
  for (size_t k = 1; k < n; ++k)
    if ((p[k] & 0xC0) != 0x80 && cuttable(p, n, k)) part(k);
  part(n);
}

// Short runs: repeated scan for the lowest-ranked adjacent pair. A pair's
// rank is the rank of the merged token, which becomes the part's id.
template <class F>
void Tokenizer::Impl::merge_small(const unsigned char* p, size_t n, F&& out) const {
  if (n == 3) {  // one character of most scripts
    uint32_t a = byte_rank[p[0]], b = byte_rank[p[1]], c = byte_rank[p[2]];
    uint32_t ab = pair_rank(a, b), bc = pair_rank(b, c);
    if (ab == kNoRank && bc == kNoRank) {
      out(a);
      out(b);
      out(c);
    } else {
      // The lower pair merges first, the left one on a tie.
      bool left = ab <= bc;
      uint32_t first = left ? ab : a, second = left ? c : bc;
      uint32_t all = pair_rank(first, second);
      if (all != kNoRank) {
        out(all);
      } else {
        out(first);
        out(second);
      }
    }
    return;
  }
  uint32_t id[kSmallPiece];
  uint32_t rank[kSmallPiece];
  size_t parts = n;
  for (size_t i = 0; i < n; ++i) id[i] = byte_rank[p[i]];
  for (size_t i = 0; i + 1 < n; ++i) rank[i] = pair_rank(id[i], id[i + 1]);
  for (;;) {
    uint32_t best = kNoRank;
    size_t bi = 0;
    for (size_t i = 0; i + 1 < parts; ++i)
      if (rank[i] < best) {
        best = rank[i];
        bi = i;
      }
    if (best == kNoRank) break;
    id[bi] = best;
    for (size_t i = bi + 1; i + 1 < parts; ++i) id[i] = id[i + 1];
    for (size_t i = bi + 1; i + 2 < parts; ++i) rank[i] = rank[i + 1];
    --parts;
    rank[bi] = bi + 1 < parts ? pair_rank(id[bi], id[bi + 1]) : kNoRank;
    if (bi > 0) rank[bi - 1] = pair_rank(id[bi - 1], id[bi]);
  }
  for (size_t i = 0; i < parts; ++i) out(id[i]);
}

// Long pieces (a page of unspaced Chinese is one piece): a heap of candidate
// pairs over a linked list of parts, so the merge stays O(n log n). A
// candidate is one word, rank then left part, so ties on rank go to the
// leftmost pair, as in the plain scan. A candidate is current while its
// part still pairs at that rank: a rank names one token, so a part that
// changed since pairs at another rank, and an absorbed part at none.
template <class F>
void Tokenizer::Impl::merge_large(const unsigned char* p, size_t n, F&& out) const {
  constexpr uint32_t kGone = kNoRank - 1;
  // Parts are named by their first byte: next, id and pair are valid at part starts.
  struct Scratch {
    std::vector<uint32_t> next, prev, id, pair;
    std::vector<uint64_t> heap;
  };
  thread_local Scratch sc;
  if (sc.next.size() < n + 1) {
    sc.next.resize(n + 1);
    sc.prev.resize(n + 1);
    sc.id.resize(n + 1);
    sc.pair.resize(n + 1);
  }
  uint32_t* next = sc.next.data();
  uint32_t* prev = sc.prev.data();
  uint32_t* id = sc.id.data();
  uint32_t* pair = sc.pair.data();
  auto& heap = sc.heap;
  heap.clear();
  const uint32_t last = static_cast<uint32_t>(n - 1);
  for (uint32_t i = 0; i < n; ++i) {
    next[i] = i + 1;
    prev[i] = i - 1;
    id[i] = byte_rank[p[i]];
  }
  for (uint32_t i = 0; i < last; ++i) {
    uint32_t r = pair_rank(id[i], id[i + 1]);
    pair[i] = r;
    if (r != kNoRank) heap.push_back((uint64_t{r} << 32) | i);
  }
  pair[last] = kNoRank;
  auto cmp = std::greater<uint64_t>();
  std::make_heap(heap.begin(), heap.end(), cmp);
  auto repair = [&](uint32_t left) {
    uint32_t right = next[left];
    uint32_t r = right < n ? pair_rank(id[left], id[right]) : kNoRank;
    pair[left] = r;
    if (r == kNoRank) return;
    heap.push_back((uint64_t{r} << 32) | left);
    std::push_heap(heap.begin(), heap.end(), cmp);
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), cmp);
    uint64_t c = heap.back();
    heap.pop_back();
    uint32_t rank = static_cast<uint32_t>(c >> 32), left = static_cast<uint32_t>(c);
    if (pair[left] != rank) continue;
    uint32_t right = next[left];
    pair[right] = kGone;
    uint32_t after = next[right];
    next[left] = after;
    id[left] = rank;
    if (after < n) prev[after] = left;
    repair(left);
    if (left > 0) repair(prev[left]);
  }
  for (uint32_t i = 0; i < n; i = next[i]) out(id[i]);
}

template <class F>
void Tokenizer::Impl::run(std::string_view text, F&& out) const {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t pos = 0;
  auto plain = [&](size_t from, size_t to) {
    split(s + from, to - from, [&](const unsigned char* piece, size_t len) { merge(piece, len, out); });
  };
  // Every special token starts with "<|": find that, then the special text
  // there (no special text is a prefix of another).
  size_t search = 0;
  for (;;) {
    size_t at = text.find("<|", search);
    if (at == std::string_view::npos) break;
    const Special* hit = nullptr;
    for (const Special& sp : specials)
      if (text.compare(at, sp.text.size(), sp.text) == 0) {
        hit = &sp;
        break;
      }
    if (!hit) {
      search = at + 1;
      continue;
    }
    plain(pos, at);
    out(hit->rank);
    pos = search = at + hit->text.size();
  }
  if (pos < n) plain(pos, n);
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::~Tokenizer() = default;

base::Result<std::unique_ptr<Tokenizer>> Tokenizer::build() {
  std::string_view blob = cl100k_ranks_blob();
  auto bad = [] { return base::err("cl100k_base rank table is damaged"); };
  if (blob.size() < 12 || blob.substr(0, 4) != "CLKB") return bad();
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, blob.data() + at, 4);
    return v;
  };
  uint32_t nranks = u32(4), nspecial = u32(8);
  auto impl = std::make_unique<Impl>();
  size_t cap = 1;
  while (cap < static_cast<size_t>(nranks) * 5 / 2) cap <<= 1;
  impl->slots.assign(cap, Slot{});
  impl->mask = cap - 1;
  impl->bytes.reserve(blob.size());
  impl->byte_rank.fill(kNoRank);
  size_t at = 12;
  for (uint32_t e = 0; e < nranks + nspecial; ++e) {
    if (at + 6 > blob.size()) return bad();
    uint32_t rank = u32(at);
    uint16_t len;
    std::memcpy(&len, blob.data() + at + 4, 2);
    at += 6;
    if (len == 0 || at + len > blob.size()) return bad();
    std::string_view tok = blob.substr(at, len);
    at += len;
    if (e < nranks) {
      impl->insert(tok, rank);
      if (len == 1) impl->byte_rank[static_cast<unsigned char>(tok[0])] = rank;
    } else {
      impl->specials.push_back({std::string(tok), rank});
    }
  }
  for (uint32_t r : impl->byte_rank)
    if (r == kNoRank) return bad();
  for (const Special& sp : impl->specials)
    if (sp.rank >= (1u << Impl::kIdBits)) return bad();
  if (nranks >= (1u << Impl::kIdBits)) return bad();
  for (uint32_t cp = 0; cp < 0x10000; ++cp) impl->bmp_class[cp] = icu_class(static_cast<UChar32>(cp));
  impl->build_pairs();
  impl->build_cuts();
  return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(impl)));
}

std::vector<uint32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<uint32_t> ids;
  ids.reserve(text.size() / 3 + 1);
  impl_->run(text, [&](uint32_t r) { ids.push_back(r); });
  return ids;
}

size_t Tokenizer::count(std::string_view text) const {
  size_t total = 0;
  impl_->run(text, [&](uint32_t) { ++total; });
  return total;
}

base::Result<const Tokenizer*> shared_tokenizer() {
  static std::once_flag once;
  static std::unique_ptr<Tokenizer> instance;
  static std::string failure;
  std::call_once(once, [] {
    auto built = Tokenizer::build();
    if (built.ok()) instance = std::move(built).value();
    else failure = built.error();
  });
  if (!instance) return base::err(failure);
  return static_cast<const Tokenizer*>(instance.get());
}

}  // namespace knowledge
