/*
 * Finds a head-and-shoulders figure in a 24-bit frame and derives a crop rectangle of the target's
 * proportions around it. Classify writes each pixel's flat (1) or edge (0) state into `map` and
 * its direction code into `scratch`. Link then reads those codes, so the two must run in that
 * order, and FillBackground overwrites `scratch` with a copy of the map. Close and
 * KeepLargeRegions turn `map` into background (1) and foreground (0), and Locate reads column and
 * row profiles of that map. Every step works inside the frame shrunk by one pixel, so reads of the
 * eight neighbours stay inside the buffers.
 */
#include "Locator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vd::portrait {

namespace {

using bmp::Image;

// Neighbour offsets for the 8-connected passes.
const int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
const int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Shared state of the steps; `map` and `scratch` change meaning from step to step (flat/edge and
// direction codes, then background and snapshots, then region labels), both w × h and row-major.
struct Work {
  int w = 0, h = 0;
  std::vector<uint8_t> map, scratch;
  uint8_t& at(int x, int y) { return map[size_t(y) * w + x]; }
  uint8_t& old(int x, int y) { return scratch[size_t(y) * w + x]; }
};

// Step 2: edge strength and direction of every pixel inside the rectangle. Each mask's +1
// neighbours are five consecutive compass neighbours (TL, T, TR, R, BR, B, BL, L), the −1
// ones the other three, so its response is 2·(window of five) − (all eight) − 2·centre;
// direction d's window starts at compass index 7 − d. Rows are worked per colour plane,
// without branches, so that the compiler can vectorise them.
void Classify(const Image& img, Work& wk, const Rect& r) {
  // Needs rows r.top − 1 and r.bottom + 1 to exist, which the one-pixel inset guarantees.
  const int w = img.width;
  // Three de-interleaved rows per colour, rolled down the picture.
  std::vector<uint8_t> rows[3][3];
  for (auto& colour : rows)
    for (auto& row : colour) row.resize(size_t(w));
  // Row y always lives in slot y % 3; e.g. at y = 3, row 4 goes to slot 1, replacing row 1, which
  // is no longer needed.
  auto load = [&](int y, int slot) {
    const uint8_t* src = img.at(0, y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rows[c][slot][size_t(x)] = src[x * 3 + c];
  };
  load(r.top - 1, (r.top - 1) % 3);
  load(r.top, r.top % 3);
  const int span = r.right - r.left + 1;
  std::vector<int16_t> strength[3], direction[3];
  for (int c = 0; c < 3; ++c) strength[c].resize(span), direction[c].resize(span);
  for (int y = r.top; y <= r.bottom; ++y) {
    load(y + 1, (y + 1) % 3);
    for (int c = 0; c < 3; ++c) {
      const uint8_t* up = rows[c][(y - 1) % 3].data() + r.left;
      const uint8_t* mid = rows[c][y % 3].data() + r.left;
      const uint8_t* down = rows[c][(y + 1) % 3].data() + r.left;
      int16_t* best = strength[c].data();
      int16_t* dir = direction[c].data();
      // Every value fits in 16 bits (at most 10 × 255), which doubles the vector lanes.
      for (int i = 0; i < span; ++i) {
        // n0…n7 are the compass neighbours TL, T, TR, R, BR, B, BL, L; reads at i − 1 and i + 1
        // stay inside the row because the span starts at column 1 and ends one column before the
        // last.
        const int16_t n0 = up[i - 1], n1 = up[i], n2 = up[i + 1], n3 = mid[i + 1];
        const int16_t n4 = down[i + 1], n5 = down[i], n6 = down[i - 1], n7 = mid[i - 1];
        const int16_t base = int16_t(n0 + n1 + n2 + n3 + n4 + n5 + n6 + n7 + 2 * mid[i]);
        // Direction 0's window is L, TL, T, TR, R (compass indices 7, 0, 1, 2, 3); each later step
        // slides it back one index, adding the neighbour before its start and dropping its last
        // member.
        int16_t window = int16_t(n7 + n0 + n1 + n2 + n3);
        int16_t top = int16_t(std::abs(2 * window - base)), topDir = 0;
        // The first direction wins ties: only a strictly larger response moves it.
        auto step = [&](int16_t d, int16_t in, int16_t out) {
          window = int16_t(window + in - out);
          const int16_t v = int16_t(std::abs(2 * window - base));
          const bool larger = v > top;
          top = larger ? v : top;
          topDir = larger ? d : topDir;
        };
        step(1, n6, n3);
        step(2, n5, n2);
        step(3, n4, n1);
        step(4, n3, n0);
        step(5, n2, n7);
        step(6, n1, n6);
        step(7, n0, n5);
        // The strongest of the eight responses, divided by 5, is the plane's strength; e.g. a
        // response of 600 gives 120.
        best[i] = int16_t(top / 5);
        dir[i] = topDir;
      }
    }
    uint8_t* map = &wk.at(r.left, y);
    uint8_t* codes = &wk.old(r.left, y);
    for (int i = 0; i < span; ++i) {
      // Channels are stored blue, green, red: blue wins ties, then green over red.
      const int b = strength[0][i], g = strength[1][i], red = strength[2][i];
      const bool blue = b >= g && b >= red, green = !blue && g >= red;
      const int s = blue ? b : green ? g : red;
      // The winning channel's strength decides the state: below 10 is flat (1), 10 and above is
      // edge (0).
      map[i] = s < 10 ? 1 : 0;
      codes[i] = uint8_t(blue ? direction[0][i] : green ? direction[1][i] : direction[2][i]);
    }
  }
}

// Step 3: one pass of edge linking, in row order.
void Link(Work& wk, const Rect& r) {
  auto edge = [&](int x, int y) { return wk.at(x, y) == 0; };
  auto dir = [&](int x, int y) { return wk.old(x, y); };
  for (int y = r.top; y <= r.bottom; ++y) {
    for (int x = r.left; x <= r.right; ++x) {
      // Only flat pixels can change, and the map is updated in place, so a pixel turned earlier in
      // the same pass already counts as an edge for later pixels in row order.
      if (wk.at(x, y) != 1) continue;
      // The pixel becomes an edge when both opposite neighbours along one axis (diagonal,
      // vertical, anti-diagonal or horizontal) are edges and their direction codes match the
      // listed values: either code is enough on the first three axes, both are needed
      // horizontally.
      if ((edge(x - 1, y - 1) && edge(x + 1, y + 1) && (dir(x - 1, y - 1) == 5 || dir(x + 1, y + 1) == 1)) ||
          (edge(x, y - 1) && edge(x, y + 1) && (dir(x, y - 1) == 4 || dir(x, y + 1) == 0)) ||
          (edge(x + 1, y - 1) && edge(x - 1, y + 1) && (dir(x + 1, y - 1) == 3 || dir(x - 1, y + 1) == 7)) ||
          (edge(x - 1, y) && edge(x + 1, y) && dir(x - 1, y) == 6 && dir(x + 1, y) == 2))
        wk.at(x, y) = 0;
    }
  }
}

// Step 4: the background is the flat area connected to the top centre; a queue gives the
// same set as repeating whole passes until nothing changes.
void FillBackground(Work& wk, const Rect& r) {
  // `scratch` keeps the flat/edge map, and `map` starts as 1 outside the rectangle and 0 inside
  // it.
  wk.scratch = wk.map;
  std::fill(wk.map.begin(), wk.map.end(), 1);
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) wk.at(x, y) = 0;
  const int c = (r.left + r.right) / 2;
  int seed = -1;
  // The seed is the first flat pixel on the rectangle's top row, searched outward from the centre
  // column for up to a quarter of its width, with c + i tried before c − i; with no seed, nothing
  // inside is background.
  for (int i = 0; i < (r.right - r.left) / 4 && seed < 0; ++i) {
    if (wk.old(c + i, r.top) == 1)
      seed = c + i;
    else if (wk.old(c - i, r.top) == 1)
      seed = c - i;
  }
  if (seed < 0) return;
  std::vector<int> queue;
  queue.reserve(size_t(wk.w) * wk.h / 2);
  queue.push_back(r.top * wk.w + seed);
  wk.map[queue[0]] = 1;
  // The queue is read by a moving head index, never popped; a pixel is marked when pushed, so no
  // pixel is queued twice.
  for (size_t head = 0; head < queue.size(); ++head) {
    const int x = queue[head] % wk.w, y = queue[head] / wk.w;
    const uint8_t own = wk.old(x, y);
    const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
    for (int k = 0; k < 4; ++k) {
      if (nx[k] < r.left || nx[k] > r.right || ny[k] < r.top || ny[k] > r.bottom) continue;
      // Only 4-neighbours with the same flat/edge value spread, so the background is the seed's
      // flat area, 4-connected.
      if (wk.at(nx[k], ny[k]) == 1 || wk.old(nx[k], ny[k]) != own) continue;
      wk.at(nx[k], ny[k]) = 1;
      queue.push_back(ny[k] * wk.w + nx[k]);
    }
  }
}

// Step 5: closing of the background, each half against a snapshot. Only pixels on the
// rectangle's border need their neighbours checked against it.
void Close(Work& wk, const Rect& r) {
  const int w = wk.w;
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 turns foreground touching background into background, pass 1 turns background
    // touching foreground into foreground; each reads only the snapshot taken just before it.
    const uint8_t from = pass == 0 ? 0 : 1, to = pass == 0 ? 1 : 0;
    wk.scratch = wk.map;
    for (int y = r.top; y <= r.bottom; ++y) {
      const bool edgeRow = y == r.top || y == r.bottom;
      const uint8_t* s = &wk.old(0, y);
      uint8_t* m = &wk.at(0, y);
      for (int x = r.left; x <= r.right; ++x) {
        if (s[x] != from) continue;
        // Interior pixels read their neighbours by pointer offsets (rows above and below at ∓w);
        // border pixels ignore neighbours outside the rectangle.
        if (!edgeRow && x > r.left && x < r.right) {
          const uint8_t* a = s + x - w;
          const uint8_t* b = s + x + w;
          if (a[-1] == to || a[0] == to || a[1] == to || s[x - 1] == to || s[x + 1] == to || b[-1] == to ||
              b[0] == to || b[1] == to)
            m[x] = to;
          continue;
        }
        for (int k = 0; k < 8; ++k) {
          const int nx = x + kDx[k], ny = y + kDy[k];
          if (nx < r.left || nx > r.right || ny < r.top || ny > r.bottom) continue;
          if (wk.old(nx, ny) == to) {
            m[x] = to;
            break;
          }
        }
      }
    }
  }
}

// Step 6: 8-connected foreground regions below the threshold become background; with
// keepOne only the largest region stays. Labels live in the map (2…254).
std::string KeepLargeRegions(Work& wk, const Rect& r, uint32_t threshold, bool keepOne) {
  // `count` is indexed by label: 0 is unlabelled foreground, 1 background, 2…254 regions.
  std::vector<uint32_t> count(256, 0);
  int next = 2;
  // Sorts labels by size (largest first, lower label on ties), renumbers the kept ones from 2 and
  // sends the rest to background; e.g. with threshold 5000, labels 2 (6000), 3 (120) and 4 (9000)
  // become 3, 1 and 2, and next becomes 4.
  auto compact = [&](bool atLimit) -> bool {
    std::vector<int> labels;
    for (int l = 2; l < next; ++l) labels.push_back(l);
    std::stable_sort(labels.begin(), labels.end(), [&](int a, int b) { return count[a] > count[b]; });
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = uint8_t(i);
    int kept = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
      const bool keep = keepOne ? i == 0 : count[labels[i]] >= threshold;
      lut[labels[i]] = keep ? uint8_t(2 + kept++) : 1;
    }
    // At the limit, if every region is kept, there is no free label left, and the caller fails.
    if (atLimit && kept == int(labels.size())) return false;
    std::vector<uint32_t> renumbered(256, 0);
    for (int l = 2; l < next; ++l)
      if (lut[l] != 1) renumbered[lut[l]] = count[l];
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) wk.at(x, y) = lut[wk.at(x, y)];
    count = renumbered;
    next = 2 + kept;
    return true;
  };
  std::vector<int> stack;
  for (int y = r.top; y <= r.bottom; ++y) {
    for (int x = r.left; x <= r.right; ++x) {
      if (wk.at(x, y) != 0) continue;
      const uint8_t label = uint8_t(next);
      uint32_t n = 0;
      wk.at(x, y) = label;
      stack.assign(1, y * wk.w + x);
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        ++n;
        const int px = p % wk.w, py = p / wk.w;
        // Pixels off the rectangle's border take the fast path with linear offsets and no bounds
        // checks.
        if (px > r.left && px < r.right && py > r.top && py < r.bottom) {
          // Inside the border every neighbour is inside the rectangle.
          for (int k = 0; k < 8; ++k) {
            const int q = p + kDy[k] * wk.w + kDx[k];
            if (wk.map[size_t(q)] != 0) continue;
            wk.map[size_t(q)] = label;
            stack.push_back(q);
          }
          continue;
        }
        for (int k = 0; k < 8; ++k) {
          const int nx = px + kDx[k], ny = py + kDy[k];
          if (nx < r.left || nx > r.right || ny < r.top || ny > r.bottom || wk.at(nx, ny) != 0) continue;
          wk.at(nx, ny) = label;
          stack.push_back(ny * wk.w + nx);
        }
      }
      count[label] = n;
      // The error text is returned when 253 regions have been found and none of them can be
      // dropped.
      if (++next == 255 && !compact(true)) return "结果区域过多!";
    }
  }
  // After the final compaction every surviving label goes back to 0, so the map is again
  // foreground 0 and background 1.
  compact(false);
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x)
      if (wk.at(x, y) != 1) wk.at(x, y) = 0;
  return {};
}

