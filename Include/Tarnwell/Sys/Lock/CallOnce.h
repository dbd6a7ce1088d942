// The run-once guard under the name of its operation.
#pragma once

#include "Tarnwell/Sys/Lock/Once.h"
