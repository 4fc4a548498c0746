// Precompiled for the test programs that use none of Qt: the standard library and GoogleTest.
#pragma once

#include "std.h"

#include <gtest/gtest.h>
