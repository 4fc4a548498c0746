// The image engine: every format read back as written, the hand-made readers against crafted
// and forged files, and the pixel operations the job relies on.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pxedit/Codecs.h"
#include "pxedit/Exif.h"
#include "pxedit/Gif.h"
#include "pxedit/Image.h"

using pxedit::Image;
using pxedit::Rgb;

namespace {

Image Gradient(int w, int h) {
  Image img;
  EXPECT_TRUE(img.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.Row(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
      p[2] = static_cast<uint8_t>((x + y) & 0xFF);
    }
  return img;
}

Image Indexed(int w, int h, int bpp) {
  Image img;
  EXPECT_TRUE(img.Create(w, h, 8));
  const int colours = 1 << bpp;
  std::vector<Rgb> pal(colours);
  for (int i = 0; i < colours; ++i)
    pal[i] = {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i * 11), static_cast<uint8_t>(i * 5)};
  img.SetPalette(pal);
  img.SetBpp(bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.Row(y)[x] = static_cast<uint8_t>((x * 3 + y) % colours);
  return img;
}

Image Mono(int w, int h) {
  Image img = Indexed(w, h, 1);
  img.SetPalette({{0, 0, 0}, {255, 255, 255}});
  return img;
}

// Every pixel's colour equal, within `tolerance` per channel.
void ExpectSamePicture(const Image& a, const Image& b, int tolerance, const std::string& what) {
  ASSERT_EQ(a.Width(), b.Width()) << what;
  ASSERT_EQ(a.Height(), b.Height()) << what;
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const Rgb p = a.PixelColour(x, y), q = b.PixelColour(x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  EXPECT_LE(worst, tolerance) << what;
}

std::vector<uint8_t> Encoded(Image img, int format) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(img.Encode(bytes, format)) << img.LastError();
  return bytes;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(PxeditFormats, EveryFormatReadsBackWhatItWrote) {
  struct Case {
    const char* name;
    int format;
    Image image;
    int tolerance;
    int bppBack;  // 0: not checked
  };
  Image withAlpha = Gradient(33, 17);
  ASSERT_TRUE(withAlpha.AllocateAlpha());
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) withAlpha.AlphaRow(y)[x] = static_cast<uint8_t>(x * 7);
  Image transparent = Indexed(20, 9, 4);
  transparent.SetTransparentIndex(3);
  std::vector<Case> cases = {
      {"bmp 24", pxedit::kFormatBmp, Gradient(33, 17), 0, 24},
      {"bmp 8", pxedit::kFormatBmp, Indexed(33, 17, 8), 0, 8},
      {"bmp 4", pxedit::kFormatBmp, Indexed(33, 17, 4), 0, 4},
      {"bmp 1", pxedit::kFormatBmp, Indexed(33, 17, 1), 0, 1},
      {"bmp 32 alpha", pxedit::kFormatBmp, withAlpha, 0, 24},
      {"pcx 24", pxedit::kFormatPcx, Gradient(33, 17), 0, 24},
      {"pcx 8", pxedit::kFormatPcx, Indexed(33, 17, 8), 0, 8},
      {"pcx 1", pxedit::kFormatPcx, Mono(33, 17), 0, 1},
      {"pcx 2 colours", pxedit::kFormatPcx, Indexed(33, 17, 1), 0, 8},
      {"png 24", pxedit::kFormatPng, Gradient(33, 17), 0, 24},
      {"png palette", pxedit::kFormatPng, Indexed(33, 17, 8), 0, 8},
      {"png alpha", pxedit::kFormatPng, withAlpha, 0, 24},
      {"png transparent entry", pxedit::kFormatPng, transparent, 0, 4},
      {"tif 24", pxedit::kFormatTif, Gradient(33, 17), 0, 24},
      {"tif palette", pxedit::kFormatTif, Indexed(33, 17, 8), 0, 0},
      {"gif palette", pxedit::kFormatGif, Indexed(33, 17, 8), 0, 8},
      {"gif transparent entry", pxedit::kFormatGif, transparent, 0, 0},
      {"jpg 24", pxedit::kFormatJpg, Gradient(64, 48), 20, 24},
  };
  for (Case& c : cases) {
    const std::vector<uint8_t> bytes = Encoded(c.image, c.format);
    Image back;
    ASSERT_TRUE(back.Decode(bytes.data(), bytes.size(), c.format)) << c.name << ": " << back.LastError();
    EXPECT_EQ(pxedit::FormatOfContents(bytes.data(), bytes.size()), c.format) << c.name;
    ExpectSamePicture(c.image, back, c.tolerance, c.name);
    if (c.bppBack) {
      EXPECT_EQ(back.Bpp(), c.bppBack) << c.name;
    }
    if (c.image.HasAlpha() && c.format != pxedit::kFormatJpg) {
      ASSERT_TRUE(back.HasAlpha()) << c.name;
      EXPECT_EQ(back.AlphaRow(5)[10], c.image.AlphaRow(5)[10]) << c.name;
    }
    if (c.image.TransparentIndex() >= 0) {
      EXPECT_EQ(back.TransparentIndex(), c.image.TransparentIndex()) << c.name;
    }
  }
}

TEST(PxeditFormats, BmpRunLengthPicturesRead) {
  // 4 x 3, 8 bits RLE8, bottom-up: a run, an absolute run, a delta and the end marker; then the
  // same in RLE4.
  auto bitmap = [](int bpp, int compression, std::vector<uint8_t> data) {
    std::vector<uint8_t> b(14 + 40 + 16 * 4, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 10, static_cast<uint32_t>(b.size()));
    Put32(b, 14, 40);
    Put32(b, 18, 4);
    Put32(b, 22, 3);
    b[26] = 1;
    b[28] = static_cast<uint8_t>(bpp);
    Put32(b, 30, compression);
    Put32(b, 46, 16);
    for (int i = 0; i < 16; ++i) b[54 + 4 * i + 2] = static_cast<uint8_t>(i * 16);  // red = 16 i
    for (uint8_t v : data) b.push_back(v);
    return b;
  };
  // Bottom row: 4 x index 1. Middle row: absolute 2,3,4 then end of line. Top row: delta (2,0)
  // leaves two pixels 0, then 2 x index 5.
  const std::vector<uint8_t> rle8 = bitmap(8, 1, {4, 1, 0, 0, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 2, 0, 2, 5, 0, 1});
  const std::vector<uint8_t> rle4 = bitmap(4, 2, {4, 0x11, 0, 0, 0, 3, 0x23, 0x40, 0, 0, 0, 2, 2, 0, 2, 0x55, 0, 1});
  for (const auto* bytes : {&rle8, &rle4}) {
    Image img;
    ASSERT_TRUE(img.Decode(bytes->data(), bytes->size(), pxedit::kFormatBmp)) << img.LastError();
    const uint8_t expected[3][4] = {{0, 0, 5, 5}, {2, 3, 4, 0}, {1, 1, 1, 1}};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(img.Row(y)[x], expected[y][x]) << x << "," << y;
    EXPECT_EQ(img.PixelColour(2, 0).r, 80);
  }
}

TEST(PxeditFormats, ForgedAndTruncatedFilesAreRefused) {
  std::vector<std::pair<std::string, std::pair<int, std::vector<uint8_t>>>> bad;
  const int formats[] = {pxedit::kFormatBmp, pxedit::kFormatPcx, pxedit::kFormatPng,
                         pxedit::kFormatTif, pxedit::kFormatGif, pxedit::kFormatJpg};
  for (int f : formats) {
    const std::vector<uint8_t> good = Encoded(f == pxedit::kFormatGif ? Indexed(40, 30, 8) : Gradient(40, 30), f);
    for (size_t cut : {size_t{0}, size_t{10}, good.size() / 3, good.size() - 40})
      bad.push_back({"format " + std::to_string(f) + " cut at " + std::to_string(cut),
                     {f, std::vector<uint8_t>(good.begin(), good.begin() + cut)}});
  }
  // Dimensions of millions of pixels in a header.
  std::vector<uint8_t> bmp = Encoded(Gradient(8, 8), pxedit::kFormatBmp);
  Put32(bmp, 18, 60000);
  Put32(bmp, 22, 60000);
  bad.push_back({"bmp 60000 x 60000", {pxedit::kFormatBmp, bmp}});
  std::vector<uint8_t> gif = Encoded(Indexed(8, 8, 8), pxedit::kFormatGif);
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
  bad.push_back({"gif screen 65535 x 65535", {pxedit::kFormatGif, gif}});
  // Palette indexes beyond the palette.
  std::vector<uint8_t> indexes = Encoded(Indexed(8, 8, 8), pxedit::kFormatBmp);
  Put32(indexes, 46, 4);  // four colours declared; the pixels use up to 255
  bad.push_back({"bmp index out of range", {pxedit::kFormatBmp, indexes}});
  std::vector<uint8_t> offset = Encoded(Indexed(8, 8, 8), pxedit::kFormatBmp);
  Put32(offset, 10, 30);  // pixels said to start inside the header
  bad.push_back({"bmp data before its palette", {pxedit::kFormatBmp, offset}});
  // A PCX whose line length cannot hold its width, and one promising more than it holds.
  std::vector<uint8_t> pcx = Encoded(Gradient(40, 30), pxedit::kFormatPcx);
  pcx[66] = 2, pcx[67] = 0;
  bad.push_back({"pcx short lines", {pxedit::kFormatPcx, pcx}});
  std::vector<uint8_t> tall = Encoded(Gradient(40, 30), pxedit::kFormatPcx);
  tall[10] = 0xFF, tall[11] = 0x7F;
  bad.push_back({"pcx lying height", {pxedit::kFormatPcx, tall}});
  // GIF picture data that is not LZW.
  std::vector<uint8_t> garbage = Encoded(Indexed(40, 30, 8), pxedit::kFormatGif);
  for (size_t i = garbage.size() / 2; i < garbage.size() - 2; ++i) garbage[i] = static_cast<uint8_t>(i * 97);
  bad.push_back({"gif lzw garbage", {pxedit::kFormatGif, garbage}});
  // An animation cut inside its second frame, and one whose screen is too large to compose.
  std::vector<uint8_t> two;
  {
    pxedit::GifWriter writer;
    pxedit::GifInfo props;
    EXPECT_TRUE(writer.Begin(&two, 40, 30, props));
    for (int k = 0; k < 2; ++k) {
      Image frame = Indexed(40, 30, 8);
      EXPECT_TRUE(writer.Add(frame, 0, false));
    }
    EXPECT_TRUE(writer.End());
  }
  bad.push_back({"gif cut in its second frame", {pxedit::kFormatGif, {two.begin(), two.end() - 12}}});
  std::vector<uint8_t> wide = two;
  wide[6] = 0x70, wide[7] = 0x17, wide[8] = 0x70, wide[9] = 0x17;  // 6000 x 6000
  bad.push_back({"gif animation screen 6000 x 6000", {pxedit::kFormatGif, wide}});
  // A run-length bitmap whose data stops before its last row.
  std::vector<uint8_t> rle = Encoded(Indexed(8, 8, 8), pxedit::kFormatBmp);
  Put32(rle, 30, 1);  // RLE8
  rle.resize(Encoded(Indexed(8, 8, 8), pxedit::kFormatBmp).size() - 64 + 6);
  for (size_t i = rle.size() - 6; i < rle.size(); i += 2) rle[i] = 8, rle[i + 1] = 1;  // three rows of eight
  bad.push_back({"bmp rle without its last rows", {pxedit::kFormatBmp, rle}});
  // Bytes of one format under another's code.
  bad.push_back({"png read as jpeg", {pxedit::kFormatJpg, Encoded(Gradient(8, 8), pxedit::kFormatPng)}});

  for (auto& [name, input] : bad) {
    Image img;
    EXPECT_FALSE(img.Decode(input.second.data(), input.second.size(), input.first)) << name;
    EXPECT_FALSE(img.LastError().empty()) << name;
    EXPECT_FALSE(img.IsValid()) << name;
  }
}

TEST(PxeditFormats, LargeJpegIsDecodedAtReducedScaleWhenItWillShrink) {
  Image big = Gradient(1600, 1200);
  const std::vector<uint8_t> bytes = Encoded(big, pxedit::kFormatJpg);
  Image img;
  img.SetTargetSizeHint([](int w, int h, int* tw, int* th) {
    EXPECT_EQ(w, 1600);
    EXPECT_EQ(h, 1200);
    *tw = 400, *th = 300;
  });
  ASSERT_TRUE(img.Decode(bytes.data(), bytes.size(), pxedit::kFormatJpg));
  EXPECT_EQ(img.Width(), 400);  // 2/8 of the stored size, no smaller than the target
  EXPECT_EQ(img.Height(), 300);
  EXPECT_EQ(img.OriginalWidth(), 1600);
  EXPECT_EQ(img.OriginalHeight(), 1200);
  // Shrinking by less than half decodes in full.
  img.SetTargetSizeHint([](int, int, int* tw, int* th) { *tw = 900, *th = 700; });
  ASSERT_TRUE(img.Decode(bytes.data(), bytes.size(), pxedit::kFormatJpg));
  EXPECT_EQ(img.Width(), 1600);
}

TEST(PxeditOperations, ResampleAveragesWhenShrinkingAndKeepsFlatAreas) {
  // Detail finer than the smaller picture can hold becomes its mean (away from the edges,
  // where the filter's lobes fold back).
  Image checker;
  ASSERT_TRUE(checker.Create(32, 32, 24));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) std::memset(checker.Row(y) + 3 * x, (x + y) % 2 ? 255 : 0, 3);
  ASSERT_TRUE(checker.Resample(16, 16));
  for (int y = 3; y < 13; ++y)
    for (int x = 3; x < 13; ++x) EXPECT_NEAR(checker.Row(y)[3 * x], 128, 3) << x << "," << y;

  Image flat;
  ASSERT_TRUE(flat.Create(7, 5, 24));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) flat.Row(y)[3 * x] = 200, flat.Row(y)[3 * x + 1] = 10, flat.Row(y)[3 * x + 2] = 99;
  ASSERT_TRUE(flat.Resample(23, 11));
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 23; ++x) EXPECT_EQ(flat.PixelColour(x, y), (Rgb{200, 10, 99}));
  Image pal = Indexed(10, 10, 4);
  ASSERT_TRUE(pal.Resample(5, 3));
  EXPECT_EQ(pal.Bpp(), 24);
  EXPECT_EQ(pal.Width(), 5);
  EXPECT_EQ(pal.Height(), 3);
}

