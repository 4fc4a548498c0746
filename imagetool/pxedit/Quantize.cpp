// Reduction to 8 bits: an octree palette (Gervautz-Purgathofer, six significant bits per
// channel, at most 256 colours) and Floyd-Steinberg error diffusion onto it.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "Image.h"

namespace pxedit {

namespace {

// Depth of the octree. Colours that differ only in their two lowest bits per channel fall into the
// same leaf.
constexpr int kLevels = 6;  // significant bits per channel

// Nodes live in a vector and are addressed by index; the root is 0, so a child link of 0 means "no
// child". Leaves hold channel sums and a pixel count, and their average becomes a palette entry.
class Octree {
 public:
  explicit Octree(int maxColours) : max_(maxColours) {
    nodes_.reserve(4096);
    nodes_.push_back(Node{});
  }

  // Walks from the root, picking the child from one bit of each channel. At level 0 that is bit 7,
  // so (200, 100, 255) goes to child 1<<2 | 0<<1 | 1 = 5. The walk stops early at a node already
  // folded into a leaf, then adds the colour to it and folds until at most max_ leaves remain.
  void Add(uint8_t r, uint8_t g, uint8_t b) {
    int node = 0;
    for (int level = 0; level < kLevels; ++level) {
      if (nodes_[node].leaf) break;
      const int shift = 7 - level;
      const int child = ((r >> shift) & 1) << 2 | ((g >> shift) & 1) << 1 | ((b >> shift) & 1);
      int next = nodes_[node].child[child];
      if (next == 0) {
        // push_back may reallocate, which is why nodes are held by index and no reference is kept
        // across the insertion.
        next = static_cast<int>(nodes_.size());
        Node n;
        n.leaf = level + 1 == kLevels;
        nodes_.push_back(n);
        nodes_[node].child[child] = next;
        if (nodes_[next].leaf) {
          ++leaves_;
        } else {
          reducible_[level + 1].push_back(next);
        }
      }
      node = next;
    }
    Node& n = nodes_[node];
    n.r += r;
    n.g += g;
    n.b += b;
    ++n.count;
    while (leaves_ > max_) Reduce();
  }

  // Averages each leaf's sums, visiting children in order 0–7. A leaf with no pixels adds no
  // entry.
  std::vector<Rgb> Palette() const {
    std::vector<Rgb> out;
    Collect(0, out);
    return out;
  }

 private:
  struct Node {
    uint64_t r = 0, g = 0, b = 0, count = 0;
    int child[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool leaf = false;
  };

  // Folds the children of the deepest reducible node into it.
  void Reduce() {
    // Picks the deepest level that still has an unfolded inner node, taking the one added last.
    // Only the root is left at level 0, and it is folded last.
    int level = kLevels - 1;
    while (level > 0 && reducible_[level].empty()) --level;
    int node;
    if (level == 0) {
      node = 0;
    } else {
      node = reducible_[level].back();
      reducible_[level].pop_back();
    }
    Node& n = nodes_[node];
    int removed = 0;
    for (int& c : n.child) {
      if (c == 0) continue;
      Node& k = nodes_[c];
      n.r += k.r;
      n.g += k.g;
      n.b += k.b;
      n.count += k.count;
      c = 0;
      ++removed;
    }
    n.leaf = true;
    // The folded node replaces its children as a single leaf; folding three leaf children lowers
    // the count by 2.
    leaves_ -= removed - 1;
  }

  void Collect(int node, std::vector<Rgb>& out) const {
    const Node& n = nodes_[node];
    if (n.leaf) {
      if (n.count > 0)
        out.push_back({static_cast<uint8_t>(n.r / n.count), static_cast<uint8_t>(n.g / n.count),
                       static_cast<uint8_t>(n.b / n.count)});
      return;
    }
    for (int c : n.child)
      if (c) Collect(c, out);
  }

  // The leaf limit, the current leaf count, and the per-level lists of inner nodes that may be
  // folded.
  int max_;
  int leaves_ = 0;
  std::vector<Node> nodes_;
  std::vector<int> reducible_[kLevels];
};

// Nearest palette entry, remembered per colour cell of six bits per channel.
class NearestCache {
 public:
  // Keeps a reference to the palette, so the vector must outlive the cache and stay unchanged.
  // `colours` limits the search to the first entries, which keeps an appended transparent entry
  // from ever being chosen.
  explicit NearestCache(const std::vector<Rgb>& palette, int colours) : palette_(palette), colours_(colours) {
    cache_.assign(64 * 64 * 64, -1);
  }
  // The key uses the top 6 bits of each channel: (200, 100, 255) gives 50<<12 | 25<<6 | 63. Every
  // colour in a cell gets the answer found for the first one looked up, with green weighted 4, red
  // 3 and blue 2.
  int Find(int r, int g, int b) {
    const int key = (r >> 2) << 12 | (g >> 2) << 6 | (b >> 2);
    int16_t& hit = cache_[key];
    if (hit >= 0) return hit;
    int best = 0, bestD = 1 << 30;
    for (int i = 0; i < colours_; ++i) {
      const int dr = palette_[i].r - r, dg = palette_[i].g - g, db = palette_[i].b - b;
      const int d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
      if (d < bestD) bestD = d, best = i;
    }
    hit = static_cast<int16_t>(best);
    return best;
  }

