/*
 * Turns the argument list after the program name into a BatchOptions whose JobSettings a Job can
 * run, and holds the usage text for batch mode. ParseBatchOptions resets the settings to the batch
 * defaults and then walks the arguments once. Bare words become files, each option sets a field or
 * a "given" flag, and an option with a value consumes the following argument. After the loop,
 * child options are checked against their parent options and the parents are turned into Operation
 * bits; --help skips those checks.
 */
#include "BatchOptions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace pixmora {

const char* const kBatchUsage =
    "用法: pixmora --batch [--out DIR] [--format jpg|bmp|pcx|gif|png|tif] [--quality N]\n"
    "               [--resize fit|width|height|exact --width W --height H [--sharpen] [--no-enlarge]]\n"
    "               [--rotate -90|90|180] [--watermark TEXT [--font FAMILY,PIXELS] [--colour RRGGBB]]\n"
    "               [--rename [--prefix P] [--suffix S] [--start N]] [--on-clash rename|overwrite|cancel]\n"
    "               [--jobs N] FILE...\n"
    "  --out DIR        输出文件夹（默认：每个文件自己的文件夹）\n"
    "  --format F       输出格式（默认：保持原始格式）\n"
    "  --quality N      JPEG品质 1-100（默认 95；加水印的JPEG为 95）\n"
    "  --resize T       调整大小：fit 固定图像，width 限制宽度，height 限制高度，exact 忽略比例\n"
    "  --width, --height  目标尺寸（默认 800 x 600）\n"
    "  --rotate A       旋转：-90 向左，90 向右，180\n"
    "  --watermark TEXT 水印文本；--font 字体和像素高度（默认 MS Sans Serif,16），--colour 颜色（默认 000000）\n"
    "  --rename         重命名：--prefix 前缀（默认 pic），--suffix 后缀，--start 起始序号（默认 1；0 保留原名）\n"
    "  --on-clash P     输出文件已存在时：rename 自动重命名（默认），overwrite 覆盖，cancel 取消任务\n"
    "  --jobs N         同时转换的图像数（默认：处理器数）\n"
    "退出状态: 0 全部成功，1 有文件出错或任务被取消，2 参数错误\n";

namespace {
// Accepts only a whole base-10 number within [min, max] and leaves *out untouched otherwise, so
// "", "12x" and, with max 100, "101" all give false. errno is cleared first because strtol reports
// overflow only through errno, and *end must be the terminator so that trailing text is refused.
bool ToInt(const std::string& text, long min, long max, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end != '\0' || v < min || v > max) return false;
  *out = static_cast<int>(v);
  return true;
}
}  // namespace