TEST(PxeditOperations, RotationsMoveEveryPixel) {
  // 3 x 2: a b c / d e f
  Image img = Indexed(3, 2, 8);
  const uint8_t v[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) img.Row(y)[x] = v[y][x];
  Image left = img, right = img, half = img;
  ASSERT_TRUE(left.RotateLeft());
  ASSERT_TRUE(right.RotateRight());
  ASSERT_TRUE(half.Rotate180());
  auto rows = [](const Image& i) {
    std::string s;
    for (int y = 0; y < i.Height(); ++y) {
      for (int x = 0; x < i.Width(); ++x) s += static_cast<char>('0' + i.Row(y)[x]);
      s += '/';
    }
    return s;
  };
  EXPECT_EQ(rows(left), "36/25/14/");   // counter-clockwise
  EXPECT_EQ(rows(right), "41/52/63/");  // clockwise
  EXPECT_EQ(rows(half), "654/321/");
}

TEST(PxeditOperations, SharpeningKeepsFlatAreasAndRaisesEdges) {
  const int kernel[9] = {-1, -1, -1, -1, 15, -1, -1, -1, -1};
  Image img;
  ASSERT_TRUE(img.Create(6, 6, 24));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) std::memset(img.Row(y) + 3 * x, x < 3 ? 100 : 160, 3);
  ASSERT_TRUE(img.Filter(kernel, 3, 7, 0));
  EXPECT_EQ(img.Row(3)[0], 100);      // flat stays
  EXPECT_LT(img.Row(3)[3 * 2], 100);  // dark side of the edge darker
  EXPECT_GT(img.Row(3)[3 * 3], 160);  // bright side brighter
}

