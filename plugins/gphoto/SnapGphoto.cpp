// snapgp: the camera plug-in for every camera libgphoto2 drives.
//
// The camera is the one named in DCamGphoto.CFG (an INI file in the current directory):
//   [Camera]   Model=<libgphoto2 model name>   Port=<port, e.g. usb:001,005 or disk:/folder>
//   [Settings] <configuration name>=<value>   applied at every Open
// Without a named camera the attached ones are detected and, when there are several, offered
// in the camera choice. A camera that cannot be released from the computer (one used as a
// card reader, or the "Directory Browse" folder camera) gives instead the newest JPEG that
// appeared on it since the camera was opened or last gave one: the operator takes the picture
// with the camera's own button. A picture that was there before is never given again.
#include "CameraPlugin.h"
#include "JpegCodec.h"
#include "PluginSupport.h"
#include "PluginWindows.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gphoto2/gphoto2.h>

using vd::plugin::LastError;

namespace {

constexpr const char* kSettingsFile = "DCamGphoto.CFG";
// The settings offered, where the camera has them.
const char* const kOffered[] = {"zoom",     "exposurecompensation", "flashcompensation", "iso", "whitebalance",
                                "aperture", "shutterspeed"};

struct LiveView {
  std::thread worker;
  std::atomic<bool> running{false};
  VdViewWindow* window = nullptr;
};

// A JPEG on a storage camera: where it is and when it was written.
struct Picture {
  std::string folder, name;
  time_t when = 0;
  std::string key() const { return folder + '/' + name + '|' + std::to_string(static_cast<long long>(when)); }
};

struct Plugin {
  GPContext* context = nullptr;
  Camera* camera = nullptr;
  CameraAbilities abilities{};
  std::mutex cameraMutex;  // the camera is used by one thread at a time
  LastError error;
  LiveView live;
  // A storage camera's pictures already there (or already given), by key.
  std::set<std::string> seen;
};

Plugin& P() {
  static Plugin plugin;
  return plugin;
}

bool Fail(const std::string& text) {
  P().error.set(text);
  return false;
}

std::string Reason(int result) { return gp_result_as_string(result); }

// The settings file: sections of key=value lines, names matched without regard to case,
// values taken as they stand (a port holds commas).
struct Ini {
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };
  std::vector<Section> sections;

  static std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  }
  static bool Same(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
  }
  void load() {
    std::FILE* f = std::fopen(kSettingsFile, "rb");
    if (!f) return;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      const std::string text = Trim(line);
      if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        sections.push_back({Trim(text.substr(1, text.size() - 2)), {}});
      } else if (const size_t eq = text.find('='); eq != std::string::npos && !sections.empty()) {
        sections.back().values.emplace_back(Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)));
      }
    }
    std::fclose(f);
  }
  Section* section(const std::string& name, bool create) {
    for (Section& s : sections)
      if (Same(s.name, name)) return &s;
    if (!create) return nullptr;
    sections.push_back({name, {}});
    return &sections.back();
  }
  std::string value(const std::string& name, const std::string& key) {
    if (Section* s = section(name, false))
      for (const auto& v : s->values)
        if (Same(v.first, key)) return v.second;
    return {};
  }
  void set(const std::string& name, const std::string& key, const std::string& value) {
    Section* s = section(name, true);
    for (auto& v : s->values)
      if (Same(v.first, key)) {
        v.second = value;
        return;
      }
    s->values.emplace_back(key, value);
  }
  bool save() const {
    std::string text;
    for (const Section& s : sections) {
      text += "[" + s.name + "]\n";
      for (const auto& v : s.values) text += v.first + "=" + v.second + "\n";
    }
    return vd::plugin::WriteRawAtomic(kSettingsFile, text.data(), text.size());
  }
};

// The camera named in the settings file, if any.
void NamedCamera(std::string* model, std::string* port) {
  Ini ini;
  ini.load();
  *model = ini.value("Camera", "Model");
  *port = ini.value("Camera", "Port");
}