 private:
  const std::vector<Rgb>& palette_;
  int colours_;
  std::vector<int16_t> cache_;
};

}  // namespace

// Builds an 8-bit indexed picture. If it has at most 255 or 256 colours, the palette is exact;
// otherwise it comes from the octree, with optional error diffusion. Pixels with alpha below 128
// get an extra palette entry at the end. The picture is first raised to 24 bits.
bool Image::DecreaseBpp(int bpp, bool errorDiffusion, std::vector<Rgb>* paletteOut) {
  if (bpp != 8) return Fail("只能降低到8位");
  if (!IsValid()) return Fail("没有图像");
  if (bpp_ != 24 && !IncreaseBpp(24)) return false;
  // Pixels mostly transparent become the transparent entry, kept out of the octree.
  bool anyTransparent = false;
  if (!alpha_.empty())
    for (uint8_t a : alpha_)
      if (a < 128) {
        anyTransparent = true;
        break;
      }
  const int maxColours = anyTransparent ? 255 : 256;
  // A picture of few colours keeps them exactly; only more colours go through the octree.
  std::vector<Rgb> exact;
  std::unordered_map<uint32_t, int> exactIndex;
  {
    // A bitset of 2^24 bits stored in 262,144 words; colour c is bit c & 63 of word c >> 6.
    // Counting stops at the first new colour beyond maxColours, which leaves `exact` empty.
    std::vector<uint64_t> seen((1u << 24) / 64, 0);
    std::vector<uint32_t> colours;
    bool few = true;
    for (int y = 0; y < height_ && few; ++y) {
      const uint8_t* p = Row(y);
      const uint8_t* a = alpha_.empty() ? nullptr : AlphaRow(y);
      for (int x = 0; x < width_; ++x) {
        if (anyTransparent && a && a[x] < 128) continue;
        const uint32_t c = static_cast<uint32_t>(p[3 * x]) << 16 | p[3 * x + 1] << 8 | p[3 * x + 2];
        uint64_t& word = seen[c >> 6];
        const uint64_t bit = uint64_t{1} << (c & 63);
        if (word & bit) continue;
        if (static_cast<int>(colours.size()) == maxColours) {
          few = false;
          break;
        }
        word |= bit;
        colours.push_back(c);
      }
    }
    if (few)
      for (uint32_t c : colours) {
        exactIndex[c] = static_cast<int>(exact.size());
        exact.push_back({static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
      }
  }
  // The octree is only filled when the colours are not few enough for an exact palette; mostly
  // transparent pixels stay out of it.
  Octree tree(maxColours);
  if (exact.empty()) {
    for (int y = 0; y < height_; ++y) {
      const uint8_t* p = Row(y);
      const uint8_t* a = alpha_.empty() ? nullptr : AlphaRow(y);
      for (int x = 0; x < width_; ++x)
        if (!a || a[x] >= 128 || !anyTransparent) tree.Add(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
    }
  }
  std::vector<Rgb> palette = exact.empty() ? tree.Palette() : exact;
  if (!exact.empty()) errorDiffusion = false;  // every colour is in the palette
  // If every pixel is transparent, both lists are empty. A black entry is then added so that index
  // 0 exists.
  if (palette.empty()) palette.push_back(Rgb{});
  const int colours = static_cast<int>(palette.size());
  int trans = -1;
  if (anyTransparent) {
    // The transparent entry comes after all real colours, using the picture's transparent colour
    // if it has one and black otherwise.
    trans = colours;
    palette.push_back(hasTransColour_ ? transColour_ : Rgb{});
  }

  std::vector<uint8_t> out(static_cast<size_t>(width_) * height_);
  NearestCache nearest(palette, colours);
  // Error rows: current and next, with one pixel of margin each side, per channel.
  std::vector<int> err0((width_ + 2) * 3, 0), err1((width_ + 2) * 3, 0);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* p = Row(y);
    const uint8_t* a = alpha_.empty() ? nullptr : AlphaRow(y);
    uint8_t* o = out.data() + static_cast<size_t>(y) * width_;
    // The next row's buffer is cleared here. After the swap at the end of the row it becomes the
    // current row.
    std::fill(err1.begin(), err1.end(), 0);
    for (int x = 0; x < width_; ++x) {
      if (trans >= 0 && a && a[x] < 128) {
        o[x] = static_cast<uint8_t>(trans);
        continue;
      }
      // Every non-transparent colour was recorded while counting, so this lookup always finds an
      // index.
      if (!exact.empty()) {
        o[x] =
            static_cast<uint8_t>(exactIndex[static_cast<uint32_t>(p[3 * x]) << 16 | p[3 * x + 1] << 8 | p[3 * x + 2]]);
        continue;
      }
      int c[3];
      for (int k = 0; k < 3; ++k) {
        int v = p[3 * x + k];
        // Integer division truncates toward zero, so -15 / 16 adds nothing.
        if (errorDiffusion) v += err0[(x + 1) * 3 + k] / 16;
        c[k] = std::clamp(v, 0, 255);
      }
      const int idx = nearest.Find(c[0], c[1], c[2]);
      o[x] = static_cast<uint8_t>(idx);
      if (!errorDiffusion) continue;
      const int e[3] = {c[0] - palette[idx].r, c[1] - palette[idx].g, c[2] - palette[idx].b};
      for (int k = 0; k < 3; ++k) {
        err0[(x + 2) * 3 + k] += e[k] * 7;
        err1[x * 3 + k] += e[k] * 3;
        err1[(x + 1) * 3 + k] += e[k] * 5;
        err1[(x + 2) * 3 + k] += e[k];
      }
    }
    err0.swap(err1);
  }
  // Pixels become one index byte each and the alpha plane is dropped; transparency now lives only
  // in transIndex_.
  pixels_.swap(out);
  alpha_.clear();
  palette_ = palette;
  transIndex_ = trans;
  bpp_ = 8;
  if (paletteOut) *paletteOut = palette;
  return true;
}

}  // namespace pxedit
