/*
 * Simulates movable memory blocks and a process-wide clipboard that holds one block per format
 * number. A handle is the address of a block: a header with the size and lock count, followed by
 * the data. The clipboard must be open before it can be emptied, set or read; once set, a block
 * belongs to the clipboard, which frees it when its format is replaced or emptied, or when the
 * library unloads. Some calls fail on demand through the simulator's fault configuration, and the
 * count of blocks allocated but not yet freed is exported.
 */
#include "Clipboard.h"

#include "SimCamera.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace {

struct Block {
  size_t size;
  int locks;
  alignas(16) unsigned char data[1];
};

std::atomic<int> g_live{0};
std::mutex g_mutex;
bool g_open = false;
std::map<uint32_t, VdHGlobal> g_formats;

// A fault configured for the simulated devices.
bool Fails(const char* call) {
  int64_t status = 0;
  // Only whether a fault is configured matters; the status it carries is discarded.
  return vd::sim::Failure(call, &status);
}

Block* Of(VdHGlobal h) { return static_cast<Block*>(h); }

// What the clipboard holds goes with the library when it is unloaded.
struct EmptiedAtUnload {
  ~EmptiedAtUnload() {
    for (auto& f : g_formats) std::free(f.second);
    g_formats.clear();
  }
} g_emptiedAtUnload;

}  // namespace

extern "C" {

VdHGlobal VdGlobalAlloc(size_t size) {
  if (size > (size_t(1) << 31)) return nullptr;
  // calloc zeroes the block, and the extra byte means the data is always followed by a zero byte,
  // even when all size bytes are written.
  void* memory = std::calloc(1, offsetof(Block, data) + size + 1);
  if (!memory) return nullptr;
  Block* block = new (memory) Block{size, 0, {0}};
  ++g_live;
  return block;
}

void* VdGlobalLock(VdHGlobal h) {
  if (!h) return nullptr;
  // Locks nest, and each VdGlobalLock needs its own VdGlobalUnlock.
  ++Of(h)->locks;
  return Of(h)->data;
}

int VdGlobalUnlock(VdHGlobal h) {
  if (!h || Of(h)->locks == 0) return 0;
  --Of(h)->locks;
  return 1;
}

size_t VdGlobalSize(VdHGlobal h) { return h ? Of(h)->size : 0; }

void VdGlobalFree(VdHGlobal h) {
  if (!h) return;
  std::free(h);
  --g_live;
}

int VdOpenClipboard(void) {
  if (Fails("OpenClipboard")) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_open) return 0;
  g_open = true;
  return 1;
}

int VdEmptyClipboard(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_open) return 0;
  for (auto& f : g_formats) VdGlobalFree(f.second);
  g_formats.clear();
  return 1;
}

VdHGlobal VdSetClipboardData(uint32_t format, VdHGlobal block) {
  // On failure the block is not stored, so the caller still holds it.
  if (Fails("SetClipboardData")) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_open || !block) return nullptr;
  auto found = g_formats.find(format);
  // An earlier, different block for the same format is freed; setting the same block again keeps
  // it.
  if (found != g_formats.end() && found->second != block) VdGlobalFree(found->second);
  g_formats[format] = block;
  return block;
}

int VdIsClipboardFormatAvailable(uint32_t format) {
  if (Fails("IsClipboardFormatAvailable")) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Unlike VdGetClipboardData, this works without the clipboard being open.
  return g_formats.count(format) ? 1 : 0;
}

VdHGlobal VdGetClipboardData(uint32_t format) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_open) return nullptr;
  auto found = g_formats.find(format);
  // The returned block still belongs to the clipboard.
  return found == g_formats.end() ? nullptr : found->second;
}

int VdCloseClipboard(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_open) return 0;
  g_open = false;
  return 1;
}

int VdGlobalLiveBlocks(void) { return g_live; }

}  // extern "C"
