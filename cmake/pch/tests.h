// Precompiled for the test programs on Qt: the widgets set and GoogleTest.
#pragma once

#include "widgets.h"

#include <gtest/gtest.h>