// Model and port of the camera to use: named, else detected and chosen.
bool ChooseCamera(std::string* model, std::string* port) {
  NamedCamera(model, port);
  if (!model->empty() && !port->empty()) return true;
  CameraList* list = nullptr;
  gp_list_new(&list);
  const int found = gp_camera_autodetect(list, P().context);
  std::vector<std::string> names, models, ports;
  for (int i = 0; i < found; ++i) {
    const char *name = nullptr, *value = nullptr;
    gp_list_get_name(list, i, &name);
    gp_list_get_value(list, i, &value);
    if (!name || !value) continue;
    names.push_back(std::string(name) + " (" + value + ")");
    models.push_back(name);
    ports.push_back(value);
  }
  gp_list_free(list);
  if (found < 0) return Fail("查找数码相机失败：" + Reason(found));
  if (names.empty()) return Fail("未找到数码相机!");
  const int index = names.size() == 1 ? 0 : vd::plugin::ChooseCamera(names);
  if (index < 0) return Fail("用户放弃相机选择!");
  *model = models[size_t(index)];
  *port = ports[size_t(index)];
  return true;
}

bool SetModelAndPort(Camera* camera, const std::string& model, const std::string& port) {
  CameraAbilitiesList* abilitiesList = nullptr;
  gp_abilities_list_new(&abilitiesList);
  gp_abilities_list_load(abilitiesList, P().context);
  const int m = gp_abilities_list_lookup_model(abilitiesList, model.c_str());
  CameraAbilities abilities{};
  const int got = m >= 0 ? gp_abilities_list_get_abilities(abilitiesList, m, &abilities) : m;
  gp_abilities_list_free(abilitiesList);
  if (got < 0) return Fail("不支持的数码相机型号：" + model);
  gp_camera_set_abilities(camera, abilities);

  GPPortInfoList* ports = nullptr;
  gp_port_info_list_new(&ports);
  gp_port_info_list_load(ports);
  int p = gp_port_info_list_lookup_path(ports, port.c_str());
  if (p < 0 && port.rfind("disk:", 0) == 0) {
    // A folder camera's port is any folder.
    GPPortInfo info;
    gp_port_info_new(&info);
    gp_port_info_set_type(info, GP_PORT_DISK);
    gp_port_info_set_name(info, "Disk");
    gp_port_info_set_path(info, port.c_str());
    gp_port_info_list_append(ports, info);
    p = gp_port_info_list_lookup_path(ports, port.c_str());
  }
  GPPortInfo info;
  const int portFound = p >= 0 ? gp_port_info_list_get_info(ports, p, &info) : p;
  if (portFound >= 0) gp_camera_set_port_info(camera, info);
  gp_port_info_list_free(ports);
  if (portFound < 0) return Fail("数码相机端口无效：" + port);
  return true;
}

// One configuration value as text, and back.
bool WidgetText(CameraWidget* w, std::string* text) {
  CameraWidgetType type;
  gp_widget_get_type(w, &type);
  if (type == GP_WIDGET_RANGE) {
    float v = 0;
    if (gp_widget_get_value(w, &v) < GP_OK) return false;
    *text = QString::number(double(v)).toStdString();
    return true;
  }
  if (type == GP_WIDGET_TEXT || type == GP_WIDGET_RADIO || type == GP_WIDGET_MENU) {
    const char* v = nullptr;
    if (gp_widget_get_value(w, &v) < GP_OK || !v) return false;
    *text = v;
    return true;
  }
  return false;
}

bool SetWidgetText(CameraWidget* w, const std::string& text) {
  CameraWidgetType type;
  gp_widget_get_type(w, &type);
  if (type == GP_WIDGET_RANGE) {
    bool ok = false;
    const float v = QString::fromStdString(text).toFloat(&ok);
    return ok && gp_widget_set_value(w, &v) >= GP_OK;
  }
  if (type == GP_WIDGET_TEXT || type == GP_WIDGET_RADIO || type == GP_WIDGET_MENU)
    return gp_widget_set_value(w, text.c_str()) >= GP_OK;
  return false;
}

bool ApplySetting(const std::string& name, const std::string& value) {
  Plugin& p = P();
  CameraWidget* w = nullptr;
  int r = gp_camera_get_single_config(p.camera, name.c_str(), &w, p.context);
  if (r >= GP_OK) {
    r = SetWidgetText(w, value) ? gp_camera_set_single_config(p.camera, name.c_str(), w, p.context)
                                : GP_ERROR_BAD_PARAMETERS;
    gp_widget_free(w);
  }
  if (r < GP_OK) p.error.setIfEmpty("相机设置" + name + "无法应用：" + Reason(r));
  return r >= GP_OK;
}

