// What every camera plug-in shares: the last error text, the guard around each export, the
// loading of companion libraries beside the plug-in, and raw settings files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace vd::plugin {

// The process-wide last error text; Err hands out its characters.
class LastError {
 public:
  void clear() { text_.clear(); }
  void set(std::string text) { text_ = std::move(text); }
  // Keeps a text that is already there (the first fault of a call is the one reported).
  void setIfEmpty(const std::string& text) {
    if (text_.empty()) text_ = text;
  }
  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

// Runs an export's body: nothing is thrown across the C boundary.
template <class Body>
unsigned char Guarded(LastError& error, Body&& body) noexcept {
  try {
    return body() ? 1 : 0;
  } catch (const std::bad_alloc&) {
    error.set("内存不足!");
  } catch (...) {
    error.set("相机插件内部错误!");
  }
  return 0;
}

// printf into a std::string.
template <class... Args>
std::string Format(const char* format, Args... args) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// A shared library found by base name in the folder of the library holding `anchor`
// ("JPGToBMP" is libJPGToBMP.so here), as the program's own folder is searched first there.
// `anchor` must be a function local to the library (not an export another copy could own).
class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { unload(); }

  bool load(const void* anchor, const char* baseName) {
    unload();
    std::string path = std::string("lib") + baseName + ".so";
    Dl_info info;
    if (dladdr(anchor, &info) && info.dli_fname) {
      const std::string self = info.dli_fname;
      const size_t slash = self.rfind('/');
      if (slash != std::string::npos) path = self.substr(0, slash + 1) + path;
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
  }
  void* resolve(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
  bool loaded() const { return handle_ != nullptr; }
  void unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }

 private:
  void* handle_ = nullptr;
};

// Raw settings files in the current directory. ReadRaw is false when the file cannot be
// opened or is shorter than `size`.
inline bool ReadRaw(const char* name, void* data, size_t size) {
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  const bool ok = std::fread(data, 1, size, f) == size;
  std::fclose(f);
  return ok;
}

// Creates or truncates the file; false when it cannot be opened, written or closed.
inline bool WriteRaw(const char* name, const void* data, size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  return (std::fclose(f) == 0) && written;
}

// The same through a temporary file renamed over the old one: never a half-written file.
inline bool WriteRawAtomic(const char* name, const void* data, size_t size) {
  const std::string temporary = std::string(name) + ".tmp";
  if (!WriteRaw(temporary.c_str(), data, size)) {
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), name) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
inline void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace vd::plugin
