/*
 * Reads the capture configuration, loads the camera plug-in and the Portrait cropping library by
 * file name, and resolves their exported functions into pointers. Each camera action then runs
 * with the program's folder as the current directory and answers "成功" or an error text. The
 * constructor must run LoadConfig before LoadDrivers, because the plug-in is chosen by CapIndex.
 * Process-wide CaptureGlobals state carries CapIndex, CameraOpened, PreviewRunning and
 * CurrentImagePath across operations. The destructor closes the camera before it unloads either
 * library.
 */
#include "CapOpe.h"

#include "Errors.h"
#include "Files.h"
#include "Ini.h"
#include "PhotoCheck.h"
#include "Workspace.h"
#include "Prompter.h"

#include <QDir>

namespace vd {

namespace {

// CameraPluginOf looks entries up by index. The liveView flag decides whether LoadDrivers resolves
// a View export at all.
constexpr CameraPluginInfo kPlugins[kCameraPluginCount] = {
    {1, "snapce", "DCCanon", "佳能系列", true},
    {2, "snapk29", "DC290", "柯达DC2900或柯达DC3900", false},
    {3, "snapk48", "DC4800", "柯达DC4800", false},
    {4, "snapgp", "DCGphoto", "其他数码相机（libgphoto2）", true},
};

// The plug-ins and the cropper name their files relative to the current directory: the
// program's folder while an operation runs, the caller's again afterwards.
class InFolder {
 public:
  // The previous path is saved before changing it, so the destructor can restore it. mkpath comes
  // first because setCurrent fails on a folder that does not exist.
  explicit InFolder(const QString& dir) : previous_(QDir::currentPath()) {
    QDir().mkpath(dir);
    QDir::setCurrent(dir);
  }
  ~InFolder() { QDir::setCurrent(previous_); }