// Ends the view and forgets its window: the window may go away as soon as the view has
// stopped, and nothing of this plug-in touches it afterwards.
void StopLiveView() {
  LiveView& live = P().live;
  live.running = false;
  if (live.worker.joinable()) live.worker.join();
  VdViewWindow* window = std::exchange(live.window, nullptr);
  if (window && window->invalidate) window->invalidate(window->context);
}

void CloseCamera() {
  Plugin& p = P();
  StopLiveView();
  if (p.camera) {
    gp_camera_exit(p.camera, p.context);
    gp_camera_unref(p.camera);
  }
  p.camera = nullptr;
  if (p.context) gp_context_unref(p.context);
  p.context = nullptr;
}

std::vector<Picture> StoredPictures();
void NotePictures(const std::vector<Picture>& pictures);

bool Open() {
  Plugin& p = P();
  CloseCamera();
  p.error.clear();
  p.context = gp_context_new();
  std::string model, port;
  if (!ChooseCamera(&model, &port)) return CloseCamera(), false;
  gp_camera_new(&p.camera);
  if (!SetModelAndPort(p.camera, model, port)) return CloseCamera(), false;
  const int r = gp_camera_init(p.camera, p.context);
  if (r < GP_OK) {
    CloseCamera();
    return Fail("打开数码相机失败：" + Reason(r));
  }
  gp_camera_get_abilities(p.camera, &p.abilities);
  // A storage camera gives only pictures taken from now on.
  p.seen.clear();
  if (!(p.abilities.operations & GP_OPERATION_CAPTURE_IMAGE)) NotePictures(StoredPictures());
  // The stored settings; a refusal is reported but does not stop the camera.
  Ini ini;
  ini.load();
  if (const Ini::Section* stored = ini.section("Settings", false))
    for (const auto& [name, value] : stored->values) ApplySetting(name, value);
  return true;
}

// Every JPEG on the camera's storage, four folder levels deep.
void ListPictures(const char* folder, std::vector<Picture>* pictures, int depth) {
  Plugin& p = P();
  CameraList* files = nullptr;
  gp_list_new(&files);
  if (gp_camera_folder_list_files(p.camera, folder, files, p.context) >= GP_OK) {
    for (int i = 0; i < gp_list_count(files); ++i) {
      const char* name = nullptr;
      gp_list_get_name(files, i, &name);
      if (!name) continue;
      CameraFileInfo info{};
      if (gp_camera_file_get_info(p.camera, folder, name, &info, p.context) < GP_OK) continue;
      const bool jpeg = (info.file.fields & GP_FILE_INFO_TYPE) && std::strcmp(info.file.type, GP_MIME_JPEG) == 0;
      if (!jpeg) continue;
      pictures->push_back({folder, name, (info.file.fields & GP_FILE_INFO_MTIME) ? info.file.mtime : 0});
    }
  }
  gp_list_free(files);
  if (depth >= 4) return;
  CameraList* folders = nullptr;
  gp_list_new(&folders);
  if (gp_camera_folder_list_folders(p.camera, folder, folders, p.context) >= GP_OK) {
    for (int i = 0; i < gp_list_count(folders); ++i) {
      const char* name = nullptr;
      gp_list_get_name(folders, i, &name);
      if (!name) continue;
      const std::string parent = folder;
      const std::string child = parent + (parent.empty() || parent.back() != '/' ? "/" : "") + name;
      ListPictures(child.c_str(), pictures, depth + 1);
    }
  }
  gp_list_free(folders);
}

// The storage's pictures as they are now, not as they were when first listed.
std::vector<Picture> StoredPictures() {
  Plugin& p = P();
  gp_camera_exit(p.camera, p.context);
  std::vector<Picture> pictures;
  ListPictures("/", &pictures, 0);
  return pictures;
}

// Remembers every picture the storage holds now: none of them is a new one.
void NotePictures(const std::vector<Picture>& pictures) {
  for (const Picture& picture : pictures) P().seen.insert(picture.key());
}

bool WritePicture(const char* data, unsigned long size) {
  if (size < 4 || static_cast<uint8_t>(data[0]) != 0xFF || static_cast<uint8_t>(data[1]) != 0xD8)
    return Fail("错误的图像类型!");
  if (!vd::plugin::WriteRaw(VD_FULL_IMAGE_JPG, data, size)) return Fail("图像文件创建失败!");
  // Written at the locator's 720 rows as it would zoom it (see JPGToBMP).
  std::vector<uint8_t> bmp;
  if (!vd::bmp::DecodeCameraFrame(reinterpret_cast<const uint8_t*>(data), size, &bmp)) return Fail("图像文件创建失败!");
  if (!vd::plugin::WriteRaw(VD_FULL_IMAGE_BMP, bmp.data(), bmp.size())) {
    std::remove(VD_FULL_IMAGE_BMP);
    return Fail("图像文件创建失败!");
  }
  return true;
}

