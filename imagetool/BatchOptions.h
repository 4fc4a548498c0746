// The command line of pixmora's batch mode, read into a job's settings.
#pragma once

#include <string>
#include <vector>

#include "Job.h"

namespace pixmora {

struct BatchOptions {
  bool batch = false;
  bool help = false;
  JobSettings settings;
};

extern const char* const kBatchUsage;

// Reads the arguments after the program name; false with `error` for wrong arguments.
bool ParseBatchOptions(const std::vector<std::string>& args, BatchOptions* options, std::string* error);

}  // namespace pixmora