TEST(PxeditOperations, OctreePaletteOfManyColoursAndExactPaletteOfFew) {
  Image many = Gradient(128, 96);  // thousands of colours
  ASSERT_TRUE(many.DecreaseBpp(8, true));
  EXPECT_EQ(many.Bpp(), 8);
  EXPECT_LE(many.PaletteSize(), 256);
  EXPECT_GT(many.PaletteSize(), 64);
  Image reference = Gradient(128, 96);
  // Error diffusion keeps the average colour of a region.
  long sumA = 0, sumB = 0;
  for (int y = 40; y < 56; ++y)
    for (int x = 40; x < 56; ++x) sumA += many.PixelColour(x, y).g, sumB += reference.PixelColour(x, y).g;
  EXPECT_NEAR(sumA / 256.0, sumB / 256.0, 3.0);

  Image few = Indexed(30, 30, 8);
  Image raised = few;
  ASSERT_TRUE(raised.IncreaseBpp(24));
  ASSERT_TRUE(raised.DecreaseBpp(8, true));
  ExpectSamePicture(few, raised, 0, "few colours keep their exact values");
}

TEST(PxeditOperations, TextIsDrawnInItsColourNearTheGivenBaseline) {
  Image img;
  ASSERT_TRUE(img.Create(200, 60, 24));
  for (int y = 0; y < 60; ++y) std::memset(img.Row(y), 255, 600);
  pxedit::TextInfo info;
  info.text = "水印 Mark";
  info.pixelHeight = 24;
  info.colour = {255, 0, 0};
  int w = 0, h = 0;
  std::string why;
  ASSERT_TRUE(Image::MeasureString(info, &w, &h, &why)) << why;
  EXPECT_GT(w, 40);
  EXPECT_GT(h, 15);
  ASSERT_TRUE(img.DrawString(200 - w - 10, 50, info)) << img.LastError();
  int red = 0, outside = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const Rgb c = img.PixelColour(x, y);
      if (c.r > 200 && c.g < 60) {
        ++red;
        if (x < 200 - w - 12 || y > 52 + h) ++outside;
      }
    }
  EXPECT_GT(red, 50);
  EXPECT_EQ(outside, 0);
}

