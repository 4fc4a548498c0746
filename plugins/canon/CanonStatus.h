// The Canon plug-in's texts for the camera library's statuses, and the compensation codes.
#pragma once

#include <cstdint>
#include <string>

namespace vd::canon {

// "模块：…    错误：NAME!" for a status, "成功完成指定操作!" for 0.
std::string StatusText(uint32_t status);

// The code of a compensation step (-10 … +10); the step of a code, false when the code is
// not one of the table.
uint16_t CodeOfStep(int step);
bool StepOfCode(uint16_t code, int* step);

}  // namespace vd::canon
