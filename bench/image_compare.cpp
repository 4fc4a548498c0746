// Two pictures of the same size compared as the pixmora bench compares downscales: the detail
// each keeps (the variance of the Laplacian of its luma) and the PSNR between them.
//   image_compare A B   prints "detailA detailB psnr"
#include <cmath>
#include <cstdio>
#include <string>

#include "pxedit/Image.h"

namespace {

bool Load(const char* path, pxedit::Image& img) {
  const std::string p = path;
  const size_t dot = p.find_last_of('.');
  return img.Load(p, pxedit::FormatOfExtension(dot == std::string::npos ? std::string() : p.substr(dot + 1))) &&
         (img.Bpp() == 24 || img.IncreaseBpp(24));
}

double Luma(const pxedit::Image& img, int x, int y) {
  const uint8_t* p = img.Row(y) + 3 * x;
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

double LaplacianVariance(const pxedit::Image& img) {
  double sum = 0, squares = 0;
  long n = 0;
  for (int y = 1; y + 1 < img.Height(); ++y)
    for (int x = 1; x + 1 < img.Width(); ++x) {
      const double v =
          Luma(img, x - 1, y) + Luma(img, x + 1, y) + Luma(img, x, y - 1) + Luma(img, x, y + 1) - 4 * Luma(img, x, y);
      sum += v, squares += v * v, ++n;
    }
  if (n == 0) return 0;
  const double mean = sum / n;
  return squares / n - mean * mean;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: image_compare A B\n");
    return 2;
  }
  pxedit::Image a, b;
  if (!Load(argv[1], a) || !Load(argv[2], b)) {
    std::fprintf(stderr, "image_compare: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  double mse = 0;
  const bool same = a.Width() == b.Width() && a.Height() == b.Height();
  if (same) {
    for (int y = 0; y < a.Height(); ++y)
      for (int i = 0; i < a.Width() * 3; ++i) {
        const double d = double(a.Row(y)[i]) - b.Row(y)[i];
        mse += d * d;
      }
    mse /= double(a.Width()) * a.Height() * 3;
  }
  const double psnr = !same ? 0 : mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  std::printf("%.2f %.2f %.2f\n", LaplacianVariance(a), LaplacianVariance(b), psnr);
  return same ? 0 : 1;
}