TEST(PxeditGif, AnimationKeepsFramesDelaysLoopsAndComment) {
  pxedit::GifInfo props;
  props.hasLoops = true;
  props.loops = 3;
  props.comment = "made by a test";
  std::vector<uint8_t> bytes;
  pxedit::GifWriter writer;
  ASSERT_TRUE(writer.Begin(&bytes, 20, 10, props));
  for (int k = 0; k < 3; ++k) {
    Image frame = Indexed(20, 10, k == 2 ? 4 : 8);
    for (int y = 0; y < 10; ++y) frame.Row(y)[0] = static_cast<uint8_t>(k);
    frame.SetFrameDelay(10 * (k + 1));
    ASSERT_TRUE(writer.Add(frame, 2, k == 2)) << writer.Error();
  }
  ASSERT_TRUE(writer.End());

  pxedit::GifReader reader;
  ASSERT_TRUE(reader.Open(bytes.data(), bytes.size())) << reader.Error();
  EXPECT_EQ(reader.Info().frames, 3);
  EXPECT_TRUE(reader.Info().hasLoops);
  EXPECT_EQ(reader.Info().loops, 3);
  EXPECT_EQ(reader.Info().comment, "made by a test");
  EXPECT_EQ(reader.Info().disposal, 2);
  for (int k = 0; k < 3; ++k) {
    Image frame;
    ASSERT_TRUE(reader.Next(frame)) << reader.Error();
    EXPECT_EQ(frame.FrameDelay(), 10 * (k + 1));
    ExpectSamePicture(
        frame,
        [&] {
          Image expected = Indexed(20, 10, k == 2 ? 4 : 8);
          for (int y = 0; y < 10; ++y) expected.Row(y)[0] = static_cast<uint8_t>(k);
          return expected;
        }(),
        0, "frame " + std::to_string(k));
  }
  // A file that only lacks its trailer byte still shows every frame.
  std::vector<uint8_t> noTrailer(bytes.begin(), bytes.end() - 1);
  pxedit::GifReader lenient;
  ASSERT_TRUE(lenient.Open(noTrailer.data(), noTrailer.size())) << lenient.Error();
  EXPECT_EQ(lenient.Info().frames, 3);
  // Loading picks one frame and reports the count.
  Image second;
  second.SetFrame(1);
  ASSERT_TRUE(second.Decode(bytes.data(), bytes.size(), pxedit::kFormatGif));
  EXPECT_EQ(second.NumFrames(), 3);
  EXPECT_EQ(second.FrameDelay(), 20);
}

