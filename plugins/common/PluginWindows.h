// Windows the camera plug-ins share: the camera choice and the error box. Without a window
// system (the command-line tools) they answer as an operator who accepts the proposal would.
#pragma once

#include <string>
#include <vector>

namespace vd::plugin {

bool HaveWindows();

// "选择数码相机": the names in a drop-down list, the first preselected, "(None)" when there
// are none. The chosen index, or -1 for cancel (and for OK on "(None)").
int ChooseCamera(const std::vector<std::string>& names);

// A message box captioned "错误"; standard error without a window system.
void ShowMessage(const std::string& text);

}  // namespace vd::plugin