bool ParseBatchOptions(const std::vector<std::string>& args, BatchOptions* o, std::string* error) {
  JobSettings& s = o->settings;
  // The settings are reset wholesale so a reused BatchOptions carries nothing over. The batch
  // defaults then replace the JobSettings ones: auto-rename instead of asking on a clash, prefix
  // "pic", numbering from 1 instead of 0, and the watermark font.
  s = JobSettings{};
  s.clashPolicy = kAutoRename;
  s.renamePrefix = "pic";
  s.startNumber = 1;
  s.watermark.family = "MS Sans Serif";
  s.watermark.pixelHeight = 16;
  bool resize = false, watermark = false, rename = false;
  // The child-option flags are checked against their parents only after the loop, so "--width 5
  // --resize fit" is accepted as well as the reverse order.
  bool sizeGiven = false, resizeExtras = false, fontGiven = false, renameExtras = false;
  bool optionsEnded = false;
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument, a lone "-", any word not starting with '-', and everything after "--" are
    // taken as file names, so a file whose name begins with '-' can still be given after "--".
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      s.files.push_back(a);
      continue;
    }
    // Takes the next argument as this option's value and advances i past it, so the loop never
    // reads it as an option; false when the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--") {
      optionsEnded = true;
    } else if (a == "--batch") {
      o->batch = true;
    } else if (a == "--help" || a == "-h") {
      o->help = true;
    } else if (a == "--out") {
      if (!value(&v) || v.empty()) return fail("--out 需要一个文件夹");
      struct stat st;
      // The folder must already exist as a directory when the arguments are read; a failed stat
      // and a non-directory are refused alike.
      if (::stat(v.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("输出文件夹不存在: " + v);
      s.outputFolder = v;
    } else if (a == "--format") {
      if (!value(&v)) return fail("--format 需要一个格式");
      if (v != "jpg" && v != "bmp" && v != "pcx" && v != "gif" && v != "png" && v != "tif")
        return fail("不认识的格式: " + v);
      s.outputExtension = v;
    } else if (a == "--quality") {
      if (!value(&v) || !ToInt(v, 1, 100, &s.jpegQuality)) return fail("--quality 需要 1 到 100 的整数");
    } else if (a == "--resize") {
      if (!value(&v)) return fail("--resize 需要一个类型");
      if (v == "fit")
        s.resizeType = kFit;
      else if (v == "width")
        s.resizeType = kFixedWidth;
      else if (v == "height")
        s.resizeType = kFixedHeight;
      else if (v == "exact")
        s.resizeType = kExact;
      else
        return fail("不认识的调整大小类型: " + v);
      resize = true;
    } else if (a == "--width" || a == "--height") {
      int n = 0;
      // --width and --height share this handler; the conditional picks which field receives the
      // value, and either one marks the size as given.
      if (!value(&v) || !ToInt(v, 1, 1'000'000, &n)) return fail(a + " 需要一个正整数");
      (a == "--width" ? s.width : s.height) = n;
      sizeGiven = true;
    } else if (a == "--sharpen") {
      s.sharpen = true;
      resizeExtras = true;
    } else if (a == "--no-enlarge") {
      s.dontEnlarge = true;
      resizeExtras = true;
    } else if (a == "--rotate") {
      if (!value(&v)) return fail("--rotate 需要一个角度");
      if (v == "-90")
        s.rotateType = kRotateLeft;
      else if (v == "90")
        s.rotateType = kRotateRight;
      else if (v == "180")
        s.rotateType = kRotate180;
      else
        return fail("旋转角度只能是 -90、90 或 180: " + v);
      // Rotation sets its operation bit at once, while resize, watermark and rename get theirs
      // only after the checks below. A repeated --rotate keeps the last angle.
      s.operations |= kRotate;
    } else if (a == "--watermark") {
      if (!value(&s.watermark.text)) return fail("--watermark 需要文本");
      watermark = true;
    } else if (a == "--font") {
      if (!value(&v)) return fail("--font 需要 FAMILY,PIXELS");
      // Splitting at the last comma lets a family name contain commas: "Arial,Bold,20" gives
      // family "Arial,Bold" at 20 pixels. A comma at position 0 would leave an empty family, so it
      // is refused.
      const size_t comma = v.rfind(',');
      int px = 0;
      if (comma == std::string::npos || comma == 0 || !ToInt(v.substr(comma + 1), 1, 2000, &px))
        return fail("--font 需要 FAMILY,PIXELS: " + v);
      s.watermark.family = v.substr(0, comma);
      s.watermark.pixelHeight = px;
      fontGiven = true;
    } else if (a == "--colour" || a == "--color") {
      if (!value(&v) || v.size() != 6 || v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return fail("--colour 需要 RRGGBB");
      // After the hex check above, strtoul always reads all six digits. For example, "FF8000"
      // gives 0xFF8000, which the shifts split into red 255, green 128 and blue 0, each cast
      // keeping only the low byte.
      const unsigned long c = std::strtoul(v.c_str(), nullptr, 16);
      s.watermark.colour = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
      // Colour shares the --font flag, so either one without --watermark is refused.
      fontGiven = true;
    } else if (a == "--rename") {
      rename = true;
    } else if (a == "--prefix" || a == "--suffix") {
      if (!value(&v)) return fail(a + " 需要文本");
      // Prefix and suffix must not contain a separator, so that the renamed output stays in its
      // folder.
      if (!IsNamePart(v)) return fail(a + " 不能含有路径分隔符: " + v);
      (a == "--prefix" ? s.renamePrefix : s.renameSuffix) = v;
      renameExtras = true;
    } else if (a == "--start") {
      // Start 0 is allowed: OutputPath then keeps each original base name and adds only the prefix
      // and suffix.
      if (!value(&v) || !ToInt(v, 0, 99'999'999, &s.startNumber)) return fail("--start 需要一个非负整数");
      renameExtras = true;
    } else if (a == "--on-clash") {
      if (!value(&v)) return fail("--on-clash 需要 rename、overwrite 或 cancel");
      if (v == "rename")
        s.clashPolicy = kAutoRename;
      else if (v == "overwrite")
        s.clashPolicy = kOverwrite;
      else if (v == "cancel")
        s.clashPolicy = kAsk;  // answered "取消" at the first clash
      else
        return fail("--on-clash 需要 rename、overwrite 或 cancel: " + v);
    } else if (a == "--jobs") {
      // Without --jobs, threads stays 0, which Job::Run turns into one thread per processor.
      if (!value(&v) || !ToInt(v, 1, 256, &s.threads)) return fail("--jobs 需要 1 到 256 的整数");
    } else {
      return fail("不认识的选项: " + a);
    }
  }
  // With --help all remaining checks are skipped, including the need for a file, so help works on
  // its own.
  if (o->help) return true;
  if ((sizeGiven || resizeExtras) && !resize)
    return fail("--width、--height、--sharpen 和 --no-enlarge 要与 --resize 一起用");
  if (fontGiven && !watermark) return fail("--font 和 --colour 要与 --watermark 一起用");
  if (renameExtras && !rename) return fail("--prefix、--suffix 和 --start 要与 --rename 一起用");
  // The Operation bits are set only here, after their child options have been validated.
  if (resize) s.operations |= kResize;
  if (watermark) s.operations |= kWatermark;
  if (rename) s.operations |= kRename;
  if (s.files.empty()) return fail("没有要转换的文件");
  return true;
}

}  // namespace pixmora