// Counts are sized to the whole width and indexed by frame column; columns outside the rectangle
// stay 0.
std::vector<int> ColumnCounts(Work& wk, const Rect& r) {
  std::vector<int> counts(wk.w, 0);
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x)
      if (wk.at(x, y) == 0) ++counts[x];
  return counts;
}

}  // namespace

std::vector<uint8_t> EdgeMap(const Image& img) {
  Work wk;
  wk.w = img.width, wk.h = img.height;
  // The map starts as 1, so the untouched one-pixel border reads as flat.
  wk.map.assign(size_t(wk.w) * wk.h, 1);
  wk.scratch.assign(size_t(wk.w) * wk.h, 0);
  const Rect r{1, 1, wk.w - 2, wk.h - 2};
  Classify(img, wk, r);
  Link(wk, r);
  return wk.map;
}

std::vector<uint8_t> BackgroundByQueue(const std::vector<uint8_t>& flat, int w, int h) {
  Work wk;
  wk.w = w, wk.h = h, wk.map = flat;
  FillBackground(wk, Rect{1, 1, w - 2, h - 2});
  return wk.map;
}

// Sweeps the whole rectangle in row order until a sweep changes nothing; spreading only between
// equal flat/edge values gives the same set as the queue, at the cost of repeated sweeps.
std::vector<uint8_t> BackgroundByPasses(const std::vector<uint8_t>& flat, int w, int h) {
  const Rect r{1, 1, w - 2, h - 2};
  std::vector<uint8_t> scratch = flat, map(flat.size(), 1);
  auto at = [&](int x, int y) -> uint8_t& { return map[size_t(y) * w + x]; };
  auto old = [&](int x, int y) { return scratch[size_t(y) * w + x]; };
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) at(x, y) = 0;
  const int c = (r.left + r.right) / 2;
  int seed = -1;
  for (int i = 0; i < (r.right - r.left) / 4 && seed < 0; ++i) {
    if (old(c + i, r.top) == 1)
      seed = c + i;
    else if (old(c - i, r.top) == 1)
      seed = c - i;
  }
  if (seed < 0) return map;
  at(seed, r.top) = 1;
  for (bool changed = true; changed;) {
    changed = false;
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) {
        if (at(x, y) != 1) continue;
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
          if (nx[k] < r.left || nx[k] > r.right || ny[k] < r.top || ny[k] > r.bottom) continue;
          if (at(nx[k], ny[k]) == 0 && old(nx[k], ny[k]) == old(x, y)) at(nx[k], ny[k]) = 1, changed = true;
        }
      }
  }
  return map;
}