bool Cap() {
  Plugin& p = P();
  p.error.clear();
  if (!p.camera) return Fail("数码相机尚未启动!");
  std::lock_guard<std::mutex> lock(p.cameraMutex);
  CameraFilePath path{};
  const bool captured = p.abilities.operations & GP_OPERATION_CAPTURE_IMAGE;
  if (captured) {
    const int r = gp_camera_capture(p.camera, GP_CAPTURE_IMAGE, &path, p.context);
    if (r < GP_OK) return Fail("拍照失败：" + Reason(r));
  } else {
    // The newest picture that appeared since the last one given (or since the opening).
    const std::vector<Picture> pictures = StoredPictures();
    if (pictures.empty()) return Fail("相机中没有照片!");
    const Picture* newest = nullptr;
    for (const Picture& picture : pictures)
      if (!p.seen.count(picture.key()) && (!newest || picture.when >= newest->when)) newest = &picture;
    if (!newest) return Fail("相机上没有新的照片");
    std::strncpy(path.folder, newest->folder.c_str(), sizeof path.folder - 1);
    std::strncpy(path.name, newest->name.c_str(), sizeof path.name - 1);
    // Whatever is there now is old at the next capture, this picture's fate aside.
    NotePictures(pictures);
  }
  CameraFile* file = nullptr;
  gp_file_new(&file);
  int r = gp_camera_file_get(p.camera, path.folder, path.name, GP_FILE_TYPE_NORMAL, file, p.context);
  const char* data = nullptr;
  unsigned long size = 0;
  if (r >= GP_OK) r = gp_file_get_data_and_size(file, &data, &size);
  const bool ok = r >= GP_OK ? WritePicture(data, size) : Fail("读取照片失败：" + Reason(r));
  gp_file_unref(file);
  // A picture this capture put on the card does not stay there.
  if (ok && captured) gp_camera_file_delete(p.camera, path.folder, path.name, p.context);
  return ok;
}

bool Close() {
  P().error.clear();
  CloseCamera();
  return true;
}

// "数码相机设置": the offered settings the camera has; OK applies and stores them.
class SettingsDialog : public QDialog {
 public:
  SettingsDialog() {
    setWindowTitle(QStringLiteral("数码相机设置"));
    form_ = new QFormLayout;
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    cancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form_);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  }

  // Adds a row per offered setting the camera has; false when it has none.
  bool Load() {
    Plugin& p = P();
    for (const char* name : kOffered) {
      CameraWidget* w = nullptr;
      if (gp_camera_get_single_config(p.camera, name, &w, p.context) < GP_OK) continue;
      CameraWidgetType type;
      gp_widget_get_type(w, &type);
      const char* labelText = nullptr;
      gp_widget_get_label(w, &labelText);
      const QString label = QString::fromUtf8(labelText && *labelText ? labelText : name);
      std::string value;
      WidgetText(w, &value);
      QWidget* editor = nullptr;
      if (type == GP_WIDGET_RANGE) {
        float lo = 0, hi = 0, step = 1, v = 0;
        gp_widget_get_range(w, &lo, &hi, &step);
        gp_widget_get_value(w, &v);
        auto* box = new QDoubleSpinBox(this);
        box->setRange(lo, hi);
        box->setSingleStep(step > 0 ? step : 1);
        box->setValue(v);
        editor = box;
      } else if (type == GP_WIDGET_RADIO || type == GP_WIDGET_MENU) {
        auto* box = new QComboBox(this);
        for (int i = 0; i < gp_widget_count_choices(w); ++i) {
          const char* choice = nullptr;
          if (gp_widget_get_choice(w, i, &choice) >= GP_OK && choice) box->addItem(QString::fromUtf8(choice));
        }
        box->setCurrentText(QString::fromStdString(value));
        editor = box;
      } else if (type == GP_WIDGET_TEXT) {
        editor = new QLineEdit(QString::fromStdString(value), this);
      }
      gp_widget_free(w);
      if (!editor) continue;
      editor->setObjectName(QString::fromLatin1(name));
      form_->addRow(label + QStringLiteral("："), editor);
      editors_[name] = editor;
    }
    return !editors_.empty();
  }

  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> out;
    for (const auto& [name, editor] : editors_) {
      if (auto* box = qobject_cast<QDoubleSpinBox*>(editor)) out[name] = QString::number(box->value()).toStdString();
      if (auto* box = qobject_cast<QComboBox*>(editor)) out[name] = box->currentText().toStdString();
      if (auto* edit = qobject_cast<QLineEdit*>(editor)) out[name] = edit->text().toStdString();
    }
    return out;
  }

 private:
  QFormLayout* form_;
  std::map<std::string, QWidget*> editors_;
};