TEST(PxeditFormats, TiffTilesAndSeparatePlanesRead) {
  // Written with libtiff itself: 40 x 150 in 16 x 16 tiles, and the same in separate planes.
  const Image expected = Gradient(40, 150);
  for (const bool tiled : {true, false}) {
    const std::string path = std::string("/tmp/pxedit-layout-") + (tiled ? "tiled" : "planar") + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 150);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, tiled ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE);
    if (tiled) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
      std::vector<uint8_t> tile(16 * 16 * 3);
      for (int ty = 0; ty < 150; ty += 16)
        for (int tx = 0; tx < 40; tx += 16) {
          std::fill(tile.begin(), tile.end(), 0);
          for (int y = 0; y < 16 && ty + y < 150; ++y)
            for (int x = 0; x < 16 && tx + x < 40; ++x)
              std::memcpy(&tile[(y * 16 + x) * 3], expected.Row(ty + y) + 3 * (tx + x), 3);
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
        }
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
      std::vector<uint8_t> row(40);
      for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < 150; ++y) {
          for (int x = 0; x < 40; ++x) row[x] = expected.Row(y)[3 * x + plane];
          ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(plane)), 0);
        }
    }
    TIFFClose(tif);
    Image back;
    ASSERT_TRUE(back.Load(path, pxedit::kFormatTif)) << back.LastError();
    ExpectSamePicture(expected, back, 0, path);
    std::remove(path.c_str());
  }
  // Rows stored from the bottom up, across several of the reader's bands.
  const std::string path = "/tmp/pxedit-layout-bottom-up.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 150);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
  for (int y = 0; y < 150; ++y) {
    std::vector<uint8_t> row(expected.Row(149 - y), expected.Row(149 - y) + 40 * 3);
    ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
  }
  TIFFClose(tif);
  Image back;
  ASSERT_TRUE(back.Load(path, pxedit::kFormatTif)) << back.LastError();
  ExpectSamePicture(expected, back, 0, path);
  std::remove(path.c_str());
}

namespace {
// A JPEG as a camera writes it: an Exif block after the start marker, holding a thumbnail.
// The JPEG with an APP1 EXIF marker holding the TIFF structure, right after its SOI.
std::vector<uint8_t> WithExifBlock(const std::vector<uint8_t>& main, const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1};
  const size_t length = 2 + 6 + tiff.size();
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length & 0xFF));
  for (char c : std::string("Exif\0\0", 6)) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), main.begin() + 2, main.end());
  return out;
}