 private:
  QString previous_;
};

}  // namespace

// Linear search over the table. CapIndex 0 or any unlisted index yields nullptr, which every
// operation treats as no camera configured.
const CameraPluginInfo* CameraPluginOf(int index) {
  for (const CameraPluginInfo& p : kPlugins)
    if (p.index == index) return &p;
  return nullptr;
}

// Compares case-insensitively with the library base name, so "dccanon" finds the entry with index
// 1.
const CameraPluginInfo* CameraPluginNamed(const QString& library) {
  for (const CameraPluginInfo& p : kPlugins)
    if (library.compare(QLatin1String(p.library), Qt::CaseInsensitive) == 0) return &p;
  return nullptr;
}

// Function-local static: created on the first call and shared by every TCapOpe in the process.
CaptureState& CaptureGlobals() {
  static CaptureState state;
  return state;
}

// CameraOpened is reset first. The override is applied after LoadConfig, so it beats the file's
// choice, but before LoadDrivers, so the overriding plug-in is the one loaded.
TCapOpe::TCapOpe(const QString& appDir, const QString& libraryDir, Prompter& prompter, int pluginOverride)
    : appDir_(appDir), libraryDir_(libraryDir), prompter_(prompter) {
  CaptureGlobals().CameraOpened = false;
  LoadConfig();
  if (pluginOverride >= 0) CaptureGlobals().CapIndex = quint8(pluginOverride);
  LoadDrivers();
}

// Closing needs close_, which lives inside the plug-in, so it must precede FreeDrivers. Its result
// is dropped.
TCapOpe::~TCapOpe() {
  QString ignored;
  CloseCamera(ignored);
  FreeDrivers();
}

void TCapOpe::LoadConfig() {
  const IniFile ini(QDir(appDir_).filePath(kCaptureConfigFile));
  bool ok = false;
  const int index = ini.value(QStringLiteral("CaptureCfg"), QStringLiteral("CapIndex")).trimmed().toInt(&ok);
  // A missing or non-numeric value gives 0, meaning no camera. Only the low byte is kept, so 260
  // becomes 4.
  CaptureGlobals().CapIndex = ok ? quint8(index & 0xFF) : 0;
  CaptureGlobals().CapCfgFile = ini.value(QStringLiteral("CaptureCfg"), QStringLiteral("CapCfgFile"));
}

// Any export the plug-in lacks stays nullptr and is reported later through Missing. A failed load
// keeps Qt's errorString in pluginError_ for that message.
void TCapOpe::LoadDrivers() {
  info_ = CameraPluginOf(CaptureGlobals().CapIndex);
  if (info_) {
    plugin_.setFileName(QDir(libraryDir_).filePath(QLatin1String(info_->library)));
    if (plugin_.load()) {
      const QByteArray prefix(info_->prefix);
      open_ = reinterpret_cast<VdCameraAction>(plugin_.resolve(prefix + "Open"));
      cap_ = reinterpret_cast<VdCameraAction>(plugin_.resolve(prefix + "Cap"));
      close_ = reinterpret_cast<VdCameraAction>(plugin_.resolve(prefix + "Close"));
      save_ = reinterpret_cast<VdCameraAction>(plugin_.resolve(prefix + "Save"));
      err_ = reinterpret_cast<VdCameraError>(plugin_.resolve(prefix + "Err"));
      // Plug-ins without live view leave view_ null; TogglePreview returns success for them before
      // using it.
      if (info_->liveView) view_ = reinterpret_cast<VdCameraView>(plugin_.resolve(prefix + "View"));
    } else {
      pluginError_ = plugin_.errorString();
    }
  }
  portrait_.setFileName(QDir(libraryDir_).filePath(QStringLiteral("Portrait")));
  if (portrait_.load()) {
    getPortrait_ = reinterpret_cast<Crop>(portrait_.resolve("GetPortrait"));
    manualSelect_ = reinterpret_cast<Crop>(portrait_.resolve("ManualSelect"));
    selectErr_ = reinterpret_cast<CropError>(portrait_.resolve("SelectErr"));
    report_ = reinterpret_cast<CropError>(portrait_.resolve("PortraitReport"));
  } else {
    // Reported only here. Afterwards the crop methods answer "Portrait库无法加载" because selectErr_
    // stays null.
    prompter_.message(Prompter::Icon::Error, QStringLiteral("错误"), portrait_.errorString());
  }
}

// Pointers are cleared before unloading, so nothing can call into an unloaded library.
void TCapOpe::FreeDrivers() {
  open_ = cap_ = close_ = save_ = nullptr;
  err_ = nullptr;
  view_ = nullptr;
  getPortrait_ = manualSelect_ = nullptr;
  selectErr_ = report_ = nullptr;
  if (plugin_.isLoaded()) plugin_.unload();
  if (portrait_.isLoaded()) portrait_.unload();
}

QString WithCameraStatusMeaning(const QString& text) {
  // The camera maker's status names an operator meets at a desk.
  static const struct {
    const char* name;
    const char* meaning;
  } kMeanings[] = {
      {"DEVICE_NOT_FOUND", "未找到相机"},
      {"DEVICE_BUSY", "相机忙"},
      {"DEVICE_INVALID", "相机无效"},
      {"DEVICE_EMERGENCY", "相机故障"},
      {"DEVICE_MEMORY_FULL", "相机存储卡已满"},
      {"DEVICE_INTERNAL_ERROR", "相机内部错误"},
      {"DEVICE_INVALID_PARAMETER", "相机参数无效"},
      {"DEVICE_NO_DISK", "相机中没有存储卡"},
      {"DEVICE_DISK_ERROR", "相机存储卡错误"},
      {"DEVICE_CF_GATE_CHANGED", "相机存储卡仓门被打开"},
      {"DEVICE_DIAL_CHANGED", "相机模式转盘被转动"},
      {"DEVICE_NOT_INSTALLED", "相机驱动未安装"},
      {"DEVICE_STAY_AWAKE", "相机未能保持唤醒"},
      {"DEVICE_NOT_RELEASED", "相机未被释放"},
      {"DEVICE_NOT_LAUNCHED", "相机未启动"},
      {"COMM_PORT_IS_IN_USE", "相机端口被占用"},
      {"COMM_DISCONNECTED", "相机连接已断开"},
      {"COMM_DEVICE_INCOMPATIBLE", "相机不兼容"},
      {"COMM_BUFFER_FULL", "通信缓冲区已满"},
      {"COMM_USB_BUS_ERR", "USB总线错误"},
      {"OPERATION_CANCELLED", "操作已取消"},
      {"MEM_ALLOC_FAILED", "内存不足"},
      {"FILE_DISK_FULL_ERROR", "磁盘已满"},
      {"FILE_PERMISSION_ERROR", "没有文件访问权限"},
      {"NOT_SUPPORTED", "相机不支持该操作"},
      {"UNIMPLEMENTED", "相机不支持该操作"},
  };
  // The first table entry found as a whole word wins, and only its first whole occurrence gets the
  // meaning appended.
  for (const auto& m : kMeanings) {
    const QString name = QString::fromLatin1(m.name);
    qsizetype at = text.indexOf(name);
    // The whole name, not the start of a longer one (DEVICE_INVALID in DEVICE_INVALID_PARAMETER).
    while (at >= 0) {
      const qsizetype end = at + name.size();
      // Underscore counts as a word character. In "DEVICE_INVALID_PARAMETER", DEVICE_INVALID
      // matches at 0, but the next character is '_', so the search resumes after it; the later
      // DEVICE_INVALID_PARAMETER entry then matches.
      const bool whole = (at == 0 || !(text[at - 1].isLetterOrNumber() || text[at - 1] == QLatin1Char('_'))) &&
                         (end == text.size() || !(text[end].isLetterOrNumber() || text[end] == QLatin1Char('_')));
      if (whole) return text.left(end) + QStringLiteral("（%1）").arg(QString::fromUtf8(m.meaning)) + text.mid(end);
      at = text.indexOf(name, end);
    }
  }
  return text;
}

// Checked in order: no configured plug-in, plug-in not loaded, then a specific export missing.
QString TCapOpe::Missing(const char* what) const {
  if (!info_) return QStringLiteral("未配置数码相机");
  if (!plugin_.isLoaded())
    return QStringLiteral("相机驱动%1无法加载：%2").arg(QLatin1String(info_->library), pluginError_);
  return QStringLiteral("相机驱动%1缺少函数%2%3")
      .arg(QLatin1String(info_->library), QLatin1String(info_->prefix), QLatin1String(what));
}

QString TCapOpe::ErrText() const {
  if (!err_) return Missing("Err");
  const char* text = err_();
  // A null text becomes empty, which Call replaces with a generic failure message.
  return text ? QString::fromUtf8(text) : QString();
}

// Succeeds only when the slot exists and returns true. A plug-in that fails yet reports "成功" or
// nothing gets "相机操作失败". A missing slot leaves result empty so the caller can substitute Missing.
bool TCapOpe::Call(VdCameraAction action, QString& result, bool clearsOpened) {
  if (action && action()) return true;
  result = action ? ErrText() : QString();
  if (result.isEmpty() || result == kCaptureSuccess) result = action ? QStringLiteral("相机操作失败") : QString();
  if (clearsOpened) CaptureGlobals().CameraOpened = false;
  return false;
}

void TCapOpe::OpenCamera(QString& result) {
  result = kCaptureSuccess;
  if (!info_) return;
  InFolder folder(appDir_);
  // Only a null open_ is replaced by the Missing text; a plug-in failure keeps its own Err text.
  if (!Call(open_, result, true) && !open_) result = Missing("Open");
}

void TCapOpe::TakePicture(QString& result) {
  result = kCaptureSuccess;
  if (!info_) return;
  InFolder folder(appDir_);
  // The full picture of the last capture goes first: a shot that fails leaves none, so that
  // no crop can take the previous applicant's picture for this one's.
  try {
    // If the old file cannot be removed, its error is the result and the camera is not triggered.
    RemoveFile(QDir(appDir_).filePath(QStringLiteral(VD_FULL_IMAGE_BMP)));
  } catch (const VdError& e) {
    result = e.message();
    return;
  }
  if (!Call(cap_, result, true) && !cap_) result = Missing("Cap");
}

void TCapOpe::Capture(QString& result) {
  TakePicture(result);
  // A failed picture is the result; only a new one is cropped.
  if (result != kCaptureSuccess) return;
  AutoCrop(result);
}

void TCapOpe::CloseCamera(QString& result) {
  result = kCaptureSuccess;
  if (!info_) return;
  InFolder folder(appDir_);
  if (!Call(close_, result, true) && !close_) result = Missing("Close");
}

void TCapOpe::AdjustSettings(QString& result) {
  result = kCaptureSuccess;
  if (!info_) return;
  InFolder folder(appDir_);
  if (!Call(save_, result, false) && !save_) result = Missing("Save");
}

void TCapOpe::TogglePreview(VdViewWindow* window, QString& result) {
  result = kCaptureSuccess;
  if (!info_ || !info_->liveView) return;
  CaptureState& state = CaptureGlobals();
  const int32_t mode = state.PreviewRunning ? VD_VIEW_STOP : VD_VIEW_START;
  // The flag is flipped before the plug-in call, so it stays flipped even when the call fails.
  state.PreviewRunning = !state.PreviewRunning;
  if (view_ && view_(window, mode)) return;
  result = view_ ? ErrText() : Missing("View");
  if (result.isEmpty() || result == kCaptureSuccess) result = QStringLiteral("相机操作失败");
  state.CameraOpened = false;
}

void TCapOpe::AutoCrop(QString& result) {
  result = kCaptureSuccess;
  InFolder folder(appDir_);
  // Both crop methods take the target height and width from the workspace's portrait settings.
  const PortraitSize size = PortraitSizeOf(appDir_);
  if (getPortrait_ &&
      getPortrait_(CaptureGlobals().CurrentImagePath.toLocal8Bit().constData(), size.height, size.width, 200))
    return;
  // A null selectErr_ means Portrait never loaded; an empty error text from a loaded library
  // becomes "切割照片失败".
  result = selectErr_ ? QString::fromUtf8(selectErr_()) : QStringLiteral("Portrait库无法加载");
  if (result.isEmpty()) result = QStringLiteral("切割照片失败");
}

// Trimmed, so a trailing newline from the library does not add an empty line.
QString TCapOpe::PortraitReport() const { return report_ ? QString::fromUtf8(report_()).trimmed() : QString(); }

void TCapOpe::ManualCrop(QString& result) {
  result = kCaptureSuccess;
  InFolder folder(appDir_);
  const PortraitSize size = PortraitSizeOf(appDir_);
  if (manualSelect_ &&
      manualSelect_(CaptureGlobals().CurrentImagePath.toLocal8Bit().constData(), size.height, size.width, 200))
    return;
  result = selectErr_ ? QString::fromUtf8(selectErr_()) : QStringLiteral("Portrait库无法加载");
  if (result.isEmpty()) result = QStringLiteral("切割照片失败");
}

}  // namespace vd