// Returns an empty string on success and an error text otherwise; `a` is the target's height over
// its width.
std::string Locate(const Image& img, int H, int W, Rect* out, Head* head) {
  if (img.width < 8 || img.height < 8 || H <= 0 || W <= 0) return "没有找到人像!";
  const float a = float(H) / float(W);
  const int width = img.width, height = img.height;
  Work wk;
  wk.w = width, wk.h = height;
  wk.map.assign(size_t(width) * height, 1);
  wk.scratch.assign(size_t(width) * height, 0);
  Rect r{1, 1, width - 2, height - 2};

  Classify(img, wk, r);
  Link(wk, r);
  FillBackground(wk, r);
  Close(wk, r);
  // Foreground regions under 5000 pixels are dropped.
  std::string error = KeepLargeRegions(wk, r, 5000, false);
  if (!error.empty()) return error;

  // Step 7: columns full of foreground at the sides are trimmed.
  std::vector<int> cols = ColumnCounts(wk, r);
  while (r.left <= r.right && cols[r.left] >= 100) ++r.left;
  while (r.right >= r.left && cols[r.right] >= 100) --r.right;
  // At least 51 columns must remain after the trim.
  if (r.right - r.left < 50) return "没有找到人像!";

  // Step 8: the body column and the valleys on either side of it.
  int maxCol = r.left;
  // The strict comparisons keep the first column with the most foreground, and on each side the
  // minimum nearest to it; the largest region inside that valley-to-valley span is then the only
  // one kept.
  for (int x = r.left; x <= r.right; ++x)
    if (cols[x] > cols[maxCol]) maxCol = x;
  int newLeft = maxCol, newRight = maxCol;
  for (int x = maxCol; x >= r.left; --x)
    if (cols[x] < cols[newLeft]) newLeft = x;
  for (int x = maxCol; x <= r.right; ++x)
    if (cols[x] < cols[newRight]) newRight = x;
  r.left = newLeft, r.right = newRight;
  error = KeepLargeRegions(wk, r, 0, true);
  if (!error.empty()) return error;

  // Step 9: profiles.
  cols = ColumnCounts(wk, r);
  std::vector<int> rows(height, 0);
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x)
      if (wk.at(x, y) == 0) ++rows[y];
  auto cell = [&](int x, int y) { return wk.at(x, y); };
  // firstRow returns `height` for a column with no foreground.
  auto firstRow = [&](int x) {
    for (int y = r.top; y <= r.bottom; ++y)
      if (cell(x, y) == 0) return y;
    return height;
  };

  // Step 10: the sides of the figure.
  int left = -1;
  // Starting from the first column from the left with more than 100 foreground pixels, the side
  // grows outward while a column's figure starts more than 100 rows above the bottom; the right
  // side is found the same way.
  for (int x = r.left; x <= r.right && left < 0; ++x)
    if (cols[x] > 100) left = x;
  if (left < 0) return "没有找到人像!";
  while (left - 1 >= r.left && firstRow(left - 1) < height - 100) --left;
  int right = -1;
  for (int x = r.right; x >= r.left && right < 0; --x)
    if (cols[x] > 100) right = x;
  if (right < 0) return "没有找到人像!";
  while (right + 1 <= r.right && firstRow(right + 1) < height - 100) ++right;
  r.left = std::max(r.left, left), r.right = std::min(r.right, right);
  // The figure must span at least 71 columns; the row profile is then recounted over the narrowed
  // columns.
  if (r.right - r.left + 1 < 71) return "人像太小!";
  for (int y = r.top; y <= r.bottom; ++y) {
    rows[y] = 0;
    for (int x = r.left; x <= r.right; ++x)
      if (wk.at(x, y) == 0) ++rows[y];
  }

  // Step 11: the top of the head.
  int top = -1;
  // The head top is the first row with more than 50 foreground pixels, moved up while the row
  // above holds any foreground; it must lie at least 101 rows above the bottom.
  for (int y = r.top; y <= r.bottom && top < 0; ++y)
    if (rows[y] > 50) top = y;
  if (top < 0 || top > height - 101) return "没有找到人像头部或人像过低!";
  while (top - 1 >= r.top && rows[top - 1] > 0) --top;
  r.top = top;

  // Step 12: the body's centre column.
  int maxCount = 0;
  for (int x = r.left; x <= r.right; ++x) maxCount = std::max(maxCount, cols[x]);
  if (maxCount == 0) return "无人像!";
  const int rectWidth = r.right - r.left + 1;
  int centre = -1;
  // The threshold drops until more than a third of the columns reach it; e.g. with 300 columns at
  // least 101 must, and the centre is midway between the first and last of them.
  for (int threshold = maxCount; threshold > 0; --threshold) {
    int first = -1, last = -1, n = 0;
    for (int x = r.left; x <= r.right; ++x)
      if (cols[x] >= threshold) {
        if (first < 0) first = x;
        last = x, ++n;
      }
    if (n > rectWidth / 3) {
      centre = (first + last) / 2;
      break;
    }
  }
  if (centre < 0) return "人像过小!";

  // Step 13: neck and shoulders, from the gaps beside the neck.
  std::vector<int> recRow(width, -1), recRatio(width, 0);
  for (int x = r.left; x <= r.right; ++x) {
    int fgLen = 0, before = 0, gapStart = -1, bestGap = 0, bestEnd = -1, sum = 0;
    bool seenFg = false;
    // In each column, a background run after foreground counts as a gap once foreground resumes;
    // it is recorded if it ends more than a third of the rectangle's width below the top and is
    // the longest so far, adding the foreground run before it to `sum`.
    for (int y = r.top; y <= r.bottom; ++y) {
      if (cell(x, y) == 0) {
        if (gapStart >= 0) {
          const int len = y - gapStart, end = y - 1;
          if ((end - r.top) * 3 > rectWidth && len > bestGap) {
            sum += before;
            bestGap = len, bestEnd = end;
          }
          gapStart = -1, fgLen = 0;
        }
        ++fgLen, seenFg = true;
      } else if (seenFg && gapStart < 0) {
        gapStart = y, before = fgLen;
      }
    }
    // recRow is the last row of the longest gap; recRatio is that gap's length × 10 over the
    // summed foreground before the recorded gaps.
    if (bestGap > 0 && sum > 0) recRow[x] = int16_t(bestEnd), recRatio[x] = int16_t(bestGap * 10 / sum);
  }
  // Scans from a side toward the centre for runs of columns with a recorded gap. A run ended by a
  // column without one is taken if its start lies more than a sixth of the width from the centre,
  // its ratio falls from start to end, and it is the longest; the start column is returned, or −1.
  auto bestRun = [&](int from, int to, int step) {
    int best = -1, bestLen = 0, start = -1;
    for (int x = from; x != to + step; x += step) {
      if (recRow[x] >= 0) {
        if (start < 0) start = x;
        continue;
      }
      if (start >= 0) {
        const int last = x - step, len = std::abs(last - start) + 1;
        if ((std::abs(centre - start) + 1) * 6 > rectWidth && recRatio[start] - recRatio[last] > 0 && len > bestLen)
          best = start, bestLen = len;
        start = -1;
      }
    }
    return best;
  };
  const int headLeft = bestRun(r.left, centre, 1);
  const int headRight = bestRun(r.right, centre, -1);

  Rect f;
  Head located;
  located.found = true;
  located.top = r.top;
  located.centreX = centre;
  if (headLeft >= 0 || headRight >= 0) {
    // Step 14: the crop around a found chin.
    int hl = headLeft, hr = headRight, chin;
    // A side that was not found is mirrored about the centre column.
    if (hl < 0) hl = 2 * centre - hr;
    if (hr < 0) hr = 2 * centre - hl;
    if (headLeft >= 0 && headRight >= 0)
      chin = (recRow[headLeft] + recRow[headRight]) / 2;
    else
      chin = recRow[headLeft >= 0 ? headLeft : headRight];
    if (hl > hr) std::swap(hl, hr);
    located.chin = true;
    located.bottom = chin, located.left = hl, located.right = hr;
    located.centreX = (hl + hr) / 2.0;
    // The crop height is four thirds of the top-to-chin distance, rounded up; e.g. 150 rows gives
    // (600 + 4) / 3 = 201, widened if needed so the crop is at least as wide as the head.
    int F = ((chin - r.top) * 4 + 4) / 3;
    const int headWidth = hr - hl + 1;
    if (F / a < headWidth) F = int(std::trunc(headWidth * a));
    if (F > height) return "头像过大!";
    // The head top sits F·20/263 rows below the crop top; e.g. F = 263 puts the crop top 19 rows
    // above it.
    f.top = int(std::trunc(r.top - F * 20.0 / 263 + 1));
    if (f.top < 0) return "头像位置过高!";
    f.bottom = f.top + F - 1;
    if (f.bottom >= height) return "头像位置过低!";
    // The crop is 2·h2 − 1 columns centred on the head; e.g. a = 1.25 and F = 250 give h2 = 100
    // and 199 columns, shifted inward at a frame edge.
    const int h2 = int(std::trunc(F / (2 * a)));
    const int cx = (hl + hr) / 2;
    f.left = cx - h2 + 1, f.right = cx + h2 - 1;
    if (f.right >= width) {
      f.right = width - 1, f.left = width - 2 * h2;
      if (f.left < 0) return "头像位置过偏!";
    }
    if (f.left < 0) {
      f.left = 0, f.right = 2 * h2 - 1;
      if (f.right > width - 1) return "头像位置过偏!";
    }
  } else {
    // Step 15: no chin found; frame the head from its top and the body's width.
    const int half = (r.right - r.left + 1) / 2;
    f.left = centre - half + 1, f.right = centre + half - 1;
    if (f.left < 0) f.left = 0, f.right = r.right - r.left;
    if (f.right >= width - 1) f.right = width - 1, f.left = r.left - r.right + width - 1;
    f.bottom = height - 1;
    auto narrowTo = [&f](int columns) {
      const int w1 = f.right - f.left + 1, d = (w1 - columns) / 2;
      f.left += d, f.right -= d;
    };
    // Keeps the middle 20/31 of the width; e.g. 310 columns lose 55 on each side, leaving 200.
    auto narrow = [&f]() {
      const int w1 = f.right - f.left + 1, k = int(std::trunc(w1 * 20.0 / 31)), d = (w1 - k) / 2;
      f.left += d, f.right -= d;
    };
    narrow();
    int F = int(std::trunc((f.right - f.left + 1) * a));
    if (F > height) {
      F = height;
      narrowTo(int(std::trunc(F / a)));
    }
    const int B = f.bottom - r.top + 1;
    // If the crop is shorter than the head-top-to-bottom span × 263/243, it is placed so the head
    // top lies F·20/263 below the crop top. Otherwise the height is set from that span and the
    // width narrowed to match.
    if (F < B * 263.0 / 243) {
      f.bottom = r.top + int(std::trunc(F * 243.0 / 263)) - 1;
      f.top = f.bottom - F + 1;
      if (f.top < 0) {
        f.top = 0, f.bottom = F - 1;
        if (f.bottom >= height) return "头像位置过高!";
      }
    } else {
      F = int(std::trunc(B * 263.0 / 243));
      f.top = f.bottom - F + 1;
      if (f.top < 0) return "头像位置过高!";
      narrowTo(int(std::trunc(F / a)));
    }
  }
  *out = f;
  // The head is written only when asked for; the crop is written first.
  if (head) *head = located;
  return {};
}

}  // namespace vd::portrait