std::vector<uint8_t> WithExifThumbnail(const std::vector<uint8_t>& main, const std::vector<uint8_t>& thumb,
                                       uint32_t lengthField) {
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 14, 0, 0, 0, 2, 0};
  auto put16 = [&](uint32_t v) { tiff.push_back(v & 0xFF), tiff.push_back((v >> 8) & 0xFF); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(0x0201), put16(4), put32(1), put32(16 + 2 * 12 + 4);
  put16(0x0202), put16(4), put32(1), put32(lengthField);
  put32(0);
  tiff.insert(tiff.end(), thumb.begin(), thumb.end());
  return WithExifBlock(main, tiff);
}
}  // namespace

TEST(PxeditFormats, CameraThumbnailIsTakenFromTheExifBlockWhenItFits) {
  const std::vector<uint8_t> main = Encoded(Gradient(640, 480), pxedit::kFormatJpg);
  const std::vector<uint8_t> thumb = Encoded(Gradient(160, 120), pxedit::kFormatJpg);
  const std::vector<uint8_t> letterboxed = Encoded(Gradient(160, 90), pxedit::kFormatJpg);
  Image t;
  int w = 0, h = 0;
  const std::vector<uint8_t> camera = WithExifThumbnail(main, thumb, static_cast<uint32_t>(thumb.size()));
  ASSERT_TRUE(pxedit::DecodeExifThumbnail(camera.data(), camera.size(), t, &w, &h));
  EXPECT_EQ(t.Width(), 160);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  Image whole;  // the file is still a whole JPEG
  ASSERT_TRUE(whole.Decode(camera.data(), camera.size(), pxedit::kFormatJpg));
  EXPECT_EQ(whole.Width(), 640);
  // No thumbnail, one of other proportions, and a length past the block: the picture is decoded.
  const std::vector<uint8_t> other = WithExifThumbnail(main, letterboxed, static_cast<uint32_t>(letterboxed.size()));
  const std::vector<uint8_t> lying = WithExifThumbnail(main, thumb, 0x7FFFFFFF);
  for (const auto* bytes : {&main, &other, &lying})
    EXPECT_FALSE(pxedit::DecodeExifThumbnail(bytes->data(), bytes->size(), t, &w, &h));
}