bool Save() {
  Plugin& p = P();
  p.error.clear();
  if (!p.camera) return Fail("数码相机尚未启动!");
  if (!vd::plugin::HaveWindows()) return Fail("没有可以显示相机设置的窗口环境!");
  std::lock_guard<std::mutex> lock(p.cameraMutex);
  SettingsDialog dialog;
  if (!dialog.Load()) return Fail("该相机没有可调整的设置!");
  if (dialog.exec() != QDialog::Accepted) return true;
  Ini ini;
  ini.load();
  for (const auto& [name, value] : dialog.values()) {
    ApplySetting(name, value);
    ini.set("Settings", name, value);
  }
  if (!ini.save()) p.error.set("File DCamGphoto.CFG can't opened!");
  return p.error.empty();
}

// The live view's thread: preview pictures fitted into 320 x 240 and handed to the window.
void PreviewFrames() {
  Plugin& p = P();
  constexpr int w = 320, h = 240, stride = w * 3;
  std::vector<uint8_t> frame(size_t(stride) * h);
  while (p.live.running) {
    CameraFile* file = nullptr;
    gp_file_new(&file);
    int r;
    {
      std::lock_guard<std::mutex> lock(p.cameraMutex);
      r = gp_camera_capture_preview(p.camera, file, p.context);
    }
    const char* data = nullptr;
    unsigned long size = 0;
    vd::bmp::Image image;
    if (r >= GP_OK && gp_file_get_data_and_size(file, &data, &size) >= GP_OK &&
        vd::bmp::DecodeJpeg(reinterpret_cast<const uint8_t*>(data), size, &image, 2) && image.width > 0) {
      // Fitted to the panel, bottom-up.
      for (int y = 0; y < h; ++y) {
        const int sy = y * image.height / h;
        uint8_t* row = &frame[size_t(h - 1 - y) * stride];
        for (int x = 0; x < w; ++x) std::memcpy(row + x * 3, image.at(x * image.width / w, sy), 3);
      }
      VdViewWindow* window = p.live.window;
      if (window && window->draw) window->draw(window->context, frame.data(), w, h, stride);
    }
    gp_file_unref(file);
    if (r < GP_OK) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Nothing escapes the thread: a fault ends the view quietly.
void RunPreview() {
  try {
    PreviewFrames();
  } catch (...) {
    P().live.running = false;
  }
}

bool View(VdViewWindow* window, int32_t mode) {
  Plugin& p = P();
  const bool stop = (mode & 0xFF) != 0;
  p.error.clear();
  if (stop) {
    StopLiveView();
    return true;
  }
  if (!p.camera) return Fail("数码相机尚未启动!");
  if (!(p.abilities.operations & GP_OPERATION_CAPTURE_PREVIEW)) return Fail("该相机不支持实时取景!");
  StopLiveView();
  p.live.window = window;
  p.live.running = true;
  p.live.worker = std::thread(RunPreview);
  return true;
}

}  // namespace

extern "C" {

unsigned char DCGphotoOpen(void) { return vd::plugin::Guarded(P().error, Open); }
unsigned char DCGphotoCap(void) { return vd::plugin::Guarded(P().error, Cap); }
unsigned char DCGphotoClose(void) { return vd::plugin::Guarded(P().error, Close); }
unsigned char DCGphotoSave(void) { return vd::plugin::Guarded(P().error, Save); }
const char* DCGphotoErr(void) { return P().error.c_str(); }
unsigned char DCGphotoView(VdViewWindow* window, int32_t mode) {
  return vd::plugin::Guarded(P().error, [&] { return View(window, mode); });
}

}  // extern "C"