// A file replaced keeps its permission bits; a symbolic link is written through (the link
// stays, its target is replaced); a name of 255 bytes is written; a write cancelled, or one
// that fails, leaves the old file and no temporary file.
TEST(PxeditFiles, AnOverwriteKeepsWhatTheFileCarries) {
  char tmpl[] = "/tmp/pxedit-files-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const auto read = [](const std::string& path) {
    std::vector<uint8_t> bytes;
    pxedit::ReadFileBytes(path, 1 << 20, bytes, nullptr);
    return std::string(bytes.begin(), bytes.end());
  };
  const auto write = [](const std::string& path, const std::string& text, const std::atomic<bool>* cancel = nullptr) {
    std::string why;
    return pxedit::WriteFileAtomic(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &why, cancel);
  };
  const auto leftovers = [&dir] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      n += e.path().filename().string().find(".part") != std::string::npos;
    return n;
  };
  // Permissions.
  const std::string photo = dir + "/photo.jpg";
  ASSERT_TRUE(write(photo, "old"));
  ASSERT_EQ(::chmod(photo.c_str(), 0600), 0);
  ASSERT_TRUE(write(photo, "new"));
  struct stat st;
  ASSERT_EQ(::stat(photo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read(photo), "new");
  // Through a link, relative and absolute.
  ASSERT_EQ(::symlink("photo.jpg", (dir + "/link.jpg").c_str()), 0);
  ASSERT_TRUE(write(dir + "/link.jpg", "through"));
  ASSERT_EQ(::lstat((dir + "/link.jpg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read(photo), "through");
  // The longest name the file system takes.
  const std::string longName = dir + "/" + std::string(251, 'a') + ".jpg";
  ASSERT_EQ(std::filesystem::path(longName).filename().string().size(), 255u);
  EXPECT_TRUE(write(longName, "long"));
  EXPECT_EQ(read(longName), "long");
  // Cancelled, or failing: the old file stays, no temporary file.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(write(photo, "cancelled", &cancel));
  EXPECT_EQ(read(photo), "through");
  EXPECT_FALSE(write(dir + "/no/such/folder.jpg", "x"));
  EXPECT_EQ(leftovers(), 0);
  std::filesystem::remove_all(dir);
}

// Alpha as stored: a TIFF with straight (unassociated) alpha, written with libtiff, reads its
// samples exactly and goes round every format that holds alpha unchanged; associated alpha
// is divided out; a palette picture's transparent entry survives a TIFF.
TEST(PxeditFormats, AlphaKeepsItsColoursThroughEveryRoundTrip) {
  const uint8_t pixels[][4] = {{170, 133, 54, 153}, {169, 127, 44, 3}, {10, 200, 30, 255}, {90, 90, 90, 0}};
  const auto written = [&](uint16_t kind, bool premultiply) {
    const std::string path = "/tmp/pxedit-alpha-" + std::to_string(kind) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t types[1] = {kind};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, types);
    uint8_t row[16];
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c)
        row[4 * x + c] = premultiply && c < 3 ? uint8_t((pixels[x][c] * pixels[x][3] + 127) / 255) : pixels[x][c];
    EXPECT_GE(TIFFWriteScanline(tif, row, 0, 0), 0);
    TIFFClose(tif);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(pxedit::ReadFileBytes(path, 1 << 20, bytes, nullptr));
    std::remove(path.c_str());
    return bytes;
  };
  const auto expectPixels = [&](const Image& img, bool exact) {
    ASSERT_TRUE(img.HasAlpha());
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(img.AlphaRow(0)[x], pixels[x][3]) << x;
      if (pixels[x][3] == 0) continue;  // no colour to keep under full transparency
      for (int c = 0; c < 3; ++c) {
        // Associated samples of a nearly transparent pixel hold little of its colour.
        const int tolerance = exact ? 0 : (pixels[x][3] < 16 ? 255 : 2);
        EXPECT_NEAR(img.Row(0)[3 * x + c], pixels[x][c], tolerance) << x << "," << c;
      }
    }
  };
  // Straight alpha: exact, and the same after TIFF and PNG round trips.
  std::vector<uint8_t> bytes = written(EXTRASAMPLE_UNASSALPHA, false);
  Image img;
  ASSERT_TRUE(img.Decode(bytes.data(), bytes.size(), pxedit::kFormatTif)) << img.LastError();
  expectPixels(img, true);
  for (const int format : {int(pxedit::kFormatTif), int(pxedit::kFormatPng), int(pxedit::kFormatTif)}) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(img.Encode(out, format));
    Image again;
    ASSERT_TRUE(again.Decode(out.data(), out.size(), format)) << again.LastError();
    expectPixels(again, true);
    img = again;
  }
  // Associated alpha: the colours come back, as far as the samples hold them.
  bytes = written(EXTRASAMPLE_ASSOCALPHA, true);
  Image associated;
  ASSERT_TRUE(associated.Decode(bytes.data(), bytes.size(), pxedit::kFormatTif)) << associated.LastError();
  expectPixels(associated, false);
  // A palette picture with a transparent entry keeps it through a TIFF.
  Image palette;
  ASSERT_TRUE(palette.Create(3, 1, 8));
  palette.SetPalette({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
  palette.Row(0)[0] = 0, palette.Row(0)[1] = 1, palette.Row(0)[2] = 2;
  palette.SetTransparentIndex(1);
  std::vector<uint8_t> out;
  ASSERT_TRUE(palette.Encode(out, pxedit::kFormatTif));
  Image back;
  ASSERT_TRUE(back.Decode(out.data(), out.size(), pxedit::kFormatTif));
  ASSERT_TRUE(back.HasAlpha());
  EXPECT_EQ(back.AlphaRow(0)[0], 255);
  EXPECT_EQ(back.AlphaRow(0)[1], 0);
  EXPECT_EQ(back.Row(0)[6], 0);
  EXPECT_EQ(back.Row(0)[8], 255);
}

namespace {
// A camera's JPEG: the picture stored on its side with an EXIF orientation, and a thumbnail
// stored the same way.
std::vector<uint8_t> CameraJpeg(const std::vector<uint8_t>& main, const std::vector<uint8_t>& thumb, int orientation) {
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { tiff.push_back(v & 0xFF), tiff.push_back((v >> 8) & 0xFF); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(1), put16(0x0112), put16(3), put32(1), put16(static_cast<uint32_t>(orientation)), put16(0), put32(26);
  put16(2), put16(0x0201), put16(4), put32(1), put32(56), put16(0x0202), put16(4), put32(1),
      put32(static_cast<uint32_t>(thumb.size())), put32(0);
  tiff.insert(tiff.end(), thumb.begin(), thumb.end());
  return WithExifBlock(main, tiff);
}

// A picture red on its left half and blue on its right.
Image Halves(int w, int h) {
  Image img;
  EXPECT_TRUE(img.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.Row(y) + 3 * x;
      p[0] = x < w / 2 ? 230 : 20, p[1] = 20, p[2] = x < w / 2 ? 20 : 230;
    }
  return img;
}
}  // namespace

// A photo taken upright and stored on its side: decoded upright (its size the upright one),
// its thumbnail too, and written with the EXIF kept, set upright and without the thumbnail.
TEST(PxeditFormats, TheCamerasOrientationIsApplied) {
  const std::vector<uint8_t> main = Encoded(Halves(64, 32), pxedit::kFormatJpg);
  const std::vector<uint8_t> thumb = Encoded(Halves(32, 16), pxedit::kFormatJpg);
  const struct {
    int orientation;
    int width, height;
    bool redTop, redLeft;  // where the stored left half ends up
  } cases[] = {{1, 64, 32, false, true},
               {3, 64, 32, false, false},
               {6, 32, 64, true, false},
               {8, 32, 64, false, false},
               {2, 64, 32, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const std::vector<uint8_t> camera = CameraJpeg(main, thumb, c.orientation);
    Image img;
    ASSERT_TRUE(img.Decode(camera.data(), camera.size(), pxedit::kFormatJpg)) << img.LastError();
    ASSERT_EQ(img.Width(), c.width);
    ASSERT_EQ(img.Height(), c.height);
    EXPECT_EQ(img.OriginalWidth(), c.width);
    const auto red = [](const Image& i, int x, int y) { return i.Row(y)[3 * x] > 128; };
    if (c.width > c.height) {
      EXPECT_EQ(red(img, 2, c.height / 2), c.redLeft);
    } else {
      EXPECT_EQ(red(img, c.width / 2, 2), c.redTop);
    }
    // The thumbnail upright too.
    Image t;
    int w = 0, h = 0;
    ASSERT_TRUE(pxedit::DecodeExifThumbnail(camera.data(), camera.size(), t, &w, &h));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(t.Width() > t.Height(), c.width > c.height);
    // Written again: the EXIF kept, upright, no thumbnail; decoded the same way up.
    ASSERT_FALSE(img.Exif().empty());
    EXPECT_EQ(pxedit::ExifOrientation(img.Exif()), 1);
    std::vector<uint8_t> out;
    ASSERT_TRUE(img.Encode(out, pxedit::kFormatJpg));
    Image again;
    ASSERT_TRUE(again.Decode(out.data(), out.size(), pxedit::kFormatJpg));
    EXPECT_EQ(again.Width(), c.width);
    ASSERT_FALSE(again.Exif().empty());
    Image none;
    EXPECT_FALSE(pxedit::DecodeExifThumbnail(out.data(), out.size(), none, &w, &h));
    // A PNG holds the EXIF too.
    ASSERT_TRUE(img.Encode(out, pxedit::kFormatPng));
    Image png;
    ASSERT_TRUE(png.Decode(out.data(), out.size(), pxedit::kFormatPng));
    EXPECT_EQ(png.Exif(), img.Exif());
  }
}

namespace {
// A wide-gamut profile (ProPhoto's primaries, gamma 1.8), made with LittleCMS.
std::vector<uint8_t> ProPhotoProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 5003);
  const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}
}  // namespace

// A colour profile goes with the picture into every format that holds one; the others get
// the pixels in sRGB, as LittleCMS converts them.
TEST(PxeditFormats, AColourProfileIsKeptOrAppliedToThePixels) {
  const std::vector<uint8_t> profile = ProPhotoProfile();
  ASSERT_GT(profile.size(), 132u);
  Image img;
  ASSERT_TRUE(img.Create(4, 1, 24));
  const uint8_t colours[4][3] = {{200, 60, 40}, {40, 180, 90}, {128, 128, 128}, {30, 40, 220}};
  for (int x = 0; x < 4; ++x) std::memcpy(img.Row(0) + 3 * x, colours[x], 3);
  img.SetIcc(profile);
  for (const int format : {int(pxedit::kFormatJpg), int(pxedit::kFormatPng), int(pxedit::kFormatTif)}) {
    SCOPED_TRACE(format);
    std::vector<uint8_t> out;
    ASSERT_TRUE(img.Encode(out, format));
    Image back;
    ASSERT_TRUE(back.Decode(out.data(), out.size(), format));
    EXPECT_EQ(back.Icc(), profile);
  }
  // BMP, GIF and PCX hold no profile: converted to sRGB (PNG and BMP are lossless, so exactly).
  cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  uint8_t expected[12];
  cmsDoTransform(transform, img.Row(0), expected, 4);
  cmsDeleteTransform(transform);
  cmsCloseProfile(source);
  cmsCloseProfile(srgb);
  std::vector<uint8_t> bmp;
  ASSERT_TRUE(img.Encode(bmp, pxedit::kFormatBmp));
  Image flat;
  ASSERT_TRUE(flat.Decode(bmp.data(), bmp.size(), pxedit::kFormatBmp));
  EXPECT_TRUE(flat.Icc().empty());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(flat.Row(0)[i], expected[i]) << i;
  EXPECT_NE(std::memcmp(flat.Row(0), img.Row(0), 12), 0);  // the colours did change
  EXPECT_EQ(img.Icc(), profile);                           // the picture itself keeps its profile
}
